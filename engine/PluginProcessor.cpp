#include "engine/PluginProcessor.h"

#include "engine/ClipperFold.h"
#include "engine/ClipperFoldBlock.h"
#include "engine/OutputStage.h"
#include "engine/ParameterIds.h"
#include "engine/ParameterLayout.h"
#include "engine/SaturationPad.h"
#include "engine/SmoothedTarget.h"
#include "engine/XmlNesting.h"
#include "plugin/ProductInfo.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace
{
template <typename ParamType>
void lookUp (juce::AudioProcessorValueTreeState& tree, const juce::String& id, ParamType*& out)
{
    out = dynamic_cast<ParamType*> (tree.getParameter (id));
}

constexpr const char* opampListenedIds[] = { "oversampling", "opampMode", "opampBypass" };
} // namespace

TolvaneVintreyClipperProcessor::TolvaneVintreyClipperProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    cacheParameterPointers();

    for (auto* id : opampListenedIds)
        apvts.addParameterListener (id, this);

    syncOpampBypassFromMode();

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
    lookUp (apvts, paramId::inputGainDb, inputGainDbParam);
    lookUp (apvts, paramId::outputGainDb, outputGainDbParam);
    lookUp (apvts, paramId::threshold, thresholdParam);
    lookUp (apvts, paramId::delta, deltaParam);
    lookUp (apvts, paramId::oversampling, oversamplingParam);
    lookUp (apvts, paramId::oscilloscopeWindowMs, oscilloscopeWindowMsParam);
    lookUp (apvts, paramId::oscilloscopeAutoLevel, oscilloscopeAutoLevelParam);
    lookUp (apvts, paramId::oscilloscopeManualInvPeak, oscilloscopeManualInvPeakParam);
    lookUp (apvts, paramId::showScopes, showScopesParam);
    lookUp (apvts, paramId::scopeDisplayMode, scopeDisplayModeParam);
    lookUp (apvts, paramId::showTooltips, showTooltipsParam);
    lookUp (apvts, paramId::eqCurrentTab, eqCurrentTabParam);
    lookUp (apvts, paramId::pluginBypass, pluginBypassParam);
    lookUp (apvts, paramId::saturationX, saturationXParam);
    lookUp (apvts, paramId::saturationY, saturationYParam);
    lookUp (apvts, paramId::linearMute, linearMuteParam);
    lookUp (apvts, paramId::jfetMute, jfetMuteParam);
    lookUp (apvts, paramId::opampMode, opampModeParam);
    lookUp (apvts, paramId::opampBypass, opampBypassParam);
    lookUp (apvts, paramId::xfmrMute, xfmrMuteParam);
    lookUp (apvts, paramId::jfetFlip, jfetFlipParam);
    lookUp (apvts, paramId::xfmrFlip, xfmrFlipParam);
    lookUp (apvts, paramId::saturationBypass, saturationBypassParam);
    lookUp (apvts, paramId::foldMode, foldModeParam);

    for (int s = 0; s < numEqStrips; ++s)
    {
        const auto strip = (EqStrip) s;
        auto& params = stripParams[s];
        lookUp (apvts, paramId::stripBypass (strip), params.stripBypass);

        for (int n = 0; n < numEqBands; ++n)
        {
            auto& band = params.bands[n];
            lookUp (apvts, paramId::band (strip, n, EqBandField::type), band.type);
            lookUp (apvts, paramId::band (strip, n, EqBandField::freqHz), band.freqHz);
            lookUp (apvts, paramId::band (strip, n, EqBandField::gainDb), band.gainDb);
            lookUp (apvts, paramId::band (strip, n, EqBandField::q), band.q);
            lookUp (apvts, paramId::band (strip, n, EqBandField::slopeOrder), band.slopeOrder);
            lookUp (apvts, paramId::band (strip, n, EqBandField::bypass), band.bypass);
            lookUp (apvts, paramId::band (strip, n, EqBandField::inUse), band.inUse);
        }
    }
}

const juce::String TolvaneVintreyClipperProcessor::getName() const
{
    return product::displayName;
}

bool TolvaneVintreyClipperProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    if (in != out)
        return false;

    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}


//==============================================================================
// Preparation, reset and release

