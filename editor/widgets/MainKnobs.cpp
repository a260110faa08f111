/*
 * Helpers and a slider for the editor's main knobs: an accelerated wheel step timed by one global
 * clock, text and value conversion snapped to a parameter's range, and parameter writes wrapped in
 * change gestures. TolvaneMainKnobSlider writes its parameter directly for double-click reset and
 * wheel steps, and can swap the framework's linear travel for two segments that pin zero at
 * zeroCentredProportion. lastWheelTime is shared by every caller, so wheel events on different
 * knobs accelerate as one stream.
 */
#include "editor/widgets/MainKnobs.h"

#include "editor/NumberText.h"

#include <cmath>

//==============================================================================
namespace wheelclock
{
static double systemNow()
{
    return juce::Time::getMillisecondCounterHiRes();
}

double (*now)() = systemNow;
double lastWheelTime = 0.0;

float stepForInterval (double dtMs, bool shift, float minStep, float maxStep, float decayMs, bool isSmooth,
                       float smoothFactor)
{
    // Decays from maxStep to minStep: with minStep 0.1, maxStep 5 and decayMs 26, dt 0 gives 5.0,
    // dt 26 gives 4.9/e + 0.1 ≈ 1.90 and dt 500 about 0.1. Shift quarters 5.0 to 1.25 but leaves
    // 0.1 at 0.1; the smooth factor applies after that floor, so it can go below minStep.
    float step = std::exp (-(float) dtMs / decayMs) * (maxStep - minStep) + minStep;
    if (shift)
        step = juce::jmax (step * 0.25f, minStep);
    if (isSmooth)
        step *= smoothFactor;
    return step;
}
} // namespace wheelclock

float wheelStepWithAcceleration (const juce::MouseEvent& e, float minStep, float maxStep, float decayMs,
                                 bool isSmooth, float smoothFactor)
{
    const double t = wheelclock::now();
    // The first event after load sees a huge interval and a clock that went backwards sees a
    // negative one; the limit turns these into 500 (near minStep) and 0 (maxStep).
    const double dt = juce::jlimit (0.0, 500.0, t - wheelclock::lastWheelTime);
    wheelclock::lastWheelTime = t;
    return wheelclock::stepForInterval (dt, e.mods.isShiftDown(), minStep, maxStep, decayMs, isSmooth, smoothFactor);
}

//==============================================================================
double knobValueFromText (const juce::RangedAudioParameter& param, const juce::String& text, double currentValue)
{
    const auto typed = (float) readTypedNumber (text.trim());
    if (! std::isfinite (typed))
        return currentValue;

    const auto& range = param.getNormalisableRange();
    // The number is limited to the range before it is snapped, so typing 99 on a 0..10 range gives
    // 10's legal value.
    return (double) range.snapToLegalValue (juce::jlimit (range.start, range.end, typed));
}

juce::String knobTextFromValue (const juce::RangedAudioParameter& param, double value)
{
    const float snapped = param.getNormalisableRange().snapToLegalValue ((float) value);
    return oneDecimalText ((double) snapped);
}

void setParameterInGesture (juce::RangedAudioParameter& param, float plainValue)
{
    if (! std::isfinite (plainValue))
        return;

    param.beginChangeGesture();
    param.setValueNotifyingHost (param.convertTo0to1 (plainValue));
    param.endChangeGesture();
}

bool setParameterInGestureIfChanged (juce::RangedAudioParameter& param, float plainValue)
{
    if (! std::isfinite (plainValue))
        return false;

    const float normalised = param.convertTo0to1 (plainValue);
    // The round trip through convertFrom0to1 yields the value a write would store, compared in
    // 0..1 form with getValue; the equality is exact, so any float difference counts as a change.
    if (param.convertTo0to1 (param.convertFrom0to1 (normalised)) == param.getValue())
        return false;
    setParameterInGesture (param, plainValue);
    return true;
}

