/*
 * Tests of the editor's tabbed EQ section, run on EqEditorFixture, which opens the editor headless
 * or on screen at a chosen tab and records each parameter's gesture events as a letter sequence
 * such as "BSE". Each test sets parameters, then drives the strip by construction, clicks,
 * host-thread writes, menu result callbacks or resets. It then checks the tab index, the plain
 * values and those sequences. Tests that need a real window skip themselves when needsDisplay() is
 * false. Menu tests find open menus by walking the desktop for visible components named "menu".
 */
#include "EqTestSupport.h"

#include "editor/look/PopupMenus.h"

#include <thread>

// The tabbed section: tabs and "eqCurrentTab" in step, the tab menus, bypass dimming, the resets,
// and the look-and-feel of every menu.

namespace
{
using eqtest::liveBand;

// Returns the isTicked flag of the first item with this id. A missing id records a non-fatal
// failure and returns false, so the test goes on and the caller's own expectation reports too.
bool ticked (const juce::PopupMenu& menu, int id)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID == id)
            return it.getItem().isTicked;
    ADD_FAILURE() << "no item " << id;
    return false;
}

// The open menu windows drawn with a look-and-feel (children of components, or windows of their own).
std::vector<juce::Component*> menuWindows()
{
    std::vector<juce::Component*> found;
    // Held in a std::function so the lambda can call itself on each child; a plain lambda cannot
    // name itself.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        if (c.getName() == "menu" && c.isVisible())
            found.push_back (&c);
        for (auto* child : c.getChildren())
            visit (*child);
    };
    auto& desktop = juce::Desktop::getInstance();
    // Starting from every top-level desktop component catches menus that have their own window as
    // well as menus placed inside another window.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        visit (*desktop.getComponent (i));
    return found;
}
} // namespace

class EqTabStripTest : public EqEditorFixture
{
};

TEST_F (EqTabStripTest, ConstructionFollowsTheSavedTab)
{
    // Each saved tab gets a fresh editor, closed again before the next, so the strip's starting
    // index comes only from "eqCurrentTab".
    for (int tab : { 0, 1, 2, 3 })
    {
        openHeadless (tab);
        EXPECT_EQ (strip().getCurrentTabIndex(), tab);
        EXPECT_EQ (gestures.numGestureEvents(), 0) << "building the strip writes nothing back";
        closeEditor();
    }

    auto& ed = openHeadless (1);
    auto& s = strip();
    // Fixed layout numbers: a change to the editor's layout has to be matched here.
    EXPECT_EQ (s.getBounds(), juce::Rectangle<int> (8, 305, 528, 407));
    EXPECT_EQ (s.getTabBarDepth(), 32);
    ASSERT_EQ (s.getNumTabs(), 4);
    // Tab indices 0 to 3 map to these names in order, which the rest of the file relies on: 1 is
    // the delta EQ and 3 the saturation pad.
    const char* names[] = { "Input", "Delta", "Output", "Saturation" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (s.getTabNames()[i], names[i]);
    EXPECT_EQ (s.getTabbedButtonBar().getTabButton (1)->getTooltip(),
               "EQ on the delta - the folded overshoot - before it's mixed back in. Right-click the tab to bypass or reset.");
    EXPECT_EQ (s.getTabbedButtonBar().getTabButton (3)->getTooltip(),
               "Saturation pad - blend four analog flavours. Right-click the tab to bypass or reset.");
    EXPECT_NE (s.getGraph (0), nullptr);
    EXPECT_EQ (s.getGraph (0)->strip, EqStrip::input);
    EXPECT_EQ (s.getGraph (2)->strip, EqStrip::output);
    EXPECT_NE (s.getPad(), nullptr);
    // The other tabs' contents are out of the window until chosen.
    EXPECT_EQ (s.getGraph (0)->getParentComponent(), nullptr);
    EXPECT_TRUE (ed.isParentOf (s.getGraph (1)));
}

TEST_F (EqTabStripTest, ClickingATabWritesTheParameterOnce)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (0);
    auto* button = strip().getTabbedButtonBar().getTabButton (2);
    clickIn (*button, button->getLocalBounds().getCentre().toFloat());
    EXPECT_EQ (strip().getCurrentTabIndex(), 2);
    EXPECT_EQ (plain ("eqCurrentTab"), 2.0f);
    // One click gives a single gesture around a single value write.
    EXPECT_EQ (gestures.sequence (&param ("eqCurrentTab")), "BSE");
}

