// The saturation pad's flavours over a sample type V (float, simd::F4 or simd::F8), the same
// operations in the same order for every width. No include guard: included once per instruction
// set (see engine/simd/Simd.h), after engine/ClipperFold.inl.

// The OpAmp curve: odd polynomial with opampPoly(+-1) = +-1.
template <typename V>
TV_FORCE_INLINE V opampPoly (V z) noexcept
{
    return z * (0.6366197f + z * z * (0.08f + 0.28338033f * z * z));
}

namespace saturation
{
template <typename V>
TV_FORCE_INLINE V clampUnit (V z) noexcept
{
    return simd::select (z < -1.0f, simd::splat<V> (-1.0f), simd::select (z > 1.0f, simd::splat<V> (1.0f), z));
}

template <typename V>
TV_FORCE_INLINE V clampToThreshold (V x, float t) noexcept
{
    return simd::select (x < -t, simd::splat<V> (-t), simd::select (x > t, simd::splat<V> (t), x));
}

template <typename V>
TV_FORCE_INLINE V jfetShape (V v, float sJ, const FoldControls& c) noexcept
{
    return (sJ * 0.35f * v * v * c.invT + 0.65f * v) * 1.486f;
}

// m: the 80 Hz follower of the clipper output.
template <typename V>
TV_FORCE_INLINE V opampShape (V v, V m, float retro, const FoldControls& c) noexcept
{
    const V z1 = clampUnit (clipper::fold (v - m, c) * c.invT);
    const V q1 = opampPoly (z1) * c.t + m;
    const V z2 = clampUnit (v * c.invT);
    const V q2 = opampPoly (z2) * c.t;
    return (q2 * retro + (1.0f - retro) * q1) * 1.337f;
}

// The transformer's shaped and clamped input, before its one-pole (which runs sample by sample).
// o: the 5 ms follower.
template <typename V>
TV_FORCE_INLINE V transformerInput (V v, V o, float sT, const FoldControls& c) noexcept
{
    const V s = parabolicSine ((v - 0.4f * o) * c.phaseScale);
    const V tv = (1.0f - sT * 0.1f * s) * (s * c.t);
    return clampToThreshold (tv, c.t);
}
} // namespace saturation
