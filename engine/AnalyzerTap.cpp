/*
 * Carries mono and stereo snapshots of the processed audio from the audio thread to readers on
 * other threads. For each block, captureDry and then captureProcessed fill the two mono captures,
 * and captureProcessed then appends both to the analyser rings and the stereo output to the
 * history. A caller can instead write the block itself through tapRuns and then finishTapRuns.
 * prepare and configureForRate each bump configurationGeneration twice, so a reader can detect a
 * reconfiguration during its copy. readAnalyzerFifo and copyOutputHistory copy the newest samples
 * through masked indices without locking.
 */
#include "engine/AnalyzerTap.h"

#include "engine/simd/Simd.h"

#include <algorithm>
#include <cmath>

namespace
{
void zeroAtomics (std::atomic<float>* values, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        values[i].store (0.0f, std::memory_order_relaxed);
}

// Appends numSamples samples of first and second to two rings of capacity samples (a power of two)
// whose next write position is writePosition, the samples before the position. A block longer
// than the rings leaves its newest samples, with the position at 0.
void appendToRingPair (std::atomic<float>* firstRing, std::atomic<float>* secondRing, const float* first,
                       const float* second, int numSamples, int capacity, std::atomic<int>& writePosition) noexcept
{
    // A block at least as long as the ring keeps only its last capacity samples, stored in order
    // from index 0, so the oldest kept sample sits where the next write goes.
    if (numSamples >= capacity)
    {
        const int from = numSamples - capacity;
        for (int i = 0; i < capacity; ++i)
        {
            firstRing[i].store (first[from + i], std::memory_order_relaxed);
            secondRing[i].store (second[from + i], std::memory_order_relaxed);
        }
        writePosition.store (0, std::memory_order_release);
        return;
    }

    // In at most two runs: up to the end of the rings, then from their start.
    const int mask = capacity - 1;
    // Example: capacity 8, position 6, 5 samples. The first run of 2 fills slots 6..7 with samples
    // 0..1, the second fills slots 0..2 with samples 2..4, and the position becomes (6 + 5) & 7 =
    // 3. Without wrapping, the second run has count 0.
    const int start = writePosition.load (std::memory_order_relaxed) & mask;
    const int run = std::min (capacity - start, numSamples);
    const auto copyRun = [&] (int to, int from, int count) {
        std::atomic<float>* a = firstRing + to;
        std::atomic<float>* b = secondRing + to;
        const float* x = first + from;
        const float* y = second + from;
        for (int i = 0; i < count; ++i)
        {
            a[i].store (x[i], std::memory_order_relaxed);
            b[i].store (y[i], std::memory_order_relaxed);
        }
    };
    copyRun (start, 0, run);
    copyRun (0, run, numSamples - run);
    // The release store makes the samples above visible to a reader that loads the position with
    // acquire.
    writePosition.store ((start + numSamples) & mask, std::memory_order_release);
}
} // namespace

int analyzerFftSizeForRate (double rate) noexcept
{
    // Zero, negative and NaN rates all fail the comparison and count as 48000.
    const double r = rate > 1.0 ? rate : 48000.0;
    // Examples: 48000 gives log2(16384) = 14 and returns 16384; 44100 gives 13.88, rounded to 14;
    // 96000 gives 32768; 8000 gives 11.4, rounded to 11, which is below 12 and returns 4096.
    // Exponents above 17 are capped, giving 131072.
    const auto e = (int) std::lround (std::log2 (r * 16384.0 / 48000.0));
    if (e < 12)
        return 4096;
    return 1 << juce::jmin (e, 17);
}

AnalyzerTap::AnalyzerTap()
    : dryRing (new std::atomic<float>[maxRingCapacity]),
      processedRing (new std::atomic<float>[maxRingCapacity])
{
    // Every slot starts at 0, so a read before the first block returns silence.
    zeroAtomics (dryRing.get(), maxRingCapacity);
    zeroAtomics (processedRing.get(), maxRingCapacity);
}

