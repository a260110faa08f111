#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// Cached pointers of one EQ band's seven parameters.
struct EqBandParams
{
    juce::AudioParameterChoice* type = nullptr;
    juce::AudioParameterFloat* freqHz = nullptr;
    juce::AudioParameterFloat* gainDb = nullptr;
    juce::AudioParameterFloat* q = nullptr;
    juce::AudioParameterChoice* slopeOrder = nullptr;
    juce::AudioParameterBool* bypass = nullptr;
    juce::AudioParameterBool* inUse = nullptr;
};

// Cached pointers of one EQ strip: its bypass and its eight bands.
struct EqStripParams
{
    juce::AudioParameterBool* stripBypass = nullptr;
    EqBandParams bands[8];
};

class TolvaneVintreyClipperProcessor : public juce::AudioProcessor,
                                       public juce::AudioProcessorValueTreeState::Listener
{
public:
    TolvaneVintreyClipperProcessor();
    ~TolvaneVintreyClipperProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return pluginBypassParam; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    juce::AudioProcessorValueTreeState apvts;

    // Set while the processor itself writes one of the two opamp parameters.
    std::atomic<bool> syncingOpamp { false };

    juce::AudioParameterFloat* inputGainDbParam = nullptr;
    juce::AudioParameterFloat* outputGainDbParam = nullptr;
    juce::AudioParameterFloat* thresholdParam = nullptr;
    juce::AudioParameterFloat* deltaParam = nullptr;
    juce::AudioParameterChoice* oversamplingParam = nullptr;
    juce::AudioParameterFloat* oscilloscopeWindowMsParam = nullptr;
    juce::AudioParameterBool* oscilloscopeAutoLevelParam = nullptr;
    juce::AudioParameterFloat* oscilloscopeManualInvPeakParam = nullptr;
    juce::AudioParameterBool* showScopesParam = nullptr;
    juce::AudioParameterChoice* scopeDisplayModeParam = nullptr;
    juce::AudioParameterBool* showTooltipsParam = nullptr;
    juce::AudioParameterInt* eqCurrentTabParam = nullptr;
    juce::AudioParameterBool* pluginBypassParam = nullptr;
    juce::AudioParameterFloat* saturationXParam = nullptr;
    juce::AudioParameterFloat* saturationYParam = nullptr;
    juce::AudioParameterBool* linearMuteParam = nullptr;
    juce::AudioParameterBool* jfetMuteParam = nullptr;
    juce::AudioParameterChoice* opampModeParam = nullptr;
    juce::AudioParameterBool* opampBypassParam = nullptr;
    juce::AudioParameterBool* xfmrMuteParam = nullptr;
    juce::AudioParameterBool* jfetFlipParam = nullptr;
    juce::AudioParameterBool* xfmrFlipParam = nullptr;
    juce::AudioParameterBool* saturationBypassParam = nullptr;
    juce::AudioParameterChoice* foldModeParam = nullptr;

    // Index 0 "preBand", 1 "clipBand", 2 "outBand".
    EqStripParams stripParams[3];

private:
    void cacheParameterPointers();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvaneVintreyClipperProcessor)
};

// Creates a processor; the first call in a loaded plug-in file installs the crash handler first.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
