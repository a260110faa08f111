#pragma once

// The eight-band equaliser of one EQ strip. Each band becomes one to four filter sections kept
// in a fixed chain per channel; coefficient changes ramp over one host block. Everything is
// allocated by prepare: band edits, type and slope changes, rate changes and processing never
// allocate, lock or wait.

#include "engine/EqFilters.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <vector>

// What one filter section of the engine runs: a one-pole (first-order) filter or a state-variable section.
enum class EqStageKind : uint8_t { onePoleLowPass = 0, onePoleHighPass = 1, stateVariable = 2 };

// One filter section of the engine.
struct EqFilterStage
{
    EqStageKind kind = EqStageKind::stateVariable;
    juce::dsp::FirstOrderTPTFilter<float> onePole;
    EqSvfSection svf;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> cutoffRamp;
    bool smoothingEnabled = true;   // coefficient changes ramp (channel 0 only)
    bool rampsPrepared = false;     // the one-pole ramp has its length
    float lastOnePoleOutput = 0.0f; // last output of the one-pole, watched for a non-finite state

    void prepare (const juce::dsp::ProcessSpec& design, double baseRate, double rampSeconds);
    bool isStateVariable() const noexcept { return kind == EqStageKind::stateVariable; }
    // Sets the section from a design: a one-pole for the one-pole kinds, else a state-variable section.
    void configure (const EqSectionSpec& design, bool immediate);
    void copyCoefficientsFrom (const EqFilterStage& source);
    void clearState() noexcept;
    // Sets the one-pole cutoff, kept inside [rate * 1e-6, rate / 2 - 1] of the section's rate.
    void setOnePoleCutoff (float hz);

private:
    double onePoleRate = 48000.0;
};

// The sections of one channel.
struct EqChannelSections
{
    std::array<std::vector<EqFilterStage>, 8> bandSections;   // six sections per band after prepare
    std::vector<EqFilterStage*> activeSections;               // the chain that filters this channel
};

class EqStripEngine
{
public:
    static constexpr int numBands = 8;
    static constexpr int sectionsPerBand = 6;
    static constexpr int maxChunk = 32;   // processing samples filtered per pass through the chain

    EqStripEngine();
    ~EqStripEngine();

    EqStripEngine (const EqStripEngine&) = delete;
    EqStripEngine& operator= (const EqStripEngine&) = delete;

    // Builds channels and sections for the highest processing rate, then rebuilds all bands hard.
    void prepare (double maxRate, int numChannels, int maxBlockSize, double baseRate, int baseBlockSize);
    // A new processing rate (oversampling change). The bands' new coefficients ramp in, except on
    // the first call after prepare, which applies them at once.
    void setSampleRate (double rate);

    void setStripBypassed (bool shouldBeBypassed) noexcept;
    void setBandBypassed (int band, bool shouldBeBypassed);
    void setBandType (int band, EqBandType type) noexcept;
    void setBandFrequency (int band, float hz) noexcept;
    void setBandGain (int band, float dB) noexcept;
    void setBandQ (int band, float q) noexcept;
    void setBandSlopeOrder (int band, int order) noexcept;

    // Filters numBaseSamples x factor samples of each prepared channel present in the buffer, in
    // place, from sample 0. factor is clamped to 1..8; never reads past the buffer.
    void process (juce::AudioBuffer<float>& buffer, int numBaseSamples, int factor);
    // Filters two strips in one pass, each in its own buffer. Each engine's output, states and ramps
    // end exactly as its own process would leave them; two engines built alike (same sections in
    // the same order, at most two channels each) share the passes through their chains, otherwise
    // each simply runs process.
    static void processPair (EqStripEngine& first, juce::AudioBuffer<float>& firstBuffer,
                             EqStripEngine& second, juce::AudioBuffer<float>& secondBuffer,
                             int numBaseSamples, int factor);
    // Clears every filter state and ends every running ramp where it stands.
    void reset();

    // Whether the next process call leaves the audio as it is (the strip bypassed, or no section in
    // its chain). Brings the sections up to date with the settings first, as process does.
    bool passesAudioThrough();

    // Read-only views.
    const EqBandSettings& getBand (int band) const noexcept { return bands[(size_t) juce::jlimit (0, 7, band)]; }
    bool isDirty() const noexcept { return dirty; }
    bool isStripBypassed() const noexcept { return stripBypassed; }
    bool isBandBypassed (int band) const noexcept { return bandBypassed[(size_t) juce::jlimit (0, 7, band)]; }
    double getProcessingRate() const noexcept { return processingRate; }
    int getNumChannels() const noexcept { return numChannels; }
    const EqChannelSections* getChannel (int channel) const noexcept;

private:
    static constexpr int maxFactor = 8;
    static constexpr int chunkTarget = 32;   // processing samples per chunk (at most maxChunk)
    static_assert (chunkTarget <= maxChunk && maxFactor <= chunkTarget, "chunk sizes");

    void rebuildIfDirty();
    void rebuildActiveLists();
    void prepareSections();
    void processChunk (float* const* channelData, int numCh, int baseStart, int numBase, int factor) noexcept;
    void flushStates (int numCh) noexcept;
    // The filtered range of a buffer (numBase base samples at factor f over ch channels); false when
    // there is nothing to filter.
    bool processingRange (const juce::AudioBuffer<float>& buffer, int numBaseSamples, int factor,
                          int& ch, int& f, int& numBase) const noexcept;
    // Hands channel 0's coefficients to the other channels and flushes the states after a pass.
    void finishPass (int numCh) noexcept;
    // The lane kernels (EqStripLanes.cpp). Filters numBase x factor samples of one or two engines
    // (at most two channels each, the same chain layout) with every lane of the four-wide section
    // kernels in use.
    static void filterLanes (EqStripEngine* const* engines, float* const* const* data, int numEngines, int numCh,
                             int numBase, int factor) noexcept;
    // One engine whose chain is an even number of state-variable sections: the second half of the
    // chain filters the previous chunk in lanes 2 and 3 while the first half filters the current
    // chunk in lanes 0 and 1. Filters whole chunks from the start; returns the base samples done.
    int filterHalvesOverlapped (float* const* data, int numCh, int numBase, int factor) noexcept;

    std::array<EqBandSettings, 8> bands {};
    std::vector<EqChannelSections> channels;
    std::array<bool, 8> bandBypassed {};
    std::array<int32_t, 8> activeSectionCount {};
    std::vector<EqSectionSpec> cascadeSpecs;
    bool stripBypassed = false;
    std::array<bool, 8> bandNeedsRebuild {};
    double processingRate = 48000.0;
    int32_t maxBlockSize = 512;
    int32_t numChannels = 2;
    bool dirty = true;
    double baseRate = 48000.0;
    int32_t baseBlockSize = 512;
    bool justPrepared = false;   // no setSampleRate or process since prepare

    // Two channels side by side per processing sample, one record per channel pair.
    struct alignas (16) LaneBlock
    {
        float v[maxChunk][4];
    };
    std::vector<LaneBlock> laneScratch;
    // Ramp steps of each chain position for the chunk being filtered.
    std::vector<EqSvfCoefficients> stepScratch;
    // Coefficients of each chain position for the lanes (engine e channel c in lane 2e + c), one
    // entry per ramp step of the chunk, and the section states of the lanes during a pass.
    struct alignas (16) LaneCoefficients
    {
        float g[4], a1[4], a2[4], m0[4], m1[4], m2[4];
    };
    struct alignas (16) LaneState
    {
        float z1[4], z2[4];
    };
    std::vector<LaneCoefficients> laneCoefficientScratch;
    std::vector<LaneState> laneStateScratch;
};
