// The spectrum or waveform behind the EQ curves: its mode, window and level rules, the hold and
// freeze of a press, the zoom of a drag and the wheel, and which single clicks act (with the
// parameter writes and gestures a host sees).
#include "EditorTestSupport.h"
#include "support/FakeWheelClock.h"
#include "support/ImagePixels.h"

#include "editor/analysis/EqBackdrop.h"
#include "editor/analysis/ScopePanel.h"
#include "editor/eq/EqGraphGeometry.h"
#include "editor/look/FontOptions.h"
#include "support/JuceAssertions.h"
#include "editor/widgets/MainKnobs.h"

namespace
{
// A plot as the EQ graph lays it out in the editor (its curves start 38 px right of it).
const juce::Rectangle<float> plot { 8.0f, 2.0f, 509.0f, 338.0f };

using tvtest::FakeWheelClock;

} // namespace

class EqBackdropTest : public EditorFixture
{
protected:
    // A mouse event on the plot: pressed at down, now at position after pressMs, with the click
    // count of JUCE's double-click rule and whether the mouse moved beyond the drag threshold.
    juce::MouseEvent event (juce::Point<float> position, juce::Point<float> down, int pressMs, int clicks = 1,
                            bool moved = false, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        const juce::Time downTime (1000000);
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &surface, &surface,
                                 downTime + juce::RelativeTime::milliseconds (pressMs), down, downTime, clicks, moved);
    }

    // A press at p and a release pressMs later at p + moveBy; returns the click action.
    int clickAt (EqBackdrop& b, juce::Point<float> p, int pressMs, int clicks = 1, juce::Point<float> moveBy = {})
    {
        b.press (event (p, p, 0, clicks));
        if (! moveBy.isOrigin())
            b.drag (event (p + moveBy, p, pressMs / 2, clicks, true));
        int action = -2;
        b.release (event (p + moveBy, p, pressMs, clicks, ! moveBy.isOrigin()), action);
        return action;
    }

    juce::Component surface;
    EqBackdropState state;
};


//==============================================================================
TEST_F (EqBackdropTest, ModeAndWindowFollowTheParameters)
{
    EqBackdrop none (*processor, nullptr, nullptr);
    EXPECT_EQ (none.getScopeDisplayMode(), ScopeDisplayMode::off);

    EqBackdrop b (*processor, &state, nullptr);
    for (int m = 0; m < 4; ++m)
    {
        setPlain (paramId::scopeDisplayMode, (float) m);
        EXPECT_EQ ((int) b.getScopeDisplayMode(), m);
    }

    EXPECT_EQ (b.clampWindow (100), 240);
    EXPECT_EQ (b.clampWindow (30000), 24000);
    b.syncWindow();
    EXPECT_EQ (state.windowSamples, 480);   // the default 10 ms at 48 kHz
    setPlain (paramId::oscilloscopeWindowMs, 20.0f);
    b.syncWindow();
    EXPECT_EQ (state.windowSamples, 480);   // only when not set yet
}

TEST_F (EqBackdropTest, SpectrumClicksToggleTheScaleOnlyWhenQuickSingleAndStill)
{
    setPlain (paramId::scopeDisplayMode, 0.0f);
    EqBackdrop b (*processor, &state, nullptr);
    const juce::Point<float> p (200.0f, 100.0f);

    struct Case { int pressMs; int clicks; juce::Point<float> move; int action; };
    const Case cases[] = {
        { 100, 1, {}, 0 }, { 250, 1, {}, 0 }, { 251, 1, {}, -1 }, { 301, 1, {}, -1 },
        { 100, 1, { 4.0f, 0.0f }, -1 },   // moved beyond the drag threshold
        { 100, 2, {}, -1 },               // the second click of a double-click
    };
    for (const auto& c : cases)
        EXPECT_EQ (clickAt (b, p, c.pressMs, c.clicks, c.move), c.action) << c.pressMs << " ms, " << c.clicks;

    // The press holds the spectrum; the release lets it go.
    EXPECT_TRUE (b.press (event (p, p, 0)));
    EXPECT_TRUE (state.spectrumHeld);
    int action = -2;
    EXPECT_EQ (b.release (event (p, p, 100), action), EqBackdrop::Release::held);
    EXPECT_FALSE (state.spectrumHeld);

    // The action waits out the rest of the double-click time: 210 ms after a 100-ms click.
    EXPECT_EQ (pendingClickDelayMs (280, 100), 210);
    EXPECT_EQ (pendingClickDelayMs (280, 1), 309);
    EXPECT_EQ (pendingClickDelayMs (280, 400), 31);

    EXPECT_TRUE (b.runClickAction (action));
    EXPECT_FALSE (state.decibelScale);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
}

