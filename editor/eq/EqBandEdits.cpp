#include "editor/eq/EqBandEdits.h"

#include "editor/widgets/MainKnobs.h"

#include <cmath>

float defaultBandFrequency (int band)
{
    static constexpr float frequencies[eqBandsPerStrip] = { 62.0f, 125.0f, 250.0f, 500.0f, 1200.0f, 3000.0f, 7000.0f, 14000.0f };
    return frequencies[juce::jlimit (0, eqBandsPerStrip - 1, band)];
}

const char* getBypassIdForPrefix (const juce::String& prefix)
{
    if (prefix == paramId::stripPrefix (EqStrip::delta))
        return paramId::stripBypass (EqStrip::delta);
    if (prefix == paramId::stripPrefix (EqStrip::output))
        return paramId::stripBypass (EqStrip::output);
    return paramId::stripBypass (EqStrip::input);
}

juce::String bandParameterId (const juce::String& prefix, int band, const char* suffix)
{
    return prefix + juce::String (band) + suffix;
}

juce::RangedAudioParameter* findBandParameter (juce::AudioProcessorValueTreeState& apvts, const juce::String& prefix,
                                               int band, const char* suffix)
{
    return apvts.getParameter (bandParameterId (prefix, band, suffix));
}

namespace
{
void writeIfPresent (juce::RangedAudioParameter* p, float plainValue)
{
    if (p != nullptr)
        setParameterInGesture (*p, plainValue);
}
} // namespace

void writeBand (juce::AudioProcessorValueTreeState& apvts, const juce::String& prefix, int band, const BandParameterValues& v)
{
    auto find = [&] (const char* suffix) { return findBandParameter (apvts, prefix, band, suffix); };
    writeIfPresent (find ("Type"), (float) (int) v.type);
    writeIfPresent (find ("FreqHz"), v.freqHz);
    writeIfPresent (find ("GainDb"), v.gainDb);
    writeIfPresent (find ("Q"), v.q);
    writeIfPresent (find ("SlopeOrder"), (float) juce::jlimit (0, 7, v.slopeIndex));
    writeIfPresent (find ("Bypass"), v.bypass ? 1.0f : 0.0f);
    writeIfPresent (find ("InUse"), v.inUse ? 1.0f : 0.0f);
}

BandParameterValues readBand (juce::AudioProcessorValueTreeState& apvts, const juce::String& prefix, int band)
{
    auto read = [&] (const char* suffix, float fallback)
    {
        auto* p = findBandParameter (apvts, prefix, band, suffix);
        return p != nullptr ? plainValueOf (*p) : fallback;
    };

    BandParameterValues v;
    v.type = eqBandTypeFromIndex (juce::roundToInt (read ("Type", 0.0f)));
    v.freqHz = read ("FreqHz", defaultBandFrequency (band));
    v.gainDb = read ("GainDb", 0.0f);
    v.q = read ("Q", defaultBandQ);
    v.slopeIndex = juce::roundToInt (read ("SlopeOrder", 0.0f));
    v.bypass = read ("Bypass", 0.0f) >= 0.5f;
    v.inUse = read ("InUse", 0.0f) >= 0.5f;
    return v;
}

void clearBand (juce::AudioProcessorValueTreeState& apvts, const juce::String& prefix, int band)
{
    writeBand (apvts, prefix, band, { EqBandType::bell, defaultBandFrequency (band), 0.0f, defaultBandQ, 0, true, false });
}

void resetBand (juce::AudioProcessorValueTreeState& apvts, const juce::String& prefix, int band)
{
    writeIfPresent (findBandParameter (apvts, prefix, band, "GainDb"), 0.0f);
    writeIfPresent (findBandParameter (apvts, prefix, band, "Q"), defaultBandQ);

    if (isLowOrHighPass (readBand (apvts, prefix, band).type))
        writeIfPresent (findBandParameter (apvts, prefix, band, "SlopeOrder"), 0.0f);
}

void setTypeDefaults (juce::AudioProcessorValueTreeState& apvts, const juce::String& prefix, int band)
{
    writeIfPresent (findBandParameter (apvts, prefix, band, "Q"), defaultBandQ);
    writeIfPresent (findBandParameter (apvts, prefix, band, "SlopeOrder"), 0.0f);
}

float logPosition (float value, float min, float max)
{
    if (! std::isfinite (value) || ! std::isfinite (min) || ! std::isfinite (max) || max <= min * 1.000001f)
        return 0.5f;

    const float v = juce::jlimit (min, max, value);
    const float t = (std::log (v) - std::log (min)) / (std::log (max) - std::log (min));
    return std::isfinite (t) ? juce::jlimit (0.0f, 1.0f, t) : 0.5f;
}

float qWheelStep (float q, float min, float max, const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const float p = logPosition (q, min, max);
    return (std::pow (p, 1.02f) * 0.78f + 0.22f) * wheelStepWithAcceleration (e, 0.014f, 0.42f, 40.0f, wheel.isSmooth, 0.3f);
}
