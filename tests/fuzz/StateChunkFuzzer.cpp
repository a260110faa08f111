// The state chunk reader: a project or preset file may come from anyone. Each input is restored
// twice on a prepared processor: as the whole chunk, and as the XML text inside a well-formed
// envelope ("VC2!", 32-bit little-endian length, text, zero byte) so that the fuzzer reaches the
// XML and value screens without first having to find the envelope.
//
// After each restore: a refused chunk changes nothing; after an accepted one, the tree holds only
// what a state of ours holds (the root "PARAMS", one "PARAM" per parameter with "id" and "value"),
// every parameter is finite and inside its range, the opamp pair agrees, no band frequency lies
// above the processing rate's limit, and saving and restoring again gives the same chunk and the
// same parameter values (the restored state is a fixed point).
//
// Each input starts from the defaults. The processor is built and prepared once, and the defaults
// are put back only after an accepted chunk (most inputs are refused): a save or a restore of the
// whole state is the costly part of an input.
#include "engine/processor/PluginProcessor.h"
#include "fuzz/FuzzSupport.h"
#include "services/FileText.h"
#include "support/SavedState.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace
{
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<TolvaneVintreyClipperProcessor> processor;
    std::vector<juce::RangedAudioParameter*> params;
    juce::RangedAudioParameter* opampMode = nullptr;
    juce::RangedAudioParameter* opampBypass = nullptr;
    std::vector<juce::RangedAudioParameter*> bandFrequencies;
    juce::MemoryBlock defaults;
    std::vector<float> defaultValues;
    bool changed = false;   // a chunk was accepted since the defaults were last restored
};

Fixture* fixture = nullptr;

void restore (juce::AudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// The XML text of two saved chunks around the first place where they differ.
juce::String whereTheyDiffer (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto x = tvtest::xmlTextOf (a), y = tvtest::xmlTextOf (b);
    int i = 0;
    while (i < x.length() && i < y.length() && x[i] == y[i])
        ++i;
    const auto from = juce::jmax (0, i - 80);
    return x.substring (from, i + 80) + "\n-> " + y.substring (from, i + 80);
}

std::vector<float> values()
{
    std::vector<float> v;
    for (auto* prm : fixture->params)
        v.push_back (prm->getValue());
    return v;
}

int choiceIndex (const juce::RangedAudioParameter& p)
{
    return juce::roundToInt (p.convertFrom0to1 (p.getValue()));
}

// Every name and value the restored tree holds is well-formed UTF-8: the framework's strings size
// other bytes wrongly, and the parser writes the code point of a character reference into them
// unchecked.
bool treeTextIsWellFormed (const juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        if (! isWellFormedUtf8 (name.toString().toRawUTF8()) || ! isWellFormedUtf8 (tree.getProperty (name).toString().toRawUTF8()))
            return false;
    }
    for (const auto& child : tree)
        if (! isWellFormedUtf8 (child.getType().toString().toRawUTF8()) || ! treeTextIsWellFormed (child))
            return false;
    return true;
}

// The tree holds the root "PARAMS" and, below it, one "PARAM" for each parameter, with its "id"
// and at most a "value" besides.
bool treeHoldsOnlyParameters (const juce::ValueTree& tree)
{
    static const juce::Identifier params ("PARAMS"), param ("PARAM"), id ("id"), value ("value");
    if (! tree.hasType (params) || tree.getNumProperties() != 0 || tree.getNumChildren() != (int) fixture->params.size())
        return false;
    std::set<juce::String> ids;
    for (const auto& child : tree)
    {
        const int expectedProperties = child.hasProperty (value) ? 2 : 1;
        if (! child.hasType (param) || child.getNumChildren() != 0 || child.getNumProperties() != expectedProperties
            || ! child.hasProperty (id) || ! ids.insert (child[id].toString()).second)
            return false;
    }
    return true;
}

