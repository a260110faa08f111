// The clipper and pad stage's loops over steady controls, V's width at a time from sample i on;
// each returns where it stopped (the rest, fewer than one V, is left to a narrower V). Then the
// whole runs: the widest V of the instruction set (Wide) first, then four, then one sample at a
// time. No include guard: included once per instruction set (see engine/ClipperPadKernels.cpp),
// after engine/ClipperFold.inl and engine/SaturationPad.inl and with Wide declared.

template <typename V, bool deltaPath>
TV_FORCE_INLINE int clipLoop (float* out, const float* x, const float* ePos, const float* eNeg, const float* d,
                              int i, int n, const FoldControls& fc) noexcept
{
    constexpr int w = simd::width<V>;
    for (; i + w <= n; i += w)
    {
        if constexpr (deltaPath)
            simd::store (out + i, clipper::deltaPathSample (simd::load<V> (x + i), simd::load<V> (ePos + i),
                                                            simd::load<V> (eNeg + i), simd::load<V> (d + i), fc));
        else
            simd::store (out + i, clipper::plainPathSample (simd::load<V> (x + i), fc));
    }
    return i;
}

template <typename V>
TV_FORCE_INLINE int deltaLoop (const float* x, float* dPos, float* dNeg, float* dRaw, int i, int n,
                               const FoldControls& fc) noexcept
{
    constexpr int w = simd::width<V>;
    const V zero = simd::splat<V> (0.0f);
    for (; i + w <= n; i += w)
    {
        const V d = clipper::deltaOfSample (simd::load<V> (x + i), fc);
        simd::store (dPos + i, simd::select (d > 0.0f, d, zero));
        simd::store (dNeg + i, simd::select (d < 0.0f, d, zero));
        simd::store (dRaw + i, d);
    }
    return i;
}

// x takes the mix of the jfet, linear and op-amp shares of v; m (the low follower's values)
// gives way to the transformer's shaped input; o holds the fast follower's values.
template <typename V>
TV_FORCE_INLINE int padFlavourLoop (float* x, const float* v, float* m, const float* o, int i, int end,
                                    const PadControls& pad, const FoldControls& fc) noexcept
{
    constexpr int w = simd::width<V>;
    const auto& sh = pad.shares;
    for (; i + w <= end; i += w)
    {
        const V vv = simd::load<V> (v + i), mm = simd::load<V> (m + i);
        V j = simd::splat<V> (0.0f), op = j, tv = j;
        if (sh.jfetActive)
            j = saturation::jfetShape (vv, pad.jfetSign, fc);
        if (sh.opampActive)
            op = saturation::opampShape (vv, mm, pad.retro, fc);
        if (sh.transformerActive)
            tv = saturation::transformerInput (vv, simd::load<V> (o + i), pad.xfmrSign, fc);
        simd::store (x + i, j * sh.jfet + sh.linear * vv + op * sh.opamp);
        simd::store (m + i, tv);
    }
    return i;
}

template <bool deltaPath>
void clipRun (float* out, const float* x, const float* ePos, const float* eNeg, const float* d, int n,
              const FoldControls& fc) noexcept
{
    int i = clipLoop<Wide, deltaPath> (out, x, ePos, eNeg, d, 0, n, fc);
    if constexpr (simd::width<Wide> > 4)
        i = clipLoop<simd::F4, deltaPath> (out, x, ePos, eNeg, d, i, n, fc);
    clipLoop<float, deltaPath> (out, x, ePos, eNeg, d, i, n, fc);
}

inline void deltaRun (const float* x, float* dPos, float* dNeg, float* dRaw, int n, const FoldControls& fc) noexcept
{
    int i = deltaLoop<Wide> (x, dPos, dNeg, dRaw, 0, n, fc);
    if constexpr (simd::width<Wide> > 4)
        i = deltaLoop<simd::F4> (x, dPos, dNeg, dRaw, i, n, fc);
    deltaLoop<float> (x, dPos, dNeg, dRaw, i, n, fc);
}

inline void padFlavourRun (float* x, const float* v, float* m, const float* o, int begin, int end,
                           const PadControls& pad, const FoldControls& fc) noexcept
{
    int i = padFlavourLoop<Wide> (x, v, m, o, begin, end, pad, fc);
    if constexpr (simd::width<Wide> > 4)
        i = padFlavourLoop<simd::F4> (x, v, m, o, i, end, pad, fc);
    padFlavourLoop<float> (x, v, m, o, i, end, pad, fc);
}