TEST_F (EqTabStripTest, HostChangesOfTheTabFromAnotherThread)
{
    openHeadless (0);
    auto& tab = param ("eqCurrentTab");
    // The write comes from a non-message thread, and join() makes sure it has finished before the
    // first check.
    std::thread host ([&] { tab.setValueNotifyingHost (tab.convertTo0to1 (3.0f)); });
    host.join();
    EXPECT_EQ (strip().getCurrentTabIndex(), 0) << "nothing happens off the message thread";
    // Running the message loop lets the deferred update reach the strip.
    edtest::pump (20);
    EXPECT_EQ (strip().getCurrentTabIndex(), 3);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
    EXPECT_EQ (gestures.sequence (&tab), "S") << "the selection is not written back";

    // On the message thread it happens at once.
    setPlain ("eqCurrentTab", 1.0f);
    EXPECT_EQ (strip().getCurrentTabIndex(), 1);
}

// There is no expectation: the test passes if pumping the queued async updates after the editor is
// gone does not crash.
TEST_F (EqTabStripTest, PendingUpdatesOfADeletedStripDoNothing)
{
    openHeadless (0);
    std::thread host ([this] {
        for (auto* id : { "eqCurrentTab", "saturationBypass", "clipBypass", "opampMode" })
            param (id).setValueNotifyingHost (1.0f);
    });
    host.join();
    closeEditor();
    edtest::pump (20);
}

TEST_F (EqTabStripTest, SaturationTabBypassTruthTable)
{
    openHeadless (0);
    // 48 rows are 16 combinations of the four flags in bits 0 to 3, times opamp modes 0 to 2 from
    // row / 16. For example, row 30 is 16 + 0b1110: linear, jfet and xfmr mutes are set, pad
    // bypass is off and the mode is 1, so the tab is not bypassed. Row 46 has the same flags with
    // mode 2, so it is bypassed.
    for (int row = 0; row < 48; ++row)
    {
        const bool padBypass = (row & 1) != 0, linear = (row & 2) != 0, jfet = (row & 4) != 0, xfmr = (row & 8) != 0;
        const int mode = row / 16;
        setPlain ("saturationBypass", padBypass ? 1.0f : 0.0f);
        setPlain ("linearMute", linear ? 1.0f : 0.0f);
        setPlain ("jfetMute", jfet ? 1.0f : 0.0f);
        setPlain ("xfmrMute", xfmr ? 1.0f : 0.0f);
        setPlain ("opampMode", (float) mode);
        const bool expected = padBypass || (linear && jfet && xfmr && mode == 2);
        EXPECT_EQ (strip().isSaturationTabBypassed(), expected) << row;
        EXPECT_EQ (strip().isTabBypassed (3), expected) << row;
    }

    // clipBypass belongs to tab 1 (Delta).
    setPlain ("clipBypass", 1.0f);
    EXPECT_TRUE (strip().isTabBypassed (1));
    EXPECT_FALSE (strip().isTabBypassed (0));
    // The look-and-feel asks the strip.
    auto& lnf = EditorTestAccess::lookAndFeel (*editor);
    // ASSERT rather than EXPECT, because calling an empty std::function below would throw.
    ASSERT_TRUE (lnf.tabBypassQuery != nullptr);
    EXPECT_TRUE (lnf.tabBypassQuery (1));
    EXPECT_FALSE (lnf.tabBypassQuery (2));
}

TEST_F (EqTabStripTest, TabMenusAndTheirResults)
{
    openHeadless (0);
    auto& s = strip();
    // The SafePointer lets the static callback be called after closeEditor(), when it has turned
    // null.
    juce::Component::SafePointer<TolvaneEqTabStrip> safe (&s);

    for (int tab = 0; tab < 4; ++tab)
    {
        // Indexed by tab: each tab's menu toggles its own bypass parameter.
        const char* ids[] = { "preBypass", "clipBypass", "outBypass", "saturationBypass" };
        for (bool on : { false, true })
        {
            setPlain (ids[tab], on ? 1.0f : 0.0f);
            // Item 701 is the bypass toggle and its tick follows the parameter. Item 702 is the
            // reset and is never ticked.
            const auto menu = s.buildTabMenu (tab);
            EXPECT_EQ (menu.getNumItems(), 2);
            EXPECT_EQ (ticked (menu, 701), on);
            EXPECT_FALSE (ticked (menu, 702));
        }

        // Bypass toggles in one gesture; a dismissed menu does nothing.
        gestures.clear();
        // The inner loop left the parameter at 1, so 701 turns it to 0.
        TolvaneEqTabStrip::tabMenuResultCallback (safe, 701, tab);
        EXPECT_EQ (plain (ids[tab]), 0.0f);
        EXPECT_EQ (gestures.sequence (&param (ids[tab])), "BSE");
        // Result 0 is a dismissed menu, so the event count stays at the two from the toggle above.
        TolvaneEqTabStrip::tabMenuResultCallback (safe, 0, tab);
        EXPECT_EQ (gestures.numGestureEvents(), 2);
    }

    closeEditor();
    gestures.clear();
    // With the strip gone, neither a bypass nor a reset writes anything.
    TolvaneEqTabStrip::tabMenuResultCallback (safe, 701, 0);
    TolvaneEqTabStrip::tabMenuResultCallback (safe, 702, 3);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
}