void AnalyzerTap::prepare (double baseRate, int maxSamples)
{
    // The rings keep their storage; only the part in use follows the rate. A reader copying
    // meanwhile sees the generation change.
    configurationGeneration.fetch_add (1, std::memory_order_acq_rel);
    // Sized for the FFT at eight times the base rate, with room for 1.5 FFT lengths. Example: base
    // 48000 gives 384000 Hz, FFT 131072 and 196608 samples, rounded up to 262144 and capped at
    // maxRingCapacity; base 1000 gives FFT 4096 and capacity 8192. Base rates below 1000 count as
    // 1000.
    const int a = analyzerFftSizeForRate (8.0 * juce::jmax (baseRate, 1000.0));
    const int capacity = juce::jmin (maxRingCapacity, juce::nextPowerOfTwo (a + a / 2));
    ringCapacity.store (capacity, std::memory_order_relaxed);
    ringMask.store (capacity - 1, std::memory_order_relaxed);

    // Both captures get the same size, which ensureCapacity relies on when it tests only
    // dryCapture.
    dryCapture.assign ((size_t) juce::jmax (0, maxSamples), 0.0f);
    processedCapture.assign ((size_t) juce::jmax (0, maxSamples), 0.0f);

    zeroAtomics (historyLeft, historySize);
    zeroAtomics (historyRight, historySize);
    historyWriteIndex.store (0, std::memory_order_release);
    // The second increment makes the generation even again, two above where it started.
    configurationGeneration.fetch_add (1, std::memory_order_release);
}

void AnalyzerTap::configureForRate (double processingRate)
{
    // Odd while under way. The three values are stored with release: a reader that loads any of
    // them (with acquire) also sees the generation this store follows.
    configurationGeneration.fetch_add (1, std::memory_order_relaxed);
    const int size = analyzerFftSizeForRate (processingRate);
    analyzerFftSize.store (size, std::memory_order_release);
    // Readers take 1.5 FFT lengths. The stored rate falls back to 48000 for rates of 1 Hz or less
    // and for non-finite rates.
    analyzerReadLength.store (size + size / 2, std::memory_order_release);
    analyzerRate.store (processingRate > 1.0 && std::isfinite (processingRate) ? processingRate : 48000.0,
                        std::memory_order_release);

    const int capacity = ringCapacity.load (std::memory_order_relaxed);
    if (capacity > 0)
    {
        // Samples captured at the previous rate are cleared so that no copy mixes two rates; only
        // the part in use is zeroed.
        zeroAtomics (dryRing.get(), capacity);
        zeroAtomics (processedRing.get(), capacity);
    }

    ringWritePos.store (0, std::memory_order_release);
    configurationGeneration.fetch_add (1, std::memory_order_release);
}

AnalyzerTap::AnalyzerConfiguration AnalyzerTap::getAnalyzerConfiguration() const noexcept
{
    AnalyzerConfiguration c;
    // The generation is loaded before the values; a caller compares it with getAnalyzerGeneration
    // after its copy to know that the values and samples belong to one configuration.
    c.generation = configurationGeneration.load (std::memory_order_acquire);
    c.fftSize = analyzerFftSize.load (std::memory_order_acquire);
    c.readLength = analyzerReadLength.load (std::memory_order_acquire);
    c.rate = analyzerRate.load (std::memory_order_acquire);
    return c;
}

void AnalyzerTap::ensureCapacity (int numSamples)
{
    // Grows only, keeping the two captures the same size; a shorter block reuses the existing
    // storage.
    if (dryCapture.size() < (size_t) numSamples)
    {
        dryCapture.resize ((size_t) numSamples, 0.0f);
        processedCapture.resize ((size_t) numSamples, 0.0f);
    }
}

