/*
 * Tests the EQ graph panel against a real processor through EqEditorFixture. Headless tests call
 * panel methods directly and cover accessor fallbacks, layout, hit tests, tooltips, menus and the
 * Q re-match. On-screen tests are skipped without a display; they send real mouse events for
 * drags, double-clicks and the wheel. Each test sets bands, performs one action, then reads
 * parameters back with plainValueOf or bandPlain and checks the gesture log. In that log, B and E
 * bound a gesture and S marks a write. Expected values are passed through stored() with the
 * parameter they are compared against.
 */
#include "EqTestSupport.h"
#include "support/StoredValue.h"

#include "editor/widgets/MainKnobs.h"

#include <cmath>
#include <thread>

// The EQ graph with a real processor: band accessors, hit tests, menus, the Q re-match, and the
// mouse and wheel through the real window in the framework's own event order.

namespace
{
using eqtest::liveBand;
using eqtest::pre;
using tvtest::stored;

// A processor whose parameter tree holds none of the EQ's parameters.
struct ProcessorWithoutBands : juce::AudioProcessor
{
    // Every override is a no-op or returns a fixed value; the processor exists only to own a
    // parameter tree.
    const juce::String getName() const override { return "none"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // A single float parameter, "other", so every band or strip parameter ID looked up in this
    // tree is missing.
    juce::AudioProcessorValueTreeState apvts { *this, nullptr, "none",
                                               { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "other", 1 }, "Other",
                                                                                              0.0f, 1.0f, 0.0f) } };
};
} // namespace

// Helpers that place nodes and bands; processor, gestures, setPlain and the mouse driver come from
// EqEditorFixture.
class EqGraphTest : public EqEditorFixture
{
protected:
    // Where a band's node is drawn, in the graph's coordinates.
    juce::Point<float> exactNodeOf (EqGraphPanel& g, int band)
    {
        // snapshotBands fills one entry per band; the position uses the same geometry and
        // sample-rate frequency grid the panel draws with, so a point found here lands on the
        // drawn node.
        EqBandSettings s[eqBandsPerStrip];
        g.snapshotBands (s);
        return g.plotGeometry().nodePosition (s[band], *getFrequencyGrid (g.getRate()));
    }
    // The same rounded to whole pixels, where the mouse presses.
    juce::Point<float> nodeOf (EqGraphPanel& g, int band) { return exactNodeOf (g, band).roundToInt().toFloat(); }

    // A high-pass band set by the host without gestures (so that no Q re-match runs).
    void setHighPassByHost (int band, int slopeIndex, float q)
    {
        // Plain host writes made outside any gesture, type first and the in-use flag last, so the
        // Q re-match that slope changes trigger inside a gesture stays out of the setup.
        setPlain (paramId::band (pre, band, EqBandField::type), (float) EqBandType::highPass);
        setPlain (paramId::band (pre, band, EqBandField::freqHz), 800.0f);
        setPlain (paramId::band (pre, band, EqBandField::slopeOrder), (float) slopeIndex);
        setPlain (paramId::band (pre, band, EqBandField::q), q);
        setPlain (paramId::band (pre, band, EqBandField::bypass), 0.0f);
        setPlain (paramId::band (pre, band, EqBandField::inUse), 1.0f);
        // Pumping lets the panel pick up the new values before the log is cleared, so later checks
        // see only the action under test.
        edtest::pump (5);
        gestures.clear();
    }

    // Resets every band of the strip, then drops the gestures that the clearing logged.
    void clearAllBands (EqStrip eqStrip)
    {
        for (int b = 0; b < eqBandsPerStrip; ++b)
            clearBand (processor->apvts, eqStrip, b);
        gestures.clear();
    }
};

//==============================================================================
TEST_F (EqGraphTest, AccessorDefaultsForMissingParameters)
{
    // The panel reads a tree with no band parameters but is given the fixture's processor, so each
    // band accessor falls back to a default: 440 Hz, 0 dB, Q 1, not in use, Bell, and the strip's
    // Q and gain fields read 1 and 0.
    ProcessorWithoutBands bare;
    EqGraphPanel panel (bare.apvts, *processor, EqStrip::input, nullptr, nullptr);
    panel.setSize (528, 375);
    EXPECT_EQ (panel.getBandFrequency (0), 440.0f);
    EXPECT_EQ (panel.getBandGain (3), 0.0f);
    EXPECT_EQ (panel.getBandQ (7), 1.0f);
    EXPECT_FALSE (panel.isBandInUse (2));
    EXPECT_EQ (panel.getBandType (1), EqBandType::bell);
    EXPECT_EQ (panel.bandStrip.getFieldValue (true), 1.0f);
    EXPECT_EQ (panel.bandStrip.getFieldValue (false), 0.0f);

    // snapshotBands falls back per band as well; the Q default here is defaultBandQ and the slope
    // index 1.
    EqBandSettings s[eqBandsPerStrip];
    panel.snapshotBands (s);
    EXPECT_EQ (s[4].freqHz, 440.0f);
    EXPECT_EQ (s[4].q, defaultBandQ);
    EXPECT_EQ (s[4].slopeOrder, 1);
    EXPECT_FALSE (s[4].inUse || s[4].bypass);

    // Nothing to edit: a wheel, a menu action and painting touch no parameter.
    panel.applyNodeMenuAction (2, 0, 1000.0f);
    // Painting into an offscreen image exercises the draw path with every parameter missing; the
    // zero gesture count below covers the menu action and the paint.
    juce::Image img (juce::Image::ARGB, 528, 375, true);
    juce::Graphics g (img);
    panel.paintEntireComponent (g, true);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
}

