// The large spectrum and oscilloscope panels: their mouse handling through the window's peer, the
// parameter writes a host sees, reactions from other threads, and pictures of them with real
// signals (a sine, noise and a clipped drum-like burst) for a person to look at.
#include "EditorTestSupport.h"
#include "support/FakeWheelClock.h"

#include "editor/analysis/DisplayClock.h"
#include "editor/analysis/EqBackdrop.h"
#include "editor/analysis/SpectrumDrawing.h"
#include "editor/widgets/MainKnobs.h"
#include "support/ProcessorTestAccess.h"

#include <cmath>
#include <functional>
#include <thread>

namespace
{
using Access = EditorTestAccess;

struct FakeDisplayClock
{
    FakeDisplayClock() { displayclock::now = [] { return current; }; }
    ~FakeDisplayClock() { displayclock::now = displayclock::systemNow; }
    static inline juce::uint32 current = 5000;
};

using tvtest::FakeWheelClock;

enum class Signal { sine, noise, drum, mix };

// One host sample of a test signal at 48 kHz.
float signalAt (Signal s, int i, juce::Random& rng)
{
    const double t = i / 48000.0;
    switch (s)
    {
        case Signal::sine:
            return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t);
        case Signal::noise:
            return 0.3f * (rng.nextFloat() * 2.0f - 1.0f);
        case Signal::drum:
        {
            // A kick every 250 ms: a falling tone with a click, driven into the clipper.
            const double u = std::fmod (t, 0.25);
            const double pitch = 50.0 + 120.0 * std::exp (-u * 30.0);
            const double body = std::sin (2.0 * juce::MathConstants<double>::pi * pitch * u) * std::exp (-u * 12.0);
            const double click = (rng.nextFloat() * 2.0f - 1.0f) * std::exp (-u * 400.0);
            return (float) (1.6 * body + 0.5 * click);
        }
        case Signal::mix:   // a kick under a 220 Hz tone with a little noise
            return 0.5f * signalAt (Signal::drum, i, rng) + 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                   + 0.1f * signalAt (Signal::noise, i, rng);
    }
    return 0.0f;
}

} // namespace

class AnalysisPanelTest : public EditorFixture
{
protected:
    void feed (Signal s, int hostSamples)
    {
        processor->captureEnabled = true;
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random rng (42);
        for (int done = 0; done < hostSamples; done += 512)
        {
            for (int i = 0; i < 512; ++i)
            {
                const float v = signalAt (s, done + i, rng);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, s == Signal::noise ? signalAt (s, done + i, rng) : 0.8f * v);
            }
            processor->processBlock (buffer, midi);
        }
    }

    // The editor with the large scopes on, shown on the screen (false without a display).
    bool openOnScreen()
    {
        setPlain (paramId::showScopes, 1.0f);
        setPlain (paramId::showTooltips, 1.0f);
        auto& ed = openEditor();
        if (! edtest::hasDisplay())
            return false;
        ed.addToDesktop (0);
        ed.setVisible (true);
        edtest::pump (100);
        return ed.getPeer() != nullptr;
    }

    // The scope panel of the editor on screen (with manual level when asked), mouse events through
    // the window, and a point on the panel's plot; gestures recorded from here on. False without a
    // display.
    bool scopeOnScreen (bool manualLevel)
    {
        if (! openOnScreen())
            return false;
        if (manualLevel)
            setPlain (paramId::oscilloscopeAutoLevel, 0.0f);
        scopeOnEditor = &Access::scopePanel (*editor);
        scopeOnEditor->repaint();
        edtest::pump (20);
        scopeMouse = std::make_unique<edtest::PeerMouse> (*editor);
        onPlot = edtest::centreIn (*editor, *scopeOnEditor).translated (0.0f, -60.0f);
        scopeMouse->move (onPlot);
        gestures.clear();
        return true;
    }

    ScopePanel* scopeOnEditor = nullptr;
    std::unique_ptr<edtest::PeerMouse> scopeMouse;
    juce::Point<float> onPlot;

    // Plays a square wave of the given peak (half of it on the right) through the processor, which
    // passes it unchanged at its defaults, until it fills the output history.
    void fillHistoryWithSquare (float peak)
    {
        processor->captureEnabled = true;
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int done = 0; done < TolvaneVintreyClipperProcessor::historySize; done += 512)
        {
            for (int i = 0; i < 512; ++i)
            {
                const float v = ((done + i) / 40) % 2 == 0 ? peak : -peak;
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, 0.5f * v);
            }
            processor->processBlock (buffer, midi);
        }
    }
};

