/*
 * Tests the brand popup menu and the update pill. Menu contents are checked against the tooltip
 * and scope parameters and the crash-report consent. Menu results go straight into the editor's
 * static result callback. That checks that each choice acts in one parameter gesture, resizes the
 * window, flips consent, or records a launch of the product page. Results with no action, and
 * results arriving after the editor closed, must do nothing. One test clicks the mark through a
 * real window when a display exists.
 */
#include "EditorTestSupport.h"

#include "product/ProductInfo.h"
#include "services/CrashConsent.h"
#include "services/ProductLinks.h"
#include "services/UpdateCheck.h"

namespace
{
using Access = EditorTestAccess;
using Editor = TolvaneVintreyClipperEditor;

struct Item { int id; juce::String text; bool enabled, ticked; };

// Separators are skipped, so the tests' indexes count only item lines.
std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto& i = it.getItem();
        if (! i.isSeparator)
            items.push_back ({ i.itemID, i.text, i.isEnabled, i.isTicked });
    }
    return items;
}

} // namespace

class BrandMenuTest : public EditorFixture
{
protected:
    // This takes the same route as a menu's asynchronous answer, a SafePointer to the editor, so
    // no real menu has to be shown.
    void choose (int result) { Editor::brandMenuResultCallback (juce::Component::SafePointer<Editor> (editor.get()), result); }
};

TEST_F (BrandMenuTest, ItemsFollowTheStates)
{
    struct Row { bool tooltips, scopes, consent; };
    // The four rows cover every tooltip/scope combination, with consent alternating.
    for (const auto& r : { Row { false, false, true }, Row { true, false, false }, Row { false, true, true }, Row { true, true, false } })
    {
        setPlain ("showTooltips", r.tooltips ? 1.0f : 0.0f);
        setPlain ("showScopes", r.scopes ? 1.0f : 0.0f);
        setCrashReportingEnabled (r.consent);
        // `openEditor` closes any previous editor, so each row's menu comes from a fresh editor
        // built after the states were set.
        auto& ed = openEditor();
        const auto items = itemsOf (ed.buildBrandMenu());
        ASSERT_EQ (items.size(), (size_t) 6);

        EXPECT_EQ (items[0].id, 1);
        EXPECT_EQ (items[0].text, "Visit " + juce::URL (getProductPageUrl()).getDomain());
        EXPECT_EQ (items[0].text, "Visit download.pardel-audio.example");
        EXPECT_TRUE (items[0].enabled && ! items[0].ticked);
        EXPECT_EQ (items[1].id, 2);
        EXPECT_EQ (items[1].text, "Tooltips");
        EXPECT_EQ (items[1].ticked, r.tooltips);
        EXPECT_EQ (items[2].id, 3);
        EXPECT_EQ (items[2].text, "Large scopes");
        EXPECT_EQ (items[2].ticked, r.scopes);
        EXPECT_EQ (items[3].id, 4);
        EXPECT_EQ (items[3].text, "Send crash reports");
        EXPECT_EQ (items[3].ticked, r.consent);
        EXPECT_EQ (items[4].id, 900);
        EXPECT_EQ (items[4].text, juce::String ("Version ") + product::version);
        EXPECT_FALSE (items[4].enabled);
        EXPECT_EQ (items[5].id, 901);
        EXPECT_FALSE (items[5].enabled);
        // "Built Mmm dd yyyy hh:mm:ss"
        const auto stamp = items[5].text;
        EXPECT_TRUE (stamp.startsWith ("Built "));
        EXPECT_EQ (stamp.length(), 26);
        EXPECT_EQ (stamp.substring (23, 24), ":");
        EXPECT_EQ (stamp.substring (20, 21), ":");
    }
}

