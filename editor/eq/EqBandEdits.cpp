/*
 * Implements the whole-band edits on the parameter tree. Each edit looks up a band parameter by
 * its ID through findBandParameter. A write goes through setParameterInGesture only when that
 * parameter exists, and a read uses plainValueOf, falling back to the band's defaults. clearBand
 * is built on writeBand, and resetBand uses readBand and the write-if-present helper. logPosition
 * and qWheelStep turn a Q value into a 0..1 log position and from that into a wheel step size.
 */
#include "editor/eq/EqBandEdits.h"

#include "editor/widgets/MainKnobs.h"

#include <cmath>

float defaultBandFrequency (int band)
{
    static constexpr float frequencies[eqBandsPerStrip] = { 62.0f, 125.0f, 250.0f, 500.0f, 1200.0f, 3000.0f, 7000.0f, 14000.0f };
    // The band index is clamped, so an out-of-range band gets the nearest entry: band 9 gives
    // 14000 Hz and band -1 gives 62 Hz.
    return frequencies[juce::jlimit (0, eqBandsPerStrip - 1, band)];
}

juce::RangedAudioParameter* findBandParameter (juce::AudioProcessorValueTreeState& apvts, EqStrip strip, int band,
                                               EqBandField field)
{
    return apvts.getParameter (paramId::band (strip, band, field));
}

bool isSlopeOnlyBand (EqBandType type, juce::AudioProcessorValueTreeState& apvts, EqStrip strip, int band)
{
    if (! isLowOrHighPass (type))
        return false;
    auto* slope = findBandParameter (apvts, strip, band, EqBandField::slopeOrder);
    // A missing slope parameter counts as slope-only. Otherwise the stored choice is rounded,
    // converted to a filter order, and any order below 2 counts as slope-only.
    return slope == nullptr || slopeChoiceToOrder (juce::roundToInt (plainValueOf (*slope))) < 2;
}

namespace
{
void writeIfPresent (juce::RangedAudioParameter* p, float plainValue)
{
    if (p != nullptr)
        setParameterInGesture (*p, plainValue);
}
} // namespace

void writeBand (juce::AudioProcessorValueTreeState& apvts, EqStrip strip, int band, const BandParameterValues& v)
{
    auto find = [&] (EqBandField field) { return findBandParameter (apvts, strip, band, field); };
    // The type is written as its enum's integer value, carried as a float.
    writeIfPresent (find (EqBandField::type), (float) (int) v.type);
    writeIfPresent (find (EqBandField::freqHz), v.freqHz);
    writeIfPresent (find (EqBandField::gainDb), v.gainDb);
    writeIfPresent (find (EqBandField::q), v.q);
    // The slope index is clamped to the eight choices 0..7 before it is written.
    writeIfPresent (find (EqBandField::slopeOrder), (float) juce::jlimit (0, 7, v.slopeIndex));
    writeIfPresent (find (EqBandField::bypass), v.bypass ? 1.0f : 0.0f);
    writeIfPresent (find (EqBandField::inUse), v.inUse ? 1.0f : 0.0f);
}

BandParameterValues readBand (juce::AudioProcessorValueTreeState& apvts, EqStrip strip, int band)
{
    auto read = [&] (EqBandField field, float fallback)
    {
        auto* p = findBandParameter (apvts, strip, band, field);
        return p != nullptr ? plainValueOf (*p) : fallback;
    };

    BandParameterValues v;
    // Missing parameters fall back to type 0, the band's default frequency, 0 dB, the default Q
    // and slope 0. Bypass and InUse count as on from 0.5 upwards.
    v.type = eqBandTypeFromIndex (juce::roundToInt (read (EqBandField::type, 0.0f)));
    v.freqHz = read (EqBandField::freqHz, defaultBandFrequency (band));
    v.gainDb = read (EqBandField::gainDb, 0.0f);
    v.q = read (EqBandField::q, defaultBandQ);
    v.slopeIndex = juce::roundToInt (read (EqBandField::slopeOrder, 0.0f));
    v.bypass = read (EqBandField::bypass, 0.0f) >= 0.5f;
    v.inUse = read (EqBandField::inUse, 0.0f) >= 0.5f;
    return v;
}

void clearBand (juce::AudioProcessorValueTreeState& apvts, EqStrip strip, int band)
{
    // The initialiser follows the field order of BandParameterValues: bell, default frequency, 0
    // dB, default Q, slope 0, bypass on, not in use.
    writeBand (apvts, strip, band, { EqBandType::bell, defaultBandFrequency (band), 0.0f, defaultBandQ, 0, true, false });
}

void resetBand (juce::AudioProcessorValueTreeState& apvts, EqStrip strip, int band)
{
    writeIfPresent (findBandParameter (apvts, strip, band, EqBandField::gainDb), 0.0f);
    writeIfPresent (findBandParameter (apvts, strip, band, EqBandField::q), defaultBandQ);

    // The type is read after gain and Q are written, and only a low-pass or high-pass band also
    // gets its slope reset.
    if (isLowOrHighPass (readBand (apvts, strip, band).type))
        writeIfPresent (findBandParameter (apvts, strip, band, EqBandField::slopeOrder), 0.0f);
}

void setTypeDefaults (juce::AudioProcessorValueTreeState& apvts, EqStrip strip, int band)
{
    writeIfPresent (findBandParameter (apvts, strip, band, EqBandField::q), defaultBandQ);
    writeIfPresent (findBandParameter (apvts, strip, band, EqBandField::slopeOrder), 0.0f);
}

float bandFrequencyCeiling (const juce::RangedAudioParameter& freqHz, double processingRate)
{
    const auto& range = freqHz.getNormalisableRange();
    // jmax is applied last, so the range's start wins even when the rate limit lies below it. For
    // example, a limit of 10 Hz with a 20 Hz start gives 20 Hz.
    return juce::jmax (range.start, juce::jmin (range.end, eqBandFrequencyLimit (processingRate)));
}

float logPosition (float value, float min, float max)
{
    // Non-finite arguments, or a max that is not strictly above min (for example min = max = 20),
    // give the middle position 0.5.
    if (! std::isfinite (value) || ! std::isfinite (min) || ! std::isfinite (max) || max <= min * 1.000001f)
        return 0.5f;

    const float v = juce::jlimit (min, max, value);
    // For example, value 200 with min 20 and max 20000 gives t = ln 10 / ln 1000 = 1/3. A
    // non-positive min makes t non-finite, which is caught below.
    const float t = (std::log (v) - std::log (min)) / (std::log (max) - std::log (min));
    return std::isfinite (t) ? juce::jlimit (0.0f, 1.0f, t) : 0.5f;
}

float qWheelStep (float q, float min, float max, const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const float p = logPosition (q, min, max);
    // The log position scales the accelerated step by a factor from 0.22 at the bottom of the
    // range to 1.0 at the top.
    return (std::pow (p, 1.02f) * 0.78f + 0.22f) * wheelStepWithAcceleration (e, 0.014f, 0.42f, 40.0f, wheel.isSmooth, 0.3f);
}