void AnalyzerTap::captureMono (std::vector<float>& destination, const juce::AudioBuffer<float>& buffer, int numChannels,
                               int numSamples) noexcept
{
    // An empty destination means prepare has not run yet. Otherwise the destination must already
    // hold numSamples samples.
    if (destination.empty() || numSamples <= 0)
        return;

    const float* l = buffer.getReadPointer (0);
    if (numChannels == 1)
    {
        juce::FloatVectorOperations::copy (destination.data(), l, numSamples);
        return;
    }

    // 0.5 L + 0.5 R in one pass (a copy with multiply, then an add with multiply, gives the same).
    const float* r = buffer.getReadPointer (1);
    float* d = destination.data();
    int i = 0;
    // Four samples per step, then a scalar tail; for 10 samples the vector loop covers 0..7 and
    // the tail covers 8 and 9.
    for (; i + 4 <= numSamples; i += 4)
        simd::store (d + i, simd::load<simd::F4> (l + i) * 0.5f + simd::load<simd::F4> (r + i) * 0.5f);
    for (; i < numSamples; ++i)
        d[i] = l[i] * 0.5f + r[i] * 0.5f;
}

void AnalyzerTap::captureDry (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    captureMono (dryCapture, buffer, numChannels, numSamples);
}

void AnalyzerTap::captureProcessed (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    captureMono (processedCapture, buffer, numChannels, numSamples);
    if (numSamples <= 0)
        return;

    // The dry capture must already hold this block, since the rings take both captures together.
    appendToRings (numSamples);
    appendToHistory (buffer, numChannels, numSamples);
}

bool AnalyzerTap::canTapInRuns (int numSamples) const noexcept
{
    const int capacity = ringCapacity.load (std::memory_order_relaxed);
    // Strictly shorter than the ring and the history, so each wraps at most once within the block,
    // which bounds tapRuns to three runs.
    return numSamples > 0 && numSamples < capacity && numSamples < historySize
           && dryCapture.size() >= (size_t) numSamples;
}

int AnalyzerTap::tapRuns (int numSamples, TapRun runs[3]) noexcept
{
    const int mask = ringCapacity.load (std::memory_order_relaxed) - 1;
    const int ringStart = ringWritePos.load (std::memory_order_relaxed) & mask;
    const int historyStart = historyWriteIndex.load (std::memory_order_relaxed) & historyMask;

    // Split where the rings or the history reach their end.
    int ends[3] = { mask + 1 - ringStart, historySize - historyStart, numSamples };
    std::sort (ends, ends + 3);
    int count = 0;
    // Ends at or before the current sample (an equal cut, or one clipped to the block end) are
    // skipped. The largest end is at least numSamples, so the loop stops by the third. Example:
    // ring capacity 8 at position 5, history 1000 from its end, 5 samples: ends {3, 1000, 5} sort
    // to {3, 5, 1000}, giving runs 0..2 and 3..4.
    for (int i = 0, e = 0; i < numSamples; ++e)
    {
        const int end = std::min (ends[e], numSamples);
        if (end <= i)
            continue;
        auto& r = runs[count++];
        r.from = i;
        r.count = end - i;
        r.dry = dryCapture.data() + i;
        r.dryRing = dryRing.get() + ((ringStart + i) & mask);
        r.processedRing = processedRing.get() + ((ringStart + i) & mask);
        r.historyLeft = historyLeft + ((historyStart + i) & historyMask);
        r.historyRight = historyRight + ((historyStart + i) & historyMask);
        i = end;
    }
    // Positions are not moved here; finishTapRuns does that after the caller has written every
    // run.
    return count;
}

void AnalyzerTap::finishTapRuns (int numSamples) noexcept
{
    const int mask = ringCapacity.load (std::memory_order_relaxed) - 1;
    // Release stores, so a reader that acquires a position sees the samples the caller wrote into
    // the runs.
    ringWritePos.store ((ringWritePos.load (std::memory_order_relaxed) + numSamples) & mask, std::memory_order_release);
    historyWriteIndex.store ((historyWriteIndex.load (std::memory_order_relaxed) + numSamples) & historyMask,
                             std::memory_order_release);
}

