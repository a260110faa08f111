// The meters' and the final clip's loops over a sample type V (float, simd::F4 or simd::F8), V's width
// at a time from sample i on; each returns where it stopped (the rest, fewer than one V, is left to a
// narrower V). No include guard: included once per instruction set (see engine/LevelMeters.cpp).

// The peak magnitude of x (a NaN never raises it: greaterOf keeps the running peak where the sample
// is NaN, as the scalar a > p ? a : p does), and whether every sample lies within [-1, 1] (a NaN
// does not). Every magnitude is +0 or more and none is NaN, so the order in which the lanes are
// combined does not matter.
template <typename V>
TV_FORCE_INLINE int peakLoop (const float* x, int i, int n, float& peak, bool& within) noexcept
{
    constexpr int w = simd::width<V>;
    if (i + w > n)
        return i;

    V p0 = simd::splat<V> (0.0f), p1 = p0;
    auto in0 = p0 <= 1.0f, in1 = in0;
    for (; i + 2 * w <= n; i += 2 * w)
    {
        const V a0 = simd::abs (simd::load<V> (x + i)), a1 = simd::abs (simd::load<V> (x + i + w));
        p0 = simd::greaterOf (a0, p0);
        p1 = simd::greaterOf (a1, p1);
        in0 = simd::both (in0, a0 <= 1.0f);
        in1 = simd::both (in1, a1 <= 1.0f);
    }
    for (; i + w <= n; i += w)
    {
        const V a0 = simd::abs (simd::load<V> (x + i));
        p0 = simd::greaterOf (a0, p0);
        in0 = simd::both (in0, a0 <= 1.0f);
    }
    peak = simd::greaterOf (simd::largestLane (simd::greaterOf (p1, p0)), peak);
    within = within && simd::allOf (simd::both (in0, in1));
    return i;
}

// Clip to [-1, 1] in place; NaN becomes 0.
template <typename V>
TV_FORCE_INLINE int clipLoop (float* x, int i, int n) noexcept
{
    constexpr int w = simd::width<V>;
    const V one = simd::splat<V> (1.0f), minusOne = simd::splat<V> (-1.0f), zero = simd::splat<V> (0.0f);
    for (; i + w <= n; i += w)
    {
        const V v = simd::load<V> (x + i);
        simd::store (x + i, simd::select (v >= -1.0f, simd::select (v <= 1.0f, v, one), simd::select (v < -1.0f, minusOne, zero)));
    }
    return i;
}

inline float peakRun (const float* x, int n, bool& within) noexcept
{
    float peak = 0.0f;
    within = true;
    int i = peakLoop<Wide> (x, 0, n, peak, within);
    if constexpr (simd::width<Wide> > 4)
        i = peakLoop<simd::F4> (x, i, n, peak, within);
    peakLoop<float> (x, i, n, peak, within);
    return peak;
}

inline void clipRun (float* x, int n) noexcept
{
    int i = clipLoop<Wide> (x, 0, n);
    if constexpr (simd::width<Wide> > 4)
        i = clipLoop<simd::F4> (x, i, n);
    clipLoop<float> (x, i, n);
}
