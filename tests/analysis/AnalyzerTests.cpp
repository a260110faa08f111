// The analyser: the averaged spectrum against a plain DFT computed here, and the worker fed through
// a real processor (peak bins, magnitudes, the dry / processed difference, rates and sizes), its
// enable flag, its consistency checks and its stop.
#include "editor/analysis/AnalyzerWorker.h"
#include "engine/processor/PluginProcessor.h"
#include "support/TestMath.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <random>
#include <thread>

namespace
{
using testmath::pi;

// Builds a symmetric Hann window by dividing by n - 1, so both ends are exactly 0. It is the
// reference that the analyser's float window must equal value for value.
std::vector<double> hann (int n)
{
    std::vector<double> w ((size_t) n);
    for (int i = 0; i < n; ++i)
        w[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * pi * i / (n - 1));
    return w;
}

// |X[k]| of the Hann-windowed frame x[first .. first + n), by the definition of the DFT.
double dftMagnitude (const std::vector<float>& x, int first, int n, int k)
{
    // The window is rebuilt on every call. This is the slow, direct per-bin sum that the fast path
    // is checked against.
    const auto w = hann (n);
    std::complex<double> sum;
    for (int i = 0; i < n; ++i)
        sum += (double) x[(size_t) (first + i)] * w[(size_t) i] * std::polar (1.0, -2.0 * pi * k * i / n);
    return std::abs (sum);
}

// Makes a sine with a 0.3 rad phase that is nonzero only in [from, to). A negative to means up to
// count, so a tone can be confined to part of the capture.
std::vector<float> tone (int count, double cyclesPerSample, float amplitude, int from = 0, int to = -1)
{
    std::vector<float> x ((size_t) count, 0.0f);
    for (int i = from; i < (to < 0 ? count : to); ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * pi * cyclesPerSample * i + 0.3);
    return x;
}

// Returns the index of the largest value in [from, to). It starts at 1 by default so bin 0 (DC) is
// never picked, and ties keep the lowest index.
int argMax (const std::vector<float>& v, int from = 1, int to = -1)
{
    int best = from;
    for (int i = from; i < (to < 0 ? (int) v.size() : to); ++i)
        if (v[(size_t) i] > v[(size_t) best])
            best = i;
    return best;
}

using Processor = TolvaneVintreyClipperProcessor;

// Converts the plain value through the parameter's own range to the normalised 0..1 value the host
// sets.
void setPlain (Processor& p, const juce::String& id, float v)
{
    auto* r = p.apvts.getParameter (id);
    r->setValueNotifyingHost (r->convertTo0to1 (v));
}

// Processes stereo blocks of a signal given per host sample; returns the output peak of the last
// `tail` host samples.
template <typename Signal>
float processSignal (Processor& p, int hostSamples, Signal signal, int tail = 0)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    // Only whole blocks are processed, so hostSamples rounds up to a multiple of 512. The peak
    // comes from every block reaching into the last tail samples: with 28672 and tail 24576,
    // blocks from 4096 on count.
    for (int done = 0; done < hostSamples; done += 512)
    {
        for (int i = 0; i < 512; ++i)
        {
            // The same sample goes to both channels, so the left channel's peak stands for both.
            const float v = signal (done + i);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        p.processBlock (buffer, midi);
        if (done + 512 > hostSamples - tail)
            for (int i = 0; i < 512; ++i)
                peak = juce::jmax (peak, std::abs (buffer.getSample (0, i)));
    }
    return peak;
}

// Returns a sine at hz for a host running at rate, with zero phase.
auto sineAt (double hz, double rate, float amplitude)
{
    return [=] (int i) { return amplitude * (float) std::sin (2.0 * pi * hz * i / rate); };
}

// One pass of a fresh analyser over what the processor captured, and its result.
bool analyseOnce (Processor& p, AnalyzerSnapshot& result)
{
    // The copy is tried only if the pass returned true, by short-circuit.
    AnalyzerWorker worker (p);
    return worker.runPass() && worker.copyLatestSnapshot (result);
}

// Prepares at the given rate with 512-sample blocks and switches capture on before any audio is
// processed.
std::unique_ptr<Processor> preparedProcessor (double rate = 48000.0)
{
    auto p = std::make_unique<Processor>();
    p->prepareToPlay (rate, 512);
    p->captureEnabled = true;
    return p;
}
} // namespace

