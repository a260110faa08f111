#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The change gesture a scrub holds open: opened by its first write, ended on release (or when the
// field goes away), always on the parameter it was opened on.
class ScrubGesture
{
public:
    ~ScrubGesture() { end(); }

    juce::RangedAudioParameter* parameter() const { return param; }
    // Writes a plain value (clamped to the range) inside the gesture, opening it first.
    void write (juce::RangedAudioParameter& p, float plainValue);
    void end();

private:
    juce::RangedAudioParameter* param = nullptr;
};