namespace
{
// The value a control's ramp holds before its first block: 1 for padY, the four on-values and the
// two signs, 0 for the others.
constexpr float rampRestValue (int ramp) noexcept
{
    using P = TolvaneVintreyClipperProcessor;
    switch (ramp)
    {
        case P::padYRamp: case P::linearOnRamp: case P::jfetOnRamp: case P::opampOnRamp: case P::xfmrOnRamp:
        case P::jfetSignRamp: case P::xfmrSignRamp:
            return 1.0f;
        default:
            return 0.0f;
    }
}

void zeroAtomics (std::atomic<float>* values, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        values[i].store (0.0f, std::memory_order_relaxed);
}

bool isOn (const juce::AudioParameterBool* p) noexcept { return p != nullptr && p->get(); }

// (The eight-wide helpers below are inlined only into the AVX functions, so GCC's note on passing
// 32-byte vectors between functions built without AVX does not apply; it is given at the end of
// the file, so it stays off for the rest of it.)
#pragma GCC diagnostic ignored "-Wpsabi"

// The clipper over steady controls, V's width of samples at a time, into v, from sample i on;
// returns where it stopped (the rest, fewer than one vector, is left to a narrower form).
template <typename V, bool deltaPath>
TV_STAGE_INLINE int clipVectors (float* v, const float* x, const float* dPos, const float* dNeg, const float* dRaw,
                                 int i, int numSamples, const FoldControls& fc) noexcept
{
    namespace vb = clipper::block;
    constexpr int width = (int) (sizeof (V) / sizeof (float));
    for (; i + width <= numSamples; i += width)
    {
        if constexpr (deltaPath)
            vb::store (v + i, vb::deltaPathSample (vb::loadAs<V> (x + i), vb::loadAs<V> (dPos + i),
                                                   vb::loadAs<V> (dNeg + i), vb::loadAs<V> (dRaw + i), fc));
        else
            vb::store (v + i, vb::plainPathSample (vb::loadAs<V> (x + i), fc));
    }
    return i;
}

template <bool deltaPath>
TV_STAGE_INLINE int clipFourAtATime (float* v, const float* x, const float* dPos, const float* dNeg, const float* dRaw,
                                     int numSamples, const FoldControls& fc) noexcept
{
    return clipVectors<clipper::block::v4f, deltaPath> (v, x, dPos, dNeg, dRaw, 0, numSamples, fc);
}

// Pass 1 of the delta path over steady controls: the raw delta, split into its positive and
// negative parts, V's width at a time from sample i on; returns where it stopped.
template <typename V>
TV_STAGE_INLINE int deltaVectors (const float* x, float* dPos, float* dNeg, float* dRaw, int i, int numSamples,
                                  const FoldControls& fc) noexcept
{
    namespace vb = clipper::block;
    constexpr int width = (int) (sizeof (V) / sizeof (float));
    for (; i + width <= numSamples; i += width)
    {
        const V d = vb::deltaOfSample (vb::loadAs<V> (x + i), fc);
        vb::store (dPos + i, vb::select (d > 0.0f, d, V {}));
        vb::store (dNeg + i, vb::select (d < 0.0f, d, V {}));
        vb::store (dRaw + i, d);
    }
    return i;
}

// The pad's flavours (a steady pad) for samples [i, end), V's width at a time: x takes the mix of
// the jfet, linear and op-amp shares, m (the low follower's values) gives way to the transformer's
// shaped input; returns where it stopped.
template <typename V>
TV_STAGE_INLINE int padFlavourVectors (float* x, const float* v, float* m, const float* o, int i, int end,
                                       const PadControls& pad, const FoldControls& fc) noexcept
{
    namespace vb = clipper::block;
    namespace sb = saturation::block;
    constexpr int width = (int) (sizeof (V) / sizeof (float));
    const auto& sh = pad.shares;
    for (; i + width <= end; i += width)
    {
        const V vv = vb::loadAs<V> (v + i), mm = vb::loadAs<V> (m + i);
        V j {}, op {}, tv {};
        if (sh.jfetActive)
            j = sb::jfetShape (vv, pad.jfetSign, fc);
        if (sh.opampActive)
            op = sb::opampShape (vv, mm, pad.retro, fc);
        if (sh.transformerActive)
            tv = sb::transformerInput (vv, vb::loadAs<V> (o + i), pad.xfmrSign, fc);
        vb::store (x + i, j * sh.jfet + sh.linear * vv + op * sh.opamp);
        vb::store (m + i, tv);
    }
    return i;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Where the processor has AVX: the same loops eight samples at a time (then four), in the
// three-operand encoding. The same operations in the same order (no fused multiply-add), so the
// same results bit for bit.
template <bool deltaPath>
__attribute__ ((target ("avx"), noinline)) int clipFourAtATimeVex (float* v, const float* x, const float* dPos,
                                                                     const float* dNeg, const float* dRaw,
                                                                     int numSamples, const FoldControls& fc) noexcept
{
    const int i = clipVectors<clipper::block::v8f, deltaPath> (v, x, dPos, dNeg, dRaw, 0, numSamples, fc);
    return clipVectors<clipper::block::v4f, deltaPath> (v, x, dPos, dNeg, dRaw, i, numSamples, fc);
}

__attribute__ ((target ("avx"), noinline)) int deltaVectorsVex (const float* x, float* dPos, float* dNeg, float* dRaw,
                                                                 int numSamples, const FoldControls& fc) noexcept
{
    const int i = deltaVectors<clipper::block::v8f> (x, dPos, dNeg, dRaw, 0, numSamples, fc);
    return deltaVectors<clipper::block::v4f> (x, dPos, dNeg, dRaw, i, numSamples, fc);
}

__attribute__ ((target ("avx"), noinline)) int padFlavourVectorsVex (float* x, const float* v, float* m,
                                                                      const float* o, int i, int end,
                                                                      const PadControls& pad,
                                                                      const FoldControls& fc) noexcept
{
    i = padFlavourVectors<clipper::block::v8f> (x, v, m, o, i, end, pad, fc);
    return padFlavourVectors<clipper::block::v4f> (x, v, m, o, i, end, pad, fc);
}

const bool chainCpuHasVex = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();
#endif

template <bool deltaPath>
int clipRun (float* v, const float* x, const float* dPos, const float* dNeg, const float* dRaw, int numSamples,
             const FoldControls& fc) noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (chainCpuHasVex)
        return clipFourAtATimeVex<deltaPath> (v, x, dPos, dNeg, dRaw, numSamples, fc);
#endif
    return clipFourAtATime<deltaPath> (v, x, dPos, dNeg, dRaw, numSamples, fc);
}

int deltaRun (const float* x, float* dPos, float* dNeg, float* dRaw, int numSamples, const FoldControls& fc) noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (chainCpuHasVex)
        return deltaVectorsVex (x, dPos, dNeg, dRaw, numSamples, fc);
#endif
    return deltaVectors<clipper::block::v4f> (x, dPos, dNeg, dRaw, 0, numSamples, fc);
}

int padFlavourRun (float* x, const float* v, float* m, const float* o, int i, int end, const PadControls& pad,
                   const FoldControls& fc) noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (chainCpuHasVex)
        return padFlavourVectorsVex (x, v, m, o, i, end, pad, fc);
#endif
    return padFlavourVectors<clipper::block::v4f> (x, v, m, o, i, end, pad, fc);
}
} // namespace

int TolvaneVintreyClipperProcessor::getOversamplingIndex() const noexcept
{
    return oversamplingParam != nullptr ? juce::jlimit (0, 3, oversamplingParam->getIndex()) : 0;
}

void TolvaneVintreyClipperProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Nonsense from a host (no rate, no block) gets the assumed defaults instead of a broken engine.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        sampleRate = 48000.0;
    if (maximumExpectedSamplesPerBlock <= 0)
        maximumExpectedSamplesPerBlock = 512;

    const int block = juce::jmax (1, maximumExpectedSamplesPerBlock);
    preparedRate.store (sampleRate, std::memory_order_relaxed);
    preparedBlock = block;
    maxOversampledBlock = 8 * block;
    currentFactor = 0;

    preparedChannels = juce::jlimit (1, 2, getTotalNumOutputChannels());

    for (int i = 0; i < 3; ++i)
    {
        auto os = std::make_unique<juce::dsp::Oversampling<float>> (
            (size_t) preparedChannels, (size_t) (i + 1),
            juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        os->initProcessing ((size_t) block);
        os->reset();
        latencyForIndex[i + 1].store (juce::roundToInt (os->getLatencyInSamples()), std::memory_order_relaxed);
        oversamplers[i] = std::move (os);
    }
    latencyForIndex[0].store (0, std::memory_order_relaxed);
    preparedHostBlock = block;

    setLatencySamples (getOversamplingLatency());

    const double rampSeconds = (double) block / juce::jmax (sampleRate, 1.0);
    for (auto& s : paramSmoothers)
        s.reset (sampleRate, rampSeconds);
    // Start every control at its parameter's value, without a ramp.
    setSmootherTargets();
    for (auto& s : paramSmoothers)
        s.setCurrentAndTargetValue (s.getTargetValue());

    for (int c = 0; c < 2; ++c)
        fastFollower[c] = transformerState[c] = lowFollower[c] = 0.0f;

    // The engines take the strips' current settings first, so that their hard rebuild in
    // prepare starts them there instead of ramping in from their own defaults.
    pushEqParameters (inputEq, 0);
    pushEqParameters (deltaPosEq, 1);
    pushEqParameters (deltaNegEq, 1);
    pushEqParameters (outputEq, 2);
    for (auto* eq : { &inputEq, &deltaPosEq, &deltaNegEq, &outputEq })
        eq->prepare (8.0 * sampleRate, preparedChannels, 8 * block, sampleRate, block);

    // The rings keep their storage (allocated once at the largest capacity); only the part in use
    // follows the rate.
    const int a = analyzerFftSizeForRate (8.0 * juce::jmax (sampleRate, 1000.0));
    const int capacity = juce::jmin (maxRingCapacity, juce::nextPowerOfTwo (a + a / 2));
    ringCapacity.store (capacity, std::memory_order_relaxed);
    ringMask.store (capacity - 1, std::memory_order_relaxed);

    const int factor = 1 << getOversamplingIndex();
    const double processingRate = factor * sampleRate;
    configureAnalyzerForRate (processingRate);
    for (auto* eq : { &inputEq, &deltaPosEq, &deltaNegEq, &outputEq })
        eq->setSampleRate (processingRate);
    updateFilterCoefficients (processingRate);
    currentFactor = factor;

    for (int r = 0; r < numSmoothers; ++r)
        paramRamps[r].assign ((size_t) block, rampRestValue (r));

    dryCapture.assign ((size_t) (8 * block), 0.0f);
    processedCapture.assign ((size_t) (8 * block), 0.0f);

    for (auto* b : { &deltaPosBuffer, &deltaNegBuffer, &deltaRawBuffer })
        if (b->getNumChannels() != preparedChannels || b->getNumSamples() != 8 * block)
            b->setSize (preparedChannels, 8 * block, false, true, true);

    zeroAtomics (meterLevels, 4);
    inputPeak = outputPeak = 0.0f;
    levelHoldMax = levelHoldMin = levelAverage = 0.0f;
    zeroAtomics (levelChangeRing, 3);
    zeroAtomics (historyLeft, historySize);
    zeroAtomics (historyRight, historySize);
    historyWriteIndex.store (0, std::memory_order_release);

    hasBeenPrepared.store (true);

    if (frequencyClampPending.exchange (false))
        clampEqFrequenciesToNyquist (getProcessingSampleRate());
}

void TolvaneVintreyClipperProcessor::releaseResources()
{
    for (auto& os : oversamplers)
        if (os != nullptr)
            os->reset();

    for (int c = 0; c < 2; ++c)
        fastFollower[c] = transformerState[c] = lowFollower[c] = 0.0f;
}

void TolvaneVintreyClipperProcessor::reset()
{
    for (int c = 0; c < 2; ++c)
        fastFollower[c] = transformerState[c] = lowFollower[c] = 0.0f;

    for (auto* eq : { &inputEq, &deltaPosEq, &deltaNegEq, &outputEq })
        eq->reset();

    for (auto& os : oversamplers)
        if (os != nullptr)
            os->reset();

    zeroAtomics (meterLevels, 4);
    inputPeak = outputPeak = 0.0f;
    levelHoldMax = levelHoldMin = levelAverage = 0.0f;
    zeroAtomics (levelChangeRing, 3);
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
    {
        zeroAtomics (dryRing.get(), capacity);
        zeroAtomics (processedRing.get(), capacity);
    }

    ringWritePos.store (0, std::memory_order_release);
}

void TolvaneVintreyClipperProcessor::updateFilterCoefficients (double processingRate)
{
    const double r = juce::jmax (processingRate, 1000.0);
    const auto toCoeff = [] (double c) { return (float) juce::jlimit (0.0, 1.0, c); };

    fastFollowerCoeff = toCoeff (1.0 - std::exp (-1.0 / juce::jmax (0.005 * r, 1.0)));
    transformerCoeff = toCoeff (1.0 - std::exp (-1.0 / juce::jmax (r / (juce::MathConstants<double>::twoPi * 15000.0), 1.0)));
    lowFollowerCoeff = toCoeff (1.0 - std::exp (-juce::MathConstants<double>::twoPi * 80.0 / r));
}

//==============================================================================
// Editor accessors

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
        // Nothing to read yet: zeros, and no history either.
        std::fill (dry, dry + numSamples, 0.0f);
        std::fill (processed, processed + numSamples, 0.0f);
        return;
    }
    else
    {
        // Every masked index stays inside the storage, whatever a concurrent prepare sets.
        const int mask = juce::jlimit (0, maxRingCapacity - 1, ringMask.load (std::memory_order_relaxed));
        const int m = juce::jmin (readLength, capacity, numSamples, maxRingCapacity);
        const int start = (ringWritePos.load (std::memory_order_acquire) - m + capacity) & mask;
        float p = 0.0f;

        for (int i = 0; i < m; ++i)
        {
            const int j = (start + i) & mask;
            dry[i] = dryRing[j].load (std::memory_order_relaxed);
            processed[i] = processedRing[j].load (std::memory_order_relaxed);
            const float a = std::abs (processed[i]);
            p = a > p ? a : p;
        }

        if (m < numSamples)
        {
            std::fill (dry + m, dry + numSamples, 0.0f);
            std::fill (processed + m, processed + numSamples, 0.0f);
        }

        if (peak != nullptr)
            *peak = p;
    }

    if (histLeft != nullptr && histRight != nullptr)
        copyOutputHistory (histLeft, histRight, historyReadForAnalyzer);
}

double TolvaneVintreyClipperProcessor::getProcessingSampleRate() const
{
    double base = getSampleRate();
    if (! (base > 0.0))
    {
        const double prepared = preparedRate.load (std::memory_order_relaxed);
        base = prepared > 0.0 ? prepared : 48000.0;
    }

    if (oversamplingParam == nullptr)
        return base;

    return base * (double) (1 << getOversamplingIndex());
}

//==============================================================================
// Block processing

