#pragma once

// Whole-band edits on the parameter tree, shared by the EQ graph, its band strip and the tab
// strip's reset, and the wheel helpers for frequency-like values. Every write is normalised with
// host notification inside its own change gesture; a missing parameter is skipped.

#include "editor/ParameterValue.h"
#include "engine/EqFilters.h"
#include "engine/processor/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The seven stored values of one band.
struct BandParameterValues
{
    EqBandType type = EqBandType::bell;
    float freqHz = 1000.0f;
    float gainDb = 0.0f;
    float q = 0.70710677f;
    int slopeIndex = 0;    // SlopeOrder choice index 0..7 (0 = 6 dB/oct)
    bool bypass = false;
    bool inUse = false;
};

inline constexpr int eqBandsPerStrip = numEqBands;
inline constexpr float defaultBandQ = 0.70710677f;
// 62, 125, 250, 500, 1200, 3000, 7000, 14000 Hz for bands 0..7.
float defaultBandFrequency (int band);

// One band parameter of a strip (its ID is paramId::band); null when missing.
juce::RangedAudioParameter* findBandParameter (juce::AudioProcessorValueTreeState&, EqStrip, int band, EqBandField);

// True for a Low-pass or High-pass band at 6 dB/oct (its Q does not apply), or whose slope is missing.
bool isSlopeOnlyBand (EqBandType type, juce::AudioProcessorValueTreeState&, EqStrip, int band);

// Type, FreqHz, GainDb, Q, SlopeOrder, Bypass and InUse in this order, each in its own gesture.
void writeBand (juce::AudioProcessorValueTreeState&, EqStrip, int band, const BandParameterValues&);
// The band as stored; missing parameters give the band's defaults.
BandParameterValues readBand (juce::AudioProcessorValueTreeState&, EqStrip, int band);
// Back to the band's defaults, switched off ("Delete").
void clearBand (juce::AudioProcessorValueTreeState&, EqStrip, int band);
// Gain 0 dB, the default Q, and for Low-pass and High-pass the 6 dB/oct slope.
void resetBand (juce::AudioProcessorValueTreeState&, EqStrip, int band);
// The default Q, then the 6 dB/oct slope.
void setTypeDefaults (juce::AudioProcessorValueTreeState&, EqStrip, int band);

// The highest frequency the graph and the band strip give a band: eqBandFrequencyLimit of the
// processing rate, within the parameter's range.
float bandFrequencyCeiling (const juce::RangedAudioParameter& freqHz, double processingRate);

// Where value lies between min and max on a log scale, 0..1; 0.5 for unusable arguments.
float logPosition (float value, float min, float max);
// The wheel step of a Q value (an exponent): larger towards the top of the range.
float qWheelStep (float q, float min, float max, const juce::MouseEvent&, const juce::MouseWheelDetails&);
