#pragma once

// Setting a smoother's target with a tolerant comparison: a target within FLT_MIN absolute or
// FLT_EPSILON relative (to the larger magnitude) of the current target is ignored, so a control
// that merely jitters by rounding does not restart a full-length ramp. Non-finite values compare
// exactly.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <limits>

inline bool smoothedTargetsMatch (float a, float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const float diff = std::abs (a - b);
    return diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

// Ramp: juce::SmoothedValue or anything with its getTargetValue and setTargetValue.
template <typename Ramp>
void setSmoothedTarget (Ramp& smoother, float newTarget) noexcept
{
    if (smoothedTargetsMatch (newTarget, smoother.getTargetValue()))
        return;

    smoother.setTargetValue (newTarget);
}
