#include "engine/PluginProcessor.h"

juce::AudioProcessorEditor* TolvaneVintreyClipperProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