void TolvaneVintreyClipperProcessor::setSmootherTargets() noexcept
{
    const auto level = [] (const juce::AudioParameterFloat* p) { return p != nullptr ? decibelsToGainOrZero (p->get()) : 1.0f; };
    const auto unit = [] (const juce::AudioParameterFloat* p, float fallback) {
        return p != nullptr ? juce::jlimit (0.0f, 1.0f, p->get()) : fallback;
    };
    const auto onValue = [] (const juce::AudioParameterBool* mute) { return isOn (mute) ? 0.0f : 1.0f; };
    const auto signValue = [] (const juce::AudioParameterBool* flip) { return isOn (flip) ? -1.0f : 1.0f; };

    const auto opampMode = (OpampMode) (opampModeParam != nullptr ? juce::jlimit (0, 2, opampModeParam->getIndex()) : 0);
    const auto foldMode = (FoldMode) (foldModeParam != nullptr ? foldModeParam->getIndex() : 0);

    float targets[numSmoothers] {};
    targets[thresholdAmpRamp] = level (thresholdParam);
    targets[inputGainRamp] = level (inputGainDbParam);
    targets[outputGainRamp] = level (outputGainDbParam);
    targets[deltaGainRamp] = level (deltaParam);
    targets[padXRamp] = unit (saturationXParam, 0.0f);
    targets[padYRamp] = unit (saturationYParam, 1.0f);
    targets[linearOnRamp] = onValue (linearMuteParam);
    targets[jfetOnRamp] = onValue (jfetMuteParam);
    targets[opampOnRamp] = opampMode == OpampMode::bypass ? 0.0f : 1.0f;
    targets[xfmrOnRamp] = onValue (xfmrMuteParam);
    targets[jfetSignRamp] = signValue (jfetFlipParam);
    targets[xfmrSignRamp] = signValue (xfmrFlipParam);
    targets[opampRetroRamp] = opampMode == OpampMode::retro ? 1.0f : 0.0f;
    targets[phat1AmountRamp] = foldMode != FoldMode::linear ? 1.0f : 0.0f;
    targets[phat2AmountRamp] = foldMode == FoldMode::phat2 ? 1.0f : 0.0f;

    for (int r = 0; r < numSmoothers; ++r)
        setSmoothedTarget (paramSmoothers[r], targets[r]);
}

void TolvaneVintreyClipperProcessor::pushEqParameters (EqStripEngine& engine, int stripIndex)
{
    const auto& strip = stripParams[stripIndex];

    if (strip.stripBypass != nullptr)
        engine.setStripBypassed (strip.stripBypass->get());

    for (int i = 0; i < 8; ++i)
    {
        const auto& b = strip.bands[i];
        engine.setBandBypassed (i, ! isOn (b.inUse) || isOn (b.bypass));
        if (b.type != nullptr)
            engine.setBandType (i, eqBandTypeFromIndex (b.type->getIndex()));
        if (b.freqHz != nullptr)
            engine.setBandFrequency (i, b.freqHz->get());
        if (b.gainDb != nullptr)
            engine.setBandGain (i, b.gainDb->get());
        if (b.q != nullptr)
            engine.setBandQ (i, b.q->get());
        if (b.slopeOrder != nullptr)
            engine.setBandSlopeOrder (i, slopeChoiceToOrder (b.slopeOrder->getIndex()));
    }
}

void TolvaneVintreyClipperProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    midi.clear();

    const int n = buffer.getNumSamples();
    const int numBufferChannels = buffer.getNumChannels();

    // Nothing to process, or nothing to process with yet: the audio passes untouched.
    if (n <= 0 || numBufferChannels <= 0 || ! hasBeenPrepared.load (std::memory_order_relaxed))
        return;

    if (isOn (pluginBypassParam))
    {
        inputPeak = outputPeak = 0.0f;
        levelHoldMax *= 0.9f;
        levelHoldMin *= 0.9f;
        levelAverage *= 0.9f;
        levelChangeRing[0].store (levelHoldMax, std::memory_order_relaxed);
        levelChangeRing[1].store (levelHoldMin, std::memory_order_relaxed);
        levelChangeRing[2].store (levelAverage, std::memory_order_relaxed);
        return;
    }

    setSmootherTargets();

    const int index = getOversamplingIndex();
    const int factor = 1 << index;
    if (factor != currentFactor)
    {
        const double rate = factor * preparedRate.load (std::memory_order_relaxed);
        for (auto* eq : { &inputEq, &deltaPosEq, &deltaNegEq, &outputEq })
            eq->setSampleRate (rate);
        updateFilterCoefficients (rate);
        currentFactor = factor;
        configureAnalyzerForRate (rate);
    }

    pushEqParameters (inputEq, 0);
    pushEqParameters (deltaPosEq, 1);
    pushEqParameters (deltaNegEq, 1);
    pushEqParameters (outputEq, 2);

    // The chain runs at most the channels its oversamplers and delta buffers were prepared for;
    // any further channel is silenced.
    const int ch = juce::jmin (juce::jlimit (1, 2, numBufferChannels), preparedChannels);
    if (! buffer.hasBeenCleared())
        for (int c = ch; c < numBufferChannels; ++c)
            buffer.clear (c, 0, n);

    // A non-finite input sample would poison every recursive state downstream: it becomes 0.
    for (int c = 0; c < ch; ++c)
    {
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] = std::abs (x[i]) <= std::numeric_limits<float>::max() ? x[i] : 0.0f;
    }

    if (paramRamps[0].size() < (size_t) n)
        for (int r = 0; r < numSmoothers; ++r)
            paramRamps[r].resize ((size_t) n, rampRestValue (r));

    for (int r = 0; r < numSmoothers; ++r)
    {
        auto& s = paramSmoothers[r];
        float* dst = paramRamps[r].data();
        if (! s.isSmoothing())
            juce::FloatVectorOperations::fill (dst, s.getCurrentValue(), n);
        else
            for (int i = 0; i < n; ++i)
                dst[i] = s.getNextValue();
    }

    bool deltaEqInactive = isOn (stripParams[1].stripBypass);
    if (! deltaEqInactive)
    {
        deltaEqInactive = true;
        for (const auto& b : stripParams[1].bands)
            if (isOn (b.inUse) && ! isOn (b.bypass))
                deltaEqInactive = false;
    }
    const bool saturationBypassed = isOn (saturationBypassParam);

    const int total = n * factor;
    if (deltaPosBuffer.getNumSamples() < total)
        for (auto* b : { &deltaPosBuffer, &deltaNegBuffer, &deltaRawBuffer })
            b->setSize (preparedChannels, total, false, true, true);
    if (dryCapture.size() < (size_t) total)
    {
        dryCapture.resize ((size_t) total, 0.0f);
        processedCapture.resize ((size_t) total, 0.0f);
    }

    const float* ramps[numSmoothers];
    for (int r = 0; r < numSmoothers; ++r)
        ramps[r] = paramRamps[r].data();

    if (factor == 1)
    {
        processCore (buffer, n, ch, 0, ramps, saturationBypassed, deltaEqInactive);
        return;
    }

    if (n > preparedHostBlock)
    {
        for (auto& os : oversamplers)
        {
            os->initProcessing ((size_t) n);
            os->reset();
        }
        preparedHostBlock = n;
    }

    auto& os = *oversamplers[index - 1];
    auto hostBlock = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) ch).getSubBlock (0, (size_t) n);
    auto up = os.processSamplesUp (juce::dsp::AudioBlock<const float> (hostBlock));

    float* channelData[2] = { up.getChannelPointer (0), ch > 1 ? up.getChannelPointer (1) : nullptr };
    juce::AudioBuffer<float> wrapped (channelData, ch, (int) up.getNumSamples());
    processCore (wrapped, total, ch, index, ramps, saturationBypassed, deltaEqInactive);

    os.processSamplesDown (hostBlock);
}