TEST_F (EqGraphTest, StripFieldValueFallsBackToTheParameter)
{
    // Band 0 holds -4.5 dB and Q 2.5, the values that an unusable field text falls back to.
    openHeadless (0);
    auto& g = graph (0);
    setBand (pre, 0, liveBand (EqBandType::bell, 1000.0f, -4.5f, 0, 2.5f));

    struct Row { const char* text; float gain; };
    // Empty and whitespace text fall back to the parameter; "abc" reads as 0, not as a fallback;
    // "3.5" is taken as typed; "1e39" lies beyond the range of float and falls back to -4.5.
    for (const auto& r : { Row { "", -4.5f }, Row { "   ", -4.5f }, Row { "abc", 0.0f }, Row { "3.5", 3.5f }, Row { "1e39", -4.5f } })
    {
        g.bandStrip.gainField.setText (r.text, false);
        EXPECT_FLOAT_EQ (g.bandStrip.getFieldValue (false), r.gain) << "[" << r.text << "]";
    }
    // An empty Q field falls back to the band's Q of 2.5.
    g.bandStrip.qField.setText ("", false);
    EXPECT_FLOAT_EQ (g.bandStrip.getFieldValue (true), 2.5f);
}

TEST_F (EqGraphTest, PanelAndStripLayoutInTheEditor)
{
    openHeadless (0);
    auto& g = graph (0);
    // The strip sits directly under the plot (2 + 338 = 340) with the same x and width; the Q
    // field's right edge, 450 + 62 = 512, is 5 px inside the strip's right edge at 517.
    ASSERT_EQ (g.getLocalBounds(), juce::Rectangle<int> (0, 0, 528, 375));
    EXPECT_EQ (g.plotArea, juce::Rectangle<float> (8, 2, 509, 338));
    EXPECT_EQ (g.stripArea, juce::Rectangle<int> (8, 340, 509, 29));
    EXPECT_EQ (g.bandStrip.qField.getBounds(), juce::Rectangle<int> (450, 343, 62, 23));
    EXPECT_TRUE (g.bandStrip.gainField.isVisible());
    EXPECT_FALSE (g.bandStrip.slopeCombo.isVisible());

    // A Low-pass band swaps the gain field for the slope combo, which ends at the same x of 512
    // (426 + 86), and the Q field moves left to x 359.
    setBand (pre, 0, liveBand (EqBandType::lowPass, 1000.0f, 0.0f, 1));
    EXPECT_TRUE (g.bandStrip.slopeCombo.isVisible());
    EXPECT_EQ (g.bandStrip.slopeCombo.getBounds(), juce::Rectangle<int> (426, 343, 86, 23));
    EXPECT_FALSE (g.bandStrip.gainField.isVisible());
    EXPECT_EQ (g.bandStrip.qField.getX(), 359);

    // 6 dB/oct: the Q pair goes.
    setPlain (paramId::band (pre, 0, EqBandField::slopeOrder), 0.0f);
    EXPECT_FALSE (g.bandStrip.qField.isVisible());
    EXPECT_TRUE (g.bandStrip.qField.getBounds().isEmpty());
}

TEST_F (EqGraphTest, FindNodeAt)
{
    // Bands 2 and 5 are identical Bells, so their nodes coincide and the lower index must win.
    openHeadless (0);
    auto& g = graph (0);
    setBand (pre, 2, liveBand (EqBandType::bell, 1000.0f, 3.0f));
    setBand (pre, 5, liveBand (EqBandType::bell, 1000.0f, 3.0f));
    const auto node = exactNodeOf (g, 2);

    // Two nodes at one spot: the lower band, for clicks and for the wheel.
    EXPECT_EQ (g.findNodeAt (node, 121.0f), 2);
    EXPECT_EQ (g.findNodeAt (node, 14400.0f), 2);
    EXPECT_EQ (g.findNodeAt (node + juce::Point<float> (11.0f, 0.0f), 121.0f), 2);
    EXPECT_EQ (g.findNodeAt (node + juce::Point<float> (11.5f, 0.0f), 121.0f), -1);

    // 100 px away: the wheel reaches it, a click does not.
    EXPECT_EQ (g.findNodeAt (node + juce::Point<float> (0.0f, 100.0f), 121.0f), -1);
    EXPECT_EQ (g.findNodeAt (node + juce::Point<float> (0.0f, 100.0f), 14400.0f), 2);

    // Bypassed bands and a bypassed strip are still hit; unused bands are not.
    setPlain (paramId::band (pre, 2, EqBandField::bypass), 1.0f);
    setPlain ("preBypass", 1.0f);
    EXPECT_EQ (g.findNodeAt (node, 121.0f), 2);
    setPlain (paramId::band (pre, 2, EqBandField::inUse), 0.0f);
    EXPECT_EQ (g.findNodeAt (node, 121.0f), 5);

    // A slope band is hit on the 0 dB line whatever its gain holds.
    setBand (pre, 7, liveBand (EqBandType::highPass, 5000.0f, 12.0f, 1));
    const auto hp = exactNodeOf (g, 7);
    EXPECT_EQ (hp.y, g.plotGeometry().gainToY (0.0f));
    EXPECT_EQ (g.findNodeAt (hp, 121.0f), 7);
}

