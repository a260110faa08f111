// The processor's chain end to end: preparation, block processing at every factor, bypass,
// ramps, channels and block sizes, non-finite input, latency, and the editor accessors.
#include "chain/ChainFixture.h"
#include "engine/ClipperFold.h"
#include "engine/OutputStage.h"
#include "engine/SaturationPad.h"

#include <array>
#include <cstring>
#include <string>

using namespace chaintest;

namespace
{
// The four oversampling factor indices. The tests below read index k as a processing rate of 48000
// × 2^k at a 48 kHz host rate: 48000, 96000, 192000 and 384000.
constexpr int factorIndices[] = { 0, 1, 2, 3 };

// The analyser sizes follow the factor. At 1x the FFT size is 16384 and the read length 24576,
// which is 1.5 × the FFT size. At index 3 both are eight times larger: 131072 and 196608. Because
// the mask is always capacity − 1, every ring capacity listed is a power of two.
TEST (Prepare, SizesAndClearsForTheRate)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (Access::tap (*p).getRingCapacity(), 262144);
    EXPECT_EQ (p->analyzerFftSize.load(), 16384);
    EXPECT_EQ (p->analyzerReadLength.load(), 24576);

    // The factor is set before preparing again, so the second prepare sizes the analyser for 8x.
    setFactorIndex (*p, 3);
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->analyzerFftSize.load(), 131072);
    EXPECT_EQ (p->analyzerReadLength.load(), 196608);

    struct Case { double rate; int capacity; };
    // The case loop runs with index 3 still set. Capacities rise with the host rate, from 8192 at
    // 500 Hz, and stay at 262144 from 44100 Hz up to 192000 Hz.
    for (auto c : { Case { 8000, 32768 }, Case { 22050, 131072 }, Case { 32000, 131072 }, Case { 44100, 262144 },
                    Case { 500, 8192 }, Case { 192000, 262144 } })
    {
        // Each prepare sizes the ring for the rate it is given, whatever the previous case used.
        p->prepareToPlay (c.rate, 256);
        EXPECT_EQ (Access::tap (*p).getRingCapacity(), c.capacity) << c.rate;
        EXPECT_EQ (Access::tap (*p).getRingMask(), c.capacity - 1);
    }
}

// The fast and low coefficients follow 1 − exp(−1/(0.005·r)) and 1 − exp(−2π·80/r) at the
// processing rate r. At 1x that is 1 − exp(−1/240) ≈ 0.0041580, and at 2x 1 − exp(−1/480) ≈
// 0.0020812. The transformer value at 1x is 1 − e⁻¹ ≈ 0.63212. Each value is checked to a relative
// 1e-4.
TEST (Prepare, FollowerCoefficientsPerProcessingRate)
{
    struct Case { int index; float fast, xfmr, low; };
    const Case cases[] = {
        { 0, 0.0041580f, 0.63212f, 0.010417f },
        { 1, 0.0020812f, 0.62534f, 0.0052223f },
        { 2, 0.0010411f, 0.38791f, 0.0026146f },
        { 3, 0.00052070f, 0.21764f, 0.0013081f },
    };
    auto p = makeProcessor();
    for (const auto& c : cases)
    {
        setFactorIndex (*p, c.index);
        p->prepareToPlay (48000.0, 512);
        EXPECT_NEAR (Access::stage (*p).getFastFollowerCoeff(), c.fast, 1e-4 * c.fast);
        EXPECT_NEAR (Access::stage (*p).getTransformerCoeff(), c.xfmr, 1e-4 * c.xfmr);
        EXPECT_NEAR (Access::stage (*p).getLowFollowerCoeff(), c.low, 1e-4 * c.low);
    }
}

// Number of base samples a control ramp takes after a change, seen in the per-sample ramp.
int rampSteps (double rate, int block)
{
    auto p = makeProcessor();
    p->prepareToPlay (rate, block);
    // Only the target changes. The silent block then exposes the per-sample ramp values, and the
    // audio itself does not matter.
    set (*p, "saturationX", 1.0f);
    juce::AudioBuffer<float> b (2, block);
    b.clear();
    process (*p, b);
    const auto& r = Access::controls (*p).values (ChainControls::padX);
    // i stops at the first sample whose ramp value has reached 1, so i + 1 is the number of
    // samples the ramp took. If the ramp never reaches 1 inside the block, the result is block +
    // 1.
    int i = 0;
    while (i < block && r[(size_t) i] < 1.0f)
        ++i;
    return i + 1;
}

TEST (Smoothing, RampLengthIsOneMaximumBlock)
{
    // At 48 kHz with blocks of 512 the ramp takes exactly 512 samples. At 44.1 kHz with blocks of
    // 480 it takes 479, so the length is not simply the block size.
    EXPECT_EQ (rampSteps (48000.0, 512), 512);
    EXPECT_EQ (rampSteps (44100.0, 480), 479);
}

TEST (Smoothing, SwitchesRampAndRetargetsRestartFullLength)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> b (2, 128);
    b.clear();

    // "Linear" -> "Phat 2": both amounts ramp together from 0 to 1.
    set (*p, "foldMode", 2.0f);
    process (*p, b);
    // These references are read again after later blocks. The test relies on them showing the
    // values of the newest processed block.
    const auto& p1 = Access::controls (*p).values (ChainControls::phat1Amount);
    const auto& p2 = Access::controls (*p).values (ChainControls::phat2Amount);
    // A positive first value shows the ramp moves on the very first sample after the change.
    EXPECT_GT (p1[0], 0.0f);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (p1[(size_t) i], p2[(size_t) i]);

    // With B = 512 and blocks of 128 the ramp completes in the fourth block.
    process (*p, b);
    process (*p, b);
    EXPECT_LT (p1[127], 1.0f);
    process (*p, b);
    EXPECT_EQ (p1[127], 1.0f);

    // A flip moves its sign from +1 through 0 to -1.
    set (*p, "jfetFlip", 1.0f);
    // The sign passes through zero within its 512-sample ramp. Over four blocks the smallest
    // magnitude seen must come within 0.01 of zero, and the last sample must be exactly −1.
    float smallest = 1.0f;
    for (int k = 0; k < 4; ++k)
    {
        process (*p, b);
        for (int i = 0; i < 128; ++i)
            smallest = std::min (smallest, std::abs (Access::controls (*p).values (ChainControls::jfetSign)[(size_t) i]));
    }
    EXPECT_LT (smallest, 0.01f);
    EXPECT_EQ (Access::controls (*p).values (ChainControls::jfetSign)[127], -1.0f);

    // A new target halfway starts a new full-length ramp from the value reached.
    set (*p, "saturationX", 1.0f);
    process (*p, b);
    process (*p, b);
    // Two blocks of 128 cover 256 of the 512 ramp samples, so padX sits near 0.5.
    const float reached = Access::controls (*p).values (ChainControls::padX)[127];
    EXPECT_NEAR (reached, 0.5f, 0.01f);
    // Retargeting to 0 restarts a full 512-sample ramp from about 0.5. Three blocks (384 samples)
    // leave padX above 0, and the fourth block lands exactly on 0.
    set (*p, "saturationX", 0.0f);
    for (int k = 0; k < 3; ++k)
        process (*p, b);
    EXPECT_GT (Access::controls (*p).values (ChainControls::padX)[127], 0.0f);
    process (*p, b);
    EXPECT_EQ (Access::controls (*p).values (ChainControls::padX)[127], 0.0f);
}

