// The strip engine: the running filter against the response formula, ramps, rebuild rules,
// bypasses, stereo coherence, setter thresholds and the recovery rules.

#include "eq/EqReference.h"
#include "engine/EqStripEngine.h"
#include "support/JuceAssertions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using T = EqBandType;

// One band's settings as the tests write them, used both to drive the engine's setters (applyBand)
// and to build the settings the response formula reads (responseBands), so both see the same
// values.
struct BandSetup
{
    int band;
    EqBandType type;
    float freq, gainDb, q;
    // Defaults to 1, so bells, shelves, notches and band-passes written without an order get slope
    // order 1.
    int order = 1;
};

// Goes through the engine's public setters only, so the same thresholds and clamps apply as for
// any caller; the rebuild tests also call it on a running engine to switch a band to new settings
// in one go.
void applyBand (EqStripEngine& e, const BandSetup& b)
{
    // The band is taken back into the chain first; setUpEngine has just bypassed all eight.
    e.setBandBypassed (b.band, false);
    e.setBandType (b.band, b.type);
    e.setBandFrequency (b.band, b.freq);
    e.setBandGain (b.band, b.gainDb);
    e.setBandQ (b.band, b.q);
    e.setBandSlopeOrder (b.band, b.order);
}

// An engine whose listed bands are on and whose other bands are out of the chain, prepared for
// one processing rate (factor f over base rate R).
void setUpEngine (EqStripEngine& e, const std::vector<BandSetup>& setups, double baseRate, int factor,
                  int channels = 2, int baseBlock = 64)
{
    // Every one of the eight bands (indices 0..7) leaves the chain, so only the bands listed in
    // setups filter.
    for (int b = 0; b < 8; ++b)
        e.setBandBypassed (b, true);
    for (const auto& s : setups)
        applyBand (e, s);
    // Prepares for the largest factor, 8: a maximum rate of 8 × baseRate and a maximum block of 8
    // × baseBlock processing samples, with 64 base samples per host block giving 512. The base
    // block passed last is also the ramp length in base samples.
    e.prepare (baseRate * 8, channels, baseBlock * 8, baseRate, baseBlock);
    // The first rate after prepare applies at once with no ramp (see the EqEngineRate tests), so
    // the engine starts exactly on the design for this rate, e.g. 48000 × 8 = 384000 Hz.
    e.setSampleRate (baseRate * factor);
}

// Turns the setups into the settings array that computeEqResponseDb reads, each marked inUse;
// bands not listed are simply absent, matching the bands setUpEngine bypassed.
std::vector<EqBandSettings> responseBands (const std::vector<BandSetup>& setups)
{
    std::vector<EqBandSettings> bands;
    for (const auto& s : setups)
    {
        EqBandSettings b;
        b.type = s.type;
        b.freqHz = s.freq;
        b.gainDb = s.gainDb;
        b.q = s.q;
        b.slopeOrder = s.order;
        b.inUse = true;
        bands.push_back (b);
    }
    return bands;
}

// Runs the whole signal through the engine in host blocks of baseBlock base samples.
void run (EqStripEngine& e, juce::AudioBuffer<float>& signal, int factor, int baseBlock = 64)
{
    const int total = signal.getNumSamples();
    // One host block in processing samples: 64 base samples at factor 8 is 512, so a buffer of
    // 8192 × 8 samples runs as 128 blocks.
    const int step = baseBlock * factor;
    for (int start = 0; start < total; start += step)
    {
        // The last block may be shorter than step when the total is not a multiple of it.
        const int n = std::min (step, total - start);
        // This AudioBuffer refers to signal's own memory from sample start without copying, so the
        // engine's output lands back in signal.
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);
        // The base-sample count is n / factor; callers keep their totals a multiple of factor, so
        // nothing is dropped by the division.
        e.process (view, n / factor, factor);
    }
}

// Uniform noise in [-1, 1) from a seeded generator, so two calls with the same seed give identical
// buffers to feed twin engines. Per sample, channel 0 takes the first draw and every other channel
// either reuses it or takes a fresh draw of its own.
juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed, bool sameOnAllChannels = false)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int i = 0; i < samples; ++i)
    {
        const auto v = dist (rng);
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, sameOnAllChannels ? v : (c == 0 ? v : dist (rng)));
    }
    return buffer;
}

// Compares raw bytes, which is stricter than ==: +0 and -0 differ, and equal NaN bit patterns
// compare equal.
bool bitIdentical (const float* a, const float* b, int n) { return std::memcmp (a, b, sizeof (float) * (size_t) n) == 0; }

// The state-variable filter's g for cutoff f at rate fs, computed in float; the tests compare the
// engine's g to it with EXPECT_EQ. For fs 48000 and f 1000 it is tan(0.06545) ≈ 0.06554.
float designG (double fs, float f) { return std::tan (f * 3.1415927f / (float) fs); }

// Section j of a band on a channel, as the engine holds it (prepare gives every band its sections).
const EqFilterStage& sectionOf (const EqStripEngine& e, int channel, int band, int section = 0)
{
    // The .at calls throw std::out_of_range on a wrong band or section index, so a mistaken test
    // fails loudly rather than reading past the arrays.
    return e.getChannel (channel)->bandSections.at ((size_t) band).at ((size_t) section);
}

const EqSvfSection& svfOf (const EqStripEngine& e, int channel, int band, int section = 0)
{
    // The state-variable part of a section; tests of first-order sections read its onePole member
    // instead.
    return sectionOf (e, channel, band, section).svf;
}

// A frequency, gain or Q change ramps over one host block: the base block setUpEngine prepares.
constexpr int rampLength = 64;
} // namespace

//==============================================================================
// The running filter equals its formula: the DFT of the engine's impulse response is the strip
// response that the EQ graph draws.
TEST (EqEngineResponse, ImpulseResponseMatchesComputedResponse)
{
    // Uses all eight bands and every band type, with high orders on the pass filters, so the whole
    // chain layout is exercised at once.
    const std::vector<BandSetup> strip = {
        { 0, T::lowPass, 9000.0f, 0.0f, 0.70710677f, 5 },   // odd order: one-pole + two SVF sections
        { 1, T::highPass, 120.0f, 0.0f, 0.9f, 4 },
        { 2, T::bell, 700.0f, 6.0f, 1.4f },
        { 3, T::lowShelf, 300.0f, -4.0f, 0.8f },
        { 4, T::highShelf, 5000.0f, 3.0f, 0.6f },
        { 5, T::notch, 2500.0f, -3.0f, 2.0f },
        { 6, T::bandPass, 1500.0f, 4.0f, 0.5f },
        { 7, T::bell, 11000.0f, -6.0f, 3.0f },
    };
    const auto bands = responseBands (strip);

    // Runs at the base rate and at the largest oversampling factor, where fs is 384000 Hz.
    for (const int factor : { 1, 8 })
    {
        const double baseRate = 48000.0, fs = baseRate * factor;
        EqStripEngine engine;
        setUpEngine (engine, strip, baseRate, factor);

        // 8192 base samples of impulse response; the DFT of this truncated response can only meet
        // 0.01 dB if the tail beyond it has died away.
        juce::AudioBuffer<float> buffer (2, 8192 * factor);
        buffer.clear();
        // The same impulse goes into both channels, so the two outputs must match bit for bit at
        // the end.
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, 0, 1.0f);
        run (engine, buffer, factor);

        std::vector<float> h (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
        // 48 log-spaced points from 25 Hz to 20 kHz, the last one exactly 20000 Hz.
        for (const double f : eqref::logGrid (25.0, 20000.0, 48))
        {
            const auto expected = computeEqResponseDb (fs, bands.data(), (int) bands.size(), f, false);
            // Points below -60 dB, deep in the pass filters' stop bands, are skipped; only the
            // rest is held to 0.01 dB.
            if (expected < -60.0f)
                continue;
            ASSERT_NEAR (eqref::toDb (eqref::dftMagnitude (h, fs, f)), expected, 0.01) << "factor " << factor << " at " << f;
        }
        EXPECT_TRUE (bitIdentical (buffer.getReadPointer (0), buffer.getReadPointer (1), buffer.getNumSamples()));
    }
}