TEST_F (EqGraphTest, TooltipsByPosition)
{
    setPlain (paramId::scopeDisplayMode, 3.0f);   // "Off": the backdrop adds nothing to the texts
    openHeadless (0);
    auto& g = graph (0);
    setBand (pre, 1, liveBand (EqBandType::bell, 500.0f, 0.0f));

    // Rows: outside the panel, inside the strip area (y 340 to 369), right of the plot's edge at
    // 517, on the dB scale at the plot's left, about 9.9 px from a node (inside the 11 px click
    // radius), and on empty plot.
    const auto node = nodeOf (g, 1);
    struct Row { juce::Point<float> at; juce::String startsWith; };
    for (const auto& r : { Row { { -1, -1 }, "" }, Row { { 300, 360 }, "" }, Row { { 520, 100 }, "" },
                           Row { { 20, 100 }, "Drag or scroll the dB scale" },
                           Row { node + juce::Point<float> (7, 7), "Modifiers: Shift = fine" },
                           Row { { 400, 60 }, "Double-click to add an EQ node. Drag or scroll the dB scale" } })
    {
        g.hoverPosition = r.at;
        const auto tip = g.getTooltip();
        if (r.startsWith.isEmpty())
            EXPECT_TRUE (tip.isEmpty()) << r.at.toString() << ": " << tip;
        else
            EXPECT_TRUE (tip.startsWith (r.startsWith)) << r.at.toString() << ": " << tip;
    }
    // With the scope off, the empty-plot text adds the dB-scale and right-click sentences to the
    // double-click one.
    g.hoverPosition = { 400, 60 };
    EXPECT_EQ (g.getTooltip(), "Double-click to add an EQ node. Drag or scroll the dB scale to zoom the gain range. "
                               "Right-click to add a specific filter type.");

    // On empty plot the text goes on with what a click does to the backdrop of each scope mode.
    const char* const modeTexts[] = {
        " Click+hold freeze the spectrum; click to switch between dB and linear scale.",
        " Click to switch to auto level (OSC-A). Drag to zoom the scope: left/right = time, up/down = level. Scroll also zooms time.",
        " Click to switch to manual level (OSC). Drag left/right or scroll to zoom the scope's time window (level is automatic).",
    };
    // In modes 0 to 2, the sentence after the double-click text is that mode's click help alone,
    // with no dB-scale or right-click sentence.
    for (int mode = 0; mode < 3; ++mode)
    {
        setPlain (paramId::scopeDisplayMode, (float) mode);
        EXPECT_EQ (g.getTooltip(), juce::String ("Double-click to add an EQ node.") + modeTexts[mode]) << mode;
    }
}

//==============================================================================
namespace
{
// A flattened menu entry; submenus are recorded with id -1.
struct MenuItem { int id; juce::String text; };

// Walks the top level only. Separators are skipped, and each submenu is copied into subMenu when
// one is given (a later submenu would overwrite an earlier one). Every plain item is also checked
// to be enabled and unticked.
std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu, juce::PopupMenu* subMenu = nullptr)
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto& i = it.getItem();
        if (i.subMenu != nullptr)
        {
            items.push_back ({ -1, i.text });
            if (subMenu != nullptr)
                *subMenu = *i.subMenu;
        }
        else if (! i.isSeparator)
        {
            items.push_back ({ i.itemID, i.text });
            EXPECT_TRUE (i.isEnabled);
            EXPECT_FALSE (i.isTicked);
        }
    }
    return items;
}
} // namespace