TEST (Bypass, PassesAudioBitIdenticalAndFreezesTheChain)
{
    // Bypass is checked at 1x and at 8x. Six blocks of signal are run first, so meters, the level
    // ring and the history hold something that freezing can be seen against.
    for (int index : { 0, 3 })
    {
        auto p = makeProcessor();
        setFactorIndex (*p, index);
        set (*p, "threshold", -12.0f);
        set (*p, "inputGainDb", 6.0f);
        p->captureEnabled = true;
        p->prepareToPlay (48000.0, 256);
        const auto sig = makeSignal (2, 256 * 6, 0.9f);
        run (*p, sig, { 256 });

        float before[4];
        p->getMeterLevels (before[0], before[1], before[2], before[3]);
        // Snapshots of meters, level ring and output history are taken before bypass, so the
        // frozen state can be compared exactly afterwards.
        const float ring0 = p->levelChangeRing[0], ring1 = p->levelChangeRing[1], ring2 = p->levelChangeRing[2];
        std::vector<float> histL (4096), histR (4096), histL2 (4096), histR2 (4096);
        p->copyOutputHistory (histL.data(), histR.data(), 4096);
        set (*p, "saturationX", 1.0f);   // a target change while bypassed does not move the ramp

        set (*p, "pluginBypass", 1.0f);
        const auto in = makeSignal (2, 256, 3.0f, 9);
        const auto out = run (*p, in, { 256 });
        // Bypassed output equals input bit for bit even for a signal made at level 3.0, so nothing
        // in the chain touches it.
        EXPECT_EQ (out, in) << "index " << index;
        const auto out2 = run (*p, in, { 256 });
        EXPECT_EQ (out2, in);

        float after[4];
        p->getMeterLevels (after[0], after[1], after[2], after[3]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (after[i], before[i]);
        // The level ring is the one thing still moving. Over the two bypassed blocks each value is
        // scaled by 0.81 in total, while meters and history stay as they were.
        EXPECT_FLOAT_EQ (p->levelChangeRing[0], ring0 * 0.81f);
        EXPECT_FLOAT_EQ (p->levelChangeRing[1], ring1 * 0.81f);
        EXPECT_FLOAT_EQ (p->levelChangeRing[2], ring2 * 0.81f);
        p->copyOutputHistory (histL2.data(), histR2.data(), 4096);
        EXPECT_EQ (histL, histL2);
        // The target set before bypass has not moved the pad ramp at all during the bypassed
        // blocks.
        EXPECT_EQ (Access::controls (*p).values (ChainControls::padX)[255], 0.0f);

        // Off again: the ramp starts from the value it held.
        set (*p, "pluginBypass", 0.0f);
        run (*p, in, { 256 });
        // Once bypass ends, the ramp toward 1 starts from the held 0 over a full length, so the
        // first sample is a small positive step.
        EXPECT_GT (Access::controls (*p).values (ChainControls::padX)[0], 0.0f);
        EXPECT_LT (Access::controls (*p).values (ChainControls::padX)[0], 0.01f);
    }
}

TEST (Processing, PassesAudioUntouchedBeforePrepare)
{
    auto p = makeProcessor();
    setFactorIndex (*p, 3);
    set (*p, "threshold", -20.0f);
    const auto in = makeSignal (2, 512, 0.9f);
    // Before any prepare the processor leaves audio unchanged, even at 8x with a low threshold.
    EXPECT_EQ (run (*p, in, { 512 }), in);
}

TEST (Processing, DefaultChainIsTransparentAtUnityAndClipsAtFullScale)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 512);
    const auto in = makeSignal (2, 2048, 0.95f);
    // With default settings, a signal made at 0.95 passes through the 1x chain bit for bit.
    EXPECT_EQ (run (*p, in, { 512 }), in);

    // Above full scale after the output gain: the meter shows the level, the output is clipped.
    set (*p, "outputGainDb", 6.0f);
    // Preparing again after the gain change makes the gain start at its target. The single sample
    // at index 10 therefore already sees the full 6 dB.
    p->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> b (2, 512);
    b.clear();
    b.setSample (0, 10, 0.9f);
    process (*p, b);
    float il, ir, ol, orr;
    p->getMeterLevels (il, ir, ol, orr);
    // The output meter reads the level before the final clip: 0.9 × 10^(6/20) = 0.9 × 10^0.3 ≈
    // 1.796. The sample itself is clipped to exactly 1.
    EXPECT_NEAR (ol, 0.9f * std::pow (10.0f, 0.3f), 1e-4f);
    EXPECT_EQ (b.getSample (0, 10), 1.0f);
}