//==============================================================================
TEST (AveragedSpectrum, ABinCentredSineHasItsTextbookMagnitude)
{
    // With n + n/2 samples, frame A is the newest n samples and frame B the n samples ending n/2
    // earlier: [2048, 6144) and [0, 4096) here.
    const int n = 4096, count = n + n / 2;
    // 100 cycles in n samples lands exactly on bin 100, so the peak bin loses nothing to leakage.
    const auto x = tone (count, 100.0 / n, 0.5f);
    std::vector<float> out;
    // With no FFT and no work buffers, the function must still produce the full spectrum on its
    // own.
    computeAveragedSpectrum (x.data(), count, n, out, nullptr, nullptr, nullptr);
    ASSERT_EQ ((int) out.size(), n / 2);
    EXPECT_EQ (argMax (out), 100);
    // A / 2 times the window's sum (n - 1) / 2.
    EXPECT_NEAR (out[100], 0.5 * (n - 1) / 4.0, 1e-4 * 0.5 * (n - 1) / 4.0);

    // Around the peak, each bin is the mean of the two frames' direct DFT magnitudes, within 1e-4
    // of the peak (about 0.05 of 511.9).
    for (int k = 90; k <= 110; ++k)
    {
        const double expected = 0.5 * (dftMagnitude (x, count - n, n, k) + dftMagnitude (x, count - n / 2 - n, n, k));
        EXPECT_NEAR (out[(size_t) k], expected, 1e-4 * out[100]) << "bin " << k;
    }
}

// A tone confined to the oldest or newest half-frame shows which frame reads which samples. The
// other frame sees silence there, so the output is half of that one frame's DFT.
TEST (AveragedSpectrum, EachFrameSeesItsOwnSamples)
{
    const int n = 4096, count = n + n / 2;
    struct Case { const char* what; int from, to, frameStart; };
    const Case cases[] = {
        { "oldest n/2 samples: frame B only", 0, n / 2, count - n / 2 - n },
        { "newest n/2 samples: frame A only", count - n / 2, count, count - n },
    };
    for (const auto& c : cases)
    {
        const auto x = tone (count, 337.0 / n, 0.7f, c.from, c.to);
        std::vector<float> out;
        computeAveragedSpectrum (x.data(), count, n, out, nullptr, nullptr, nullptr);
        const double peak = out[(size_t) argMax (out)];
        // Keeps a silent case from passing trivially.
        ASSERT_GT (peak, 1.0) << c.what;
        // Checks every seventh bin across the whole half-spectrum.
        for (int k = 0; k < n / 2; k += 7)
            EXPECT_NEAR (out[(size_t) k], 0.5 * dftMagnitude (x, c.frameStart, n, k), 1e-4 * peak) << c.what << " bin " << k;
    }
}

// The comparison uses exact float equality: the analyser's window must be the double formula
// rounded to float, with zero ends and 1 at the middle.
TEST (AveragedSpectrum, TheWindowIsASymmetricHannOfPeakOne)
{
    const auto& w = getAnalyzerWindow (16384);
    ASSERT_EQ ((int) w.size(), 16384);
    EXPECT_EQ (w.front(), 0.0f);
    EXPECT_EQ (w.back(), 0.0f);
    EXPECT_NEAR (w[8192], 1.0f, 1e-7f);
    const auto ref = hann (16384);
    for (int i = 0; i < 16384; i += 13)
        EXPECT_EQ (w[(size_t) i], (float) ref[(size_t) i]) << i;
}

