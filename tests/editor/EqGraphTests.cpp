#include "EqTestSupport.h"

#include "editor/widgets/MainKnobs.h"

#include <cmath>
#include <thread>

// The EQ graph with a real processor: band accessors, hit tests, menus, the Q re-match, and the
// mouse and wheel through the real window in the framework's own event order.

namespace
{
using eqtest::liveBand;
const juce::String pre ("preBand");

// The value a parameter stores for a plain value (its range snaps it).
float stored (juce::RangedAudioParameter& p, float plainValue)
{
    return p.convertFrom0to1 (p.convertTo0to1 (plainValue));
}
} // namespace

class EqGraphTest : public EqEditorFixture
{
protected:
    // Where a band's node is drawn, in the graph's coordinates.
    juce::Point<float> exactNodeOf (EqGraphPanel& g, int band)
    {
        EqBandSettings s[eqBandsPerStrip];
        g.snapshotBands (s);
        return g.plotGeometry().nodePosition (s[band], *getFrequencyGrid (g.getRate()));
    }
    // The same rounded to whole pixels, where the mouse presses.
    juce::Point<float> nodeOf (EqGraphPanel& g, int band) { return exactNodeOf (g, band).roundToInt().toFloat(); }

    // A high-pass band set by the host without gestures (so that no Q re-match runs).
    void setHighPassByHost (int band, int slopeIndex, float q)
    {
        setPlain (bandParameterId (pre, band, "Type"), (float) EqBandType::highPass);
        setPlain (bandParameterId (pre, band, "FreqHz"), 800.0f);
        setPlain (bandParameterId (pre, band, "SlopeOrder"), (float) slopeIndex);
        setPlain (bandParameterId (pre, band, "Q"), q);
        setPlain (bandParameterId (pre, band, "Bypass"), 0.0f);
        setPlain (bandParameterId (pre, band, "InUse"), 1.0f);
        edtest::pump (5);
        gestures.clear();
    }

    void clearAllBands (const juce::String& prefix)
    {
        for (int b = 0; b < eqBandsPerStrip; ++b)
            clearBand (processor->apvts, prefix, b);
        gestures.clear();
    }
};

//==============================================================================
TEST_F (EqGraphTest, AccessorDefaultsForMissingParameters)
{
    EqGraphPanel panel (processor->apvts, *processor, "noBand", nullptr, nullptr);
    panel.setSize (528, 375);
    EXPECT_EQ (panel.getBandFrequency (0), 440.0f);
    EXPECT_EQ (panel.getBandGain (3), 0.0f);
    EXPECT_EQ (panel.getBandQ (7), 1.0f);
    EXPECT_FALSE (panel.isBandInUse (2));
    EXPECT_EQ (panel.getBandType (1), EqBandType::bell);
    EXPECT_EQ (panel.getStripFieldValue (true), 1.0f);
    EXPECT_EQ (panel.getStripFieldValue (false), 0.0f);

    EqBandSettings s[eqBandsPerStrip];
    panel.snapshotBands (s);
    EXPECT_EQ (s[4].freqHz, 440.0f);
    EXPECT_EQ (s[4].q, defaultBandQ);
    EXPECT_EQ (s[4].slopeOrder, 1);
    EXPECT_FALSE (s[4].inUse || s[4].bypass);

    // Nothing to edit: a wheel, a menu action and painting touch no parameter.
    panel.applyNodeMenuAction (2, 0, 1000.0f);
    juce::Image img (juce::Image::ARGB, 528, 375, true);
    juce::Graphics g (img);
    panel.paintEntireComponent (g, true);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
}

TEST_F (EqGraphTest, StripFieldValueFallsBackToTheParameter)
{
    openHeadless (0);
    auto& g = graph (0);
    setBand (pre, 0, liveBand (EqBandType::bell, 1000.0f, -4.5f, 0, 2.5f));

    struct Row { const char* text; float gain; };
    for (const auto& r : { Row { "", -4.5f }, Row { "   ", -4.5f }, Row { "abc", 0.0f }, Row { "3.5", 3.5f }, Row { "1e39", -4.5f } })
    {
        g.gainField.setText (r.text, false);
        EXPECT_FLOAT_EQ (g.getStripFieldValue (false), r.gain) << "[" << r.text << "]";
    }
    g.qField.setText ("", false);
    EXPECT_FLOAT_EQ (g.getStripFieldValue (true), 2.5f);
}