void checkRestoredState()
{
    auto& f = *fixture;
    TV_FUZZ_CHECK (treeTextIsWellFormed (f.processor->apvts.state), "the restored tree holds text that is not UTF-8");
    TV_FUZZ_CHECK (treeHoldsOnlyParameters (f.processor->apvts.state),
                   "the restored tree holds more than the parameters:\n" << f.processor->apvts.state.toXmlString().substring (0, 400));

    for (auto* prm : f.params)
    {
        const auto v = prm->getValue();
        TV_FUZZ_CHECK (std::isfinite (v) && v >= 0.0f && v <= 1.0f, prm->paramID << " = " << v);
        const auto& range = prm->getNormalisableRange();
        const auto plain = prm->convertFrom0to1 (v);
        TV_FUZZ_CHECK (std::isfinite (plain) && plain >= range.start && plain <= range.end, prm->paramID << " = " << plain);
    }

    const bool bypassOn = f.opampBypass->getValue() >= 0.5f;
    TV_FUZZ_CHECK (bypassOn == (choiceIndex (*f.opampMode) == 2),
                   "opampMode " << choiceIndex (*f.opampMode) << ", opampBypass " << (int) bypassOn);

    const auto limit = f.processor->getProcessingSampleRate() * 0.5 - 1.0;
    for (auto* freq : f.bandFrequencies)
    {
        const auto hz = (double) freq->convertFrom0to1 (freq->getValue());
        TV_FUZZ_CHECK (hz <= limit * (1.0 + 1e-6), freq->paramID << " = " << hz << " above " << limit);
    }

    const auto first = tvtest::savedState (*f.processor);
    const auto before = values();
    restore (*f.processor, first);
    const auto second = tvtest::savedState (*f.processor);
    TV_FUZZ_CHECK (first == second, "saved chunk changes when restored:\n" << whereTheyDiffer (first, second));
    TV_FUZZ_CHECK (values() == before, "parameter values change when the saved chunk is restored");
}

void restoreAndCheck (const void* data, size_t size)
{
    auto& f = *fixture;
    auto& p = *f.processor;
    if (std::exchange (f.changed, false))
        restore (p, f.defaults);

    // An accepted chunk replaces the parameter tree; a refused one leaves everything as it was.
    const auto tree = p.apvts.state;
    p.setStateInformation (data, (int) size);
    if (p.apvts.state == tree)
    {
        TV_FUZZ_CHECK (values() == f.defaultValues, "a refused chunk changed parameter values");
        return;
    }
    f.changed = true;
    checkRestoredState();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The restore builds the parameter tree itself: no name from a chunk reaches the framework's
    // XML or tree code, so none of its assertions is expected.
    fuzz::setUp ("tv-fuzz-state");

    fixture = new Fixture();
    auto& f = *fixture;
    f.processor = std::make_unique<TolvaneVintreyClipperProcessor>();
    f.processor->setRateAndBufferSizeDetails (44100.0, 512);
    f.processor->prepareToPlay (44100.0, 512);

    for (auto* prm : f.processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (prm);
        if (ranged == nullptr)
            continue;
        f.params.push_back (ranged);
        if (ranged->paramID == "opampMode")
            f.opampMode = ranged;
        else if (ranged->paramID == "opampBypass")
            f.opampBypass = ranged;
        else if (ranged->paramID.endsWith ("FreqHz"))
            f.bandFrequencies.push_back (ranged);
    }

    if (f.opampMode == nullptr || f.opampBypass == nullptr || f.bandFrequencies.size() != 24)
    {
        std::fprintf (stderr, "parameter layout not as expected\n");
        std::abort();
    }

    f.defaults = tvtest::savedState (*f.processor);
    restore (*f.processor, f.defaults);
    checkRestoredState();
    f.defaultValues = values();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max() - 16)
        return 0;

    restoreAndCheck (data, size);

    const auto wrapped = tvtest::xmlChunkOfBytes ({ reinterpret_cast<const char*> (data), size });
    restoreAndCheck (wrapped.getData(), wrapped.getSize());
    return 0;
}