TEST_F (EqGraphTest, MenuContents)
{
    openHeadless (0);
    auto& g = graph (0);
    // A Low Shelf band, so its own type is the one missing from the type submenu.
    setBand (pre, 3, liveBand (EqBandType::lowShelf, 300.0f, 2.0f));

    juce::PopupMenu types;
    // Node menu: Bypass with id 1, then Reset, Delete and the type submenu, whose ids are 300 plus
    // the type index, so 301 (Low Shelf) is absent.
    auto items = itemsOf (g.buildPlotMenu (3), &types);
    ASSERT_EQ (items.size(), 4u);
    EXPECT_EQ (items[0].id, 1);
    EXPECT_EQ (items[0].text, "Bypass");
    EXPECT_EQ (items[1].text, "Reset");
    EXPECT_EQ (items[2].text, "Delete");
    EXPECT_EQ (items[3].text, "Filter type");
    const auto typeItems = itemsOf (types);
    ASSERT_EQ (typeItems.size(), 6u);
    EXPECT_EQ (typeItems[0].id, 300);
    EXPECT_EQ (typeItems[1].id, 302);   // Low Shelf, the current type, is left out
    EXPECT_EQ (typeItems[5].text, "Band-pass");

    setPlain (paramId::band (pre, 3, EqBandField::bypass), 1.0f);
    // The first item toggles its text with the bypass state.
    EXPECT_EQ (itemsOf (g.buildPlotMenu (3))[0].text, "Enable");

    // Empty plot: the add menu, while the strip is live and a band is free.
    const auto add = itemsOf (g.buildPlotMenu (-1));
    ASSERT_EQ (add.size(), 7u);
    EXPECT_EQ (add[0].id, 400);
    EXPECT_EQ (add[3].text, "Low Pass");
    EXPECT_EQ (add[6].text, "Band Pass");

    // An empty add menu both when the strip is bypassed and when all bands are in use.
    setPlain ("preBypass", 1.0f);
    EXPECT_EQ (g.buildPlotMenu (-1).getNumItems(), 0);
    setPlain ("preBypass", 0.0f);
    for (int b = 0; b < eqBandsPerStrip; ++b)
        setPlain (paramId::band (pre, b, EqBandField::inUse), 1.0f);
    EXPECT_EQ (g.buildPlotMenu (-1).getNumItems(), 0);
}

TEST_F (EqGraphTest, MenuActions)
{
    openHeadless (0);
    auto& g = graph (0);
    // The callback is static and takes a SafePointer, so it can be handed a panel that no longer
    // exists.
    juce::Component::SafePointer<EqGraphPanel> safe (&g);
    setBand (pre, 1, liveBand (EqBandType::bell, 200.0f, 4.0f, 0, 3.0f));
    // Braced fields run type, frequency, gain, Q, slope index, bypass, in use, as the readBand
    // checks after the type change confirm.
    setBand (pre, 4, { EqBandType::highPass, 3000.0f, 5.0f, 2.0f, 3, false, true });
    g.selectedBand = 4;
    g.selectBand();

    // 1: bypass, in one gesture, and back.
    EqGraphPanel::nodeMenuResultCallback (safe, 1, 4, 0.0f);
    EXPECT_EQ (bandPlain (pre, 4, EqBandField::bypass), 1.0f);
    EXPECT_EQ (gestures.sequence (&bandParam (pre, 4, EqBandField::bypass)), "BSE");
    EqGraphPanel::nodeMenuResultCallback (safe, 1, 4, 0.0f);
    EXPECT_EQ (bandPlain (pre, 4, EqBandField::bypass), 0.0f);

    // 300 + t: only the type changes.
    EqGraphPanel::nodeMenuResultCallback (safe, 305, 4, 0.0f);
    const auto v = readBand (processor->apvts, pre, 4);
    EXPECT_EQ (v.type, EqBandType::notch);
    EXPECT_EQ (v.freqHz, 3000.0f);
    EXPECT_EQ (v.gainDb, 5.0f);
    EXPECT_EQ (v.q, 2.0f);
    EXPECT_EQ (v.slopeIndex, 3);
    EXPECT_FALSE (v.bypass);
    EXPECT_TRUE (v.inUse);
    EXPECT_EQ (g.bandStrip.typeCombo.getSelectedItemIndex(), (int) EqBandType::notch);

    // 2: reset gain and Q.
    EqGraphPanel::nodeMenuResultCallback (safe, 2, 4, 0.0f);
    EXPECT_EQ (bandPlain (pre, 4, EqBandField::gainDb), 0.0f);
    EXPECT_FLOAT_EQ (bandPlain (pre, 4, EqBandField::q), stored (bandParam (pre, 4, EqBandField::q), defaultBandQ));
    EXPECT_EQ (bandPlain (pre, 4, EqBandField::slopeOrder), 3.0f);   // a Notch keeps its slope

    // 3: deleting the selected band selects the first band in use.
    gestures.clear();
    EqGraphPanel::nodeMenuResultCallback (safe, 3, 4, 0.0f);
    EXPECT_FALSE (g.isBandInUse (4));
    EXPECT_EQ (bandPlain (pre, 4, EqBandField::freqHz), 1200.0f);
    EXPECT_EQ (bandPlain (pre, 4, EqBandField::bypass), 1.0f);
    for (int field = 0; field < numEqBandFields; ++field)
        EXPECT_EQ (gestures.sequence (&bandParam (pre, 4, (EqBandField) field)).retainCharacters ("BE"), "BE") << field;
    // Band 1 is the only band left in use, so it becomes selected.
    EXPECT_EQ (g.selectedBand, 1);

    // 400 + t: a new band in the first free slot, at the clicked frequency.
    EqGraphPanel::nodeMenuResultCallback (safe, 404, -1, 2345.0f);
    EXPECT_EQ (g.selectedBand, 0);
    const auto added = readBand (processor->apvts, pre, 0);
    EXPECT_EQ (added.type, EqBandType::highPass);
    EXPECT_EQ (added.freqHz, 2345.0f);
    EXPECT_TRUE (added.inUse && ! added.bypass);

    // Deleting the last band in use selects band 0.
    EqGraphPanel::nodeMenuResultCallback (safe, 3, 1, 0.0f);
    EqGraphPanel::nodeMenuResultCallback (safe, 3, 0, 0.0f);
    EXPECT_EQ (g.selectedBand, 0);

    // Dismissed, or a panel that is gone: nothing.
    gestures.clear();
    // Result 0 means the menu was dismissed, Reset with band -1 has no band to act on, and an
    // empty SafePointer stands for a deleted panel.
    EqGraphPanel::nodeMenuResultCallback (safe, 0, 1, 0.0f);
    EqGraphPanel::nodeMenuResultCallback (safe, 2, -1, 0.0f);
    EqGraphPanel::nodeMenuResultCallback ({}, 404, -1, 100.0f);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
}