// Each bad call must empty the five values put in out beforehand. The bad calls are null samples,
// sizes 3 and 6, and one sample short of n + n/2.
TEST (AveragedSpectrum, InvalidInputsGiveNothingAndBuffersOfAnyShapeTheSameResult)
{
    const int n = 4096;
    const auto x = tone (2 * n, 211.0 / n, 0.4f);
    std::vector<float> out { 1.0f, 2.0f };

    struct Bad { const char* what; const float* samples; int count, size; };
    const Bad bad[] = {
        { "null samples", nullptr, 2 * n, n }, { "n = 3", x.data(), 2 * n, 3 }, { "n = 6", x.data(), 2 * n, 6 },
        { "too few samples", x.data(), n + n / 2 - 1, n },
    };
    for (const auto& b : bad)
    {
        out.assign (5, 1.0f);
        computeAveragedSpectrum (b.samples, b.count, b.size, out, nullptr, nullptr, nullptr);
        EXPECT_TRUE (out.empty()) << b.what;
    }

    // Order 12 matches n = 4096; order 11 is a 2048-point transform of the wrong size.
    const juce::dsp::FFT right (12), wrong (11);
    std::vector<float> a (2 * n), b (2 * n), scratch (2 * n), reference;
    computeAveragedSpectrum (x.data(), 2 * n, n, reference, &right, &a, &b, &scratch);
    ASSERT_EQ ((int) reference.size(), n / 2);

    // Work buffers that are too short, or longer than needed and filled with random values, must
    // still give output identical to the reference. The result may depend neither on their length
    // nor on their earlier contents.
    std::vector<float> shortA (10), shortB (n), garbageA (3 * n), garbageB (5 * n), garbageScratch (4 * n);
    std::mt19937 rng (1);
    for (auto* v : { &garbageA, &garbageB, &garbageScratch })
        for (auto& s : *v)
            s = (float) rng();
    struct Variant { const char* what; const juce::dsp::FFT* fft; std::vector<float>* a; std::vector<float>* b; std::vector<float>* s; };
    const Variant variants[] = {
        { "no fft", nullptr, &a, &b, &scratch }, { "fft of another size", &wrong, &a, &b, &scratch },
        { "short work buffers", &right, &shortA, &shortB, nullptr }, { "long buffers of garbage", &right, &garbageA, &garbageB, &garbageScratch },
        { "no buffers at all", nullptr, nullptr, nullptr, nullptr },
    };
    // EXPECT_EQ on the vectors demands exact equality for every variant, with no tolerance.
    for (const auto& v : variants)
    {
        computeAveragedSpectrum (x.data(), 2 * n, n, out, v.fft, v.a, v.b, v.s);
        EXPECT_EQ (out, reference) << v.what;
    }
}

// Compares bit-exactly with the framework's frequency-only transform on windowed frames built
// here. Orders 12, 14 and 17 straddle the 32768 points from which that transform allocates.
TEST (AveragedSpectrum, SameMagnitudesAsTheFrameworksFrequencyOnlyTransform)
{
    for (int order : { 12, 14, 17 })
    {
        const int n = 1 << order;
        std::mt19937 rng ((unsigned) order);
        std::normal_distribution<float> noise (0.0f, 0.3f);
        std::vector<float> x ((size_t) (n + n / 2));
        for (auto& v : x)
            v = noise (rng);
        std::vector<float> out;
        const juce::dsp::FFT fft (order);
        computeAveragedSpectrum (x.data(), (int) x.size(), n, out, &fft, nullptr, nullptr);

        const auto& w = getAnalyzerWindow (n);
        std::vector<float> a ((size_t) 2 * n, 0.0f), b ((size_t) 2 * n, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            // Frame A starts at n/2 (the newest n of n + n/2) and frame B at 0. The rest of each
            // 2n buffer stays zero as room the frequency-only transform needs.
            a[(size_t) i] = x[(size_t) (n / 2 + i)] * w[(size_t) i];
            b[(size_t) i] = x[(size_t) i] * w[(size_t) i];
        }
        fft.performFrequencyOnlyForwardTransform (a.data(), true);
        fft.performFrequencyOnlyForwardTransform (b.data(), true);
        for (int k = 0; k < n / 2; ++k)
            ASSERT_EQ (out[(size_t) k], (a[(size_t) k] + b[(size_t) k]) * 0.5f) << "n " << n << " bin " << k;
    }
}