// A Bell band as the engine runs it is the bilinear transform of the analogue peaking filter: its
// impulse response and the section's magnitude function both equal the cookbook biquad.
TEST (EqEngineResponse, BellBandMatchesTheCookbookPeakingFilter)
{
    const double fs = 48000.0;
    EqStripEngine engine;
    setUpEngine (engine, { { 0, T::bell, 800.0f, 9.0f, 2.0f } }, fs, 1);

    // 16384 samples, so the ringing of this Q 2, +9 dB bell has decayed before the DFT window
    // ends.
    juce::AudioBuffer<float> buffer (2, 16384);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, 1.0f);
    run (engine, buffer, 1);

    const std::vector<float> h (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    for (const double f : eqref::logGrid (30.0, 20000.0, 31))
    {
        // The double-precision cookbook peaking biquad with the same 800 Hz, Q 2 and +9 dB;
        // EqReference uses none of the engine's code.
        const auto reference = eqref::toDb (eqref::cookbook (eqref::Cookbook::peaking, fs, 800, 2, 9).magnitude (fs, f));
        ASSERT_NEAR (eqref::toDb (eqref::dftMagnitude (h, fs, f)), reference, 0.01) << f;
        // sectionMagnitude takes frequency, Q, then gain, so 2.0f is the Q and 9.0f the gain, as
        // in the cookbook call above.
        ASSERT_NEAR (eqref::toDb (sectionMagnitude ({ EqSectionKind::bell, 800.0f, 2.0f, 9.0f }, fs, f)), reference, 0.01) << f;
    }
}

//==============================================================================
// A frequency change moves g linearly, one step per base sample, over one host block; each step
// holds for the factor's processing samples.
TEST (EqEngineRamps, CoefficientMovesLinearlyOverOneBaseBlock)
{
    // At factor 4 each ramp step is held for four processing samples, and g is designed for 192
    // kHz.
    for (const int factor : { 1, 4 })
    {
        const double fs = 48000.0 * factor;
        EqStripEngine engine;
        setUpEngine (engine, { { 0, T::bell, 1000.0f, 6.0f, 1.0f } }, 48000.0, factor);
        const int n = rampLength;

        // Start and target g at the processing rate, promoted to double so the expected straight
        // line carries no float rounding.
        const auto g0 = (double) designG (fs, 1000.0f), g1 = (double) designG (fs, 2000.0f);
        engine.setBandFrequency (0, 2000.0f);

        // One base sample per call: factor processing samples, with 1 passed as the base count.
        juce::AudioBuffer<float> buffer (2, factor);
        for (int step = 1; step <= n; ++step)
        {
            buffer.clear();
            engine.process (buffer, 1, factor);
            // The linear ramp after step steps; at factor 1, g0 ≈ 0.06554 and g1 ≈ 0.13165, so
            // step 32 of 64 expects about 0.09860.
            const auto expected = g0 + (g1 - g0) * step / n;
            // The tolerance scales with g1, about 1.3e-7 at factor 1.
            ASSERT_NEAR (svfOf (engine, 0, 0).g, expected, 1e-6 * g1) << "step " << step;
            // Channel 1 filters with channel 0's coefficients.
            ASSERT_EQ (svfOf (engine, 1, 0).g, svfOf (engine, 0, 0).g);
        }
        // Compared with == to the float design, so the last step has to land on the target itself
        // rather than on a sum of increments.
        EXPECT_EQ (svfOf (engine, 0, 0).g, (float) g1) << "the ramp ends exactly on the new design";
        EXPECT_FALSE (svfOf (engine, 0, 0).isRamping());
    }
}

// A first-order section ramps its cutoff in Hz rather than through g: from 1000 to 5000 Hz over 64
// base samples at factor 2.
TEST (EqEngineRamps, OnePoleCutoffMovesLinearlyInHz)
{
    EqStripEngine engine;
    setUpEngine (engine, { { 0, T::lowPass, 1000.0f, 0.0f, 0.70710677f, 1 } }, 48000.0, 2);
    const int n = rampLength;
    engine.setBandFrequency (0, 5000.0f);

    juce::AudioBuffer<float> buffer (2, 2);
    for (int step = 1; step <= n; ++step)
    {
        buffer.clear();
        engine.process (buffer, 1, 2);
        // The cutoff after step steps, e.g. step 16 expects 1000 + 4000 × 16 / 64 = 2000 Hz.
        const auto expected = 1000.0 + 4000.0 * step / n;
        ASSERT_NEAR (sectionOf (engine, 0, 0, 0).onePole.getCutoffFrequency(), expected, 1e-3) << step;
        ASSERT_EQ (sectionOf (engine, 1, 0, 0).onePole.getCutoffFrequency(),
                   sectionOf (engine, 0, 0, 0).onePole.getCutoffFrequency());
    }
    EXPECT_EQ (sectionOf (engine, 0, 0, 0).onePole.getCutoffFrequency(), 5000.0f);
}

// Whole blocks give exactly what one base sample at a time gives: each ramp step holds for the
// factor's samples of its base sample, however the block is cut.
TEST (EqEngineRamps, WholeBlockEqualsBaseSampleByBaseSample)
{
    // Order 3 gives the low-pass a one-pole plus one state-variable section, so both kinds of ramp
    // are covered along with a bell and a notch.
    const std::vector<BandSetup> strip = {
        { 0, T::lowPass, 9000.0f, 0.0f, 0.70710677f, 3 },
        { 1, T::bell, 700.0f, 6.0f, 1.4f },
        { 2, T::notch, 2500.0f, -3.0f, 2.0f },
    };
    for (const int factor : { 1, 2, 8 })
    {
        EqStripEngine whole, single;
        setUpEngine (whole, strip, 48000.0, factor);
        setUpEngine (single, strip, 48000.0, factor);
        // Same seed, so both engines get identical stereo input.
        auto a = noise (2, 64 * factor, 17), b = noise (2, 64 * factor, 17);

        // The same three changes start a frequency, a gain and a Q ramp in both engines before any
        // audio runs.
        for (auto* e : { &whole, &single })
        {
            e->setBandFrequency (0, 3000.0f);
            e->setBandGain (1, -4.0f);
            e->setBandQ (2, 5.0f);
        }
        // One call of 64 base samples, which is the full ramp length.
        whole.process (a, 64, factor);
        // Sixty-four calls of one base sample each over the same stretch of audio.
        for (int i = 0; i < 64; ++i)
        {
            juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, i * factor, factor);
            single.process (view, 1, factor);
        }
        EXPECT_TRUE (bitIdentical (a.getReadPointer (0), b.getReadPointer (0), 64 * factor)) << factor;
        EXPECT_TRUE (bitIdentical (a.getReadPointer (1), b.getReadPointer (1), 64 * factor)) << factor;
    }
}

