/*
 * Fills each control's per-sample array from its smoother, once per block. prepare sizes the ramps
 * and the arrays and must run before advance. setTarget and jumpToTargets move targets between
 * blocks. advance writes numSamples values per control, but skips a settled control whose array
 * already holds its value bit for bit.
 */
#include "engine/ChainControls.h"

#include "engine/SmoothedTarget.h"

#include <cstring>

void ChainControls::prepare (double baseRate, int maxBlock)
{
    // The ramp lasts one block. For example, 512 samples at 48000 Hz gives about 0.0107 s, and a
    // rate below 1 is taken as 1, so the division never has a zero divisor.
    const double rampSeconds = (double) maxBlock / juce::jmax (baseRate, 1.0);
    for (auto& s : smoothers)
        s.reset (baseRate, rampSeconds);

    for (int c = 0; c < numControls; ++c)
    {
        samples[c].assign ((size_t) maxBlock, restValue ((Control) c));
        // The arrays now hold rest values rather than heldValue, so the next advance must write.
        heldCount[c] = 0;
    }
}

void ChainControls::setTarget (Control c, float value) noexcept
{
    setSmoothedTarget (smoothers[c], value);
}

void ChainControls::jumpToTargets() noexcept
{
    for (auto& s : smoothers)
        s.setCurrentAndTargetValue (s.getTargetValue());
}

void ChainControls::advance (int numSamples)
{
    // All arrays share one length, so checking the first is enough. resize keeps the entries
    // already there.
    if (samples[0].size() < (size_t) numSamples)
        for (int c = 0; c < numControls; ++c)
            samples[c].resize ((size_t) numSamples, restValue ((Control) c));

    for (int c = 0; c < numControls; ++c)
    {
        auto& s = smoothers[c];
        float* dst = samples[c].data();
        if (! s.isSmoothing())
        {
            const float value = s.getCurrentValue();
            // A bitwise compare is used because under == a NaN never matches itself while +0 and
            // -0 match each other.
            if (heldCount[c] >= numSamples && std::memcmp (&value, &heldValue[c], sizeof (float)) == 0)
                continue;   // the array holds this value already
            juce::FloatVectorOperations::fill (dst, value, numSamples);
            heldValue[c] = value;
            heldCount[c] = numSamples;
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
                dst[i] = s.getNextValue();
            // A ramp changes value every sample, so no entry counts as held.
            heldCount[c] = 0;
        }
    }
}