// The chain at 1x with steady controls, rebuilt sample by sample from the stage functions (bit for
// bit, whatever the processor vectorises): the
// clipper path, the two followers, the pad with its transformer state, then the final clip.
std::vector<std::vector<float>> referenceChain (const std::vector<std::vector<float>>& in, float thresholdDb,
                                                float deltaDb, int foldMode, float padX, float padY,
                                                bool jfetFlip, int opampMode, bool deltaPath)
{
    // These are the 1x coefficients at 48 kHz: the low follower at 80 Hz, the fast follower with a
    // 5 ms time constant (≈ 0.004158), and the transformer with 1 − e⁻¹. They are the same values
    // the coefficient test expects at index 0.
    const double r = 48000.0;
    const auto lowC = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 80.0 / r));
    const auto fastC = (float) (1.0 - std::exp (-1.0 / (0.005 * r)));
    const auto xfmrC = (float) (1.0 - std::exp (-1.0));

    // fc drives the clipper and the pad. pass1 has the same threshold set with the extra flag and
    // is used only to find the delta. Fold mode 1 enables p1, mode 2 enables p1 and p2, and mode 0
    // enables neither.
    FoldControls fc, pass1;
    fc.setThreshold (decibelsToGainOrZero (thresholdDb));
    pass1.setThreshold (decibelsToGainOrZero (thresholdDb), true);
    fc.u = decibelsToGainOrZero (deltaDb);
    fc.p1 = pass1.p1 = foldMode != 0 ? 1.0f : 0.0f;
    fc.p2 = foldMode == 2 ? 1.0f : 0.0f;
    PadControls pad;
    // Opamp mode 2 zeroes one share argument, and mode 1 sets retro to 1.
    pad.shares = computeSaturationShares (false, padX, padY, 1.0f, 1.0f, opampMode == 2 ? 0.0f : 1.0f, 1.0f);
    pad.jfetSign = jfetFlip ? -1.0f : 1.0f;
    pad.retro = opampMode == 1 ? 1.0f : 0.0f;

    // Each channel runs on its own copy with followers and transformer state starting at zero. The
    // full-scale clip is applied to the whole channel after its sample loop.
    auto out = in;
    for (auto& ch : out)
    {
        float low = 0, fast = 0, xfmr = 0;
        for (auto& x : ch)
        {
            float v;
            if (deltaPath)
            {
                const float d = clipper::deltaOfSample (x, pass1);   // a flat delta EQ gives back d's parts
                // The delta goes in as its positive part, its negative part and the full value.
                v = clipper::deltaPathSample (x, std::max (d, 0.0f), std::min (d, 0.0f), d, fc);
            }
            else
            {
                v = clipper::plainPathSample (x, fc);
            }
            // Both followers are one-pole smoothers of the clipper output v. They are updated
            // before the pad, so the pad sees this sample's follower values.
            low += (v - low) * lowC;
            fast += (v - fast) * fastC;
            x = saturation::padSample (v, low, fast, xfmr, xfmrC, pad, fc);
        }
        clipToFullScale (ch.data(), (int) ch.size());
    }
    return out;
}

// Every control is set before prepare, so nothing ramps. The processor's output must then match
// the reference with exactly zero error.
TEST (Processing, ChainEqualsItsStagesAppliedSampleBySample)
{
    struct Case { float threshold, delta; int fold; float x, y; bool flip; int opamp; bool deltaPath; };
    const Case cases[] = {
        { -6.0f, 0.0f, 0, 0.0f, 1.0f, false, 0, false },
        { -12.0f, 6.0f, 2, 0.5f, 0.5f, false, 0, false },
        { -3.0f, -6.0f, 1, 0.2f, 0.3f, true, 1, false },
        { -20.0f, 12.0f, 2, 1.0f, 0.0f, false, 2, false },
        { -9.0f, 6.0f, 2, 0.5f, 0.5f, true, 0, true },
        { -9.0f, -3.0f, 0, 0.0f, 1.0f, false, 1, true },
    };
    const auto in = makeSignal (2, 4096, 1.4f, 21);
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        set (*p, "threshold", c.threshold);
        set (*p, "delta", c.delta);
        set (*p, "foldMode", (float) c.fold);
        set (*p, "saturationX", c.x);
        set (*p, "saturationY", c.y);
        set (*p, "jfetFlip", c.flip ? 1.0f : 0.0f);
        set (*p, "opampMode", (float) c.opamp);
        if (c.deltaPath)
            useBand (*p, "clipBand", 4, 0, 1000.0f, 0.0f);   // in use, but flat
        p->prepareToPlay (48000.0, 512);
        const auto got = run (*p, in, { 512 });
        // Threshold and delta are read back from the parameters rather than taken from the case.
        // Any rounding the parameter applies therefore reaches the reference too.
        const auto expected = referenceChain (in, get (*p, "threshold"), get (*p, "delta"), c.fold, c.x, c.y,
                                              c.flip, c.opamp, c.deltaPath);
        float worst = 0.0f;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < in[ch].size(); ++i)
                worst = std::max (worst, std::abs (got[ch][i] - expected[ch][i]));
        EXPECT_EQ (worst, 0.0f) << "case threshold " << c.threshold << " fold " << c.fold;
    }
}

// Delay of the chain measured from the phase of a low sine (the oversampler is the only delay).
double measuredDelay (Processor& p)
{
    const int total = 48000;
    // A 200 Hz tone at 48 kHz, so w ≈ 0.02618 radians per sample.
    const double w = 2.0 * juce::MathConstants<double>::pi * 200.0 / 48000.0;
    std::vector<std::vector<float>> in (2, std::vector<float> ((size_t) total));
    for (int i = 0; i < total; ++i)
        in[0][(size_t) i] = in[1][(size_t) i] = (float) (0.5 * std::sin (w * i));
    const auto out = run (p, in, { 512 });
    double si = 0, co = 0;
    // The first 4800 samples, 0.1 s, are left out so start-up transients do not enter the
    // correlation.
    for (int i = 4800; i < total; ++i)
    {
        si += out[0][(size_t) i] * std::sin (w * i);
        co += out[0][(size_t) i] * std::cos (w * i);
    }
    // If the output is A·sin(w(i − D)), si is proportional to cos(wD) and co to −sin(wD). So
    // atan2(−co, si) = wD, and dividing by w gives D in samples, fractions included. This holds
    // while wD stays within ±π, that is |D| < 120 samples.
    return std::atan2 (-co, si) / w;
}

// Counts only the change notifications that carry the latency flag.
struct LatencyListener : juce::AudioProcessorListener
{
    int latencyChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        if (d.latencyChanged)
            ++latencyChanges;
    }
};

TEST (Latency, FollowsTheFactorAndMatchesTheMeasuredDelay)
{
    auto p = makeProcessor();
    // Before prepare, the latency is 0 at every factor.
    for (int index : factorIndices)
    {
        setFactorIndex (*p, index);
        EXPECT_EQ (p->getLatencySamples(), 0) << "before prepare";
    }

    LatencyListener listener;
    p->addListener (&listener);
    // The processor is prepared at 1x with the listener attached, so each later factor change is a
    // real latency change.
    setFactorIndex (*p, 0);
    p->prepareToPlay (48000.0, 512);

    const int expected[] = { 0, 3, 4, 5 };
    for (int index : factorIndices)
    {
        const int changesBefore = listener.latencyChanges;
        setFactorIndex (*p, index);
        // The new latency is reported as soon as the factor changes, before any prepare. For every
        // index above 0 the listener has been told of the change.
        EXPECT_EQ (p->getLatencySamples(), expected[index]);
        if (index > 0)
        {
            EXPECT_GT (listener.latencyChanges, changesBefore);
        }

        p->prepareToPlay (48000.0, 512);
        EXPECT_EQ (p->getLatencySamples(), expected[index]);
        // The delay of the impulse response (its first moment, the group delay at low
        // frequencies) rounds to the reported latency.
        {
            juce::AudioBuffer<float> impulse (2, 512);
            impulse.clear();
            // An impulse is placed at sample 100 on both channels. The output's centre of mass,
            // Σ(i − 100)·y / Σy, gives the delay at low frequencies.
            impulse.setSample (0, 100, 0.5f);
            impulse.setSample (1, 100, 0.5f);
            p->reset();
            process (*p, impulse);
            double sum = 0, moment = 0;
            for (int i = 0; i < 512; ++i)
            {
                sum += impulse.getSample (0, i);
                moment += (i - 100) * (double) impulse.getSample (0, i);
            }
            const double impulseDelay = moment / sum;
            EXPECT_EQ ((int) std::lround (impulseDelay), expected[index]) << "impulse delay " << impulseDelay;
        }
        const double delay = measuredDelay (*p);
        EXPECT_EQ ((int) std::lround (delay), expected[index]) << "measured " << delay << " at index " << index;
        if (index > 0)
        {
            // The sine-measured delay also matches the oversampler's own latency within 0.15
            // samples, and the reported integer is that delay rounded.
            EXPECT_NEAR (delay, Access::oversampler (*p, index).getLatencyInSamples(), 0.15);
        }
    }
    p->removeListener (&listener);
}

