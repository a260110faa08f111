#include "editor/look/PopupMenus.h"

void showMenuWithLook (juce::PopupMenu menu, const juce::PopupMenu::Options& options, juce::Component& owner,
                       std::function<void (int)> resultCallback)
{
    menu.setLookAndFeel (&owner.getLookAndFeel());
    menu.showMenuAsync (options, std::move (resultCallback));
}

namespace
{
// The framework names its menu windows "menu"; a menu shown with a parent component is a child of
// it, any other one a window of its own.
void dismissIn (juce::Component& c, juce::LookAndFeel& lookAndFeel)
{
    for (int i = c.getNumChildComponents(); --i >= 0;)
        if (auto* child = c.getChildComponent (i))
            dismissIn (*child, lookAndFeel);

    if (c.getName() == "menu" && &c.getLookAndFeel() == &lookAndFeel)
    {
        c.setLookAndFeel (nullptr);
        c.setVisible (false);
        if (c.isCurrentlyModal (false))
            c.exitModalState (0);
    }
}
} // namespace

void dismissMenusDrawnWith (juce::LookAndFeel& lookAndFeel)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i))
            dismissIn (*c, lookAndFeel);
}