namespace
{
juce::Point<float> centreOf (juce::Component& editor, juce::Component& panel)
{
    return edtest::centreIn (editor, panel);
}
} // namespace

//==============================================================================
TEST_F (AnalysisPanelTest, SpectrumPressHoldsAndAQuickStillClickFlipsTheScale)
{
    if (! openOnScreen())
        GTEST_SKIP() << "needs a display";
    FakeDisplayClock clock;
    auto& ed = *editor;
    auto& panel = Access::spectrumPanel (ed);
    edtest::PeerMouse mouse (ed);
    const auto p = centreOf (ed, panel);

    struct Case { juce::ModifierKeys button; juce::uint32 pressMs; float distance; bool held; bool flips; };
    const Case cases[] = {
        { juce::ModifierKeys::leftButtonModifier, 100, 0.0f, true, true },
        { juce::ModifierKeys::leftButtonModifier, 250, 4.0f, true, true },
        { juce::ModifierKeys::leftButtonModifier, 251, 0.0f, true, false },
        { juce::ModifierKeys::leftButtonModifier, 100, 4.1f, true, false },
        { juce::ModifierKeys::rightButtonModifier, 100, 0.0f, false, false },
    };
    for (const auto& c : cases)
    {
        const bool scaleBefore = panel.isDecibelScale();
        mouse.move (p);
        mouse.press (p, c.button);
        EXPECT_EQ (panel.isHeld(), c.held) << c.pressMs << " ms, " << c.distance << " px";
        FakeDisplayClock::current += c.pressMs;
        mouse.release (p.translated (c.distance, 0.0f));
        EXPECT_FALSE (panel.isHeld());
        EXPECT_EQ (panel.isDecibelScale() != scaleBefore, c.flips) << c.pressMs << " ms, " << c.distance << " px";
        FakeDisplayClock::current += 1000;
    }
}

TEST_F (AnalysisPanelTest, SpectrumDrawsOnlyItsFrameUntilAResultArrives)
{
    AnalyzerWorker worker (*processor);
    SpectrumPanel panel (*processor, &worker);
    panel.setSize (528, 289);
    const auto plot = panel.computePlotLayout().plot.toNearestInt();
    EXPECT_EQ (panel.computePlotLayout().labelStrip.getWidth(), (float) spectrumDbLabelStripWidth());

    auto plotIsEmpty = [&] (const juce::Image& im)
    {
        for (int y = plot.getY(); y < plot.getBottom(); ++y)
            for (int x = plot.getX(); x < plot.getRight(); ++x)
                if (im.getPixelAt (x, y).getARGB() != 0xff1c1c1eu)
                    return false;
        return true;
    };
    EXPECT_TRUE (plotIsEmpty (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f)));

    // Held before the first result: still nothing but the frame.
    panel.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 200, 100 },
                                       juce::ModifierKeys::leftButtonModifier, 0, 0, 0, 0, 0, &panel, &panel,
                                       juce::Time::getCurrentTime(), { 200, 100 }, juce::Time::getCurrentTime(), 1, false));
    EXPECT_TRUE (panel.isHeld());
    EXPECT_TRUE (plotIsEmpty (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f)));
}