TEST_F (EqGraphTest, PanelAndStripLayoutInTheEditor)
{
    openHeadless (0);
    auto& g = graph (0);
    ASSERT_EQ (g.getLocalBounds(), juce::Rectangle<int> (0, 0, 528, 375));
    EXPECT_EQ (g.plotArea, juce::Rectangle<float> (8, 2, 509, 338));
    EXPECT_EQ (g.stripArea, juce::Rectangle<int> (8, 340, 509, 29));
    EXPECT_EQ (g.qField.getBounds(), juce::Rectangle<int> (450, 343, 62, 23));
    EXPECT_TRUE (g.gainField.isVisible());
    EXPECT_FALSE (g.slopeCombo.isVisible());

    setBand (pre, 0, liveBand (EqBandType::lowPass, 1000.0f, 0.0f, 1));
    EXPECT_TRUE (g.slopeCombo.isVisible());
    EXPECT_EQ (g.slopeCombo.getBounds(), juce::Rectangle<int> (426, 343, 86, 23));
    EXPECT_FALSE (g.gainField.isVisible());
    EXPECT_EQ (g.qField.getX(), 359);

    // 6 dB/oct: the Q pair goes.
    setPlain (bandParameterId (pre, 0, "SlopeOrder"), 0.0f);
    EXPECT_FALSE (g.qField.isVisible());
    EXPECT_TRUE (g.qField.getBounds().isEmpty());
}

TEST_F (EqGraphTest, FindNodeAt)
{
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
    setPlain (bandParameterId (pre, 2, "Bypass"), 1.0f);
    setPlain ("preBypass", 1.0f);
    EXPECT_EQ (g.findNodeAt (node, 121.0f), 2);
    setPlain (bandParameterId (pre, 2, "InUse"), 0.0f);
    EXPECT_EQ (g.findNodeAt (node, 121.0f), 5);

    // A slope band is hit on the 0 dB line whatever its gain holds.
    setBand (pre, 7, liveBand (EqBandType::highPass, 5000.0f, 12.0f, 1));
    const auto hp = exactNodeOf (g, 7);
    EXPECT_EQ (hp.y, g.plotGeometry().gainToY (0.0f));
    EXPECT_EQ (g.findNodeAt (hp, 121.0f), 7);
}

TEST_F (EqGraphTest, TooltipsByPosition)
{
    openHeadless (0);
    auto& g = graph (0);
    setBand (pre, 1, liveBand (EqBandType::bell, 500.0f, 0.0f));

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
    g.hoverPosition = { 400, 60 };
    EXPECT_EQ (g.getTooltip(), "Double-click to add an EQ node. Drag or scroll the dB scale to zoom the gain range. "
                               "Right-click to add a specific filter type.");
}

//==============================================================================
namespace
{
struct MenuItem { int id; juce::String text; };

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
    setBand (pre, 3, liveBand (EqBandType::lowShelf, 300.0f, 2.0f));

    juce::PopupMenu types;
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

    setPlain (bandParameterId (pre, 3, "Bypass"), 1.0f);
    EXPECT_EQ (itemsOf (g.buildPlotMenu (3))[0].text, "Enable");

    // Empty plot: the add menu, while the strip is live and a band is free.
    const auto add = itemsOf (g.buildPlotMenu (-1));
    ASSERT_EQ (add.size(), 7u);
    EXPECT_EQ (add[0].id, 400);
    EXPECT_EQ (add[3].text, "Low Pass");
    EXPECT_EQ (add[6].text, "Band Pass");

    setPlain ("preBypass", 1.0f);
    EXPECT_EQ (g.buildPlotMenu (-1).getNumItems(), 0);
    setPlain ("preBypass", 0.0f);
    for (int b = 0; b < eqBandsPerStrip; ++b)
        setPlain (bandParameterId (pre, b, "InUse"), 1.0f);
    EXPECT_EQ (g.buildPlotMenu (-1).getNumItems(), 0);
}

