#include "EditorTestSupport.h"
#include "editor/look/SliderValueLabel.h"
#include "editor/widgets/TolvaneModeCycleButton.h"
#include "support/CommaLocale.h"
#include "support/FakeWheelClock.h"

#include <cmath>

namespace
{
using Access = EditorTestAccess;

// True when every value change lies inside a begin/end pair and no pair is nested.
bool gesturesBalanced (const juce::String& seq)
{
    bool open = false;
    for (auto c : seq)
    {
        if (c == 'B') { if (open) return false; open = true; }
        else if (c == 'E') { if (! open) return false; open = false; }
        else if (c == 'S' && ! open) return false;
    }
    return ! open;
}

using tvtest::FakeWheelClock;

} // namespace

class KnobTest : public EditorFixture
{
protected:
    SliderValueLabel* textBox (juce::Slider& s)
    {
        for (auto* c : s.getChildren())
            if (auto* l = dynamic_cast<SliderValueLabel*> (c))
                return l;
        return nullptr;
    }

    juce::MouseEvent eventOn (juce::Component& c, juce::ModifierKeys mods = {})
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 10.0f }, mods, 0.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &c, &c, now, { 10.0f, 10.0f }, now, 1, false);
    }

    // The middle of a knob's rotary area (above its text box), in editor coordinates.
    juce::Point<float> rotaryCentre (juce::Slider& k)
    {
        const auto b = k.getBounds();
        return { (float) b.getCentreX(), (float) (b.getY() + (b.getHeight() - k.getTextBoxHeight()) / 2) };
    }
};

TEST_F (KnobTest, ZeroCentredTravelPutsZeroAtTheSameAngle)
{
    auto& ed = openEditor();
    auto& input = Access::knob (ed, "inputGainDb");
    struct Row { double p, value; };
    const Row rows[] = { { 0.0, -60.0 }, { zeroCentredProportion, 0.0 }, { 1.0, 20.0 }, { 0.5, 0.5 / zeroCentredProportion * 60.0 - 60.0 },
                         { 0.9, (0.9 - zeroCentredProportion) / (1.0 - zeroCentredProportion) * 20.0 }, { -0.5, -60.0 }, { 1.5, 20.0 } };
    for (const auto& r : rows)
        EXPECT_NEAR (input.proportionOfLengthToValue (r.p), r.value, 1e-9) << r.p;
    EXPECT_NEAR (input.proportionOfLengthToValue (0.5), -20.39, 0.005);

    for (double v : { -60.0, -20.0, -0.1, 0.0, 0.1, 7.5, 20.0 })
        EXPECT_NEAR (input.proportionOfLengthToValue (input.valueToProportionOfLength (v)), v, 1e-9);

    // The delta knob (-60..36) is zero-centred too; the threshold keeps the parameter's own mapping.
    auto& delta = Access::knob (ed, "delta");
    EXPECT_NEAR (delta.valueToProportionOfLength (0.0), zeroCentredProportion, 1e-12);
    auto& threshold = Access::knob (ed, "threshold");
    for (float v : { -48.0f, -24.0f, -6.0f, 0.0f })
        EXPECT_NEAR (threshold.valueToProportionOfLength (v), param ("threshold").convertTo0to1 (v), 1e-6);
}

TEST_F (KnobTest, TypedTextSetsTheParameter)
{
    setPlain ("threshold", -6.0f);
    auto& ed = openEditor();

    // The threshold box shows one decimal from the first paint on; input shows the parameter's text.
    auto& threshold = Access::knob (ed, "threshold");
    ASSERT_NE (textBox (threshold), nullptr);
    EXPECT_EQ (textBox (threshold)->getText(), "-6.0");
    auto& input = Access::knob (ed, "inputGainDb");
    auto& inputParam = param ("inputGainDb");
    EXPECT_EQ (textBox (input)->getText(), inputParam.getText (inputParam.getValue(), 0));

    struct Row { const char* id; float before; const char* typed; float expected; };
    const Row rows[] = {
        { "inputGainDb", -10.0f, "abc", 0.0f },          // not a number reads 0
        { "inputGainDb", 0.0f, "-99", -60.0f },          // limited to the range
        { "inputGainDb", 0.0f, " -12.34 ", -12.3f },     // trimmed and snapped
        { "inputGainDb", -5.0f, "1e400", -5.0f },        // infinite: unchanged
        { "inputGainDb", -5.0f, "-1e4294967297", -5.0f }, // an exponent of ten digits: still infinite
        { "delta", 3.0f, "7e-4294967297", 0.0f },         // and still 0 below
        { "outputGainDb", 0.0f, "25", 20.0f },
        { "threshold", 0.0f, "-7.26", -7.3f },
        { "delta", 0.0f, "-3.04", -3.0f },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.id) + " '" + r.typed + "'");
        setPlain (r.id, r.before);
        auto& knob = Access::knob (ed, r.id);
        auto* box = textBox (knob);
        ASSERT_NE (box, nullptr);
        box->setText (r.typed, juce::sendNotificationSync);
        EXPECT_NEAR (plain (r.id), r.expected, 1e-4);
        EXPECT_TRUE (std::isfinite (param (r.id).getValue()));
    }
    EXPECT_EQ (textBox (Access::knob (ed, "delta"))->getText(), "-3.0");
}