TEST_F (AnalysisPanelTest, SpectrumCurvesStayInThePlotAndHoldShowsItsMark)
{
    feed (Signal::noise, 30000);
    AnalyzerWorker worker (*processor);
    ASSERT_TRUE (worker.runPass());
    SpectrumPanel panel (*processor, &worker);
    panel.setSize (528, 289);
    const auto l = panel.computePlotLayout();
    const auto live = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);

    // Below the title, curve colours (green- or red-dominated pixels) appear inside the plot only.
    int curvePixels = 0;
    for (int y = (int) l.inner.getY(); y < live.getHeight(); ++y)
        for (int x = 0; x < live.getWidth(); ++x)
        {
            const auto c = live.getPixelAt (x, y);
            const bool curve = std::abs ((int) c.getGreen() - (int) c.getBlue()) > 40 || std::abs ((int) c.getRed() - (int) c.getBlue()) > 60;
            if (! curve)
                continue;
            ++curvePixels;
            ASSERT_TRUE (l.plot.expanded (1.5f).contains ((float) x, (float) y)) << x << "," << y;
        }
    EXPECT_GT (curvePixels, 500);

    // Held: the same picture plus "HOLD" in its box at the top right of the plot.
    panel.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 200, 100 },
                                       juce::ModifierKeys::leftButtonModifier, 0, 0, 0, 0, 0, &panel, &panel,
                                       juce::Time::getCurrentTime(), { 200, 100 }, juce::Time::getCurrentTime(), 1, false));
    const auto held = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
    const auto holdBox = juce::Rectangle<int> (juce::roundToInt (l.plot.getX() + 6), juce::roundToInt (l.plot.getY()),
                                               juce::roundToInt (l.plot.getWidth() - 12), 16);
    int changed = 0;
    for (int y = 0; y < held.getHeight(); ++y)
        for (int x = 0; x < held.getWidth(); ++x)
            if (held.getPixelAt (x, y).getARGB() != live.getPixelAt (x, y).getARGB())
            {
                ++changed;
                ASSERT_TRUE (holdBox.contains (x, y)) << x << "," << y;
            }
    EXPECT_GT (changed, 20);
}

//==============================================================================
TEST_F (AnalysisPanelTest, ScopeAutoLevelButtonSitsAtTheBottomRight)
{
    ScopePanel panel (*processor, processor->oscilloscopeWindowMsParam);
    struct Case { int height, buttonY; };
    for (const auto& c : { Case { 407, 379 }, Case { 18, -10 }, Case { 17, -10 }, Case { 10, -17 } })
    {
        panel.setSize (528, c.height);
        EXPECT_EQ (panel.getAutoLevelButton().getBounds(), juce::Rectangle<int> (429, c.buttonY, 88, 20)) << c.height;
    }
    EXPECT_EQ (panel.getAutoLevelButton().getButtonText(), "Auto Level: On");
    panel.setSize (528, 407);
    EXPECT_EQ (panel.computePlotArea(), juce::Rectangle<float> (23, 46, 482, 314));
}