TEST_F (EqGraphTest, MenuActions)
{
    openHeadless (0);
    auto& g = graph (0);
    juce::Component::SafePointer<EqGraphPanel> safe (&g);
    setBand (pre, 1, liveBand (EqBandType::bell, 200.0f, 4.0f, 0, 3.0f));
    setBand (pre, 4, { EqBandType::highPass, 3000.0f, 5.0f, 2.0f, 3, false, true });
    g.selectedBand = 4;
    g.selectBand();

    // 1: bypass, in one gesture, and back.
    EqGraphPanel::nodeMenuResultCallback (safe, 1, 4, 0.0f);
    EXPECT_EQ (bandPlain (pre, 4, "Bypass"), 1.0f);
    EXPECT_EQ (gestures.sequence (&bandParam (pre, 4, "Bypass")), "BSE");
    EqGraphPanel::nodeMenuResultCallback (safe, 1, 4, 0.0f);
    EXPECT_EQ (bandPlain (pre, 4, "Bypass"), 0.0f);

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
    EXPECT_EQ (g.typeCombo.getSelectedItemIndex(), (int) EqBandType::notch);

    // 2: reset gain and Q.
    EqGraphPanel::nodeMenuResultCallback (safe, 2, 4, 0.0f);
    EXPECT_EQ (bandPlain (pre, 4, "GainDb"), 0.0f);
    EXPECT_FLOAT_EQ (bandPlain (pre, 4, "Q"), stored (bandParam (pre, 4, "Q"), defaultBandQ));
    EXPECT_EQ (bandPlain (pre, 4, "SlopeOrder"), 3.0f);   // a Notch keeps its slope

    // 3: deleting the selected band selects the first band in use.
    gestures.clear();
    EqGraphPanel::nodeMenuResultCallback (safe, 3, 4, 0.0f);
    EXPECT_FALSE (g.isBandInUse (4));
    EXPECT_EQ (bandPlain (pre, 4, "FreqHz"), 1200.0f);
    EXPECT_EQ (bandPlain (pre, 4, "Bypass"), 1.0f);
    for (int field = 0; field < numEqBandFields; ++field)
        for (auto* suffix = paramId::bandFieldSuffix ((EqBandField) field); suffix != nullptr; suffix = nullptr)
            EXPECT_EQ (gestures.sequence (&bandParam (pre, 4, suffix)).retainCharacters ("BE"), "BE") << suffix;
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
    const double rate = g.getRate();
    auto& q = bandParam (pre, 0, "Q");
    auto& slope = bandParam (pre, 0, "SlopeOrder");

    // High-pass 12 -> 24 dB/oct from the slope combo (the attachment's gesture): re-matched.
    setHighPassByHost (0, 1, 1.3f);
    g.slopeCombo.setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_EQ (plainValueOf (slope), 3.0f);
    EXPECT_FLOAT_EQ (plainValueOf (q), stored (q, matchQForSlopeChange (rate, EqBandType::highPass, 800.0f, 2, 4, 1.3f)));
    EXPECT_NE (plainValueOf (q), 1.3f);
    EXPECT_EQ (gestures.sequence (&q), "BSE");
    EXPECT_EQ (g.cachedSlopeIndex[0], 3);

    // The same change by automation from another thread: Q stays, nothing is logged.
    setHighPassByHost (0, 1, 1.3f);
    std::thread host ([&] { slope.setValueNotifyingHost (slope.convertTo0to1 (3.0f)); });
    host.join();
    edtest::pump (20);
    EXPECT_FLOAT_EQ (plainValueOf (q), 1.3f);
    EXPECT_EQ (g.cachedSlopeIndex[0], 3);

    // 6 -> 12 dB/oct from the combo: no re-match (order 1 takes no Q).
    setHighPassByHost (0, 0, 1.3f);
    g.slopeCombo.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValueOf (q), 1.3f);

    // A Bell band's slope choice only updates the cache.
    setBand (pre, 2, { EqBandType::bell, 800.0f, 0.0f, 1.3f, 1, false, true });
    g.selectedBand = 2;
    g.selectBand();
    auto& bellSlope = bandParam (pre, 2, "SlopeOrder");
    bellSlope.beginChangeGesture();
    bellSlope.setValueNotifyingHost (bellSlope.convertTo0to1 (5.0f));
    bellSlope.endChangeGesture();
    EXPECT_FLOAT_EQ (bandPlain (pre, 2, "Q"), 1.3f);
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
    const float R = 12.0f;
    const float h = g.plotArea.getHeight();
    auto& freq = bandParam (pre, 2, "FreqHz");
    auto& gain = bandParam (pre, 2, "GainDb");
    auto& q = bandParam (pre, 2, "Q");

    // Gain types move their gain with y, Low-pass and High-pass above 6 dB/oct their Q, and a
    // 6 dB/oct band nothing but its frequency.
    struct Kind { EqBandType type; int slope; bool gainEdits, qEdits; };
    const Kind kinds[] = { { EqBandType::bell, 0, true, false }, { EqBandType::lowShelf, 0, true, false },
                           { EqBandType::lowPass, 1, false, true }, { EqBandType::highPass, 0, false, false } };

    using MK = juce::ModifierKeys;
    struct Row { int mods; float dx; bool freqMoves, yMoves; };
    const Row rows[] = { { 0, 100.0f, true, true }, { MK::shiftModifier, 25.0f, true, true }, { MK::ctrlModifier, 0.0f, true, true },
                         { MK::altModifier, 100.0f, true, false }, { MK::ctrlModifier | MK::altModifier, 0.0f, false, false } };

    for (const auto& k : kinds)
        for (const auto& r : rows)
        {
            setBand (pre, 2, { k.type, 700.0f, 1.0f, 2.0f, k.slope, false, true });
            const auto start = nodeOf (g, 2);
            dragIn (g, start, start + juce::Point<float> (100.0f, -50.0f), MK (r.mods));

            const float up = r.yMoves ? 50.0f * ((r.mods & MK::shiftModifier) != 0 ? 0.25f : 1.0f) : 0.0f;
            const auto what = juce::String ((int) k.type) + " mods " + juce::String (r.mods);
            EXPECT_FLOAT_EQ (plainValueOf (freq), r.freqMoves ? stored (freq, g.xToFrequency (start.x + r.dx)) : 700.0f) << what;
            EXPECT_NEAR (plainValueOf (gain), k.gainEdits ? stored (gain, 1.0f + up * 2.0f * R / h) : 1.0f, 0.011f) << what;
            EXPECT_NEAR (plainValueOf (q), k.qEdits ? stored (q, 2.0f * std::exp (up * 0.011666667f)) : 2.0f, 0.0011f) << what;

            // One gesture on each parameter the press opened, with the writes inside it.
            EXPECT_EQ (gestures.sequence (&freq).removeCharacters ("S"), "BE") << what;
            EXPECT_EQ (gestures.sequence (&gain).removeCharacters ("S"), k.gainEdits ? "BE" : "") << what;
            EXPECT_EQ (gestures.sequence (&q).removeCharacters ("S"), k.qEdits ? "BE" : "") << what;
            EXPECT_EQ (g.selectedBand, 2);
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
    auto& q = bandParam (pre, 3, "Q");

    // 12 dB/oct: 85.7 px up multiplies Q by e; the top of the range holds.
    for (float startQ : { 0.70710677f, 20.0f })
    {
        setBand (pre, 3, { EqBandType::lowPass, 2000.0f, 0.0f, startQ, 1, false, true });
        const auto start = nodeOf (g, 3);
        dragIn (g, start, start + juce::Point<float> (0.0f, -85.7f));
        EXPECT_NEAR (plainValueOf (q), juce::jmin (40.0f, startQ * 2.7178f), 0.002f * startQ);
        EXPECT_EQ (gestures.sequence (&q).removeCharacters ("S"), "BE");
        EXPECT_EQ (gestures.sequence (&bandParam (pre, 3, "GainDb")), "");
        gestures.clear();
    }

    // 6 dB/oct: only the frequency moves, and Q has no gesture.
    setBand (pre, 3, { EqBandType::lowPass, 2000.0f, 0.0f, 1.5f, 0, false, true });
    const auto start = nodeOf (g, 3);
    dragIn (g, start, start + juce::Point<float> (30.0f, -60.0f));
    EXPECT_FLOAT_EQ (plainValueOf (q), 1.5f);
    EXPECT_EQ (gestures.sequence (&q), "");
    EXPECT_NE (bandPlain (pre, 3, "FreqHz"), 2000.0f);
}

