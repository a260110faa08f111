#pragma once

// Helpers of the chain's frame and output stage: level conversion, peak meters, the level change
// drawn in the threshold knob, and the final clip to full scale.

#include <juce_dsp/juce_dsp.h>

#include <cmath>

// Linear gain of a level in dB; at or below -100 dB the gain is 0.
inline float decibelsToGainOrZero (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, 0.05f * dB) : 0.0f;
}

// Largest magnitude in x[0..n); a NaN never raises it. (Vector loops: engine/LevelMeters.cpp.)
float peakMagnitude (const float* x, int n) noexcept;
// The same, and whether every sample of x[0..n) lies within [-1, 1] (a NaN does not): then the final
// clip would change nothing.
float peakMagnitude (const float* x, int n, bool& withinFullScale) noexcept;

// Peak magnitude per channel over numSamples (a NaN never raises a peak); with one channel the
// first peak is reported twice.
inline void measureChannelPeaksOnly (const float* const* channels, int numChannels, int numSamples,
                                     float& first, float& second) noexcept
{
    first = peakMagnitude (channels[0], numSamples);
    second = numChannels >= 2 ? peakMagnitude (channels[1], numSamples) : first;
}

// The level change of one block (output peak over input peak in dB, within +-24) folded into the
// held maximum and minimum (jump to a new extreme, otherwise fall back towards 0 dB) and the
// running average. k: the per-block coefficient 1 - exp(-N / (processing rate * 0.3)).
inline void updateLevelChange (float& holdMax, float& holdMin, float& average,
                               float inputPeak, float outputPeak, float k) noexcept
{
    float lc = 0.0f;

    if (inputPeak > 1e-8f)
    {
        lc = 20.0f * std::log10 ((outputPeak + 1e-12f) / (inputPeak + 1e-12f));
        lc = lc < -24.0f ? -24.0f : std::min (24.0f, lc);
        holdMax = lc > holdMax ? lc : holdMax + (0.0f - holdMax) * k;
        holdMin = holdMin > lc ? lc : holdMin + (0.0f - holdMin) * k;
    }
    else
    {
        holdMin += (0.0f - holdMin) * k;
        holdMax += (0.0f - holdMax) * k;
    }

    holdMax = std::max (holdMax, 0.0f);
    holdMin = std::min (holdMin, 0.0f);
    average += (lc - average) * k;
}

// Clip to [-1, 1] in place; NaN becomes 0. (Vector loops: engine/LevelMeters.cpp.)
void clipToFullScale (float* x, int n) noexcept;
