/*
 * Draws the large oscilloscope and turns mouse gestures into changes of its time window and manual
 * level. Each paint either copies the newest output history or reuses the copy taken at the last
 * press, aligns a window of windowSamples samples in it, measures its peak and draws both channels
 * at an automatic or manual level. A press freezes that copy; a drag zooms from the values held at
 * the press; the release writes only what changed to the parameters. The window is counted in
 * samples at lastShownRate, so it is rescaled whenever the shown rate changes. manualLevel is
 * atomic because the parameter listener may store into it from another thread.
 */
#include "editor/analysis/ScopePanel.h"

#include "editor/ParameterValue.h"
#include "editor/analysis/SpectrumDrawing.h"
#include "editor/look/FontOptions.h"
#include "editor/look/TolvanePalette.h"
#include "editor/widgets/MainKnobs.h"
#include "engine/processor/ParameterIds.h"
#include "engine/processor/PluginProcessor.h"

#include <cmath>

ScopePanel::ScopePanel (TolvaneVintreyClipperProcessor& p, juce::RangedAudioParameter* window)
    : processor (p), windowParam (window), manualLevelParam (p.oscilloscopeManualInvPeakParam)
{
    setTooltip ("Drag left/right to zoom time, up/down to zoom level (when Auto Level is off). Scroll zooms time; hold freezes.");
    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    setMouseClickGrabsKeyboardFocus (false);
    // Both frozen buffers start as maxWindowSamples zeros, the length that paint reads and
    // mouseDown copies into.
    frozenLeft.assign ((size_t) maxWindowSamples, 0.0f);
    frozenRight.assign ((size_t) maxWindowSamples, 0.0f);

    addAndMakeVisible (autoLevelButton);
    autoLevelButton.setClickingTogglesState (true);
    autoLevelButton.setWantsKeyboardFocus (false);
    autoLevelButton.setTooltip ("Auto Level automatically sets waveform level.");
    updateAutoLevelButton();
    // The button follows "oscilloscopeAutoLevel" quietly, so that only the user's own clicks reach
    // onClick: a host that restores auto level off must not replace the stored manual level.
    if (auto* autoLevel = processor.apvts.getParameter (paramId::oscilloscopeAutoLevel))
    {
        autoLevelAttachment = std::make_unique<juce::ParameterAttachment> (*autoLevel, [this] (float value)
        {
            autoLevelButton.setToggleState (value >= 0.5f, juce::dontSendNotification);
            updateAutoLevelButton();
            repaint();
        });
        // This sets the toggle from the parameter's current value without a notification, so
        // onClick does not run during construction.
        autoLevelAttachment->sendInitialUpdate();
    }

    if (manualLevelParam != nullptr)
    {
        // The listener added next keeps this value in step with later changes of the parameter.
        manualLevel.store (clampDisplayLevel (plainValueOf (*manualLevelParam)), std::memory_order_relaxed);
        manualLevelParam->addListener (this);
    }

    autoLevelButton.onClick = [this]
    {
        const bool on = autoLevelButton.getToggleState();
        if (autoLevelAttachment != nullptr)
            autoLevelAttachment->setValueAsCompleteGesture (on ? 1.0f : 0.0f);
        if (! on)
            takeOverLevelPending = true;
        repaint();
    };
    autoLevelButton.onStateChange = [this] { updateAutoLevelButton(); };
    updateAutoLevelButton();
}

ScopePanel::~ScopePanel()
{
    if (manualLevelParam != nullptr)
        manualLevelParam->removeListener (this);
    // Drops any repaint that parameterValueChanged queued but that has not run yet.
    repaintPoster.cancelPendingUpdate();
}

