// The editor's text fields: whatever the user types or pastes. The input's first byte picks the
// field (bits 0, 1 and 4: the four knobs, then the band strip's frequency, note, gain and Q), the
// value it shows (bits 2 and 3) and, for the band fields, the processing rate (bit 5: 48 or 96 kHz);
// the rest is the typed text (UTF-8, as a text editor gives it).
//
// Invariants: the result is the value shown (unchanged) or a finite value inside the parameter's
// range, and a band frequency at most half the processing rate minus 1 Hz; the text shown for a
// result reads back as that same result (a frequency above the limit, as the limit).
#include "fuzz/FuzzSupport.h"

#include "editor/eq/EqBandEdits.h"
#include "editor/eq/EqStripText.h"
#include "editor/widgets/MainKnobs.h"
#include "engine/processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<TolvaneVintreyClipperProcessor> processor;
    std::vector<juce::RangedAudioParameter*> knobs;
    juce::RangedAudioParameter* bandFrequency = nullptr;
    juce::RangedAudioParameter* bandGain = nullptr;
    juce::RangedAudioParameter* bandQ = nullptr;
};

enum class BandField { frequency, note, gain, q };

Fixture* fixture = nullptr;

// Where a field's parameter stands when the text is typed: a few points of its travel.
float shownPosition (const juce::RangedAudioParameter& param, int which)
{
    const float positions[] = { param.getDefaultValue(), 0.0f, 1.0f, 0.37f };
    return positions[which];
}

// The value a knob shows there.
double shownValue (const juce::RangedAudioParameter& param, int which)
{
    return param.convertFrom0to1 (shownPosition (param, which));
}

void checkKnob (const juce::RangedAudioParameter& param, const juce::String& text, double shown)
{
    const auto& range = param.getNormalisableRange();
    const auto value = knobValueFromText (param, text, shown);
    const bool unchanged = value == shown;
    TV_FUZZ_CHECK (unchanged || (std::isfinite (value) && value >= range.start && value <= range.end),
                   param.paramID << ": '" << text << "' -> " << value);

    const auto echoed = knobTextFromValue (param, value);
    const auto again = knobValueFromText (param, echoed, shown);
    TV_FUZZ_CHECK (again == value, param.paramID << ": '" << text << "' -> " << value << " shown as '" << echoed << "' -> " << again);
}

bool isFrequencyField (BandField field)
{
    return field == BandField::frequency || field == BandField::note;
}

// What a band strip field commits for typed text, as the band strip does it: the parsed value
// (a frequency kept below the processing rate's limit) written to the parameter, or nothing when
// the text holds no value. Returns the parameter's value.
float commitBandText (juce::RangedAudioParameter& param, BandField field, const juce::String& text, double rate)
{
    const auto typed = text.trim();
    float value = std::numeric_limits<float>::quiet_NaN();
    switch (field)
    {
        case BandField::frequency: value = parseFrequencyText (typed); break;
        case BandField::note:
            if (float hz = 0.0f; parseNoteText (typed, hz))
                value = hz;
            break;
        case BandField::gain:
        case BandField::q: value = parseStripNumberText (typed); break;
    }
    if (std::isfinite (value) && isFrequencyField (field))
        value = juce::jlimit (param.getNormalisableRange().start, bandFrequencyCeiling (param, rate), value);
    if (std::isfinite (value))
        setParameterInGesture (param, value);
    return plainValueOf (param);
}

juce::String bandFieldText (BandField field, float value)
{
    switch (field)
    {
        case BandField::frequency: return formatFrequencyText (value);
        case BandField::note: return formatNoteName (value);
        case BandField::gain: return formatGainText (value);
        case BandField::q: return formatQText (value);
    }
    return {};
}

void checkBandField (juce::RangedAudioParameter& param, BandField field, const juce::String& text, float position, double rate)
{
    param.setValueNotifyingHost (position);
    const auto shown = plainValueOf (param);
    const auto& range = param.getNormalisableRange();
    const float top = isFrequencyField (field) ? eqBandFrequencyLimit (rate) : range.end;

    const auto value = commitBandText (param, field, text, rate);
    TV_FUZZ_CHECK (value == shown || (std::isfinite (value) && value >= range.start && value <= range.end && value <= top),
                   param.paramID << " (" << (int) field << "): '" << text << "' -> " << value << " at " << rate);

    // The note field names the nearest note of any frequency: only a tuned note reads back as itself.
    if (field == BandField::note && value == shown)
        return;
    // A value above the limit (which only a host stores) reads back as the limit.
    const auto echoed = bandFieldText (field, value);
    const auto again = commitBandText (param, field, echoed, rate);
    const auto expected = value > top ? bandFrequencyCeiling (param, rate) : value;
    TV_FUZZ_CHECK (again == expected, param.paramID << " (" << (int) field << "): '" << text << "' -> " << value << " shown as '"
                                                 << echoed << "' -> " << again);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::setUp ("tv-fuzz-text");

    fixture = new Fixture();
    fixture->processor = std::make_unique<TolvaneVintreyClipperProcessor>();
    for (auto* id : { "inputGainDb", "threshold", "delta", "outputGainDb" })
    {
        auto* p = fixture->processor->apvts.getParameter (id);
        if (p == nullptr)
            std::abort();
        fixture->knobs.push_back (p);
    }

    auto& apvts = fixture->processor->apvts;
    fixture->bandFrequency = apvts.getParameter (paramId::band (EqStrip::input, 0, EqBandField::freqHz));
    fixture->bandGain = apvts.getParameter (paramId::band (EqStrip::input, 0, EqBandField::gainDb));
    fixture->bandQ = apvts.getParameter (paramId::band (EqStrip::input, 0, EqBandField::q));
    if (fixture->bandFrequency == nullptr || fixture->bandGain == nullptr || fixture->bandQ == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto* text = reinterpret_cast<const char*> (data + 1);
    const auto textSize = (int) size - 1;
    if (! juce::CharPointer_UTF8::isValidString (text, textSize))
        return -1;   // a text field never holds anything but valid text

    const auto typed = juce::String::fromUTF8 (text, textSize);
    const auto shown = (data[0] >> 2) & 3;
    const auto index = data[0] & 3;
    if ((data[0] & 0x10) == 0)
    {
        const auto& knob = *fixture->knobs[(size_t) index];
        checkKnob (knob, typed, shownValue (knob, shown));
        return 0;
    }

    const auto field = (BandField) index;
    auto& param = field == BandField::gain ? *fixture->bandGain : field == BandField::q ? *fixture->bandQ : *fixture->bandFrequency;
    checkBandField (param, field, typed, shownPosition (param, shown), (data[0] & 0x20) != 0 ? 96000.0 : 48000.0);
    return 0;
}
