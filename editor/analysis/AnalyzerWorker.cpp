/*
 * Turns the processor's captured dry and processed rings into averaged magnitude spectra on a
 * background thread, and publishes them for the displays. run loops, calling runPass about every
 * 33 ms while analysisEnabled is set and waiting 200 ms otherwise. runPass reads the configuration
 * and copies both rings. It drops the copy if the generation or the processing rate moved
 * meanwhile, computes both spectra with reused buffers, and publishes them under resultLock.
 * copyLatestSnapshot reads under the same lock, so a reader gets one whole pass.
 */
#include "editor/analysis/AnalyzerWorker.h"

#include "engine/processor/PluginProcessor.h"

#include <cmath>
#include <complex>

namespace
{
// The FFT order of a power-of-two size, e.g. 2048 gives 11; rounding turns a log2 that lands
// slightly off the integer into the exact order.
int orderOf (int n)
{
    return (int) std::lround (std::log2 ((double) n));
}

// At least 2n floats, the first 2n of them zero.
void prepareWorkBuffer (std::vector<float>& buffer, int n)
{
    // The complex transform needs n complex values, i.e. 2n floats. A larger buffer is kept and
    // only its first 2n floats are zeroed, so reuse at the same or a smaller size does not
    // allocate.
    const size_t needed = (size_t) n * 2;
    if (buffer.size() < needed)
        buffer.assign (needed, 0.0f);
    else
        std::fill (buffer.begin(), buffer.begin() + (long) needed, 0.0f);
}

// |X[k]| for k = 0 .. n/2 of one windowed frame, left in work[0 .. n/2].
void frameMagnitudes (const juce::dsp::FFT& fft, const float* frame, const float* window, int n, float* scratch,
                      float* work)
{
    // Each float buffer is treated as n complex values. scratch gets the windowed real input with
    // zero imaginary parts, and work gets the transform.
    auto* in = reinterpret_cast<juce::dsp::Complex<float>*> (scratch);
    auto* out = reinterpret_cast<juce::dsp::Complex<float>*> (work);
    for (int i = 0; i < n; ++i)
        in[i] = { frame[i] * window[i], 0.0f };
    // Forward transform; false means not inverse.
    fft.perform (in, out, false);
    // In place: entry k is written after complex entry k (floats 2k, 2k + 1) was read.
    for (int k = 0; k <= n / 2; ++k)
        work[k] = std::abs (out[k]);
}
} // namespace

//==============================================================================
const std::vector<float>& getAnalyzerWindow (int n)
{
    // The cache is per thread, so the analyser thread and any other caller never share it. It is
    // recomputed only when the length changes.
    thread_local std::vector<float> window;
    thread_local int windowLength = 0;
    if (windowLength != n)
    {
        // jmax keeps a negative n from turning into a huge size.
        window.resize ((size_t) juce::jmax (0, n));
        for (int i = 0; i < n; ++i)
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i
                                                                / (double) (n - 1)));
        windowLength = n;
    }
    return window;
}

void computeAveragedSpectrum (const float* samples, int numSamples, int n, std::vector<float>& out,
                              const juce::dsp::FFT* fft, std::vector<float>* workA, std::vector<float>* workB,
                              std::vector<float>* complexScratch, const juce::Thread* stopper)
{
    // Cleared first, so every early return leaves out empty.
    out.clear();
    // Frame B ends n/2 before the newest sample, hence 1.5 n samples: for n = 2048 at least 3072,
    // with frame B spanning numSamples - 3072 .. numSamples - 1025.
    if (samples == nullptr || n < 4 || ! juce::isPowerOfTwo (n) || numSamples < n + n / 2)
        return;

    // A missing FFT or one of another size is replaced by one owned by this call alone, which
    // allocates.
    std::unique_ptr<juce::dsp::FFT> ownFft;
    if (fft == nullptr || fft->getSize() != n)
    {
        ownFft = std::make_unique<juce::dsp::FFT> (orderOf (n));
        fft = ownFft.get();
    }

    std::vector<float> localA, localB, localScratch;
    auto& a = workA != nullptr ? *workA : localA;
    auto& b = workB != nullptr ? *workB : localB;
    auto& scratch = complexScratch != nullptr ? *complexScratch : localScratch;
    prepareWorkBuffer (a, n);
    prepareWorkBuffer (b, n);
    prepareWorkBuffer (scratch, n);

    const float* window = getAnalyzerWindow (n).data();
    frameMagnitudes (*fft, samples + numSamples - n, window, n, scratch.data(), a.data());
    // Stopping between the frames leaves out empty, as cleared above.
    if (stopper != nullptr && stopper->threadShouldExit())
        return;
    frameMagnitudes (*fft, samples + numSamples - n / 2 - n, window, n, scratch.data(), b.data());

    // Only bins 0 .. n/2 - 1 are kept, so the Nyquist magnitude in work[n/2] is dropped; each bin
    // is the plain mean of the two frames.
    out.resize ((size_t) n / 2);
    for (int k = 0; k < n / 2; ++k)
        out[(size_t) k] = (a[(size_t) k] + b[(size_t) k]) * 0.5f;
}