void ScopePanel::updateAutoLevelButton()
{
    autoLevelButton.setButtonText (autoLevelButton.getToggleState() ? "Auto Level: On" : "Auto Level: Off");
    autoLevelButton.setColour (juce::TextButton::buttonColourId, palette::panel.withAlpha (0.92f));
    autoLevelButton.setColour (juce::TextButton::buttonOnColourId, palette::face.withAlpha (0.95f));
    autoLevelButton.setColour (juce::TextButton::textColourOffId, palette::greyText);
    autoLevelButton.setColour (juce::TextButton::textColourOnId, palette::accent);
}

void ScopePanel::parameterValueChanged (int, float newValue)
{
    // Only the atomic store and the async trigger happen here, so the call is the same on any
    // thread; the repaint runs later on the message thread.
    manualLevel.store (clampDisplayLevel (manualLevelParam->convertFrom0to1 (newValue)), std::memory_order_relaxed);
    repaintPoster.triggerAsyncUpdate();
}

//==============================================================================
void ScopePanel::resized()
{
    // The button is 88 x 20, 11 px from the right edge; for a height of 200, (400 - 35) / 2 - 10 =
    // 172 in integer math.
    autoLevelButton.setBounds (getWidth() - 99, (2 * getHeight() - 35) / 2 - 10, 88, 20);
}

double ScopePanel::captureRate() const
{
    // The analyzer's rate is used when it is above 1 and finite, then the processing rate, then
    // 48000.
    const double captured = processor.getAnalyzerConfiguration().rate;
    if (captured > 1.0 && std::isfinite (captured))
        return captured;
    const double rate = processor.getProcessingSampleRate();
    return rate > 0.0 ? rate : 48000.0;
}

double ScopePanel::windowRate() const
{
    // Before the first paint or press sets lastShownRate, windows are measured at 48000.
    return lastShownRate > 1.0 ? lastShownRate : 48000.0;
}

int ScopePanel::defaultWindowSamples() const
{
    const double r = windowRate();
    // Ten milliseconds: 480 samples at 48000, before the clamp.
    return clampScaledWindow (r * 0.01, r);
}

void ScopePanel::ensureWindowSamples()
{
    const double r = windowRate();
    // Without a parameter the default is used only while no window is set. With one, the stored ms
    // are read only when not frozen and no window is set yet (10 ms at 44100 gives 441), so a
    // frozen zoom is kept. The final clamp applies in every case.
    if (windowParam == nullptr)
    {
        if (windowSamples <= 0)
            windowSamples = defaultWindowSamples();
    }
    else if (! frozen && windowSamples <= 0)
    {
        windowSamples = clampScaledWindow (plainValueOf (*windowParam) * 0.001 * r, r);
    }
    windowSamples = clampWindowSamples (windowSamples, r);
}

void ScopePanel::storeWindowParameter()
{
    if (windowParam == nullptr)
        return;
    const double rate = windowRate();
    ensureWindowSamples();
    const auto& range = windowParam->getNormalisableRange();
    // Samples back to ms at the shown rate: 960 samples at 96000 give 10 ms, then limited to the
    // parameter's range.
    const float ms = juce::jlimit (range.start, range.end, (float) windowSamples * 1000.0f / (float) rate);
    setParameterInGestureIfChanged (*windowParam, ms);
}

void ScopePanel::storeManualLevel (bool withGesture)
{
    // Nothing is written while auto level is on. The clamped value is also stored back, so the
    // panel shows what the host receives.
    if (manualLevelParam == nullptr || isAutoLevel())
        return;
    const auto& range = manualLevelParam->getNormalisableRange();
    const float v = juce::jlimit (range.start, range.end, manualLevel.load (std::memory_order_relaxed));
    manualLevel.store (v, std::memory_order_relaxed);
    if (withGesture)
        manualLevelParam->beginChangeGesture();
    manualLevelParam->setValueNotifyingHost (manualLevelParam->convertTo0to1 (v));
    if (withGesture)
        manualLevelParam->endChangeGesture();
}

//==============================================================================
juce::Rectangle<float> ScopePanel::computePlotArea() const
{
    juce::Rectangle<float> title;
    auto plot = scopeFrameInnerArea (getLocalBounds().toFloat(), title, 24.0f).reduced (12.0f);
    // A negative width or height is set to zero.
    plot.setSize (juce::jmax (0.0f, plot.getWidth()), juce::jmax (0.0f, plot.getHeight()));
    return plot;
}

