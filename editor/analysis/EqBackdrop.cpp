/*
 * Draws the EQ graph's backdrop behind its curves: a live or held spectrum from the analyser, or
 * the processor's output waveform. It also turns mouse input on the graph into holds, freezes,
 * zooms and parameter writes. The scope mode parameter picks off, spectrum or one of two waveform
 * modes, and the state object keeps the held snapshot, the frozen copy, window length, manual
 * level and drag origins between calls. A press holds or freezes and a drag zooms the frozen copy.
 * A release either restores the view and reports a click action for runClickAction, or writes the
 * zoom to the parameters. The label's backing is drawn inside draw, its text later by drawLabels.
 */
#include "editor/analysis/EqBackdrop.h"

#include "editor/ParameterValue.h"
#include "editor/analysis/SpectrumDrawing.h"
#include "editor/eq/EqGraphGeometry.h"
#include "editor/look/FontOptions.h"
#include "editor/look/TolvanePalette.h"
#include "editor/widgets/MainKnobs.h"
#include "engine/processor/PluginProcessor.h"

#include <cmath>

namespace
{

// The curves' part of the plot: right of the graph's dB scale.
struct CurveSpan
{
    // left is the x where the curves begin; width is never below 1 px.
    float left, width;
};

CurveSpan curveSpan (juce::Rectangle<float> plot)
{
    const float left = EqPlotGeometry { plot }.curveLeft();
    // Even when the dB scale covers the whole plot, the span keeps a width of 1 px.
    return { left, juce::jmax (plot.getRight() - left, 1.0f) };
}
} // namespace

int pendingClickDelayMs (int doubleClickTimeoutMs, int pressLengthMs)
{
    // The rest of the double-click timeout after the press, at least 1 ms, plus 30 ms: a 400 ms
    // timeout and a 120 ms press give 310 ms, and a 500 ms press gives 31 ms.
    return juce::jmax (doubleClickTimeoutMs - pressLengthMs, 1) + 30;
}

//==============================================================================
EqBackdrop::EqBackdrop (TolvaneVintreyClipperProcessor& p, EqBackdropState* s, AnalyzerWorker* a)
    : processor (p), state (s), analyzer (a)
{
}

ScopeDisplayMode EqBackdrop::getScopeDisplayMode() const
{
    // Off when there is no state, which press, draw, wheel and labelText rely on before they
    // dereference state.
    auto* mode = processor.scopeDisplayModeParam;
    if (state == nullptr || mode == nullptr)
        return ScopeDisplayMode::off;
    // The plain value is rounded and clamped to 0 .. 3, e.g. 2.6 gives 3.
    return (ScopeDisplayMode) juce::jlimit (0, 3, juce::roundToInt (plainValueOf (*mode)));
}

double EqBackdrop::getRate() const
{
    const double rate = processor.getProcessingSampleRate();
    return rate > 0.0 ? rate : 48000.0;
}

double EqBackdrop::getWaveformRate() const
{
    // A frozen copy keeps the rate it was taken at, so its window length and label stay in that
    // copy's samples.
    if (state != nullptr && state->frozen && state->frozenRate > 0.0)
        return state->frozenRate;
    const double rate = processor.getAnalyzerConfiguration().rate;
    // The rings' configured rate, else the processing rate, else 48000 Hz.
    return rate > 1.0 && std::isfinite (rate) ? rate : getRate();
}

int EqBackdrop::clampWindow (double samples) const
{
    return clampScaledWindow (samples, getWaveformRate());
}

void EqBackdrop::syncWindow()
{
    // A window already set is kept. Only an unset one is derived from the parameter, e.g. 10 ms at
    // 48 kHz gives 480 samples before clamping.
    if (state->windowSamples > 0)
        return;
    auto* window = processor.oscilloscopeWindowMsParam;
    const float ms = window != nullptr ? plainValueOf (*window) : 10.0f;
    state->windowSamples = clampWindow (ms * 0.001 * getWaveformRate());
}

void EqBackdrop::storeWindowParameter()
{
    auto* window = processor.oscilloscopeWindowMsParam;
    if (window == nullptr)
        return;
    syncWindow();
    const auto& range = window->getNormalisableRange();
    // Samples back to milliseconds at the waveform rate, within the parameter's range: 960 samples
    // at 48 kHz store 20 ms.
    const float ms = juce::jlimit (range.start, range.end, (float) (state->windowSamples * 1000.0 / getWaveformRate()));
    setParameterInGestureIfChanged (*window, ms);
}

void EqBackdrop::followManualLevel()
{
    // While frozen the level belongs to the drag, so the parameter does not overwrite it.
    if (state->frozen)
        return;
    auto* level = processor.oscilloscopeManualInvPeakParam;
    state->manualLevel = level != nullptr ? clampDisplayLevel (plainValueOf (*level)) : 1.0f;
}