// Long blocks of state-variable chains, even and odd in length, ramping and steady, end
// exactly where the same audio filtered one base sample at a time ends.
TEST (EqEngineRamps, LongBlocksOfSvfChainsEqualBaseSampleByBaseSample)
{
    // Four bands giving six state-variable sections; the comments count the sections each band
    // uses.
    const std::vector<BandSetup> even = {
        { 0, T::bell, 700.0f, 6.0f, 1.4f },
        { 1, T::lowShelf, 150.0f, 3.0f, 0.8f },
        { 2, T::lowPass, 9000.0f, 0.0f, 0.70710677f, 4 },   // two sections
        { 3, T::notch, 2500.0f, -3.0f, 2.0f },            // two sections
    };
    // Three bands giving five sections, so chains of odd length are covered too.
    const std::vector<BandSetup> odd = {
        { 0, T::bell, 700.0f, 6.0f, 1.4f },
        { 1, T::highShelf, 5000.0f, -3.0f, 0.8f },
        { 2, T::highPass, 40.0f, 0.0f, 0.70710677f, 6 },     // three sections
    };
    struct Case { const std::vector<BandSetup>* strip; int channels, factor, numBase; bool ramp; };
    // Base-sample counts of 67, 131, 40 and 100 are not multiples of the 64-sample ramp, so ramps
    // end or restart inside a block; the cases with ramp false check the steady filter alone.
    const Case cases[] = {
        { &even, 2, 8, 67, true }, { &even, 2, 1, 131, true }, { &even, 1, 2, 40, true },
        { &even, 2, 4, 64, false }, { &odd, 2, 8, 67, true }, { &odd, 1, 1, 100, false },
    };
    for (const auto& tc : cases)
    {
        EqStripEngine whole, single;
        setUpEngine (whole, *tc.strip, 48000.0, tc.factor, tc.channels);
        setUpEngine (single, *tc.strip, 48000.0, tc.factor, tc.channels);
        // Processing samples per block; three such blocks run in turn.
        const int n = tc.numBase * tc.factor;
        auto a = noise (tc.channels, 3 * n, 21), b = noise (tc.channels, 3 * n, 21);

        for (int block = 0; block < 3; ++block)
        {
            // New targets go in before each of the three blocks, e.g. band 0's gain is -4, then
            // +1, then +6 dB. In the odd strip band 3 was bypassed by setUpEngine, so its Q change
            // touches a band outside the chain.
            if (tc.ramp)
                for (auto* e : { &whole, &single })
                {
                    e->setBandGain (0, -4.0f + 5.0f * (float) block);
                    e->setBandFrequency (1, 300.0f + 200.0f * (float) block);
                    e->setBandFrequency (2, 3000.0f - 500.0f * (float) block);
                    e->setBandQ (3, 5.0f - (float) block);
                }
            juce::AudioBuffer<float> view (a.getArrayOfWritePointers(), tc.channels, block * n, n);
            whole.process (view, tc.numBase, tc.factor);
            // The single-step engine covers the same block one base sample at a time.
            for (int i = 0; i < tc.numBase; ++i)
            {
                juce::AudioBuffer<float> one (b.getArrayOfWritePointers(), tc.channels, block * n + i * tc.factor, tc.factor);
                single.process (one, 1, tc.factor);
            }
        }
        for (int c = 0; c < tc.channels; ++c)
            EXPECT_TRUE (bitIdentical (a.getReadPointer (c), b.getReadPointer (c), 3 * n))
                << "factor " << tc.factor << " base " << tc.numBase << " channel " << c;
    }
}

// A reset in the middle of a ramp clears the filter states and leaves the coefficients where the
// ramp stood, with no ramp left to run.
TEST (EqEngineRamps, ResetFreezesRunningRampsWhereTheyStand)
{
    EqStripEngine engine;
    setUpEngine (engine, { { 0, T::bell, 1000.0f, 6.0f, 1.0f } }, 48000.0, 1);
    engine.setBandFrequency (0, 3000.0f);
    auto buffer = noise (2, 64, 18);
    // 20 of the 64 ramp steps run, so g is part way between the 1000 Hz and 3000 Hz designs.
    engine.process (buffer, 20, 1);
    buffer.clear();
    const auto midway = svfOf (engine, 0, 0).g;

    engine.reset();
    EXPECT_EQ (svfOf (engine, 0, 0).s1[0], 0.0f) << "reset clears the states";
    EXPECT_EQ (svfOf (engine, 1, 0).s2[0], 0.0f);
    // A further 64 base samples, a full ramp length: a ramp still alive after reset would move g
    // and fail the next check.
    engine.process (buffer, 64, 1);
    EXPECT_EQ (svfOf (engine, 0, 0).g, midway);
    EXPECT_FALSE (svfOf (engine, 0, 0).isRamping());
}

// Bypassing a band mid-ramp freezes its ramp position and filter state; taking it back in resumes
// both as if the band had never left.
TEST (EqEngineRamps, BandBypassMidRampKeepsRampPositionAndState)
{
    EqStripEngine reference, bypassed;
    for (auto* e : { &reference, &bypassed })
    {
        setUpEngine (*e, { { 0, T::bell, 1000.0f, 6.0f, 1.0f }, { 1, T::bell, 4000.0f, -3.0f, 1.0f } }, 48000.0, 2);
        e->setBandFrequency (0, 2000.0f);
    }

    auto input = noise (2, 64 * 2, 7);
    auto a = input, b = input;
    // Twenty of the 64 ramp steps in both engines.
    reference.process (a, 20, 2);
    bypassed.process (b, 20, 2);

    const auto gBefore = svfOf (bypassed, 0, 0).g;
    const auto s1Before = svfOf (bypassed, 0, 0).s1[0];
    bypassed.setBandBypassed (0, true);
    // Only band 1's single bell section stays active, and the list is updated by the setter itself
    // before any further processing.
    EXPECT_EQ (bypassed.getChannel (0)->activeSections.size(), 1u) << "the band leaves the chain at once";
    auto silence = noise (2, 64 * 2, 9);
    // 64 base samples with band 0 out; what this input contains does not matter to band 0.
    bypassed.process (silence, 64, 2);
    EXPECT_EQ (svfOf (bypassed, 0, 0).g, gBefore) << "a band out of the chain does not ramp";
    EXPECT_EQ (svfOf (bypassed, 0, 0).s1[0], s1Before);
    bypassed.setBandBypassed (0, false);

    // Band 0 resumes exactly where it stood: the same g trajectory as the uninterrupted engine.
    auto c = noise (2, 64 * 2, 11);
    // Both engines now take 30 more steps on identical input: the reference stands at step 50 of
    // the ramp, and the bypassed engine reaches step 50 only if none of its steps ran during the
    // bypass.
    reference.process (c, 30, 2);
    auto d = noise (2, 64 * 2, 11);
    bypassed.process (d, 30, 2);
    EXPECT_EQ (svfOf (bypassed, 0, 0).g, svfOf (reference, 0, 0).g);
}