void TolvaneVintreyClipperProcessor::processCore (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels,
                                                  int oversamplingIndex, const float* const* ramps,
                                                  bool saturationBypassed, bool deltaEqInactive)
{
    const int hold = 1 << juce::jlimit (0, 3, oversamplingIndex);
    const int numBase = numSamples / hold;
    const int ch = numChannels;

    const float k = 1.0f - std::exp ((float) (-(double) numSamples / ((double) hold * preparedRate.load (std::memory_order_relaxed) * 0.3)));

    // Raw input peak, before the input gain.
    float inPeak = 0.0f;
    if (! buffer.hasBeenCleared())
        for (int c = 0; c < juce::jmin (ch, 2); ++c)
            inPeak = std::max (inPeak, peakMagnitude (buffer.getReadPointer (c), numSamples));
    inputPeak = inPeak;

    const auto applyHeldGain = [&] (const float* gain) {
        // A linear ramp that starts and ends at exactly 1 is 1 throughout: nothing to multiply.
        if (numBase > 0 && gain[0] == 1.0f && gain[numBase - 1] == 1.0f)
            return;
        for (int c = 0; c < ch; ++c)
        {
            float* x = buffer.getWritePointer (c);
            if (hold == 1)
                juce::FloatVectorOperations::multiply (x, gain, numSamples);
            else
                for (int j = 0; j < numBase; ++j)
                    juce::FloatVectorOperations::multiply (x + j * hold, gain[j], hold);
        }
    };

    applyHeldGain (ramps[inputGainRamp]);

    // The meters take the peaks of measureChannelPeaks; its mean square is not needed here.
    float first = 0.0f, second = 0.0f;
    measureChannelPeaksOnly (buffer.getArrayOfReadPointers(), ch, numSamples, first, second);
    meterLevels[0].store (first, std::memory_order_relaxed);
    meterLevels[1].store (second, std::memory_order_relaxed);

    inputEq.process (buffer, numBase, hold);

    const bool capture = captureEnabled.load (std::memory_order_relaxed);
    const auto captureMono = [&] (std::vector<float>& dst) {
        if (dst.empty() || numSamples <= 0)
            return;
        const float* l = buffer.getReadPointer (0);
        if (ch == 1)
            juce::FloatVectorOperations::copy (dst.data(), l, numSamples);
        else
        {
            juce::FloatVectorOperations::copyWithMultiply (dst.data(), l, 0.5f, numSamples);
            juce::FloatVectorOperations::addWithMultiply (dst.data(), buffer.getReadPointer (1), 0.5f, numSamples);
        }
    };
    if (capture)
        captureMono (dryCapture);

    // The clipper's controls may be taken once for the whole block when none of them moves (the
    // ramps are linear, so equal ends mean a steady ramp).
    bool clipConstant = numBase > 0;
    for (int r : { (int) thresholdAmpRamp, (int) deltaGainRamp, (int) phat1AmountRamp, (int) phat2AmountRamp })
        if (numBase > 0 && ! (ramps[r][0] == ramps[r][numBase - 1]))
            clipConstant = false;

    // The pad's inputs may be taken once per channel when none of them moves over the block.
    bool sharesConstant = numBase > 0;
    for (int r : { (int) thresholdAmpRamp, (int) padXRamp, (int) padYRamp, (int) linearOnRamp, (int) jfetOnRamp,
                   (int) opampOnRamp, (int) xfmrOnRamp, (int) jfetSignRamp, (int) xfmrSignRamp, (int) opampRetroRamp })
        if (numBase > 0 && ! (ramps[r][0] == ramps[r][numBase - 1]))
            sharesConstant = false;

    if (deltaEqInactive)
    {
        for (int c = 0; c < ch; ++c)
            runChannelStage (buffer.getWritePointer (c), deltaPosBuffer.getWritePointer (c),
                             deltaNegBuffer.getWritePointer (c), deltaRawBuffer.getWritePointer (c), c, numBase, hold,
                             ramps, saturationBypassed, false, sharesConstant, clipConstant);
    }
    else
    {
        // Pass 1: the raw delta of every channel, split into its positive and negative parts.
        for (int c = 0; c < ch; ++c)
        {
            const float* x = buffer.getReadPointer (c);
            float* dPos = deltaPosBuffer.getWritePointer (c);
            float* dNeg = deltaNegBuffer.getWritePointer (c);
            float* dRaw = deltaRawBuffer.getWritePointer (c);
            FoldControls fc;
            float lastT = std::numeric_limits<float>::quiet_NaN();

            if (clipConstant)
            {
                // Steady controls: eight (or four) samples at a time.
                fc.setThreshold (ramps[thresholdAmpRamp][0], true);
                fc.p1 = ramps[phat1AmountRamp][0];
                int i = deltaRun (x, dPos, dNeg, dRaw, numSamples, fc);
                for (; i < numSamples; ++i)
                {
                    const float d = clipper::deltaOfSample (x[i], fc);
                    dPos[i] = d > 0.0f ? d : 0.0f;
                    dNeg[i] = d < 0.0f ? d : 0.0f;
                    dRaw[i] = d;
                }
                continue;
            }

            for (int j = 0; j < numBase; ++j)
            {
                const float t = ramps[thresholdAmpRamp][j];
                if (! (t == lastT))
                {
                    fc.setThreshold (t, true);
                    lastT = t;
                }
                fc.p1 = ramps[phat1AmountRamp][j];

                for (int i = j * hold, end = i + hold; i < end; ++i)
                {
                    const float d = clipper::deltaOfSample (x[i], fc);
                    dPos[i] = d > 0.0f ? d : 0.0f;
                    dNeg[i] = d < 0.0f ? d : 0.0f;
                    dRaw[i] = d;
                }
            }
        }

        // The two delta strips share their settings: one pass filters both.
        EqStripEngine::processPair (deltaPosEq, deltaPosBuffer, deltaNegEq, deltaNegBuffer, numBase, hold);

        // Pass 2, channel by channel.
        for (int c = 0; c < ch; ++c)
            runChannelStage (buffer.getWritePointer (c), deltaPosBuffer.getWritePointer (c),
                             deltaNegBuffer.getWritePointer (c), deltaRawBuffer.getWritePointer (c), c, numBase,
                             hold, ramps, saturationBypassed, true, sharesConstant, clipConstant);
    }

    // Output stage.
    outputEq.process (buffer, numBase, hold);
    applyHeldGain (ramps[outputGainRamp]);

    measureChannelPeaksOnly (buffer.getArrayOfReadPointers(), ch, numSamples, first, second);
    meterLevels[2].store (first, std::memory_order_relaxed);
    meterLevels[3].store (second, std::memory_order_relaxed);
    outputPeak = std::max (first, second);

    updateLevelChange (levelHoldMax, levelHoldMin, levelAverage, inputPeak, outputPeak, k);
    levelChangeRing[0].store (levelHoldMax, std::memory_order_relaxed);
    levelChangeRing[1].store (levelHoldMin, std::memory_order_relaxed);
    levelChangeRing[2].store (levelAverage, std::memory_order_relaxed);

    for (int c = 0; c < ch; ++c)
        clipToFullScale (buffer.getWritePointer (c), numSamples);

    if (! capture)
        return;

    captureMono (processedCapture);
    appendCaptures (buffer, numSamples, ch);
}

