// Cost of the whole signal chain: stereo, 48 kHz, 512-sample blocks, 20 s of -6 dBFS noise per
// case, against a bare up/down round trip of the same oversampler measured in the same run.
// Prints ns per host sample (one stereo frame), the real-time factor and the ratios.
#include "engine/processor/PluginProcessor.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int seconds = 20;
constexpr int numBlocks = (int) (seconds * rate) / block;

using Clock = std::chrono::steady_clock;

std::vector<float> makeNoise (unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);   // -6 dBFS peak
    std::vector<float> v ((size_t) (numBlocks * block));
    for (auto& x : v)
        x = d (rng);
    return v;
}

struct Result
{
    double nsPerSample = 0, realTimeFactor = 0;
};

Result finish (double secondsTaken)
{
    Result r;
    r.nsPerSample = secondsTaken * 1e9 / ((double) numBlocks * block);
    r.realTimeFactor = (double) seconds / secondsTaken;
    return r;
}

Result bareRoundTrip (int index, const std::vector<float>& left, const std::vector<float>& right)
{
    juce::dsp::Oversampling<float> os (2, (size_t) index, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    os.initProcessing (block);
    juce::AudioBuffer<float> buffer (2, block);
    double taken = 0;
    for (int b = 0; b < numBlocks; ++b)
    {
        buffer.copyFrom (0, 0, left.data() + b * block, block);
        buffer.copyFrom (1, 0, right.data() + b * block, block);
        juce::dsp::AudioBlock<float> io (buffer);
        const auto t0 = Clock::now();
        os.processSamplesUp (io);
        os.processSamplesDown (io);
        taken += std::chrono::duration<double> (Clock::now() - t0).count();
    }
    return finish (taken);
}

void set (TolvaneVintreyClipperProcessor& p, const juce::String& id, float plain)
{
    auto* r = p.apvts.getParameter (id);
    r->setValueNotifyingHost (r->convertTo0to1 (plain));
}

template <typename Automation>
Result chain (TolvaneVintreyClipperProcessor& p, const std::vector<float>& left, const std::vector<float>& right,
              Automation&& automate)
{
    p.captureEnabled = true;
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double taken = 0;
    for (int b = 0; b < numBlocks; ++b)
    {
        automate (b);
        buffer.copyFrom (0, 0, left.data() + b * block, block);
        buffer.copyFrom (1, 0, right.data() + b * block, block);
        const auto t0 = Clock::now();
        p.processBlock (buffer, midi);
        taken += std::chrono::duration<double> (Clock::now() - t0).count();
    }
    return finish (taken);
}

void print (const char* name, const Result& r)
{
    std::printf ("%-34s %9.1f ns/sample   %7.1fx real time\n", name, r.nsPerSample, r.realTimeFactor);
}
} // namespace

int main (int argc, char** argv)
{
    // An optional argument runs one case only ("defaults", "typical" or "worst"), for profiling.
    const juce::String only = argc > 1 ? juce::String (argv[1]) : juce::String();
    const auto wanted = [&] (const char* name) { return only.isEmpty() || only == name; };
    juce::ScopedJuceInitialiser_GUI juceInit;
    const auto left = makeNoise (1), right = makeNoise (2);
    const char* strips[] = { "preBand", "clipBand", "outBand" };

    std::printf ("Chain benchmark: stereo, %.0f Hz, %d-sample blocks, %d s of -6 dBFS noise per case\n\n", rate, block, seconds);

    const auto bare2 = only.isEmpty() ? bareRoundTrip (1, left, right) : Result {};
    const auto bare8 = only.isEmpty() ? bareRoundTrip (3, left, right) : Result {};
    print ("bare 2x oversampling round trip", bare2);
    print ("bare 8x oversampling round trip", bare8);

    // What "typical" and "worst" share: 8x, Phat 2, clipping 6 dB into the threshold, pad centred.
    const auto setLoudEightTimesCase = [] (TolvaneVintreyClipperProcessor& p)
    {
        set (p, "oversampling", 3);
        set (p, "foldMode", 2);
        set (p, "threshold", -6.0f);
        set (p, "delta", 6.0f);
        set (p, "saturationX", 0.5f);
        set (p, "saturationY", 0.5f);
    };

    Result defaults, typical, worst;
    if (wanted ("defaults"))
    {
        auto p = std::make_unique<TolvaneVintreyClipperProcessor>();
        defaults = chain (*p, left, right, [] (int) {});
    }
    if (wanted ("typical"))
    {
        auto p = std::make_unique<TolvaneVintreyClipperProcessor>();
        setLoudEightTimesCase (*p);
        const float freqs[] = { 120.0f, 700.0f, 2500.0f, 9000.0f };
        for (auto* s : strips)
            for (int b = 0; b < 4; ++b)
            {
                const auto base = juce::String (s) + juce::String (b);
                set (*p, base + "Type", 0);
                set (*p, base + "FreqHz", freqs[b]);
                set (*p, base + "GainDb", b % 2 == 0 ? 4.0f : -3.0f);
                set (*p, base + "Q", 1.2f);
                set (*p, base + "Bypass", 0);
                set (*p, base + "InUse", 1);
            }
        typical = chain (*p, left, right, [] (int) {});
    }
    if (wanted ("worst"))
    {
        auto p = std::make_unique<TolvaneVintreyClipperProcessor>();
        setLoudEightTimesCase (*p);
        std::vector<juce::RangedAudioParameter*> freqParams;
        for (auto* s : strips)
            for (int b = 0; b < 8; ++b)
            {
                const auto base = juce::String (s) + juce::String (b);
                set (*p, base + "Type", b % 2 == 0 ? 3 : 4);   // Low-pass / High-pass
                set (*p, base + "SlopeOrder", 7);             // 48 dB/oct
                set (*p, base + "Bypass", 0);
                set (*p, base + "InUse", 1);
                freqParams.push_back (p->apvts.getParameter (base + "FreqHz"));
            }
        worst = chain (*p, left, right, [&] (int b) {
            // Every frequency moves every block: low-passes sweep high, high-passes low.
            const float phase = 0.5f + 0.5f * std::sin (0.01f * (float) b);
            for (size_t i = 0; i < freqParams.size(); ++i)
            {
                const float hz = i % 2 == 0 ? 8000.0f + 8000.0f * phase : 20.0f + 60.0f * phase;
                freqParams[i]->setValueNotifyingHost (freqParams[i]->convertTo0to1 (hz));
            }
        });
    }

    print ("defaults at 1x", defaults);
    print ("typical at 8x", typical);
    print ("worst at 8x", worst);

    if (! only.isEmpty())
        return 0; // one case for a profiler: the bare round trips were not measured

    const auto ratio = [] (const Result& a, const Result& b) { return a.nsPerSample / b.nsPerSample; };
    std::printf ("\nratios (goal in brackets)\n");
    std::printf ("  defaults 1x / bare 2x  %6.2f  [<= 1]   %s\n", ratio (defaults, bare2), ratio (defaults, bare2) <= 1.0 ? "met" : "NOT met");
    std::printf ("  typical 8x  / bare 8x  %6.2f  [<= 6]   %s\n", ratio (typical, bare8), ratio (typical, bare8) <= 6.0 ? "met" : "NOT met");
    std::printf ("  worst 8x    / bare 8x  %6.2f  [<= 20]  %s\n", ratio (worst, bare8), ratio (worst, bare8) <= 20.0 ? "met" : "NOT met");
    return 0;
}