TEST_F (EqBackdropTest, ScopeClicksSwitchBetweenManualAndAutomaticLevel)
{
    setPlain (paramId::scopeDisplayMode, 1.0f);
    EqBackdrop b (*processor, &state, nullptr);
    auto& mode = param (paramId::scopeDisplayMode);
    const juce::Point<float> p (200.0f, 100.0f);
    gestures.clear();

    const int first = clickAt (b, p, 100);
    EXPECT_EQ (first, 1);
    b.runClickAction (first);
    EXPECT_EQ (plain (paramId::scopeDisplayMode), 2.0f);   // "OSC" -> "OSC-A"

    const int second = clickAt (b, p, 100);
    EXPECT_EQ (second, 2);
    b.runClickAction (second);
    EXPECT_EQ (plain (paramId::scopeDisplayMode), 1.0f);
    EXPECT_EQ (gestures.sequence (&mode), "SS");   // without gestures

    // A click whose mode the scope button changed meanwhile writes nothing.
    const int stale = clickAt (b, p, 100);
    setPlain (paramId::scopeDisplayMode, 0.0f);
    gestures.clear();
    b.runClickAction (stale);
    EXPECT_EQ (plain (paramId::scopeDisplayMode), 0.0f);
    EXPECT_EQ (gestures.sequence (&mode), "");
}

TEST_F (EqBackdropTest, DraggingAFrozenWaveformZoomsTimeAndLevel)
{
    setPlain (paramId::scopeDisplayMode, 1.0f);
    EqBackdrop b (*processor, &state, nullptr);
    auto& window = param (paramId::oscilloscopeWindowMs);
    auto& level = param (paramId::oscilloscopeManualInvPeak);
    const juce::Point<float> p (200.0f, 100.0f);
    gestures.clear();

    EXPECT_TRUE (b.press (event (p, p, 0)));
    EXPECT_TRUE (state.frozen);
    EXPECT_EQ ((int) state.frozenLeft.size(), 131072);
    EXPECT_TRUE (b.drag (event (p + juce::Point<float> (45.0f, -45.0f), p, 300, 1, true)));
    EXPECT_EQ (state.windowSamples, 240);
    EXPECT_FLOAT_EQ (state.manualLevel, 2.0f);
    EXPECT_EQ (gestures.sequence (&window) + gestures.sequence (&level), "");   // nothing before the release

    int action = -2;
    EXPECT_EQ (b.release (event (p + juce::Point<float> (45.0f, -45.0f), p, 600, 1, true), action), EqBackdrop::Release::frozen);
    EXPECT_EQ (action, -1);
    EXPECT_FALSE (state.frozen);
    EXPECT_EQ (gestures.sequence (&window), "BSE");
    EXPECT_EQ (gestures.sequence (&level), "BSE");
    EXPECT_NEAR (plain (paramId::oscilloscopeWindowMs), 5.0f, 1e-3f);
    EXPECT_NEAR (plain (paramId::oscilloscopeManualInvPeak), 2.0f, 1e-4f);

    // 45 px to the left doubles the window.
    b.press (event (p, p, 0));
    b.drag (event (p + juce::Point<float> (-45.0f, 0.0f), p, 300, 1, true));
    EXPECT_EQ (state.windowSamples, 480);
}

TEST_F (EqBackdropTest, WithAutomaticLevelADragZoomsTimeOnlyAndAClickRestores)
{
    setPlain (paramId::scopeDisplayMode, 2.0f);
    EqBackdrop b (*processor, &state, nullptr);
    auto& level = param (paramId::oscilloscopeManualInvPeak);
    const juce::Point<float> p (200.0f, 100.0f);
    gestures.clear();

    b.press (event (p, p, 0));
    b.drag (event (p + juce::Point<float> (45.0f, -45.0f), p, 100, 1, true));
    EXPECT_EQ (state.windowSamples, 240);
    EXPECT_FLOAT_EQ (state.manualLevel, 1.0f);
    int action = -2;
    b.release (event (p + juce::Point<float> (45.0f, -45.0f), p, 400, 1, true), action);
    EXPECT_EQ (action, -1);
    EXPECT_EQ (gestures.sequence (&level), "");   // the level it left alone is not written back

    // Within the drag threshold a click still zooms a little while pressed; its release leaves the
    // window and level of the press and switches the mode later.
    b.press (event (p, p, 0));
    b.drag (event (p + juce::Point<float> (-3.0f, 0.0f), p, 50, 1, false));
    EXPECT_EQ (state.windowSamples, juce::roundToInt (240.0 * std::pow (2.0, 3.0 / 45.0)));
    b.release (event (p + juce::Point<float> (-3.0f, 0.0f), p, 100, 1, false), action);
    EXPECT_EQ (state.windowSamples, 240);
    EXPECT_FLOAT_EQ (state.manualLevel, 1.0f);
    EXPECT_EQ (action, 2);
}