//==============================================================================
void EqBackdrop::draw (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto mode = getScopeDisplayMode();
    const auto span = curveSpan (plot);
    // Nothing is drawn when off or when the curve span or the plot is under 16 px.
    if (mode == ScopeDisplayMode::off || span.width < 16.0f || plot.getHeight() < 16.0f)
        return;

    auto& s = *state;
    if (mode == ScopeDisplayMode::fft)
    {
        // A held snapshot wins. The live one is copied into the state's own snapshot, whose
        // vectors are reused from frame to frame.
        const AnalyzerSnapshot* snapshot = &s.heldSnapshot;
        if (! s.spectrumHeld)
        {
            if (analyzer == nullptr || ! analyzer->copyLatestSnapshot (s.liveSnapshot))
                return;
            snapshot = &s.liveSnapshot;
        }
        // fftSize 0 means no result has arrived yet, e.g. a hold pressed before the first pass.
        if (snapshot->fftSize <= 0)
            return;

        const double rate = snapshot->sampleRate > 0.0 ? snapshot->sampleRate : 48000.0;
        // The spectrum leaves out the plot's bottom 16 px, and its clip another 3 px.
        const float h = juce::jmax (plot.getHeight() - 16.0f, 0.0f);
        const juce::Rectangle<float> area (span.left, plot.getY(), span.width, h);
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (juce::roundToInt (span.left), juce::roundToInt (plot.getY()), juce::roundToInt (span.width),
                            juce::roundToInt (juce::jmax (h - 3.0f, 0.0f)));
        // The bins at the rate they were captured at, on the graph's own frequency axis.
        drawSpectrum (g, area, snapshot->drySpectrum, snapshot->fftSize, rate, getRate(),
                      palette::panel.interpolatedWith (palette::traceGreen, 0.55f), s.decibelScale, 1.2f);
        // The processed spectrum is drawn after the dry one, so it lies on top.
        drawSpectrum (g, area, snapshot->processedSpectrum, snapshot->fftSize, rate, getRate(),
                      palette::panel.interpolatedWith (palette::traceRed, 0.55f), s.decibelScale, 1.2f);
        // The backing covers the spectrum but is drawn before the curves, nodes and label text.
        drawLabelBacking (g, plot);
        return;
    }

    const double rate = getWaveformRate();
    const float* left = nullptr;
    const float* right = nullptr;
    // The frozen copy is used only when both channels hold the full history; otherwise the live
    // output is read.
    if (s.frozen && (int) s.frozenLeft.size() == maxWindowSamples && (int) s.frozenRight.size() == maxWindowSamples)
    {
        left = s.frozenLeft.data();
        right = s.frozenRight.data();
    }
    else
    {
        // resize reallocates only when the size changes, so each live frame reuses the history
        // buffers.
        s.liveHistoryLeft.resize ((size_t) maxWindowSamples);
        s.liveHistoryRight.resize ((size_t) maxWindowSamples);
        processor.copyOutputHistory (s.liveHistoryLeft.data(), s.liveHistoryRight.data(), maxWindowSamples);
        left = s.liveHistoryLeft.data();
        right = s.liveHistoryRight.data();
        // Live, the window follows the parameter on every frame at the current rate; frozen, the
        // drag's value stands.
        if (auto* window = processor.oscilloscopeWindowMsParam)
            s.windowSamples = clampScaledWindow (plainValueOf (*window) * 0.001 * rate, rate);
    }
    syncWindow();
    followManualLevel();

    // The window never exceeds the history.
    const int n = juce::jmin (s.windowSamples, maxWindowSamples);
    AlignedWindow aligned;
    findAlignedStart (s.alignState, aligned, left, maxWindowSamples, n, rate);
    // Clamped at 0 so the peak range stays inside the history.
    const int start = juce::jmax (0, aligned.endIndex - n);
    // The floor keeps silence from giving a zero peak.
    const float peak = juce::jmax (peakOfRange (left, maxWindowSamples, start, n),
                                   peakOfRange (right, maxWindowSamples, start, n), 1e-9f);
    // The window's length in milliseconds, e.g. 480 samples at 48 kHz is 10 ms.
    const float followed = followAutoLevel (s.autoLevelState, peak, (double) n * 1000.0 / rate);
    // In the automatic mode the scale is the inverse of the followed peak; in the other waveform
    // mode it is the manual level.
    const float level = clampDisplayLevel (mode == ScopeDisplayMode::oscA ? 1.0f / followed : s.manualLevel);

    const juce::Rectangle<float> area (span.left, plot.getY() + 2.0f, span.width, juce::jmax (plot.getHeight() - 4.0f, 0.0f));
    drawWaveform (g, area, left, aligned.endIndex, n, palette::panel.interpolatedWith (palette::traceGreen, 0.55f), 1.4f,
                  level, s.waveformPath, aligned.fraction);
    // The right channel, thinner and in red, is drawn over the left.
    drawWaveform (g, area, right, aligned.endIndex, n, palette::panel.interpolatedWith (palette::traceRed, 0.55f), 1.1f,
                  level, s.waveformPath, aligned.fraction);
    drawLabelBacking (g, plot);
}