//==============================================================================
TEST_F (EqGraphTest, SlopeChangeReMatchesQOnlyInsideAGesture)
{
    openHeadless (0);
    auto& g = graph (0);
    // The re-match depends on the sample rate, so the expected Q is computed at the panel's own
    // rate.
    const double rate = g.getRate();
    auto& q = bandParam (pre, 0, EqBandField::q);
    auto& slope = bandParam (pre, 0, EqBandField::slopeOrder);

    // High-pass 12 -> 24 dB/oct from the slope combo (the attachment's gesture): re-matched.
    setHighPassByHost (0, 1, 1.3f);
    g.bandStrip.slopeCombo.setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_EQ (plainValueOf (slope), 3.0f);
    EXPECT_FLOAT_EQ (plainValueOf (q), stored (q, matchQForSlopeChange (rate, EqBandType::highPass, 800.0f, 2, 4, 1.3f)));
    EXPECT_NE (plainValueOf (q), 1.3f);
    EXPECT_EQ (gestures.sequence (&q), "BSE");
    EXPECT_EQ (g.cachedSlopeIndex[0], 3);

    // The same change by automation from another thread: Q stays, nothing is logged.
    setHighPassByHost (0, 1, 1.3f);
    // A bare setValueNotifyingHost from another thread opens no gesture, so after pumping only the
    // cached slope index follows and Q keeps 1.3.
    std::thread host ([&] { slope.setValueNotifyingHost (slope.convertTo0to1 (3.0f)); });
    host.join();
    edtest::pump (20);
    EXPECT_FLOAT_EQ (plainValueOf (q), 1.3f);
    EXPECT_EQ (g.cachedSlopeIndex[0], 3);

    // 6 -> 12 dB/oct from the combo: no re-match (order 1 takes no Q).
    setHighPassByHost (0, 0, 1.3f);
    // Index 0 to 1 is order 1 to 2; coming from order 1 there is no Q to match, so Q is not
    // changed.
    g.bandStrip.slopeCombo.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValueOf (q), 1.3f);

    // A Bell band's slope choice only updates the cache.
    setBand (pre, 2, { EqBandType::bell, 800.0f, 0.0f, 1.3f, 1, false, true });
    g.selectedBand = 2;
    g.selectBand();
    auto& bellSlope = bandParam (pre, 2, EqBandField::slopeOrder);
    // A Bell band's slope choice, even inside a gesture, leaves Q alone; the cache still updates,
    // and the slope gesture counter reads 0 once the gesture has ended.
    bellSlope.beginChangeGesture();
    bellSlope.setValueNotifyingHost (bellSlope.convertTo0to1 (5.0f));
    bellSlope.endChangeGesture();
    EXPECT_FLOAT_EQ (bandPlain (pre, 2, EqBandField::q), 1.3f);
    EXPECT_EQ (g.cachedSlopeIndex[2], 5);
    EXPECT_EQ (g.slopeGestureCount.load(), 0);
}

