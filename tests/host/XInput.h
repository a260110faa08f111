#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Input through the X server, as a person gives it (the XTEST extension): the pointer moves to a
// point of the screen, buttons go down and up, keys are pressed. The events reach whichever
// window is under the pointer or holds the keyboard focus, the plug-in's own included.
class XInput
{
public:
    XInput();
    ~XInput();

    // False without a display or without the extension.
    bool isAvailable() const;

    void moveTo (juce::Point<int> screenPosition);
    void leftButton (bool down);
    // A key of the US layout by its X name ("5", "9", "Return", "period", "minus").
    void tapKey (const char* keyName);
    // Hands every event so far to the server and waits until it has taken them.
    void sync();

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
