#pragma once

// The analyser tap: the mono captures of one block (the dry signal after the input EQ, the
// processed signal after the final clip), the two analyser rings they are appended to, and the
// history of the stereo output, all at the processing rate; with the readers that the analyser and
// the oscilloscope use from other threads. The audio thread writes only while captureEnabled is
// set. Every sample and position is a relaxed atomic and the positions are published with release
// stores: a reader never locks, never waits and always reads valid memory, though one copy may mix
// samples of two blocks.

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

// FFT length for a processing rate: the power of two nearest (in the log domain) to
// rate * 16384 / 48000, within 4096..131072; rates of 1 Hz or less count as 48000 Hz.
int analyzerFftSizeForRate (double rate) noexcept;

class AnalyzerTap
{
public:
    static constexpr int historySize = 131072;           // output history length per channel
    static constexpr int historyMask = historySize - 1;
    static constexpr int historyReadForAnalyzer = 768;   // history option of readAnalyzerFifo
    static constexpr int maxRingCapacity = 262144;       // the rings are allocated once at this size

    AnalyzerTap();

    // Sizes the part of the rings in use for the highest processing rate of a base rate (eight times
    // it), the captures for maxSamples processing samples, and clears the output history.
    void prepare (double baseRate, int maxSamples);
    // The FFT length and read length of a processing rate; the rings restart from zeros.
    void configureForRate (double processingRate);
    // Room for a block of numSamples processing samples: allocates only for a block longer than any
    // before.
    void ensureCapacity (int numSamples);

    // Audio thread. Whether this block is captured: read once per block.
    bool isCapturing() const noexcept { return captureEnabled.load (std::memory_order_relaxed); }
    // The mono mix (0.5 L + 0.5 R, or the one channel) of the first numSamples samples, before the
    // clipper.
    void captureDry (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    // The processed mono mix; then both captures go to the rings and the channels (the one channel
    // twice) to the output history.
    void captureProcessed (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    // Audio thread: captureProcessed's work taken in a pass of the caller's own. One run of a block
    // of processing samples, from one sample on, which neither ring nor the history wraps within.
    struct TapRun
    {
        int from = 0, count = 0;
        const float* dry = nullptr;        // the dry capture's sample 'from' (the processed mono mix goes
                                           // straight to its ring)
        std::atomic<float>* dryRing = nullptr;
        std::atomic<float>* processedRing = nullptr;
        std::atomic<float>* historyLeft = nullptr;
        std::atomic<float>* historyRight = nullptr;
    };
    // Whether a block of numSamples can be taken so: shorter than the rings and the history, with
    // captures sized for it.
    bool canTapInRuns (int numSamples) const noexcept;
    // The block's runs (at most three), in order; returns how many.
    int tapRuns (int numSamples, TapRun runs[3]) noexcept;
    // After the caller wrote every run: the rings' and the history's positions move on.
    void finishTapRuns (int numSamples) noexcept;

    // Readers, any thread. Copies the newest min(numSamples, historySize) output samples per
    // channel, oldest first; writes nothing for null buffers or a count below 1.
    void copyOutputHistory (float* left, float* right, int numSamples) const noexcept;
    // Copies the newest min(numSamples, analyzerReadLength) samples of both rings, oldest first, with
    // zeros behind them, and optionally the newest 768 output-history samples; *peak is the peak of
    // the processed copy. Before the first prepare it gives zeros and no history.
    void readAnalyzerFifo (float* dry, float* processed, float* historyLeft, float* historyRight,
                           int numSamples, float* peak) const noexcept;

    // Written by the editor: true while it shows anything captured.
    std::atomic<bool> captureEnabled { false };
    // For the analyser thread: the FFT length at the current processing rate, and how many of the
    // newest samples it reads (1.5 FFT lengths).
    std::atomic<int> analyzerFftSize { 16384 };
    std::atomic<int> analyzerReadLength { 0 };

    // What the analyser rings were last configured for: the FFT length, the read length and the
    // processing rate of the samples they hold (which lags the oversampling choice until the next
    // block applies it). generation is odd while a preparation or configuration is under way; a
    // reader that sees the same even generation before and after its copy read one configuration.
    struct AnalyzerConfiguration
    {
        int fftSize = 0;
        int readLength = 0;
        double rate = 0.0;
        unsigned generation = 0;
    };
    AnalyzerConfiguration getAnalyzerConfiguration() const noexcept;
    // The generation now, read after everything the caller read before it (a read-modify-write
    // that changes nothing, whose release part keeps the earlier reads before it).
    unsigned getAnalyzerGeneration() const noexcept
    {
        return configurationGeneration.fetch_add (0, std::memory_order_acq_rel);
    }

    int getRingCapacity() const noexcept { return ringCapacity.load (std::memory_order_relaxed); }
    int getRingMask() const noexcept { return ringMask.load (std::memory_order_relaxed); }
    int getRingWritePosition() const noexcept { return ringWritePos.load (std::memory_order_acquire); }
    int getHistoryWriteIndex() const noexcept { return historyWriteIndex.load (std::memory_order_acquire); }
    int getCaptureCapacity() const noexcept { return (int) dryCapture.size(); }

private:
    friend struct ProcessorTestAccess;

    void captureMono (std::vector<float>& destination, const juce::AudioBuffer<float>& buffer, int numChannels,
                      int numSamples) noexcept;
    void appendToRings (int numSamples) noexcept;
    void appendToHistory (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    std::vector<float> dryCapture, processedCapture;

    // The two rings. Their storage is allocated once at maxRingCapacity and never freed while the tap
    // lives; ringCapacity and ringMask give the part in use.
    std::unique_ptr<std::atomic<float>[]> dryRing, processedRing;
    std::atomic<int> ringWritePos { 0 };
    std::atomic<double> analyzerRate { 48000.0 };
    mutable std::atomic<unsigned> configurationGeneration { 0 };
    std::atomic<int> ringCapacity { 1 };
    std::atomic<int> ringMask { 0 };

    std::atomic<float> historyLeft[historySize] {};
    std::atomic<float> historyRight[historySize] {};
    std::atomic<int> historyWriteIndex { 0 };

    JUCE_DECLARE_NON_COPYABLE (AnalyzerTap)
};