//==============================================================================
// Identical left and right give bit-identical outputs, also while every kind of section ramps.
TEST (EqEngineStereo, IdenticalChannelsStayBitIdenticalWhileRamping)
{
    // One section of each kind that ramps: one-pole, state-variable pass sections, bell, notch and
    // band-pass.
    const std::vector<BandSetup> strip = {
        { 0, T::lowPass, 12000.0f, 0.0f, 0.70710677f, 1 },   // one-pole
        { 1, T::highPass, 80.0f, 0.0f, 0.70710677f, 7 },      // one-pole + three SVF sections
        { 2, T::bell, 900.0f, 5.0f, 2.0f },
        { 3, T::notch, 3000.0f, 2.0f, 1.0f },
        { 4, T::bandPass, 6000.0f, -2.0f, 0.7f },
    };
    for (const int factor : { 1, 2, 8 })
    {
        EqStripEngine engine;
        // Base rate 44.1 kHz with host blocks of 32 base samples, so the ramp length is 32 as
        // well.
        setUpEngine (engine, strip, 44100.0, factor, 2, 32);
        // sameOnAllChannels gives both channels the very same noise.
        auto buffer = noise (2, 32 * factor * 40, 3, true);
        for (int block = 0; block < 40; ++block)
        {
            // A new target is set before each block, so a ramp is running throughout; at block 20,
            // sweep is 0.5 and band 0 heads for 8000 Hz, band 1 for 330 Hz.
            const auto sweep = (float) block / 40.0f;
            engine.setBandFrequency (0, 12000.0f - 8000.0f * sweep);
            engine.setBandFrequency (1, 80.0f + 500.0f * sweep);
            engine.setBandGain (2, 5.0f - 10.0f * sweep);
            engine.setBandQ (3, 1.0f + 3.0f * sweep);
            engine.setBandFrequency (4, 6000.0f - 4000.0f * sweep);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, block * 32 * factor, 32 * factor);
            engine.process (view, 32, factor);
        }
        EXPECT_TRUE (bitIdentical (buffer.getReadPointer (0), buffer.getReadPointer (1), buffer.getNumSamples())) << factor;
    }
}

//==============================================================================
// Two strips filtered in one pass end exactly where two separate passes end: output, section
// states and coefficients, while ramping, across type, slope and bypass changes, mono and stereo,
// with equal settings and with settings that differ (also in their chain layout).
TEST (EqEnginePair, PairedPassEqualsTwoSeparatePassesBitForBit)
{
    // All eight bands in use, one of them an order-8 high-pass, so the pair pass has to keep every
    // section in step.
    const std::vector<BandSetup> strip = {
        { 0, T::lowPass, 12000.0f, 0.0f, 0.70710677f, 1 },   // one-pole
        { 1, T::highPass, 80.0f, 0.0f, 0.70710677f, 7 },      // one-pole + three SVF sections
        { 2, T::bell, 900.0f, 5.0f, 2.0f },
        { 3, T::notch, 3000.0f, 2.0f, 1.0f },
        { 4, T::bandPass, 6000.0f, -2.0f, 0.7f },
        { 5, T::lowShelf, 200.0f, 3.0f, 0.9f },
        { 6, T::highShelf, 9000.0f, -4.0f, 0.8f },
        { 7, T::highPass, 30.0f, 0.0f, 0.70710677f, 8 },
    };

    struct Case { const char* what; int channels, factor; bool sameSettings; };
    const Case cases[] = {
        { "stereo 8x, same settings", 2, 8, true },
        { "stereo 1x, same settings", 2, 1, true },
        { "mono 2x, same settings", 1, 2, true },
        { "stereo 4x, different settings", 2, 4, false },
        { "mono 8x, different settings", 1, 8, false },
    };

    // Each case builds four identically prepared engines with 32-base-sample host blocks, so ramps
    // last 32 base samples.
    for (const auto& tc : cases)
    {
        // a/b filter together, c/d alone; a equals c and b equals d in everything.
        EqStripEngine a, b, c, d;
        for (auto* e : { &a, &b, &c, &d })
            setUpEngine (*e, strip, 48000.0, tc.factor, tc.channels, 32);
        auto inA = noise (tc.channels, 32 * tc.factor * 48, 11);
        auto inB = noise (tc.channels, 32 * tc.factor * 48, 12);
        // Copies of the inputs, so c and d filter exactly the audio that a and b filter in place.
        juce::AudioBuffer<float> outC (inA), outD (inB);

        for (int block = 0; block < 48; ++block)
        {
            // The sweep repeats every 16 blocks, so ramps keep restarting over the 48 blocks.
            const auto sweep = (float) (block % 16) / 16.0f;
            for (auto* e : { &a, &b, &c, &d })
            {
                const bool second = e == &b || e == &d;
                // With different settings the second strip's swept values are scaled by 1.3, e.g.
                // band 0 at 15600 Hz instead of 12000 at the start of a sweep.
                const float shift = tc.sameSettings || ! second ? 1.0f : 1.3f;
                e->setBandFrequency (0, (12000.0f - 8000.0f * sweep) * shift);
                e->setBandFrequency (1, (80.0f + 500.0f * sweep) * shift);
                e->setBandGain (2, (5.0f - 10.0f * sweep) * shift);
                e->setBandQ (3, (1.0f + 3.0f * sweep) * shift);
                e->setBandFrequency (6, 9000.0f - 5000.0f * sweep);
                // Band 2 keeps its slope order 1 from BandSetup, so the bell becomes a one-pole
                // low-pass and the chain layout changes.
                if (block == 12)
                    e->setBandType (2, T::lowPass);   // bell to one-pole low-pass: the layout changes
                // Order 5 here (one-pole plus two state-variable sections, as the first test's
                // comment counts); with different settings the second strip gets order 4 instead,
                // so the two layouts differ.
                if (block == 20)
                    e->setBandSlopeOrder (2, second && ! tc.sameSettings ? 4 : 5);
                // With different settings only the first strip loses band 5, giving the two strips
                // different chain lengths.
                if (block == 28)
                    e->setBandBypassed (5, ! second || tc.sameSettings);
                if (block == 36)
                    e->setBandType (2, T::bell);
            }

            const int n = 32 * tc.factor, start = block * n;
            juce::AudioBuffer<float> viewA (inA.getArrayOfWritePointers(), tc.channels, start, n);
            juce::AudioBuffer<float> viewB (inB.getArrayOfWritePointers(), tc.channels, start, n);
            juce::AudioBuffer<float> viewC (outC.getArrayOfWritePointers(), tc.channels, start, n);
            juce::AudioBuffer<float> viewD (outD.getArrayOfWritePointers(), tc.channels, start, n);
            // a and b filter in one paired call; c and d each take their own pass over the same
            // blocks.
            EqStripEngine::processPair (a, viewA, b, viewB, 32, tc.factor);
            c.process (viewC, 32, tc.factor);
            d.process (viewD, 32, tc.factor);
        }

        for (int ch = 0; ch < tc.channels; ++ch)
        {
            EXPECT_TRUE (bitIdentical (inA.getReadPointer (ch), outC.getReadPointer (ch), inA.getNumSamples())) << tc.what;
            EXPECT_TRUE (bitIdentical (inB.getReadPointer (ch), outD.getReadPointer (ch), inB.getNumSamples())) << tc.what;
            // Every section of every band is compared, including those outside the chain, so a
            // paired pass that touched a section it should leave alone is caught too.
            for (int band = 0; band < 8; ++band)
                for (int j = 0; j < EqStripEngine::sectionsPerBand; ++j)
                    for (const auto& [paired, alone] : { std::pair { &a, &c }, std::pair { &b, &d } })
                    {
                        const auto& p = sectionOf (*paired, ch, band, j);
                        const auto& q = sectionOf (*alone, ch, band, j);
                        EXPECT_TRUE (bitIdentical (p.svf.s1.data(), q.svf.s1.data(), 1)
                                     && bitIdentical (p.svf.s2.data(), q.svf.s2.data(), 1)
                                     && bitIdentical (&p.svf.a1, &q.svf.a1, 1) && bitIdentical (&p.svf.m1, &q.svf.m1, 1)
                                     && p.onePole.getCutoffFrequency() == q.onePole.getCutoffFrequency())
                            << tc.what << " channel " << ch << " band " << band << " section " << j;
                    }
        }
    }
}