//==============================================================================
AnalyzerWorker::AnalyzerWorker (TolvaneVintreyClipperProcessor& p) : juce::Thread ("Tolvane_Analyzer"), processor (p)
{
}

AnalyzerWorker::~AnalyzerWorker()
{
    // Waits up to 2 s for run to return; run checks threadShouldExit on each loop, and runPass
    // checks it between its steps.
    stopThread (2000);
}

double AnalyzerWorker::processingRate() const
{
    const double rate = processor.getProcessingSampleRate();
    return rate > 0.0 ? rate : 48000.0;
}

void AnalyzerWorker::run()
{
    while (! threadShouldExit())
    {
        // wait returns early when the thread is notified, so enabling analysis need not wait out
        // the full 200 ms.
        int waitMs = 200;
        if (analysisEnabled.load (std::memory_order_relaxed))
        {
            runPass();
            // 33 ms between passes, plus the pass itself, gives about 30 passes a second.
            waitMs = 33;
        }
        wait (waitMs);
    }
}

bool AnalyzerWorker::runPass (const std::function<void()>& betweenCopyAndPublish)
{
    // The samples are labelled with the rate the rings were configured for, not with the
    // oversampling choice: a new choice takes effect at the next block, which may be long in
    // coming when the transport stops.
    const auto configuration = processor.getAnalyzerConfiguration();
    const int n = configuration.fftSize;
    const int m = configuration.readLength;
    const double rate = configuration.rate > 0.0 ? configuration.rate : 48000.0;
    const double choiceRate = processingRate();
    // A configuration with an odd generation is not used. The size checks match those of
    // computeAveragedSpectrum, so the copy below always holds enough samples for both frames.
    if ((configuration.generation & 1u) != 0 || n < 4 || ! juce::isPowerOfTwo (n) || m < n + n / 2)
        return false;

    // The FFT is rebuilt only when the size changes.
    if (n != fftSizeInUse)
    {
        fft = std::make_unique<juce::dsp::FFT> (orderOf (n));
        fftSizeInUse = n;
    }
    // The copy buffers only grow; a smaller m uses their first m samples.
    if ((int) dryBuffer.size() < m)
    {
        dryBuffer.resize ((size_t) m, 0.0f);
        processedBuffer.resize ((size_t) m, 0.0f);
    }
    if (threadShouldExit())
        return false;

    float peak = 0.0f;
    processor.readAnalyzerFifo (dryBuffer.data(), processedBuffer.data(), nullptr, nullptr, m, &peak);

    if (betweenCopyAndPublish)
        betweenCopyAndPublish();

    // A re-preparation or an oversampling change during the copy: the samples may belong to another
    // configuration than n and rate describe, so this pass shows nothing.
    if (processor.getAnalyzerGeneration() != configuration.generation || processingRate() != choiceRate
        || threadShouldExit())
        return false;

    // The member work buffers and this thread as stopper are passed, so once they are sized a pass
    // allocates nothing and can stop between frames.
    computeAveragedSpectrum (dryBuffer.data(), m, n, drySpectrum, fft.get(), &workA, &workB, &complexScratch, this);
    if (threadShouldExit())
        return false;
    computeAveragedSpectrum (processedBuffer.data(), m, n, processedSpectrum, fft.get(), &workA, &workB, &complexScratch, this);
    if (threadShouldExit())
        return false;

    // All fields are set under one lock, so copyLatestSnapshot never mixes fftSize, rate, spectra
    // and peak from different passes.
    const juce::ScopedLock sl (resultLock);
    published.fftSize = n;
    // The configured ring rate, not choiceRate, labels the spectra.
    published.sampleRate = rate;
    published.drySpectrum = drySpectrum;
    published.processedSpectrum = processedSpectrum;
    published.peak = peak;
    resultReady = true;
    return true;
}

bool AnalyzerWorker::copyLatestSnapshot (AnalyzerSnapshot& out) const
{
    const juce::ScopedLock sl (resultLock);
    // Before the first publish out is left as it was.
    if (! resultReady)
        return false;
    out.fftSize = published.fftSize;
    out.sampleRate = published.sampleRate;
    out.drySpectrum = published.drySpectrum;
    out.processedSpectrum = published.processedSpectrum;
    out.peak = published.peak;
    return true;
}
