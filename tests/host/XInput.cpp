/*
 * Opens its own connection to the default X display and keeps it only if the server offers XTEST.
 * The input methods use the display unchecked, so isAvailable must be true first. Each injected
 * event is flushed with XSync before the call returns.
 */
#include "host/XInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

struct XInput::Connection
{
    Display* display = nullptr;
};

XInput::XInput() : connection (std::make_unique<Connection>())
{
    connection->display = XOpenDisplay (nullptr);
    if (connection->display == nullptr)
        return;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (! XTestQueryExtension (connection->display, &eventBase, &errorBase, &major, &minor))
    {
        XCloseDisplay (connection->display);
        connection->display = nullptr;
    }
}

XInput::~XInput()
{
    if (connection->display != nullptr)
        XCloseDisplay (connection->display);
}

bool XInput::isAvailable() const
{
    return connection->display != nullptr;
}

void XInput::moveTo (juce::Point<int> p)
{
    // A screen of -1 means the current screen, and the coordinates are absolute.
    XTestFakeMotionEvent (connection->display, -1, p.x, p.y, CurrentTime);
    sync();
}

void XInput::leftButton (bool down)
{
    XTestFakeButtonEvent (connection->display, 1, down ? True : False, CurrentTime);
    sync();
}

void XInput::tapKey (const char* keyName)
{
    const auto code = XKeysymToKeycode (connection->display, XStringToKeysym (keyName));
    // A keycode of 0 means the name is unknown or has no key in the current layout.
    jassert (code != 0);
    XTestFakeKeyEvent (connection->display, code, True, CurrentTime);
    XTestFakeKeyEvent (connection->display, code, False, CurrentTime);
    sync();
}

void XInput::sync()
{
    XSync (connection->display, False);
}