void ScopePanel::paint (juce::Graphics& g)
{
    juce::Rectangle<float> title;
    const auto inner = drawScopeFrame (g, getLocalBounds().toFloat(), title, 24.0f);
    drawLegend (g, title, { { utf8Text ("Oscilloscope \xe2\x80\x94 Output "), palette::greyText }, { "L", palette::traceGreen },
                            { " / ", palette::greyText }, { "R", palette::traceRed } }, legend);
    const auto plot = computePlotArea();

    // Held samples are measured and labelled at the rate they were captured at.
    const double rate = frozen && frozenRate > 1.0 ? frozenRate : captureRate();
    // The shown rate changes only when it moves by more than 0.5 Hz.
    if (std::abs (rate - lastShownRate) > 0.5)
        lastShownRate = rate;

    // While live, the window follows the parameter on every paint, so host changes to it are
    // shown.
    if (! frozen && windowParam != nullptr)
        windowSamples = clampScaledWindow (plainValueOf (*windowParam) * 0.001 * windowRate(), windowRate());
    ensureWindowSamples();

    const float* left = frozenLeft.data();
    const float* right = frozenRight.data();
    if (! frozen)
    {
        // Once the vectors are large enough, the resize allocates nothing more.
        liveHistoryLeft.resize ((size_t) maxWindowSamples);
        liveHistoryRight.resize ((size_t) maxWindowSamples);
        processor.copyOutputHistory (liveHistoryLeft.data(), liveHistoryRight.data(), maxWindowSamples);
        left = liveHistoryLeft.data();
        right = liveHistoryRight.data();
    }

    const int n = juce::jmin (windowSamples, maxWindowSamples);
    AlignedWindow aligned;
    // The alignment is searched on the left channel only; both traces use its end index and
    // fraction.
    findAlignedStart (alignState, aligned, left, maxWindowSamples, n, rate);

    const int start = juce::jmax (aligned.endIndex - n, 0);
    const float peak = juce::jmax (peakOfRange (right, maxWindowSamples, start, n),
                                   peakOfRange (left, maxWindowSamples, start, n), 1e-9f);
    // The follower gets the window's length in ms: 480 samples at 48000 give 10.
    const float followed = followAutoLevel (autoLevelState, peak, (double) n * 1000.0 / rate);

    // The take-over uses the raw peak, not the followed one, and is stored without a gesture of
    // its own.
    if (takeOverLevelPending && ! isAutoLevel())
    {
        manualLevel.store (clampDisplayLevel (1.0f / peak), std::memory_order_relaxed);
        takeOverLevelPending = false;
        storeManualLevel (false);
    }

    const float level = clampDisplayLevel (isAutoLevel() ? 1.0f / followed : manualLevel.load (std::memory_order_relaxed));

    g.setColour (palette::outline.withAlpha (0.32f));
    // A centre line at half height, inset 6 px from each side.
    g.drawHorizontalLine ((int) (plot.getY() + plot.getHeight() * 0.5f), plot.getX() + 6.0f, plot.getRight() - 6.0f);

    // The left trace is drawn first and thicker (1.5 against 1.2), so the right one lies over it;
    // both share one path object.
    drawWaveform (g, plot, left, aligned.endIndex, n, palette::window.interpolatedWith (palette::traceGreen, 0.92f), 1.5f,
                  level, waveformPath, aligned.fraction);
    drawWaveform (g, plot, right, aligned.endIndex, n, palette::window.interpolatedWith (palette::traceRed, 0.9f), 1.2f,
                  level, waveformPath, aligned.fraction);

    // The label goes in the inner frame area, not in the plot, at the top right.
    drawTimeLabels (g, inner, rate, n);
}