// The delta strips always carry the same settings, so the paired pass lets the second strip's
// sections ride on the first one's ramp steps. A ramp that ends inside a pass (whenever the host block
// does not divide the ramp length) leaves both strips exactly where two separate engines would be:
// random automation of every band field, host blocks of 1, 7, 100, 200 and 333 base samples, and ramp
// lengths that end ramps at every position of a chunk.
TEST (EqEnginePair, RampsEndingInsideAPassLeaveBothStripsAsSeparateEnginesWould)
{
    // Bitwise equality of both channels' states, all state-variable coefficients, the one-pole
    // cutoff and the section kind, for every section of every band.
    const auto sameSections = [] (const EqStripEngine& x, const EqStripEngine& y) {
        for (int ch = 0; ch < 2; ++ch)
            for (int band = 0; band < 8; ++band)
                for (int j = 0; j < EqStripEngine::sectionsPerBand; ++j)
                {
                    const auto& p = sectionOf (x, ch, band, j);
                    const auto& q = sectionOf (y, ch, band, j);
                    const float pv[] = { p.svf.s1[0], p.svf.s2[0], p.svf.g, p.svf.k, p.svf.gain, p.svf.a1, p.svf.a2,
                                         p.svf.m0, p.svf.m1, p.svf.m2, p.onePole.getCutoffFrequency() };
                    const float qv[] = { q.svf.s1[0], q.svf.s2[0], q.svf.g, q.svf.k, q.svf.gain, q.svf.a1, q.svf.a2,
                                         q.svf.m0, q.svf.m1, q.svf.m2, q.onePole.getCutoffFrequency() };
                    if (! bitIdentical (pv, qv, (int) std::size (pv)) || p.kind != q.kind)
                        return false;
                }
        return true;
    };

    // 2 factors × 5 block sizes × 32 ramp lengths give 320 runs; failures are counted and only the
    // first five are reported.
    int failures = 0;
    for (const int factor : { 1, 8 })
        for (const int block : { 1, 7, 100, 200, 333 })
            for (int ramp = 64; ramp < 96; ++ramp)
            {
                const auto where = "factor " + std::to_string (factor) + ", blocks of " + std::to_string (block)
                                   + ", ramps of " + std::to_string (ramp);
                // Seeded from the run's parameters, so each run repeats exactly, e.g. factor 8,
                // blocks of 7, ramps of 70 seed 800770.
                std::mt19937 rng ((unsigned) (factor * 100000 + block * 100 + ramp));
                std::uniform_real_distribution<float> unit (0.0f, 1.0f);
                const auto pick = [&] (int n) { return (int) (rng() % (unsigned) n); };

                // a and b filter as a pair, c and d alone; all four get every setting.
                EqStripEngine a, b, c, d;
                EqStripEngine* all[] = { &a, &b, &c, &d };
                // Draws one value and applies it to all four engines, so the paired strips always
                // carry the same settings.
                const auto change = [&] (int band, int field) {
                    const float v = unit (rng);
                    for (auto* e : all)
                        switch (field)
                        {
                            // v × 6.99 gives type index 0..6; the next lines give slope order
                            // 1..8, bypass with probability 0.2, gain from -18 to +18 dB, Q from
                            // 0.3 to 7.5 and frequency from 20 Hz to 20 kHz.
                            case 0:  e->setBandType (band, eqBandTypeFromIndex ((int) (v * 6.99f))); break;
                            case 1:  e->setBandSlopeOrder (band, 1 + (int) (v * 7.99f)); break;
                            case 2:  e->setBandBypassed (band, v < 0.2f); break;
                            case 3:  e->setBandGain (band, -18.0f + 36.0f * v); break;
                            case 4:  e->setBandQ (band, 0.3f * std::pow (25.0f, v)); break;
                            default: e->setBandFrequency (band, 20.0f * std::pow (1000.0f, v)); break;
                        }
                };
                // Every field of every band gets a random value before prepare, so the engines
                // start from a random strip.
                for (int band = 0; band < 8; ++band)
                    for (int field = 0; field < 6; ++field)
                        change (band, field);
                for (auto* e : all)
                {
                    // The maximum block is 333 × 8 processing samples, for the largest host block
                    // at factor 8; the last argument is the ramp length, 64 to 95 base samples, so
                    // ramps end at every position within a chunk.
                    e->prepare (48000.0 * 8, 2, 333 * 8, 48000.0, ramp);
                    e->setSampleRate (48000.0 * factor);
                }

                // 1400 base samples: blocks of 333 leave a final block of 68, while blocks of 1,
                // 7, 100 and 200 divide it evenly.
                const int total = 1400;
                auto inA = noise (2, total * factor, 21);
                auto inB = noise (2, total * factor, 22);
                juce::AudioBuffer<float> outC (inA), outD (inB);
                for (int start = 0; start < total; start += block)
                {
                    // About one change per 120 base samples, of a random field (mostly frequency, gain
                    // and Q) of a random band.
                    if (unit (rng) < (float) block / 120.0f)
                    {
                        // Field weights out of 10: type, slope and bypass one each, gain and Q two
                        // each, frequency three.
                        static constexpr int fields[] = { 0, 1, 2, 3, 3, 4, 4, 5, 5, 5 };
                        const int band = pick (8);
                        change (band, fields[pick (10)]);
                    }

                    const int n = std::min (block, total - start);
                    juce::AudioBuffer<float> viewA (inA.getArrayOfWritePointers(), 2, start * factor, n * factor);
                    juce::AudioBuffer<float> viewB (inB.getArrayOfWritePointers(), 2, start * factor, n * factor);
                    juce::AudioBuffer<float> viewC (outC.getArrayOfWritePointers(), 2, start * factor, n * factor);
                    juce::AudioBuffer<float> viewD (outD.getArrayOfWritePointers(), 2, start * factor, n * factor);
                    EqStripEngine::processPair (a, viewA, b, viewB, n, factor);
                    c.process (viewC, n, factor);
                    d.process (viewD, n, factor);
                }

                // The paired engines must match their separate twins in every section and in both
                // channels' output.
                bool same = sameSections (a, c) && sameSections (b, d);
                for (int ch = 0; ch < 2; ++ch)
                    same = same && bitIdentical (inA.getReadPointer (ch), outC.getReadPointer (ch), total * factor)
                           && bitIdentical (inB.getReadPointer (ch), outD.getReadPointer (ch), total * factor);
                if (! same && ++failures <= 5)
                    ADD_FAILURE() << where << ": the paired pass differs from two separate engines";
            }
    EXPECT_EQ (failures, 0);
}