TEST_F (EqTabStripTest, EqResetPutsEveryBandBack)
{
    openHeadless (1);
    auto& g = graph (1);
    const auto delta = EqStrip::delta;
    // Every band is made live with its own frequency (100, 200, ... Hz), so each field differs
    // from its default.
    for (int b = 0; b < eqBandsPerStrip; ++b)
        setBand (delta, b, liveBand (EqBandType::bell, 100.0f * (float) (b + 1), 3.0f, 2, 1.5f));
    // Band 3 is selected and turned into a high-pass so the reset also has to move the selection
    // and the type combo back.
    g.selectedBand = 3;
    g.selectBand();
    setPlain (paramId::band (delta, 3, EqBandField::type), (float) EqBandType::highPass);
    gestures.clear();

    strip().resetOrBypassTab (702, 1);

    for (int b = 0; b < eqBandsPerStrip; ++b)
    {
        const auto v = readBand (processor->apvts, delta, b);
        EXPECT_EQ (v.type, EqBandType::bell);
        EXPECT_EQ (v.freqHz, defaultBandFrequency (b));
        EXPECT_EQ (v.gainDb, 0.0f);
        EXPECT_NEAR (v.q, defaultBandQ, 0.0005f);
        EXPECT_EQ (v.slopeIndex, 0);
        EXPECT_TRUE (v.bypass);
        EXPECT_FALSE (v.inUse);
        // The S letters are removed so only one begin and one end per field is required, however
        // many value writes came between them.
        for (int field = 0; field < numEqBandFields; ++field)
            EXPECT_EQ (gestures.sequence (&bandParam (delta, b, (EqBandField) field)).removeCharacters ("S"), "BE") << b << " " << field;
    }
    EXPECT_EQ (g.selectedBand, 0);
    EXPECT_EQ (g.bandStrip.typeCombo.getSelectedItemIndex(), 0);
}

TEST_F (EqTabStripTest, SaturationResetPutsThePadBack)
{
    openHeadless (3);
    // Every saturation parameter starts away from its reset value.
    const std::pair<const char*, float> dirty[] = { { "saturationX", 0.7f }, { "saturationY", 0.2f }, { "saturationBypass", 1.0f },
                                                    { "linearMute", 1.0f },  { "jfetMute", 1.0f },    { "xfmrMute", 1.0f },
                                                    { "jfetFlip", 1.0f },    { "xfmrFlip", 1.0f },    { "opampMode", 2.0f } };
    for (auto& [id, v] : dirty)
        setPlain (id, v);
    // Lets pending async updates settle before the gesture log is cleared.
    edtest::pump (5);
    gestures.clear();

    strip().resetOrBypassTab (702, 3);
    const std::pair<const char*, float> clean[] = { { "saturationX", 0.0f }, { "saturationY", 1.0f }, { "saturationBypass", 0.0f },
                                                    { "linearMute", 0.0f },  { "jfetMute", 0.0f },    { "xfmrMute", 0.0f },
                                                    { "jfetFlip", 0.0f },    { "xfmrFlip", 0.0f },    { "opampMode", 0.0f } };
    for (auto& [id, v] : clean)
    {
        EXPECT_EQ (plain (id), v) << id;
        if (juce::String (id) != "opampMode")   // the processor keeps "opampBypass" in step with it
        {
            EXPECT_EQ (gestures.sequence (&param (id)), "BSE") << id;
        }
    }
    // The pad's node atomics follow X and Y straight after the reset, with no pumping.
    EXPECT_EQ (pad().nodeX.load(), 0.0f);
    EXPECT_EQ (pad().nodeY.load(), 1.0f);
}

