/*
 * Builds the stage's steady-control loops twice from one included file. The baseline copy uses
 * four-wide vectors, and the copy inside the AVX region uses eight-wide vectors. Each copy sits in
 * its own anonymous namespace so the two never collide. Each public function checks at run time
 * whether the processor has AVX and calls the matching copy. The two stereo functions pack both
 * channels' follower states into one four-lane vector (low L, low R, fast L, fast R), run the
 * loop, then unpack the lanes into the caller's arrays.
 */
#include "engine/ClipperPadKernels.h"

// The loops for the baseline processor: four samples at a time, then one.
namespace
{
namespace baseline
{
using Wide = simd::F4;
#include "engine/ClipperPadKernels.inl"
} // namespace baseline
} // namespace

// The same loops, with the element functions they call, built for AVX: eight samples at a time,
// then four, then one.
#if TV_SIMD_HAS_AVX
TV_SIMD_AVX_BEGIN
namespace
{
namespace avx
{
#include "engine/ClipperFold.inl"
#include "engine/SaturationPad.inl"
using Wide = simd::F8;
#include "engine/ClipperPadKernels.inl"
} // namespace avx
} // namespace
TV_SIMD_AVX_END
#endif
namespace clipperPadKernels
{
void clipPlain (float* out, const float* x, int n, const FoldControls& fc) noexcept
{
#if TV_SIMD_HAS_AVX
    // The AVX copy is compiled in whenever the build allows it, but it runs only when this
    // run-time check finds AVX on the processor.
    if (simd::cpuHasAvx())
        return avx::clipRun<false> (out, x, nullptr, nullptr, nullptr, n, fc);
#endif
    baseline::clipRun<false> (out, x, nullptr, nullptr, nullptr, n, fc);
}

void clipDeltaPath (float* out, const float* x, const float* ePos, const float* eNeg, const float* d, int n,
                    const FoldControls& fc) noexcept
{
#if TV_SIMD_HAS_AVX
    if (simd::cpuHasAvx())
        return avx::clipRun<true> (out, x, ePos, eNeg, d, n, fc);
#endif
    baseline::clipRun<true> (out, x, ePos, eNeg, d, n, fc);
}

void splitDeltas (const float* x, float* dPos, float* dNeg, float* dRaw, int n, const FoldControls& fc) noexcept
{
#if TV_SIMD_HAS_AVX
    if (simd::cpuHasAvx())
        return avx::deltaRun (x, dPos, dNeg, dRaw, n, fc);
#endif
    baseline::deltaRun (x, dPos, dNeg, dRaw, n, fc);
}

void padFlavours (float* x, const float* v, float* m, const float* o, int begin, int end, const PadControls& pad,
                  const FoldControls& fc) noexcept
{
#if TV_SIMD_HAS_AVX
    if (simd::cpuHasAvx())
        return avx::padFlavourRun (x, v, m, o, begin, end, pad, fc);
#endif
    baseline::padFlavourRun (x, v, m, o, begin, end, pad, fc);
}

namespace
{
// Turns the run-time path choice into a template argument, so the chosen loop has no per-sample
// branch on it.
template <bool deltaPath>
void clipStereoOn (const StereoClip& io, int n, simd::F4& s, simd::F4 c, bool addZero, const FoldControls& fc) noexcept
{
#if TV_SIMD_HAS_AVX
    if (simd::cpuHasAvx())
        return avx::clipStereoRun<deltaPath> (io, n, s, c, addZero, fc);
#endif
    baseline::clipStereoRun<deltaPath> (io, n, s, c, addZero, fc);
}

template <bool tap>
void followTapOn (const FollowTap& io, int n, simd::F4& s, simd::F4 c, const FoldControls& fc, bool addZero,
                  float peak[2], bool& within) noexcept
{
#if TV_SIMD_HAS_AVX
    if (simd::cpuHasAvx())
        return avx::followTapRun<tap> (io, n, s, c, fc, addZero, peak, within);
#endif
    baseline::followTapRun<tap> (io, n, s, c, fc, addZero, peak, within);
}
} // namespace

void clipStereoPassThrough (const StereoClip& io, int n, bool deltaPath, bool addZero, const FoldControls& fc,
                            float low[2], float fast[2], float lowCoeff, float fastCoeff) noexcept
{
    // The lane order matches the coefficient vector below: lanes 0 and 1 take lowCoeff and lanes 2
    // and 3 take fastCoeff. One vector step therefore advances all four followers.
    simd::F4 s = simd::set4 (low[0], low[1], fast[0], fast[1]);
    const simd::F4 c = simd::set4 (lowCoeff, lowCoeff, fastCoeff, fastCoeff);
    // The caller's bool is branched on once here to pick the instantiation.
    if (deltaPath)
        clipStereoOn<true> (io, n, s, c, addZero, fc);
    else
        clipStereoOn<false> (io, n, s, c, addZero, fc);
    low[0] = simd::lane0 (s);
    low[1] = simd::lane1 (s);
    // Lanes 2 and 3 hold the fast followers of left and right, and they go back into fast[0] and
    // fast[1].
    simd::storeHighLanes (&fast[0], &fast[1], s);
}

void clipFollowAndTap (const FollowTap& io, int n, bool tap, const FoldControls& fc, bool addZero, float low[2],
                       float fast[2], float lowCoeff, float fastCoeff, float peak[2], bool& within) noexcept
{
    // The state layout here is the same as in clipStereoPassThrough. With one channel, both
    // entries of low and fast carry channel 0's states.
    simd::F4 s = simd::set4 (low[0], low[1], fast[0], fast[1]);
    const simd::F4 c = simd::set4 (lowCoeff, lowCoeff, fastCoeff, fastCoeff);
    if (tap)
        followTapOn<true> (io, n, s, c, fc, addZero, peak, within);
    else
        followTapOn<false> (io, n, s, c, fc, addZero, peak, within);
    low[0] = simd::lane0 (s);
    low[1] = simd::lane1 (s);
    // The updated states are returned as they are. Any non-finite value is left for the caller to
    // catch.
    simd::storeHighLanes (&fast[0], &fast[1], s);
}
} // namespace clipperPadKernels