// Under a host's decimal-comma locale the knob's text box still shows '.', the decimal point its
// typed text is read with, so a value read back from the box is the value it showed; the meters'
// tooltip numbers match the rest of the window.
TEST (NumberText, DecimalPointWhateverTheLocale)
{
    testsupport::ScopedCommaLocale comma;
    ASSERT_TRUE (comma.isActive()) << "the de_DE.UTF-8 locale is missing (Debian package \"locales\")";

    juce::AudioParameterFloat threshold ({ "threshold", 1 }, "Threshold", juce::NormalisableRange<float> (-48.0f, 0.0f, 0.1f), 0.0f);
    const auto shown = knobTextFromValue (threshold, -12.3);
    EXPECT_EQ (shown, "-12.3");
    EXPECT_NEAR (knobValueFromText (threshold, shown, 0.0), -12.3, 1e-5);
    EXPECT_EQ (meterLevelText (0.5f), "-6.0 dBFS");
}

TEST (WheelStep, AccelerationTable)
{
    auto reference = [] (double dt, double lo, double hi, double decay) { return std::exp (-dt / decay) * (hi - lo) + lo; };
    struct Row { double dt; bool shift, smooth; double expected; };
    const Row rows[] = {
        { 1.0, false, false, reference (1.0, 0.1, 5.0, 26.0) },          // 4.815
        { 26.0, false, false, 4.9 / std::exp (1.0) + 0.1 },              // 1.9026
        { 500.0, false, false, 0.1 },
        { 500.0, true, false, 0.1 },                                     // Shift never below the minimum
        { 1.0, true, false, reference (1.0, 0.1, 5.0, 26.0) * 0.25 },
        { 500.0, false, true, 0.1 / 30.0 },                              // smooth after Shift: may go below
    };
    for (const auto& r : rows)
        EXPECT_NEAR (wheelclock::stepForInterval (r.dt, r.shift, 0.1f, 5.0f, 26.0f, r.smooth, 0.033333335f), r.expected, 1e-4)
            << "dt " << r.dt;
    EXPECT_NEAR (reference (1.0, 0.1, 5.0, 26.0), 4.815, 0.001);
}

TEST_F (KnobTest, WheelStepsTheKnobInOneGestureEach)
{
    FakeWheelClock clock;
    auto& ed = openEditor();
    auto& input = Access::knob (ed, "inputGainDb");
    auto* p = &param ("inputGainDb");

    // The first event after load sees a pause of 500 ms.
    FakeWheelClock::current = 1.0e6;
    wheelclock::lastWheelTime = 0.0;
    auto wheel = [&] (float dx, float dy, double atMs, bool smooth = false, juce::ModifierKeys mods = {})
    {
        FakeWheelClock::current = atMs;
        juce::MouseWheelDetails w { dx, dy, false, smooth, false };
        input.mouseWheelMove (eventOn (input, mods), w);
    };

    struct Row { float dx, dy; double at; bool smooth; float expected; const char* seq; };
    const Row rows[] = {
        { 0.0f, 0.1f, 1.0e6, false, 0.1f, "BSE" },        // after the pause: the minimum step
        { 0.0f, 0.1f, 1.0e6 + 1, false, 4.9f, "BSE" },    // 1 ms later: 4.815, snapped to 4.8
        { 0.0f, -0.1f, 1.0e6 + 27, false, 3.0f, "BSE" },  // 26 ms later: -1.9
        { 0.1f, 0.0f, 1.0e6 + 1000, false, 2.9f, "BSE" }, // horizontal only lowers
        { 0.0f, 0.0f, 1.0e6 + 2000, false, 2.9f, "" },    // no movement: nothing
        { 0.0f, 0.1f, 1.0e6 + 3000, true, 2.9f, "" },     // slow trackpad: snapped back to no change, no gesture
    };
    for (const auto& r : rows)
    {
        gestures.clear();
        wheel (r.dx, r.dy, r.at, r.smooth);
        EXPECT_NEAR (plain ("inputGainDb"), r.expected, 1e-4) << r.at;
        const auto seq = gestures.sequence (p);
        EXPECT_EQ (seq.removeCharacters ("S"), juce::String (r.seq).removeCharacters ("S")) << seq;
        EXPECT_TRUE (gesturesBalanced (seq));
    }

    // At the end of the range the step is limited; a step past the end writes nothing.
    setPlain ("inputGainDb", 19.9f);
    wheel (0.0f, 0.1f, 1.0e6 + 3001);
    EXPECT_FLOAT_EQ (plain ("inputGainDb"), 20.0f);
    gestures.clear();
    wheel (0.0f, 0.1f, 1.0e6 + 4000);
    EXPECT_EQ (gestures.sequence (p), "");
}

