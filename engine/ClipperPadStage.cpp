#include "engine/ClipperPadStage.h"

#include "engine/ClipperFold.h"
#include "engine/ClipperPadKernels.h"
#include "engine/SaturationPad.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A linear ramp whose two ends are equal holds one value over the block.
bool steadyOver (const float* ramp, int numBase) noexcept
{
    return numBase > 0 && ramp[0] == ramp[numBase - 1];
}

// The clipper's controls may be taken once for the whole block when none of them moves.
bool clipControlsSteady (const ClipperPadStage::Controls& c, int numBase) noexcept
{
    bool steady = numBase > 0;
    for (const float* r : { c.thresholdAmp, c.deltaGain, c.phat1Amount, c.phat2Amount })
        steady = steady && steadyOver (r, numBase);
    return steady;
}

// The pad's inputs may be taken once per channel when none of them moves over the block.
bool padControlsSteady (const ClipperPadStage::Controls& c, int numBase) noexcept
{
    bool steady = numBase > 0;
    for (const float* r : { c.thresholdAmp, c.padX, c.padY, c.linearOn, c.jfetOn, c.opampOn, c.xfmrOn, c.jfetSign,
                            c.xfmrSign, c.opampRetro })
        steady = steady && steadyOver (r, numBase);
    return steady;
}
} // namespace

void ClipperPadStage::prepare (int numChannels, int maxSamples)
{
    for (auto* b : { &deltaPosBuffer, &deltaNegBuffer, &deltaRawBuffer })
        if (b->getNumChannels() != numChannels || b->getNumSamples() != maxSamples)
            b->setSize (numChannels, maxSamples, false, true, true);
    reset();
}

void ClipperPadStage::ensureCapacity (int numSamples)
{
    if (deltaPosBuffer.getNumSamples() < numSamples)
        for (auto* b : { &deltaPosBuffer, &deltaNegBuffer, &deltaRawBuffer })
            b->setSize (b->getNumChannels(), numSamples, false, true, true);
}

void ClipperPadStage::setProcessingRate (double processingRate)
{
    const double r = juce::jmax (processingRate, 1000.0);
    const auto toCoeff = [] (double c) { return (float) juce::jlimit (0.0, 1.0, c); };

    fastFollowerCoeff = toCoeff (1.0 - std::exp (-1.0 / juce::jmax (0.005 * r, 1.0)));
    transformerCoeff = toCoeff (1.0 - std::exp (-1.0 / juce::jmax (r / (juce::MathConstants<double>::twoPi * 15000.0), 1.0)));
    lowFollowerCoeff = toCoeff (1.0 - std::exp (-juce::MathConstants<double>::twoPi * 80.0 / r));
}

void ClipperPadStage::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
        fastFollower[c] = transformerState[c] = lowFollower[c] = 0.0f;
}

void ClipperPadStage::processPlain (juce::AudioBuffer<float>& buffer, int numChannels, int numBase, int hold,
                                    const Controls& controls, bool clipMayWait) noexcept
{
    processChannels (buffer, numChannels, numBase, hold, controls, false, clipMayWait);
}

void ClipperPadStage::processDeltaPath (juce::AudioBuffer<float>& buffer, int numChannels, int numBase, int hold,
                                        const Controls& controls) noexcept
{
    processChannels (buffer, numChannels, numBase, hold, controls, true, false);
}

void ClipperPadStage::finishWaitingClip (const float low[2], const float fast[2]) noexcept
{
    // A state that went non-finite would stay so for good: start it again from 0.
    for (int c = 0; c < waitingChannels; ++c)
    {
        lowFollower[c] = std::isfinite (low[c]) ? low[c] : 0.0f;
        fastFollower[c] = std::isfinite (fast[c]) ? fast[c] : 0.0f;
    }
    waitingChannels = 0;
}

