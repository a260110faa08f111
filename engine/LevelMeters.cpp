/*
 * Measures each block's channel peaks and the level change shown by the editor, and clips samples
 * to full scale. The peak and clip loops are picked per call: the AVX forms when the processor has
 * AVX, the baseline forms otherwise. Per block, the raw input peak is taken first
 * (takeRawInputPeak or measureInputAtUnityGain), then the input meters, then measureOutput or
 * takeOutputPeaks. The last step folds in the stored inputPeak, so calling it out of order mixes
 * peaks from different blocks. Meter and level-change values are published through relaxed atomic
 * stores.
 */
#include "engine/LevelMeters.h"

#include "engine/OutputStage.h"
#include "engine/simd/Simd.h"

// The peak and clip loops for the baseline processor (four samples at a time, then one) and for
// AVX (eight, then four, then one); every form gives the same result, bit for bit.
namespace
{
namespace baseline
{
using Wide = simd::F4;
#include "engine/LevelKernels.inl"
} // namespace baseline
} // namespace

#if TV_SIMD_HAS_AVX
TV_SIMD_AVX_BEGIN
namespace
{
namespace avx
{
using Wide = simd::F8;
#include "engine/LevelKernels.inl"
} // namespace avx
} // namespace
TV_SIMD_AVX_END
#endif

float peakMagnitude (const float* x, int n, bool& withinFullScale) noexcept
{
#if TV_SIMD_HAS_AVX
    // The processor check runs on every call, so a build that contains the AVX loops still runs on
    // a processor without AVX.
    if (simd::cpuHasAvx())
        return avx::peakRun (x, n, withinFullScale);
#endif
    return baseline::peakRun (x, n, withinFullScale);
}

float peakMagnitude (const float* x, int n) noexcept
{
    // The full-scale flag is needed only by the three-argument form; here it is discarded.
    bool within = true;
    return peakMagnitude (x, n, within);
}

void clipToFullScale (float* x, int n) noexcept
{
#if TV_SIMD_HAS_AVX
    if (simd::cpuHasAvx())
        return avx::clipRun (x, n);
#endif
    baseline::clipRun (x, n);
}

void LevelMeters::clear() noexcept
{
    for (auto& m : meterLevels)
        m.store (0.0f, std::memory_order_relaxed);
    // The stored peaks are zeroed as well, so the first level change after a clear uses no peak
    // from before it.
    inputPeak = outputPeak = 0.0f;
    levelHoldMax = levelHoldMin = levelAverage = 0.0f;
    publishLevelChange();
}

void LevelMeters::decayWhileBypassed() noexcept
{
    inputPeak = outputPeak = 0.0f;
    // The held values fall geometrically towards 0 dB: a 12 dB hold becomes 10.8 dB after one
    // bypassed block and about 4.2 dB after ten.
    levelHoldMax *= 0.9f;
    levelHoldMin *= 0.9f;
    levelAverage *= 0.9f;
    publishLevelChange();
}

void LevelMeters::takeRawInputPeak (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    float peak = 0.0f;
    // A buffer flagged clear counts as silence. With an input peak of 0, updateLevelChange only
    // lets the holds fall back.
    if (! buffer.hasBeenCleared())
        for (int c = 0; c < juce::jmin (numChannels, 2); ++c)
            peak = std::max (peak, peakMagnitude (buffer.getReadPointer (c), numSamples));
    inputPeak = peak;
}

void LevelMeters::measureInput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    float first = 0.0f, second = 0.0f;
    measureChannelPeaksOnly (buffer.getArrayOfReadPointers(), numChannels, numSamples, first, second);
    meterLevels[0].store (first, std::memory_order_relaxed);
    meterLevels[1].store (second, std::memory_order_relaxed);
}

void LevelMeters::measureInputAtUnityGain (const juce::AudioBuffer<float>& buffer, int numChannels,
                                           int numSamples) noexcept
{
    float first = 0.0f, second = 0.0f;
    measureChannelPeaksOnly (buffer.getArrayOfReadPointers(), numChannels, numSamples, first, second);
    meterLevels[0].store (first, std::memory_order_relaxed);
    meterLevels[1].store (second, std::memory_order_relaxed);
    // This matches takeRawInputPeak: 0 for a cleared buffer, otherwise the larger of the two
    // channel peaks.
    inputPeak = buffer.hasBeenCleared() ? 0.0f : (numChannels >= 2 ? std::max (first, second) : first);
}

bool LevelMeters::measureOutput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float k) noexcept
{
    bool withinFirst = true, withinSecond = true;
    const float first = peakMagnitude (buffer.getReadPointer (0), numSamples, withinFirst);
    // With one channel, withinSecond stays true, so only channel 0 decides the returned flag.
    const float second = numChannels >= 2 ? peakMagnitude (buffer.getReadPointer (1), numSamples, withinSecond) : first;
    takeOutputPeaks (first, second, k);
    return withinFirst && withinSecond;
}

void LevelMeters::takeOutputPeaks (float first, float second, float k) noexcept
{
    meterLevels[2].store (first, std::memory_order_relaxed);
    meterLevels[3].store (second, std::memory_order_relaxed);
    outputPeak = std::max (first, second);

    // For example, an input peak of 0.5 and an output peak of 0.25 give 20·log10(0.5) ≈ -6.02 dB.
    // That value becomes the new held minimum if it lies below the old one.
    updateLevelChange (levelHoldMax, levelHoldMin, levelAverage, inputPeak, outputPeak, k);
    publishLevelChange();
}

void LevelMeters::getMeterLevels (float& inputLeft, float& inputRight, float& outputLeft, float& outputRight) const noexcept
{
    inputLeft = meterLevels[0].load (std::memory_order_relaxed);
    inputRight = meterLevels[1].load (std::memory_order_relaxed);
    outputLeft = meterLevels[2].load (std::memory_order_relaxed);
    outputRight = meterLevels[3].load (std::memory_order_relaxed);
}

void LevelMeters::publishLevelChange() noexcept
{
    levelChangeRing[0].store (levelHoldMax, std::memory_order_relaxed);
    levelChangeRing[1].store (levelHoldMin, std::memory_order_relaxed);
    levelChangeRing[2].store (levelAverage, std::memory_order_relaxed);
}
