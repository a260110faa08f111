#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The current plain value of a parameter (a choice's index as a float).
inline float plainValueOf (const juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getValue()); }