void AnalyzerTap::appendToRings (int numSamples) noexcept
{
    const int capacity = ringCapacity.load (std::memory_order_relaxed);
    // Before prepare the captures are empty and nothing is appended.
    if (dryCapture.empty() || processedCapture.empty() || capacity <= 0)
        return;

    appendToRingPair (dryRing.get(), processedRing.get(), dryCapture.data(), processedCapture.data(), numSamples,
                      capacity, ringWritePos);
}

void AnalyzerTap::appendToHistory (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    appendToRingPair (historyLeft, historyRight, buffer.getReadPointer (0),
                      buffer.getReadPointer (numChannels > 1 ? 1 : 0), numSamples, historySize, historyWriteIndex);
}

void AnalyzerTap::copyOutputHistory (float* left, float* right, int numSamples) const noexcept
{
    if (left == nullptr || right == nullptr || numSamples <= 0)
        return;

    const int m = juce::jmin (numSamples, historySize);
    // Masking wraps a negative difference. Example: write index 100 and 768 samples give (100 -
    // 768) & 131071 = 130404, and the copy runs through the end of the history into its start.
    const int start = (historyWriteIndex.load (std::memory_order_acquire) - m) & historyMask;

    for (int i = 0; i < m; ++i)
    {
        const int j = (start + i) & historyMask;
        left[i] = historyLeft[j].load (std::memory_order_relaxed);
        right[i] = historyRight[j].load (std::memory_order_relaxed);
    }
}

void AnalyzerTap::readAnalyzerFifo (float* dry, float* processed, float* histLeft, float* histRight, int numSamples,
                                    float* peak) const noexcept
{
    // Cleared first so that every early return reports a peak of 0.
    if (peak != nullptr)
        *peak = 0.0f;

    if (dry == nullptr || processed == nullptr || numSamples <= 0)
        return;

    const int capacity = ringCapacity.load (std::memory_order_relaxed);
    const int readLength = analyzerReadLength.load (std::memory_order_relaxed);

    // readLength stays 0 until configureForRate runs.
    if (capacity <= 0 || readLength <= 0)
    {
        // Nothing to read yet: zeros, and no history either.
        std::fill (dry, dry + numSamples, 0.0f);
        std::fill (processed, processed + numSamples, 0.0f);
        return;
    }

    // Every masked index stays inside the storage, whatever a concurrent prepare sets.
    const int mask = juce::jlimit (0, maxRingCapacity - 1, ringMask.load (std::memory_order_relaxed));
    // Example: read length 24576 (FFT 16384), capacity 262144 and numSamples 32768 give m = 24576,
    // and the last 8192 outputs are zero.
    const int m = juce::jmin (readLength, capacity, numSamples, maxRingCapacity);
    // Adding capacity keeps the difference non-negative when the write position is below m.
    const int start = (ringWritePos.load (std::memory_order_acquire) - m + capacity) & mask;
    float p = 0.0f;

    for (int i = 0; i < m; ++i)
    {
        const int j = (start + i) & mask;
        dry[i] = dryRing[j].load (std::memory_order_relaxed);
        processed[i] = processedRing[j].load (std::memory_order_relaxed);
        // The peak covers only the processed copy, not the dry one.
        const float a = std::abs (processed[i]);
        p = a > p ? a : p;
    }

    if (m < numSamples)
    {
        std::fill (dry + m, dry + numSamples, 0.0f);
        std::fill (processed + m, processed + numSamples, 0.0f);
    }

    if (peak != nullptr)
        *peak = p;

    if (histLeft != nullptr && histRight != nullptr)
        copyOutputHistory (histLeft, histRight, historyReadForAnalyzer);
}