void ClipperPadStage::processChannels (juce::AudioBuffer<float>& buffer, int numChannels, int numBase, int hold,
                                       const Controls& controls, bool deltaPath, bool clipMayWait) noexcept
{
    jassert (waitingChannels == 0);
    const bool clipSteady = clipControlsSteady (controls, numBase);
    const bool padSteady = padControlsSteady (controls, numBase);

    if (clipSteady && padSteady && numChannels >= 1 && numChannels <= 2)
    {
        const auto shares = computeSaturationShares (controls.saturationBypassed, controls.padX[0], controls.padY[0],
                                                     controls.linearOn[0], controls.jfetOn[0], controls.opampOn[0],
                                                     controls.xfmrOn[0]);
        const bool linearOnly = shares.linear == 1.0f
                                && ! (shares.jfetActive || shares.opampActive || shares.transformerActive);
        if (shares.noShare || linearOnly)
        {
            passThroughPad (buffer, numChannels, numBase * hold, controls, deltaPath, ! shares.noShare,
                            clipMayWait);
            return;
        }
        if (numChannels == 2 && shares.transformerActive)
        {
            PadControls pad;
            pad.shares = shares;
            pad.jfetSign = controls.jfetSign[0];
            pad.xfmrSign = controls.xfmrSign[0];
            pad.retro = controls.opampRetro[0];
            stereoPad (buffer, numBase * hold, controls, deltaPath, pad);
            return;
        }
    }

    for (int c = 0; c < numChannels; ++c)
        runChannel (buffer.getWritePointer (c), c, numBase, hold, controls, deltaPath, padSteady, clipSteady);
}

namespace
{
using simd::F4;

// The followers of both channels, s = (low L, low R, fast L, fast R), over samples k..k+3 of the
// clipper's outputs vL and vR: their values go to mL, mR (low) and oL, oR (fast).
inline void followFour (F4& s, F4 c, const float* vL, const float* vR, float* mL, float* mR, float* oL, float* oR,
                        int k) noexcept
{
    const F4 l = simd::load<F4> (vL + k), r = simd::load<F4> (vR + k);
    const F4 a = simd::interleaveLow (l, r), b = simd::interleaveHigh (l, r);   // (l0 r0 l1 r1), (l2 r2 l3 r3)
    F4 s0 = s + (simd::lowPairTwice (a) - s) * c;
    F4 s1 = s0 + (simd::highPairTwice (a) - s0) * c;
    F4 s2 = s1 + (simd::lowPairTwice (b) - s1) * c;
    F4 s3 = s2 + (simd::highPairTwice (b) - s2) * c;
    s = s3;
    simd::transpose (s0, s1, s2, s3);
    simd::store (mL + k, s0);
    simd::store (mR + k, s1);
    simd::store (oL + k, s2);
    simd::store (oR + k, s3);
}

inline void followOne (F4& s, F4 c, const float* vL, const float* vR, float* mL, float* mR, float* oL, float* oR,
                       int k) noexcept
{
    s = s + (simd::set4 (vL[k], vR[k], vL[k], vR[k]) - s) * c;
    mL[k] = simd::lane0 (s);
    mR[k] = simd::lane1 (s);
    simd::storeHighLanes (oL + k, oR + k, s);
}

// The transformer's one-pole of both channels, x = (L, R, L, R), over samples k..k+3 of its inputs
// tvL and tvR; its clamped output, scaled, is mixed into xL and xR at the transformer's share.
inline void transformFour (F4& x, F4 c, const float* tvL, const float* tvR, float* xL, float* xR, int k, float t,
                           float share) noexcept
{
    const F4 l = simd::load<F4> (tvL + k), r = simd::load<F4> (tvR + k);
    const F4 a = simd::interleaveLow (l, r), b = simd::interleaveHigh (l, r);
    F4 x0 = x + (simd::lowPairTwice (a) - x) * c;
    F4 x1 = x0 + (simd::highPairTwice (a) - x0) * c;
    F4 x2 = x1 + (simd::lowPairTwice (b) - x1) * c;
    F4 x3 = x2 + (simd::highPairTwice (b) - x2) * c;
    x = x3;
    simd::transpose (x0, x1, x2, x3);   // x0: left's four states, x1: right's
    simd::store (xL + k, simd::load<F4> (xL + k) + saturation::clampToThreshold (x0, t) * 0.737f * share);
    simd::store (xR + k, simd::load<F4> (xR + k) + saturation::clampToThreshold (x1, t) * 0.737f * share);
}

inline void transformOne (F4& x, F4 c, const float* tvL, const float* tvR, float* xL, float* xR, int k, float t,
                          float share) noexcept
{
    x = x + (simd::set4 (tvL[k], tvR[k], tvL[k], tvR[k]) - x) * c;
    xL[k] = xL[k] + saturation::clampToThreshold (simd::lane0 (x), t) * 0.737f * share;
    xR[k] = xR[k] + saturation::clampToThreshold (simd::lane1 (x), t) * 0.737f * share;
}
} // namespace

