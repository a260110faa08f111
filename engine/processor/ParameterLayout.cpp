/*
 * Builds the plug-in's whole parameter set for the value-tree state: levels and processing
 * controls, editor view state, eight bands for each of the three EQ strips, the strip bypasses,
 * the saturation pad and the host bypass. createParameterLayout pushes every parameter into one
 * vector of owned parameters; addEqBandParameters adds one strip's 56 band parameters from a
 * BandRanges shared by all three strips. Every ID comes from ParameterIds.h and carries version 1,
 * and the order of the pushes is the order in which the layout receives the parameters.
 */
#include "engine/processor/ParameterLayout.h"

#include "engine/processor/ParameterIds.h"

#include <cmath>

namespace
{
using ParamList = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

// Skew that puts `centre` at the middle of the normalised range (single precision, as stored).
float skewForCentre (float start, float end, float centre)
{
    // A skewed range maps proportion p to start + (end - start) * p^(1/skew); asking p = 0.5 to
    // give centre yields this. For 1..96000 Hz with centre 650 the ratio is about 0.00676 and the
    // skew about 0.139. centre must lie strictly between start and end, or the logarithm is of
    // zero, of a negative number or of one.
    return std::log (0.5f) / std::log ((centre - start) / (end - start));
}

// A skewed range without an interval, its power law worked in double precision. Worked in single
// precision, a value read back through the normalised form can come back a few ulps off (the
// exponent 1 / skew magnifies the rounding of the normalised value), so a restored state would
// save a different value than the one it was given. In double the two conversions undo each other
// on every value the range gives out: plain -> normalised -> plain returns it bit for bit.
juce::NormalisableRange<float> exactSkewedRange (float start, float end, float skew)
{
    // The first lambda turns a proportion into a value and the second a value into a proportion.
    // No snapping function is given, so values are not rounded to any step.
    juce::NormalisableRange<float> range (
        start, end,
        [skew] (float s, float e, float proportion)
        { return (float) ((double) s + ((double) e - (double) s) * std::pow ((double) proportion, 1.0 / (double) skew)); },
        [skew] (float s, float e, float value)
        {
            // Clamping t to 0..1 sends a value outside the range to its nearer end instead of
            // raising a negative base to a fractional power, which would give NaN.
            const double t = ((double) value - (double) s) / ((double) e - (double) s);
            return (float) std::pow (t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t), (double) skew);
        });
    range.skew = skew;   // as before, for whoever reads it; the conversions above are the range's own
    return range;
}

juce::AudioParameterFloatAttributes notAutomatableFloat()
{
    return juce::AudioParameterFloatAttributes().withAutomatable (false);
}

// The ranges and choice lists shared by every band of every strip. A choice's index is its
// position in the list, so slope index k means 6 * (k + 1) dB/oct.
struct BandRanges
{
    juce::StringArray typeChoices { "Bell", "Low Shelf", "High Shelf", "Low-pass", "High-pass", "Notch", "Band-pass" };
    juce::StringArray slopeChoices { "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct",
                                     "30 dB/oct", "36 dB/oct", "42 dB/oct", "48 dB/oct" };
    // Steps of 1 Hz, skewed so that 650 Hz sits at the middle of the control's travel.
    juce::NormalisableRange<float> freqRange { 1.0f, 96000.0f, 1.0f, skewForCentre (1.0f, 96000.0f, 650.0f) };
    juce::NormalisableRange<float> gainRange { -24.0f, 24.0f, 0.02f };
    juce::NormalisableRange<float> qRange { 0.05f, 40.0f, 0.001f };
};

// Band n takes its default frequency from entry n and its default Q from entry 8 + n; every Q
// default is 1/sqrt(2).
constexpr float bandDefaults[16] = { 62.0f, 125.0f, 250.0f, 500.0f, 1200.0f, 3000.0f, 7000.0f, 14000.0f,
                                     0.70710677f, 0.70710677f, 0.70710677f, 0.70710677f,
                                     0.70710677f, 0.70710677f, 0.70710677f, 0.70710677f };