// The wheel while a knob is pressed or dragged belongs to the press: the drag stays one gesture
// that holds all its writes, and the value is the drag's alone. Through the window, as a user's.
TEST_F (KnobTest, TheWheelDuringADragIsIgnored)
{
    FakeWheelClock clock;
    auto& ed = openEditor();
    if (! showOnScreen())
        GTEST_SKIP() << "needs a display";
    edtest::PeerMouse mouse (ed);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    for (const char* id : { "inputGainDb", "threshold", "delta", "outputGainDb" })
    {
        auto& knob = Access::knob (ed, id);
        const auto at = rotaryCentre (knob);
        auto dragTo = [&] (float dy, bool withWheel)
        {
            setPlain (id, -6.0f);
            gestures.clear();
            mouse.time += 5000;
            mouse.move (at);
            mouse.press (at, left);
            if (withWheel)
                mouse.wheel (at, 0.0f, 1.0f);   // pressed, not yet dragged
            mouse.press (at.translated (0.0f, dy / 2.0f), left);
            if (withWheel)
                mouse.wheel (at.translated (0.0f, dy / 2.0f), 0.0f, -1.0f);   // dragging
            mouse.press (at.translated (0.0f, dy), left);
            mouse.release (at.translated (0.0f, dy));
            edtest::pump (10);
            return plain (id);
        };
        const float dragOnly = dragTo (-30.0f, false);
        const float dragAndWheel = dragTo (-30.0f, true);
        EXPECT_EQ (dragAndWheel, dragOnly) << id;
        EXPECT_EQ (gestures.sequence (&param (id)).removeCharacters ("S"), "BE") << id << " " << gestures.sequence (&param (id));
    }
}

TEST_F (KnobTest, DoubleClickResetsInOneGesture)
{
    auto& ed = openEditor();
    if (! showOnScreen())
        GTEST_SKIP() << "needs a display";

    auto& threshold = Access::knob (ed, "threshold");
    auto* p = &param ("threshold");
    edtest::PeerMouse mouse (ed);
    const auto at = rotaryCentre (threshold);

    struct Row { int gapMs; bool resets; };
    for (const Row r : { Row { 100, true }, Row { 400, false } })
    {
        setPlain ("threshold", -12.0f);
        gestures.clear();
        mouse.time += 5000;
        mouse.click (at);
        mouse.time += r.gapMs;
        mouse.click (at);
        EXPECT_FLOAT_EQ (plain ("threshold"), r.resets ? 0.0f : -12.0f) << r.gapMs;
        const auto seq = gestures.sequence (p);
        EXPECT_TRUE (gesturesBalanced (seq)) << seq;
        EXPECT_EQ (seq.retainCharacters ("S").length(), r.resets ? 1 : 0) << seq;
    }
}

TEST_F (KnobTest, TextBoxDoubleClickResetsAndWheelIsIgnored)
{
    auto& ed = openEditor();
    if (! showOnScreen())
        GTEST_SKIP() << "needs a display";

    auto& input = Access::knob (ed, "inputGainDb");
    auto* box = textBox (input);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getTooltip(), SliderValueLabel::readoutTooltip());

    edtest::PeerMouse mouse (ed);
    const auto at = edtest::centreIn (ed, *box);

    setPlain ("inputGainDb", -9.0f);
    mouse.wheel (at, 0.0f, 0.5f);
    EXPECT_FLOAT_EQ (plain ("inputGainDb"), -9.0f);

    // The first click opens the box's text editor; the second lands on that editor.
    gestures.clear();
    mouse.time += 5000;
    mouse.click (at);
    EXPECT_TRUE (box->isBeingEdited());
    mouse.time += 100;
    mouse.click (at);
    edtest::pump (20);
    EXPECT_FLOAT_EQ (plain ("inputGainDb"), 0.0f);
    EXPECT_FALSE (box->isBeingEdited());
    EXPECT_TRUE (gesturesBalanced (gestures.sequence (&param ("inputGainDb"))));
}

