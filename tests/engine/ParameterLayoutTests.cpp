// The parameter list is the host contract: order, IDs, names, ranges, defaults and flags.
#include "engine/processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>

namespace
{
struct Fixture : ::testing::Test
{
    // Each test constructs its own processor, so a value one test writes, such as the snapped
    // values in ValuesSnapToTheirInterval, never reaches another test's default checks.
    std::unique_ptr<TolvaneVintreyClipperProcessor> proc = std::make_unique<TolvaneVintreyClipperProcessor>();

    // Converts the host's 1-based position to the 0-based index of getParameters, so position 1
    // reads element 0; the cast gives null when that parameter is not a RangedAudioParameter,
    // which the callers assert against before use.
    juce::RangedAudioParameter* at (int position) // 1-based, as the host counts
    {
        return dynamic_cast<juce::RangedAudioParameter*> (proc->getParameters()[position - 1]);
    }
    // Looks the parameter up by its string ID through the processor's apvts rather than by
    // position, so these checks hold wherever the parameter sits in the list.
    juce::RangedAudioParameter* byId (const char* id) { return proc->apvts.getParameter (id); }
};

// Chooses which JUCE parameter class a row must cast to and which of the row's fields the table
// test compares.
enum class Kind { Float, Choice, Bool, Int };

// One expected parameter from the table; only some positions are listed (for example 19 and 21 to
// 61 are absent), and the unlisted ones are covered only by the count, ID and flag tests.
struct Row
{
    int position;
    const char* id;
    const char* name;
    Kind kind;
    // For choice rows the table test still reads end: the number of choices is end + 1.
    float start, end, interval; // float and int ranges; ignored for bool and choice
    float defaultValue;         // plain value; choice index; 0/1 for bool
    // Compared against isAutomatable; an InUse slot or a display setting is expected false.
    bool automatable;
    // Compared against isMetaParameter; only oversampling and the two OpAmp rows set it.
    bool meta;
};

// Written from the product's parameter tables, not from the code.
const Row rows[] = {
    { 1, "inputGainDb", "Input", Kind::Float, -60, 20, 0.1f, 0, true, false },
    { 2, "outputGainDb", "Output", Kind::Float, -60, 20, 0.1f, 0, true, false },
    { 3, "threshold", "Threshold", Kind::Float, -48, 0, 0.1f, 0, true, false },
    { 4, "delta", "Delta level", Kind::Float, -60, 36, 0.1f, 0, true, false },
    { 5, "oversampling", "Oversampling", Kind::Choice, 0, 3, 1, 0, false, true },
    { 6, "oscilloscopeWindowMs", "Oscilloscope window", Kind::Float, 5, 500, 0.01f, 10, false, false },
    { 7, "showScopes", "Large scopes", Kind::Bool, 0, 1, 1, 0, false, false },
    { 8, "scopeDisplayMode", "Scope display", Kind::Choice, 0, 3, 1, 0, false, false },
    { 9, "showTooltips", "Show tooltips", Kind::Bool, 0, 1, 1, 0, false, false },
    { 10, "oscilloscopeAutoLevel", "Oscilloscope auto level", Kind::Bool, 0, 1, 1, 1, false, false },
    { 11, "oscilloscopeManualInvPeak", "Oscilloscope manual level zoom", Kind::Float, 0.00001f, 100000, 0, 1, false, false },
    { 12, "preBand0Type", "Input band 1 type", Kind::Choice, 0, 6, 1, 0, true, false },
    { 13, "preBand0FreqHz", "Input band 1 Freq", Kind::Float, 1, 96000, 1, 62, true, false },
    { 14, "preBand0GainDb", "Input band 1 dB", Kind::Float, -24, 24, 0.02f, 0, true, false },
    { 15, "preBand0Q", "Input band 1 Q", Kind::Float, 0.05f, 40, 0.001f, 0.70710677f, true, false },
    { 16, "preBand0SlopeOrder", "Input band 1 LP/HP slope", Kind::Choice, 0, 7, 1, 0, true, false },
    { 17, "preBand0Bypass", "Input band 1 bypass", Kind::Bool, 0, 1, 1, 1, true, false },
    { 18, "preBand0InUse", "Input band 1 slot active", Kind::Bool, 0, 1, 1, 0, false, false },
    { 20, "preBand1FreqHz", "Input band 2 Freq", Kind::Float, 1, 96000, 1, 125, true, false },
    { 62, "preBand7FreqHz", "Input band 8 Freq", Kind::Float, 1, 96000, 1, 14000, true, false },
    { 67, "preBand7InUse", "Input band 8 slot active", Kind::Bool, 0, 1, 1, 0, false, false },
    { 68, "clipBand0Type", "Delta band 1 type", Kind::Choice, 0, 6, 1, 0, true, false },
    { 91, "clipBand3GainDb", "Delta band 4 dB", Kind::Float, -24, 24, 0.02f, 0, true, false },
    { 97, "clipBand4FreqHz", "Delta band 5 Freq", Kind::Float, 1, 96000, 1, 1200, true, false },
    { 104, "clipBand5FreqHz", "Delta band 6 Freq", Kind::Float, 1, 96000, 1, 3000, true, false },
    { 111, "clipBand6FreqHz", "Delta band 7 Freq", Kind::Float, 1, 96000, 1, 7000, true, false },
    { 124, "outBand0Type", "Output band 1 type", Kind::Choice, 0, 6, 1, 0, true, false },
    { 132, "outBand1FreqHz", "Output band 2 Freq", Kind::Float, 1, 96000, 1, 125, true, false },
    { 139, "outBand2FreqHz", "Output band 3 Freq", Kind::Float, 1, 96000, 1, 250, true, false },
    { 146, "outBand3FreqHz", "Output band 4 Freq", Kind::Float, 1, 96000, 1, 500, true, false },
    { 174, "outBand7FreqHz", "Output band 8 Freq", Kind::Float, 1, 96000, 1, 14000, true, false },
    { 177, "outBand7SlopeOrder", "Output band 8 LP/HP slope", Kind::Choice, 0, 7, 1, 0, true, false },
    { 178, "outBand7Bypass", "Output band 8 bypass", Kind::Bool, 0, 1, 1, 1, true, false },
    { 179, "outBand7InUse", "Output band 8 slot active", Kind::Bool, 0, 1, 1, 0, false, false },
    { 180, "preBypass", "Input EQ strip bypass", Kind::Bool, 0, 1, 1, 0, true, false },
    { 181, "clipBypass", "Delta EQ strip bypass", Kind::Bool, 0, 1, 1, 0, true, false },
    { 182, "outBypass", "Output EQ strip bypass", Kind::Bool, 0, 1, 1, 0, true, false },
    { 183, "eqCurrentTab", "EQ tab", Kind::Int, 0, 3, 1, 0, false, false },
    { 184, "saturationX", "Saturation X", Kind::Float, 0, 1, 0, 0, true, false },
    { 185, "saturationY", "Saturation Y", Kind::Float, 0, 1, 0, 1, true, false },
    { 186, "linearMute", "Linear bypass", Kind::Bool, 0, 1, 1, 0, true, false },
    { 187, "jfetMute", "JFET bypass", Kind::Bool, 0, 1, 1, 0, true, false },
    { 188, "opampMode", "OpAmp mode", Kind::Choice, 0, 2, 1, 0, true, true },
    { 189, "opampBypass", "OpAmp bypass", Kind::Bool, 0, 1, 1, 0, true, true },
    { 190, "xfmrMute", "Transformer bypass", Kind::Bool, 0, 1, 1, 0, true, false },
    { 191, "jfetFlip", "JFET asymmetry", Kind::Bool, 0, 1, 1, 0, true, false },
    { 192, "xfmrFlip", "Transformer asymmetry", Kind::Bool, 0, 1, 1, 0, true, false },
    { 193, "saturationBypass", "Saturation bypass", Kind::Bool, 0, 1, 1, 0, true, false },
    { 194, "foldMode", "Fold mode", Kind::Choice, 0, 2, 1, 0, true, false },
    { 195, "pluginBypass", "Bypass", Kind::Bool, 0, 1, 1, 0, false, false },
};

// Counts all parameters, requires every one to carry an ID with version hint 1, and checks that no
// two share an ID.
TEST_F (Fixture, HasExactly195ParametersWithUniqueIdsAndVersionHintOne)
{
    const auto& params = proc->getParameters();
    ASSERT_EQ (params.size(), 195);

    std::set<juce::String> ids;
    for (auto* p : params)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        ASSERT_NE (withId, nullptr);
        // Streaming the ID names the offending parameter in the failure message.
        EXPECT_EQ (withId->getVersionHint(), 1) << withId->paramID;
        ids.insert (withId->paramID);
    }
    // A set keeps one copy of each ID, so any duplicate leaves fewer than 195 entries.
    EXPECT_EQ (ids.size(), 195u);
}

