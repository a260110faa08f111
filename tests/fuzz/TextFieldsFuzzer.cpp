// The editor's text fields: whatever the user types or pastes. The input's first byte picks the
// field and the value it shows; the rest is the typed text (UTF-8, as a text editor gives it).
//
// Invariants: the result is the value shown (unchanged) or a finite value inside the parameter's
// range; the text shown for a result reads back as that same result.
#include "fuzz/FuzzSupport.h"

#include "editor/widgets/MainKnobs.h"
#include "engine/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<TolvaneVintreyClipperProcessor> processor;
    std::vector<juce::RangedAudioParameter*> knobs;
};

Fixture* fixture = nullptr;

// A value the knob can show: the parameter's own value at a few points of its travel.
double shownValue (const juce::RangedAudioParameter& param, int which)
{
    const float positions[] = { param.getDefaultValue(), 0.0f, 1.0f, 0.37f };
    return param.convertFrom0to1 (positions[which]);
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
    const auto& knob = *fixture->knobs[(size_t) (data[0] & 3)];
    checkKnob (knob, typed, shownValue (knob, (data[0] >> 2) & 3));
    return 0;
}