//==============================================================================
TEST_F (EqGraphTest, NodeDragWithModifiersByBandType)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (0);
    auto& g = graph (0);
    // R is the dB range the expected gains assume: the plot spans 2R dB over its height h, so 50
    // px up adds 50 × 24 / 338 ≈ 3.55 dB.
    const float R = 12.0f;
    const float h = g.plotArea.getHeight();
    auto& freq = bandParam (pre, 2, EqBandField::freqHz);
    auto& gain = bandParam (pre, 2, EqBandField::gainDb);
    auto& q = bandParam (pre, 2, EqBandField::q);

    // Gain types move their gain with y, Low-pass and High-pass above 6 dB/oct their Q, and a
    // 6 dB/oct band nothing but its frequency.
    struct Kind { EqBandType type; int slope; bool gainEdits, qEdits; };
    // Band kinds: Bell and Low Shelf edit gain with y, a 12 dB/oct Low-pass edits Q, and a 6
    // dB/oct High-pass edits neither.
    const Kind kinds[] = { { EqBandType::bell, 0, true, false }, { EqBandType::lowShelf, 0, true, false },
                           { EqBandType::lowPass, 1, false, true }, { EqBandType::highPass, 0, false, false } };

    using MK = juce::ModifierKeys;
    struct Row { int mods; float dx; bool freqMoves, yMoves; };
    // Shift quarters both axes (dx 25, y 12.5 px); Ctrl keeps the x offset at 0 but still writes
    // the frequency at the node's own rounded x; Alt freezes y; Ctrl+Alt freezes both, leaving 700
    // Hz.
    const Row rows[] = { { 0, 100.0f, true, true }, { MK::shiftModifier, 25.0f, true, true }, { MK::ctrlModifier, 0.0f, true, true },
                         { MK::altModifier, 100.0f, true, false }, { MK::ctrlModifier | MK::altModifier, 0.0f, false, false } };

    for (const auto& k : kinds)
        for (const auto& r : rows)
        {
            setBand (pre, 2, { k.type, 700.0f, 1.0f, 2.0f, k.slope, false, true });
            const auto start = nodeOf (g, 2);
            dragIn (g, start, start + juce::Point<float> (100.0f, -50.0f), MK (r.mods));

            // The y travel actually applied: 50 px, 12.5 with Shift, 0 when y is frozen.
            const float up = r.yMoves ? 50.0f * ((r.mods & MK::shiftModifier) != 0 ? 0.25f : 1.0f) : 0.0f;
            const auto what = juce::String ((int) k.type) + " mods " + juce::String (r.mods);
            EXPECT_FLOAT_EQ (plainValueOf (freq), r.freqMoves ? stored (freq, g.xToFrequency (start.x + r.dx)) : 700.0f) << what;
            EXPECT_NEAR (plainValueOf (gain), k.gainEdits ? stored (gain, 1.0f + up * 2.0f * R / h) : 1.0f, 0.011f) << what;
            // Q scales by e per 85.7 px of travel, so 50 px up turns 2 into 2 × e^0.583 ≈ 3.58.
            EXPECT_NEAR (plainValueOf (q), k.qEdits ? stored (q, 2.0f * std::exp (up * 0.011666667f)) : 2.0f, 0.0011f) << what;

            // One gesture on each parameter the press opened, with the writes inside it.
            EXPECT_EQ (gestures.sequence (&freq).removeCharacters ("S"), "BE") << what;
            EXPECT_EQ (gestures.sequence (&gain).removeCharacters ("S"), k.gainEdits ? "BE" : "") << what;
            EXPECT_EQ (gestures.sequence (&q).removeCharacters ("S"), k.qEdits ? "BE" : "") << what;
            EXPECT_EQ (g.selectedBand, 2);
            // The release clears the drag band to -1 but leaves band 2 selected.
            EXPECT_EQ (g.dragBand, -1);
            gestures.clear();
        }
}

TEST_F (EqGraphTest, SlopeNodeDragChangesQ)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (0);
    auto& g = graph (0);
    auto& q = bandParam (pre, 3, EqBandField::q);

    // 12 dB/oct: 85.7 px up multiplies Q by e; the top of the range holds.
    for (float startQ : { 0.70710677f, 20.0f })
    {
        setBand (pre, 3, { EqBandType::lowPass, 2000.0f, 0.0f, startQ, 1, false, true });
        const auto start = nodeOf (g, 3);
        dragIn (g, start, start + juce::Point<float> (0.0f, -85.7f));
        EXPECT_NEAR (plainValueOf (q), juce::jmin (40.0f, startQ * 2.7178f), 0.002f * startQ);
        EXPECT_EQ (gestures.sequence (&q).removeCharacters ("S"), "BE");
        EXPECT_EQ (gestures.sequence (&bandParam (pre, 3, EqBandField::gainDb)), "");
        gestures.clear();
    }

    // 6 dB/oct: only the frequency moves, and Q has no gesture.
    setBand (pre, 3, { EqBandType::lowPass, 2000.0f, 0.0f, 1.5f, 0, false, true });
    const auto start = nodeOf (g, 3);
    dragIn (g, start, start + juce::Point<float> (30.0f, -60.0f));
    EXPECT_FLOAT_EQ (plainValueOf (q), 1.5f);
    EXPECT_EQ (gestures.sequence (&q), "");
    EXPECT_NE (bandPlain (pre, 3, EqBandField::freqHz), 2000.0f);
}