TEST_F (Fixture, PositionsNamesRangesDefaultsAndFlagsMatchTheTable)
{
    for (const auto& row : rows)
    {
        // SCOPED_TRACE tags every failure in this iteration with the row's ID, since one loop
        // checks all rows.
        SCOPED_TRACE (row.id);
        // ASSERT stops the test when the position does not hold a ranged parameter, instead of
        // dereferencing null below.
        auto* p = at (row.position);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->paramID, juce::String (row.id));
        // A maximum length of 100 is far above the longest table name, "Oscilloscope manual level
        // zoom" at 30 characters, so no name is shortened before the comparison.
        EXPECT_EQ (p->getName (100), juce::String (row.name));
        EXPECT_EQ (p->isAutomatable(), row.automatable);
        EXPECT_EQ (p->isMetaParameter(), row.meta);

        // Read for every kind, but compared only in the Float case.
        const auto& range = p->getNormalisableRange();
        switch (row.kind)
        {
            case Kind::Float:
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*> (p);
                ASSERT_NE (f, nullptr);
                EXPECT_FLOAT_EQ (range.start, row.start);
                EXPECT_FLOAT_EQ (range.end, row.end);
                // Rows with interval 0 (the saturation pad and the level zoom) expect a continuous
                // range with no snapping.
                EXPECT_FLOAT_EQ (range.interval, row.interval);
                // On a freshly built processor get returns the default, so this compares the plain
                // default value.
                EXPECT_FLOAT_EQ (f->get(), row.defaultValue);
                break;
            }
            case Kind::Choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (c, nullptr);
                // Here end is the last choice index: a type row with end 6 has seven choices, a
                // slope row with end 7 has eight.
                EXPECT_EQ (c->choices.size(), (int) row.end + 1);
                EXPECT_EQ (c->getIndex(), (int) row.defaultValue);
                break;
            }
            case Kind::Bool:
            {
                auto* b = dynamic_cast<juce::AudioParameterBool*> (p);
                ASSERT_NE (b, nullptr);
                // A nonzero table default means true; for example preBand0Bypass has default 1, so
                // the band starts bypassed.
                EXPECT_EQ (b->get(), row.defaultValue != 0);
                break;
            }
            case Kind::Int:
            {
                auto* i = dynamic_cast<juce::AudioParameterInt*> (p);
                ASSERT_NE (i, nullptr);
                // Int parameters are compared through getRange, in integers, rather than through
                // the float normalisable range.
                EXPECT_EQ (i->getRange().getStart(), (int) row.start);
                EXPECT_EQ (i->getRange().getEnd(), (int) row.end);
                EXPECT_EQ (i->get(), (int) row.defaultValue);
                break;
            }
        }
    }
}