TEST_F (EqBackdropTest, TheWheelZoomsTheWaveformOneGesturePerNotch)
{
    FakeWheelClock clock;
    auto& window = param (paramId::oscilloscopeWindowMs);
    EqBackdrop b (*processor, &state, nullptr);
    juce::MouseWheelDetails up {};
    up.deltaY = 0.1f;
    const juce::Point<float> p (200.0f, 100.0f);

    setPlain (paramId::scopeDisplayMode, 0.0f);
    EXPECT_FALSE (b.wheel (event (p, p, 0, 1, false, {}), up));
    EXPECT_EQ (state.windowSamples, 0);

    setPlain (paramId::scopeDisplayMode, 1.0f);
    gestures.clear();
    FakeWheelClock::current = wheelclock::lastWheelTime + 600.0;   // idle: the smallest step, 1/30 octave
    EXPECT_TRUE (b.wheel (event (p, p, 0, 1, false, {}), up));
    EXPECT_EQ (state.windowSamples, juce::roundToInt (480.0 * std::pow (2.0, -1.0 / 30.0)));
    EXPECT_EQ (state.windowSamples, 469);
    EXPECT_EQ (gestures.sequence (&window), "BSE");
    EXPECT_NEAR (plain (paramId::oscilloscopeWindowMs), 469.0f / 48.0f, 0.006f);
}

TEST_F (EqBackdropTest, TheThreeGraphsShareOneState)
{
    setPlain (paramId::scopeDisplayMode, 1.0f);
    EqBackdrop input (*processor, &state, nullptr), output (*processor, &state, nullptr);
    const juce::Point<float> p (200.0f, 100.0f);
    input.runClickAction (0);
    EXPECT_FALSE (state.decibelScale);

    // A freeze on one tab is the picture of the others.
    input.press (event (p, p, 0));
    output.drag (event (p + juce::Point<float> (45.0f, 0.0f), p, 100, 1, true));
    EXPECT_EQ (state.windowSamples, 240);
}

TEST_F (EqBackdropTest, WithoutStateOrModeNothingHappens)
{
    EqBackdrop b (*processor, nullptr, nullptr);
    const juce::Point<float> p (200.0f, 100.0f);
    EXPECT_FALSE (b.press (event (p, p, 0)));
    EXPECT_FALSE (b.drag (event (p, p, 0)));
    int action = -2;
    EXPECT_EQ (b.release (event (p, p, 100), action), EqBackdrop::Release::none);
    EXPECT_EQ (action, -1);
    EXPECT_FALSE (b.runClickAction (0));

    juce::Image image (juce::Image::ARGB, 528, 375, true);
    {
        juce::Graphics g (image);
        b.draw (g, plot);
        b.drawLabels (g, plot);
    }
    EXPECT_TRUE (tvtest::isBlank (image));

    // With a state but mode "Off": no drawing, and presses do nothing.
    setPlain (paramId::scopeDisplayMode, 3.0f);
    EqBackdrop off (*processor, &state, nullptr);
    EXPECT_FALSE (off.press (event (p, p, 0)));
    {
        juce::Graphics g (image);
        off.draw (g, plot);
        off.drawLabels (g, plot);
    }
    EXPECT_TRUE (tvtest::isBlank (image));
}