TEST_F (EqGraphTest, DragGesturesEndAsOpenedWhenTheSlopeChangesMidDrag)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (0);
    auto& g = graph (0);
    auto& q = bandParam (pre, 1, EqBandField::q);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    // 12 -> 6 dB/oct by the host during the drag: the Q gesture still ends.
    setBand (pre, 1, { EqBandType::highPass, 300.0f, 0.0f, 1.0f, 1, false, true });
    auto start = nodeOf (g, 1);
    separate();
    mouse().move (at (g, start));
    mouse().press (at (g, start), left);
    mouse().press (at (g, start + juce::Point<float> (5.0f, -10.0f)), left);
    setPlain (paramId::band (pre, 1, EqBandField::slopeOrder), 0.0f);
    mouse().press (at (g, start + juce::Point<float> (9.0f, -20.0f)), left);
    mouse().release (at (g, start + juce::Point<float> (9.0f, -20.0f)));
    EXPECT_EQ (gestures.sequence (&q).removeCharacters ("S"), "BE");
    EXPECT_EQ (gestures.sequence (&bandParam (pre, 1, EqBandField::freqHz)).removeCharacters ("S"), "BE");
    gestures.clear();

    // 6 -> 12 dB/oct during the drag: no Q gesture ends that never began, and Q is not written.
    start = nodeOf (g, 1);
    separate();
    mouse().move (at (g, start));
    mouse().press (at (g, start), left);
    setPlain (paramId::band (pre, 1, EqBandField::slopeOrder), 1.0f);
    mouse().press (at (g, start + juce::Point<float> (0.0f, -40.0f)), left);

    // The wheel on the node during the drag changes nothing.
    mouse().wheel (at (g, start + juce::Point<float> (0.0f, -40.0f)), 0.0f, 1.0f);
    EXPECT_EQ (bandPlain (pre, 1, EqBandField::slopeOrder), 1.0f);
    mouse().release (at (g, start + juce::Point<float> (0.0f, -40.0f)));
    EXPECT_EQ (gestures.sequence (&q), "");
    EXPECT_EQ (gestures.sequence (&bandParam (pre, 1, EqBandField::slopeOrder)), "S");
}

//==============================================================================
TEST_F (EqGraphTest, DoubleClickAddsABandByPlotRegion)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (0);
    auto& g = graph (0);
    const auto plot = g.plotArea;

    struct Row { float nx, ny; EqBandType type; };
    // Corners select the type: left upper gives Low Shelf, left lower High-pass, right upper High
    // Shelf, right lower Low-pass; the middle gives Bell at any height.
    for (const auto& r : { Row { 0.1f, 0.25f, EqBandType::lowShelf }, Row { 0.1f, 0.75f, EqBandType::highPass },
                           Row { 0.9f, 0.25f, EqBandType::highShelf }, Row { 0.9f, 0.75f, EqBandType::lowPass },
                           Row { 0.5f, 0.25f, EqBandType::bell }, Row { 0.5f, 0.75f, EqBandType::bell } })
    {
        clearAllBands (pre);
        setBand (pre, 0, liveBand (EqBandType::bell, 30.0f, 9.0f));   // band 0 taken: the new band goes to 1
        g.selectedBand = 1;   // the free slot is the selected band, as in a fresh instance
        g.selectBand();
        gestures.clear();

        // Rounded to whole pixels as the mouse presses, e.g. nx 0.1, ny 0.25 gives round(8 + 50.9)
        // = 59 and round(2 + 84.5) = 87.
        const juce::Point<float> p (std::round (plot.getX() + r.nx * plot.getWidth()), std::round (plot.getY() + r.ny * plot.getHeight()));
        doubleClickIn (g, p);

        // The new band takes the clicked frequency and otherwise defaults: 0 dB, default Q, slope
        // 0, live; type and in-use are each written in a single gesture.
        const auto v = readBand (processor->apvts, pre, 1);
        EXPECT_EQ (v.type, r.type) << r.nx << "," << r.ny;
        EXPECT_FLOAT_EQ (v.freqHz, stored (bandParam (pre, 1, EqBandField::freqHz), g.xToFrequency (p.x)));
        EXPECT_EQ (v.gainDb, 0.0f);
        EXPECT_FLOAT_EQ (v.q, stored (bandParam (pre, 1, EqBandField::q), defaultBandQ));
        EXPECT_EQ (v.slopeIndex, 0);
        EXPECT_FALSE (v.bypass);
        EXPECT_TRUE (v.inUse);
        EXPECT_EQ (g.selectedBand, 1);
        EXPECT_EQ (g.bandStrip.typeCombo.getSelectedItemIndex(), (int) r.type);
        EXPECT_EQ (gestures.sequence (&bandParam (pre, 1, EqBandField::type)), "BSE");
        EXPECT_EQ (gestures.sequence (&bandParam (pre, 1, EqBandField::inUse)), "BSE");
    }

    // A bypassed strip, or no free band: nothing changes.
    clearAllBands (pre);
    setPlain ("preBypass", 1.0f);
    gestures.clear();
    doubleClickIn (g, { 300.0f, 100.0f });
    EXPECT_FALSE (g.isBandInUse (0));
    setPlain ("preBypass", 0.0f);
    for (int b = 0; b < eqBandsPerStrip; ++b)
        setBand (pre, b, liveBand (EqBandType::bell, 20.0f + (float) b, -9.0f));
    doubleClickIn (g, { 300.0f, 100.0f });
    EXPECT_EQ (gestures.numGestureEvents(), 0);
}