bool EqBackdrop::labelText (juce::String& text)
{
    // No label when off. In spectrum mode it shows only while a hold lasts; in the waveform modes
    // it shows the window length.
    const auto mode = getScopeDisplayMode();
    if (mode == ScopeDisplayMode::off)
        return false;
    if (mode == ScopeDisplayMode::fft)
    {
        if (! state->spectrumHeld)
            return false;
        text = "HOLD";
        return true;
    }
    // syncWindow first, so the label never shows an unset window.
    syncWindow();
    text = formatWindowLength (state->windowSamples, getWaveformRate());
    return true;
}

namespace
{
juce::Rectangle<int> labelBox (juce::Rectangle<float> plot)
{
    const auto span = curveSpan (plot);
    const int w = juce::roundToInt (span.width);
    // The box starts 5 px right of the curves and is 10 px narrower than them (0 wide under 11 px)
    // and at most 14 px high.
    return { juce::roundToInt (span.left) + 5, juce::roundToInt (plot.getY()), w >= 11 ? w - 10 : 0,
             juce::jlimit (0, 14, juce::roundToInt (plot.getHeight())) };
}

juce::Font labelFont()
{
    return makeFont (10.5f);
}
} // namespace

void EqBackdrop::drawLabelBacking (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // In the graph's colour, over the spectrum or the traces and under the curves, the nodes and
    // the text (drawn later): what the backdrop draws does not run through the label.
    juce::String text;
    if (! labelText (text))
        return;
    // Measured with the font drawLabels uses, so the backing matches the text drawn later.
    const auto backing = labelBackingArea (labelBox (plot), labelFont().getStringWidthFloat (text));
    if (backing.isEmpty())
        return;
    g.setColour (palette::panel);
    g.fillRoundedRectangle (backing, 3.0f);
}

void EqBackdrop::drawLabels (juce::Graphics& g, juce::Rectangle<float> plot)
{
    juce::String text;
    if (! labelText (text))
        return;
    g.setColour (palette::greyText.withAlpha (0.78f));
    g.setFont (labelFont());
    g.drawText (text, labelBox (plot), juce::Justification::topLeft, true);
}

juce::Rectangle<float> labelBackingArea (juce::Rectangle<int> textBox, float textWidth)
{
    // An empty box gives an empty backing, which drawLabelBacking skips.
    if (textBox.isEmpty())
        return {};
    // The text sits top-left in its box; the backing reaches 3 px beyond it on the left and right.
    const float width = juce::jmin ((float) textBox.getWidth(), textWidth) + 6.0f;
    // For a 200 px box and 40 px of text: 46 px wide, starting 3 px left of the box.
    return { (float) textBox.getX() - 3.0f, (float) textBox.getY(), width, (float) textBox.getHeight() };
}

//==============================================================================
bool EqBackdrop::press (const juce::MouseEvent& e)
{
    const auto mode = getScopeDisplayMode();
    // Only the left button holds or freezes.
    if (mode == ScopeDisplayMode::off || ! e.mods.isLeftButtonDown())
        return false;

    auto& s = *state;
    if (mode == ScopeDisplayMode::fft)
    {
        // Without a result yet, copyLatestSnapshot leaves the held snapshot as it was, yet the
        // hold still begins.
        if (analyzer != nullptr)
            analyzer->copyLatestSnapshot (s.heldSnapshot);
        s.spectrumHeld = true;
        return true;
    }

    // The frozen buffers are sized once and then reused by each press.
    if ((int) s.frozenLeft.size() != maxWindowSamples || (int) s.frozenRight.size() != maxWindowSamples)
    {
        s.frozenLeft.assign ((size_t) maxWindowSamples, 0.0f);
        s.frozenRight.assign ((size_t) maxWindowSamples, 0.0f);
    }
    // The rate first: the copy is taken right after it, so it holds samples of that rate (unless
    // a block at a new rate runs in between, which the next live frame shows right).
    const double rate = getWaveformRate();
    processor.copyOutputHistory (s.frozenLeft.data(), s.frozenRight.data(), maxWindowSamples);
    syncWindow();
    followManualLevel();
    s.frozenRate = rate;
    s.frozen = true;
    // The origin and the starting window and level serve both the drag and a quick click's
    // restore.
    s.dragOrigin = e.position;
    s.windowAtDragStart = s.windowSamples;
    s.levelAtDragStart = s.manualLevel;
    return true;
}