TEST (ProcessingRate, FollowsTheFactorWithoutPrepare)
{
    auto p = makeProcessor();
    const double expected[] = { 48000, 96000, 192000, 384000 };
    for (int index : factorIndices)
    {
        setFactorIndex (*p, index);
        // The processing rate follows the factor at once, with no prepare needed.
        EXPECT_EQ (p->getProcessingSampleRate(), expected[index]);
    }
}

TEST (Channels, EdgeCasesAtEveryFactor)
{
    for (int index : factorIndices)
    {
        auto p = makeProcessor();
        setFactorIndex (*p, index);
        set (*p, "threshold", -6.0f);
        p->prepareToPlay (48000.0, 256);

        // A third channel is silenced; the first two are processed.
        juce::AudioBuffer<float> three (3, 256);
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i)
                three.setSample (c, i, 0.8f * std::sin (0.05f * i + c));
        process (*p, three);
        // The third channel must be exactly silent, while the first two keep signal.
        EXPECT_EQ (three.getMagnitude (2, 0, 256), 0.0f) << index;
        EXPECT_GT (three.getMagnitude (0, 0, 256), 0.1f);

        // No channels, no samples: nothing happens.
        juce::AudioBuffer<float> none (0, 256);
        // Buffers with no channels, no samples, or a zero-length view over real channel memory
        // must all pass without effect. The memory under the view keeps its 0.25 at sample 0, so
        // nothing was written through it.
        process (*p, none);
        juce::AudioBuffer<float> empty (2, 0);
        process (*p, empty);
        juce::AudioBuffer<float> zeroLength (2, 16);
        zeroLength.setSample (0, 0, 0.25f);
        juce::AudioBuffer<float> alias (zeroLength.getArrayOfWritePointers(), 2, 0);
        process (*p, alias);
        EXPECT_EQ (zeroLength.getSample (0, 0), 0.25f);

        // One channel: the meters report the left peak twice.
        juce::AudioBuffer<float> mono (1, 256);
        for (int i = 0; i < 256; ++i)
            mono.setSample (0, i, 0.3f * std::sin (0.05f * i));
        process (*p, mono);
        float il, ir, ol, orr;
        p->getMeterLevels (il, ir, ol, orr);
        // With one channel the right-hand meters copy the left exactly, and the 0.3 sine gives an
        // input peak above 0.2.
        EXPECT_EQ (il, ir);
        EXPECT_EQ (ol, orr);
        EXPECT_GT (il, 0.2f);
    }
}

TEST (Channels, MonoLayoutSilencesASecondChannelAndReprepareFollowsTheLayout)
{
    // makeProcessor (1) builds a mono processor. Its stage is prepared for one channel, and a
    // second buffer channel comes out zeroed.
    auto p = makeProcessor (1);
    setFactorIndex (*p, 3);
    p->prepareToPlay (48000.0, 128);
    EXPECT_EQ (Access::stage (*p).getNumChannels(), 1);

    juce::AudioBuffer<float> two (2, 128);
    for (int i = 0; i < 128; ++i)
    {
        two.setSample (0, i, 0.5f * std::sin (0.1f * i));
        two.setSample (1, i, 0.5f);
    }
    process (*p, two);
    EXPECT_EQ (two.getMagnitude (1, 0, 128), 0.0f);

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    // The stereo layout only reaches the stage at the next prepare.
    ASSERT_TRUE (p->setBusesLayout (stereo));
    p->prepareToPlay (48000.0, 128);
    EXPECT_EQ (Access::stage (*p).getNumChannels(), 2);
    process (*p, two);

    // A second mono processor only supplies its layout to switch back. The output stays finite
    // after the stage shrinks to one channel again.
    auto mono = makeProcessor (1);
    ASSERT_TRUE (p->setBusesLayout (mono->getBusesLayout()));
    p->prepareToPlay (48000.0, 128);
    EXPECT_EQ (Access::stage (*p).getNumChannels(), 1);
    process (*p, two);
    EXPECT_TRUE (std::isfinite (two.getMagnitude (0, 0, 128)));
}

TEST (BlockSizes, AnySplitUpToThePreparedSizeGivesTheSameStream)
{
    for (int index : factorIndices)
    {
        auto reference = makeProcessor();
        auto split = makeProcessor();
        for (auto* p : { reference.get(), split.get() })
        {
            setFactorIndex (*p, index);
            set (*p, "threshold", -9.0f);
            set (*p, "foldMode", 2.0f);
            set (*p, "saturationX", 0.5f);
            set (*p, "saturationY", 0.5f);
            useBand (*p, "preBand", 0, 0, 800.0f, 6.0f);
            useBand (*p, "clipBand", 1, 4, 300.0f, 0.0f);
            p->prepareToPlay (48000.0, 512);
        }
        const auto in = makeSignal (2, 512 * 12, 1.2f);
        const auto a = run (*reference, in, { 512 });
        // The reference runs in blocks of 512. The split runs in uneven sizes, all at or below the
        // prepared 512, so both see the same samples in different cuts.
        const auto b = run (*split, in, { 1, 2, 3, 7, 64, 511, 512, 100, 509 });
        if (index == 0)
        {
            EXPECT_EQ (a, b);
        }
        else
        {
            // The oversampler flushes tiny filter states at each block end: only those differ.
            float worst = 0.0f;
            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < a[c].size(); ++i)
                    worst = std::max (worst, std::abs (a[c][i] - b[c][i]));
            EXPECT_LT (worst, 1e-6f) << "index " << index;
        }

        // Longer than prepared: the buffers grow and processing stays sound.
        const auto big = run (*split, makeSignal (2, 513 + 1000 + 4096 + 512, 1.2f, 4), { 513, 1000, 4096, 512 });
        EXPECT_TRUE (allFinite (big));
        EXPECT_GE ((size_t) Access::controls (*split).getCapacity(), 4096u);
        EXPECT_GE (Access::stage (*split).getCapacity(), 4096 << index);
    }
}

