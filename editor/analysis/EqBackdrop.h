#pragma once

#include "editor/analysis/AnalyzerWorker.h"
#include "editor/eq/EqBackdropState.h"
#include "engine/processor/ParameterIds.h"

#include <juce_gui_basics/juce_gui_basics.h>

class TolvaneVintreyClipperProcessor;

// The backdrop of one EQ graph: the spectrum ("FFT") or the output waveform ("OSC" with a manual
// level, "OSC-A" with an automatic one) behind the curves, chosen by "scopeDisplayMode", and what
// presses, drags and the wheel on empty plot do with it. Without a state or the mode parameter the
// mode is "Off": nothing is drawn and the gestures do nothing.
class EqBackdrop
{
public:
    EqBackdrop (TolvaneVintreyClipperProcessor& processor, EqBackdropState* state, AnalyzerWorker* analyzer);

    ScopeDisplayMode getScopeDisplayMode() const;
    double getRate() const;   // the processing rate (the graph's frequency axis); 48000 when not positive
    // The rate of the waveform shown: of the frozen copy while frozen, else of the newest samples
    // in the output history, which lags the processing rate until a block runs at the new one.
    double getWaveformRate() const;
    // A window length (a zoom, a time at the rate) rounded and clamped at the waveform's rate.
    int clampWindow (double samples) const;
    // Takes the window from "oscilloscopeWindowMs" (10 ms without it) when none is set yet.
    void syncWindow();
    // Writes the window to "oscilloscopeWindowMs" in a gesture of its own, when that changes it.
    void storeWindowParameter();

    // plot is the graph's plot area; the curves start right of its dB scale.
    void draw (juce::Graphics&, juce::Rectangle<float> plot);
    void drawLabels (juce::Graphics&, juce::Rectangle<float> plot);

    // A press on empty plot; true when it held or froze (the graph repaints).
    bool press (const juce::MouseEvent&);
    // A drag after such a press; true when it zoomed (the graph repaints).
    bool drag (const juce::MouseEvent&);
    enum class Release { none, frozen, held };
    // The release; clickAction gets the single-click action to run once no double-click can follow
    // (-1: none).
    Release release (const juce::MouseEvent&, int& clickAction);
    // The wheel on empty plot; true when it zoomed the waveform (the graph repaints).
    bool wheel (const juce::MouseEvent&, const juce::MouseWheelDetails&);

    // A single click's action: 0 flips the spectrum between dB and linear (true: repaint); 1 or 2
    // switch "OSC" and "OSC-A" over, if the mode is still the one clicked.
    bool runClickAction (int action);

private:
    // The label's text ("HOLD", or the waveform's window); false when no label is shown.
    bool labelText (juce::String& text);
    void drawLabelBacking (juce::Graphics&, juce::Rectangle<float> plot);
    // The manual level follows "oscilloscopeManualInvPeak" (1 without it) except while a frozen
    // waveform is being zoomed.
    void followManualLevel();

    TolvaneVintreyClipperProcessor& processor;
    EqBackdropState* const state;
    AnalyzerWorker* const analyzer;
};

// Where the backdrop's label gets its backing: text textWidth wide drawn top-left in textBox.
juce::Rectangle<float> labelBackingArea (juce::Rectangle<int> textBox, float textWidth);

// The wait before a single click on the backdrop acts, so that it can still become a double-click:
// the rest of the double-click time after the press, plus 30 ms.
int pendingClickDelayMs (int doubleClickTimeoutMs, int pressLengthMs);

// A pending click waits (20 ms at a time, at most 10 times) while a mouse button is down.
inline constexpr int pendingClickRetryMs = 20;
inline constexpr int pendingClickMaxRetries = 10;

namespace pendingclick
{
inline bool systemButtonDown()
{
    return juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown();
}

// Whether a mouse button is down at this moment; tests replace it.
inline bool (*isAnyMouseButtonDown)() = systemButtonDown;
} // namespace pendingclick