TEST (ModeSteps, FoldAndScopeTables)
{
    struct Fold { int cur, step, next; };
    for (const auto& r : { Fold { 0, 1, 1 }, Fold { 1, 1, 2 }, Fold { 2, 1, 0 }, Fold { 0, -1, 2 }, Fold { 2, -1, 1 } })
        EXPECT_EQ (nextFoldModeIndex (r.cur, 3, r.step), r.next);
    EXPECT_EQ (nextFoldModeIndex (0, 0, 1), 0);

    using Mode = ScopeDisplayMode;
    struct Scope { Mode cur; int step; Mode lastOsc, next; };
    const Scope rows[] = { { Mode::off, 1, Mode::osc, Mode::fft },   { Mode::fft, 1, Mode::osc, Mode::osc },
                           { Mode::fft, 1, Mode::oscA, Mode::oscA }, { Mode::osc, 1, Mode::osc, Mode::fft },
                           { Mode::oscA, 1, Mode::oscA, Mode::fft }, { Mode::fft, -1, Mode::osc, Mode::off },
                           { Mode::osc, -1, Mode::osc, Mode::off },  { Mode::oscA, -1, Mode::osc, Mode::off },
                           { Mode::off, -1, Mode::osc, Mode::fft } };
    for (const auto& r : rows)
        EXPECT_EQ (nextScopeMode (r.cur, r.step, r.lastOsc), r.next) << (int) r.cur << " " << r.step;
}

TEST_F (KnobTest, ModeButtonsStepTheirChoices)
{
    auto& ed = openEditor();
    if (! showOnScreen())
        GTEST_SKIP() << "needs a display";

    auto& fold = Access::foldButton (ed);
    auto& scope = Access::scopeButton (ed);
    edtest::PeerMouse mouse (ed);
    const auto foldAt = edtest::centreIn (ed, fold);
    const auto scopeAt = edtest::centreIn (ed, scope);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    const auto shiftLeft = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

    EXPECT_EQ (fold.getButtonText(), "Linear");
    EXPECT_FALSE (fold.getToggleState());

    // Clicks step forward, Shift-click and a right press step back; the right release adds nothing.
    mouse.time += 1000;
    mouse.click (foldAt, left);
    EXPECT_EQ (fold.getButtonText(), "Phat 1");
    EXPECT_TRUE (fold.getToggleState());
    mouse.time += 1000;
    mouse.move (foldAt);
    mouse.press (foldAt, right);
    EXPECT_EQ (fold.getButtonText(), "Linear");
    mouse.release (foldAt);
    EXPECT_EQ (fold.getButtonText(), "Linear");
    mouse.time += 1000;
    mouse.click (foldAt, shiftLeft);
    EXPECT_EQ (fold.getButtonText(), "Phat 2");
    mouse.time += 1000;
    mouse.click (foldAt, left);
    EXPECT_EQ (fold.getButtonText(), "Linear");

    // Scope: Off -> FFT -> OSC (a new editor starts from OSC) -> FFT; after the host chose OSC-A,
    // FFT -> OSC-A; a right-click from any mode but Off gives Off.
    setPlain ("scopeDisplayMode", 3.0f);
    EXPECT_EQ (scope.getButtonText(), "Off");
    EXPECT_FALSE (scope.getToggleState());
    const char* expected[] = { "FFT", "OSC", "FFT" };
    for (auto* text : expected)
    {
        mouse.time += 1000;
        mouse.click (scopeAt, left);
        EXPECT_EQ (scope.getButtonText(), text);
    }
    setPlain ("scopeDisplayMode", 2.0f);
    EXPECT_EQ (Access::lastOscMode (ed), ScopeDisplayMode::oscA);
    setPlain ("scopeDisplayMode", 0.0f);
    mouse.time += 1000;
    mouse.click (scopeAt, left);
    EXPECT_EQ (scope.getButtonText(), "OSC-A");
    mouse.time += 1000;
    mouse.move (scopeAt);
    mouse.press (scopeAt, right);
    mouse.release (scopeAt);
    EXPECT_EQ (scope.getButtonText(), "Off");

    // These writes go without gestures.
    EXPECT_EQ (gestures.sequence (&param ("foldMode")).retainCharacters ("BE"), "");
    EXPECT_EQ (gestures.sequence (&param ("scopeDisplayMode")).retainCharacters ("BE"), "");
}

TEST_F (KnobTest, HostChangesReachTheModeButtons)
{
    auto& ed = openEditor();
    setPlain ("foldMode", 2.0f);
    EXPECT_EQ (Access::foldButton (ed).getButtonText(), "Phat 2");
    EXPECT_TRUE (Access::foldButton (ed).getToggleState());

    // From another thread the change arrives through the message loop.
    std::thread host ([this] { setPlain ("foldMode", 1.0f); });
    host.join();
    edtest::pump (50);
    EXPECT_EQ (Access::foldButton (ed).getButtonText(), "Phat 1");
}
