#include "EqTestSupport.h"
#include "support/StoredValue.h"

#include "editor/eq/EqStripText.h"
#include "editor/widgets/MainKnobs.h"

#include <cmath>
#include <functional>
#include <thread>

// The band strip under the graph: scrubbing, typing, double-clicks and the wheel on its fields and
// combos, through the real window.

namespace
{
using eqtest::liveBand;
using eqtest::pre;
using tvtest::stored;

juce::Point<float> centreOf (juce::Component& c)
{
    return c.getBounds().getCentre().toFloat();
}

// A mouse event for calling a wheel step directly.
juce::MouseEvent eventOn (juce::Component& c)
{
    return { juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, {}, {}, {}, 1, false };
}
} // namespace

class EqStripTest : public EqEditorFixture
{
protected:
    EqGraphPanel& openWithBand (const BandParameterValues& v)
    {
        openOnScreen (0);
        takeWindowFocus();
        showBand (graph (0), v);
        return graph (0);
    }

    // Band 0 of the Input strip set to v and selected in the graph's strip; no gesture recorded yet.
    void showBand (EqGraphPanel& g, const BandParameterValues& v)
    {
        setBand (pre, 0, v);
        g.selectedBand = 0;
        g.selectBand();
        edtest::pump (5);
        gestures.clear();
    }

    // The window's first keyboard focus from the X server reaches the framework some time after the
    // server gave it, and the framework then hands the focus to the window itself, away from any
    // field that holds it by then. It is taken here, before a test moves the focus, and let go again.
    void takeWindowFocus()
    {
        editor->grabKeyboardFocus();
        for (int i = 0; i < 200 && ! editor->getPeer()->isFocused(); ++i)
            edtest::pump (10);
        edtest::pump (250);
        juce::Component::unfocusAllComponents();
    }

    // A click on a field of the graph, then text typed into it; false when the field did not take
    // the keyboard focus.
    bool typeInto (EqGraphPanel& g, juce::TextEditor& field, const char* text)
    {
        clickIn (g, centreOf (field));
        if (! field.hasKeyboardFocus (true))
            return false;
        field.insertTextAtCaret (text);
        return true;
    }

    // A press and a vertical drag on a field (positive dy is down), then the release.
    void scrubField (EqGraphPanel& g, juce::Component& field, juce::Point<float> delta, juce::ModifierKeys mods = {})
    {
        dragIn (g, centreOf (field), centreOf (field) + delta, mods, 5);
    }
};

#define NEEDS_DISPLAY() \
    if (! needsDisplay()) \
    GTEST_SKIP() << "needs a display"

//==============================================================================
TEST_F (EqStripTest, ScrubStartsAtFourPixels)
{
    NEEDS_DISPLAY();
    auto& g = openWithBand (liveBand (EqBandType::bell, 1000.0f, 0.0f));
    auto& freq = bandParam (pre, 0, EqBandField::freqHz);

    scrubField (g, g.bandStrip.freqField, { 0.0f, -3.0f });
    EXPECT_EQ (plainValueOf (freq), 1000.0f);
    EXPECT_EQ (gestures.sequence (&freq), "");

    scrubField (g, g.bandStrip.freqField, { 0.0f, -4.0f });
    EXPECT_FLOAT_EQ (plainValueOf (freq), stored (freq, 1000.0f + 4.0f * 2.2f));
    EXPECT_EQ (gestures.sequence (&freq).removeCharacters ("S"), "BE");

    setPlain (paramId::band (pre, 0, EqBandField::freqHz), 1000.0f);
    edtest::pump (5);   // the scrub starts from the text the field shows
    scrubField (g, g.bandStrip.freqField, { 3.0f, 3.0f });
    EXPECT_FLOAT_EQ (plainValueOf (freq), stored (freq, 1000.0f - 3.0f * 2.2f));
}

TEST_F (EqStripTest, ScrubHundredPixelsUp)
{
    NEEDS_DISPLAY();
    using MK = juce::ModifierKeys;
    struct Row { EqBandField bandField; int field; bool shift; float start; float expected; };
    const Row rows[] = { { EqBandField::freqHz, 0, false, 1000.0f, 1220.0f }, { EqBandField::freqHz, 0, true, 1000.0f, 1055.0f },
                         { EqBandField::gainDb, 1, false, 0.0f, 8.0f },       { EqBandField::gainDb, 1, true, 0.0f, 2.0f },
                         { EqBandField::q, 2, false, 0.707f, 3.207f },        { EqBandField::freqHz, 3, false, 1000.0f, midiToFrequency (83.0f + 45.0f) } };

    openOnScreen (0);
    auto& g = graph (0);
    for (const auto& r : rows)
    {
        showBand (g, { EqBandType::bell, 1000.0f, 0.0f, 0.70710677f, 0, false, true });

        juce::Component* fields[] = { &g.bandStrip.freqField, &g.bandStrip.gainField, &g.bandStrip.qField, &g.bandStrip.noteField };
        scrubField (g, *fields[r.field], { 0.0f, -100.0f }, r.shift ? MK (MK::shiftModifier) : MK());
        auto& p = bandParam (pre, 0, r.bandField);
        EXPECT_NEAR (plainValueOf (p), stored (p, r.expected), 0.51f) << paramId::bandFieldSuffix (r.bandField) << " " << r.field << " " << r.shift;
        // One gesture for the whole scrub.
        const auto seq = gestures.sequence (&p);
        EXPECT_EQ (seq.removeCharacters ("S"), "BE") << seq;
        EXPECT_GT (seq.length(), 3);
    }
}

