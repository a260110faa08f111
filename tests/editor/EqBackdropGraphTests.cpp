// The backdrop inside the EQ graphs, through the window: single clicks that wait out the
// double-click time (and the button held down), double-clicks that add a band instead, the zoom of
// a frozen waveform, and the state the three graphs share.
#include "EqTestSupport.h"

#include "editor/analysis/EqBackdrop.h"

struct EqBackdropTestAccess
{
    static bool timerRunning (EqGraphPanel& g) { return g.isTimerRunning(); }
    static int timerInterval (EqGraphPanel& g) { return g.getTimerInterval(); }
    static void fireTimer (EqGraphPanel& g) { g.timerCallback(); }
    static ScopeDisplayMode scopeMode (EqGraphPanel& g) { return g.getScopeDisplayMode(); }
};

namespace
{
// Empty plot, well right of the dB scale and away from any band's node.
const juce::Point<float> emptyPlot (300.0f, 120.0f);

struct ButtonHeld
{
    explicit ButtonHeld (int callbacks)
    {
        remaining = callbacks;
        pendingclick::isAnyMouseButtonDown = [] { return remaining-- > 0; };
    }
    ~ButtonHeld() { pendingclick::isAnyMouseButtonDown = pendingclick::systemButtonDown; }
    static inline int remaining = 0;
};

} // namespace

class EqBackdropGraphTest : public EqEditorFixture
{
protected:
    EqBackdropState& state() { return *graph (0).backdrop; }

    // The Input tab on screen with the scope mode given; false without a display.
    bool showInputTab (float scopeMode)
    {
        if (! needsDisplay())
            return false;
        setPlain (paramId::scopeDisplayMode, scopeMode);
        openOnScreen (0);
        return true;
    }

    int bandsInUse()
    {
        int n = 0;
        for (int b = 0; b < 8; ++b)
            n += graph (0).isBandInUse (b) ? 1 : 0;
        return n;
    }

    // A press held for pressMs (fake event time) and released after moving by `move`.
    void pressFor (int pressMs, juce::Point<float> move = {})
    {
        separate();
        const auto p = at (graph (0), emptyPlot);
        mouse().move (p);
        mouse().press (p, juce::ModifierKeys::leftButtonModifier);
        if (! move.isOrigin())
            mouse().press (p + move, juce::ModifierKeys::leftButtonModifier);
        mouse().time += pressMs - 1 - (move.isOrigin() ? 0 : 1);
        mouse().release (p + move);
    }
};

TEST_F (EqBackdropGraphTest, ASpectrumClickFlipsTheScaleOnceNoDoubleClickCanFollow)
{
    if (! showInputTab (0.0f))
        GTEST_SKIP() << "needs a display";
    auto& g = graph (0);

    clickIn (g, emptyPlot);   // one fake millisecond from press to release
    ASSERT_TRUE (EqBackdropTestAccess::timerRunning (g));
    EXPECT_EQ (EqBackdropTestAccess::timerInterval (g), pendingClickDelayMs (280, 1));
    EXPECT_EQ (EqBackdropTestAccess::timerInterval (g), 309);
    EXPECT_TRUE (state().decibelScale);
    EXPECT_FALSE (state().spectrumHeld);   // the hold (and its "HOLD" label) ends at the release
    EqBackdropTestAccess::fireTimer (g);
    EXPECT_FALSE (state().decibelScale);
    EXPECT_FALSE (EqBackdropTestAccess::timerRunning (g));

    struct Case { int pressMs; juce::Point<float> move; bool schedules; };
    for (const auto& c : { Case { 100, {}, true }, Case { 251, {}, false }, Case { 301, {}, false },
                           Case { 100, { 4.0f, 0.0f }, false }, Case { 100, { 3.0f, 0.0f }, true } })
    {
        pressFor (c.pressMs, c.move);
        EXPECT_EQ (EqBackdropTestAccess::timerRunning (g), c.schedules) << c.pressMs << " ms, " << c.move.x << " px";
        if (c.schedules)
        {
            EXPECT_EQ (EqBackdropTestAccess::timerInterval (g), 280 - c.pressMs + 30);
        }
        EqBackdropTestAccess::fireTimer (g);
    }
}

TEST_F (EqBackdropGraphTest, ADoubleClickAddsABandAndLeavesTheScale)
{
    if (! showInputTab (0.0f))
        GTEST_SKIP() << "needs a display";
    auto& g = graph (0);
    const int before = bandsInUse();

    doubleClickIn (g, emptyPlot);
    EXPECT_FALSE (EqBackdropTestAccess::timerRunning (g));
    EXPECT_TRUE (state().decibelScale);
    EXPECT_EQ (bandsInUse(), before + 1);
}

TEST_F (EqBackdropGraphTest, ASecondPressHeldLongRunsTheFirstClickAtItsRelease)
{
    if (! showInputTab (0.0f))
        GTEST_SKIP() << "needs a display";
    auto& g = graph (0);
    const int before = bandsInUse();

    clickIn (g, emptyPlot);
    ASSERT_TRUE (EqBackdropTestAccess::timerRunning (g));
    const auto p = at (g, emptyPlot);
    mouse().press (p, juce::ModifierKeys::leftButtonModifier);   // within the double-click time
    EXPECT_FALSE (EqBackdropTestAccess::timerRunning (g));
    EXPECT_TRUE (state().decibelScale);
    mouse().time += 400;
    mouse().release (p);   // a long press: one click, no double-click
    EXPECT_FALSE (state().decibelScale);
    EXPECT_EQ (bandsInUse(), before);
}

