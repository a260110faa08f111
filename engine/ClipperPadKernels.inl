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

// The followers over V's width of samples of each channel, one sample after the other.
template <typename V>
TV_FORCE_INLINE void followVector (simd::F4& s, simd::F4 c, V l, V r) noexcept
{
    if constexpr (simd::width<V> == 8)
    {
        followFour (s, c, simd::lowHalf (l), simd::lowHalf (r));
        followFour (s, c, simd::highHalf (l), simd::highHalf (r));
    }
    else if constexpr (simd::width<V> == 4)
        followFour (s, c, l, r);
    else
        s = s + (simd::set4 (l, r, l, r) - s) * c;
}

template <typename V, bool deltaPath>
TV_FORCE_INLINE int clipStereoLoop (const clipperPadKernels::StereoClip& io, int i, int n, simd::F4& s, simd::F4 c,
                                    bool addZero, const FoldControls& fc) noexcept
{
    constexpr int w = simd::width<V>;
    // The state stays in a register: through the reference it would go to memory and back (the
    // compiler cannot tell it from the samples stored), which lengthens its dependency chain.
    simd::F4 st = s;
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

        followVector (st, c, l, r);
    }
    s = st;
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

// The plain path's clipper on its way out of the chain (see clipperPadKernels::clipFollowAndTap), V's
// width at a time from sample i on.
// Lane after lane, each a relaxed store of its own (the readers load the samples one by one).
TV_FORCE_INLINE void storeLanes (std::atomic<float>* to, float x) noexcept
{
    to->store (x, std::memory_order_relaxed);
}

TV_FORCE_INLINE void storeLanes (std::atomic<float>* to, simd::F4 x) noexcept
{
    const simd::F4 high = simd::highPairTwice (x);
    to[0].store (simd::lane0 (x), std::memory_order_relaxed);
    to[1].store (simd::lane1 (x), std::memory_order_relaxed);
    to[2].store (simd::lane0 (high), std::memory_order_relaxed);
    to[3].store (simd::lane1 (high), std::memory_order_relaxed);
}

#if TV_SIMD_HAS_AVX
template <typename V, typename = std::enable_if_t<simd::width<V> == 8>>
TV_FORCE_INLINE void storeLanes (std::atomic<float>* to, V x) noexcept
{
    storeLanes (to, simd::lowHalf (x));
    storeLanes (to + 4, simd::highHalf (x));
}
#endif

template <typename V>
TV_FORCE_INLINE V clippedToFullScale (V v) noexcept
{
    const V one = simd::splat<V> (1.0f), minusOne = simd::splat<V> (-1.0f), zero = simd::splat<V> (0.0f);
    return simd::select (v >= -1.0f, simd::select (v <= 1.0f, v, one), simd::select (v < -1.0f, minusOne, zero));
}

template <typename V, bool tap>
TV_FORCE_INLINE int followTapLoop (const clipperPadKernels::FollowTap& io, int i, int n, simd::F4& s, simd::F4 c,
                                   const FoldControls& fc, bool addZero, float peak[2], bool& within) noexcept
{
    constexpr int w = simd::width<V>;
    if (i + w > n)
        return i;

    // Everything the loop reads is copied into locals first: the compiler cannot tell the samples
    // and the rings it stores to from the controls and pointers behind references, and would load
    // those again after every store.
    const FoldControls f = fc;
    float* const xl = io.x[0];
    float* const xr = io.x[1];
    const bool mono = io.mono;
    const float* const dry = io.dry;
    std::atomic<float>* const dryRing = io.dryRing;
    std::atomic<float>* const processedRing = io.processedRing;
    std::atomic<float>* const historyLeft = io.historyLeft;
    std::atomic<float>* const historyRight = io.historyRight;

    V p0 = simd::splat<V> (0.0f), p1 = p0;
    auto in = p0 <= 1.0f;
    simd::F4 st = s;   // in a register, as in clipStereoLoop
    for (; i + w <= n; i += w)
    {
        // Both channels are loaded before either is stored (for one channel, xl and xr are the same).
        V l = clipper::plainPathSample (simd::load<V> (xl + i), f);
        V r = clipper::plainPathSample (simd::load<V> (xr + i), f);
        followVector (st, c, l, r);
        if (addZero)
        {
            l = l + 0.0f;
            r = r + 0.0f;
        }
        simd::store (xl + i, l);
        simd::store (xr + i, r);

        const V al = simd::abs (l), ar = simd::abs (r);
        p0 = simd::greaterOf (al, p0);
        p1 = simd::greaterOf (ar, p1);
        in = simd::both (in, simd::both (al <= 1.0f, ar <= 1.0f));

        if constexpr (tap)
        {
            const V lc = clippedToFullScale (l), rc = clippedToFullScale (r);
            storeLanes (processedRing + i, mono ? lc : lc * 0.5f + rc * 0.5f);
            storeLanes (dryRing + i, simd::load<V> (dry + i));
            storeLanes (historyLeft + i, lc);
            storeLanes (historyRight + i, rc);
        }
    }
    s = st;
    peak[0] = simd::greaterOf (simd::largestLane (p0), peak[0]);
    peak[1] = simd::greaterOf (simd::largestLane (p1), peak[1]);
    within = within && simd::allOf (in);
    return i;
}

template <bool tap>
void followTapRun (const clipperPadKernels::FollowTap& io, int n, simd::F4& s, simd::F4 c, const FoldControls& fc,
                   bool addZero, float peak[2], bool& within) noexcept
{
    int i = followTapLoop<Wide, tap> (io, 0, n, s, c, fc, addZero, peak, within);
    if constexpr (simd::width<Wide> > 4)
        i = followTapLoop<simd::F4, tap> (io, i, n, s, c, fc, addZero, peak, within);
    followTapLoop<float, tap> (io, i, n, s, c, fc, addZero, peak, within);
}
