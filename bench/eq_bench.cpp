// EQ strip cost: nanoseconds per processing sample per filter section (stereo), for a strip of
// eight bells and a strip of eight 48 dB/oct Low-pass bands at 48 kHz x 8, steady and with a
// continuously automated frequency. Each figure is also given as a ratio to one bare biquad
// section (transposed direct form II, float, left channel then right channel as a plain loop
// runs them) over the same samples. Goal: steady <= 1.0x, automated <= 1.5x.

#include "engine/EqStripEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
constexpr double baseRate = 48000.0;
constexpr int baseBlock = 512;
constexpr int blocksPerRun = 200;
constexpr int runs = 7;

// Each timed loop adds its last output sample here; because the variable is volatile, the stores
// cannot be dropped, so the filtering that produced those samples stays in the timing, and main
// reads it for its exit code.
volatile float sink = 0.0f;

// The seed is fixed at 1, so every call returns the same noise. The channels are drawn one after
// the other from that generator, so left and right differ.
juce::AudioBuffer<float> makeNoise (int channels, int samples)
{
    juce::AudioBuffer<float> b (channels, samples);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, d (rng));
    return b;
}

template <typename Fn>
double bestSecondsPerRun (Fn&& oneRun)
{
    double best = 1e30;
    for (int r = 0; r < runs; ++r)
    {
        const auto t0 = std::chrono::steady_clock::now();
        oneRun();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min (best, std::chrono::duration<double> (t1 - t0).count());
    }
    return best;
}

// Transposed direct form II with coefficients already divided by a0. The state is kept per channel
// and carries over from one call to the next.
struct BareBiquad
{
    float b0, b1, b2, a1, a2;
    float s1[2] = {}, s2[2] = {};

    void process (juce::AudioBuffer<float>& buffer, int n)
    {
        for (int c = 0; c < 2; ++c)
        {
            auto* x = buffer.getWritePointer (c);
            // The state is copied into locals for the loop and written back after it, so each
            // channel continues where its previous block ended.
            auto z1 = s1[c], z2 = s2[c];
            for (int i = 0; i < n; ++i)
            {
                const auto in = x[i];
                const auto y = b0 * in + z1;
                z1 = b1 * in - a1 * y + z2;
                z2 = b2 * in - a2 * y;
                x[i] = y;
            }
            s1[c] = z1;
            s2[c] = z2;
        }
    }
};

// Peaking-bell coefficients with A = 10^(dB/40), normalised by a0; b1 and a1 are the same value.
// Example: at 384 kHz and 1 kHz, w0 = 2π·1000/384000 ≈ 0.0164, and +3 dB gives A ≈ 1.189.
BareBiquad bellBiquad (double fs, double f0, double q, double dB)
{
    const auto w0 = 2.0 * juce::MathConstants<double>::pi * f0 / fs;
    const auto alpha = std::sin (w0) / (2.0 * q);
    const auto A = std::pow (10.0, dB / 40.0);
    const auto a0 = 1.0 + alpha / A;
    return { (float) ((1.0 + alpha * A) / a0), (float) (-2.0 * std::cos (w0) / a0), (float) ((1.0 - alpha * A) / a0),
             (float) (-2.0 * std::cos (w0) / a0), (float) ((1.0 - alpha / A) / a0) };
}

enum class StripKind { bells, lowPass48 };

