#pragma once

// The clipper, fold and delta-path functions of ClipperFold.h for four samples at once, for
// blocks whose controls do not move. Every lane performs the same single-precision operations in
// the same order as the per-sample functions, so the results are identical to theirs.

#include "engine/ClipperFold.h"

#include <cstdint>

namespace clipper::block
{
typedef float v4f __attribute__ ((vector_size (16)));
typedef int32_t v4i __attribute__ ((vector_size (16)));

TV_STAGE_INLINE v4f splat (float x) noexcept { return v4f { x, x, x, x }; }

TV_STAGE_INLINE v4f load (const float* p) noexcept
{
    v4f v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

TV_STAGE_INLINE void store (float* p, v4f v) noexcept { __builtin_memcpy (p, &v, sizeof (v)); }

TV_STAGE_INLINE v4f vabs (v4f x) noexcept { return (v4f) ((v4i) x & 0x7fffffff); }

TV_STAGE_INLINE v4f select (v4i mask, v4f a, v4f b) noexcept { return (v4f) ((mask & (v4i) a) | (~mask & (v4i) b)); }

// floor: exact for every float (values of 2^23 and more, and NaN, are returned as they are).
TV_STAGE_INLINE v4f vfloor (v4f x) noexcept
{
    const v4f t = __builtin_convertvector (__builtin_convertvector (x, v4i), v4f);
    const v4f down = select (t > x, t - 1.0f, t);
    return select (vabs (x) < 8388608.0f, down, x);
}

TV_STAGE_INLINE v4f fold (v4f y, const FoldControls& c) noexcept
{
    const v4f t = splat (c.t);
    const v4f folded = t - vabs (y + t - vfloor ((y + t) * c.invPeriod) * c.period - 2.0f * c.t);
    return select (t >= vabs (y), y, folded);
}

TV_STAGE_INLINE v4f parabolicSine (v4f p) noexcept
{
    p = p - 6.2831855f * vfloor (p * 0.15915494f + 0.5f);
    const v4f s = 1.2732395f * p - vabs (p) * (0.4052847f * p);
    return s + 0.225f * (vabs (s) * s - s);
}

TV_STAGE_INLINE v4f sineShape (v4f y, const FoldControls& c) noexcept { return c.t * parabolicSine (y * c.phaseScale); }

TV_STAGE_INLINE v4f clip (v4f x, float t) noexcept
{
    const v4f pos = splat (t), neg = splat (-t);
    return select (x < neg, neg, select (x < pos, x, pos));
}

TV_STAGE_INLINE v4f expandOvershoot (v4f a, const FoldControls& c) noexcept
{
    const float half = c.t - 0.5f * c.t;
    const float upper = 0.5f * c.t + c.t;
    const v4f d = a - half;
    const v4f middle = (c.u - 1.0f) * 0.5f * c.invT * d * d + a;
    const v4f above = (a - c.t) * c.u + c.t;
    return select (a <= half, a, select (a >= upper, above, middle));
}

TV_STAGE_INLINE v4f clipSample (v4f x, const FoldControls& c) noexcept
{
    const v4f cl = clip (x, c.t);

    if (std::abs (c.u) <= 1e-6f)
        return cl;

    if (c.u > 1.0f)
    {
        v4f v = fold (cl + c.u * (x - cl), c);
        if (std::abs (c.p1) > 1e-6f)
        {
            const v4f sign = select (x >= 0.0f, splat (1.0f), splat (-1.0f));
            v = v + c.p1 * (sineShape (sign * expandOvershoot (vabs (x), c), c) - v);
        }
        return v;
    }

    v4f a = fold (x, c);
    if (std::abs (c.p1) > 1e-6f)
        a = a + c.p1 * (sineShape (x, c) - a);
    return cl + c.u * (a - cl);
}

TV_STAGE_INLINE v4f finalFold (v4f v, const FoldControls& c) noexcept
{
    const v4f w = fold (v, c);
    if (c.p1 > 1e-6f)
    {
        const v4f blended = w + c.p1 * (sineShape (v, c) - w);
        return select (vabs (v) > c.t, blended, v);
    }
    return w;
}

TV_STAGE_INLINE v4f plainPathSample (v4f x, const FoldControls& c) noexcept
{
    v4f v = clipSample (x, c);

    if (c.p2 > 1e-6f)
    {
        const v4f cl = clip (x, c.t);
        const v4f sc = sineShape (cl, c);
        v = v + c.p2 * (sc + c.u * (sineShape (x, c) - sc) - v);
        v = finalFold (v, c);
    }
    return v;
}

TV_STAGE_INLINE v4f deltaOfSample (v4f x, const FoldControls& c) noexcept
{
    v4f a = fold (x, c);
    if (std::abs (c.p1) > 1e-6f)
        a = a + c.p1 * (sineShape (x, c) - a);
    const v4f d = select (x > 0.0f, c.t - a, -c.t - a);
    return select ((x > c.t) | (x < -c.t), d, splat (0.0f));
}

TV_STAGE_INLINE v4f deltaPathSample (v4f x, v4f ePos, v4f eNeg, v4f d, const FoldControls& c) noexcept
{
    v4f v = clipSample (x, c);
    const v4f cl = clip (x, c.t);
    const v4f e = select (x >= 0.0f, ePos, eNeg);

    v4f a = 2.0f * (vabs (x) * c.invT - 0.75f);
    a = select (a < 0.0f, splat (0.0f), select (a > 1.0f, splat (1.0f), a));
    const v4f w = (3.0f - 2.0f * a) * a * a;
    v = v - w * c.u * (e - d);

    if (c.p2 > 1e-6f)
        v = v + c.p2 * (sineShape (cl, c) - c.u * (ePos + eNeg) - v);

    return finalFold (v, c);
}
} // namespace clipper::block

#include "engine/SaturationPad.h"

// The pad's flavours for four samples at once (same operations, same order as saturation::).
namespace saturation::block
{
using clipper::block::v4f;
using clipper::block::select;
using clipper::block::splat;

TV_STAGE_INLINE v4f clampUnit (v4f z) noexcept { return select (z < -1.0f, splat (-1.0f), select (z > 1.0f, splat (1.0f), z)); }

TV_STAGE_INLINE v4f clampToThreshold (v4f x, float t) noexcept
{
    return select (x < -t, splat (-t), select (x > t, splat (t), x));
}

TV_STAGE_INLINE v4f opampPoly (v4f z) noexcept
{
    return z * (0.6366197f + z * z * (0.08f + 0.28338033f * z * z));
}

TV_STAGE_INLINE v4f jfetShape (v4f v, float sJ, const FoldControls& c) noexcept
{
    return (sJ * 0.35f * v * v * c.invT + 0.65f * v) * 1.486f;
}

TV_STAGE_INLINE v4f opampShape (v4f v, v4f m, float retro, const FoldControls& c) noexcept
{
    const v4f z1 = clampUnit (clipper::block::fold (v - m, c) * c.invT);
    const v4f q1 = opampPoly (z1) * c.t + m;
    const v4f z2 = clampUnit (v * c.invT);
    const v4f q2 = opampPoly (z2) * c.t;
    return (q2 * retro + (1.0f - retro) * q1) * 1.337f;
}

// The transformer's shaped and clamped input, before its one-pole (which runs sample by sample).
TV_STAGE_INLINE v4f transformerInput (v4f v, v4f o, float sT, const FoldControls& c) noexcept
{
    const v4f s = clipper::block::parabolicSine ((v - 0.4f * o) * c.phaseScale);
    const v4f tv = (1.0f - sT * 0.1f * s) * (s * c.t);
    return clampToThreshold (tv, c.t);
}
} // namespace saturation::block