// How many samples differ between two outputs, by how much at most, and where first.
std::string differences (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    int count = 0, first = -1;
    float worst = 0.0f;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
            if (std::memcmp (&a[c][i], &b[c][i], sizeof (float)) != 0)
            {
                // first keeps the smallest differing sample index over all channels, and stays −1
                // when nothing differs.
                first = first < 0 || (int) i < first ? (int) i : first;
                ++count;
                worst = std::max (worst, std::abs (a[c][i] - b[c][i]));
            }
    return std::to_string (count) + " samples differ, by up to " + std::to_string (worst) + ", the first at "
           + std::to_string (first);
}

// A running processor given the same input and the same parameter changes at the same sample gives
// the same output, bit for bit, however the host cuts its blocks: the smoothed controls and the
// coefficient ramps of every EQ strip (both delta strips included) end inside a block or at its end
// alike. The EQ strips drop filter states that come within 1e-8 of zero at the end of every block, so
// the signal keeps every state clear of that: steady tones, never silent (not even in the delta), and
// a lead-in cut the same way for all, so that no state starts from zero during the comparison.
TEST (BlockSizes, SameChangesAtTheSameSampleGiveTheSameStreamForEverySplit)
{
    // 1024 lead-in samples settle every filter state before the changes arrive, and the 2048
    // samples after them are compared.
    const int leadIn = 1024, length = 2048;
    std::vector<std::vector<float>> tones (2, std::vector<float> ((size_t) (leadIn + length)));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < leadIn + length; ++i)
            tones[(size_t) c][(size_t) i] = 0.7f * std::sin (0.1309f * (float) i + 1.0f + (float) c)
                                            + 0.4f * std::sin (0.3534f * (float) i + 0.5f);
    // part copies samples [from, to) of every channel into a new stream.
    const auto part = [&] (int from, int to) {
        std::vector<std::vector<float>> s;
        for (const auto& ch : tones)
            s.emplace_back (ch.begin() + from, ch.begin() + to);
        return s;
    };

    // 200 and 97 do not divide 512, and 1 is the finest split possible. So the 512-sample ramps
    // end mid-block in some runs and at a block end in others.
    const int splits[] = { 512, 200, 97, 1 };
    for (int index : factorIndices)
    {
        std::vector<std::vector<std::vector<float>>> outputs;
        for (int block : splits)
        {
            auto p = makeProcessor();
            setFactorIndex (*p, index);
            set (*p, "threshold", -12.0f);
            set (*p, "foldMode", 1.0f);
            useBand (*p, "preBand", 0, 0, 800.0f, 6.0f);
            useBand (*p, "preBand", 3, 3, 9000.0f, 0.0f, 0.70710677f, 2);
            useBand (*p, "clipBand", 1, 0, 2000.0f, 0.0f);
            useBand (*p, "clipBand", 4, 2, 5000.0f, -3.0f);
            useBand (*p, "clipBand", 6, 4, 150.0f, 0.0f, 0.70710677f, 2);
            useBand (*p, "outBand", 0, 0, 300.0f, -4.0f, 1.5f);
            useBand (*p, "outBand", 5, 3, 12000.0f, 0.0f, 0.70710677f, 2);
            p->prepareToPlay (48000.0, 512);
            // The lead-in always runs in blocks of 512, so all four processors hold the same state
            // when the changes arrive.
            run (*p, part (0, leadIn), { 512 });

            // Every change below ramps over the next 512 host samples.
            set (*p, "clipBand1GainDb", 9.0f);
            set (*p, "clipBand4FreqHz", 3000.0f);
            set (*p, "clipBand6FreqHz", 300.0f);
            set (*p, "preBand0FreqHz", 1200.0f);
            set (*p, "preBand3FreqHz", 6000.0f);
            set (*p, "outBand0GainDb", 3.0f);
            set (*p, "outBand5FreqHz", 9000.0f);
            set (*p, "threshold", -9.0f);
            set (*p, "delta", 4.0f);
            // Only the compared part uses the run's own split. outputs[0], the 512 split, is the
            // stream all the others must equal.
            outputs.push_back (run (*p, part (leadIn, leadIn + length), { block }));
        }
        for (size_t k = 1; k < outputs.size(); ++k)
            EXPECT_TRUE (outputs[k] == outputs[0])
                << "factor index " << index << ", blocks of " << splits[k] << ": " << differences (outputs[k], outputs[0]);
    }
}

TEST (NonFinite, InputIsSilencedAndTheChainRecovers)
{
    for (int index : factorIndices)
    {
        auto withBad = makeProcessor();
        auto clean = makeProcessor();
        for (auto* p : { withBad.get(), clean.get() })
        {
            setFactorIndex (*p, index);
            set (*p, "threshold", -12.0f);
            set (*p, "delta", 6.0f);
            set (*p, "foldMode", 2.0f);
            set (*p, "saturationX", 0.5f);
            set (*p, "saturationY", 0.5f);
            useBand (*p, "preBand", 2, 0, 1000.0f, 6.0f);
            useBand (*p, "clipBand", 0, 3, 2000.0f, 0.0f, 0.70710677f, 7);
            useBand (*p, "outBand", 0, 4, 40.0f, 0.0f, 0.70710677f, 3);
            p->captureEnabled = true;
            p->prepareToPlay (48000.0, 256);
        }
        // The bad stream has NaN, +inf and −inf at three nearby samples. The clean stream has
        // zeros there and is otherwise identical.
        auto in = makeSignal (2, 256 * 8, 0.8f);
        auto bad = in;
        bad[0][300] = std::numeric_limits<float>::quiet_NaN();
        bad[1][301] = std::numeric_limits<float>::infinity();
        bad[0][302] = -std::numeric_limits<float>::infinity();
        in[0][300] = in[1][301] = in[0][302] = 0.0f;

        // Both processors are set up and prepared alike, with capture on, so any difference can
        // only come from how the non-finite samples are handled.
        const auto out = run (*withBad, bad, { 256 });
        EXPECT_TRUE (allFinite (out)) << index;
        float m[4];
        withBad->getMeterLevels (m[0], m[1], m[2], m[3]);
        // The meters must stay finite too, not just the audio.
        for (float v : m)
            EXPECT_TRUE (std::isfinite (v));
        // A non-finite sample counts as silence, so the stream equals a clean one with zeros there.
        EXPECT_EQ (out, run (*clean, in, { 256 })) << index;
    }
}

