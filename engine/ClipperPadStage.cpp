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
                                    const Controls& controls) noexcept
{
    processChannels (buffer, numChannels, numBase, hold, controls, false);
}

void ClipperPadStage::processDeltaPath (juce::AudioBuffer<float>& buffer, int numChannels, int numBase, int hold,
                                        const Controls& controls) noexcept
{
    processChannels (buffer, numChannels, numBase, hold, controls, true);
}

void ClipperPadStage::processChannels (juce::AudioBuffer<float>& buffer, int numChannels, int numBase, int hold,
                                       const Controls& controls, bool deltaPath) noexcept
{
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
            passThroughPad (buffer, numChannels, numBase * hold, controls, deltaPath, ! shares.noShare);
            return;
        }
    }

    for (int c = 0; c < numChannels; ++c)
        runChannel (buffer.getWritePointer (c), c, numBase, hold, controls, deltaPath, padSteady, clipSteady);
}

// Steady controls and a pad that passes the clipper's output on (the clean corner alone, or no
// corner): both channels at once, with the followers of both in the lanes of one vector. The
// transformer's state only decays meanwhile.
void ClipperPadStage::passThroughPad (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                                      const Controls& controls, bool deltaPath, bool cleanCorner) noexcept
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
    clipperPadKernels::clipStereoPassThrough (io, numSamples, deltaPath, cleanCorner, fc, low, fast, lowFollowerCoeff,
                                              fastFollowerCoeff);

    const float keep = 1.0f - transformerCoeff;
    for (int c = 0; c < numChannels; ++c)
    {
        // A state of 0 stays 0: only a state that has not yet decayed away needs the steps.
        float xfmr = transformerState[c];
        if (xfmr != 0.0f)
            for (int k = 0; k < numSamples; ++k)
                xfmr = xfmr * keep;

        // A state that went non-finite would stay so for good: start it again from 0.
        lowFollower[c] = std::isfinite (low[c]) ? low[c] : 0.0f;
        fastFollower[c] = std::isfinite (fast[c]) ? fast[c] : 0.0f;
        transformerState[c] = std::isfinite (xfmr) ? xfmr : 0.0f;
    }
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