TEST_F (BrandMenuTest, ChoicesAndTheirResults)
{
    setPlain ("showTooltips", 1.0f);
    setPlain ("showScopes", 0.0f);
    auto& ed = openEditor();
    // The height is 750 with tooltips on and 720 with them off, 30 pixels apart.
    EXPECT_EQ (ed.getHeight(), 750);

    // Tooltips: off in one gesture, the window shrinks.
    gestures.clear();
    choose (2);
    EXPECT_EQ (plain ("showTooltips"), 0.0f);
    EXPECT_EQ (gestures.sequence (&param ("showTooltips")), "BSE");
    EXPECT_EQ (ed.getHeight(), 720);

    // Large scopes: the width toggles both ways.
    choose (3);
    EXPECT_EQ (ed.getWidth(), 1080);
    choose (3);
    EXPECT_EQ (ed.getWidth(), 544);
    // Two toggles must give two complete gestures; a begin nested inside an open one would already
    // have failed the test in the recorder.
    EXPECT_EQ (gestures.sequence (&param ("showScopes")), "BSEBSE");

    // Crash reports: the per-user consent file in the (temporary) home flips, and the next menu shows it.
    const bool before = isCrashReportingEnabled();
    choose (4);
    EXPECT_EQ (isCrashReportingEnabled(), ! before);
    EXPECT_TRUE (getUserConsentFile ("TolvaneVintrey").existsAsFile());
    EXPECT_EQ (itemsOf (ed.buildBrandMenu())[3].ticked, ! before);
    choose (4);
    EXPECT_EQ (isCrashReportingEnabled(), before);

    // The web page.
    choose (1);
    ASSERT_EQ (edtest::recorders().launchedUrls.size(), 1);
    EXPECT_EQ (edtest::recorders().launchedUrls[0], juce::String (getProductPageUrl()));
    EXPECT_TRUE (juce::String (getProductPageUrl()).startsWith ("https://"));

    // Dismissed, or lines that cannot be chosen: nothing.
    gestures.clear();
    // 0 is a dismissed menu, 900 and 901 are the disabled information lines, and 5 and -1 match no
    // item.
    for (int result : { 0, 900, 901, 5, -1 })
        choose (result);
    // `numGestureEvents` ignores value changes, so this counts only begins and ends.
    EXPECT_EQ (gestures.numGestureEvents(), 0);
    EXPECT_EQ (ed.getWidth(), 544);
    EXPECT_EQ (ed.getHeight(), 720);
    EXPECT_EQ (edtest::recorders().launchedUrls.size(), 1);

    // The editor closed before the answer came: nothing, no crash.
    juce::Component::SafePointer<Editor> gone (editor.get());
    // After closing, the SafePointer is null, so the choice of scopes must leave the parameter at
    // 0.
    closeEditor();
    Editor::brandMenuResultCallback (gone, 3);
    EXPECT_EQ (plain ("showScopes"), 0.0f);
}

TEST_F (BrandMenuTest, PillOpensTheProductPage)
{
    // An update result is stored before the editor opens, and with it the pill must be visible.
    storeUpdateResult (true);
    auto& ed = openEditor();
    ASSERT_TRUE (Access::pill (ed).isVisible());
    Access::pill (ed).onClick();
    ASSERT_EQ (edtest::recorders().launchedUrls.size(), 1);
    EXPECT_EQ (edtest::recorders().launchedUrls[0], juce::String (getProductPageUrl()));
    EXPECT_EQ (Access::pill (ed).getTooltip(), "Open the Tolvane's Vintrey download page (download.pardel-audio.example).");
}

// A real click on the brand mark opens the menu inside the window; dismissing it changes nothing.
TEST_F (BrandMenuTest, ClickOnTheBrandMarkOpensTheMenu)
{
    auto& ed = openEditor();
    // This skips after opening, because without a display there is no window to receive peer
    // events.
    if (! edtest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    ed.addToDesktop (0);
    ed.setVisible (true);
    edtest::pump (100);

    edtest::PeerMouse mouse (ed);
    mouse.click (edtest::centreIn (ed, Access::brandMark (ed)));
    edtest::pump (200);
    const auto img = ed.createComponentSnapshot (ed.getLocalBounds(), true, 1.0f);
    edtest::saveSnapshot (img, "editor_brand_menu");

    gestures.clear();
    // This returns true only when a menu was open, so it confirms the click opened one.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    edtest::pump (100);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
    EXPECT_EQ (edtest::recorders().launchedUrls.size(), 0);
}