// Seconds per run of blocksPerRun host blocks through one strip.
double timeStrip (StripKind kind, bool automate, int factor, int& sectionsOut)
{
    EqStripEngine engine;
    static constexpr float freqs[8] = { 62, 125, 250, 500, 1200, 3000, 7000, 14000 };
    for (int b = 0; b < 8; ++b)
    {
        engine.setBandBypassed (b, false);
        engine.setBandType (b, kind == StripKind::bells ? EqBandType::bell : EqBandType::lowPass);
        engine.setBandFrequency (b, kind == StripKind::bells ? freqs[b] : 2000.0f + 2000.0f * (float) b);
        engine.setBandGain (b, kind == StripKind::bells ? 3.0f : 0.0f);
        engine.setBandQ (b, 1.0f);
        engine.setBandSlopeOrder (b, 8);
    }
    // Prepared at the largest rate and block (384 kHz, 4096 samples), then set to the rate of the
    // factor under test.
    engine.prepare (baseRate * 8, 2, baseBlock * 8, baseRate, baseBlock);
    engine.setSampleRate (baseRate * factor);

    // The section count comes from channel 0 alone; report divides by it to get a per-section
    // figure.
    sectionsOut = (int) engine.getChannel (0)->activeSections.size();
    const int n = baseBlock * factor;
    const auto source = makeNoise (2, n);
    juce::AudioBuffer<float> buffer (2, n);
    // Captured by reference, so the sweep phase keeps advancing across the seven runs instead of
    // restarting.
    int block = 0;

    juce::ScopedNoDenormals noDenormals;
    return bestSecondsPerRun ([&]
    {
        for (int i = 0; i < blocksPerRun; ++i, ++block)
        {
            // Every block starts from the same noise. The copy costs time too, and report
            // subtracts it using timeCopyOnly.
            buffer.makeCopyOf (source, true);
            if (automate)
            {
                // A slow sweep: every block moves every band, so the ramps never rest.
                const auto sweep = 0.5f + 0.5f * std::sin ((float) block * 0.05f);
                for (int b = 0; b < 8; ++b)
                    engine.setBandFrequency (b, (kind == StripKind::bells ? freqs[b] : 2000.0f + 2000.0f * (float) b) * (0.5f + sweep));
            }
            // n = baseBlock × factor samples are processed per channel; at factor 8 that is 4096.
            engine.process (buffer, baseBlock, factor);
            sink = sink + buffer.getSample (1, n - 1);
        }
    });
}

double timeCopyOnly (int factor)
{
    const int n = baseBlock * factor;
    const auto source = makeNoise (2, n);
    juce::AudioBuffer<float> buffer (2, n);
    return bestSecondsPerRun ([&]
    {
        for (int i = 0; i < blocksPerRun; ++i)
        {
            buffer.makeCopyOf (source, true);
            sink = sink + buffer.getSample (1, n - 1);
        }
    });
}

double timeBare (int factor)
{
    const int n = baseBlock * factor;
    const auto source = makeNoise (2, n);
    juce::AudioBuffer<float> buffer (2, n);
    // The reference section: a +3 dB bell at 1 kHz with Q 1, at the same processing rate as the
    // strip.
    auto biquad = bellBiquad (baseRate * factor, 1000.0, 1.0, 3.0);
    juce::ScopedNoDenormals noDenormals;
    return bestSecondsPerRun ([&]
    {
        for (int i = 0; i < blocksPerRun; ++i)
        {
            buffer.makeCopyOf (source, true);
            biquad.process (buffer, n);
            sink = sink + buffer.getSample (1, n - 1);
        }
    });
}

void report (int factor)
{
    // At factor 8, this is 200 × 512 × 8 = 819,200 samples per run.
    const double samples = (double) blocksPerRun * baseBlock * factor;   // stereo processing samples per run
    const auto copy = timeCopyOnly (factor);
    const auto bare = (timeBare (factor) - copy) * 1e9 / samples;

    std::printf ("\n48 kHz x %d, host block %d, stereo\n", factor, baseBlock);
    std::printf ("  bare biquad section (TDF2, float, L then R): %.3f ns per stereo sample\n", bare);
    std::printf ("  %-34s %8s %10s %10s %8s\n", "strip", "sections", "ns/sample", "ns/sec/smp", "ratio");

    for (const auto kind : { StripKind::bells, StripKind::lowPass48 })
        for (const bool automate : { false, true })
        {
            int sections = 0;
            const auto t = (timeStrip (kind, automate, factor, sections) - copy) * 1e9 / samples;
            // The max with 1 keeps a strip with no active sections from dividing by zero.
            const auto perSection = t / std::max (1, sections);
            char name[64];
            std::snprintf (name, sizeof (name), "%s, %s", kind == StripKind::bells ? "8 bells" : "8 x LP 48 dB/oct",
                           automate ? "automated freq" : "steady");
            // The ratio compares one strip section with the bare section. Both figures already
            // exclude the buffer copy.
            std::printf ("  %-34s %8d %10.3f %10.3f %7.2fx  (goal <= %.1fx)\n", name, sections, t, perSection,
                         perSection / bare, automate ? 1.5 : 1.0);
        }
}
} // namespace

int main()
{
    // The 8x case is reported first, then 1x.
    report (8);
    report (1);
    std::printf ("\n(ns/sec/smp = nanoseconds per stereo processing sample per filter section)\n");
    // The sum of the sink is read here, so it shapes the exit code: 1 only if it equals 12345.0f,
    // otherwise 0.
    return sink == 12345.0f ? 1 : 0;
}