TEST_F (EqStripTest, NumericFieldDoubleClickWindow)
{
    NEEDS_DISPLAY();
    auto& g = openWithBand (liveBand (EqBandType::bell, 1000.0f, 5.0f));
    auto& gain = bandParam (pre, 0, EqBandField::gainDb);
    const auto at = this->at (g, centreOf (g.bandStrip.gainField));
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    // A click of 100 ms, then a second press 249 or 251 ms after its release (down to down beyond
    // the framework's double-click time, so only the field's own window decides).
    for (int gap : { 251, 249 })
    {
        separate();
        const auto t0 = mouse().time;
        mouse().move (at);
        mouse().time = t0 + 1000 - 1;
        mouse().press (at, left);
        mouse().time = t0 + 1100 - 1;
        mouse().release (at);
        mouse().time = t0 + 1100 + gap - 1;
        mouse().press (at, left);
        mouse().release (at);
        EXPECT_EQ (plainValueOf (gain), gap == 249 ? 0.0f : 5.0f) << gap;
    }
    EXPECT_EQ (gestures.sequence (&gain), "BSE");
}

TEST_F (EqStripTest, EmptyFieldScrubsFromTheParameter)
{
    NEEDS_DISPLAY();
    auto& g = openWithBand (liveBand (EqBandType::bell, 1000.0f, 2.0f));
    const auto at = this->at (g, centreOf (g.bandStrip.gainField));
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    // A click clears the field for typing; a press 300 ms later scrubs 10 px up from the stored gain.
    clickIn (g, centreOf (g.bandStrip.gainField));
    EXPECT_TRUE (g.bandStrip.gainField.getText().isEmpty());
    mouse().time += 300;
    mouse().press (at, left);
    mouse().press (at + juce::Point<float> (0.0f, -10.0f), left);
    mouse().release (at + juce::Point<float> (0.0f, -10.0f));
    EXPECT_NEAR (bandPlain (pre, 0, EqBandField::gainDb), 2.8f, 0.011f);
}