void TolvaneVintreyClipperProcessor::runChannelStage (float* x, float* dPos, float* dNeg, float* dRaw, int channel,
                                                      int numBase, int hold, const float* const* ramps,
                                                      bool saturationBypassed, bool deltaPath, bool sharesConstant,
                                                      bool clipConstant)
{
    float low = lowFollower[channel];
    float fast = fastFollower[channel];
    float xfmr = transformerState[channel];
    const float lowCoeff = lowFollowerCoeff, fastCoeff = fastFollowerCoeff, xfmrCoeff = transformerCoeff;

    FoldControls fc;
    PadControls pad;
    float lastT = std::numeric_limits<float>::quiet_NaN();

    const auto takePad = [&] (int j) {
        pad.shares = computeSaturationShares (saturationBypassed, ramps[padXRamp][j], ramps[padYRamp][j],
                                              ramps[linearOnRamp][j], ramps[jfetOnRamp][j],
                                              ramps[opampOnRamp][j], ramps[xfmrOnRamp][j]);
        pad.jfetSign = ramps[jfetSignRamp][j];
        pad.xfmrSign = ramps[xfmrSignRamp][j];
        pad.retro = ramps[opampRetroRamp][j];
    };

    if (sharesConstant)
        takePad (0);

    if (clipConstant)
    {
        // Steady clipper controls: the clipper runs eight (or four) samples at a time into the scratch
        // buffer (dRaw: each delta is read before its place is overwritten), then the followers
        // and the pad run sample by sample.
        fc.setThreshold (ramps[thresholdAmpRamp][0]);
        fc.u = ramps[deltaGainRamp][0];
        fc.p1 = ramps[phat1AmountRamp][0];
        fc.p2 = ramps[phat2AmountRamp][0];
        const int numSamples = numBase * hold;
        float* v = dRaw;
        int i = 0;

        if (deltaPath)
        {
            i = clipRun<true> (v, x, dPos, dNeg, dRaw, numSamples, fc);
            for (; i < numSamples; ++i)
                v[i] = clipper::deltaPathSample (x[i], dPos[i], dNeg[i], dRaw[i], fc);
        }
        else
        {
            i = clipRun<false> (v, x, dPos, dNeg, dRaw, numSamples, fc);
            for (; i < numSamples; ++i)
                v[i] = clipper::plainPathSample (x[i], fc);
        }

        const auto& sh = pad.shares;
        const bool linearOnly = sh.linear == 1.0f && ! (sh.jfetActive || sh.opampActive || sh.transformerActive);

        if (sharesConstant && ! sh.noShare && ! linearOnly)
        {
            // Steady pad as well: the followers run first (their values kept in the free delta
            // buffers), the flavours eight (or four) samples at a time, the transformer's one-pole last.
            float* m = dPos;
            float* o = dNeg;
            const auto followerStep = [&] (int k) {
                low += (v[k] - low) * lowCoeff;
                fast += (v[k] - fast) * fastCoeff;
                m[k] = low;
                o[k] = fast;
            };

            // The per-sample form of the flavours, for the few samples after the last vector.
            const auto flavours = [&] (float vv, float mm, float oo, float& tvOut) {
                const float j = sh.jfetActive ? saturation::jfetShape (vv, pad.jfetSign, fc) : 0.0f;
                const float op = sh.opampActive ? saturation::opampShape (vv, mm, pad.retro, fc) : 0.0f;
                if (sh.transformerActive)
                {
                    const float sv = parabolicSine ((vv - 0.4f * oo) * fc.phaseScale);
                    tvOut = saturation::clampToThreshold ((1.0f - pad.xfmrSign * 0.1f * sv) * (sv * fc.t), fc.t);
                }
                return j * sh.jfet + sh.linear * vv + op * sh.opamp;
            };

            const auto transformerStep = [&] (int k) {
                float tr = 0.0f;
                if (sh.transformerActive)
                {
                    xfmr = xfmr + (m[k] - xfmr) * xfmrCoeff;
                    tr = saturation::clampToThreshold (xfmr, fc.t) * 0.737f;
                }
                else
                {
                    xfmr = xfmr * (1.0f - xfmrCoeff);
                }
                x[k] = x[k] + tr * sh.transformer;
            };

            // Blocks of 64 samples (a multiple of eight, so the same samples take the vector
            // path as over the whole run): the transformer's one-pole over one block runs in the
            // same loop as the followers over the next, so the two recurrences overlap.
            constexpr int blockLength = 64;
            for (int k = 0; k < std::min (blockLength, numSamples); ++k)
                followerStep (k);

            for (int b0 = 0; b0 < numSamples; b0 += blockLength)
            {
                const int b1 = std::min (b0 + blockLength, numSamples);
                int k = padFlavourRun (x, v, m, o, b0, b1, pad, fc);
                for (; k < b1; ++k)
                {
                    float tv = 0.0f;
                    x[k] = flavours (v[k], m[k], o[k], tv);
                    m[k] = tv;
                }

                const int n1 = std::min (b1 + blockLength, numSamples);
                int t = b0, q = b1;
                for (; t < b1 && q < n1; ++t, ++q)
                {
                    transformerStep (t);
                    followerStep (q);
                }
                for (; t < b1; ++t)
                    transformerStep (t);
                for (; q < n1; ++q)
                    followerStep (q);
            }
        }
        else
        {
            for (int j = 0; j < numBase; ++j)
            {
                if (! sharesConstant)
                    takePad (j);

                for (int k = j * hold, end = k + hold; k < end; ++k)
                {
                    low += (v[k] - low) * lowCoeff;
                    fast += (v[k] - fast) * fastCoeff;
                    x[k] = saturation::padSample (v[k], low, fast, xfmr, xfmrCoeff, pad, fc);
                }
            }
        }
    }
    else for (int j = 0; j < numBase; ++j)
    {
        const float t = ramps[thresholdAmpRamp][j];
        if (! (t == lastT))
        {
            fc.setThreshold (t);
            lastT = t;
        }
        fc.u = ramps[deltaGainRamp][j];
        fc.p1 = ramps[phat1AmountRamp][j];
        fc.p2 = ramps[phat2AmountRamp][j];

        if (! sharesConstant)
            takePad (j);

        for (int i = j * hold, end = i + hold; i < end; ++i)
        {
            const float v = deltaPath ? clipper::deltaPathSample (x[i], dPos[i], dNeg[i], dRaw[i], fc)
                                      : clipper::plainPathSample (x[i], fc);
            low += (v - low) * lowCoeff;
            fast += (v - fast) * fastCoeff;
            x[i] = saturation::padSample (v, low, fast, xfmr, xfmrCoeff, pad, fc);
        }
    }

    // A state that went non-finite would stay so for good: start it again from 0.
    lowFollower[channel] = std::isfinite (low) ? low : 0.0f;
    fastFollower[channel] = std::isfinite (fast) ? fast : 0.0f;
    transformerState[channel] = std::isfinite (xfmr) ? xfmr : 0.0f;
}