void addEqBandParameters (ParamList& list, const BandRanges& r, EqStrip strip, const juce::String& displayPrefix)
{
    for (int n = 0; n < numEqBands; ++n)
    {
        // Example: strip delta, n = 3, field gainDb gives the ID "clipBand3GainDb", and name ("
        // dB") gives the display name "Delta band 4 dB", numbered from one.
        const auto id = [&] (EqBandField field) { return juce::ParameterID { paramId::band (strip, n, field), 1 }; };
        const auto name = [&] (const char* suffix) { return displayPrefix + " band " + juce::String (n + 1) + suffix; };

        // These seven pushes follow the EqBandField order. A fresh band is a Bell at 6 dB/oct
        // slope, at 0 dB, bypassed, and not marked in use.
        list.push_back (std::make_unique<juce::AudioParameterChoice> (id (EqBandField::type), name (" type"), r.typeChoices, 0));
        list.push_back (std::make_unique<juce::AudioParameterFloat> (id (EqBandField::freqHz), name (" Freq"), r.freqRange, bandDefaults[n]));
        list.push_back (std::make_unique<juce::AudioParameterFloat> (id (EqBandField::gainDb), name (" dB"), r.gainRange, 0.0f));
        list.push_back (std::make_unique<juce::AudioParameterFloat> (id (EqBandField::q), name (" Q"), r.qRange, bandDefaults[8 + n]));
        list.push_back (std::make_unique<juce::AudioParameterChoice> (id (EqBandField::slopeOrder), name (" LP/HP slope"), r.slopeChoices, 0));
        list.push_back (std::make_unique<juce::AudioParameterBool> (id (EqBandField::bypass), name (" bypass"), true));
        list.push_back (std::make_unique<juce::AudioParameterBool> (id (EqBandField::inUse), name (" slot active"), false,
                                                                    juce::AudioParameterBoolAttributes().withAutomatable (false)));
    }
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    ParamList list;
    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    using Bool = juce::AudioParameterBool;
    using PID = juce::ParameterID;

    // Input, output, threshold and delta are in dB with steps of 0.1 and default 0; threshold
    // ranges from -48 to 0.
    list.push_back (std::make_unique<Float> (PID { paramId::inputGainDb, 1 }, "Input", juce::NormalisableRange<float> (-60.0f, 20.0f, 0.1f), 0.0f));
    list.push_back (std::make_unique<Float> (PID { paramId::outputGainDb, 1 }, "Output", juce::NormalisableRange<float> (-60.0f, 20.0f, 0.1f), 0.0f));
    list.push_back (std::make_unique<Float> (PID { paramId::threshold, 1 }, "Threshold", juce::NormalisableRange<float> (-48.0f, 0.0f, 0.1f), 0.0f));
    list.push_back (std::make_unique<Float> (PID { paramId::delta, 1 }, "Delta level", juce::NormalisableRange<float> (-60.0f, 36.0f, 0.1f), 0.0f));
    // Index 0..3 selects the factor 1, 2, 4 or 8. It is not automatable and is flagged as a meta
    // parameter.
    list.push_back (std::make_unique<Choice> (PID { paramId::oversampling, 1 }, "Oversampling", juce::StringArray { "1x", "2x", "4x", "8x" }, 0,
                                              juce::AudioParameterChoiceAttributes().withAutomatable (false).withMeta (true)));
    list.push_back (std::make_unique<Float> (PID { paramId::oscilloscopeWindowMs, 1 }, "Oscilloscope window",
                                             juce::NormalisableRange<float> (5.0f, 500.0f, 0.01f), 10.0f,
                                             notAutomatableFloat().withLabel ("ms")));
    list.push_back (std::make_unique<Bool> (PID { paramId::showScopes, 1 }, "Large scopes", false,
                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));
    list.push_back (std::make_unique<Choice> (PID { paramId::scopeDisplayMode, 1 }, "Scope display", juce::StringArray { "FFT", "OSC", "OSC-A", "Off" }, 0,
                                              juce::AudioParameterChoiceAttributes().withAutomatable (false)));
    list.push_back (std::make_unique<Bool> (PID { paramId::showTooltips, 1 }, "Show tooltips", false,
                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));
    list.push_back (std::make_unique<Bool> (PID { paramId::oscilloscopeAutoLevel, 1 }, "Oscilloscope auto level", true,
                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));
    // Spans 1e-5 to 1e5 with 1.0 at mid-travel: the ratio is about 1e-5, so the skew is about
    // 0.060, small enough that the double-precision range is needed.
    list.push_back (std::make_unique<Float> (PID { paramId::oscilloscopeManualInvPeak, 1 }, "Oscilloscope manual level zoom",
                                             exactSkewedRange (0.00001f, 100000.0f, skewForCentre (0.00001f, 100000.0f, 1.0f)),
                                             1.0f, notAutomatableFloat()));

    const BandRanges ranges;
    addEqBandParameters (list, ranges, EqStrip::input, "Input");
    addEqBandParameters (list, ranges, EqStrip::delta, "Delta");
    addEqBandParameters (list, ranges, EqStrip::output, "Output");

    // The three strip bypasses follow all the band parameters and default to off, so a strip is
    // active while each of its bands starts bypassed.
    list.push_back (std::make_unique<Bool> (PID { paramId::stripBypass (EqStrip::input), 1 }, "Input EQ strip bypass", false));
    list.push_back (std::make_unique<Bool> (PID { paramId::stripBypass (EqStrip::delta), 1 }, "Delta EQ strip bypass", false));
    list.push_back (std::make_unique<Bool> (PID { paramId::stripBypass (EqStrip::output), 1 }, "Output EQ strip bypass", false));
    list.push_back (std::make_unique<juce::AudioParameterInt> (PID { paramId::eqCurrentTab, 1 }, "EQ tab", 0, 3, 0,
                                                               juce::AudioParameterIntAttributes().withAutomatable (false)));
    // An interval of 0 keeps X and Y continuous. The defaults X = 0, Y = 1 put the pad on the
    // Linear corner.
    list.push_back (std::make_unique<Float> (PID { paramId::saturationX, 1 }, "Saturation X", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f), 0.0f));
    list.push_back (std::make_unique<Float> (PID { paramId::saturationY, 1 }, "Saturation Y", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f), 1.0f));
    list.push_back (std::make_unique<Bool> (PID { paramId::linearMute, 1 }, "Linear bypass", false));
    list.push_back (std::make_unique<Bool> (PID { paramId::jfetMute, 1 }, "JFET bypass", false));
    // opampMode and opampBypass are both flagged meta, since the processor writes one when the
    // other changes so that opampBypass stays true exactly when the mode is Bypass.
    list.push_back (std::make_unique<Choice> (PID { paramId::opampMode, 1 }, "OpAmp mode", juce::StringArray { "On", "Retro", "Bypass" }, 0,
                                              juce::AudioParameterChoiceAttributes().withMeta (true)));
    list.push_back (std::make_unique<Bool> (PID { paramId::opampBypass, 1 }, "OpAmp bypass", false,
                                            juce::AudioParameterBoolAttributes().withMeta (true)));
    list.push_back (std::make_unique<Bool> (PID { paramId::xfmrMute, 1 }, "Transformer bypass", false));
    list.push_back (std::make_unique<Bool> (PID { paramId::jfetFlip, 1 }, "JFET asymmetry", false));
    list.push_back (std::make_unique<Bool> (PID { paramId::xfmrFlip, 1 }, "Transformer asymmetry", false));
    list.push_back (std::make_unique<Bool> (PID { paramId::saturationBypass, 1 }, "Saturation bypass", false));
    list.push_back (std::make_unique<Choice> (PID { paramId::foldMode, 1 }, "Fold mode", juce::StringArray { "Linear", "Phat 1", "Phat 2" }, 0));
    // The host-facing bypass that getBypassParameter returns; it is kept out of automation.
    list.push_back (std::make_unique<Bool> (PID { paramId::pluginBypass, 1 }, "Bypass", false,
                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));

    // The iterator-range constructor moves each owned parameter into the layout, leaving the
    // vector's pointers empty.
    return { list.begin(), list.end() };
}
