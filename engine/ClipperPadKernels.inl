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

// The clipper on both channels, for a pad that passes its input on; the followers of both channels
// advance in the lanes of one vector (see clipStereoPassThrough).
template <typename V, bool deltaPath>
TV_FORCE_INLINE V clipAt (const clipperPadKernels::StereoClip& io, int c, int i, const FoldControls& fc) noexcept
{
    if constexpr (deltaPath)
        return clipper::deltaPathSample (simd::load<V> (io.x[c] + i), simd::load<V> (io.ePos[c] + i),
                                         simd::load<V> (io.eNeg[c] + i), simd::load<V> (io.d[c] + i), fc);
    else
        return clipper::plainPathSample (simd::load<V> (io.x[c] + i), fc);
}

// s holds (low L, low R, fast L, fast R), c their coefficients; l and r four samples of each channel.
TV_FORCE_INLINE void followFour (simd::F4& s, simd::F4 c, simd::F4 l, simd::F4 r) noexcept
{
    const simd::F4 a = simd::interleaveLow (l, r), b = simd::interleaveHigh (l, r);   // (l0 r0 l1 r1), (l2 r2 l3 r3)
    s = s + (simd::lowPairTwice (a) - s) * c;
    s = s + (simd::highPairTwice (a) - s) * c;
    s = s + (simd::lowPairTwice (b) - s) * c;
    s = s + (simd::highPairTwice (b) - s) * c;
}

template <typename V, bool deltaPath>
TV_FORCE_INLINE int clipStereoLoop (const clipperPadKernels::StereoClip& io, int i, int n, simd::F4& s, simd::F4 c,
                                    bool addZero, const FoldControls& fc) noexcept
{
    constexpr int w = simd::width<V>;
    for (; i + w <= n; i += w)
    {
        // Both channels are loaded before either is stored (for one channel, x[0] and x[1] are the same).
        const V l = clipAt<V, deltaPath> (io, 0, i, fc);
        const V r = clipAt<V, deltaPath> (io, 1, i, fc);
        if (addZero)
        {
            simd::store (io.x[0] + i, l + 0.0f);
            simd::store (io.x[1] + i, r + 0.0f);
        }
        else
        {
            simd::store (io.x[0] + i, l);
            simd::store (io.x[1] + i, r);
        }

        if constexpr (w == 8)
        {
            followFour (s, c, simd::lowHalf (l), simd::lowHalf (r));
            followFour (s, c, simd::highHalf (l), simd::highHalf (r));
        }
        else if constexpr (w == 4)
            followFour (s, c, l, r);
        else
            s = s + (simd::set4 (l, r, l, r) - s) * c;
    }
    return i;
}

template <bool deltaPath>
void clipStereoRun (const clipperPadKernels::StereoClip& io, int n, simd::F4& s, simd::F4 c, bool addZero,
                    const FoldControls& fc) noexcept
{
    int i = clipStereoLoop<Wide, deltaPath> (io, 0, n, s, c, addZero, fc);
    if constexpr (simd::width<Wide> > 4)
        i = clipStereoLoop<simd::F4, deltaPath> (io, i, n, s, c, addZero, fc);
    clipStereoLoop<float, deltaPath> (io, i, n, s, c, addZero, fc);
}