bool EqBackdrop::drag (const juce::MouseEvent& e)
{
    const auto mode = getScopeDisplayMode();
    if (state == nullptr || ! state->frozen || (mode != ScopeDisplayMode::osc && mode != ScopeDisplayMode::oscA))
        return false;

    auto& s = *state;
    // Each 45 px to the right halves the window and each 45 px to the left doubles it: 90 px right
    // from 800 samples gives 200 before clamping. Vertically, only in the manual mode, each 45 px
    // down halves the level.
    s.windowSamples = clampWindow (std::pow (2.0, -(double) (e.position.x - s.dragOrigin.x) / 45.0) * s.windowAtDragStart);
    if (mode == ScopeDisplayMode::osc)
        s.manualLevel = clampDisplayLevel ((float) std::pow (2.0, -(double) (e.position.y - s.dragOrigin.y) / 45.0) * s.levelAtDragStart);
    return true;
}

EqBackdrop::Release EqBackdrop::release (const juce::MouseEvent& e, int& clickAction)
{
    clickAction = -1;
    if (state == nullptr)
        return Release::none;

    auto& s = *state;
    // A quick click is a click whose press lasted at most 250 ms.
    const bool quick = e.mouseWasClicked() && e.getLengthOfMousePress() <= 250;
    const bool single = e.getNumberOfClicks() == 1;
    Release result = Release::none;

    // Any release ends a hold; a quick single click asks for action 0, the dB-scale toggle.
    if (s.spectrumHeld)
    {
        s.spectrumHeld = false;
        if (quick && single)
            clickAction = 0;
        result = Release::held;
    }

    if (s.frozen)
    {
        const auto mode = getScopeDisplayMode();
        if (quick)
        {
            // A click leaves the view as it was.
            s.manualLevel = s.levelAtDragStart;
            s.windowSamples = s.windowAtDragStart;
            // The waveform modes report their own mode number as the action.
            if (single && (mode == ScopeDisplayMode::osc || mode == ScopeDisplayMode::oscA))
                clickAction = (int) mode;
        }
        else
        {
            // A drag or a long press stores what it zoomed, at the frozen copy's rate; what it left
            // as it was is not written back (the parameter may have moved on meanwhile).
            if (s.windowSamples != s.windowAtDragStart)
                storeWindowParameter();
            auto* level = processor.oscilloscopeManualInvPeakParam;
            if (level != nullptr && s.manualLevel != s.levelAtDragStart)
            {
                const auto& range = level->getNormalisableRange();
                // The difference is checked above, so the level is written in a gesture only when
                // the drag moved it.
                setParameterInGesture (*level, juce::jlimit (range.start, range.end, s.manualLevel));
            }
        }
        s.frozen = false;
        result = Release::frozen;
    }
    return result;
}

bool EqBackdrop::wheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& w)
{
    const auto mode = getScopeDisplayMode();
    if (mode != ScopeDisplayMode::osc && mode != ScopeDisplayMode::oscA)
        return false;

    const float step = wheelStepWithAcceleration (e, 1.0f / 30.0f, 1.0f / 3.0f, 26.0f, w.isSmooth, 0.15f);
    syncWindow();
    // The step is a power of two: wheeling up shrinks the window by 2^step and wheeling down grows
    // it, e.g. 480 samples and a step of 1/30 give about 469 before clamping.
    const double factor = std::pow (2.0, w.deltaY > 0.0f ? -(double) step : (double) step);
    const int before = state->windowSamples;
    state->windowSamples = clampWindow (factor * before);
    // At an end of the window's range the step changes nothing, and nothing is written.
    if (state->windowSamples != before)
        storeWindowParameter();
    return true;
}

bool EqBackdrop::runClickAction (int action)
{
    if (action < 0 || state == nullptr)
        return false;

    if (action == 0)
    {
        // Action 0 toggles the spectrum's dB scale and is the only action that returns true.
        state->decibelScale = ! state->decibelScale;
        return true;
    }

    // 1 or 2: the click's scope mode, switched over only if it is still the current one.
    const auto clicked = (ScopeDisplayMode) action;
    auto* mode = processor.scopeDisplayModeParam;
    // Only if the mode is still the clicked one, so a click whose mode has changed since does
    // nothing.
    if ((clicked == ScopeDisplayMode::osc || clicked == ScopeDisplayMode::oscA) && mode != nullptr
        && clicked == getScopeDisplayMode())
    {
        const auto other = clicked == ScopeDisplayMode::osc ? ScopeDisplayMode::oscA : ScopeDisplayMode::osc;
        // Switches to the other waveform mode, set on the parameter through its normalised value.
        mode->setValueNotifyingHost (mode->convertTo0to1 ((float) (int) other));
    }
    return false;
}
