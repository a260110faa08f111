#pragma once

#include "engine/AnalyzerTap.h"
#include "engine/ChainControls.h"
#include "engine/ClipperPadStage.h"
#include "engine/EqStripEngine.h"
#include "engine/LevelMeters.h"
#include "engine/processor/ParameterIds.h"
#include "engine/processor/ParameterReactions.h"
#include "engine/processor/StateChunk.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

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
    EqBandParams bands[numEqBands];
};

// The plug-in's processor. It answers the framework (the overrides), owns the parameter tree and
// the parts of the chain, and wires them:
//   ChainControls       the smoothed controls, one value per base sample
//   oversamplers        up and down by 2, 4 or 8 around everything at the processing rate
//   EqStripEngine x4    the input strip, the delta strip (on the positive and on the negative part
//                       of the delta) and the output strip
//   ClipperPadStage     the clipper, fold and delta path with the saturation pad
//   LevelMeters         the meters and the level change
//   AnalyzerTap         the captures, analyser rings and output history, and their readers
//   StateChunk          save and restore
//   ParameterReactions  the opamp pair, the band-frequency limit, latency and processing rate
class TolvaneVintreyClipperProcessor : public juce::AudioProcessor,
                                       private juce::AudioProcessorParameter::Listener
{
public:
    TolvaneVintreyClipperProcessor();
    ~TolvaneVintreyClipperProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return chain.pluginBypassParam; }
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

    // A change of "oversampling", "opampMode" or "opampBypass" (see ParameterReactions); their
    // parameters call it on every write that notifies, on the writing thread. The parameters
    // themselves are listened to, not the tree's adapters: an adapter hears nothing of a reaction's
    // own write until it is announced, and would take a later write of its old value for none.
    void parameterChanged (const juce::String& parameterID, float newValue);

private:
    // The parts that publish for the editor; declared first, as the editor's interface below
    // refers to them.
    AnalyzerTap analyzerTap;
    LevelMeters levelMeters;

public:
    //==============================================================================
    // The editor's interface: everything the editor, its analyser thread and its panels use. None
    // of it locks, waits or allocates, and any thread may use it at any time; the values are written
    // by the audio thread and by prepare, so a reader sees recent values, not a consistent set.

    // Every parameter, by its ID (engine/processor/ParameterIds.h).
    juce::AudioProcessorValueTreeState apvts;

    // The view parameters, which only the editor reads.
    juce::AudioParameterFloat* const oscilloscopeWindowMsParam;
    juce::AudioParameterBool* const oscilloscopeAutoLevelParam;
    juce::AudioParameterFloat* const oscilloscopeManualInvPeakParam;
    juce::AudioParameterBool* const showScopesParam;
    juce::AudioParameterChoice* const scopeDisplayModeParam;
    juce::AudioParameterBool* const showTooltipsParam;
    juce::AudioParameterInt* const eqCurrentTabParam;

    // The bypass and band parameters of the three EQ strips, indexed by EqStrip.
    const std::array<EqStripParams, numEqStrips> stripParams;

    // The rate the chain processes and captures at: the prepared host rate (48000 before the first
    // prepare) times the oversampling factor. Everything captured is at this rate.
    double getProcessingSampleRate() const noexcept;
    // False until the first prepare ends: until then the rate above is a placeholder, and the band
    // frequencies are not limited by it.
    bool hasBeenPrepared() const noexcept { return reactions.isPrepared(); }

    // The peaks of the last processed block: input left and right after the input gain, output left
    // and right before the final clip (right equals left for one channel).
    void getMeterLevels (float& inputLeft, float& inputRight, float& outputLeft, float& outputRight) const noexcept;
    // The level change of the chain in dB: held maximum, held minimum and running average.
    const std::atomic<float> (&levelChangeRing)[3];

    // Set by the editor while it shows anything captured; the audio thread captures only then.
    std::atomic<bool>& captureEnabled;
    // The analyser's FFT length at the current processing rate, and how many of the newest samples
    // it reads (1.5 FFT lengths).
    const std::atomic<int>& analyzerFftSize;
    const std::atomic<int>& analyzerReadLength;
    // The analyser's configuration with the rate of the samples in its rings (see AnalyzerTap).
    AnalyzerTap::AnalyzerConfiguration getAnalyzerConfiguration() const noexcept
    {
        return analyzerTap.getAnalyzerConfiguration();
    }
    unsigned getAnalyzerGeneration() const noexcept { return analyzerTap.getAnalyzerGeneration(); }
    static constexpr int historySize = AnalyzerTap::historySize;
    // The newest min(numSamples, historySize) output samples per channel, oldest first.
    void copyOutputHistory (float* left, float* right, int numSamples) const noexcept;
    // The newest analyser samples (dry and processed mono, oldest first, zeros behind), and
    // optionally the newest 768 output-history samples; *peak is the peak of the processed copy.
    void readAnalyzerFifo (float* dry, float* processed, float* historyLeft, float* historyRight,
                           int numSamples, float* peak) const noexcept;

    //==============================================================================
    // Apart from the interface above, as it locks: the editor hears of a restore on the restoring
    // thread (the host's, inside its state call) just before the restored state replaces the
    // parameters, so that it can drop text typed but not committed. Adding and removing wait for a
    // call in progress to finish; a listener removed is never called again.
    struct StateRestoreListener
    {
        virtual ~StateRestoreListener() = default;
        virtual void stateRestoreStarting() = 0;
    };
    void addStateRestoreListener (StateRestoreListener* listener) { stateRestoreListeners.add (listener); }
    void removeStateRestoreListener (StateRestoreListener* listener) { stateRestoreListeners.remove (listener); }

