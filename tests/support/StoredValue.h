#pragma once

// The plain value a parameter holds after it is set to plainValue: its range clamps and snaps it.

#include <juce_audio_processors/juce_audio_processors.h>

namespace tvtest
{
inline float stored (const juce::RangedAudioParameter& p, float plainValue)
{
    return p.convertFrom0to1 (p.convertTo0to1 (plainValue));
}
} // namespace tvtest
