#pragma once

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class TolvaneVintreyClipperProcessor;

// One published analysis: the magnitude spectra (bins 0 .. n/2 - 1) of the dry and the processed
// capture, at the processing rate of the captured samples.
struct AnalyzerSnapshot
{
    int fftSize = 0;   // 0 until a result arrived
    double sampleRate = 48000.0;
    std::vector<float> drySpectrum;
    std::vector<float> processedSpectrum;
    float peak = 0.0f;   // largest processed sample of the pass
};

// The magnitude spectrum of the newest samples, averaged over two Hann-windowed frames of n that
// overlap by half: frame A holds the newest n samples, frame B the n samples ending n/2 earlier.
// out gets n/2 values (not scaled); it is left empty for a null pointer, an n below 4 or not a power
// of two, or fewer than 1.5 n samples. fft, the work buffers (2n floats each) and the complex
// scratch (2n floats) are used when given and of the right size, so a call with all of them
// allocates nothing. When stopper is given and asked to exit between the two frames, out is left
// empty.
void computeAveragedSpectrum (const float* samples, int numSamples, int n, std::vector<float>& out,
                              const juce::dsp::FFT* fft, std::vector<float>* workA, std::vector<float>* workB,
                              std::vector<float>* complexScratch = nullptr, const juce::Thread* stopper = nullptr);

// The symmetric Hann window of length n (both ends 0), computed in double, as the analyser uses it.
const std::vector<float>& getAnalyzerWindow (int n);

// The editor's analysis thread: turns the processor's captured dry and processed rings into two
// spectra, about 30 times a second while something shows them, and publishes them under a lock.
class AnalyzerWorker : public juce::Thread
{
public:
    explicit AnalyzerWorker (TolvaneVintreyClipperProcessor& processor);
    ~AnalyzerWorker() override;

    void run() override;

    // Copies the latest result into out; false (out untouched) until the first one.
    bool copyLatestSnapshot (AnalyzerSnapshot& out) const;

    // One analysis pass, labelled with the rate the processor's rings hold. Publishes nothing (and
    // returns false) when the rings were re-configured or the oversampling choice changed while the
    // samples were copied, or when the thread is asked to exit (which it checks between its steps,
    // each at most one transform long once the buffers exist).
    // betweenCopyAndPublish runs right after the copy (a test seam).
    bool runPass (const std::function<void()>& betweenCopyAndPublish = {});

    // Written by the editor: whether anything shows a spectrum. While false the thread only checks
    // it every 200 ms (or when woken by notify).
    std::atomic<bool> analysisEnabled { true };

private:
    double processingRate() const;

    TolvaneVintreyClipperProcessor& processor;
    std::unique_ptr<juce::dsp::FFT> fft;
    int fftSizeInUse = 0;
    std::vector<float> dryBuffer, processedBuffer;
    std::vector<float> drySpectrum, processedSpectrum;
    std::vector<float> workA, workB, complexScratch;

    juce::CriticalSection resultLock;
    AnalyzerSnapshot published;
    bool resultReady = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalyzerWorker)
};
