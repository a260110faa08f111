#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's factory, which the format wrappers (VST3, AAX) call for every new instance. The first
// call in a loaded plug-in file installs the crash handler, before any processor exists.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