void TolvaneVintreyClipperProcessor::appendCaptures (const juce::AudioBuffer<float>& buffer, int numSamples, int ch)
{
    if (numSamples <= 0)
        return;

    const int capacity = ringCapacity.load (std::memory_order_relaxed);
    if (! dryCapture.empty() && ! processedCapture.empty() && capacity > 0)
    {
        const float* dry = dryCapture.data();
        const float* proc = processedCapture.data();

        if (numSamples >= capacity)
        {
            const int from = numSamples - capacity;
            for (int i = 0; i < capacity; ++i)
            {
                dryRing[i].store (dry[from + i], std::memory_order_relaxed);
                processedRing[i].store (proc[from + i], std::memory_order_relaxed);
            }
            ringWritePos.store (0, std::memory_order_release);
        }
        else
        {
            const int mask = ringMask.load (std::memory_order_relaxed);
            const int start = ringWritePos.load (std::memory_order_relaxed);
            for (int i = 0; i < numSamples; ++i)
            {
                const int j = (start + i) & mask;
                dryRing[j].store (dry[i], std::memory_order_relaxed);
                processedRing[j].store (proc[i], std::memory_order_relaxed);
            }
            ringWritePos.store ((start + numSamples) & mask, std::memory_order_release);
        }
    }

    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (ch > 1 ? 1 : 0);

    if (numSamples >= historySize)
    {
        const int from = numSamples - historySize;
        for (int i = 0; i < historySize; ++i)
        {
            historyLeft[i].store (left[from + i], std::memory_order_relaxed);
            historyRight[i].store (right[from + i], std::memory_order_relaxed);
        }
        historyWriteIndex.store (0, std::memory_order_release);
    }
    else
    {
        const int start = historyWriteIndex.load (std::memory_order_relaxed) & historyMask;
        for (int i = 0; i < numSamples; ++i)
        {
            const int j = (start + i) & historyMask;
            historyLeft[j].store (left[i], std::memory_order_relaxed);
            historyRight[j].store (right[i], std::memory_order_relaxed);
        }
        historyWriteIndex.store ((start + numSamples) & historyMask, std::memory_order_release);
    }
}

//==============================================================================
// State chunk

void TolvaneVintreyClipperProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

namespace
{
// A real chunk is about 8 KB.
constexpr int maxStateChunkBytes = 1 << 20;
// The stored tree has two levels, the root and its PARAM children; one more level is let through.
constexpr int maxStateNesting = 3;

// Checks the binary XML wrapper ("VC2!", 32-bit little-endian length, text) and the text's element
// nesting before anything is parsed: the XML parser, and every tree built from what it returns,
// recurses once per level, so a deeply nested chunk would overflow the stack of the host's thread.
// Whatever the nesting scan does not follow is refused as well, a document type declaration among
// it: the framework never writes one, and nested internal entities make the XML parser run
// without end.
bool isAcceptableStateChunk (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxStateChunkBytes)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return false;

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0 || length > sizeInBytes - 8)
        return false;

    const char* text = bytes + 8;
    const int depth = xmlNestingDepth (text, (size_t) length, maxStateNesting);
    if (depth < 1 || depth > maxStateNesting)
        return false;

    // JUCE reads the text as UTF-8 and expects it to be: other bytes are no state of ours.
    return juce::CharPointer_UTF8::isValidString (text, length);
}

// For a decimal number (optional '-', digits, optional fraction and exponent) that lies outside the
// range of a double: true when it is too small rather than too large.
bool isBelowOne (std::string_view number)
{
    const auto isDigit = [&] (size_t k) { return k < number.size() && number[k] >= '0' && number[k] <= '9'; };
    size_t i = ! number.empty() && number.front() == '-' ? 1 : 0;
    long long integerDigits = 0, leadingFractionZeros = 0;
    bool significant = false;
    for (; isDigit (i); ++i)
        if (significant || number[i] != '0')
        {
            significant = true;
            ++integerDigits;
        }
    if (i < number.size() && number[i] == '.')
        for (++i; isDigit (i); ++i)
            if (! significant)
            {
                significant = number[i] != '0';
                leadingFractionZeros += significant ? 0 : 1;
            }

    long long exponent = 0;
    bool negativeExponent = false;
    if (i < number.size())   // the exponent: 'e' or 'E', an optional sign, digits
    {
        ++i;
        negativeExponent = number[i] == '-';
        i += number[i] == '-' || number[i] == '+' ? 1 : 0;
        for (; i < number.size(); ++i)
            exponent = std::min (exponent * 10 + (number[i] - '0'), 1LL << 40);
    }

    const long long magnitude = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
    return magnitude + (negativeExponent ? -exponent : exponent) < 0;
}