// Steady controls on two channels, with the transformer among the pad's flavours: the clipper and the
// flavours run as vectors per channel; the followers of both channels share the lanes of one vector,
// the transformer's one-poles those of another, and the transformer over one stretch of 64 samples
// runs in the same loop as the followers over the next, so that the two recurrences overlap.
void ClipperPadStage::stereoPad (juce::AudioBuffer<float>& buffer, int numSamples, const Controls& controls,
                                 bool deltaPath, const PadControls& pad) noexcept
{
    FoldControls fc;
    fc.setThreshold (controls.thresholdAmp[0]);
    fc.u = controls.deltaGain[0];
    fc.p1 = controls.phat1Amount[0];
    fc.p2 = controls.phat2Amount[0];

    float* x[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    float* v[2] = { deltaRawBuffer.getWritePointer (0), deltaRawBuffer.getWritePointer (1) };
    float* m[2] = { deltaPosBuffer.getWritePointer (0), deltaPosBuffer.getWritePointer (1) };
    float* o[2] = { deltaNegBuffer.getWritePointer (0), deltaNegBuffer.getWritePointer (1) };

    // The clipper into the scratch buffer (the raw delta: each is read before its place is written).
    for (int c = 0; c < 2; ++c)
    {
        if (deltaPath)
            clipperPadKernels::clipDeltaPath (v[c], x[c], m[c], o[c], v[c], numSamples, fc);
        else
            clipperPadKernels::clipPlain (v[c], x[c], numSamples, fc);
    }

    F4 s = simd::set4 (lowFollower[0], lowFollower[1], fastFollower[0], fastFollower[1]);
    const F4 sc = simd::set4 (lowFollowerCoeff, lowFollowerCoeff, fastFollowerCoeff, fastFollowerCoeff);
    F4 xs = simd::set4 (transformerState[0], transformerState[1], transformerState[0], transformerState[1]);
    const F4 xc = simd::splat<F4> (transformerCoeff);
    const float t = fc.t, share = pad.shares.transformer;

    constexpr int blockLength = 64;   // a multiple of eight: the same samples take the vector paths
    const auto follow = [&] (int from, int to) {
        int k = from;
        for (; k + 4 <= to; k += 4)
            followFour (s, sc, v[0], v[1], m[0], m[1], o[0], o[1], k);
        for (; k < to; ++k)
            followOne (s, sc, v[0], v[1], m[0], m[1], o[0], o[1], k);
    };

    follow (0, std::min (blockLength, numSamples));
    for (int b0 = 0; b0 < numSamples; b0 += blockLength)
    {
        const int b1 = std::min (b0 + blockLength, numSamples);
        for (int c = 0; c < 2; ++c)
            clipperPadKernels::padFlavours (x[c], v[c], m[c], o[c], b0, b1, pad, fc);

        // The transformer over [b0, b1) and the followers over the next stretch, side by side.
        const int n1 = std::min (b1 + blockLength, numSamples);
        int k = b0, q = b1;
        for (; k + 4 <= b1 && q + 4 <= n1; k += 4, q += 4)
        {
            transformFour (xs, xc, m[0], m[1], x[0], x[1], k, t, share);
            followFour (s, sc, v[0], v[1], m[0], m[1], o[0], o[1], q);
        }
        for (; k + 4 <= b1; k += 4)
            transformFour (xs, xc, m[0], m[1], x[0], x[1], k, t, share);
        for (; k < b1; ++k)
            transformOne (xs, xc, m[0], m[1], x[0], x[1], k, t, share);
        follow (q, n1);
    }

    const float low[2] = { simd::lane0 (s), simd::lane1 (s) };
    float fast[2];
    simd::storeHighLanes (&fast[0], &fast[1], s);
    const float xfmr[2] = { simd::lane0 (xs), simd::lane1 (xs) };
    for (int c = 0; c < 2; ++c)
    {
        // A state that went non-finite would stay so for good: start it again from 0.
        lowFollower[c] = std::isfinite (low[c]) ? low[c] : 0.0f;
        fastFollower[c] = std::isfinite (fast[c]) ? fast[c] : 0.0f;
        transformerState[c] = std::isfinite (xfmr[c]) ? xfmr[c] : 0.0f;
    }
}

// Steady controls and a pad that passes the clipper's output on (the clean corner alone, or no
// corner): both channels at once, with the followers of both in the lanes of one vector (or, when
// the clipper may wait, left to the caller with them). The transformer's state only decays meanwhile.
void ClipperPadStage::passThroughPad (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                                      const Controls& controls, bool deltaPath, bool cleanCorner,
                                      bool clipMayWait) noexcept
{
    FoldControls fc;
    fc.setThreshold (controls.thresholdAmp[0]);
    fc.u = controls.deltaGain[0];
    fc.p1 = controls.phat1Amount[0];
    fc.p2 = controls.phat2Amount[0];

    clipperPadKernels::StereoClip io;
    for (int c = 0; c < 2; ++c)
    {
        const int from = juce::jmin (c, numChannels - 1);
        io.x[c] = buffer.getWritePointer (from);
        io.ePos[c] = deltaPosBuffer.getReadPointer (from);
        io.eNeg[c] = deltaNegBuffer.getReadPointer (from);
        io.d[c] = deltaRawBuffer.getReadPointer (from);
    }

    float low[2] = { lowFollower[0], lowFollower[numChannels - 1] };
    float fast[2] = { fastFollower[0], fastFollower[numChannels - 1] };
    if (clipMayWait)
        waiting = { fc, cleanCorner, { low[0], low[1] }, { fast[0], fast[1] }, lowFollowerCoeff, fastFollowerCoeff };
    else
        clipperPadKernels::clipStereoPassThrough (io, numSamples, deltaPath, cleanCorner, fc, low, fast,
                                                  lowFollowerCoeff, fastFollowerCoeff);

    const float keep = 1.0f - transformerCoeff;
    for (int c = 0; c < numChannels; ++c)
    {
        // A state of 0 stays 0: only a state that has not yet decayed away needs the steps.
        float xfmr = transformerState[c];
        if (xfmr != 0.0f)
            for (int k = 0; k < numSamples; ++k)
                xfmr = xfmr * keep;

        // A state that went non-finite would stay so for good: start it again from 0.
        if (! clipMayWait)
        {
            lowFollower[c] = std::isfinite (low[c]) ? low[c] : 0.0f;
            fastFollower[c] = std::isfinite (fast[c]) ? fast[c] : 0.0f;
        }
        transformerState[c] = std::isfinite (xfmr) ? xfmr : 0.0f;
    }
    if (clipMayWait)
        waitingChannels = numChannels;
}

void ClipperPadStage::splitDeltas (const juce::AudioBuffer<float>& buffer, int numChannels, int numBase, int hold,
                                   const Controls& controls) noexcept
{
    const int numSamples = numBase * hold;
    const bool clipSteady = clipControlsSteady (controls, numBase);

    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        float* dPos = deltaPosBuffer.getWritePointer (c);
        float* dNeg = deltaNegBuffer.getWritePointer (c);
        float* dRaw = deltaRawBuffer.getWritePointer (c);
        FoldControls fc;

        if (clipSteady)
        {
            // Steady controls: eight (or four) samples at a time.
            fc.setThreshold (controls.thresholdAmp[0], true);
            fc.p1 = controls.phat1Amount[0];
            clipperPadKernels::splitDeltas (x, dPos, dNeg, dRaw, numSamples, fc);
            continue;
        }

        float lastT = std::numeric_limits<float>::quiet_NaN();
        for (int j = 0; j < numBase; ++j)
        {
            const float t = controls.thresholdAmp[j];
            if (! (t == lastT))
            {
                fc.setThreshold (t, true);
                lastT = t;
            }
            fc.p1 = controls.phat1Amount[j];

            for (int i = j * hold, end = i + hold; i < end; ++i)
            {
                const float d = clipper::deltaOfSample (x[i], fc);
                dPos[i] = d > 0.0f ? d : 0.0f;
                dNeg[i] = d < 0.0f ? d : 0.0f;
                dRaw[i] = d;
            }
        }
    }
}