TEST_F (AnalysisPanelTest, ScopeDragZoomsAndTheReleaseStoresBoth)
{
    if (! scopeOnScreen (true))
        GTEST_SKIP() << "needs a display";
    auto& panel = *scopeOnEditor;
    auto& window = param (paramId::oscilloscopeWindowMs);
    auto& level = param (paramId::oscilloscopeManualInvPeak);
    ASSERT_FALSE (panel.isAutoLevel());
    const auto p = onPlot;

    scopeMouse->press (p, juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (panel.isFrozen());
    EXPECT_EQ (panel.getWindowSamples(), 480);
    scopeMouse->press (p.translated (45.0f, -45.0f), juce::ModifierKeys::leftButtonModifier);   // a drag
    EXPECT_EQ (panel.getWindowSamples(), 240);
    EXPECT_FLOAT_EQ (panel.getManualLevel(), 2.0f);
    EXPECT_EQ (gestures.sequence (&window) + gestures.sequence (&level), "");
    scopeMouse->release (p.translated (45.0f, -45.0f));
    const float stored = panel.getManualLevel();   // as the parameter gives it back
    EXPECT_FALSE (panel.isFrozen());
    EXPECT_EQ (gestures.sequence (&window), "BSE");
    EXPECT_EQ (gestures.sequence (&level), "BSE");
    EXPECT_NEAR (plain (paramId::oscilloscopeWindowMs), 5.0f, 1e-3f);
    EXPECT_NEAR (plain (paramId::oscilloscopeManualInvPeak), 2.0f, 1e-4f);

    // To the left doubles; with auto level on the level stays.
    setPlain (paramId::oscilloscopeAutoLevel, 1.0f);
    edtest::pump (20);
    scopeMouse->press (p, juce::ModifierKeys::leftButtonModifier);
    scopeMouse->press (p.translated (-45.0f, 45.0f), juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (panel.getWindowSamples(), 480);
    EXPECT_EQ (panel.getManualLevel(), stored);
    EXPECT_NEAR (stored, 2.0f, 1e-4f);
    scopeMouse->release (p.translated (-45.0f, 45.0f));
}

TEST_F (AnalysisPanelTest, ScopeDoubleClickResetsTheWindow)
{
    setPlain (paramId::oscilloscopeWindowMs, 40.0f);
    if (! scopeOnScreen (true))
        GTEST_SKIP() << "needs a display";
    auto& window = param (paramId::oscilloscopeWindowMs);
    auto& level = param (paramId::oscilloscopeManualInvPeak);

    // JUCE 7 order: down, up, down, up, then the double-click. The releases of the two clicks
    // leave the window and the manual level as they were and write nothing; the double-click then
    // sets 10 ms in a gesture of its own.
    scopeMouse->click (onPlot);
    scopeMouse->click (onPlot);
    EXPECT_FALSE (scopeOnEditor->isFrozen());
    EXPECT_EQ (scopeOnEditor->getWindowSamples(), 480);
    EXPECT_NEAR (plain (paramId::oscilloscopeWindowMs), 10.0f, 1e-4f);
    EXPECT_EQ (gestures.sequence (&window), "BSE");
    EXPECT_EQ (gestures.sequence (&level), "");
}

TEST_F (AnalysisPanelTest, ScopeWheelZoomsTimeOneGesturePerNotch)
{
    if (! scopeOnScreen (false))
        GTEST_SKIP() << "needs a display";
    FakeWheelClock clock;
    auto& window = param (paramId::oscilloscopeWindowMs);

    FakeWheelClock::current = wheelclock::lastWheelTime + 600.0;
    scopeMouse->wheel (onPlot, 0.0f, 0.1f);
    EXPECT_EQ (scopeOnEditor->getWindowSamples(), 469);   // 480 x 2^(-1/30)
    EXPECT_EQ (gestures.sequence (&window), "BSE");

    // Quick notches 5 ms apart step by exp (-5 / 26) of the way from 1/30 to 1/3 octave more.
    int expected = 469;
    for (int i = 0; i < 3; ++i)
    {
        FakeWheelClock::current += 5.0;
        const double step = std::exp (-5.0 / 26.0) * (1.0 / 3.0 - 1.0 / 30.0) + 1.0 / 30.0;
        expected = juce::jmax (240, juce::roundToInt (std::pow (2.0, -step) * expected));
        scopeMouse->wheel (onPlot, 0.0f, 0.1f);
        EXPECT_EQ (scopeOnEditor->getWindowSamples(), expected) << i;
    }

    const int before = scopeOnEditor->getWindowSamples();
    scopeMouse->wheel (onPlot, 0.0f, 0.0f);
    EXPECT_EQ (scopeOnEditor->getWindowSamples(), before);
    EXPECT_EQ (gestures.sequence (&window), "BSEBSEBSEBSE");
}

// Every write of the oscilloscope window, from the large scope and from the EQ backdrop, is a gesture
// of its own, and an action that leaves the stored window as it was writes nothing: a plain click,
// a double-click at 10 ms, a drag back to where it started, and the wheel at either end of the
// window's range (500 ms at 1x; at 8x the 131072 samples of the history, 341.33 ms, also when the
// stored value is the 500 ms of a session saved at 1x). The manual level follows the same rule.
TEST_F (AnalysisPanelTest, OscilloscopeWindowWritesAreOneGestureEachAndOnlyChanges)
{
    if (! scopeOnScreen (true))
        GTEST_SKIP() << "needs a display";
    FakeWheelClock clock;
    auto& window = param (paramId::oscilloscopeWindowMs);
    auto& level = param (paramId::oscilloscopeManualInvPeak);
    auto& scope = *scopeOnEditor;
    auto& mouse = *scopeMouse;
    const auto p = onPlot;
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const float clampMs = 131072.0f / 384.0f;   // 341.33 ms at 8 x 48 kHz

    // The backdrop of an EQ graph in "OSC", with a state of its own for each row.
    juce::Component surface;
    std::unique_ptr<EqBackdropState> state;
    std::unique_ptr<EqBackdrop> backdrop;
    auto backdropEvent = [&] (juce::Point<float> at, juce::Point<float> down, int ms, bool moved)
    {
        const juce::Time downTime (1000000);
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &surface, &surface,
                                 downTime + juce::RelativeTime::milliseconds (ms), down, downTime, 1, moved);
    };
    auto backdropWheel = [&] (float dy)
    {
        juce::MouseWheelDetails w {};
        w.deltaY = dy;
        FakeWheelClock::current = wheelclock::lastWheelTime + 600.0;
        backdrop->wheel (backdropEvent (p, p, 0, false), w);
    };
    auto scopeWheel = [&] (float dy)
    {
        FakeWheelClock::current = wheelclock::lastWheelTime + 600.0;
        mouse.wheel (p, 0.0f, dy);
    };
    auto scopeDrag = [&] (juce::Point<float> by, bool back)
    {
        mouse.press (p, left);
        mouse.press (p + by, left);
        if (back)
            mouse.press (p, left);
        mouse.release (back ? p : p + by);
    };

    struct Row
    {
        const char* what;
        int oversampling;
        float startMs;
        std::function<void()> act;
        const char* windowWrites;
        float endMs;
        const char* levelWrites;
    };
    const float zoomedIn = 469.0f / 48.0f;   // 480 samples x 2^(-1/30)
    const Row rows[] = {
        { "scope: wheel in", 0, 10.0f, [&] { scopeWheel (0.1f); }, "BSE", zoomedIn, "" },
        { "scope: wheel out at 500 ms", 0, 500.0f, [&] { scopeWheel (-0.1f); }, "", 500.0f, "" },
        { "scope: wheel out at the 8x clamp", 3, clampMs, [&] { scopeWheel (-0.1f); }, "", clampMs, "" },
        { "scope: wheel out at 8x from 500 ms", 3, 500.0f, [&] { scopeWheel (-0.1f); }, "", 500.0f, "" },
        { "scope: wheel in at the 8x clamp", 3, clampMs, [&] { scopeWheel (0.1f); }, "BSE",
          (float) juce::roundToInt (131072.0 * std::pow (2.0, -1.0 / 30.0)) / 384.0f, "" },
        { "scope: click", 0, 40.0f, [&] { mouse.click (p); }, "", 40.0f, "" },
        { "scope: double-click", 0, 40.0f, [&] { mouse.click (p); mouse.click (p); }, "BSE", 10.0f, "" },
        { "scope: double-click at 10 ms", 0, 10.0f, [&] { mouse.click (p); mouse.click (p); }, "", 10.0f, "" },
        { "scope: drag", 0, 10.0f, [&] { scopeDrag ({ 45.0f, -45.0f }, false); }, "BSE", 5.0f, "BSE" },
        { "scope: drag and back", 0, 10.0f, [&] { scopeDrag ({ 45.0f, -45.0f }, true); }, "", 10.0f, "" },
        { "backdrop: wheel in", 0, 10.0f, [&] { backdropWheel (0.1f); }, "BSE", zoomedIn, "" },
        { "backdrop: wheel out at 500 ms", 0, 500.0f, [&] { backdropWheel (-0.1f); }, "", 500.0f, "" },
        { "backdrop: wheel out at the 8x clamp", 3, clampMs, [&] { backdropWheel (-0.1f); }, "", clampMs, "" },
        { "backdrop: wheel out at 8x from 500 ms", 3, 500.0f, [&] { backdropWheel (-0.1f); }, "", 500.0f, "" },
        { "backdrop: drag", 0, 10.0f, [&]
          {
              backdrop->press (backdropEvent (p, p, 0, false));
              backdrop->drag (backdropEvent (p + juce::Point<float> (45.0f, 0.0f), p, 400, true));
              int action = -1;
              backdrop->release (backdropEvent (p + juce::Point<float> (45.0f, 0.0f), p, 400, true), action);
          }, "BSE", 5.0f, "" },
    };

    setPlain (paramId::scopeDisplayMode, 1.0f);
    for (const auto& r : rows)
    {
        // Samples captured at the row's rate: both displays measure the window in them.
        setPlain (paramId::oversampling, (float) r.oversampling);
        feed (Signal::sine, 512);
        setPlain (paramId::oscilloscopeWindowMs, r.startMs);
        setPlain (paramId::oscilloscopeManualInvPeak, 1.0f);
        scope.createComponentSnapshot (scope.getLocalBounds());   // the scope takes the window up
        state = std::make_unique<EqBackdropState>();
        backdrop = std::make_unique<EqBackdrop> (*processor, state.get(), nullptr);
        mouse.time += 5000;
        mouse.move (p);
        gestures.clear();

        r.act();
        edtest::pump (5);
        EXPECT_EQ (gestures.sequence (&window), r.windowWrites) << r.what;
        EXPECT_EQ (gestures.sequence (&level), r.levelWrites) << r.what;
        EXPECT_NEAR (plain (paramId::oscilloscopeWindowMs), r.endMs, 0.011f) << r.what;   // stored in 0.01 ms steps
    }
}

TEST_F (AnalysisPanelTest, SwitchingAutoLevelOffTakesTheWindowPeakOver)
{
    fillHistoryWithSquare (0.25f);
    ScopePanel panel (*processor, processor->oscilloscopeWindowMsParam);
    panel.setSize (528, 407);
    auto& level = param (paramId::oscilloscopeManualInvPeak);
    ASSERT_TRUE (panel.isAutoLevel());
    panel.createComponentSnapshot (panel.getLocalBounds());

    // The host (a restored session) switching auto level off keeps the stored manual level.
    setPlain (paramId::oscilloscopeManualInvPeak, 3.0f);
    setPlain (paramId::oscilloscopeAutoLevel, 0.0f);
    edtest::pump (20);
    ASSERT_FALSE (panel.isAutoLevel());
    EXPECT_FALSE (panel.isLevelTakeOverPending());
    panel.createComponentSnapshot (panel.getLocalBounds());
    EXPECT_NEAR (plain (paramId::oscilloscopeManualInvPeak), 3.0f, 1e-4f);
    EXPECT_EQ (panel.getAutoLevelButton().getButtonText(), "Auto Level: Off");
    setPlain (paramId::oscilloscopeAutoLevel, 1.0f);
    edtest::pump (20);
    ASSERT_TRUE (panel.isAutoLevel());
    gestures.clear();

    panel.getAutoLevelButton().triggerClick();   // asynchronous in JUCE
    edtest::pump (20);
    ASSERT_FALSE (panel.isAutoLevel());
    EXPECT_TRUE (panel.isLevelTakeOverPending());
    panel.createComponentSnapshot (panel.getLocalBounds());
    EXPECT_FALSE (panel.isLevelTakeOverPending());
    // 1 / 0.25, the left channel's peak: the window ends just after a rising edge and so begins one
    // sample into a high half-period, where no parabola raises the peak.
    EXPECT_FLOAT_EQ (panel.getManualLevel(), 4.0f);
    EXPECT_NEAR (plain (paramId::oscilloscopeManualInvPeak), 4.0f, 1e-3f);
    // The gesture of the button's own parameter is not the level's: the level is written without one.
    EXPECT_EQ (gestures.sequence (&level).substring (0, 1), "S");
    EXPECT_FALSE (gestures.sequence (&level).containsChar ('B'));

    // On, then off and on again before a paint: the take-over waits while auto level is on.
    for (int click = 0; click < 3; ++click)
    {
        panel.getAutoLevelButton().triggerClick();
        edtest::pump (20);
    }
    ASSERT_TRUE (panel.isAutoLevel());
    panel.createComponentSnapshot (panel.getLocalBounds());
    EXPECT_TRUE (panel.isLevelTakeOverPending());
}

TEST_F (AnalysisPanelTest, ManualLevelFromAnotherThreadRepaintsOnTheMessageThread)
{
    ScopePanel panel (*processor, processor->oscilloscopeWindowMsParam);
    panel.setSize (528, 407);
    std::thread host ([this] { setPlain (paramId::oscilloscopeManualInvPeak, 8.0f); });
    host.join();
    EXPECT_NEAR (panel.getManualLevel(), 8.0f, 1e-3f);
    edtest::pump (20);
    // The fixture fails the test if JUCE logged an assertion (a repaint off the message thread).
}

TEST_F (AnalysisPanelTest, ScopeWithoutAWindowParameterKeepsItsWindowToItself)
{
    if (! edtest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    FakeWheelClock clock;
    ScopePanel panel (*processor, nullptr);
    panel.setSize (528, 407);
    panel.addToDesktop (0);
    panel.setVisible (true);
    edtest::pump (50);
    ASSERT_NE (panel.getPeer(), nullptr);
    auto& window = param (paramId::oscilloscopeWindowMs);
    gestures.clear();

    panel.createComponentSnapshot (panel.getLocalBounds());
    EXPECT_EQ (panel.getWindowSamples(), 480);
    edtest::PeerMouse mouse (panel);
    FakeWheelClock::current = wheelclock::lastWheelTime + 600.0;
    mouse.wheel ({ 200, 150 }, 0.0f, -0.1f);
    EXPECT_EQ (panel.getWindowSamples(), 491);   // 480 x 2^(1/30)
    mouse.move ({ 200, 150 });
    mouse.press ({ 200, 150 }, juce::ModifierKeys::leftButtonModifier);
    mouse.press ({ 245, 150 }, juce::ModifierKeys::leftButtonModifier);
    mouse.release ({ 245, 150 });
    EXPECT_EQ (panel.getWindowSamples(), juce::roundToInt (491 * 0.5));
    EXPECT_EQ (gestures.sequence (&window), "");
    panel.removeFromDesktop();
}

//==============================================================================
// Pictures of the two panels and of the EQ backdrop with real signals.
TEST_F (AnalysisPanelTest, SnapshotsWithRealSignals)
{
    struct Picture { Signal signal; const char* name; float windowMs; };
    for (const auto& pic : { Picture { Signal::sine, "sine", 10.0f }, Picture { Signal::noise, "noise", 10.0f },
                             Picture { Signal::drum, "drum", 120.0f } })
    {
        SCOPED_TRACE (pic.name);
        setPlain (paramId::oscilloscopeWindowMs, pic.windowMs);
        // The drum: 62 ms into its fifth hit, so the window holds a tail and a clipped attack.
        feed (pic.signal, pic.signal == Signal::drum ? 51000 : 48000);
        AnalyzerWorker worker (*processor);
        ASSERT_TRUE (worker.runPass());

        SpectrumPanel spectrum (*processor, &worker);
        spectrum.setSize (528, 289);
        edtest::saveSnapshot (spectrum.createComponentSnapshot (spectrum.getLocalBounds(), true, 1.0f),
                              juce::String ("spectrum_") + pic.name);

        ScopePanel scope (*processor, processor->oscilloscopeWindowMsParam);
        scope.setSize (528, 407);
        scope.createComponentSnapshot (scope.getLocalBounds());   // the first frame takes the template
        const auto scopeImage = scope.createComponentSnapshot (scope.getLocalBounds(), true, 1.0f);
        edtest::saveSnapshot (scopeImage, juce::String ("scope_") + pic.name);
        EXPECT_EQ (edtest::argb (scopeImage, 264, 40), 0xff1c1c1eu);   // inside the frame, above the plot

        // The backdrop behind an EQ graph's curves, in both of its kinds, on the graph's background.
        EqBackdropState state;
        EqBackdrop backdrop (*processor, &state, &worker);
        for (int mode : { 0, 2 })
        {
            setPlain (paramId::scopeDisplayMode, (float) mode);
            juce::Image image (juce::Image::ARGB, 528, 375, true);
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xff2c2c2e));
            const juce::Rectangle<float> plot (8.0f, 2.0f, 509.0f, 338.0f);
            backdrop.draw (g, plot);
            backdrop.drawLabels (g, plot);
            edtest::saveSnapshot (image, juce::String ("eq_backdrop_") + (mode == 0 ? "fft_" : "osc_") + pic.name);
        }
    }
}