//==============================================================================
TEST (EqEngineSetters, ThresholdsKeepJitterFromRebuilding)
{
    struct Case { const char* what; int field; float from, to; bool applied; };
    // Each pair of cases brackets the threshold below which a setter ignores a change: between
    // 0.01 and 0.02 Hz at 100 Hz, 0.1 and 0.2 Hz at 1 kHz, 1.2 and 1.3 Hz at 10 kHz, 0.00005 and
    // 0.0002 dB of gain, and a Q step between 0.0009 and 0.0019 from 0.7071. Non-finite values are
    // never taken.
    const Case cases[] = {
        { "freq 1 kHz + 0.1", 0, 1000.0f, 1000.1f, false },
        { "freq 1 kHz + 0.2", 0, 1000.0f, 1000.2f, true },
        { "freq 100 Hz + 0.01", 0, 100.0f, 100.01f, false },
        { "freq 100 Hz + 0.02", 0, 100.0f, 100.02f, true },
        { "freq 10 kHz + 1.2", 0, 10000.0f, 10001.2f, false },
        { "freq 10 kHz + 1.3", 0, 10000.0f, 10001.3f, true },
        { "gain + 0.00005", 1, 0.0f, 0.00005f, false },
        { "gain + 0.0002", 1, 0.0f, 0.0002f, true },
        { "q 0.7071 -> 0.7080", 2, 0.70710677f, 0.7080f, false },
        { "q 0.7071 -> 0.7090", 2, 0.70710677f, 0.7090f, true },
        { "freq NaN", 0, 1000.0f, std::numeric_limits<float>::quiet_NaN(), false },
        { "freq inf", 0, 1000.0f, std::numeric_limits<float>::infinity(), false },
        { "gain NaN", 1, 0.0f, std::numeric_limits<float>::quiet_NaN(), false },
        { "q -inf", 2, 1.0f, -std::numeric_limits<float>::infinity(), false },
    };

    for (const auto& c : cases)
    {
        EqStripEngine engine;
        // Only the field under test starts at c.from; the rest default to a 1000 Hz, +3 dB, Q 1
        // bell.
        setUpEngine (engine, { { 0, T::bell, c.field == 0 ? c.from : 1000.0f, c.field == 1 ? c.from : 3.0f,
                                  c.field == 2 ? c.from : 1.0f } }, 48000.0, 1);
        juce::AudioBuffer<float> buffer (2, 16);
        buffer.clear();
        // Processing once clears the dirty flag, which the assertion below requires before the
        // change is tried.
        engine.process (buffer, 16, 1);
        ASSERT_FALSE (engine.isDirty());

        if (c.field == 0) engine.setBandFrequency (0, c.to);
        if (c.field == 1) engine.setBandGain (0, c.to);
        if (c.field == 2) engine.setBandQ (0, c.to);

        const auto& band = engine.getBand (0);
        // A rejected value has to leave the stored setting at c.from, not just leave the engine
        // clean.
        const auto stored = c.field == 0 ? band.freqHz : c.field == 1 ? band.gainDb : band.q;
        EXPECT_EQ (engine.isDirty(), c.applied) << c.what;
        if (c.applied)
            EXPECT_EQ (stored, c.to) << c.what;
        else
            EXPECT_EQ (stored, c.from) << c.what;
    }
}

// Runs on an engine that was never prepared: the setters' clamps and index checks work without
// preparation.
TEST (EqEngineSetters, TypeAndSlopeAndIndexRules)
{
    EqStripEngine engine;
    // Index 42 clamps to the last type, band-pass; index -3 clamps to the first, bell.
    engine.setBandType (0, eqBandTypeFromIndex (42));
    EXPECT_EQ (engine.getBand (0).type, T::bandPass) << "an out-of-range type index is clamped";
    engine.setBandType (0, eqBandTypeFromIndex (-3));
    EXPECT_EQ (engine.getBand (0).type, T::bell);
    engine.setBandType (0, (EqBandType) 9);
    EXPECT_EQ (engine.getBand (0).type, T::bandPass) << "a value outside the enumeration is clamped as well";
    // Slope orders clamp to 1..8: 0 becomes 1 and 12 becomes 8.
    engine.setBandSlopeOrder (0, 0);
    EXPECT_EQ (engine.getBand (0).slopeOrder, 1);
    engine.setBandSlopeOrder (0, 12);
    EXPECT_EQ (engine.getBand (0).slopeOrder, 8);

    // Indices outside 0..7 change nothing.
    engine.setBandFrequency (8, 5.0f);
    engine.setBandFrequency (-1, 5.0f);
    engine.setBandType (8, T::lowPass);
    engine.setBandBypassed (9, true);
    for (int b = 0; b < 8; ++b)
    {
        // The bands keep a frequency other than 5 Hz, so the writes to indices 8 and -1 went
        // nowhere.
        EXPECT_NE (engine.getBand (b).freqHz, 5.0f);
        EXPECT_FALSE (engine.isBandBypassed (b));
    }

    // Processing before prepare only does the bookkeeping.
    juce::AudioBuffer<float> buffer (2, 8);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    // Without prepare the buffer passes through untouched, yet the dirty flag is still cleared.
    engine.process (buffer, 8, 1);
    EXPECT_EQ (buffer.getSample (0, 0), 1.0f);
    EXPECT_FALSE (engine.isDirty());
}

//==============================================================================
// Hard rebuilds: a type change or a change in the number of sections starts from cleared states
// with the new coefficients at once, exactly like a freshly prepared engine.
TEST (EqEngineRebuild, TypeAndSectionCountChangesRestartFromZero)
{
    struct Case { BandSetup before, after; };
    // The comments name the layout change: order 2 is one section, 3 is one-pole plus
    // state-variable, 1 is one-pole only, and a notch has two sections where a band-pass has one.
    const Case cases[] = {
        { { 0, T::bell, 1000.0f, 6.0f, 1.0f }, { 0, T::lowShelf, 1000.0f, 6.0f, 1.0f } },                   // Bell -> Low Shelf
        { { 0, T::lowPass, 1000.0f, 0.0f, 0.70710677f, 2 }, { 0, T::lowPass, 1000.0f, 0.0f, 0.70710677f, 3 } }, // one section -> two
        { { 0, T::highPass, 1000.0f, 0.0f, 0.70710677f, 1 }, { 0, T::highPass, 1000.0f, 0.0f, 0.70710677f, 2 } }, // one-pole -> SVF
        { { 0, T::notch, 2000.0f, -6.0f, 2.0f }, { 0, T::bandPass, 2000.0f, -6.0f, 2.0f } },                   // two sections -> one
    };

    for (const auto& c : cases)
    {
        EqStripEngine changed, fresh;
        setUpEngine (changed, { c.before }, 48000.0, 2);
        setUpEngine (fresh, { c.after }, 48000.0, 2);

        // 256 samples at factor 2 is 128 base samples of noise, so the changed engine holds
        // non-zero states before its settings switch.
        auto primer = noise (2, 256, 5);
        run (changed, primer, 2);
        // The switch lands between host blocks; the impulse that follows must behave as in a
        // freshly prepared engine, with no old state and no ramp.
        applyBand (changed, c.after);

        juce::AudioBuffer<float> a (2, 512), b (2, 512);
        a.clear();
        b.clear();
        a.setSample (0, 0, 1.0f);
        b.setSample (0, 0, 1.0f);
        run (changed, a, 2);
        run (fresh, b, 2);
        EXPECT_TRUE (bitIdentical (a.getReadPointer (0), b.getReadPointer (0), 512))
            << "type " << (int) c.before.type << " -> " << (int) c.after.type << " order " << c.before.order << " -> " << c.after.order;
    }
}