void ClipperPadStage::runChannel (float* x, int channel, int numBase, int hold, const Controls& controls,
                                  bool deltaPath, bool padSteady, bool clipSteady) noexcept
{
    float* dPos = deltaPosBuffer.getWritePointer (channel);
    float* dNeg = deltaNegBuffer.getWritePointer (channel);
    float* dRaw = deltaRawBuffer.getWritePointer (channel);

    float low = lowFollower[channel];
    float fast = fastFollower[channel];
    float xfmr = transformerState[channel];
    const float lowCoeff = lowFollowerCoeff, fastCoeff = fastFollowerCoeff, xfmrCoeff = transformerCoeff;

    FoldControls fc;
    PadControls pad;
    float lastT = std::numeric_limits<float>::quiet_NaN();

    const auto takePad = [&] (int j) {
        pad.shares = computeSaturationShares (controls.saturationBypassed, controls.padX[j], controls.padY[j],
                                              controls.linearOn[j], controls.jfetOn[j], controls.opampOn[j],
                                              controls.xfmrOn[j]);
        pad.jfetSign = controls.jfetSign[j];
        pad.xfmrSign = controls.xfmrSign[j];
        pad.retro = controls.opampRetro[j];
    };

    if (padSteady)
        takePad (0);

    if (clipSteady)
    {
        // Steady clipper controls: the clipper runs eight (or four) samples at a time into the scratch
        // buffer (dRaw: each delta is read before its place is overwritten), then the followers
        // and the pad run sample by sample.
        fc.setThreshold (controls.thresholdAmp[0]);
        fc.u = controls.deltaGain[0];
        fc.p1 = controls.phat1Amount[0];
        fc.p2 = controls.phat2Amount[0];
        const int numSamples = numBase * hold;
        float* v = dRaw;

        if (deltaPath)
            clipperPadKernels::clipDeltaPath (v, x, dPos, dNeg, dRaw, numSamples, fc);
        else
            clipperPadKernels::clipPlain (v, x, numSamples, fc);

        const auto& sh = pad.shares;
        const bool linearOnly = sh.linear == 1.0f && ! (sh.jfetActive || sh.opampActive || sh.transformerActive);

        if (padSteady && ! sh.noShare && ! linearOnly)
        {
            // Steady pad as well: the followers run first (their values kept in the free delta
            // buffers), the flavours eight (or four) samples at a time, the transformer's one-pole last.
            float* m = dPos;
            float* o = dNeg;
            const auto followerStep = [&] (int k) {
                low += (v[k] - low) * lowCoeff;
                fast += (v[k] - fast) * fastCoeff;
                m[k] = low;
                o[k] = fast;
            };

            const auto transformerStep = [&] (int k) {
                float tr = 0.0f;
                if (sh.transformerActive)
                {
                    xfmr = xfmr + (m[k] - xfmr) * xfmrCoeff;
                    tr = saturation::clampToThreshold (xfmr, fc.t) * 0.737f;
                }
                else
                {
                    xfmr = xfmr * (1.0f - xfmrCoeff);
                }
                x[k] = x[k] + tr * sh.transformer;
            };

            // Blocks of 64 samples (a multiple of eight, so the same samples take the vector
            // path as over the whole run): the transformer's one-pole over one block runs in the
            // same loop as the followers over the next, so the two recurrences overlap.
            constexpr int blockLength = 64;
            for (int k = 0; k < std::min (blockLength, numSamples); ++k)
                followerStep (k);

            for (int b0 = 0; b0 < numSamples; b0 += blockLength)
            {
                const int b1 = std::min (b0 + blockLength, numSamples);
                clipperPadKernels::padFlavours (x, v, m, o, b0, b1, pad, fc);

                const int n1 = std::min (b1 + blockLength, numSamples);
                int t = b0, q = b1;
                for (; t < b1 && q < n1; ++t, ++q)
                {
                    transformerStep (t);
                    followerStep (q);
                }
                for (; t < b1; ++t)
                    transformerStep (t);
                for (; q < n1; ++q)
                    followerStep (q);
            }
        }
        else
        {
            for (int j = 0; j < numBase; ++j)
            {
                if (! padSteady)
                    takePad (j);

                for (int k = j * hold, end = k + hold; k < end; ++k)
                {
                    low += (v[k] - low) * lowCoeff;
                    fast += (v[k] - fast) * fastCoeff;
                    x[k] = saturation::padSample (v[k], low, fast, xfmr, xfmrCoeff, pad, fc);
                }
            }
        }
    }
    else for (int j = 0; j < numBase; ++j)
    {
        const float t = controls.thresholdAmp[j];
        if (! (t == lastT))
        {
            fc.setThreshold (t);
            lastT = t;
        }
        fc.u = controls.deltaGain[j];
        fc.p1 = controls.phat1Amount[j];
        fc.p2 = controls.phat2Amount[j];

        if (! padSteady)
            takePad (j);

        for (int i = j * hold, end = i + hold; i < end; ++i)
        {
            const float v = deltaPath ? clipper::deltaPathSample (x[i], dPos[i], dNeg[i], dRaw[i], fc)
                                      : clipper::plainPathSample (x[i], fc);
            low += (v - low) * lowCoeff;
            fast += (v - fast) * fastCoeff;
            x[i] = saturation::padSample (v, low, fast, xfmr, xfmrCoeff, pad, fc);
        }
    }

    // A state that went non-finite would stay so for good: start it again from 0.
    lowFollower[channel] = std::isfinite (low) ? low : 0.0f;
    fastFollower[channel] = std::isfinite (fast) ? fast : 0.0f;
    transformerState[channel] = std::isfinite (xfmr) ? xfmr : 0.0f;
}
