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

    dryRing.reset (new std::atomic<float>[maxRingCapacity]);
    processedRing.reset (new std::atomic<float>[maxRingCapacity]);
    for (int i = 0; i < maxRingCapacity; ++i)
    {
        dryRing[i].store (0.0f, std::memory_order_relaxed);
        processedRing[i].store (0.0f, std::memory_order_relaxed);
    }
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

void TolvaneVintreyClipperProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        sampleRate = 48000.0;
    if (maximumExpectedSamplesPerBlock <= 0)
        maximumExpectedSamplesPerBlock = 512;

    preparedRate = sampleRate;
    preparedBlock = maximumExpectedSamplesPerBlock;
    maxOversampledBlock = 8 * preparedBlock;

    const int a = analyzerFftSizeForRate (8.0 * juce::jmax (sampleRate, 1000.0));
    ringCapacity.store (juce::nextPowerOfTwo (a + a / 2), std::memory_order_relaxed);
    ringMask.store (ringCapacity.load() - 1, std::memory_order_relaxed);

    const int index = oversamplingParam != nullptr ? juce::jlimit (0, 3, oversamplingParam->getIndex()) : 0;
    configureAnalyzerForRate (sampleRate * (double) (1 << index));
    currentFactor = 1 << index;

    for (auto& m : meterLevels)
        m.store (0.0f, std::memory_order_relaxed);
    for (auto& l : levelChangeRing)
        l.store (0.0f, std::memory_order_relaxed);
    for (int i = 0; i < historySize; ++i)
    {
        historyLeft[i].store (0.0f, std::memory_order_relaxed);
        historyRight[i].store (0.0f, std::memory_order_relaxed);
    }
    historyWriteIndex.store (0, std::memory_order_release);
}

void TolvaneVintreyClipperProcessor::releaseResources() {}

void TolvaneVintreyClipperProcessor::reset()
{
    for (auto& m : meterLevels)
        m.store (0.0f, std::memory_order_relaxed);
    for (auto& l : levelChangeRing)
        l.store (0.0f, std::memory_order_relaxed);
}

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

int analyzerFftSizeForRate (double rate) noexcept
{
    const double r = rate > 1.0 ? rate : 48000.0;
    const auto e = (int) std::lround (std::log2 (r * 16384.0 / 48000.0));
    if (e < 12)
        return 4096;
    return 1 << juce::jmin (e, 17);
}

void TolvaneVintreyClipperProcessor::configureAnalyzerForRate (double processingRate)
{
    const int size = analyzerFftSizeForRate (processingRate);
    analyzerFftSize.store (size, std::memory_order_relaxed);
    analyzerReadLength.store (size + size / 2, std::memory_order_relaxed);

    const int capacity = ringCapacity.load (std::memory_order_relaxed);
    if (capacity > 0)
        for (int i = 0; i < capacity; ++i)
        {
            dryRing[i].store (0.0f, std::memory_order_relaxed);
            processedRing[i].store (0.0f, std::memory_order_relaxed);
        }

    ringWritePos.store (0, std::memory_order_release);
}

void TolvaneVintreyClipperProcessor::getMeterLevels (float& inputLeft, float& inputRight,
                                                     float& outputLeft, float& outputRight) const noexcept
{
    inputLeft = meterLevels[0].load (std::memory_order_relaxed);
    inputRight = meterLevels[1].load (std::memory_order_relaxed);
    outputLeft = meterLevels[2].load (std::memory_order_relaxed);
    outputRight = meterLevels[3].load (std::memory_order_relaxed);
}

void TolvaneVintreyClipperProcessor::copyOutputHistory (float* left, float* right, int numSamples) const noexcept
{
    if (left == nullptr || right == nullptr || numSamples <= 0)
        return;

    const int m = juce::jmin (numSamples, historySize);
    const int start = (historyWriteIndex.load (std::memory_order_acquire) - m) & historyMask;

    for (int i = 0; i < m; ++i)
    {
        const int j = (start + i) & historyMask;
        left[i] = historyLeft[j].load (std::memory_order_relaxed);
        right[i] = historyRight[j].load (std::memory_order_relaxed);
    }
}

void TolvaneVintreyClipperProcessor::readAnalyzerFifo (float* dry, float* processed, float* histLeft,
                                                       float* histRight, int numSamples, float* peak) const noexcept
{
    if (peak != nullptr)
        *peak = 0.0f;

    if (dry == nullptr || processed == nullptr || numSamples <= 0)
        return;

    const int capacity = ringCapacity.load (std::memory_order_relaxed);
    const int readLength = analyzerReadLength.load (std::memory_order_relaxed);

    if (capacity <= 0 || readLength <= 0)
    {
        std::fill (dry, dry + numSamples, 0.0f);
        std::fill (processed, processed + numSamples, 0.0f);
        return;
    }

    // Every masked index stays inside the storage, whatever capacity a concurrent prepare sets.
    const int mask = juce::jlimit (0, maxRingCapacity - 1, ringMask.load (std::memory_order_relaxed));
    const int m = juce::jmin (readLength, capacity, numSamples, maxRingCapacity);
    const int start = (ringWritePos.load (std::memory_order_acquire) - m + capacity) & mask;
    float p = 0.0f;

    for (int i = 0; i < m; ++i)
    {
        const int j = (start + i) & mask;
        dry[i] = dryRing[j].load (std::memory_order_relaxed);
        processed[i] = processedRing[j].load (std::memory_order_relaxed);
        p = std::max (p, std::abs (processed[i]));
    }

    if (m < numSamples)
    {
        std::fill (dry + m, dry + numSamples, 0.0f);
        std::fill (processed + m, processed + numSamples, 0.0f);
    }

    if (peak != nullptr)
        *peak = p;

    if (histLeft != nullptr && histRight != nullptr)
        copyOutputHistory (histLeft, histRight, historyReadForAnalyzer);
}

double TolvaneVintreyClipperProcessor::getProcessingSampleRate() const
{
    double base = getSampleRate();
    if (! (base > 0.0))
        base = preparedRate > 0.0 ? preparedRate : 48000.0;

    if (oversamplingParam == nullptr)
        return base;

    const int index = juce::jlimit (0, 3, oversamplingParam->getIndex());
    return base * (double) (1 << index);
}