// The whole window on a running signal, for a person to look at (and for the README's picture).
TEST_F (AnalysisPanelTest, SnapshotOfTheRunningWindow)
{
    setPlain (paramId::threshold, -6.0f);
    setPlain (paramId::oscilloscopeWindowMs, 25.0f);
    // Three bands on the input strip: a high-pass, a low bell up and a presence dip.
    struct Band { int index; float type, freq, gain; };
    for (const auto& b : { Band { 0, 4.0f, 30.0f, 0.0f }, Band { 1, 0.0f, 110.0f, 4.0f }, Band { 2, 0.0f, 2500.0f, -3.0f } })
    {
        const juce::String id = "preBand" + juce::String (b.index);
        setPlain (id + "Type", b.type);
        setPlain (id + "FreqHz", b.freq);
        setPlain (id + "GainDb", b.gain);
        setPlain (id + "Bypass", 0.0f);
        setPlain (id + "InUse", 1.0f);
    }
    feed (Signal::mix, 51000);
    if (! openOnScreen())
        GTEST_SKIP() << "needs a display";
    auto& ed = *editor;
    EXPECT_EQ (ed.getWidth(), 1080);
    EXPECT_EQ (ed.getHeight(), 750);

    // The editor's tick wakes its analyser; wait for its first result, then let the panels repaint.
    AnalyzerSnapshot s;
    for (int i = 0; i < 200 && ! Access::worker (ed).copyLatestSnapshot (s); ++i)
        edtest::pump (20);
    ASSERT_GT (s.fftSize, 0);
    auto& meters = ProcessorTestAccess::meters (*processor);
    meters.meterLevels[0] = 0.9f;
    meters.meterLevels[1] = 0.8f;
    meters.meterLevels[2] = 1.0f;
    meters.meterLevels[3] = 0.95f;
    edtest::pump (100);

    const auto image = ed.createComponentSnapshot (ed.getLocalBounds(), true, 1.0f);
    edtest::saveSnapshot (image, "editor_1080x750_running");
}