//==============================================================================
TEST_F (EqTabStripTest, BypassedSaturationTabIsDrawnDimmed)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (0);
    auto& bar = strip().getTabbedButtonBar();
    const auto live = bar.createComponentSnapshot (bar.getLocalBounds());
    setPlain ("saturationBypass", 1.0f);
    edtest::pump (20);
    const auto dimmed = bar.createComponentSnapshot (bar.getLocalBounds());
    edtest::saveSnapshot (dimmed, "eq_tab_bar_saturation_bypassed");

    // Only pixels inside the Saturation tab's button are compared; more than 50 changed ones count
    // as dimmed.
    const auto area = bar.getTabButton (3)->getBounds();
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += live.getPixelAt (x, y) != dimmed.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 50);
}

TEST_F (EqTabStripTest, TheStripLetsGoOfTheTabQuery)
{
    openHeadless (0);
    auto& lnf = EditorTestAccess::lookAndFeel (*editor);
    ASSERT_TRUE (lnf.tabBypassQuery != nullptr);

    // A strip that lives shorter than the look-and-feel clears its query when it goes.
    {
        // A second strip on the same look-and-feel; leaving this scope destroys it while the
        // look-and-feel lives on.
        TolvaneEqTabStrip second (*processor, nullptr);
        second.setLookAndFeel (&lnf);
        EXPECT_TRUE (lnf.tabBypassQuery != nullptr);
        second.setLookAndFeel (nullptr);
    }
    EXPECT_TRUE (lnf.tabBypassQuery == nullptr);
}

//==============================================================================
// Every pop-up menu is drawn by the plug-in's look-and-feel: its background and item colours, not
// the framework's blue-grey.
TEST_F (EqTabStripTest, MenusUseThePluginLook)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    auto& ed = openOnScreen (0);
    auto& lnf = EditorTestAccess::lookAndFeel (ed);

    // Pumps until the menu opens and requires exactly one. It checks the menu's look-and-feel and
    // colours, and samples row 3 at the middle of a snapshot. It then dismisses the menu and pumps
    // again so the next check starts with none open.
    auto checkOpenMenu = [&] (const char* what)
    {
        edtest::pump (150);
        const auto menus = menuWindows();
        ASSERT_EQ (menus.size(), 1u) << what;
        auto* menu = menus.front();
        EXPECT_EQ (&menu->getLookAndFeel(), &lnf) << what;
        EXPECT_EQ (menu->findColour (juce::PopupMenu::backgroundColourId), palette::face) << what;
        EXPECT_EQ (menu->findColour (juce::PopupMenu::highlightedBackgroundColourId), palette::accent.withAlpha (0.32f)) << what;
        const auto img = menu->createComponentSnapshot (menu->getLocalBounds());
        edtest::saveSnapshot (img, juce::String ("menu_") + what);
        EXPECT_EQ (edtest::argb (img, img.getWidth() / 2, 3), palette::face.getARGB()) << what;
        EXPECT_NE (edtest::argb (img, img.getWidth() / 2, 3), 0xff323e44u) << what;
        juce::PopupMenu::dismissAllActiveMenus();
        edtest::pump (100);
    };

    // The brand menu.
    clickIn (EditorTestAccess::brandMark (ed), { 10.0f, 10.0f });
    checkOpenMenu ("brand");

    // A tab's menu.
    auto* tab = strip().getTabbedButtonBar().getTabButton (1);
    // A right-click on a tab opens that tab's menu.
    clickIn (*tab, tab->getLocalBounds().getCentre().toFloat(), juce::ModifierKeys::rightButtonModifier);
    checkOpenMenu ("tab");

    // The graph's add menu.
    clickIn (graph (0), { 300.0f, 120.0f }, juce::ModifierKeys::rightButtonModifier);
    checkOpenMenu ("graph");
}

// Closing the window with a menu open: the menu goes first, then the look-and-feel, and no late
// callback touches what is gone.
TEST_F (EqTabStripTest, ClosingWithAMenuOpen)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    // Each of the three menu kinds gets a fresh editor, since the previous one was closed.
    for (int which = 0; which < 3; ++which)
    {
        auto& ed = openOnScreen (0);
        if (which == 0)
            clickIn (EditorTestAccess::brandMark (ed), { 10.0f, 10.0f });
        else if (which == 1)
            clickIn (*strip().getTabbedButtonBar().getTabButton (0), { 10.0f, 10.0f }, juce::ModifierKeys::rightButtonModifier);
        else
            clickIn (graph (0), { 300.0f, 120.0f }, juce::ModifierKeys::rightButtonModifier);
        edtest::pump (100);
        ASSERT_EQ (menuWindows().size(), 1u) << which;
        gestures.clear();
        closeEditor();
        edtest::pump (100);
        EXPECT_TRUE (menuWindows().empty()) << which;
        // No gesture may come from a menu callback firing after the editor is gone.
        EXPECT_EQ (gestures.numGestureEvents(), 0);
    }
}