TEST (FactorSwitch, TakesEffectAtTheNextBlock)
{
    auto p = makeProcessor();
    p->captureEnabled = true;
    p->prepareToPlay (48000.0, 256);
    run (*p, makeSignal (2, 20480, 0.5f), { 256 });
    // 20480 samples at 1x do not wrap a 262144-sample ring, so the write position equals the
    // sample count.
    EXPECT_EQ (Access::tap (*p).getRingWritePosition(), 20480);

    setFactorIndex (*p, 2);
    // Latency and processing rate change as soon as the factor does. The EQ rates, the analyser
    // size and the ring are checked after the next block has run.
    EXPECT_EQ (p->getLatencySamples(), 4);
    EXPECT_EQ (p->getProcessingSampleRate(), 192000.0);
    run (*p, makeSignal (2, 256, 0.5f), { 256 });
    EXPECT_EQ (Access::inputEq (*p).getProcessingRate(), 192000.0);
    EXPECT_EQ (Access::outputEq (*p).getProcessingRate(), 192000.0);
    // 65536 is the 1x size of 16384 times four.
    EXPECT_EQ (p->analyzerFftSize.load(), 65536);
    EXPECT_EQ (Access::tap (*p).getRingWritePosition(), 1024);   // restarted from zero, then one block of 4 x 256

    // The samples of the old rate were emptied from the rings.
    for (int i = 1024; i < 20000; ++i)
        ASSERT_EQ (Access::processedRingSample (*p, i), 0.0f) << i;
}

TEST (DeltaPath, InactiveWheneverNoDeltaBandIsLiveAndThenSoundsLikeThePlainPath)
{
    const auto in = makeSignal (2, 2048, 1.5f);
    // render builds a fresh processor with one boosted clip band. The band's in-use and bypass
    // switches and the strip bypass come from the arguments.
    const auto render = [&] (bool stripBypass, bool inUse, bool bandBypass) {
        auto p = makeProcessor();
        set (*p, "threshold", -12.0f);
        set (*p, "foldMode", 1.0f);
        useBand (*p, "clipBand", 0, 0, 1000.0f, 12.0f, 2.0f);
        set (*p, "clipBand0InUse", inUse ? 1.0f : 0.0f);
        set (*p, "clipBand0Bypass", bandBypass ? 1.0f : 0.0f);
        set (*p, "clipBypass", stripBypass ? 1.0f : 0.0f);
        p->prepareToPlay (48000.0, 512);
        return run (*p, in, { 512 });
    };
    // plain has the strip bypassed, the band unused and the band bypassed, so its delta path is
    // off on all three counts.
    const auto plain = render (true, false, true);
    struct Case { bool strip, inUse, bypass, inactive; };
    // Only the case with the strip on and the band in use and not bypassed differs from plain.
    // Turning off any one of these gives plain's output bit for bit.
    for (auto c : { Case { true, true, false, true }, Case { false, true, true, true }, Case { false, false, false, true },
                    Case { true, false, true, true }, Case { false, true, false, false } })
    {
        const auto out = render (c.strip, c.inUse, c.bypass);
        EXPECT_EQ (out == plain, c.inactive) << c.strip << c.inUse << c.bypass;
        EXPECT_TRUE (allFinite (out));
    }
}

TEST (Prepare, StartsFromTheCurrentSettingsWhateverCameBefore)
{
    // One processor edited and run before its second prepare, one prepared once with the same
    // settings: from the prepare on, both sound the same (no EQ ramping in from old values).
    for (int index : { 0, 2 })
    {
        auto a = makeProcessor(), b = makeProcessor();
        for (auto* p : { a.get(), b.get() })
            setFactorIndex (*p, index);
        a->prepareToPlay (48000.0, 512);
        // Only a is prepared and run before the edits, and a runs again after them, so its
        // controls and EQ states have already moved toward the new settings.
        run (*a, makeSignal (2, 512, 0.3f), { 512 });
        for (auto* p : { a.get(), b.get() })
        {
            useBand (*p, "preBand", 3, 0, 650.0f, 14.4f);
            useBand (*p, "clipBand", 0, 1, 200.0f, -6.0f);
            useBand (*p, "outBand", 7, 4, 90.0f, 0.0f, 0.70710677f, 5);
            set (*p, "threshold", -10.0f);
        }
        run (*a, makeSignal (2, 512, 0.3f), { 512 });
        a->prepareToPlay (48000.0, 512);
        b->prepareToPlay (48000.0, 512);
        const auto in = makeSignal (2, 4096, 0.5f);
        // Bit-for-bit equality over 4096 samples means no control ramp or filter state from a's
        // earlier blocks survives the prepare.
        EXPECT_EQ (run (*a, in, { 512 }), run (*b, in, { 512 })) << index;
    }
}

TEST (Prepare, DegenerateArgumentsFallBackToDefaults)
{
    struct Case { double rate; int block; };
    for (auto c : { Case { 0, 512 }, Case { -1, 512 }, Case { std::nan (""), 512 }, Case { 1e9, 64 },
                    Case { 48000, 0 }, Case { 48000, -5 }, Case { std::numeric_limits<double>::infinity(), 512 } })
    {
        auto p = makeProcessor();
        setFactorIndex (*p, 1);
        p->prepareToPlay (c.rate, c.block);
        // Whatever fallback is chosen, each case must leave a finite processing rate, finite
        // output for a 300-sample block and a positive prepared block size.
        EXPECT_TRUE (std::isfinite (p->getProcessingSampleRate()));
        EXPECT_TRUE (allFinite (run (*p, makeSignal (2, 300, 0.9f), { 300 }))) << c.rate << " " << c.block;
        EXPECT_GT (Access::preparedBlock (*p), 0);
    }
}

//==============================================================================
// Published state and accessors

// Processes a ramp signal k * 1e-5 (k = running sample index) so ring and history contents are known.
void feedRamp (Processor& p, int blocks, int n)
{
    // k runs on across blocks, so stream sample k is k × 1e-5 on both channels. For 30720 samples
    // that reaches only 0.30719, far below the 0.95 the default chain passes unchanged.
    int k = 0;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, n);
        for (int i = 0; i < n; ++i, ++k)
        {
            buffer.setSample (0, i, (float) k * 1e-5f);
            buffer.setSample (1, i, (float) k * 1e-5f);
        }
        process (p, buffer);
    }
}