// Slope order does not shape a bell: the change marks the engine dirty, yet output continues
// bit-identical, so the rebuild neither clears the states nor starts a ramp.
TEST (EqEngineRebuild, SlopeChangeOfABellChangesNothingAudible)
{
    EqStripEngine plain, edited;
    setUpEngine (plain, { { 0, T::bell, 1000.0f, 6.0f, 1.0f } }, 48000.0, 1);
    setUpEngine (edited, { { 0, T::bell, 1000.0f, 6.0f, 1.0f } }, 48000.0, 1);
    auto a = noise (2, 64, 1), b = noise (2, 64, 1);
    plain.process (a, 64, 1);
    edited.process (b, 64, 1);

    edited.setBandSlopeOrder (0, 6);
    // The flag is set although the bell's sound is unaffected.
    EXPECT_TRUE (edited.isDirty());
    auto c = noise (2, 256, 2), d = noise (2, 256, 2);
    run (plain, c, 1);
    run (edited, d, 1);
    EXPECT_TRUE (bitIdentical (c.getReadPointer (0), d.getReadPointer (0), 256));
}

// A cutoff above Nyquist clamps to 1 Hz below it: 96 kHz at 48 kHz becomes 23999 Hz, on both
// channels.
TEST (EqEngineRebuild, LowAndHighPassCutoffStopsBelowNyquist)
{
    EqStripEngine engine;
    setUpEngine (engine, { { 0, T::lowPass, 96000.0f, 0.0f, 0.70710677f, 1 } }, 48000.0, 1);
    EXPECT_EQ (sectionOf (engine, 0, 0, 0).onePole.getCutoffFrequency(), 23999.0f);
    EXPECT_EQ (sectionOf (engine, 1, 0, 0).onePole.getCutoffFrequency(), 23999.0f);
}

//==============================================================================
TEST (EqEngineBuffer, StripBypassLeavesAudioAndRampsUntouched)
{
    // With the strip bypassed the audio is untouched, and a pending ramp does not advance.
    EqStripEngine engine;
    setUpEngine (engine, { { 0, T::bell, 1000.0f, 6.0f, 1.0f } }, 48000.0, 1);
    engine.setBandFrequency (0, 2000.0f);
    engine.setStripBypassed (true);
    auto input = noise (2, 64, 4);
    auto buffer = input;
    engine.process (buffer, 64, 1);
    EXPECT_TRUE (bitIdentical (buffer.getReadPointer (0), input.getReadPointer (0), 64));
    EXPECT_TRUE (bitIdentical (buffer.getReadPointer (1), input.getReadPointer (1), 64));
    // After 64 base samples, a full ramp length, g still holds the 1000 Hz design.
    EXPECT_EQ (svfOf (engine, 0, 0).g, designG (48000.0, 1000.0f));
}

TEST (EqEngineBuffer, FactorIsClampedAndTheBufferEndIsRespected)
{
    // Factor 0 filters one sample per base sample, factor 12 eight.
    for (const auto& [factor, used] : { std::pair<int, int> { 0, 1 }, { 12, 8 } })
    {
        EqStripEngine engine, reference;
        setUpEngine (engine, { { 0, T::bell, 1000.0f, 6.0f, 1.0f } }, 48000.0, used);
        setUpEngine (reference, { { 0, T::bell, 1000.0f, 6.0f, 1.0f } }, 48000.0, used);
        auto input = noise (2, 200, 8);
        auto a = input, b = input;
        engine.process (a, 16, factor);
        reference.process (b, 16, used);
        EXPECT_TRUE (bitIdentical (a.getReadPointer (0), b.getReadPointer (0), 200)) << factor;
        // Past 16 × used samples (16 for factor 0, 128 for factor 12) the buffer stays as it came
        // in.
        EXPECT_TRUE (bitIdentical (a.getReadPointer (0) + 16 * used, input.getReadPointer (0) + 16 * used, 200 - 16 * used));
    }

    // A caller claiming more samples than the buffer holds: only whole base samples inside it are
    // filtered (the sanitizer build checks that nothing past the end is touched).
    EqStripEngine engine;
    setUpEngine (engine, { { 0, T::bell, 1000.0f, 6.0f, 1.0f } }, 48000.0, 4);
    // 102 samples at factor 4 hold 25 whole base samples (100 samples) and half of another, while
    // the call below claims 64.
    std::vector<float> left (102, 0.5f), right (102, 0.5f);
    float* channels[] = { left.data(), right.data() };
    juce::AudioBuffer<float> exact (channels, 2, 102);
    {
        // Counts JUCE assertions raised in this scope; the engine raises exactly one for the
        // over-long claim.
        tvtest::ExpectJuceAssertions callerError;   // the engine asserts on the caller's mistake
        engine.process (exact, 64, 4);
        EXPECT_EQ (callerError.count(), 1);
    }
    // Sample 99, the last of the 25th base sample, is filtered; 100 and 101 are not.
    EXPECT_NE (left[99], 0.5f);
    EXPECT_EQ (left[100], 0.5f) << "half a base sample at the end stays unfiltered";
    EXPECT_EQ (left[101], 0.5f);
}

TEST (EqEngineBuffer, ChannelCountsOfBufferAndPreparationDiffer)
{
    {
        EqStripEngine mono;
        // An engine prepared for one channel and given a stereo buffer filters channel 0 only.
        setUpEngine (mono, { { 0, T::bell, 1000.0f, 6.0f, 1.0f } }, 48000.0, 1, 1);
        auto input = noise (2, 64, 6);
        auto buffer = input;
        mono.process (buffer, 64, 1);
        EXPECT_FALSE (bitIdentical (buffer.getReadPointer (0), input.getReadPointer (0), 64));
        EXPECT_TRUE (bitIdentical (buffer.getReadPointer (1), input.getReadPointer (1), 64)) << "extra channels are untouched";
    }
    {
        EqStripEngine stereo, mono;
        setUpEngine (stereo, { { 0, T::bell, 1000.0f, 6.0f, 1.0f } }, 48000.0, 1, 2);
        setUpEngine (mono, { { 0, T::bell, 1000.0f, 6.0f, 1.0f } }, 48000.0, 1, 1);
        // A mono buffer in a stereo engine gives exactly what a mono engine gives.
        auto a = noise (1, 64, 6), b = noise (1, 64, 6);
        stereo.process (a, 64, 1);
        mono.process (b, 64, 1);
        EXPECT_TRUE (bitIdentical (a.getReadPointer (0), b.getReadPointer (0), 64)) << "a mono buffer filters like a mono engine";
    }
    {
        EqStripEngine none;
        // An engine prepared for zero channels leaves every buffer as it came in.
        setUpEngine (none, { { 0, T::bell, 1000.0f, 6.0f, 1.0f } }, 48000.0, 1, 0);
        auto input = noise (2, 64, 6);
        auto buffer = input;
        none.process (buffer, 64, 1);
        EXPECT_TRUE (bitIdentical (buffer.getReadPointer (0), input.getReadPointer (0), 64));
    }
}

