#pragma once

// The plug-in's parameter IDs: the keys of the saved state, of the processor's cached pointers and
// of the editor's attachments. Every piece of code names a parameter through this header.
//
// The EQ band parameters are composed: strip prefix + band index 0..7 + field, so the gain of the
// fourth band of the delta strip is "clipBand" + "3" + "GainDb" (paramId::band (EqStrip::delta, 3,
// EqBandField::gainDb)).

#include <juce_core/juce_core.h>

namespace paramId
{
// Levels in dB.
inline constexpr const char* inputGainDb = "inputGainDb";
inline constexpr const char* outputGainDb = "outputGainDb";
inline constexpr const char* threshold = "threshold";
inline constexpr const char* delta = "delta";

// Processing.
inline constexpr const char* oversampling = "oversampling";   // factor 2^index
inline constexpr const char* foldMode = "foldMode";           // FoldMode
inline constexpr const char* pluginBypass = "pluginBypass";   // the host bypass

// View state, read by the editor only.
inline constexpr const char* oscilloscopeWindowMs = "oscilloscopeWindowMs";
inline constexpr const char* oscilloscopeAutoLevel = "oscilloscopeAutoLevel";
inline constexpr const char* oscilloscopeManualInvPeak = "oscilloscopeManualInvPeak";
inline constexpr const char* showScopes = "showScopes";
inline constexpr const char* scopeDisplayMode = "scopeDisplayMode";   // ScopeDisplayMode
inline constexpr const char* showTooltips = "showTooltips";
inline constexpr const char* eqCurrentTab = "eqCurrentTab";

// The saturation pad.
inline constexpr const char* saturationX = "saturationX";
inline constexpr const char* saturationY = "saturationY";
inline constexpr const char* linearMute = "linearMute";
inline constexpr const char* jfetMute = "jfetMute";
inline constexpr const char* opampMode = "opampMode";       // OpampMode
inline constexpr const char* opampBypass = "opampBypass";   // mirrors opampMode == OpampMode::bypass
inline constexpr const char* xfmrMute = "xfmrMute";
inline constexpr const char* jfetFlip = "jfetFlip";
inline constexpr const char* xfmrFlip = "xfmrFlip";
inline constexpr const char* saturationBypass = "saturationBypass";
} // namespace paramId

// Choice indices of the choice parameters.
enum class FoldMode { linear = 0, phat1 = 1, phat2 = 2 };
enum class OpampMode { on = 0, retro = 1, bypass = 2 };
enum class ScopeDisplayMode { fft = 0, osc = 1, oscA = 2, off = 3 };
constexpr int numOversamplingChoices = 4;   // "1x", "2x", "4x", "8x"

// The three EQ strips, in parameter order.
enum class EqStrip { input = 0, delta = 1, output = 2 };
constexpr int numEqStrips = 3;
constexpr int numEqBands = 8;

// The seven parameters of one band, in parameter order.
enum class EqBandField { type = 0, freqHz, gainDb, q, slopeOrder, bypass, inUse };
constexpr int numEqBandFields = 7;

namespace paramId
{
// "preBand", "clipBand", "outBand".
constexpr const char* stripPrefix (EqStrip strip) noexcept
{
    return strip == EqStrip::input ? "preBand" : strip == EqStrip::delta ? "clipBand" : "outBand";
}

// "preBypass", "clipBypass", "outBypass": the bypass of a whole strip.
constexpr const char* stripBypass (EqStrip strip) noexcept
{
    return strip == EqStrip::input ? "preBypass" : strip == EqStrip::delta ? "clipBypass" : "outBypass";
}

// "Type", "FreqHz", "GainDb", "Q", "SlopeOrder", "Bypass", "InUse".
constexpr const char* bandFieldSuffix (EqBandField field) noexcept
{
    constexpr const char* suffixes[numEqBandFields] = { "Type", "FreqHz", "GainDb", "Q", "SlopeOrder", "Bypass", "InUse" };
    return suffixes[(int) field];
}

// The ID of one band parameter: strip prefix + band index (0..7, in decimal) + field.
inline juce::String band (EqStrip strip, int bandIndex, EqBandField field)
{
    return juce::String (stripPrefix (strip)) + juce::String (bandIndex) + bandFieldSuffix (field);
}
} // namespace paramId
