// The clipper and fold functions over a sample type V (float, simd::F4 or simd::F8): every lane
// runs the same single-precision operations in the same order, so every width gives the same
// results. No include guard: included once per instruction set (see engine/simd/Simd.h); expects
// FoldControls and the simd layer to be declared.

// Triangle fold: x itself while |x| <= t, otherwise x reflected back and forth between -t and +t
// with period 4t. Callers pass period = 4t and invPeriod = 1/(4t).
// Both sides are computed and one is selected: on a signal around the threshold a branch here
// would be mispredicted about every other sample.
template <typename V>
TV_FORCE_INLINE V foldIntoRange (V x, float t, float period, float invPeriod) noexcept
{
    const V tv = simd::splat<V> (t);
    const V folded = tv - simd::abs (x + tv - simd::floor ((x + tv) * invPeriod) * period - 2.0f * t);
    return simd::select (tv >= simd::abs (x), x, folded);
}

// A polynomial sine of p (radians), wrapped into [-pi, pi) first.
template <typename V>
TV_FORCE_INLINE V parabolicSine (V p) noexcept
{
    p = p - 6.2831855f * simd::floor (p * 0.15915494f + 0.5f);
    const V s = 1.2732395f * p - simd::abs (p) * (0.4052847f * p);
    return s + 0.225f * (simd::abs (s) * s - s);
}

namespace clipper
{
template <typename V>
TV_FORCE_INLINE V fold (V y, const FoldControls& c) noexcept { return foldIntoRange (y, c.t, c.period, c.invPeriod); }

// S(y): maps +-t to +-t and beyond t turns back with the fold's period.
template <typename V>
TV_FORCE_INLINE V sineShape (V y, const FoldControls& c) noexcept { return c.t * parabolicSine (y * c.phaseScale); }

template <typename V>
TV_FORCE_INLINE V clip (V x, float t) noexcept
{
    const V pos = simd::splat<V> (t), neg = simd::splat<V> (-t);
    return simd::select (x < neg, neg, simd::select (x < pos, x, pos));
}

// g(a) for a = |x| when u > 1: a below t/2, the unfolded clipper value above 1.5t, and a
// quadratic that meets both with equal value and slope in between.
template <typename V>
TV_FORCE_INLINE V expandOvershoot (V a, const FoldControls& c) noexcept
{
    const float half = c.t - 0.5f * c.t;
    const float upper = 0.5f * c.t + c.t;
    const V d = a - half;
    const V middle = (c.u - 1.0f) * 0.5f * c.invT * d * d + a;
    const V above = (a - c.t) * c.u + c.t;
    return simd::select (a <= half, a, simd::select (a >= upper, above, middle));
}

// The clipper of one sample. (The branches on u and P1 follow the controls, not the signal.)
template <typename V>
TV_FORCE_INLINE V clipSample (V x, const FoldControls& c) noexcept
{
    const V cl = clip (x, c.t);

    if (std::abs (c.u) <= 1e-6f)
        return cl;

    if (c.u > 1.0f)
    {
        V v = fold (cl + c.u * (x - cl), c);   // fold leaves |v| <= t as it is
        if (std::abs (c.p1) > 1e-6f)
        {
            const V sign = simd::select (x >= 0.0f, simd::splat<V> (1.0f), simd::splat<V> (-1.0f));
            v = v + c.p1 * (sineShape (sign * expandOvershoot (simd::abs (x), c), c) - v);
        }
        return v;
    }

    V a = fold (x, c);   // x itself while |x| <= t
    if (std::abs (c.p1) > 1e-6f)
        a = a + c.p1 * (sineShape (x, c) - a);
    return cl + c.u * (a - cl);
}

// The final fold, blended towards the sine shape by "Phat 1".
template <typename V>
TV_FORCE_INLINE V finalFold (V v, const FoldControls& c) noexcept
{
    // Every lane within the threshold (none NaN): both forms below give v itself.
    if (simd::allOf (simd::abs (v) <= c.t))
        return v;

    const V w = fold (v, c);   // v itself while |v| <= t
    if (c.p1 > 1e-6f)
    {
        const V blended = w + c.p1 * (sineShape (v, c) - w);
        return simd::select (simd::abs (v) > c.t, blended, v);
    }
    return w;
}

// The plain path (no active delta EQ): the clipper plus the "Phat 2" blend.
template <typename V>
TV_FORCE_INLINE V plainPathSample (V x, const FoldControls& c) noexcept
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

// First pass of the delta path: the delta d between the hard clip and the folded (or
// sine-shaped) sample; 0 inside the threshold. Pass controls set with divideForPhase = true.
template <typename V>
TV_FORCE_INLINE V deltaOfSample (V x, const FoldControls& c) noexcept
{
    // Every lane within the threshold: the delta is 0 throughout.
    if (simd::allOf (simd::both (x <= c.t, x >= -c.t)))
        return simd::splat<V> (0.0f);

    V a = fold (x, c);
    if (std::abs (c.p1) > 1e-6f)
        a = a + c.p1 * (sineShape (x, c) - a);
    const V d = simd::select (x > 0.0f, c.t - a, -c.t - a);
    return simd::select (simd::either (x > c.t, x < -c.t), d, simd::splat<V> (0.0f));
}

// Second pass of the delta path: the clipper with the EQ's change of the delta in place of the
// delta near and above the threshold. ePos and eNeg are the filtered positive and negative
// deltas, d the raw delta at the same position.
template <typename V>
TV_FORCE_INLINE V deltaPathSample (V x, V ePos, V eNeg, V d, const FoldControls& c) noexcept
{
    V v = clipSample (x, c);
    const V cl = clip (x, c.t);
    const V e = simd::select (x >= 0.0f, ePos, eNeg);

    V a = 2.0f * (simd::abs (x) * c.invT - 0.75f);
    a = simd::select (a < 0.0f, simd::splat<V> (0.0f), simd::select (a > 1.0f, simd::splat<V> (1.0f), a));
    const V w = (3.0f - 2.0f * a) * a * a;
    v = v - w * c.u * (e - d);

    if (c.p2 > 1e-6f)
        v = v + c.p2 * (sineShape (cl, c) - c.u * (ePos + eNeg) - v);

    return finalFold (v, c);
}
} // namespace clipper