private:
    friend struct ProcessorTestAccess;

    // The parameters the chain reads, cached once.
    struct ChainParams
    {
        juce::AudioParameterFloat* inputGainDbParam;
        juce::AudioParameterFloat* outputGainDbParam;
        juce::AudioParameterFloat* thresholdParam;
        juce::AudioParameterFloat* deltaParam;
        juce::AudioParameterChoice* oversamplingParam;
        juce::AudioParameterBool* pluginBypassParam;
        juce::AudioParameterFloat* saturationXParam;
        juce::AudioParameterFloat* saturationYParam;
        juce::AudioParameterBool* linearMuteParam;
        juce::AudioParameterBool* jfetMuteParam;
        juce::AudioParameterChoice* opampModeParam;
        juce::AudioParameterBool* opampBypassParam;
        juce::AudioParameterBool* xfmrMuteParam;
        juce::AudioParameterBool* jfetFlipParam;
        juce::AudioParameterBool* xfmrFlipParam;
        juce::AudioParameterBool* saturationBypassParam;
        juce::AudioParameterChoice* foldModeParam;
    };
    static ChainParams cacheChainParams (juce::AudioProcessorValueTreeState& tree);
    static std::array<EqStripParams, numEqStrips> cacheStripParams (juce::AudioProcessorValueTreeState& tree);
    ParameterReactions::Parameters reactionParameters() const;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    void setControlTargets() noexcept;
    // The processing factor's rate for the EQ engines, the stage's coefficients and the analyser.
    void setProcessingFactor (int factor);
    void pushEqParameters (EqStripEngine& engine, EqStrip strip);
    bool isDeltaEqActive() const noexcept;
    ClipperPadStage::Controls stageControls() const noexcept;
    // The chain at the processing rate on numSamples samples (numSamples / factor base samples).
    void processCore (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels, int factor);
    void finishWithClipper (const ClipperPadStage::WaitingClip& clip, juce::AudioBuffer<float>& buffer,
                            int numChannels, int numSamples, float k, bool capture) noexcept;

    const ChainParams chain;

    EqStripEngine inputEq;      // "preBand", before the clipper
    EqStripEngine deltaPosEq;   // "clipBand", on the positive part of the fold delta
    EqStripEngine deltaNegEq;   // "clipBand", on the negative part of the fold delta
    EqStripEngine outputEq;     // "outBand", after the saturation pad

    ChainControls controls;
    ClipperPadStage stage;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversamplers[3];   // factors 2, 4, 8

    StateChunk stateChunk;
    ParameterReactions reactions;
    juce::ListenerList<StateRestoreListener, juce::Array<StateRestoreListener*, juce::CriticalSection>> stateRestoreListeners;

    double baseRate = 48000.0;   // the host rate of the last prepare
    int preparedBlock = 512;     // the largest host block of the last prepare
    int preparedHostBlock = 0;   // the largest host block the oversamplers are initialised for
    int preparedChannels = 2;    // channels of the oversamplers and the stage's buffers
    int currentFactor = 0;       // the factor the rate-dependent parts are set for

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvaneVintreyClipperProcessor)
};