//==============================================================================
TEST (AnalyzerWorker, OneKilohertzThroughTheProcessor)
{
    auto p = preparedProcessor();
    // Processes 28672 host samples at 48 kHz and measures the output peak over the last 24576 of
    // them.
    const float outputPeak = processSignal (*p, 24576 + 4096, sineAt (1000.0, 48000.0, 0.5f), 24576);
    AnalyzerSnapshot s;
    ASSERT_TRUE (analyseOnce (*p, s));
    EXPECT_EQ (s.fftSize, 16384);
    EXPECT_EQ (s.sampleRate, 48000.0);
    ASSERT_EQ ((int) s.drySpectrum.size(), 8192);
    ASSERT_EQ ((int) s.processedSpectrum.size(), 8192);
    EXPECT_EQ (argMax (s.drySpectrum), 341);   // 1000 x 16384 / 48000 = 341.3
    EXPECT_EQ (argMax (s.processedSpectrum), 341);
    // The snapshot's peak must match the output peak measured here to within 1e-6.
    EXPECT_NEAR (s.peak, outputPeak, 1e-6f);

    // 0.33 bins off centre the Hann window passes sinc (d) / (1 - d^2) of the centred magnitude.
    const double d = 1000.0 * 16384 / 48000 - 341;
    // d = 341.33 - 341 = 0.333, and the centred magnitude is 0.5 x 16383 / 4 = 2047.9. The factor
    // is 0.827 / 0.889 = 0.930, so about 1905 is expected, within 1%.
    const double expected = 0.5 * 16383 / 4.0 * std::sin (pi * d) / (pi * d) / (1.0 - d * d);
    EXPECT_NEAR (s.drySpectrum[341], expected, 0.01 * expected);
}

TEST (AnalyzerWorker, TwoTonesFortyDecibelsApartAndTheOutputGain)
{
    auto p = preparedProcessor();
    // Only the output gain changes, to -6 dB.
    setPlain (*p, "outputGainDb", -6.0f);
    // Bins 1024 (3000 Hz) and 128 (375 Hz) of a 16384-point frame at 48 kHz.
    processSignal (*p, 24576 + 4096, [] (int i)
                   { return 0.5f * (float) std::sin (2.0 * pi * 3000.0 * i / 48000.0)
                            + 0.005f * (float) std::sin (2.0 * pi * 375.0 * i / 48000.0); });
    AnalyzerSnapshot s;
    ASSERT_TRUE (analyseOnce (*p, s));

    // 0.5 against 0.005 is a factor of 100, or 40 dB. Both tones sit exactly on bins (3000 x 16384
    // / 48000 = 1024, 375 x 16384 / 48000 = 128), so the window scales them alike.
    EXPECT_EQ (argMax (s.drySpectrum), 1024);
    // The search is limited to bins 100..199 so the loud tone at 1024 cannot win.
    EXPECT_EQ (argMax (s.drySpectrum, 100, 200), 128);
    EXPECT_NEAR (20.0 * std::log10 (s.drySpectrum[1024] / s.drySpectrum[128]), 40.0, 0.1);
    // The processed signal is the dry one 6 dB down (nothing else in the chain is engaged).
    for (int bin : { 128, 1024 })
        EXPECT_NEAR (20.0 * std::log10 (s.processedSpectrum[(size_t) bin] / s.drySpectrum[(size_t) bin]), -6.0, 0.05) << bin;
    EXPECT_NEAR (20.0 * std::log10 (s.processedSpectrum[1024] / s.processedSpectrum[128]), 40.0, 0.1);
}

TEST (AnalyzerWorker, FollowsTheOversamplingFactor)
{
    // Plain value 3 gives 8x here: the snapshot rate becomes 384000 = 8 x 48000 and the FFT
    // 131072. 1 kHz therefore still lands on bin 341 (1000 x 131072 / 384000 = 341.3).
    auto p = preparedProcessor();
    setPlain (*p, "oversampling", 3.0f);
    processSignal (*p, 512, sineAt (1000.0, 48000.0, 0.5f));   // the factor takes effect in a block
    // 30208 host samples become 241664 at 8x, more than the n + n/2 = 196608 the averaged spectrum
    // needs.
    processSignal (*p, 30000, sineAt (1000.0, 48000.0, 0.5f));
    AnalyzerSnapshot s;
    ASSERT_TRUE (analyseOnce (*p, s));
    EXPECT_EQ (s.fftSize, 131072);
    EXPECT_EQ (s.sampleRate, 384000.0);
    EXPECT_EQ ((int) s.drySpectrum.size(), 65536);
    EXPECT_EQ (argMax (s.drySpectrum), 341);
}

