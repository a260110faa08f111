/*
 * Builds the processor's editor, a new TolvaneVintreyClipperEditor bound to it.
 */
#include "editor/TolvaneVintreyClipperEditor.h"
#include "engine/processor/PluginProcessor.h"

juce::AudioProcessorEditor* TolvaneVintreyClipperProcessor::createEditor()
{
    return new TolvaneVintreyClipperEditor (*this);
}