//==============================================================================
TolvaneMainKnobSlider::TolvaneMainKnobSlider (juce::AudioParameterFloat& p, bool centred)
    : parameter (p), zeroCentred (centred)
{
}

TolvaneMainKnobSlider::~TolvaneMainKnobSlider() = default;

bool TolvaneMainKnobSlider::usesZeroCentredMapping() const
{
    // Needs a range that spans zero; otherwise the framework's travel is used even when
    // zeroCentred is set.
    return zeroCentred && getMinimum() < 0.0 && getMaximum() > 0.0;
}

void TolvaneMainKnobSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isDoubleClickReturnEnabled())
    {
        juce::Slider::mouseDoubleClick (e);
        return;
    }

    const auto& range = parameter.range;
    float v = juce::jlimit (range.start, range.end, (float) getDoubleClickReturnValue());
    if (range.interval > 0.0f)
        v = std::round ((v - range.start) / range.interval) * range.interval + range.start;

    setParameterInGesture (parameter, v);
}

void TolvaneMainKnobSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // While the knob is pressed its drag owns the value: a wheel step would open a second gesture
    // on the parameter inside the drag's.
    if ((wheel.deltaX == 0.0f && wheel.deltaY == 0.0f) || isMouseButtonDown())
        return;

    const float step = wheelStepWithAcceleration (e, 0.1f, 5.0f, 26.0f, wheel.isSmooth, 0.033333335f);
    // The step is added to the parameter's own stored value, not to the slider's.
    float v = parameter.get() + (wheel.deltaY > 0.0f ? step : -step);

    const auto& range = parameter.range;
    if (range.interval > 0.0f)
        v = std::round ((v - range.start) / range.interval) * range.interval + range.start;
    // Snapping comes first, so a snapped value past an end is brought back to that end.
    v = juce::jlimit (range.start, range.end, v);

    // A step that leaves the value as it is (at an end of the range, or a slow trackpad step
    // snapped back) writes nothing and opens no gesture.
    setParameterInGestureIfChanged (parameter, v);
}

void TolvaneMainKnobSlider::endDragInProgress()
{
    // A negative thumb index means no drag is under way.
    if (getThumbBeingDragged() < 0)
        return;

    // The framework slider ends a drag only on a release; its release handling reads nothing of
    // the event but its type.
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent release (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                    0.0f, this, this, now, {}, now, 1, true);
    // The framework's own release handling ends the drag and reports the drag end to the slider's
    // listeners.
    juce::Slider::mouseUp (release);
}

double TolvaneMainKnobSlider::proportionOfLengthToValue (double proportion)
{
    if (! usesZeroCentredMapping())
        return juce::Slider::proportionOfLengthToValue (proportion);

    const double p = juce::jlimit (0.0, 1.0, proportion);
    const double lo = getMinimum(), hi = getMaximum();
    // Two linear pieces: 0..zeroCentredProportion covers lo..0 and the rest covers 0..hi. With lo
    // -20 and hi 10, proportion 0 gives -20, exactly zeroCentredProportion gives 0 through the
    // lower branch, and 1 gives 10.
    if (p > zeroCentredProportion)
        return (p - zeroCentredProportion) / (1.0 - zeroCentredProportion) * hi;
    return p / zeroCentredProportion * (0.0 - lo) + lo;
}

double TolvaneMainKnobSlider::valueToProportionOfLength (double value)
{
    if (! usesZeroCentredMapping())
        return juce::Slider::valueToProportionOfLength (value);

    const double lo = getMinimum(), hi = getMaximum();
    // The inverse: with lo -20 and hi 10, value -10 maps to half of zeroCentredProportion and 5 to
    // halfway between it and 1.
    if (value <= 0.0)
        return (value - lo) / (0.0 - lo) * zeroCentredProportion;
    return value / hi * (1.0 - zeroCentredProportion) + zeroCentredProportion;
}