// Each change runs inside runPass's hook, during the pass after its samples are copied. The pass
// must then publish nothing, and the earlier 48 kHz snapshot stays the latest.
TEST (AnalyzerWorker, NothingIsPublishedWhenTheConfigurationChangesDuringTheCopy)
{
    auto p = preparedProcessor();
    processSignal (*p, 24576 + 4096, sineAt (1000.0, 48000.0, 0.5f));
    AnalyzerWorker worker (*p);
    ASSERT_TRUE (worker.runPass());

    struct Change { const char* what; std::function<void()> apply; };
    const Change changes[] = {
        { "oversampling changed", [&] { setPlain (*p, "oversampling", 1.0f); } },
        { "re-prepared at another rate", [&] { p->prepareToPlay (96000.0, 512); } },
        { "a block at another factor", [&] { setPlain (*p, "oversampling", 2.0f); processSignal (*p, 512, sineAt (1000.0, 48000.0, 0.5f)); } },
    };
    for (const auto& c : changes)
    {
        // false means this pass published nothing; the copy below still returns the first pass's
        // snapshot.
        EXPECT_FALSE (worker.runPass (c.apply)) << c.what;
        AnalyzerSnapshot s;
        ASSERT_TRUE (worker.copyLatestSnapshot (s));
        EXPECT_EQ (s.fftSize, 16384) << c.what;
        EXPECT_EQ (s.sampleRate, 48000.0) << c.what;
        EXPECT_EQ (argMax (s.drySpectrum), 341) << c.what;
        // Back to the first configuration for the next case.
        setPlain (*p, "oversampling", 0.0f);
        p->prepareToPlay (48000.0, 512);
        // Refills the capture so the next case starts from a configuration in which a pass can
        // publish.
        processSignal (*p, 24576 + 4096, sineAt (1000.0, 48000.0, 0.5f));
    }
    // With no change in between, a pass publishes again, so the refusals above came from the
    // changes.
    EXPECT_TRUE (worker.runPass());
}

TEST (AnalyzerWorker, SkipsPassesWithoutAnalyserState)
{
    Processor p;   // never prepared: no read length yet
    AnalyzerWorker worker (p);
    EXPECT_FALSE (worker.runPass());
    AnalyzerSnapshot s;
    s.fftSize = -7;
    // Nothing was ever published, so the copy reports false.
    EXPECT_FALSE (worker.copyLatestSnapshot (s));
    EXPECT_EQ (s.fftSize, -7);   // untouched
}

TEST (AnalyzerWorker, TheThreadAnalysesOnlyWhileEnabled)
{
    auto p = preparedProcessor();
    processSignal (*p, 24576 + 4096, sineAt (1000.0, 48000.0, 0.5f));
    AnalyzerWorker worker (*p);
    // Analysis is disabled before the thread starts, so no snapshot may appear during the 300 ms
    // wait.
    worker.analysisEnabled = false;
    worker.startThread (juce::Thread::Priority::low);

    AnalyzerSnapshot s;
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_FALSE (worker.copyLatestSnapshot (s));

    worker.analysisEnabled = true;
    // notify wakes the thread; the loop below then waits up to 10 s for the first snapshot.
    worker.notify();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! worker.copyLatestSnapshot (s) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_EQ (s.fftSize, 16384);
    EXPECT_TRUE (worker.stopThread (2000));
}

TEST (AnalyzerWorker, StopsMidPassAtTheLargestSizeWithoutForce)
{
    // A stop that timed out would make JUCE assert before it kills the thread, failing the test.
    auto p = preparedProcessor();
    setPlain (*p, "oversampling", 3.0f);
    processSignal (*p, 30000, sineAt (1000.0, 48000.0, 0.5f));
    // 131072 confirms the largest size, where a pass is longest and a stop is most likely to land
    // mid-pass.
    ASSERT_EQ (p->analyzerFftSize.load(), 131072);

    std::mt19937 rng (2);
    // Random delays of 0 to 15 ms land the stop at different points of startup and of a pass.
    std::uniform_int_distribution<int> delayUs (0, 15000);
    for (int round = 0; round < 20; ++round)
    {
        auto worker = std::make_unique<AnalyzerWorker> (*p);
        worker->startThread (juce::Thread::Priority::low);
        std::this_thread::sleep_for (std::chrono::microseconds (delayUs (rng)));
        EXPECT_TRUE (worker->stopThread (2000)) << "round " << round;
        // Destroys each worker right after its stop, so teardown of a stopped thread is covered in
        // every round.
        worker.reset();
    }
}
