#pragma once

// The clipper and its fold: a hard clip at the threshold t whose overshoot is reflected back into
// [-t, t] (triangle fold, or its rounded sine counterpart) and mixed back in at the delta gain u.
// Everything here is a pure single-precision function of its arguments so that it can be tested
// sample by sample; processCore calls these once per processing sample.

#include <cmath>

// The per-sample stages run for every processing sample: keep them inside the caller's loop.
#if defined(__GNUC__)
 #define TV_STAGE_INLINE inline __attribute__ ((always_inline))
#else
 #define TV_STAGE_INLINE inline
#endif

// Triangle fold: x itself while |x| <= t, otherwise x reflected back and forth between -t and +t
// with period 4t. Callers pass period = 4t and invPeriod = 1/(4t).
// Both sides are computed and one is selected: on a signal around the threshold a branch here
// would be mispredicted about every other sample.
TV_STAGE_INLINE float foldIntoRange (float x, float t, float period, float invPeriod) noexcept
{
    const float folded = t - std::abs (x + t - std::floor ((x + t) * invPeriod) * period - 2.0f * t);
    return t >= std::abs (x) ? x : folded;
}

// A polynomial sine of p (radians), wrapped into [-pi, pi) first.
TV_STAGE_INLINE float parabolicSine (float p) noexcept
{
    p = p - 6.2831855f * std::floor (p * 0.15915494f + 0.5f);
    const float s = 1.2732395f * p - std::abs (p) * (0.4052847f * p);
    return s + 0.225f * (std::abs (s) * s - s);
}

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

namespace clipper
{
TV_STAGE_INLINE float fold (float y, const FoldControls& c) noexcept { return foldIntoRange (y, c.t, c.period, c.invPeriod); }

// S(y): maps +-t to +-t and beyond t turns back with the fold's period.
TV_STAGE_INLINE float sineShape (float y, const FoldControls& c) noexcept { return c.t * parabolicSine (y * c.phaseScale); }

TV_STAGE_INLINE float clip (float x, float t) noexcept { return x < -t ? -t : (x < t ? x : t); }

// g(a) for a = |x| when u > 1: a below t/2, the unfolded clipper value above 1.5t, and a
// quadratic that meets both with equal value and slope in between.
TV_STAGE_INLINE float expandOvershoot (float a, const FoldControls& c) noexcept
{
    const float half = c.t - 0.5f * c.t;
    const float upper = 0.5f * c.t + c.t;
    const float d = a - half;
    const float middle = (c.u - 1.0f) * 0.5f * c.invT * d * d + a;
    const float above = (a - c.t) * c.u + c.t;

    return a <= half ? a : (a >= upper ? above : middle);
}

// The clipper of one sample.
// (The branches on u and P1 follow the controls, not the signal.)
TV_STAGE_INLINE float clipSample (float x, const FoldControls& c) noexcept
{
    const float cl = clip (x, c.t);

    if (std::abs (c.u) <= 1e-6f)
        return cl;

    if (c.u > 1.0f)
    {
        float v = fold (cl + c.u * (x - cl), c);   // fold leaves |v| <= t as it is
        if (std::abs (c.p1) > 1e-6f)
        {
            const float sign = x >= 0.0f ? 1.0f : -1.0f;
            v = v + c.p1 * (sineShape (sign * expandOvershoot (std::abs (x), c), c) - v);
        }
        return v;
    }

    float a = fold (x, c);   // x itself while |x| <= t
    if (std::abs (c.p1) > 1e-6f)
        a = a + c.p1 * (sineShape (x, c) - a);
    return cl + c.u * (a - cl);
}

// The final fold, blended towards the sine shape by "Phat 1".
TV_STAGE_INLINE float finalFold (float v, const FoldControls& c) noexcept
{
    const float w = fold (v, c);   // v itself while |v| <= t
    if (c.p1 > 1e-6f)
    {
        const float blended = w + c.p1 * (sineShape (v, c) - w);
        return std::abs (v) > c.t ? blended : v;
    }
    return w;
}

// The plain path (no active delta EQ): the clipper plus the "Phat 2" blend.
TV_STAGE_INLINE float plainPathSample (float x, const FoldControls& c) noexcept
{
    float v = clipSample (x, c);

    if (c.p2 > 1e-6f)
    {
        const float cl = clip (x, c.t);
        const float sc = sineShape (cl, c);
        v = v + c.p2 * (sc + c.u * (sineShape (x, c) - sc) - v);
        v = finalFold (v, c);
    }
    return v;
}

// First pass of the delta path: the delta d between the hard clip and the folded (or
// sine-shaped) sample; 0 inside the threshold. Pass controls set with divideForPhase = true.
TV_STAGE_INLINE float deltaOfSample (float x, const FoldControls& c) noexcept
{
    float a = fold (x, c);
    if (std::abs (c.p1) > 1e-6f)
        a = a + c.p1 * (sineShape (x, c) - a);
    const float d = x > 0.0f ? c.t - a : -c.t - a;
    return (x > c.t || x < -c.t) ? d : 0.0f;
}

// Second pass of the delta path: the clipper with the EQ's change of the delta in place of the
// delta near and above the threshold. ePos and eNeg are the filtered positive and negative
// deltas, d the raw delta at the same position.
TV_STAGE_INLINE float deltaPathSample (float x, float ePos, float eNeg, float d, const FoldControls& c) noexcept
{
    float v = clipSample (x, c);
    const float cl = clip (x, c.t);
    const float e = x >= 0.0f ? ePos : eNeg;

    float a = 2.0f * (std::abs (x) * c.invT - 0.75f);
    a = a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a);
    const float w = (3.0f - 2.0f * a) * a * a;
    v = v - w * c.u * (e - d);

    if (c.p2 > 1e-6f)
        v = v + c.p2 * (sineShape (cl, c) - c.u * (ePos + eNeg) - v);

    return finalFold (v, c);
}
} // namespace clipper
