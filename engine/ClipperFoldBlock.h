#pragma once

// The clipper, fold and delta-path functions of ClipperFold.h for four (or, with v8f, eight)
// samples at once, for blocks whose controls do not move. Every lane performs the same
// single-precision operations in the same order as the per-sample functions, so the results are
// identical to theirs.

#include "engine/ClipperFold.h"

#include <cstdint>

// The eight-wide forms are only ever inlined into functions built for AVX; passing them between
// functions that are not would change the calling convention, which GCC warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace clipper::block
{
typedef float v4f __attribute__ ((vector_size (16)));
typedef int32_t v4i __attribute__ ((vector_size (16)));
typedef float v8f __attribute__ ((vector_size (32)));
typedef int32_t v8i __attribute__ ((vector_size (32)));

TV_STAGE_INLINE v4f splat (float x) noexcept { return v4f { x, x, x, x }; }

// Every lane x, for either width.
template <typename V>
TV_STAGE_INLINE V splatAs (float x) noexcept
{
    V v;
    for (int l = 0; l < (int) (sizeof (V) / sizeof (float)); ++l)
        v[l] = x;
    return v;
}

TV_STAGE_INLINE v4f load (const float* p) noexcept
{
    v4f v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

template <typename V>
TV_STAGE_INLINE V loadAs (const float* p) noexcept
{
    V v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

TV_STAGE_INLINE void store (float* p, v4f v) noexcept { __builtin_memcpy (p, &v, sizeof (v)); }
TV_STAGE_INLINE void store (float* p, v8f v) noexcept { __builtin_memcpy (p, &v, sizeof (v)); }

// The lane mask type of a float vector (what its comparisons give).
template <typename V>
using MaskOf = decltype (V {} < V {});

template <typename V>
TV_STAGE_INLINE V vabs (V x) noexcept { return (V) ((MaskOf<V>) x & 0x7fffffff); }

template <typename M, typename V>
TV_STAGE_INLINE V select (M mask, V a, V b) noexcept { return (V) ((mask & (M) a) | (~mask & (M) b)); }

// floor: exact for every float (values of 2^23 and more, and NaN, are returned as they are).
template <typename V>
TV_STAGE_INLINE V vfloor (V x) noexcept
{
    const V t = __builtin_convertvector (__builtin_convertvector (x, MaskOf<V>), V);
    const V down = select (t > x, t - 1.0f, t);
    return select (vabs (x) < 8388608.0f, down, x);
}

template <typename V>
TV_STAGE_INLINE V fold (V y, const FoldControls& c) noexcept
{
    const V t = splatAs<V> (c.t);
    const V folded = t - vabs (y + t - vfloor ((y + t) * c.invPeriod) * c.period - 2.0f * c.t);
    return select (t >= vabs (y), y, folded);
}

template <typename V>
TV_STAGE_INLINE V parabolicSine (V p) noexcept
{
    p = p - 6.2831855f * vfloor (p * 0.15915494f + 0.5f);
    const V s = 1.2732395f * p - vabs (p) * (0.4052847f * p);
    return s + 0.225f * (vabs (s) * s - s);
}

template <typename V>
TV_STAGE_INLINE V sineShape (V y, const FoldControls& c) noexcept { return c.t * parabolicSine (y * c.phaseScale); }

template <typename V>
TV_STAGE_INLINE V clip (V x, float t) noexcept
{
    const V pos = splatAs<V> (t), neg = splatAs<V> (-t);
    return select (x < neg, neg, select (x < pos, x, pos));
}

template <typename V>
TV_STAGE_INLINE V expandOvershoot (V a, const FoldControls& c) noexcept
{
    const float half = c.t - 0.5f * c.t;
    const float upper = 0.5f * c.t + c.t;
    const V d = a - half;
    const V middle = (c.u - 1.0f) * 0.5f * c.invT * d * d + a;
    const V above = (a - c.t) * c.u + c.t;
    return select (a <= half, a, select (a >= upper, above, middle));
}

template <typename V>
TV_STAGE_INLINE V clipSample (V x, const FoldControls& c) noexcept
{
    const V cl = clip (x, c.t);

    if (std::abs (c.u) <= 1e-6f)
        return cl;

    if (c.u > 1.0f)
    {
        V v = fold (cl + c.u * (x - cl), c);
        if (std::abs (c.p1) > 1e-6f)
        {
            const V sign = select (x >= 0.0f, splatAs<V> (1.0f), splatAs<V> (-1.0f));
            v = v + c.p1 * (sineShape (sign * expandOvershoot (vabs (x), c), c) - v);
        }
        return v;
    }

    V a = fold (x, c);
    if (std::abs (c.p1) > 1e-6f)
        a = a + c.p1 * (sineShape (x, c) - a);
    return cl + c.u * (a - cl);
}

template <typename V>
TV_STAGE_INLINE V finalFold (V v, const FoldControls& c) noexcept
{
    const V w = fold (v, c);
    if (c.p1 > 1e-6f)
    {
        const V blended = w + c.p1 * (sineShape (v, c) - w);
        return select (vabs (v) > c.t, blended, v);
    }
    return w;
}

template <typename V>
TV_STAGE_INLINE V plainPathSample (V x, const FoldControls& c) noexcept
{
    V v = clipSample (x, c);

    if (c.p2 > 1e-6f)
    {
        const V cl = clip (x, c.t);
        const V sc = sineShape (cl, c);
        v = v + c.p2 * (sc + c.u * (sineShape (x, c) - sc) - v);
        v = finalFold (v, c);
    }
    return v;
}

template <typename V>
TV_STAGE_INLINE V deltaOfSample (V x, const FoldControls& c) noexcept
{
    V a = fold (x, c);
    if (std::abs (c.p1) > 1e-6f)
        a = a + c.p1 * (sineShape (x, c) - a);
    const V d = select (x > 0.0f, c.t - a, -c.t - a);
    return select ((x > c.t) | (x < -c.t), d, splatAs<V> (0.0f));
}

template <typename V>
TV_STAGE_INLINE V deltaPathSample (V x, V ePos, V eNeg, V d, const FoldControls& c) noexcept
{
    V v = clipSample (x, c);
    const V cl = clip (x, c.t);
    const V e = select (x >= 0.0f, ePos, eNeg);

    V a = 2.0f * (vabs (x) * c.invT - 0.75f);
    a = select (a < 0.0f, splatAs<V> (0.0f), select (a > 1.0f, splatAs<V> (1.0f), a));
    const V w = (3.0f - 2.0f * a) * a * a;
    v = v - w * c.u * (e - d);

    if (c.p2 > 1e-6f)
        v = v + c.p2 * (sineShape (cl, c) - c.u * (ePos + eNeg) - v);

    return finalFold (v, c);
}
} // namespace clipper::block

#include "engine/SaturationPad.h"

// The pad's flavours for four (or eight) samples at once (same operations, same order as saturation::).
namespace saturation::block
{
using clipper::block::v4f;
using clipper::block::select;
using clipper::block::splat;
using clipper::block::splatAs;
using clipper::block::v8f;

template <typename V>
TV_STAGE_INLINE V clampUnit (V z) noexcept { return select (z < -1.0f, splatAs<V> (-1.0f), select (z > 1.0f, splatAs<V> (1.0f), z)); }

template <typename V>
TV_STAGE_INLINE V clampToThreshold (V x, float t) noexcept
{
    return select (x < -t, splatAs<V> (-t), select (x > t, splatAs<V> (t), x));
}

template <typename V>
TV_STAGE_INLINE V opampPoly (V z) noexcept
{
    return z * (0.6366197f + z * z * (0.08f + 0.28338033f * z * z));
}

template <typename V>
TV_STAGE_INLINE V jfetShape (V v, float sJ, const FoldControls& c) noexcept
{
    return (sJ * 0.35f * v * v * c.invT + 0.65f * v) * 1.486f;
}

template <typename V>
TV_STAGE_INLINE V opampShape (V v, V m, float retro, const FoldControls& c) noexcept
{
    const V z1 = clampUnit (clipper::block::fold (v - m, c) * c.invT);
    const V q1 = opampPoly (z1) * c.t + m;
    const V z2 = clampUnit (v * c.invT);
    const V q2 = opampPoly (z2) * c.t;
    return (q2 * retro + (1.0f - retro) * q1) * 1.337f;
}

// The transformer's shaped and clamped input, before its one-pole (which runs sample by sample).
template <typename V>
TV_STAGE_INLINE V transformerInput (V v, V o, float sT, const FoldControls& c) noexcept
{
    const V s = clipper::block::parabolicSine ((v - 0.4f * o) * c.phaseScale);
    const V tv = (1.0f - sT * 0.1f * s) * (s * c.t);
    return clampToThreshold (tv, c.t);
}
} // namespace saturation::block

#pragma GCC diagnostic pop
