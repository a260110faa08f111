#include "engine/PluginProcessor.h"

#include "engine/ParameterLayout.h"
#include "engine/ProductInfo.h"
#include "services/CrashHandler.h"

namespace
{
template <typename ParamType>
void lookUp (juce::AudioProcessorValueTreeState& tree, const juce::String& id, ParamType*& out)
{
    out = dynamic_cast<ParamType*> (tree.getParameter (id));
}

constexpr const char* opampListenedIds[] = { "oversampling", "opampMode", "opampBypass" };

bool bootstrapCrashHandler()
{
    const std::string productId = product::identifier;
    const std::string version = product::version;
    installCrashHandler (productId, version);
    return true;
}
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    static const bool installed = bootstrapCrashHandler();
    juce::ignoreUnused (installed);
    return new TolvaneVintreyClipperProcessor();
}

TolvaneVintreyClipperProcessor::TolvaneVintreyClipperProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    cacheParameterPointers();

    for (auto* id : opampListenedIds)
        apvts.addParameterListener (id, this);

    if (opampModeParam != nullptr && opampBypassParam != nullptr)
    {
        syncingOpamp.store (true, std::memory_order_relaxed);
        opampBypassParam->setValueNotifyingHost (opampModeParam->getIndex() == 2 ? 1.0f : 0.0f);
        syncingOpamp.store (false, std::memory_order_relaxed);
    }

    setLatencySamples (0);
}

TolvaneVintreyClipperProcessor::~TolvaneVintreyClipperProcessor()
{
    for (auto* id : opampListenedIds)
        apvts.removeParameterListener (id, this);
}

void TolvaneVintreyClipperProcessor::cacheParameterPointers()
{
    lookUp (apvts, "inputGainDb", inputGainDbParam);
    lookUp (apvts, "outputGainDb", outputGainDbParam);
    lookUp (apvts, "threshold", thresholdParam);
    lookUp (apvts, "delta", deltaParam);
    lookUp (apvts, "oversampling", oversamplingParam);
    lookUp (apvts, "oscilloscopeWindowMs", oscilloscopeWindowMsParam);
    lookUp (apvts, "oscilloscopeAutoLevel", oscilloscopeAutoLevelParam);
    lookUp (apvts, "oscilloscopeManualInvPeak", oscilloscopeManualInvPeakParam);
    lookUp (apvts, "showScopes", showScopesParam);
    lookUp (apvts, "scopeDisplayMode", scopeDisplayModeParam);
    lookUp (apvts, "showTooltips", showTooltipsParam);
    lookUp (apvts, "eqCurrentTab", eqCurrentTabParam);
    lookUp (apvts, "pluginBypass", pluginBypassParam);
    lookUp (apvts, "saturationX", saturationXParam);
    lookUp (apvts, "saturationY", saturationYParam);
    lookUp (apvts, "linearMute", linearMuteParam);
    lookUp (apvts, "jfetMute", jfetMuteParam);
    lookUp (apvts, "opampMode", opampModeParam);
    lookUp (apvts, "opampBypass", opampBypassParam);
    lookUp (apvts, "xfmrMute", xfmrMuteParam);
    lookUp (apvts, "jfetFlip", jfetFlipParam);
    lookUp (apvts, "xfmrFlip", xfmrFlipParam);
    lookUp (apvts, "saturationBypass", saturationBypassParam);
    lookUp (apvts, "foldMode", foldModeParam);

    static constexpr const char* prefixes[3] = { "preBand", "clipBand", "outBand" };
    static constexpr const char* bypassIds[3] = { "preBypass", "clipBypass", "outBypass" };

    for (int s = 0; s < 3; ++s)
    {
        auto& strip = stripParams[s];
        lookUp (apvts, bypassIds[s], strip.stripBypass);

        for (int n = 0; n < 8; ++n)
        {
            const auto base = juce::String (prefixes[s]) + juce::String (n);
            auto& band = strip.bands[n];
            lookUp (apvts, base + "Type", band.type);
            lookUp (apvts, base + "FreqHz", band.freqHz);
            lookUp (apvts, base + "GainDb", band.gainDb);
            lookUp (apvts, base + "Q", band.q);
            lookUp (apvts, base + "SlopeOrder", band.slopeOrder);
            lookUp (apvts, base + "Bypass", band.bypass);
            lookUp (apvts, base + "InUse", band.inUse);
        }
    }
}

const juce::String TolvaneVintreyClipperProcessor::getName() const
{
    return product::displayName;
}

void TolvaneVintreyClipperProcessor::prepareToPlay (double, int) {}

void TolvaneVintreyClipperProcessor::releaseResources() {}

void TolvaneVintreyClipperProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    // Audio passes through untouched until the signal chain is connected.
}

void TolvaneVintreyClipperProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void TolvaneVintreyClipperProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        apvts.replaceState (juce::ValueTree::fromXml (*xml));
}

bool TolvaneVintreyClipperProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    if (in != out)
        return false;

    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void TolvaneVintreyClipperProcessor::parameterChanged (const juce::String&, float)
{
    // Parameter reactions (latency, frequency limit, opamp pairing) are connected with the engine.
}
