#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
// The one accelerated wheel step of the editor: quick successive wheel events give steps near
// maxStep, an event after a pause of several decay times gives minStep. Shift makes the step a
// quarter (never below minStep); a smooth (trackpad) event scales it by smoothFactor.
float wheelStepWithAcceleration (const juce::MouseEvent& e, float minStep, float maxStep, float decayMs,
                                 bool isSmooth, float smoothFactor);

namespace wheelclock
{
// The step for dt milliseconds since the previous wheel event (dt already limited to 0..500).
float stepForInterval (double dtMs, bool shift, float minStep, float maxStep, float decayMs, bool isSmooth,
                       float smoothFactor);

// The clock behind the step (the framework's high-resolution millisecond counter); tests replace it.
extern double (*now)();
// Time of the previous wheel event of this plug-in file, 0 at load.
extern double lastWheelTime;
} // namespace wheelclock

//==============================================================================
// Reads typed text for a knob: trimmed, read as a number (text that is no number reads 0), limited
// to the range and snapped. Text that reads as infinite or NaN keeps currentValue.
double knobValueFromText (const juce::RangedAudioParameter& param, const juce::String& text, double currentValue);
// The snapped value with one decimal ("%.1f" in the C locale, whatever the host's locale).
juce::String knobTextFromValue (const juce::RangedAudioParameter& param, double value);

// One edit of a parameter inside its own change gesture.
void setParameterInGesture (juce::RangedAudioParameter& param, float plainValue);
// The same, but only when the value the parameter would store (clamped and snapped to its range)
// differs from the one it holds: a step too small for the parameter's interval writes nothing and
// opens no gesture. True when it wrote.
bool setParameterInGestureIfChanged (juce::RangedAudioParameter& param, float plainValue);

// Zero-centred knob travel: 0 always sits at this proportion.
inline constexpr double zeroCentredProportion = 0.7573919892311096;

// A knob of one float parameter. Double-click reset and the wheel write the parameter itself, each
// edit inside its own change gesture; dragging goes through the editor's attachment.
class TolvaneMainKnobSlider : public juce::Slider
{
public:
    TolvaneMainKnobSlider (juce::AudioParameterFloat& parameter, bool zeroCentred);
    ~TolvaneMainKnobSlider() override;

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    double proportionOfLengthToValue (double proportion) override;
    double valueToProportionOfLength (double value) override;

    // Ends a drag whose release has not come (the window is closing under the mouse): the slider
    // reports the end of the drag, so that whoever opened a gesture on its start ends it. Does
    // nothing when no drag is in progress.
    void endDragInProgress();

    juce::AudioParameterFloat& parameter;
    const bool zeroCentred;

private:
    bool usesZeroCentredMapping() const;
};