TEST_F (EqBackdropTest, TheSpectrumStaysAboveTheFrequencyLabels)
{
    // A loud, broad spectrum: the curve would reach the bottom of the plot without the clip.
    processor->captureEnabled = true;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random rng (3);
    for (int b = 0; b < 60; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, (i % 64 < 2) ? 0.9f : 0.0f);
        processor->processBlock (buffer, midi);
    }
    AnalyzerWorker worker (*processor);
    ASSERT_TRUE (worker.runPass());

    setPlain (paramId::scopeDisplayMode, 0.0f);
    EqBackdrop b (*processor, &state, &worker);
    juce::Image image (juce::Image::ARGB, 528, 375, true);
    {
        juce::Graphics g (image);
        b.draw (g, plot);
    }
    int inside = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            if (image.getPixelAt (x, y).isTransparent())
                continue;
            ++inside;
            ASSERT_GE (x, 46);                 // right of the dB scale
            ASSERT_LT (y, 2 + 338 - 16 - 3);   // above the label row
        }
    EXPECT_GT (inside, 200);
}

//==============================================================================
// The drag zoom of the backdrop and of the large scope against the rule written out here: the
// window is 2^(-dx/45) times the one at the press, rounded and clamped to 5..500 ms within the
// history; the manual level 2^(-dy/45) times its start, within -48..+48 dB. Drags reach far
// beyond the plot (the mouse leaves the window while the button is held).
namespace
{
int expectedDragWindow (int startWindow, float dx, double rate)
{
    const int lo = juce::jmax (16, juce::roundToInt (rate * 0.005));
    const int hi = juce::jmin (maxWindowSamples, juce::jmax (lo + 1, juce::roundToInt (rate * 0.5)));
    const double v = std::pow (2.0, -(double) dx / 45.0) * startWindow;
    return v >= hi ? hi : juce::jlimit (lo, hi, juce::roundToInt (v));
}

float expectedDragLevel (float startLevel, float dy)
{
    return juce::jlimit (minDisplayLevel, maxDisplayLevel, (float) std::pow (2.0, -(double) dy / 45.0) * startLevel);
}
} // namespace

TEST_F (EqBackdropTest, DragZoomFollowsTheRuleForAnyDistance)
{
    setPlain (paramId::oscilloscopeAutoLevel, 0.0f);
    juce::Random rng (23);
    const juce::Point<float> p { 200.0f, 150.0f };
    for (float startMs : { 5.0f, 10.0f, 200.0f, 500.0f })
    {
        setPlain (paramId::oscilloscopeWindowMs, startMs);
        setPlain (paramId::oscilloscopeManualInvPeak, 3.0f);
        for (int i = 0; i < 60; ++i)
        {
            const auto to = p.translated (i < 4 ? (float) (i % 2 == 0 ? -1 : 1) * 3000.0f : (rng.nextFloat() - 0.5f) * 3000.0f,
                                          (rng.nextFloat() - 0.5f) * 1000.0f);
            const float dx = to.x - p.x, dy = to.y - p.y;
            SCOPED_TRACE ("start " + juce::String (startMs) + " ms, drag " + juce::String (dx) + ", " + juce::String (dy));

            // The EQ graph's backdrop in "OSC".
            setPlain (paramId::scopeDisplayMode, 1.0f);
            state = {};
            EqBackdrop b (*processor, &state, nullptr);
            ASSERT_TRUE (b.press (event (p, p, 0)));
            const int startWindow = state.windowSamples;
            const float startLevel = state.manualLevel;
            ASSERT_TRUE (b.drag (event (to, p, 50, 1, true)));
            EXPECT_EQ (state.windowSamples, expectedDragWindow (startWindow, dx, 48000.0));
            EXPECT_EQ (state.manualLevel, expectedDragLevel (startLevel, dy));

            // The large oscilloscope.
            ScopePanel scope (*processor, processor->oscilloscopeWindowMsParam);
            ASSERT_FALSE (scope.isAutoLevel());
            scope.mouseDown (event (p, p, 0));
            ASSERT_EQ (scope.getWindowSamples(), startWindow);
            scope.mouseDrag (event (to, p, 50, 1, true));
            EXPECT_EQ (scope.getWindowSamples(), expectedDragWindow (startWindow, dx, 48000.0));
            EXPECT_EQ (scope.getManualLevel(), expectedDragLevel (startLevel, dy));
        }
    }
}