TEST_F (EqGraphTest, DragGesturesEndAsOpenedWhenTheSlopeChangesMidDrag)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (0);
    auto& g = graph (0);
    auto& q = bandParam (pre, 1, "Q");
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    // 12 -> 6 dB/oct by the host during the drag: the Q gesture still ends.
    setBand (pre, 1, { EqBandType::highPass, 300.0f, 0.0f, 1.0f, 1, false, true });
    auto start = nodeOf (g, 1);
    separate();
    mouse().move (at (g, start));
    mouse().press (at (g, start), left);
    mouse().press (at (g, start + juce::Point<float> (5.0f, -10.0f)), left);
    setPlain (bandParameterId (pre, 1, "SlopeOrder"), 0.0f);
    mouse().press (at (g, start + juce::Point<float> (9.0f, -20.0f)), left);
    mouse().release (at (g, start + juce::Point<float> (9.0f, -20.0f)));
    EXPECT_EQ (gestures.sequence (&q).removeCharacters ("S"), "BE");
    EXPECT_EQ (gestures.sequence (&bandParam (pre, 1, "FreqHz")).removeCharacters ("S"), "BE");
    gestures.clear();

    // 6 -> 12 dB/oct during the drag: no Q gesture ends that never began, and Q is not written.
    start = nodeOf (g, 1);
    separate();
    mouse().move (at (g, start));
    mouse().press (at (g, start), left);
    setPlain (bandParameterId (pre, 1, "SlopeOrder"), 1.0f);
    mouse().press (at (g, start + juce::Point<float> (0.0f, -40.0f)), left);

    // The wheel on the node during the drag changes nothing.
    mouse().wheel (at (g, start + juce::Point<float> (0.0f, -40.0f)), 0.0f, 1.0f);
    EXPECT_EQ (bandPlain (pre, 1, "SlopeOrder"), 1.0f);
    mouse().release (at (g, start + juce::Point<float> (0.0f, -40.0f)));
    EXPECT_EQ (gestures.sequence (&q), "");
    EXPECT_EQ (gestures.sequence (&bandParam (pre, 1, "SlopeOrder")), "S");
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
    for (const auto& r : { Row { 0.1f, 0.25f, EqBandType::lowShelf }, Row { 0.1f, 0.75f, EqBandType::highPass },
                           Row { 0.9f, 0.25f, EqBandType::highShelf }, Row { 0.9f, 0.75f, EqBandType::lowPass },
                           Row { 0.5f, 0.25f, EqBandType::bell }, Row { 0.5f, 0.75f, EqBandType::bell } })
    {
        clearAllBands (pre);
        setBand (pre, 0, liveBand (EqBandType::bell, 30.0f, 9.0f));   // band 0 taken: the new band goes to 1
        g.selectedBand = 1;   // the free slot is the selected band, as in a fresh instance
        g.selectBand();
        gestures.clear();

        const juce::Point<float> p (std::round (plot.getX() + r.nx * plot.getWidth()), std::round (plot.getY() + r.ny * plot.getHeight()));
        doubleClickIn (g, p);

        const auto v = readBand (processor->apvts, pre, 1);
        EXPECT_EQ (v.type, r.type) << r.nx << "," << r.ny;
        EXPECT_FLOAT_EQ (v.freqHz, stored (bandParam (pre, 1, "FreqHz"), g.xToFrequency (p.x)));
        EXPECT_EQ (v.gainDb, 0.0f);
        EXPECT_FLOAT_EQ (v.q, stored (bandParam (pre, 1, "Q"), defaultBandQ));
        EXPECT_EQ (v.slopeIndex, 0);
        EXPECT_FALSE (v.bypass);
        EXPECT_TRUE (v.inUse);
        EXPECT_EQ (g.selectedBand, 1);
        EXPECT_EQ (g.typeCombo.getSelectedItemIndex(), (int) r.type);
        EXPECT_EQ (gestures.sequence (&bandParam (pre, 1, "Type")), "BSE");
        EXPECT_EQ (gestures.sequence (&bandParam (pre, 1, "InUse")), "BSE");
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
    setBand (pre, 6, { EqBandType::highPass, 120.0f, 7.0f, 3.0f, 3, false, true });
    doubleClickIn (g, nodeOf (g, 6));

    EXPECT_EQ (bandPlain (pre, 6, "GainDb"), 0.0f);
    EXPECT_FLOAT_EQ (bandPlain (pre, 6, "Q"), stored (bandParam (pre, 6, "Q"), defaultBandQ));
    EXPECT_EQ (bandPlain (pre, 6, "SlopeOrder"), 0.0f);
    EXPECT_EQ (bandPlain (pre, 6, "FreqHz"), 120.0f);
    EXPECT_EQ (g.selectedBand, 6);
    // The second press's drag gestures close before the reset's own gestures open.
    const auto q = gestures.sequence (&bandParam (pre, 6, "Q"));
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
    dragIn (g, dbScale, dbScale + juce::Point<float> (0.0f, 16.0f));
    EXPECT_EQ (g.dbRange, 14.0f);
    g.dbRange = 12.0f;

    // A slope node moves one choice per notch and stops at the ends; a smooth wheel never moves it.
    auto& slope = bandParam (pre, 0, "SlopeOrder");
    setBand (pre, 0, { EqBandType::lowPass, 1000.0f, 0.0f, 1.0f, 1, false, true });
    const auto node = at (g, nodeOf (g, 0) + juce::Point<float> (0.0f, 60.0f));   // within the wheel's 120 px
    mouse().wheel (node, 0.0f, 1.0f);
    EXPECT_EQ (plainValueOf (slope), 0.0f);
    EXPECT_EQ (gestures.sequence (&slope), "BSE");
    gestures.clear();
    mouse().wheel (node, 0.0f, 1.0f);
    EXPECT_EQ (plainValueOf (slope), 0.0f);
    setPlain (bandParameterId (pre, 0, "SlopeOrder"), 7.0f);
    gestures.clear();
    mouse().wheel (node, 0.0f, -1.0f);
    EXPECT_EQ (plainValueOf (slope), 7.0f);
    setPlain (bandParameterId (pre, 0, "SlopeOrder"), 1.0f);
    gestures.clear();
    mouse().wheel (node, 0.0f, 0.5f, true);
    EXPECT_EQ (plainValueOf (slope), 1.0f);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
    mouse().wheel (node, 0.0f, -1.0f);
    EXPECT_EQ (plainValueOf (slope), 2.0f);

    // A Bell node: up lowers Q, down raises it, by the position-scaled step, within the range.
    auto& q = bandParam (pre, 0, "Q");
    setBand (pre, 0, { EqBandType::bell, 1000.0f, 0.0f, 2.0f, 0, false, true });
    const auto bell = at (g, nodeOf (g, 0));
    const float step = (std::pow (logPosition (2.0f, 0.05f, 40.0f), 1.02f) * 0.78f + 0.22f) * 0.014f;
    mouse().wheel (bell, 0.0f, 1.0f);
    EXPECT_NEAR (plainValueOf (q), 2.0f * std::exp (-step), 0.0011f);
    setPlain (bandParameterId (pre, 0, "Q"), 2.0f);
    mouse().wheel (bell, 0.0f, -1.0f);
    EXPECT_NEAR (plainValueOf (q), 2.0f * std::exp (step), 0.0011f);
    setPlain (bandParameterId (pre, 0, "Q"), 40.0f);
    gestures.clear();
    mouse().wheel (bell, 0.0f, -1.0f);
    EXPECT_EQ (plainValueOf (q), 40.0f);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
}