TEST (Accessors, AnalyzerFifoReturnsTheNewestSamplesFirst)
{
    auto p = makeProcessor();
    std::vector<float> dry (30000, 7.0f), proc (30000, 7.0f);
    float peak = -1.0f;

    // Before prepare: zeros.
    p->readAnalyzerFifo (dry.data(), proc.data(), nullptr, nullptr, 100, &peak);
    EXPECT_EQ (peak, 0.0f);
    EXPECT_EQ (dry[0], 0.0f);
    EXPECT_EQ (proc[99], 0.0f);

    p->captureEnabled = true;
    p->prepareToPlay (48000.0, 512);
    feedRamp (*p, 60, 512);   // 30720 samples

    peak = -1.0f;
    // A missing dry pointer, or a count of zero, each give a peak of 0.
    p->readAnalyzerFifo (nullptr, proc.data(), nullptr, nullptr, 100, &peak);
    EXPECT_EQ (peak, 0.0f);
    p->readAnalyzerFifo (dry.data(), proc.data(), nullptr, nullptr, 0, &peak);
    EXPECT_EQ (peak, 0.0f);

    std::vector<float> hl (1000, 9.0f), hr (1000, 9.0f);
    // Asking for 30000 samples copies only the read length, 24576 at 48 kHz: the newest 24576 of
    // 30720 samples. These run from k = 6144 (0.06144) at dry[0] to k = 30719 at dry[24575]. The
    // rest is zeroed, and the peak is the largest value in that window.
    p->readAnalyzerFifo (dry.data(), proc.data(), hl.data(), hr.data(), 30000, &peak);
    const int m = 24576, first = 30720 - m;
    EXPECT_FLOAT_EQ (dry[0], first * 1e-5f);
    EXPECT_FLOAT_EQ (dry[m - 1], 30719 * 1e-5f);
    EXPECT_FLOAT_EQ (proc[m - 1], 30719 * 1e-5f);
    EXPECT_EQ (dry[m], 0.0f);
    EXPECT_EQ (proc[29999], 0.0f);
    EXPECT_FLOAT_EQ (peak, 30719 * 1e-5f);
    // Given history buffers, 768 samples are copied into each. hl[0] is k = 29952, hr[767] is the
    // newest, k = 30719, and hl[768] is left as it was.
    EXPECT_FLOAT_EQ (hl[0], (30720 - 768) * 1e-5f);
    EXPECT_FLOAT_EQ (hr[767], 30719 * 1e-5f);
    EXPECT_EQ (hl[768], 9.0f);
}

// With nothing to read (no rings before the first prepare, or a ring length or read length that
// is not positive) the copies are zeros and nothing else: no history is copied.
TEST (Accessors, AnalyzerFifoWithoutRingsGivesZerosAndNothingElse)
{
    struct Case { const char* what; bool prepared; int capacity, readLength; };
    const Case cases[] = {
        { "before prepare", false, 0, 0 },
        { "read length 0", true, 262144, 0 },
        { "read length negative", true, 262144, -5 },
        { "ring capacity 0", true, 0, 24576 },
        { "ring capacity negative", true, -1, 24576 },
    };
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        p->captureEnabled = true;
        if (c.prepared)
        {
            p->prepareToPlay (48000.0, 512);
            feedRamp (*p, 4, 512);
            // The capacity and read length are overwritten after real data is in the rings, so
            // only these values can make the read empty.
            Access::ringCapacity (*p) = c.capacity;
            Access::tap (*p).analyzerReadLength = c.readLength;
        }

        std::vector<float> dry (100, 7.0f), proc (100, 7.0f), hl (768, 9.0f), hr (768, 9.0f);
        float peak = -1.0f;
        p->readAnalyzerFifo (dry.data(), proc.data(), hl.data(), hr.data(), 100, &peak);
        EXPECT_EQ (peak, 0.0f) << c.what;
        EXPECT_EQ (dry, std::vector<float> (100, 0.0f)) << c.what;
        EXPECT_EQ (proc, std::vector<float> (100, 0.0f)) << c.what;
        // The histories keep their fill value 9, which shows that no history copy happened.
        EXPECT_EQ (hl, std::vector<float> (768, 9.0f)) << c.what;
        EXPECT_EQ (hr, std::vector<float> (768, 9.0f)) << c.what;
    }
}