TEST_F (Fixture, ChoiceListsAndLabel)
{
    // Every ID passed to this lambda must name a choice parameter, since the cast result is read
    // directly.
    auto choices = [this] (const char* id) { return dynamic_cast<juce::AudioParameterChoice*> (byId (id))->choices; };

    EXPECT_EQ (choices ("oversampling"), (juce::StringArray { "1x", "2x", "4x", "8x" }));
    EXPECT_EQ (choices ("scopeDisplayMode"), (juce::StringArray { "FFT", "OSC", "OSC-A", "Off" }));
    EXPECT_EQ (choices ("opampMode"), (juce::StringArray { "On", "Retro", "Bypass" }));
    EXPECT_EQ (choices ("foldMode"), (juce::StringArray { "Linear", "Phat 1", "Phat 2" }));
    // A band and strip that are absent from the table are used here, so the type and slope lists
    // are also checked off the listed rows.
    EXPECT_EQ (choices ("outBand5Type"),
               (juce::StringArray { "Bell", "Low Shelf", "High Shelf", "Low-pass", "High-pass", "Notch", "Band-pass" }));
    EXPECT_EQ (choices ("clipBand2SlopeOrder"),
               (juce::StringArray { "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "30 dB/oct", "36 dB/oct", "42 dB/oct", "48 dB/oct" }));
    EXPECT_EQ (byId ("oscilloscopeWindowMs")->getLabel(), "ms");
    // Gain carries no unit label, unlike the window's "ms".
    EXPECT_EQ (byId ("inputGainDb")->getLabel(), "");
}

TEST_F (Fixture, SkewPutsTheCentreValueAtTheMiddle)
{
    // Each frequency range runs from 1 to 96000 Hz with 650 Hz at the middle; 650 - 1 = 649 of the
    // 95999 span, so skew = ln 0.5 / ln(649 / 95999), about 0.1387, and 1 + 95999 * 0.5^(1/0.1387)
    // gives back 650.
    for (const char* id : { "preBand0FreqHz", "clipBand4FreqHz", "outBand7FreqHz" })
        EXPECT_NEAR (byId (id)->convertFrom0to1 (0.5f), 650.0f, 0.5f) << id;

    // The zoom range runs from 1e-5 to 1e5 with 1 at the middle of the normalised travel.
    EXPECT_NEAR (byId ("oscilloscopeManualInvPeak")->convertFrom0to1 (0.5f), 1.0f, 1.0e-4f);

    // ln 0.5 / ln((c - s) / (e - s))
    EXPECT_NEAR (byId ("preBand0FreqHz")->getNormalisableRange().skew, std::log (0.5) / std::log (649.0 / 95999.0), 1.0e-6);
    // Same formula with start 1e-5, centre 1 and end 1e5: ln 0.5 / ln(1 / 1e5) gives a skew of
    // about 0.0602.
    EXPECT_NEAR (byId ("oscilloscopeManualInvPeak")->getNormalisableRange().skew,
                 std::log (0.5) / std::log ((1.0 - 1.0e-5) / (1.0e5 - 1.0e-5)), 1.0e-6);
}

TEST_F (Fixture, ValuesSnapToTheirInterval)
{
    struct Snap { const char* id; float in, out; };
    // Snapping counts from the range start: gain (1.013 + 24) / 0.02 = 1250.65 rounds to 1251,
    // giving 1.02; window (12.3456 - 5) / 0.01 = 734.56 rounds to 735, giving 12.35. The three
    // rows with interval 0 come back unchanged.
    const Snap cases[] = {
        { "preBand2FreqHz", 1000.4f, 1000.0f },
        { "preBand2GainDb", 1.013f, 1.02f },
        { "preBand2Q", 0.7071f, 0.707f },
        { "threshold", -6.04f, -6.0f },
        { "oscilloscopeWindowMs", 12.3456f, 12.35f },
        { "saturationX", 0.123456f, 0.123456f },
        { "saturationY", 0.654321f, 0.654321f },
        { "oscilloscopeManualInvPeak", 3.14159f, 3.14159f },
    };
    for (const auto& c : cases)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (byId (c.id));
        // The value goes in as the normalised form a host writes and is read back as the plain
        // value the parameter then holds.
        p->setValueNotifyingHost (p->convertTo0to1 (c.in));
        // Tolerance is 2e-5 of the value plus 1e-6; at 1000 Hz that allows about 0.02, far under
        // the 1 Hz step, so an unsnapped 1000.4 would fail.
        EXPECT_NEAR (p->get(), c.out, std::abs (c.out) * 2.0e-5f + 1.0e-6f) << c.id;
    }
}

// The floats without an interval: a value the parameter holds is read back through its normalised
// form unchanged (a saved state restores to exactly what was saved), the conversions rise with
// their argument, and the level zoom still maps a host's normalised value where the plain
// single-precision power law put it (within that law's own rounding, a few parts per million).
TEST_F (Fixture, UnsnappedFloatsReadBackExactly)
{
    // A fixed seed makes the random proportions the same on every run.
    std::mt19937 rng (3);
    std::uniform_int_distribution<juce::uint32> bits (0, 0x3f800000u);   // every float in 0..1
    const juce::uint32 ends[] = { 0u, 0x3f000000u, 0x3f800000u };        // 0, 0.5, 1
    for (const char* id : { "oscilloscopeManualInvPeak", "saturationX", "saturationY" })
    {
        const auto& range = byId (id)->getNormalisableRange();
        // Same ends and skew as the parameter but a plain NormalisableRange with no interval, used
        // as the reference power law.
        const juce::NormalisableRange<float> plainLaw (range.start, range.end, 0.0f, range.skew);
        float previous = -1.0f;
        for (int k = 0; k < 200000; ++k)
        {
            // The first three passes check 0, 0.5 and 1 exactly; later ones draw random bit
            // patterns.
            juce::uint32 b = k < 3 ? ends[k] : bits (rng);
            float proportion;
            // Drawing bit patterns rather than uniform floats tests tiny proportions as densely as
            // large ones, since each exponent gets an equal share of the patterns.
            std::memcpy (&proportion, &b, sizeof (proportion));
            const float v = range.convertFrom0to1 (proportion);
            // ASSERT_EQ on floats demands a bit-exact round trip, which a restored state relies
            // on.
            ASSERT_EQ (range.convertFrom0to1 (range.convertTo0to1 (v)), v) << id << " at " << proportion;
            // Proportions of 1e-3 and below are checked only for the round trip, not against the
            // plain law.
            if (proportion > 1.0e-3f)
            {
                ASSERT_NEAR (v, plainLaw.convertFrom0to1 (proportion), 4.0e-6f * v) << id << " at " << proportion;
            }
        }
        // Stepping the bit pattern by 4099 gives about 260,000 ordered proportions across 0..1;
        // each output must be at least the one before.
        for (juce::uint32 b = 0; b <= 0x3f800000u; b += 4099)
        {
            float proportion;
            std::memcpy (&proportion, &b, sizeof (proportion));
            const float v = range.convertFrom0to1 (proportion);
            // Equal neighbours pass. previous starts at -1, below every range start here (0 or
            // 1e-5), so the first point always passes.
            ASSERT_GE (v, previous) << id << " at " << proportion;
            previous = v;
        }
        // The normalised ends must land exactly on the range ends, with no rounding.
        EXPECT_EQ (range.convertFrom0to1 (0.0f), range.start) << id;
        EXPECT_EQ (range.convertFrom0to1 (1.0f), range.end) << id;
    }
}

// Checks every parameter, not only the table rows: nine named IDs plus every ID ending in "InUse"
// (3 strips x 8 bands) are not automatable, and exactly three are meta.
TEST_F (Fixture, AutomatableAndMetaSetsAreExact)
{
    const std::set<juce::String> notAutomatable { "oversampling", "oscilloscopeWindowMs", "showScopes", "scopeDisplayMode",
                                                  "showTooltips", "oscilloscopeAutoLevel", "oscilloscopeManualInvPeak",
                                                  "eqCurrentTab", "pluginBypass" };
    const std::set<juce::String> meta { "oversampling", "opampMode", "opampBypass" };

    for (auto* p : proc->getParameters())
    {
        // Relies on every parameter carrying an ID, which
        // HasExactly195ParametersWithUniqueIdsAndVersionHintOne asserts.
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID;
        const bool expectedAutomatable = notAutomatable.count (id) == 0 && ! id.endsWith ("InUse");
        EXPECT_EQ (p->isAutomatable(), expectedAutomatable) << id;
        EXPECT_EQ (p->isMetaParameter(), meta.count (id) == 1) << id;
    }
}

// Walks every band of every strip, not just the table rows: each must start bypassed and with its
// slot inactive.
TEST_F (Fixture, EveryBandStartsSwitchedOffTwice)
{
    for (const auto& strip : proc->stripParams)
        for (const auto& band : strip.bands)
        {
            ASSERT_NE (band.bypass, nullptr);
            EXPECT_TRUE (band.bypass->get());
            EXPECT_FALSE (band.inUse->get());
        }
}
} // namespace
