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
} // namespace clipperPadKernels
