#include "engine/LevelMeters.h"

#include "engine/OutputStage.h"

void LevelMeters::clear() noexcept
{
    for (auto& m : meterLevels)
        m.store (0.0f, std::memory_order_relaxed);
    inputPeak = outputPeak = 0.0f;
    levelHoldMax = levelHoldMin = levelAverage = 0.0f;
    publishLevelChange();
}

void LevelMeters::decayWhileBypassed() noexcept
{
    inputPeak = outputPeak = 0.0f;
    levelHoldMax *= 0.9f;
    levelHoldMin *= 0.9f;
    levelAverage *= 0.9f;
    publishLevelChange();
}

void LevelMeters::takeRawInputPeak (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    float peak = 0.0f;
    if (! buffer.hasBeenCleared())
        for (int c = 0; c < juce::jmin (numChannels, 2); ++c)
            peak = std::max (peak, peakMagnitude (buffer.getReadPointer (c), numSamples));
    inputPeak = peak;
}

void LevelMeters::measureInput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    float first = 0.0f, second = 0.0f;
    measureChannelPeaksOnly (buffer.getArrayOfReadPointers(), numChannels, numSamples, first, second);
    meterLevels[0].store (first, std::memory_order_relaxed);
    meterLevels[1].store (second, std::memory_order_relaxed);
}

void LevelMeters::measureOutput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float k) noexcept
{
    float first = 0.0f, second = 0.0f;
    measureChannelPeaksOnly (buffer.getArrayOfReadPointers(), numChannels, numSamples, first, second);
    meterLevels[2].store (first, std::memory_order_relaxed);
    meterLevels[3].store (second, std::memory_order_relaxed);
    outputPeak = std::max (first, second);

    updateLevelChange (levelHoldMax, levelHoldMin, levelAverage, inputPeak, outputPeak, k);
    publishLevelChange();
}

void LevelMeters::getMeterLevels (float& inputLeft, float& inputRight, float& outputLeft, float& outputRight) const noexcept
{
    inputLeft = meterLevels[0].load (std::memory_order_relaxed);
    inputRight = meterLevels[1].load (std::memory_order_relaxed);
    outputLeft = meterLevels[2].load (std::memory_order_relaxed);
    outputRight = meterLevels[3].load (std::memory_order_relaxed);
}

void LevelMeters::publishLevelChange() noexcept
{
    levelChangeRing[0].store (levelHoldMax, std::memory_order_relaxed);
    levelChangeRing[1].store (levelHoldMin, std::memory_order_relaxed);
    levelChangeRing[2].store (levelAverage, std::memory_order_relaxed);
}