void ScopePanel::drawTimeLabels (juce::Graphics& g, juce::Rectangle<float> area, double rate, int window)
{
    g.setColour (palette::greyText.withAlpha (0.78f));
    g.setFont (makeFont (10.5f));
    g.drawText (formatWindowLength (window, rate),
                juce::Rectangle<int> (juce::roundToInt (area.getX() + 6.0f), juce::roundToInt (area.getY()),
                                      juce::roundToInt (juce::jmax (area.getWidth() - 12.0f, 0.0f)),
                                      juce::roundToInt (juce::jmin (area.getHeight(), 16.0f))),
                juce::Justification::topRight, true);
}

//==============================================================================
void ScopePanel::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;

    // The window is settled at the old rate before the copy's rate replaces it.
    ensureWindowSamples();
    frozenLeft.resize ((size_t) maxWindowSamples);
    frozenRight.resize ((size_t) maxWindowSamples);
    frozenRate = captureRate();
    processor.copyOutputHistory (frozenLeft.data(), frozenRight.data(), maxWindowSamples);
    if (std::abs (frozenRate - lastShownRate) > 0.5)
    {
        // The window is kept in samples of the shown rate: carried over to the copy's.
        windowSamples = clampWindowSamples (juce::roundToInt (windowSamples * frozenRate / windowRate()), frozenRate);
        lastShownRate = frozenRate;
    }
    frozen = true;
    dragOrigin = e.position;
    // Drags scale from these values, not step by step, so dragging back to the start restores them
    // exactly.
    windowAtDragStart = windowSamples;
    levelAtDragStart = manualLevel.load (std::memory_order_relaxed);
    repaint();
}

void ScopePanel::mouseDrag (const juce::MouseEvent& e)
{
    if (! frozen)
        return;

    // Each 45 px to the right halves the window (480 becomes 240) and each 45 px to the left
    // doubles it; vertically, each 45 px upward doubles the level, since y grows downward.
    windowSamples = clampScaledWindow (std::pow (2.0, -(double) (e.position.x - dragOrigin.x) / 45.0) * windowAtDragStart,
                                       windowRate());
    if (! isAutoLevel())
        manualLevel.store (clampDisplayLevel ((float) std::pow (2.0, -(double) (e.position.y - dragOrigin.y) / 45.0) * levelAtDragStart),
                           std::memory_order_relaxed);
    repaint();
}

void ScopePanel::mouseUp (const juce::MouseEvent&)
{
    if (! frozen)
        return;

    // What the press left as it was (a click, or a drag back to where it started) is not written:
    // the host would see a change of nothing.
    frozen = false;
    if (windowSamples != windowAtDragStart)
        storeWindowParameter();
    if (manualLevel.load (std::memory_order_relaxed) != levelAtDragStart)
        storeManualLevel (true);
    repaint();
}

void ScopePanel::mouseDoubleClick (const juce::MouseEvent&)
{
    // The parameter gets 10 ms in a gesture only when that changes it; the window is then reset to
    // the default at the shown rate.
    frozen = false;
    if (windowParam != nullptr)
        setParameterInGestureIfChanged (*windowParam, 10.0f);
    windowSamples = defaultWindowSamples();
    repaint();
}

void ScopePanel::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (wheel.deltaX == 0.0f && wheel.deltaY == 0.0f)
        return;

    ensureWindowSamples();
    const float step = wheelStepWithAcceleration (e, 1.0f / 30.0f, 1.0f / 3.0f, 26.0f, wheel.isSmooth, 0.15f);
    // A positive deltaY shrinks the window by 2^-step. A purely horizontal scroll (deltaY 0)
    // widens it instead.
    const double factor = std::pow (2.0, wheel.deltaY > 0.0f ? -(double) step : (double) step);
    const int before = windowSamples;
    windowSamples = clampScaledWindow (factor * windowSamples, windowRate());
    // At an end of the window's range the step changes nothing, and nothing is written.
    if (windowSamples != before)
        storeWindowParameter();
    repaint();
}