TEST (Accessors, OutputHistoryCopiesAtMostItsLengthAndLeavesTheRest)
{
    auto p = makeProcessor();
    p->captureEnabled = true;
    p->prepareToPlay (48000.0, 512);
    feedRamp (*p, 10, 512);

    std::vector<float> l (200000, -3.0f), r (200000, -3.0f);
    // 5120 samples were fed into a 131072-sample history. The copy stops at 131072, with the
    // newest sample (k = 5119) at index 131071. Index 125952 holds k = 0, and every index before
    // it holds zeros.
    p->copyOutputHistory (l.data(), r.data(), 200000);
    EXPECT_EQ (l[0], 0.0f);
    EXPECT_FLOAT_EQ (l[131071], 5119 * 1e-5f);
    EXPECT_FLOAT_EQ (r[131071 - 5119], 0.0f);
    EXPECT_FLOAT_EQ (r[131070], 5118 * 1e-5f);
    // Entries past the history length keep their −3.
    EXPECT_EQ (l[131072], -3.0f);
    EXPECT_EQ (r[199999], -3.0f);

    // Mono processing writes channel 0 into both histories.
    auto mono = makeProcessor (1);
    mono->captureEnabled = true;
    mono->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> b (1, 64);
    for (int i = 0; i < 64; ++i)
        b.setSample (0, i, 0.01f * i);
    // In mono, channel 0 feeds both histories.
    process (*mono, b);
    mono->copyOutputHistory (l.data(), r.data(), 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (l[(size_t) i], r[(size_t) i]);
    // Asking for exactly 64 samples puts the newest, 0.01 × 63 = 0.63, at index 63.
    EXPECT_FLOAT_EQ (l[63], 0.63f);
}

// Over more samples than the rings and the history hold, in blocks of odd lengths at 1x (where the
// processing rate is the host rate): the history holds the newest output of each channel, the
// processed ring its mono mix (0.5 L + 0.5 R, or the one channel) and the dry ring the input's,
// sample for sample, wherever the blocks met the ends of the rings.
TEST (Accessors, CapturesHoldTheNewestInputAndOutputAcrossTheRingsEnds)
{
    struct Case { const char* what; int channels; float thresholdDb, deltaDb; };
    const Case cases[] = {
        { "near-hard clip", 2, -6.0f, -60.0f },
        { "near-hard clip, mono", 1, -6.0f, -60.0f },
        { "defaults", 2, 0.0f, 0.0f },
    };
    constexpr int length = 280001;   // the rings (262144 samples) and the history (131072) wrapped within the newest samples read
    // Seven block sizes from 1 to the prepared 4096 are cycled, so the blocks meet the ring ends
    // at varied offsets.
    const int cuts[] = { 509, 13, 4096, 3, 100, 1, 2047 };

    for (const auto& c : cases)
    {
        auto p = makeProcessor (c.channels);
        set (*p, "threshold", c.thresholdDb);
        set (*p, "delta", c.deltaDb);
        p->captureEnabled = true;
        p->prepareToPlay (48000.0, 4096);

        const auto in = makeSignal (c.channels, length, 1.2f, 3);
        std::vector<std::vector<float>> out ((size_t) c.channels, std::vector<float> ((size_t) length));
        // Every block's output is stored, so the newest samples can be checked against the
        // captures afterwards.
        for (int pos = 0, k = 0; pos < length; ++k)
        {
            const int n = std::min (cuts[k % 7], length - pos);
            juce::AudioBuffer<float> b (c.channels, n);
            for (int ch = 0; ch < c.channels; ++ch)
                b.copyFrom (ch, 0, in[(size_t) ch].data() + pos, n);
            process (*p, b);
            for (int ch = 0; ch < c.channels; ++ch)
                std::copy (b.getReadPointer (ch), b.getReadPointer (ch) + n, out[(size_t) ch].data() + pos);
            pos += n;
        }

        // mono repeats the capture's mix with the same float arithmetic, so ring samples can be
        // compared with ASSERT_EQ.
        const auto mono = [&] (const std::vector<std::vector<float>>& x, int i) {
            return c.channels == 1 ? x[0][(size_t) i] : x[0][(size_t) i] * 0.5f + x[1][(size_t) i] * 0.5f;
        };
        const int h = Processor::historySize;
        std::vector<float> hl ((size_t) h), hr ((size_t) h);
        p->copyOutputHistory (hl.data(), hr.data(), h);
        for (int i = 0; i < h; ++i)
        {
            // History sample i is output sample length − h + i, so the last one, i = h − 1, is
            // output sample 280000.
            const int j = length - h + i;
            ASSERT_EQ (hl[(size_t) i], out[0][(size_t) j]) << c.what << ", history sample " << i;
            // With one channel the right-hand history also comes from channel 0.
            ASSERT_EQ (hr[(size_t) i], out[(size_t) c.channels - 1][(size_t) j]) << c.what << ", history sample " << i;
        }

        const int m = 24576;   // the analyser's read length at 48 kHz
        std::vector<float> dry ((size_t) m), processed ((size_t) m);
        float peak = 0.0f;
        p->readAnalyzerFifo (dry.data(), processed.data(), nullptr, nullptr, m, &peak);
        for (int i = 0; i < m; ++i)
        {
            // The analyser read holds the newest 24576 samples, so ring sample i is stream sample
            // length − 24576 + i.
            const int j = length - m + i;
            ASSERT_EQ (dry[(size_t) i], mono (in, j)) << c.what << ", dry ring sample " << i;
            ASSERT_EQ (processed[(size_t) i], mono (out, j)) << c.what << ", processed ring sample " << i;
        }
    }
}

TEST (Accessors, PrepareClearsEverythingResetOnlyMetersAndLevels)
{
    auto p = makeProcessor();
    p->captureEnabled = true;
    p->prepareToPlay (48000.0, 512);
    // The test expects levelChangeRing[2] below zero with this −6 dB output gain.
    set (*p, "outputGainDb", -6.0f);
    feedRamp (*p, 10, 512);

    // readBack takes the newest dry ring sample (d[5119] of a 5120-sample read), the newest
    // history sample, the input-left meter and levelChangeRing[2].
    const auto readBack = [&] (float& ringNewest, float& historyNewest, float& meter, float& level) {
        std::vector<float> d (24576), pr (24576), hl (768), hr (768);
        float peak;
        p->readAnalyzerFifo (d.data(), pr.data(), hl.data(), hr.data(), 5120, &peak);
        ringNewest = d[5119];
        historyNewest = hl[767];
        float a, b, c;
        p->getMeterLevels (meter, a, b, c);
        level = p->levelChangeRing[2];
    };
    float ring, hist, meter, level;
    readBack (ring, hist, meter, level);
    EXPECT_GT (ring, 0.0f);
    EXPECT_GT (hist, 0.0f);
    EXPECT_GT (meter, 0.0f);
    EXPECT_LT (level, 0.0f);

    // reset zeroes the meters and levels but leaves the ring, the history and the capture flag as
    // they were.
    p->reset();
    readBack (ring, hist, meter, level);
    EXPECT_GT (ring, 0.0f);
    EXPECT_GT (hist, 0.0f);
    EXPECT_EQ (meter, 0.0f);
    EXPECT_EQ (level, 0.0f);
    EXPECT_TRUE (p->captureEnabled.load());

    feedRamp (*p, 2, 512);
    // prepare also clears the ring and the history, while keeping the capture flag.
    p->prepareToPlay (48000.0, 512);
    readBack (ring, hist, meter, level);
    EXPECT_EQ (ring, 0.0f);
    EXPECT_EQ (hist, 0.0f);
    EXPECT_EQ (meter, 0.0f);
    EXPECT_TRUE (p->captureEnabled.load());

    // Without an editor the meters still move but the rings and history do not.
    p->captureEnabled = false;
    // With capture off, two more blocks move the meter while the ring and history stay at the
    // zeros left by prepare.
    feedRamp (*p, 2, 512);
    readBack (ring, hist, meter, level);
    EXPECT_EQ (ring, 0.0f);
    EXPECT_EQ (hist, 0.0f);
    EXPECT_GT (meter, 0.0f);
}

TEST (Accessors, LongBlocksKeepOnlyTheNewestSamples)
{
    // 37500 host samples at 8x: 300000 processing samples, more than the history holds.
    auto p = makeProcessor();
    setFactorIndex (*p, 3);
    p->captureEnabled = true;
    p->prepareToPlay (48000.0, 512);
    // One block of 37500 host samples, far above the prepared 512, becomes 300000 processing
    // samples at 8x. That is more than both the 262144-sample ring and the 131072-sample history
    // hold.
    run (*p, makeSignal (2, 37500, 0.5f), { 37500 });
    EXPECT_EQ (Access::tap (*p).getHistoryWriteIndex(), 0);
    EXPECT_EQ (Access::tap (*p).getRingWritePosition(), 0);
    std::vector<float> l (131072), r (131072);
    p->copyOutputHistory (l.data(), r.data(), 131072);
    // Both ends of the copied history carry signal, so the one long block filled the whole
    // history.
    EXPECT_GT (std::abs (l[131071]) + std::abs (l[0]), 0.0f);
}
} // namespace
