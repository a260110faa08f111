#pragma once

#include "engine/EqStripEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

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
    void reset() override;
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

    // Editor accessors. None of them locks or allocates; any thread may call them.
    void getMeterLevels (float& inputLeft, float& inputRight, float& outputLeft, float& outputRight) const noexcept;
    // Copies the newest min(numSamples, historySize) output samples per channel, oldest first.
    void copyOutputHistory (float* left, float* right, int numSamples) const noexcept;
    // Copies the newest analyser samples (newest at the front of the copy, zeros behind), and
    // optionally the newest 768 output-history samples; *peak is the peak of the processed copy.
    void readAnalyzerFifo (float* dry, float* processed, float* historyLeft, float* historyRight,
                           int numSamples, float* peak) const noexcept;
    // Rate at which the chain processes and captures: host rate times the oversampling factor.
    double getProcessingSampleRate() const;

    juce::AudioProcessorValueTreeState apvts;

    // Taken (by compare-and-swap) while the processor itself writes one of the two opamp
    // parameters. A pairing call from another thread that finds it taken never waits: it leaves a
    // resync of "opampBypass" from "opampMode" owed, which the holder makes before it lets go.
    std::atomic<bool> syncingOpamp { false };

    EqStripEngine inputEq;      // "preBand", before the clipper
    EqStripEngine deltaPosEq;   // "clipBand", on the positive part of the fold delta
    EqStripEngine deltaNegEq;   // "clipBand", on the negative part of the fold delta
    EqStripEngine outputEq;     // "outBand", after the saturation pad

    // The smoothed controls, in the order processCore reads them. Control r has its smoother in
    // paramSmoothers[r] and its per-sample values in paramRamps[r].
    enum Ramp
    {
        thresholdAmpRamp, inputGainRamp, outputGainRamp, deltaGainRamp, padXRamp, padYRamp,
        linearOnRamp, jfetOnRamp, opampOnRamp, xfmrOnRamp, jfetSignRamp, xfmrSignRamp,
        opampRetroRamp, phat1AmountRamp, phat2AmountRamp
    };
    static constexpr int numSmoothers = 15;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> paramSmoothers[numSmoothers];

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

    static constexpr int historySize = 131072;           // outputHistory length per channel
    static constexpr int historyMask = historySize - 1;
    static constexpr int historyReadForAnalyzer = 768;   // history option of readAnalyzerFifo
    static constexpr int maxRingCapacity = 262144;       // analyser rings are allocated once at this size

    std::atomic<double> preparedRate { 48000.0 };   // read by getProcessingSampleRate on any thread
    int preparedBlock = 512;
    int currentFactor = 0;
    int maxOversampledBlock = 512;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversamplers[3];
    int preparedHostBlock = 0;
    std::vector<float> paramRamps[numSmoothers];
    juce::AudioBuffer<float> deltaPosBuffer, deltaNegBuffer, deltaRawBuffer;
    std::vector<float> dryCapture, processedCapture;

    // analyzerFifo: two mono rings at the processing rate. The storage is allocated once at
    // maxRingCapacity and never freed while the processor lives, so a reader on another thread
    // always reads valid memory; ringCapacity and ringMask give the part in use.
    std::unique_ptr<std::atomic<float>[]> dryRing, processedRing;
    std::atomic<int> ringWritePos { 0 };
    std::atomic<int> analyzerFftSize { 16384 };
    std::atomic<int> ringCapacity { 1 };
    std::atomic<int> ringMask { 0 };
    std::atomic<int> analyzerReadLength { 0 };

    float inputPeak = 0.0f, outputPeak = 0.0f;
    float levelHoldMax = 0.0f, levelHoldMin = 0.0f, levelAverage = 0.0f;
    std::atomic<float> levelChangeRing[3] {};     // maximum, minimum, average in dB
    std::atomic<bool> captureEnabled { false };   // written by the editor
    std::atomic<float> meterLevels[4] {};         // input L, input R, output L, output R

    // outputHistory: the last historySize output samples per channel at the processing rate.
    std::atomic<float> historyLeft[historySize] {};
    std::atomic<float> historyRight[historySize] {};
    std::atomic<int> historyWriteIndex { 0 };

    float fastFollower[2] {}, transformerState[2] {}, lowFollower[2] {};
    float fastFollowerCoeff = 0.0f, transformerCoeff = 0.0f, lowFollowerCoeff = 0.0f;

    void configureAnalyzerForRate (double processingRate);
    void updateFilterCoefficients (double processingRate);
    int getOversamplingLatency() const;
    void syncOpampBypassFromMode();
    void clampEqFrequenciesToNyquist (double rate);

    void pushEqParameters (EqStripEngine& engine, int stripIndex);
    void processCore (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels, int oversamplingIndex,
                      const float* const* ramps, bool saturationBypassed, bool deltaEqInactive);

private:
    void cacheParameterPointers();
    int getOversamplingIndex() const noexcept;
    void setSmootherTargets() noexcept;
    void clampOrDeferFrequencies();
    void runChannelStage (float* data, float* dPos, float* dNeg, float* dRaw, int channel, int numBase, int hold,
                          const float* const* ramps, bool saturationBypassed, bool deltaPath, bool sharesConstant,
                          bool clipConstant);
    void appendCaptures (const juce::AudioBuffer<float>& buffer, int numSamples, int numChannels);

    // The opamp pairing's guard. beginOpampSync takes it; it fails for the processor's own write
    // coming back on the holder's thread, and for a call on another thread while one holds it (a
    // resync is then owed). endOpampSync makes every resync owed meanwhile, then lets go.
    bool beginOpampSync() noexcept;
    void endOpampSync();
    void writeOpampBypassFromMode();
    std::atomic<std::thread::id> opampSyncOwner {};
    std::atomic<bool> opampResyncOwed { false };

    // Rounded latency of each oversampling index, published by prepare.
    std::atomic<int> latencyForIndex[4] {};
    std::atomic<bool> hasBeenPrepared { false };
    // A restore before the first prepare leaves the band-frequency limit to the end of prepare.
    std::atomic<bool> frequencyClampPending { false };
    int preparedChannels = 2;   // channels of the oversamplers and delta buffers

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvaneVintreyClipperProcessor)
};

// FFT length for a processing rate: the power of two nearest (in the log domain) to
// rate * 16384 / 48000, within 4096..131072; rates of 1 Hz or less count as 48000 Hz.
int analyzerFftSizeForRate (double rate) noexcept;