TEST_F (EqBackdropTest, AManualLevelParameterSetToNaNShowsAndStoresUnity)
{
    // A host may hand over any normalised value, NaN included; the displays hold a usable level and
    // never write NaN back. (JUCE's range code asserts on each conversion of the NaN.)
    tvtest::ExpectJuceAssertions rangeAsserts;
    setPlain (paramId::oscilloscopeAutoLevel, 0.0f);
    setPlain (paramId::scopeDisplayMode, 1.0f);
    auto& level = param (paramId::oscilloscopeManualInvPeak);
    ScopePanel scope (*processor, processor->oscilloscopeWindowMsParam);
    level.setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (scope.getManualLevel(), 1.0f);

    EqBackdrop b (*processor, &state, nullptr);
    const juce::Point<float> p { 200.0f, 150.0f };
    ASSERT_TRUE (b.press (event (p, p, 0)));
    EXPECT_EQ (state.manualLevel, 1.0f);

    // A drag's release stores the level: a number again.
    scope.mouseDown (event (p, p, 0));
    scope.mouseDrag (event (p.translated (0.0f, -45.0f), p, 400, 1, true));
    scope.mouseUp (event (p.translated (0.0f, -45.0f), p, 400, 1, true));
    EXPECT_NEAR (plain (paramId::oscilloscopeManualInvPeak), 2.0f, 1.0e-4f);
}

TEST_F (EqBackdropTest, ManualLevelParameterAtItsRangeEndsIsHeldWithinFortyEightDecibels)
{
    setPlain (paramId::oscilloscopeAutoLevel, 0.0f);
    setPlain (paramId::scopeDisplayMode, 1.0f);
    struct Case { float parameter, shown; };
    const Case cases[] = { { 1.0e-5f, 0.0039810715f }, { 100000.0f, 251.18864f }, { 2.0f, 0.0f } };
    for (auto c : cases)
    {
        setPlain (paramId::oscilloscopeManualInvPeak, c.parameter);
        if (c.shown == 0.0f)   // inside the range: the parameter's own value, as it gives it back
            c.shown = plain (paramId::oscilloscopeManualInvPeak);
        ScopePanel scope (*processor, processor->oscilloscopeWindowMsParam);
        EXPECT_EQ (scope.getManualLevel(), c.shown) << c.parameter;
        state = {};
        EqBackdrop b (*processor, &state, nullptr);
        const juce::Point<float> p { 200.0f, 150.0f };
        ASSERT_TRUE (b.press (event (p, p, 0)));
        EXPECT_EQ (state.manualLevel, c.shown) << c.parameter;
        const float stored = plain (paramId::oscilloscopeManualInvPeak);
        int action = -2;
        b.release (event (p, p, 500), action);   // a long still press writes nothing back
        EXPECT_EQ (plain (paramId::oscilloscopeManualInvPeak), stored) << c.parameter;
    }
}

//==============================================================================
namespace
{
// Blocks of a stereo sine at the host rate, captured for the displays.
void feedSine (TolvaneVintreyClipperProcessor& p, double hz, float amplitude, int blocks)
{
    p.captureEnabled = true;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < 512; ++i)
        {
            const float v = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (b * 512 + i) / 48000.0);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        p.processBlock (buffer, midi);
    }
}

juce::Image backdropImage (EqBackdrop& b, bool withLabels = false)
{
    juce::Image image (juce::Image::ARGB, (int) plot.getRight() + 1, (int) plot.getBottom() + 1, true);
    juce::Graphics g (image);
    b.draw (g, plot);
    if (withLabels)
        b.drawLabels (g, plot);
    return image;
}
} // namespace

// Samples captured at 1x, then 8x chosen with the transport stopped: no block has run at the new
// rate, so the history and the analyser still hold 48 kHz samples. The scope and the backdrop show
// 10 ms of them as 10 ms (480 samples, not 3840), and the backdrop's spectrum puts a 1 kHz tone
// where the graph's 8x axis reads 1 kHz.
TEST_F (EqBackdropTest, HeldSamplesAreReadAtTheRateTheyWereCapturedAt)
{
    setPlain (paramId::oversampling, 0.0f);
    feedSine (*processor, 1000.0, 0.5f, 100);
    setPlain (paramId::oversampling, 3.0f);
    ASSERT_EQ (processor->getProcessingSampleRate(), 384000.0);
    setPlain (paramId::oscilloscopeWindowMs, 10.0f);

    ScopePanel scope (*processor, processor->oscilloscopeWindowMsParam);
    scope.setSize (500, 300);
    {
        juce::Image image (juce::Image::ARGB, 500, 300, true);
        juce::Graphics g (image);
        scope.paint (g);
    }
    EXPECT_EQ (scope.getWindowSamples(), 480);

    setPlain (paramId::scopeDisplayMode, 1.0f);
    EqBackdrop osc (*processor, &state, nullptr);
    backdropImage (osc, true);
    EXPECT_EQ (state.windowSamples, 480);

    AnalyzerWorker worker (*processor);   // not started: one pass by hand
    ASSERT_TRUE (worker.runPass());
    setPlain (paramId::scopeDisplayMode, 0.0f);
    EqBackdropState fftState;
    EqBackdrop fft (*processor, &fftState, &worker);
    const auto image = backdropImage (fft);

    // The curve's highest pixels: the tone's column.
    int topY = image.getHeight(), sumX = 0, count = 0;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0)
            {
                if (y < topY)
                {
                    topY = y;
                    sumX = count = 0;
                }
                if (y == topY)
                {
                    sumX += x;
                    ++count;
                }
                break;
            }
    ASSERT_GT (count, 0);
    const auto grid = getFrequencyGrid (384000.0);
    const float left = EqPlotGeometry { plot }.curveLeft();
    const float usable = plot.getRight() - left - 1.0f;
    const float x1k = left + frequencyToGridIndex (1000.0f, *grid) / (float) (grid->size() - 1) * usable;
    EXPECT_NEAR ((float) sumX / (float) count, x1k, 2.0f);
}