TEST_F (EqStripTest, TypedTextIsCommittedWhenAnotherNodeIsPressed)
{
    NEEDS_DISPLAY();
    auto& g = openWithBand (liveBand (EqBandType::bell, 1000.0f, 0.0f));
    setBand (pre, 2, liveBand (EqBandType::bell, 5000.0f, 3.0f));

    clickIn (g, centreOf (g.bandStrip.freqField));
    ASSERT_TRUE (g.bandStrip.freqField.hasKeyboardFocus (true)) << "the window could not take the keyboard focus";
    g.bandStrip.freqField.insertTextAtCaret ("2.2k");

    // Press band 2's node: band 0 takes the typed value before the panel switches bands, without
    // waiting for the message loop.
    EqBandSettings s[eqBandsPerStrip];
    g.snapshotBands (s);
    const auto node = g.plotGeometry().nodePosition (s[2], *getFrequencyGrid (g.getRate())).roundToInt().toFloat();
    separate();
    mouse().move (at (g, node));
    mouse().press (at (g, node), juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (bandPlain (pre, 0, EqBandField::freqHz), 2200.0f);
    EXPECT_EQ (bandPlain (pre, 2, EqBandField::freqHz), 5000.0f);
    EXPECT_EQ (g.selectedBand, 2);
    mouse().release (at (g, node));
    edtest::pump (20);
    EXPECT_EQ (bandPlain (pre, 0, EqBandField::freqHz), 2200.0f);
    EXPECT_EQ (g.bandStrip.freqField.getText(), "5000.00");
}

// A press anywhere else in the window (here on a knob) commits the typed text at once.
TEST_F (EqStripTest, APressElsewhereInTheWindowCommits)
{
    NEEDS_DISPLAY();
    auto& g = openWithBand (liveBand (EqBandType::bell, 1000.0f, 0.0f));
    clickIn (g, centreOf (g.bandStrip.freqField));
    ASSERT_TRUE (g.bandStrip.freqField.hasKeyboardFocus (true));
    g.bandStrip.freqField.insertTextAtCaret ("3k");

    auto& knob = EditorTestAccess::knob (*editor, "threshold");
    separate();
    mouse().move (at (knob, knob.getLocalBounds().getCentre().toFloat()));
    mouse().press (at (knob, knob.getLocalBounds().getCentre().toFloat()), juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (bandPlain (pre, 0, EqBandField::freqHz), 3000.0f);
    EXPECT_FALSE (g.bandStrip.freqField.hasKeyboardFocus (true));
    mouse().release (at (knob, knob.getLocalBounds().getCentre().toFloat()));
}

TEST_F (EqStripTest, TypedValuesCommitOnReturnAndOddTextRestoresTheDisplay)
{
    NEEDS_DISPLAY();
    auto& g = openWithBand (liveBand (EqBandType::bell, 1000.0f, 1.0f, 0, 2.0f));

    struct Row { juce::TextEditor* field; const char* typed; EqBandField bandField; float expected; };
    // Text that holds no number leaves the value as it is.
    const Row rows[] = { { &g.bandStrip.freqField, "2.2k Hz", EqBandField::freqHz, 2200.0f }, { &g.bandStrip.freqField, ",,,", EqBandField::freqHz, 2200.0f },
                         { &g.bandStrip.freqField, ", ,", EqBandField::freqHz, 2200.0f },       { &g.bandStrip.freqField, "hz", EqBandField::freqHz, 2200.0f },
                         { &g.bandStrip.freqField, "k", EqBandField::freqHz, 2200.0f },         { &g.bandStrip.noteField, "A4", EqBandField::freqHz, 440.0f },
                         { &g.bandStrip.noteField, "H4", EqBandField::freqHz, 440.0f },         { &g.bandStrip.noteField, "Cb4", EqBandField::freqHz, 247.0f },
                         { &g.bandStrip.gainField, "-3.5", EqBandField::gainDb, -3.5f },       { &g.bandStrip.gainField, "", EqBandField::gainDb, -3.5f },
                         { &g.bandStrip.gainField, "-", EqBandField::gainDb, -3.5f },          { &g.bandStrip.qField, "-", EqBandField::q, 2.0f },
                         { &g.bandStrip.qField, ".", EqBandField::q, 2.0f },                   { &g.bandStrip.qField, "1.5", EqBandField::q, 1.5f } };
    for (const auto& r : rows)
    {
        clickIn (g, centreOf (*r.field));
        ASSERT_TRUE (r.field->hasKeyboardFocus (true));
        r.field->insertTextAtCaret (r.typed);
        r.field->giveAwayKeyboardFocus();   // what Return does
        EXPECT_FLOAT_EQ (bandPlain (pre, 0, r.bandField), r.expected) << r.typed;
        EXPECT_FALSE (r.field->getText().isEmpty()) << "the display comes back: " << r.typed;
    }
    EXPECT_EQ (g.bandStrip.noteField.getText(), "B3");
}

TEST_F (EqStripTest, DoubleClicksOnTheFields)
{
    NEEDS_DISPLAY();
    auto& g = openWithBand (liveBand (EqBandType::bell, 3000.0f, 4.0f, 0, 5.0f));

    doubleClickIn (g, centreOf (g.bandStrip.freqField));
    EXPECT_EQ (bandPlain (pre, 0, EqBandField::freqHz), 1000.0f);
    EXPECT_FALSE (g.bandStrip.freqField.hasKeyboardFocus (true));
    EXPECT_EQ (g.bandStrip.freqField.getText(), "1000.00");

    doubleClickIn (g, centreOf (g.bandStrip.qField));
    EXPECT_FLOAT_EQ (bandPlain (pre, 0, EqBandField::q), stored (bandParam (pre, 0, EqBandField::q), defaultBandQ));
    EXPECT_EQ (g.bandStrip.qField.getText(), "0.707");
    EXPECT_EQ (bandPlain (pre, 0, EqBandField::gainDb), 4.0f);

    gestures.clear();
    doubleClickIn (g, centreOf (g.bandStrip.noteField));
    EXPECT_EQ (g.bandStrip.noteField.getText(), "B5");
    EXPECT_EQ (gestures.numGestureEvents(), 0);
}

//==============================================================================
TEST_F (EqStripTest, WheelOnFieldsAndCombos)
{
    NEEDS_DISPLAY();
    eqtest::SlowWheel slow;
    auto& g = openWithBand (liveBand (EqBandType::bell, 1000.0f, 0.0f));
    auto& type = bandParam (pre, 0, EqBandField::type);

    // The type combo: away from the user at Bell does nothing; towards selects Low Shelf.
    mouse().wheel (at (g, centreOf (g.bandStrip.typeCombo)), 0.0f, 1.0f);
    EXPECT_EQ (plainValueOf (type), 0.0f);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
    mouse().wheel (at (g, centreOf (g.bandStrip.typeCombo)), 0.0f, -1.0f);
    EXPECT_EQ (plainValueOf (type), (float) EqBandType::lowShelf);
    EXPECT_EQ (gestures.sequence (&type), "BSE");
    EXPECT_EQ (g.bandStrip.typeCombo.getSelectedItemIndex(), (int) EqBandType::lowShelf);

    // Gain and frequency: one gesture per notch, the minimum steps.
    gestures.clear();
    mouse().wheel (at (g, centreOf (g.bandStrip.gainField)), 0.0f, -1.0f);
    EXPECT_NEAR (bandPlain (pre, 0, EqBandField::gainDb), 0.02f, 1e-4f);
    EXPECT_EQ (gestures.sequence (&bandParam (pre, 0, EqBandField::gainDb)), "BSE");

    // The frequency never stays put at the ends of its range.
    setPlain (paramId::band (pre, 0, EqBandField::freqHz), 1.0f);
    edtest::pump (5);   // the field shows the new value (the wheel steps from the text it shows)
    mouse().wheel (at (g, centreOf (g.bandStrip.freqField)), 0.0f, -1.0f);
    EXPECT_EQ (bandPlain (pre, 0, EqBandField::freqHz), 2.0f);
    setPlain (paramId::band (pre, 0, EqBandField::freqHz), 96000.0f);
    edtest::pump (5);
    mouse().wheel (at (g, centreOf (g.bandStrip.freqField)), 0.0f, 1.0f);
    EXPECT_LT (bandPlain (pre, 0, EqBandField::freqHz), 96000.0f);

    // The note field steps whole semitones.
    setPlain (paramId::band (pre, 0, EqBandField::freqHz), 440.0f);
    edtest::pump (5);
    mouse().wheel (at (g, centreOf (g.bandStrip.noteField)), 0.0f, -1.0f);
    EXPECT_NEAR (bandPlain (pre, 0, EqBandField::freqHz), 466.16f, 0.5f);
    EXPECT_EQ (g.bandStrip.noteField.getText(), "A#4");

    // A Low-pass at 6 dB/oct: no Q to step; the slope combo steps the slope.
    setBand (pre, 0, { EqBandType::lowPass, 1000.0f, 0.0f, 1.0f, 0, false, true });
    gestures.clear();
    juce::MouseWheelDetails w { 0.0f, 1.0f, false, false, false };
    g.bandStrip.stepGainOrQByWheel (1, eventOn (g), w);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
    ASSERT_TRUE (g.bandStrip.slopeCombo.isVisible());
    mouse().wheel (at (g, centreOf (g.bandStrip.slopeCombo)), 0.0f, -1.0f);
    EXPECT_EQ (bandPlain (pre, 0, EqBandField::slopeOrder), 1.0f);
    EXPECT_TRUE (g.bandStrip.qField.isVisible());

    // A Bell band hides the slope combo, whose wheel then does nothing.
    setBand (pre, 0, liveBand (EqBandType::bell, 1000.0f, 0.0f));
    EXPECT_FALSE (g.bandStrip.slopeCombo.isVisible());
    g.bandStrip.stepSlopeByWheel (eventOn (g), w);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
}

//==============================================================================
TEST_F (EqStripTest, TypeChangesOfTheSelectedBandKeepTheComboBound)
{
    // A type write on the selected band from a host thread, from the wheel and from the menu: the
    // combo follows each one, and its attachment survives (the sanitizer build watches this).
    openHeadless (0);
    auto& g = graph (0);
    auto& type = bandParam (pre, 0, EqBandField::type);
    setBand (pre, 0, liveBand (EqBandType::bell, 1000.0f, 0.0f));
    g.selectBand();

    setPlain (paramId::band (pre, 0, EqBandField::type), (float) EqBandType::highShelf);
    EXPECT_EQ (g.bandStrip.typeCombo.getSelectedItemIndex(), (int) EqBandType::highShelf);

    std::thread host ([&] { type.setValueNotifyingHost (type.convertTo0to1 ((float) EqBandType::notch)); });
    host.join();
    edtest::pump (20);
    EXPECT_EQ (g.bandStrip.typeCombo.getSelectedItemIndex(), (int) EqBandType::notch);

    juce::MouseWheelDetails towards { 0.0f, -1.0f, false, false, false };
    g.bandStrip.stepTypeByWheel (eventOn (g), towards);
    EXPECT_EQ (plainValueOf (type), (float) EqBandType::bandPass);
    EXPECT_EQ (g.bandStrip.typeCombo.getSelectedItemIndex(), (int) EqBandType::bandPass);

    g.applyNodeMenuAction (303, 0, 0.0f);
    EXPECT_EQ (g.bandStrip.typeCombo.getSelectedItemIndex(), (int) EqBandType::lowPass);
    EXPECT_TRUE (g.bandStrip.slopeCombo.isVisible());

    // A pick in the combo writes the type in one gesture.
    gestures.clear();
    g.bandStrip.typeCombo.setSelectedItemIndex ((int) EqBandType::bell, juce::sendNotificationSync);
    EXPECT_EQ (plainValueOf (type), 0.0f);
    EXPECT_EQ (gestures.sequence (&type), "BSE");
    EXPECT_FALSE (g.bandStrip.slopeCombo.isVisible());
}

//==============================================================================
// The wheel while a field is pressed or scrubbing belongs to the press: it writes nothing, and the
// host sees the scrub as one gesture that holds all its writes.
TEST_F (EqStripTest, TheWheelDuringAPressOrScrubIsIgnored)
{
    NEEDS_DISPLAY();
    eqtest::SlowWheel slow;
    struct Row { int field; EqBandField bandField; };
    const Row rows[] = { { 0, EqBandField::freqHz }, { 1, EqBandField::freqHz }, { 2, EqBandField::gainDb }, { 3, EqBandField::q } };
    openOnScreen (0);
    auto& g = graph (0);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    for (const auto& r : rows)
    {
        showBand (g, liveBand (EqBandType::bell, 1000.0f, 0.0f, 0, 2.0f));
        juce::Component* fields[] = { &g.bandStrip.freqField, &g.bandStrip.noteField, &g.bandStrip.gainField, &g.bandStrip.qField };
        const auto p = at (g, centreOf (*fields[r.field]));
        auto& param = bandParam (pre, 0, r.bandField);

        const float initial = plainValueOf (param);
        separate();
        mouse().move (p);
        mouse().press (p, left);
        mouse().wheel (p, 0.0f, -1.0f);   // pressed, not yet scrubbing
        const float afterPress = plainValueOf (param);
        mouse().press (p.translated (0.0f, -10.0f), left);
        mouse().wheel (p.translated (0.0f, -10.0f), 0.0f, -1.0f);   // scrubbing
        mouse().wheel (p.translated (0.0f, -10.0f), 0.0f, 1.0f);
        const float scrubbed = plainValueOf (param);
        mouse().press (p.translated (0.0f, -12.0f), left);
        mouse().release (p.translated (0.0f, -12.0f));

        EXPECT_EQ (afterPress, initial) << r.field;
        EXPECT_EQ (gestures.sequence (&param).removeCharacters ("S"), "BE") << r.field << " " << gestures.sequence (&param);
        // The value is the scrub's alone: 10 px, then 12 px up from the start.
        EXPECT_NE (plainValueOf (param), scrubbed) << r.field;
        auto expected = [&] (float px)
        {
            switch (r.field)
            {
                case 0: return 1000.0f + 2.2f * px;
                case 1: return midiToFrequency (83.0f + 0.45f * px);   // from the B5 the field shows
                case 2: return 0.08f * px;
                default: return 2.0f + 0.025f * px;
            }
        };
        EXPECT_NEAR (scrubbed, stored (param, expected (10.0f)), 0.011f) << r.field;
        EXPECT_NEAR (plainValueOf (param), stored (param, expected (12.0f)), 0.011f) << r.field;
    }
}

// A wheel step that cannot change what the parameter stores (below its interval, or at the end of
// its range) writes nothing and opens no gesture; on the strip and on the graph alike.
TEST_F (EqStripTest, StepsThatChangeNothingOpenNoGesture)
{
    NEEDS_DISPLAY();
    eqtest::SlowWheel slow;
    auto& g = openWithBand (liveBand (EqBandType::bell, 1000.0f, 24.0f, 0, 0.06f));
    auto& q = bandParam (pre, 0, EqBandField::q);
    auto& gain = bandParam (pre, 0, EqBandField::gainDb);

    // Q 0.06: the slowest step (a factor of e^0.0034) rounds back to 0.060.
    for (float dy : { 1.0f, -1.0f })
        mouse().wheel (at (g, centreOf (g.bandStrip.qField)), 0.0f, dy);
    EXPECT_EQ (gestures.sequence (&q), "");
    EqBandSettings s[eqBandsPerStrip];
    g.snapshotBands (s);
    const auto node = g.plotGeometry().nodePosition (s[0], *getFrequencyGrid (g.getRate()));
    for (float dy : { 1.0f, -1.0f })
        mouse().wheel (at (g, node), 0.0f, dy);
    EXPECT_EQ (gestures.sequence (&q), "");
    EXPECT_EQ (plainValueOf (q), stored (q, 0.06f));

    // +24 dB, the top of the gain range, one step further up.
    mouse().wheel (at (g, centreOf (g.bandStrip.gainField)), 0.0f, -1.0f);
    EXPECT_EQ (gestures.sequence (&gain), "");
    EXPECT_EQ (plainValueOf (gain), 24.0f);

    // A step that does change the value is one gesture.
    mouse().wheel (at (g, centreOf (g.bandStrip.gainField)), 0.0f, 1.0f);
    EXPECT_EQ (gestures.sequence (&gain), "BSE");
}

// Text typed into a field is committed to the band it was typed for before a menu opens: the
// graph's right-click menu and the tab's menu then act on what the user sees.
TEST_F (EqStripTest, TypedTextIsCommittedBeforeAMenuOpens)
{
    NEEDS_DISPLAY();
    auto& g = openWithBand (liveBand (EqBandType::bell, 1000.0f, 0.0f));
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);

    // Right-click on empty plot, then "Bell" from the add menu: band 0 has the typed 5000 Hz, the
    // new band 1 the frequency under the click.
    clickIn (g, centreOf (g.bandStrip.freqField));
    ASSERT_TRUE (g.bandStrip.freqField.hasKeyboardFocus (true));
    g.bandStrip.freqField.insertTextAtCaret ("5000");
    const juce::Point<float> empty { g.plotArea.getX() + 60.0f, g.plotArea.getY() + 30.0f };
    separate();
    mouse().move (at (g, empty));
    mouse().press (at (g, empty), right);
    EXPECT_EQ (bandPlain (pre, 0, EqBandField::freqHz), 5000.0f);
    mouse().release (at (g, empty), right);
    juce::PopupMenu::dismissAllActiveMenus();
    edtest::pump (20);
    const float clicked = g.menuClickFrequency (empty.x, -1);
    g.applyNodeMenuAction (400, -1, clicked);
    edtest::pump (20);
    EXPECT_EQ (bandPlain (pre, 0, EqBandField::freqHz), 5000.0f);
    EXPECT_EQ (bandPlain (pre, 1, EqBandField::inUse), 1.0f);
    EXPECT_NEAR (bandPlain (pre, 1, EqBandField::freqHz), clicked, 0.51f);
    EXPECT_EQ (g.selectedBand, 1);

    // Typed into band 3, then the Input tab's menu: its Reset resets, and Return afterwards brings
    // nothing typed onto band 0.
    setBand (pre, 3, liveBand (EqBandType::bell, 500.0f, 2.0f));
    g.selectedBand = 3;
    g.selectBand();
    edtest::pump (5);
    clickIn (g, centreOf (g.bandStrip.freqField));
    ASSERT_TRUE (g.bandStrip.freqField.hasKeyboardFocus (true));
    g.bandStrip.freqField.insertTextAtCaret ("7000");
    auto* tab = strip().getTabbedButtonBar().getTabButton (0);
    separate();
    mouse().move (at (*tab, tab->getLocalBounds().getCentre().toFloat()));
    mouse().press (at (*tab, tab->getLocalBounds().getCentre().toFloat()), right);
    EXPECT_EQ (bandPlain (pre, 3, EqBandField::freqHz), 7000.0f);
    mouse().release (at (*tab, tab->getLocalBounds().getCentre().toFloat()), right);
    juce::PopupMenu::dismissAllActiveMenus();
    edtest::pump (20);
    strip().resetOrBypassTab (702, 0);
    editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    edtest::pump (20);
    EXPECT_EQ (g.selectedBand, 0);
    for (int b = 0; b < eqBandsPerStrip; ++b)
        EXPECT_EQ (bandPlain (pre, b, EqBandField::freqHz), defaultBandFrequency (b)) << "band " << b;
    EXPECT_EQ (g.bandStrip.freqField.getText(), "62.00");
}

//==============================================================================
// Tabbing through the strip's fields changes nothing: a field whose text the user did not change
// writes nothing when it loses the focus (the note field would otherwise tune the band to the note
// it shows, 1200 Hz to D6 at 1174.66 Hz), and shows the stored value again. Typed text still
// commits when Tab takes the focus away.
TEST_F (EqStripTest, FieldsTabbedThroughWriteNothing)
{
    NEEDS_DISPLAY();
    auto& g = openWithBand (liveBand (EqBandType::bell, 1200.0f, 3.0f, 0, 2.0f));
    auto& s = g.bandStrip;
    auto tab = [&]
    {
        editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
        edtest::pump (20);
    };
    auto expectBandAsSet = [&] (const char* what)
    {
        EXPECT_EQ (bandPlain (pre, 0, EqBandField::freqHz), 1200.0f) << what;
        EXPECT_EQ (bandPlain (pre, 0, EqBandField::gainDb), 3.0f) << what;
        EXPECT_EQ (bandPlain (pre, 0, EqBandField::q), 2.0f) << what;
        EXPECT_EQ (gestures.numGestureEvents(), 0) << what;
    };

    // Each field given the focus (as Tab gives it), then Tab.
    struct Row { const char* what; EqStripField* field; const char* shown; };
    const Row rows[] = { { "frequency", &s.freqField, "1200.00" }, { "note", &s.noteField, "D6" },
                         { "gain", &s.gainField, "3.00" },         { "Q", &s.qField, "2.000" } };
    for (const auto& r : rows)
    {
        r.field->grabKeyboardFocus();
        ASSERT_TRUE (r.field->hasKeyboardFocus (false)) << r.what;
        EXPECT_EQ (r.field->getText(), r.shown) << r.what;
        tab();
        EXPECT_FALSE (r.field->hasKeyboardFocus (false)) << r.what << ": Tab moved the focus on";
        expectBandAsSet (r.what);
        EXPECT_EQ (r.field->getText(), r.shown) << r.what;
        juce::Component::unfocusAllComponents();
        expectBandAsSet (r.what);
    }

    // As a user does it: a click on the frequency field, then Tab to the note field, Tab again.
    clickIn (g, centreOf (s.freqField));
    ASSERT_TRUE (s.freqField.hasKeyboardFocus (false));
    tab();
    ASSERT_TRUE (s.noteField.hasKeyboardFocus (false));
    tab();
    expectBandAsSet ("click and two Tabs");
    EXPECT_EQ (s.freqField.getText(), "1200.00");
    EXPECT_EQ (s.noteField.getText(), "D6");
    juce::Component::unfocusAllComponents();

    // A host moves the band while the untouched field has the focus: the field then shows the new
    // value, and still writes nothing.
    s.freqField.grabKeyboardFocus();
    setPlain (paramId::band (pre, 0, EqBandField::freqHz), 1500.0f);
    edtest::pump (20);
    gestures.clear();
    tab();
    EXPECT_EQ (gestures.numGestureEvents(), 0);
    EXPECT_EQ (s.freqField.getText(), "1500.00");
    juce::Component::unfocusAllComponents();

    // Typed text commits on Tab, in one gesture.
    auto& freq = bandParam (pre, 0, EqBandField::freqHz);
    clickIn (g, centreOf (s.noteField));
    ASSERT_TRUE (s.noteField.hasKeyboardFocus (false));
    s.noteField.insertTextAtCaret ("A4");
    tab();
    EXPECT_EQ (plainValueOf (freq), 440.0f);
    EXPECT_EQ (gestures.sequence (&freq), "BSE");
    juce::Component::unfocusAllComponents();
}

//==============================================================================
// The strip's text, scrub and wheel keep a band's frequency at or below half the processing rate
// minus 1 Hz, as a node drag does: 23999 Hz at 48 kHz, 47999 Hz with 2x oversampling (the
// parameter itself reaches 96000 Hz).
TEST_F (EqStripTest, FrequencyEditsStopAtHalfTheProcessingRate)
{
    NEEDS_DISPLAY();
    eqtest::SlowWheel slow;
    openOnScreen (0);
    auto& g = graph (0);
    auto& s = g.bandStrip;
    auto& freq = bandParam (pre, 0, EqBandField::freqHz);

    struct Row
    {
        const char* what;
        float startBelowLimit;   // the band starts this far below the limit
        std::function<void()> act;
    };
    const Row rows[] = {
        { "typed 99999", 1000.0f, [&]
          {
              clickIn (g, centreOf (s.freqField));
              s.freqField.insertTextAtCaret ("99999");
              s.freqField.giveAwayKeyboardFocus();
          } },
        { "frequency scrub", 100.0f, [&] { dragIn (g, centreOf (s.freqField), centreOf (s.freqField) + juce::Point<float> (0.0f, -100.0f)); } },
        { "frequency wheel", 9.0f, [&] { mouse().wheel (at (g, centreOf (s.freqField)), 0.0f, -1.0f); } },
        { "note scrub", 4000.0f, [&] { dragIn (g, centreOf (s.noteField), centreOf (s.noteField) + juce::Point<float> (0.0f, -100.0f)); } },
        { "note wheel", 1000.0f, [&] { mouse().wheel (at (g, centreOf (s.noteField)), 0.0f, -1.0f); } },
        { "node drag", 1000.0f, [&]
          {
              EqBandSettings bands[eqBandsPerStrip];
              g.snapshotBands (bands);
              const auto node = g.plotGeometry().nodePosition (bands[0], *getFrequencyGrid (g.getRate()));
              dragIn (g, node, { g.plotArea.getRight() + 40.0f, node.y });
          } },
    };

    for (int oversampling : { 0, 1 })
    {
        setPlain (paramId::oversampling, (float) oversampling);
        const float limit = oversampling == 0 ? 23999.0f : 47999.0f;
        ASSERT_EQ (processor->getProcessingSampleRate(), 48000.0 * (1 << oversampling));
        for (const auto& r : rows)
        {
            showBand (g, liveBand (EqBandType::bell, limit - r.startBelowLimit, 0.0f));

            r.act();
            edtest::pump (5);
            EXPECT_EQ (plainValueOf (freq), limit) << r.what << " at " << (1 << oversampling) << "x";
            EXPECT_EQ (gestures.sequence (&freq).removeCharacters ("S"), "BE") << r.what;
            EXPECT_EQ (s.freqField.getText(), formatFrequencyText (limit)) << r.what;
        }
    }
}

// Before the host's first prepare the processing rate is only a placeholder (48 kHz), which the
// processor does not limit the bands by: the strip's frequency edits go past its limit, up to the
// parameter's range. Once prepared at 48 kHz and 1x, they stop at 23999 Hz.
TEST_F (EqStripTest, FrequencyEditsWaitForTheFirstPrepare)
{
    NEEDS_DISPLAY();
    processor->removeListener (&gestures);
    processor = std::make_unique<TolvaneVintreyClipperProcessor>();
    processor->addListener (&gestures);
    setPlain (paramId::oversampling, 0.0f);

    eqtest::SlowWheel slow;
    openOnScreen (0);
    auto& g = graph (0);
    auto& s = g.bandStrip;
    auto& freq = bandParam (pre, 0, EqBandField::freqHz);
    const auto typeAndCommit = [&] (const char* text)
    {
        clickIn (g, centreOf (s.freqField));
        s.freqField.insertTextAtCaret (text);
        s.freqField.giveAwayKeyboardFocus();
    };

    struct Row
    {
        const char* what;
        float start;
        std::function<void()> act;
        float atLeast;   // what the edit gives at least (more for the relative ones)
    };
    const Row rows[] = {
        { "typed 40000", 1000.0f, [&] { typeAndCommit ("40000"); }, 40000.0f },
        { "typed 99999", 1000.0f, [&] { typeAndCommit ("99999"); }, 96000.0f },
        { "frequency scrub", 30000.0f, [&] { dragIn (g, centreOf (s.freqField), centreOf (s.freqField) + juce::Point<float> (0.0f, -100.0f)); }, 30001.0f },
        { "frequency wheel", 30000.0f, [&] { mouse().wheel (at (g, centreOf (s.freqField)), 0.0f, -1.0f); }, 30001.0f },
        { "note scrub", 30000.0f, [&] { dragIn (g, centreOf (s.noteField), centreOf (s.noteField) + juce::Point<float> (0.0f, -100.0f)); }, 30001.0f },
        { "note wheel", 30000.0f, [&] { mouse().wheel (at (g, centreOf (s.noteField)), 0.0f, -1.0f); }, 30001.0f },
    };
    for (const auto& r : rows)
    {
        showBand (g, liveBand (EqBandType::bell, r.start, 0.0f));

        r.act();
        edtest::pump (5);
        EXPECT_GE (plainValueOf (freq), r.atLeast) << r.what;
        EXPECT_LE (plainValueOf (freq), 96000.0f) << r.what;
        EXPECT_EQ (gestures.sequence (&freq).removeCharacters ("S"), "BE") << r.what;
    }

    processor->prepareToPlay (48000.0, 512);
    edtest::pump (5);
    setBand (pre, 0, liveBand (EqBandType::bell, 1000.0f, 0.0f));
    g.selectedBand = 0;
    g.selectBand();
    edtest::pump (5);
    typeAndCommit ("40000");
    EXPECT_EQ (plainValueOf (freq), 23999.0f);
    EXPECT_EQ (s.freqField.getText(), formatFrequencyText (23999.0f));
}

//==============================================================================
// Text typed into a field and not committed when the host acts on its own (switches the tab, makes
// the band a High-pass, which hides the gain field, restores a state), on the message thread,
// where the host's call is still running, or on another thread: the text is dropped, nothing is
// written, and the field shows the parameter again. A press elsewhere afterwards writes nothing, also
// one that comes before the drop a restore on another thread posts; text typed after a restore
// commits.
TEST_F (EqStripTest, TextTypedWhenTheHostActsIsDropped)
{
    NEEDS_DISPLAY();
    const auto gainId = paramId::band (pre, 0, EqBandField::gainDb);
    juce::MemoryBlock savedAt3dB;

    const auto onAnotherThread = [] (std::function<void()> f)
    {
        std::thread (std::move (f)).join();
        edtest::pump (50);
    };
    const auto pressKnob = [&]
    {
        auto& knob = EditorTestAccess::knob (*editor, "threshold");
        separate();
        mouse().move (at (knob, { 3.0f, 3.0f }));
        mouse().press (at (knob, { 3.0f, 3.0f }), juce::ModifierKeys::leftButtonModifier);
        mouse().release (at (knob, { 3.0f, 3.0f }));
    };
    struct Row
    {
        const char* what;
        std::function<void()> host;
        float expectedDb;
    };
    const Row rows[] = {
        { "tab switch", [&] { setPlain ("eqCurrentTab", 2.0f); }, 2.0f },
        { "tab switch from another thread",
          [&] { onAnotherThread ([&] { param ("eqCurrentTab").setValueNotifyingHost (param ("eqCurrentTab").convertTo0to1 (2.0f)); }); }, 2.0f },
        { "type change that hides the field", [&] { setPlain (paramId::band (pre, 0, EqBandField::type), (float) EqBandType::highPass); }, 2.0f },
        { "state restore", [&] { processor->setStateInformation (savedAt3dB.getData(), (int) savedAt3dB.getSize()); }, 3.0f },
        { "state restore from another thread",
          [&] { onAnotherThread ([&] { processor->setStateInformation (savedAt3dB.getData(), (int) savedAt3dB.getSize()); }); }, 3.0f },
        { "state restore from another thread, then a press elsewhere at once",
          [&]
          {
              std::thread ([&] { processor->setStateInformation (savedAt3dB.getData(), (int) savedAt3dB.getSize()); }).join();
              pressKnob();
          },
          3.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        setPlain ("eqCurrentTab", 0.0f);
        setBand (pre, 0, liveBand (EqBandType::bell, 1000.0f, 3.0f));
        processor->getStateInformation (savedAt3dB);
        auto& g = openWithBand (liveBand (EqBandType::bell, 1000.0f, 2.0f));

        ASSERT_TRUE (typeInto (g, g.bandStrip.gainField, "9"));
        row.host();
        edtest::pump (20);

        EXPECT_FALSE (g.bandStrip.gainField.hasKeyboardFocus (true));
        EXPECT_EQ (plain (gainId), row.expectedDb);
        EXPECT_EQ (g.bandStrip.gainField.getText(), formatGainText (row.expectedDb));
        pressKnob();
        EXPECT_EQ (plain (gainId), row.expectedDb);
        EXPECT_FALSE (gestures.sequence (&param (gainId)).containsChar ('B')) << gestures.sequence (&param (gainId));

        // The field still shown (after a restore): what the user types now is written.
        if (g.bandStrip.gainField.isShowing())
        {
            ASSERT_TRUE (typeInto (g, g.bandStrip.gainField, "5"));
            pressKnob();
            EXPECT_EQ (plain (gainId), 5.0f);
        }
        closeEditor();
    }
}

// A state restore while a knob's value box is being typed into, here one that leaves the knob's
// value as it was: the box lets go of the text for good, and a press elsewhere afterwards writes
// nothing.
TEST_F (EqStripTest, AStateRestoreDropsTextTypedIntoAKnob)
{
    NEEDS_DISPLAY();
    setPlain ("threshold", -6.0f);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    openOnScreen (0);

    auto& knob = EditorTestAccess::knob (*editor, "threshold");
    knob.showTextBox();
    auto* box = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent());
    ASSERT_TRUE (box != nullptr && knob.isParentOf (box)) << "the value box did not open for typing";
    box->setText ("-20", false);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    edtest::pump (20);
    EXPECT_FALSE (knob.hasKeyboardFocus (true));

    clickIn (graph (0), { 30.0f, 30.0f });
    edtest::pump (20);
    EXPECT_EQ (plain ("threshold"), -6.0f);
    for (auto* child : knob.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child))
        {
            EXPECT_EQ (label->getText(), "-6.0") << "the value box shows the knob's value";
        }
    }
    EXPECT_FALSE (gestures.sequence (&param ("threshold")).containsChar ('B')) << gestures.sequence (&param ("threshold"));
}

// What the user does still commits: here a click on another tab, before the graph is hidden.
TEST_F (EqStripTest, AClickOnAnotherTabCommitsTheTypedText)
{
    NEEDS_DISPLAY();
    auto& g = openWithBand (liveBand (EqBandType::bell, 1000.0f, 2.0f));
    ASSERT_TRUE (typeInto (g, g.bandStrip.gainField, "-4.5"));

    auto* outputTab = strip().getTabbedButtonBar().getTabButton (2);
    clickIn (*outputTab, outputTab->getLocalBounds().getCentre().toFloat());
    EXPECT_EQ (strip().getCurrentTabIndex(), 2);
    EXPECT_EQ (bandPlain (pre, 0, EqBandField::gainDb), -4.5f);
    EXPECT_EQ (gestures.sequence (&bandParam (pre, 0, EqBandField::gainDb)), "BSE");
}