TEST_F (EqBackdropGraphTest, AHeldButtonDelaysTheActionTenTimesAtMost)
{
    if (! showInputTab (0.0f))
        GTEST_SKIP() << "needs a display";
    auto& g = graph (0);

    for (int held : { 3, 1000 })
    {
        ButtonHeld button (held);
        const bool scaleBefore = state().decibelScale;
        clickIn (g, emptyPlot);
        int rearms = 0;
        while (EqBackdropTestAccess::timerRunning (g) && rearms < 20)
        {
            EqBackdropTestAccess::fireTimer (g);
            if (EqBackdropTestAccess::timerRunning (g))
            {
                EXPECT_EQ (EqBackdropTestAccess::timerInterval (g), 20);
                ++rearms;
            }
        }
        EXPECT_EQ (rearms, held == 3 ? 3 : 10) << held;
        EXPECT_NE (state().decibelScale, scaleBefore) << held;
    }
}

TEST_F (EqBackdropGraphTest, TheActionRunsInRealTime)
{
    if (! showInputTab (0.0f))
        GTEST_SKIP() << "needs a display";
    pendingclick::isAnyMouseButtonDown = [] { return false; };   // Xvfb's pointer is not the fake one
    clickIn (graph (0), emptyPlot);
    // The message thread's timers drive the action: pump until it ran (a loaded machine under a
    // sanitizer may take longer than the action's own delay), for 10 s at most.
    for (int slice = 0; slice < 200 && state().decibelScale; ++slice)
        edtest::pump (50);
    pendingclick::isAnyMouseButtonDown = pendingclick::systemButtonDown;
    EXPECT_FALSE (state().decibelScale);
}

TEST_F (EqBackdropGraphTest, ScopeClicksSwitchTheLevelModeUnlessTheModeChanged)
{
    if (! showInputTab (1.0f))
        GTEST_SKIP() << "needs a display";
    auto& g = graph (0);
    auto& mode = param (paramId::scopeDisplayMode);

    clickIn (g, emptyPlot);
    EqBackdropTestAccess::fireTimer (g);
    EXPECT_EQ (plain (paramId::scopeDisplayMode), 2.0f);
    clickIn (g, emptyPlot);
    EqBackdropTestAccess::fireTimer (g);
    EXPECT_EQ (plain (paramId::scopeDisplayMode), 1.0f);
    EXPECT_EQ (gestures.sequence (&mode), "SS");

    clickIn (g, emptyPlot);
    setPlain (paramId::scopeDisplayMode, 0.0f);   // the scope button, meanwhile
    gestures.clear();
    EqBackdropTestAccess::fireTimer (g);
    EXPECT_EQ (plain (paramId::scopeDisplayMode), 0.0f);
    EXPECT_EQ (gestures.sequence (&mode), "");
}

TEST_F (EqBackdropGraphTest, DraggingTheFrozenWaveformStoresWindowAndLevelAtTheRelease)
{
    if (! showInputTab (1.0f))
        GTEST_SKIP() << "needs a display";
    auto& g = graph (0);
    auto& window = param (paramId::oscilloscopeWindowMs);
    auto& level = param (paramId::oscilloscopeManualInvPeak);
    g.repaint();
    edtest::pump (50);
    gestures.clear();

    dragIn (g, emptyPlot, emptyPlot + juce::Point<float> (45.0f, -45.0f));
    EXPECT_FALSE (state().frozen);
    EXPECT_EQ (state().windowSamples, 240);
    EXPECT_NEAR (state().manualLevel, 2.0f, 1e-4f);
    EXPECT_EQ (gestures.sequence (&window), "BSE");
    EXPECT_EQ (gestures.sequence (&level), "BSE");
    EXPECT_FALSE (EqBackdropTestAccess::timerRunning (g));

    // Each wheel step zooms in a gesture of its own; on the spectrum it does nothing.
    eqtest::SlowWheel wheel;
    gestures.clear();
    mouse().wheel (at (g, emptyPlot), 0.0f, -0.1f);
    EXPECT_GT (state().windowSamples, 240);
    EXPECT_EQ (gestures.sequence (&window), "BSE");
    setPlain (paramId::scopeDisplayMode, 0.0f);
    gestures.clear();
    mouse().wheel (at (g, emptyPlot), 0.0f, -0.1f);
    EXPECT_EQ (gestures.sequence (&window), "");
}

TEST_F (EqBackdropGraphTest, TheTabsShareOneBackdropAndAGraphWithoutOneIsOff)
{
    openHeadless (0);
    auto& s = strip();
    ASSERT_NE (graph (0).backdrop, nullptr);
    EXPECT_EQ (graph (0).backdrop, graph (1).backdrop);
    EXPECT_EQ (graph (0).backdrop, graph (2).backdrop);
    EXPECT_EQ (graph (0).backdrop, &s.backdropState);
    EXPECT_EQ (graph (0).analyzer, &EditorTestAccess::worker (*editor));

    EqGraphPanel bare (processor->apvts, *processor, EqStrip::input, nullptr, nullptr);
    bare.setSize (528, 375);
    EXPECT_EQ (EqBackdropTestAccess::scopeMode (bare), ScopeDisplayMode::off);
    setPlain (paramId::scopeDisplayMode, 1.0f);
    EXPECT_EQ (EqBackdropTestAccess::scopeMode (bare), ScopeDisplayMode::off);
    EXPECT_EQ (EqBackdropTestAccess::scopeMode (graph (0)), ScopeDisplayMode::osc);
}
