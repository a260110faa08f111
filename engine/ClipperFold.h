#pragma once

// The clipper and its fold: a hard clip at the threshold t whose overshoot is reflected back into
// [-t, t] (triangle fold, or its rounded sine counterpart) and mixed back in at the delta gain u.
// Everything here is a pure single-precision function of its arguments, written once over the
// sample type (see engine/ClipperFold.inl) so that it can be tested sample by sample and run four
// or eight samples at a time.

#include "engine/simd/Simd.h"

#include <cmath>

// The values of one base sample that the clipper and fold use.
struct FoldControls
{
    float t = 1.0f;           // threshold, linear
    float u = 1.0f;           // delta gain, linear
    float p1 = 0.0f;          // "Phat 1" amount
    float p2 = 0.0f;          // "Phat 2" amount
    float invT = 1.0f;
    float period = 4.0f;
    float invPeriod = 0.25f;
    float phaseScale = 1.5707964f;

    // Derives invT, period, invPeriod and phaseScale from t. The first pass of the delta path
    // computes phaseScale as (pi/2) / t instead of (1/t) * (pi/2); the two can differ by one ulp.
    void setThreshold (float threshold, bool divideForPhase = false) noexcept
    {
        t = threshold;
        invT = t > 0.0f ? 1.0f / t : 0.0f;
        period = 4.0f * t;
        invPeriod = period > 0.0f ? 1.0f / period : 0.0f;
        phaseScale = divideForPhase ? (t > 0.0f ? 1.5707964f / t : 0.0f) : invT * 1.5707964f;
    }
};

#include "engine/ClipperFold.inl"