// The backdrop's manual level follows "oscilloscopeManualInvPeak" while it is shown (as the large
// scope does); a still long press leaves it alone rather than writing the backdrop's view back.
TEST_F (EqBackdropTest, TheManualLevelFollowsTheParameter)
{
    setPlain (paramId::scopeDisplayMode, 1.0f);
    EqBackdrop b (*processor, &state, nullptr);
    backdropImage (b);
    EXPECT_FLOAT_EQ (state.manualLevel, 1.0f);

    setPlain (paramId::oscilloscopeManualInvPeak, 4.0f);   // the host, or the large scope
    backdropImage (b);
    EXPECT_FLOAT_EQ (state.manualLevel, plain (paramId::oscilloscopeManualInvPeak));

    auto& level = param (paramId::oscilloscopeManualInvPeak);
    gestures.clear();
    const juce::Point<float> p { 200.0f, 150.0f };
    ASSERT_TRUE (b.press (event (p, p, 0)));
    int action = -2;
    b.release (event (p, p, 400), action);
    EXPECT_EQ (gestures.sequence (&level), "");
    EXPECT_FLOAT_EQ (plain (paramId::oscilloscopeManualInvPeak), 4.0f);
}

// The window label of the waveform backdrop sits on a backing: a trace that runs through the top
// of the plot (as it does in a short one) leaves the label's box as it is over a silent one.
TEST_F (EqBackdropTest, TheWindowLabelHasABacking)
{
    const juce::Rectangle<float> shortPlot { 8.0f, 2.0f, 509.0f, 120.0f };
    auto render = [&] (EqBackdrop& b)
    {
        juce::Image image (juce::Image::ARGB, (int) shortPlot.getRight() + 1, (int) shortPlot.getBottom() + 1, true);
        juce::Graphics g (image);
        b.draw (g, shortPlot);
        b.drawLabels (g, shortPlot);
        return image;
    };
    setPlain (paramId::scopeDisplayMode, 2.0f);   // automatic level: the trace fills the plot's height
    setPlain (paramId::oscilloscopeWindowMs, 10.0f);
    EqBackdrop silentBackdrop (*processor, &state, nullptr);
    const auto silent = render (silentBackdrop);

    feedSine (*processor, 3000.0, 0.5f, 20);
    EqBackdropState loudState;
    EqBackdrop loudBackdrop (*processor, &loudState, nullptr);
    const auto loud = render (loudBackdrop);

    const int boxX = juce::roundToInt (EqPlotGeometry { shortPlot }.curveLeft()) + 5, boxY = juce::roundToInt (shortPlot.getY());
    const int textWidth = (int) std::ceil (makeFont (10.5f).getStringWidthFloat ("10.0 ms"));
    // The trace does reach the label's rows beside it...
    int traceBeside = 0;
    for (int y = boxY; y < boxY + 14; ++y)
        for (int x = boxX + textWidth + 8; x < boxX + textWidth + 200; ++x)
            traceBeside += loud.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    ASSERT_GT (traceBeside, 0);
    // ...but not through the label itself.
    int differing = 0;
    for (int y = boxY; y < boxY + 14; ++y)
        for (int x = boxX; x < boxX + textWidth; ++x)
            differing += silent.getPixelAt (x, y) != loud.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}