//==============================================================================
TEST (EqEngineRate, FirstRateAfterPrepareAppliesAtOnceLaterOnesRamp)
{
    EqStripEngine engine;
    setUpEngine (engine, { { 0, T::bell, 1000.0f, 6.0f, 1.0f } }, 48000.0, 1);
    // Right after prepare and the first setSampleRate, g is already the 48 kHz design, not ramping
    // toward it.
    EXPECT_EQ (svfOf (engine, 0, 0).g, designG (48000.0, 1000.0f));
    EXPECT_FALSE (svfOf (engine, 0, 0).isRamping());

    // An oversampling change: the new design ramps in from the old one over one base block.
    juce::AudioBuffer<float> buffer (2, 64 * 4);
    buffer.clear();
    engine.process (buffer, 64, 1);
    // A later rate change starts a ramp from the current g to the 192 kHz design instead of
    // jumping.
    engine.setSampleRate (48000.0 * 4);
    EXPECT_EQ (svfOf (engine, 0, 0).g, designG (48000.0, 1000.0f));
    EXPECT_TRUE (svfOf (engine, 0, 0).isRamping());
    // 64 base samples, one ramp length, bring g exactly onto the new design.
    engine.process (buffer, 64, 4);
    EXPECT_EQ (svfOf (engine, 0, 0).g, designG (192000.0, 1000.0f));
}

TEST (EqEngineRate, SameRateKeepsTheFilterState)
{
    EqStripEngine kept, reference;
    setUpEngine (kept, { { 0, T::bell, 300.0f, 9.0f, 4.0f } }, 48000.0, 2);
    setUpEngine (reference, { { 0, T::bell, 300.0f, 9.0f, 4.0f } }, 48000.0, 2);
    juce::AudioBuffer<float> a (2, 128), b (2, 128);
    a.clear();
    b.clear();
    a.setSample (0, 0, 1.0f);
    b.setSample (0, 0, 1.0f);
    kept.process (a, 64, 2);
    reference.process (b, 64, 2);
    // 96000 Hz is the rate already set (48000 × 2), so the call must change nothing, including the
    // ringing filter state.
    kept.setSampleRate (96000.0);
    a.clear();
    b.clear();
    kept.process (a, 64, 2);
    reference.process (b, 64, 2);
    // The impulse response is still ringing at this point, so the match below shows the state was
    // carried over rather than cleared.
    EXPECT_NE (a.getSample (0, 10), 0.0f);
    EXPECT_TRUE (bitIdentical (a.getReadPointer (0), b.getReadPointer (0), 128));
}

// A first-order band above the new Nyquist after a rate drop stays stable: its cutoff and its
// ramp are kept inside the new rate's range.
TEST (EqEngineRate, FirstOrderBandsStayStableAfterRateDrops)
{
    // Either a drop of the oversampling factor at the same prepare rate, or a new prepare at a
    // lower rate (newPrepareRate is 0 when not used).
    struct Transition { const char* name; double prepareRate; int fromFactor, toFactor; double newPrepareRate; };
    const Transition transitions[] = {
        { "8x -> 1x", 48000.0, 8, 1, 0.0 },
        { "2x -> 1x", 48000.0, 2, 1, 0.0 },
        { "prepare 96k -> prepare 44.1k", 96000.0, 1, 1, 44100.0 },
    };

    // Odd orders 1 to 7 all include a first-order section; cutoffs of 30, 60 and 90 kHz all lie
    // above the Nyquist of 24 kHz (or 22.05 kHz) after the drop.
    for (const auto& t : transitions)
        for (const auto type : { T::lowPass, T::highPass })
            for (const int order : { 1, 3, 5, 7 })
                for (const float cutoff : { 30000.0f, 60000.0f, 90000.0f })
                {
                    EqStripEngine engine;
                    setUpEngine (engine, { { 0, type, cutoff, 0.0f, 0.70710677f, order } }, t.prepareRate, t.fromFactor);
                    auto before = noise (2, 64 * t.fromFactor * 4, 12);
                    run (engine, before, t.fromFactor);

                    int factor = t.toFactor;
                    // A new preparation goes through setUpEngine again on the same engine, which
                    // re-bypasses the bands, re-applies the band and prepares at the new rate.
                    if (t.newPrepareRate > 0.0)
                        setUpEngine (engine, { { 0, type, cutoff, 0.0f, 0.70710677f, order } }, t.newPrepareRate, 1);
                    else
                        engine.setSampleRate (t.prepareRate * factor);

                    auto after = noise (2, 64 * factor * 8, 13);
                    run (engine, after, factor);
                    // The input is noise in [-1, 1), so a stable low- or high-pass keeps its
                    // output finite and well under a peak of 4.
                    const auto peak = after.getMagnitude (0, after.getNumSamples());
                    ASSERT_TRUE (std::isfinite (peak)) << t.name << " type " << (int) type << " order " << order << " fc " << cutoff;
                    ASSERT_LE (peak, 4.0f) << t.name << " type " << (int) type << " order " << order << " fc " << cutoff;
                }
}

//==============================================================================
// One broken block from the host recovers within a block instead of silencing the strip.
TEST (EqEngineRecovery, NonFiniteInputRecoversWithinOneBlock)
{
    // One section of each kind sits in the chain: one-pole, state-variable low-pass, bell and
    // notch.
    const std::vector<BandSetup> strip = {
        { 0, T::lowPass, 8000.0f, 0.0f, 0.70710677f, 3 },
        { 1, T::highPass, 100.0f, 0.0f, 0.70710677f, 1 },
        { 2, T::bell, 1000.0f, 6.0f, 2.0f },
        { 3, T::notch, 3000.0f, 0.0f, 1.0f },
    };
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        EqStripEngine engine;
        setUpEngine (engine, strip, 48000.0, 2);
        auto broken = noise (2, 128, 14);
        // One bad value per channel, both inside this single 128-sample block (64 base samples at
        // factor 2).
        broken.setSample (0, 40, bad);
        broken.setSample (1, 90, bad);
        engine.process (broken, 64, 2);

        auto clean = noise (2, 128, 15);
        engine.process (clean, 64, 2);
        // Every sample of the very next block must be finite, so the engine has recovered by then.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
                ASSERT_TRUE (std::isfinite (clean.getSample (c, i))) << bad << " channel " << c << " sample " << i;
    }
}

TEST (EqEngineRecovery, SilenceAfterSignalFlushesStatesToZero)
{
    EqStripEngine engine;
    // A high-Q, +12 dB bell at 200 Hz rings long, so the flush to exactly zero is exercised.
    setUpEngine (engine, { { 0, T::lowPass, 2000.0f, 0.0f, 0.70710677f, 3 }, { 1, T::bell, 200.0f, 12.0f, 8.0f } }, 48000.0, 1);
    auto signal = noise (2, 512, 16);
    run (engine, signal, 1);

    // 2000 blocks of 64 base samples of silence after the noise.
    juce::AudioBuffer<float> silence (2, 64 * 2000);
    silence.clear();
    run (engine, silence, 1);
    for (int c = 0; c < 2; ++c)
    {
        for (const auto* s : engine.getChannel (c)->activeSections)
        {
            // Exactly zero, not merely small: the states end on zero rather than on a long
            // decaying tail of tiny values.
            EXPECT_EQ (s->svf.s1[0], 0.0f);
            EXPECT_EQ (s->svf.s2[0], 0.0f);
        }
        // The output too reaches exactly zero by the last sample of silence.
        EXPECT_EQ (silence.getSample (c, silence.getNumSamples() - 1), 0.0f);
    }
}