// A stored value is usable when it is a number that stays finite as a float: the whole text, with
// '.' as the decimal point whatever the host's locale (the framework writes and reads it so).
bool isFiniteNumber (const juce::var& value)
{
    // Parameter values are single precision: "1e39" is as unusable as "inf".
    if (value.isDouble() || value.isInt() || value.isInt64())
        return std::isfinite ((float) (double) value);

    if (! value.isString())
        return false;

    const auto utf8 = value.toString().trim().toStdString();
    std::string_view text (utf8);
    if (! text.empty() && text.front() == '+')
    {
        text.remove_prefix (1);   // one leading '+', not followed by another sign
        if (! text.empty() && (text.front() == '+' || text.front() == '-'))
            return false;
    }
    if (text.empty())
        return false;

    double d = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), d);
    if (end != text.data() + text.size())
        return false;
    if (error == std::errc::result_out_of_range)
        return isBelowOne (text);   // too small for a double reads as zero
    return error == std::errc() && std::isfinite ((float) d);
}
} // namespace

void TolvaneVintreyClipperProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! isAcceptableStateChunk (data, sizeInBytes))
        return;

    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    // A value that is not a finite number would reach the parameter (and every later save) as
    // NaN or a clamped extreme: such a value falls back to the parameter's default.
    static const juce::Identifier idKey ("id"), valueKey ("value");
    for (auto child : tree)
    {
        if (! child.hasProperty (idKey) || ! child.hasProperty (valueKey))
            continue;

        if (auto* param = apvts.getParameter (child.getProperty (idKey).toString()))
            if (! isFiniteNumber (child.getProperty (valueKey)))
                child.setProperty (valueKey, param->convertFrom0to1 (param->getDefaultValue()), nullptr);
    }

    apvts.replaceState (tree);
    syncOpampBypassFromMode();
    clampOrDeferFrequencies();
}

//==============================================================================
// Parameter reactions

void TolvaneVintreyClipperProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == "oversampling")
    {
        setLatencySamples (getOversamplingLatency());
        clampOrDeferFrequencies();
    }

    if (parameterID == "opampMode")
    {
        syncOpampBypassFromMode();
        return;
    }

    if (parameterID == "opampBypass")
    {
        if (opampModeParam == nullptr || opampBypassParam == nullptr || ! beginOpampSync())
            return;

        const int mode = opampModeParam->getIndex();
        int newMode = -1;
        if (newValue >= 0.5f && mode != 2)
            newMode = 2;
        else if (newValue < 0.5f && mode == 2)
            newMode = 0;

        if (newMode >= 0)
            opampModeParam->setValueNotifyingHost (opampModeParam->convertTo0to1 ((float) newMode));

        endOpampSync();
    }
}

void TolvaneVintreyClipperProcessor::syncOpampBypassFromMode()
{
    if (opampModeParam == nullptr || opampBypassParam == nullptr || ! beginOpampSync())
        return;

    writeOpampBypassFromMode();
    endOpampSync();
}

void TolvaneVintreyClipperProcessor::writeOpampBypassFromMode()
{
    opampBypassParam->setValueNotifyingHost (opampModeParam->getIndex() == 2 ? 1.0f : 0.0f);
}

// Each pairing call runs inside the framework's notification of one opamp parameter, holding that
// parameter's listener lock, and writes the other one. Two threads pairing at once would take the
// two locks in opposite orders, so a call never waits for the guard: one that finds it taken by
// another thread leaves a resync owed and returns.
bool TolvaneVintreyClipperProcessor::beginOpampSync() noexcept
{
    const auto self = std::this_thread::get_id();
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        bool expected = false;
        if (syncingOpamp.compare_exchange_strong (expected, true))
        {
            opampSyncOwner.store (self);
            return true;
        }

        // The processor's own write coming back on the thread that made it.
        if (opampSyncOwner.load() == self)
            return false;

        // Another thread holds the guard: it makes the resync before letting go. Should it have let
        // go just now, the second attempt takes the guard here.
        opampResyncOwed.store (true);
    }
    return false;
}

void TolvaneVintreyClipperProcessor::endOpampSync()
{
    const auto self = std::this_thread::get_id();
    for (;;)
    {
        // "opampMode" is the master of the pair. Another thread's write can slip in while the guard
        // is held: its call leaves a resync owed, or its notification is taken for this thread's
        // own (the framework reports the value a parameter holds when it notifies). So look again
        // until the pair agrees and nothing was asked since the last look; each extra pass answers a
        // write another thread made meanwhile, and the loop ends once they stop writing.
        for (;;)
        {
            const bool asked = opampResyncOwed.exchange (false);
            if (opampBypassParam->get() != (opampModeParam->getIndex() == 2))
                writeOpampBypassFromMode();
            else if (! asked)
                break;
        }

        opampSyncOwner.store (std::thread::id());
        syncingOpamp.store (false);

        // A call that came after the last look, while the guard was still taken, is served here,
        // unless another thread has taken the guard since (which then serves it).
        if (! opampResyncOwed.load())
            return;
        bool expected = false;
        if (! syncingOpamp.compare_exchange_strong (expected, true))
            return;
        opampSyncOwner.store (self);
    }
}

void TolvaneVintreyClipperProcessor::clampOrDeferFrequencies()
{
    // Before the first prepare the processing rate is only a guess (a wrapper's placeholder):
    // clamping against it would lose a band frequency that the real rate allows.
    if (! hasBeenPrepared.load())
    {
        frequencyClampPending.store (true);
        return;
    }

    const double rate = getProcessingSampleRate();
    if (rate > 0.0)
        clampEqFrequenciesToNyquist (rate);
}

void TolvaneVintreyClipperProcessor::clampEqFrequenciesToNyquist (double rate)
{
    const auto limit = (float) (juce::jmax (rate, 1.0) * 0.5 - 1.0);

    for (auto& strip : stripParams)
        for (auto& band : strip.bands)
            if (band.freqHz != nullptr && band.freqHz->get() > limit)
                band.freqHz->setValueNotifyingHost (band.freqHz->convertTo0to1 (limit));
}

int TolvaneVintreyClipperProcessor::getOversamplingLatency() const
{
    if (oversamplingParam == nullptr)
        return 0;

    const int index = oversamplingParam->getIndex();
    if (index < 1 || index > 3)
        return 0;

    return latencyForIndex[index].load (std::memory_order_relaxed);
}