TEST_F (EqGraphTest, DoubleClickOnANodeResetsIt)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (0);
    auto& g = graph (0);
    // A High-pass band at slope index 3, so each press of the double-click opens a Q drag gesture.
    setBand (pre, 6, { EqBandType::highPass, 120.0f, 7.0f, 3.0f, 3, false, true });
    doubleClickIn (g, nodeOf (g, 6));

    // The reset zeroes the gain, restores the default Q and sets the slope to 0, but keeps 120 Hz
    // and the selection.
    EXPECT_EQ (bandPlain (pre, 6, EqBandField::gainDb), 0.0f);
    EXPECT_FLOAT_EQ (bandPlain (pre, 6, EqBandField::q), stored (bandParam (pre, 6, EqBandField::q), defaultBandQ));
    EXPECT_EQ (bandPlain (pre, 6, EqBandField::slopeOrder), 0.0f);
    EXPECT_EQ (bandPlain (pre, 6, EqBandField::freqHz), 120.0f);
    EXPECT_EQ (g.selectedBand, 6);
    // The second press's drag gestures close before the reset's own gestures open.
    const auto q = gestures.sequence (&bandParam (pre, 6, EqBandField::q));
    // Two drag pairs from the two presses, then the reset's begin, write and end last.
    EXPECT_EQ (q.removeCharacters ("S"), "BEBEBE") << q;
    EXPECT_TRUE (q.endsWith ("BSE")) << q;
}

//==============================================================================
TEST_F (EqGraphTest, WheelSteps)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    eqtest::SlowWheel slow;
    openOnScreen (0);
    auto& g = graph (0);
    const juce::Point<float> dbScale (20.0f, 150.0f);

    // The dB scale zooms by whole dB within 2..24.
    mouse().wheel (at (g, dbScale), 0.0f, 1.0f);
    EXPECT_EQ (g.dbRange, 11.0f);
    g.dbRange = 2.0f;
    mouse().wheel (at (g, dbScale), 0.0f, 1.0f);
    EXPECT_EQ (g.dbRange, 2.0f);
    g.dbRange = 24.0f;
    mouse().wheel (at (g, dbScale), 0.0f, -1.0f);
    EXPECT_EQ (g.dbRange, 24.0f);
    g.dbRange = 12.0f;
    // Dragging the scale 16 px down widens 12 to 14, i.e. 8 px per dB.
    dragIn (g, dbScale, dbScale + juce::Point<float> (0.0f, 16.0f));
    EXPECT_EQ (g.dbRange, 14.0f);
    g.dbRange = 12.0f;

    // A slope node moves one choice per notch and stops at the ends; a smooth wheel never moves it.
    auto& slope = bandParam (pre, 0, EqBandField::slopeOrder);
    setBand (pre, 0, { EqBandType::lowPass, 1000.0f, 0.0f, 1.0f, 1, false, true });
    // 60 px below the node: outside the 11 px click radius but inside the wheel's, so the wheel
    // still targets band 0.
    const auto node = at (g, nodeOf (g, 0) + juce::Point<float> (0.0f, 60.0f));   // within the wheel's 120 px
    // Wheel up lowers the slope index by one, in its own gesture; wheel down raises it; further
    // notches at index 0 or 7 leave it there.
    mouse().wheel (node, 0.0f, 1.0f);
    EXPECT_EQ (plainValueOf (slope), 0.0f);
    EXPECT_EQ (gestures.sequence (&slope), "BSE");
    gestures.clear();
    mouse().wheel (node, 0.0f, 1.0f);
    EXPECT_EQ (plainValueOf (slope), 0.0f);
    setPlain (paramId::band (pre, 0, EqBandField::slopeOrder), 7.0f);
    gestures.clear();
    mouse().wheel (node, 0.0f, -1.0f);
    EXPECT_EQ (plainValueOf (slope), 7.0f);
    setPlain (paramId::band (pre, 0, EqBandField::slopeOrder), 1.0f);
    gestures.clear();
    // The last argument marks the event as smooth scrolling, which never steps the slope and opens
    // no gesture.
    mouse().wheel (node, 0.0f, 0.5f, true);
    EXPECT_EQ (plainValueOf (slope), 1.0f);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
    mouse().wheel (node, 0.0f, -1.0f);
    EXPECT_EQ (plainValueOf (slope), 2.0f);

    // A Bell node: up lowers Q, down raises it, by the position-scaled step, within the range.
    auto& q = bandParam (pre, 0, EqBandField::q);
    setBand (pre, 0, { EqBandType::bell, 1000.0f, 0.0f, 2.0f, 0, false, true });
    const auto bell = at (g, nodeOf (g, 0));
    // The step grows with Q's log position in 0.05 to 40; each notch multiplies Q by e to the
    // minus step going up, or the plus step going down.
    const float step = (std::pow (logPosition (2.0f, 0.05f, 40.0f), 1.02f) * 0.78f + 0.22f) * 0.014f;
    mouse().wheel (bell, 0.0f, 1.0f);
    EXPECT_NEAR (plainValueOf (q), 2.0f * std::exp (-step), 0.0011f);
    setPlain (paramId::band (pre, 0, EqBandField::q), 2.0f);
    mouse().wheel (bell, 0.0f, -1.0f);
    EXPECT_NEAR (plainValueOf (q), 2.0f * std::exp (step), 0.0011f);
    setPlain (paramId::band (pre, 0, EqBandField::q), 40.0f);
    gestures.clear();
    // At the top of the range, a step that cannot change Q opens no gesture.
    mouse().wheel (bell, 0.0f, -1.0f);
    EXPECT_EQ (plainValueOf (q), 40.0f);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
}
