#include "editor/TolvaneVintreyClipperEditor.h"
#include "engine/PluginProcessor.h"

juce::AudioProcessorEditor* TolvaneVintreyClipperProcessor::createEditor()
{
    return new TolvaneVintreyClipperEditor (*this);
}
