#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Every pop-up menu of the editor is drawn by the look-and-feel of the component it belongs to.
// A menu picks its look-and-feel before it is attached to any parent, so it is handed over
// explicitly here; otherwise the framework's default colours show.
void showMenuWithLook (juce::PopupMenu menu, const juce::PopupMenu::Options& options, juce::Component& owner,
                       std::function<void (int)> resultCallback);

// Closes every open pop-up menu drawn with lookAndFeel and lets go of it, so that the
// look-and-feel can be deleted (the menus report 0 to their callbacks).
void dismissMenusDrawnWith (juce::LookAndFeel& lookAndFeel);
