#pragma once

// The levels the editor's meters show: the peak of each input and output channel of the last block
// (the input after the input gain, the output before the final clip), and the level change drawn
// in the threshold knob (output peak over raw input peak, in dB: a held maximum, a held minimum and
// a running average). The audio thread publishes them with relaxed stores; any thread reads them.

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

class LevelMeters
{
public:
    // Everything back to silence (prepare and reset).
    void clear() noexcept;

    // A bypassed block: the meters keep their values, the level change decays by 0.9.
    void decayWhileBypassed() noexcept;

    // Per processed block, in this order: the raw input peak (before the input gain; 0 for a buffer
    // flagged clear), the input meters (after the input gain), then the output meters and the level
    // change. k: the per-block coefficient 1 - exp(-N / (processing rate * 0.3)).
    void takeRawInputPeak (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void measureInput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    // Both of the above in one pass, for a block whose input gain is exactly 1 throughout (the raw
    // input is then the input after the gain).
    void measureInputAtUnityGain (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    // Returns whether every output sample measured lies within [-1, 1] (none is NaN): then the final
    // clip would change nothing.
    bool measureOutput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float k) noexcept;
    // The output meters and the level change from peaks the caller measured (second equals first for
    // one channel).
    void takeOutputPeaks (float first, float second, float k) noexcept;

    // Input left, input right, output left, output right (right equals left for one channel).
    void getMeterLevels (float& inputLeft, float& inputRight, float& outputLeft, float& outputRight) const noexcept;

    std::atomic<float> meterLevels[4] {};       // input L, input R, output L, output R
    std::atomic<float> levelChangeRing[3] {};   // held maximum, held minimum, average, in dB

private:
    void publishLevelChange() noexcept;

    float inputPeak = 0.0f, outputPeak = 0.0f;
    float levelHoldMax = 0.0f, levelHoldMin = 0.0f, levelAverage = 0.0f;
};
