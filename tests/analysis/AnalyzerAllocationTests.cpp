// The analyser allocates only when a size grows: after one warm-up, its spectrum and its passes make
// no heap call at the default and at the largest FFT size (the framework's real-input transform
// would allocate once per call from 32768 points on).
#include "editor/analysis/AnalyzerWorker.h"
#include "engine/processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/HeapCallCounter.h"   // after every other header: it redeclares the C allocator

namespace
{
// Counts only the heap calls that work makes. The shared counter is zeroed, and counting is
// switched on just for the call, so the test's own setup before and after is not counted.
long countHeapCalls (const std::function<void()>& work)
{
    heapCalls = 0;
    counting = true;
    work();
    counting = false;
    return heapCalls.load();
}

// Feeds a two-channel sine of amplitude 0.5 in whole 512-sample blocks, so the count rounds up:
// 30000 runs 59 blocks, or 30208 samples.
void feed (TolvaneVintreyClipperProcessor& p, int hostSamples)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int done = 0; done < hostSamples; done += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.07f * (float) (done + i)));
        p.processBlock (buffer, midi);
    }
}
} // namespace

// Checks that the counter itself works: a 32768-point (order 15) frequency-only transform must
// register at least one heap call. A zero count elsewhere then means no allocation, not a blind
// counter.
TEST (AnalyzerAllocation, TheCounterSeesTheFrameworksTransform)
{
    const juce::dsp::FFT fft (15);
    std::vector<float> data (2 * 32768, 0.1f);
    EXPECT_GT (countHeapCalls ([&] { fft.performFrequencyOnlyForwardTransform (data.data(), true); }), 0);
}

TEST (AnalyzerAllocation, NonePerSpectrumOnceWarm)
{
    // Orders 14 and 17 give 16384 and 131072 points, one below and one above the 32768 points
    // where the framework's transform starts to allocate.
    for (int order : { 14, 17 })
    {
        const int n = 1 << order;
        // n + n/2 samples is the shortest input the averaged spectrum accepts, since its two
        // frames overlap by half.
        std::vector<float> x ((size_t) (n + n / 2));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = std::sin (0.01f * (float) i);
        const juce::dsp::FFT fft (order);
        std::vector<float> out, a, b, scratch;
        // This first call, outside the count, is the warm-up that sizes out, a, b and scratch; the
        // 100 calls after it must only reuse them.
        computeAveragedSpectrum (x.data(), (int) x.size(), n, out, &fft, &a, &b, &scratch);
        const long calls = countHeapCalls ([&]
        {
            for (int i = 0; i < 100; ++i)
                computeAveragedSpectrum (x.data(), (int) x.size(), n, out, &fft, &a, &b, &scratch);
        });
        EXPECT_EQ (calls, 0) << "n = " << n;
    }
}

TEST (AnalyzerAllocation, NonePerPassOnceWarm)
{
    // Factor indices 0 and 3 give the default FFT size and the largest one, 131072 at 384 kHz.
    for (int factorIndex : { 0, 3 })
    {
        TolvaneVintreyClipperProcessor p;
        auto* os = p.apvts.getParameter ("oversampling");
        os->setValueNotifyingHost (os->convertTo0to1 ((float) factorIndex));
        p.prepareToPlay (48000.0, 512);
        p.captureEnabled = true;
        feed (p, 30000);

        AnalyzerWorker worker (p);
        // The first pass and copy, outside the count, let the worker's buffers and the snapshot's
        // vectors reach their final sizes.
        ASSERT_TRUE (worker.runPass());
        AnalyzerSnapshot snapshot;
        ASSERT_TRUE (worker.copyLatestSnapshot (snapshot));
        const long calls = countHeapCalls ([&]
        {
            for (int i = 0; i < 20; ++i)
            {
                worker.runPass();
                worker.copyLatestSnapshot (snapshot);
            }
        });
        // The snapshot's FFT size shows which factor failed.
        EXPECT_EQ (calls, 0) << "FFT size " << snapshot.fftSize;
    }
}
