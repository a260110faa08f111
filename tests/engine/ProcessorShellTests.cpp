// The processor's answers to the host: buses, identity, programs, bypass and cached parameters.
#include "engine/processor/PluginProcessor.h"
#include "support/ProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using Set = juce::AudioChannelSet;

// Only a matching mono or stereo pair passes; mixed widths, disabled sides and sets of three
// channels are all refused.
TEST (ProcessorShell, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    auto proc = std::make_unique<TolvaneVintreyClipperProcessor>();

    struct Case { Set in, out; bool accepted; };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::discreteChannels (3), Set::discreteChannels (3), false },
        { Set::createLCR(), Set::createLCR(), false },
    };

    for (const auto& c : cases)
    {
        // Each case builds a layout with exactly one input and one output bus, so only the main
        // sets vary.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // The descriptions name the failing pair in the message.
        EXPECT_EQ (proc->checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // With no bus at all on either side the (empty) main sets are rejected too.
    EXPECT_FALSE (proc->checkBusesLayoutSupported (juce::AudioProcessor::BusesLayout {}));
}

// Checks the fixed answers a host queries from a freshly built processor.
TEST (ProcessorShell, IdentityAndHostAnswers)
{
    auto proc = std::make_unique<TolvaneVintreyClipperProcessor>();

    EXPECT_EQ (proc->getName(), "Tolvane's Vintrey");
    EXPECT_EQ (proc->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (proc->acceptsMidi());
    EXPECT_FALSE (proc->producesMidi());
    EXPECT_FALSE (proc->isMidiEffect());
    EXPECT_TRUE (proc->hasEditor());
    EXPECT_EQ (proc->getNumPrograms(), 1);
    EXPECT_EQ (proc->getCurrentProgram(), 0);
    // A single program whose name is the empty string.
    EXPECT_EQ (proc->getProgramName (0), "");
    EXPECT_EQ (proc->getLatencySamples(), 0);
    EXPECT_FALSE (proc->supportsDoublePrecisionProcessing());

    // The host's bypass must be the pluginBypass parameter itself, so host bypass and the stored
    // parameter are one value.
    auto* bypass = dynamic_cast<juce::AudioProcessorParameterWithID*> (proc->getBypassParameter());
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->paramID, "pluginBypass");

    // Exactly one bus on each side, named Input and Output, and both start stereo.
    ASSERT_EQ (proc->getBusCount (true), 1);
    ASSERT_EQ (proc->getBusCount (false), 1);
    EXPECT_EQ (proc->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (proc->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (proc->getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (proc->getBus (false, 0)->getCurrentLayout(), Set::stereo());
}

TEST (ProcessorShell, CachesEveryParameterUnderItsOwnId)
{
    auto proc = std::make_unique<TolvaneVintreyClipperProcessor>();
    // ProcessorTestAccess gives the test the chain's cached parameter pointers alongside the
    // processor's own.
    const auto& chain = ProcessorTestAccess::chainParams (*proc);

    struct Named { juce::RangedAudioParameter* p; const char* id; };
    // The first 24 entries are the parameters outside the EQ strips; the band entries after them
    // repeat strip pointers that the loop below inserts again.
    const Named plain[] = {
        { chain.inputGainDbParam, "inputGainDb" }, { chain.outputGainDbParam, "outputGainDb" },
        { chain.thresholdParam, "threshold" }, { chain.deltaParam, "delta" },
        { chain.oversamplingParam, "oversampling" }, { proc->oscilloscopeWindowMsParam, "oscilloscopeWindowMs" },
        { proc->oscilloscopeAutoLevelParam, "oscilloscopeAutoLevel" },
        { proc->oscilloscopeManualInvPeakParam, "oscilloscopeManualInvPeak" },
        { proc->showScopesParam, "showScopes" }, { proc->scopeDisplayModeParam, "scopeDisplayMode" },
        { proc->showTooltipsParam, "showTooltips" }, { proc->eqCurrentTabParam, "eqCurrentTab" },
        { chain.pluginBypassParam, "pluginBypass" }, { chain.saturationXParam, "saturationX" },
        { chain.saturationYParam, "saturationY" }, { chain.linearMuteParam, "linearMute" },
        { chain.jfetMuteParam, "jfetMute" }, { chain.opampModeParam, "opampMode" },
        { chain.opampBypassParam, "opampBypass" }, { chain.xfmrMuteParam, "xfmrMute" },
        { chain.jfetFlipParam, "jfetFlip" }, { chain.xfmrFlipParam, "xfmrFlip" },
        { chain.saturationBypassParam, "saturationBypass" }, { chain.foldModeParam, "foldMode" },
        // Band pointers, spot-checked against hand-written IDs.
        { proc->stripParams[0].stripBypass, "preBypass" },
        { proc->stripParams[1].stripBypass, "clipBypass" },
        { proc->stripParams[2].stripBypass, "outBypass" },
        { proc->stripParams[0].bands[0].type, "preBand0Type" },
        { proc->stripParams[0].bands[7].inUse, "preBand7InUse" },
        { proc->stripParams[1].bands[3].gainDb, "clipBand3GainDb" },
        { proc->stripParams[1].bands[5].q, "clipBand5Q" },
        { proc->stripParams[2].bands[2].freqHz, "outBand2FreqHz" },
        { proc->stripParams[2].bands[6].slopeOrder, "outBand6SlopeOrder" },
        { proc->stripParams[2].bands[7].bypass, "outBand7Bypass" },
    };
    for (const auto& n : plain)
    {
        // ASSERT before the ID read, since a null cached pointer would be dereferenced otherwise.
        ASSERT_NE (n.p, nullptr) << n.id;
        EXPECT_EQ (n.p->paramID, juce::String (n.id));
    }

    // Every one of the 3 x 57 strip pointers is set and distinct: together with the 24 plain ones
    // they cover all 195 parameters.
    std::set<const void*> seen;
    // The set holds addresses, so the repeated band spot-checks add nothing; only distinct
    // pointers count.
    for (const auto& n : plain)
        seen.insert (n.p);
    // Per strip, 1 strip bypass plus 8 bands x 7 pointers gives 57; 3 x 57 = 171, plus the 24
    // plain ones makes 195.
    for (const auto& strip : proc->stripParams)
    {
        seen.insert (strip.stripBypass);
        for (const auto& b : strip.bands)
            for (const void* p : { (const void*) b.type, (const void*) b.freqHz, (const void*) b.gainDb, (const void*) b.q,
                                   (const void*) b.slopeOrder, (const void*) b.bypass, (const void*) b.inUse })
            {
                ASSERT_NE (p, nullptr);
                seen.insert (p);
            }
    }
    // Reaching 195 means no two cached pointers coincide, and with the first test's count of 195
    // they cover every parameter.
    EXPECT_EQ (seen.size(), 195u);
}

TEST (ProcessorShell, ConstructionLeavesTheOpampPairInStep)
{
    auto proc = std::make_unique<TolvaneVintreyClipperProcessor>();
    EXPECT_EQ (ProcessorTestAccess::chainParams (*proc).opampModeParam->getIndex(), 0);
    EXPECT_FALSE (ProcessorTestAccess::chainParams (*proc).opampBypassParam->get());
    // Just after construction the reactions object must not report a pairing in progress.
    EXPECT_FALSE (ProcessorTestAccess::reactions (*proc).isPairingOpamp());
}

// Builds and destroys 50 processors, each after a mode change; the test passes if this runs to the
// end without a crash.
TEST (ProcessorShell, ManyProcessorsComeAndGo)
{
    for (int i = 0; i < 50; ++i)
    {
        auto proc = std::make_unique<TolvaneVintreyClipperProcessor>();
        // Normalised 1 selects the last of the three choices, index 2, "Bypass".
        ProcessorTestAccess::chainParams (*proc).opampModeParam->setValueNotifyingHost (1.0f);
    }
    SUCCEED();
}
} // namespace
