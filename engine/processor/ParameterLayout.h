#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The complete, ordered list of the plug-in's host parameters. The order is the order the host
// sees; the IDs are the keys of the saved state.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
