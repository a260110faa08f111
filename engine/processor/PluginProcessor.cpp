/*
 * Runs the clipper plug-in's audio. It looks up its host parameters once, brings every engine up
 * to date with them on each block, and passes the audio through input gain, input EQ, the clipper
 * stage (with an optional delta EQ path), output EQ, output gain and a final clip to full scale,
 * at 1x or at 2, 4 or 8 times the host rate. prepareToPlay builds the oversamplers and sizes every
 * engine for the largest factor, and only its final call to the reactions lets processBlock touch
 * audio. Changes of the listened parameters arrive through parameterValueChanged and go to the
 * reactions, which also patch the saved state and react to a restore.
 */
#include "engine/processor/PluginProcessor.h"

#include "engine/ClipperPadKernels.h"
#include "engine/OutputStage.h"
#include "engine/processor/ParameterLayout.h"
#include "product/ProductInfo.h"

#include <cmath>
#include <limits>
#include <string>

namespace
{
// Yields nullptr when the ID is absent or the parameter has another type; the users below check
// for nullptr and fall back instead of failing.
template <typename ParamType>
ParamType* lookUp (juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    return dynamic_cast<ParamType*> (tree.getParameter (id));
}

// A missing switch counts as off.
bool isOn (const juce::AudioParameterBool* p) noexcept { return p != nullptr && p->get(); }

// A linear ramp that starts and ends at exactly 1 is 1 throughout.
bool isUnityOver (const float* gain, int numBase) noexcept
{
    // Only the two ends are read, which is enough only for a linear ramp; numBase 0 never counts
    // as unity.
    return numBase > 0 && gain[0] == 1.0f && gain[numBase - 1] == 1.0f;
}

// Multiplies channels 0..numChannels-1 by a gain ramp of one value per base sample, held for its
// hold processing samples.
void applyHeldGain (juce::AudioBuffer<float>& buffer, int numChannels, int numBase, int hold, const float* gain) noexcept
{
    // Skips a multiply pass per channel when the gain is 1 across the whole block.
    if (isUnityOver (gain, numBase))
        return;
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        // At 1x each sample has its own gain; otherwise gain[j] scales the hold samples starting
        // at j * hold, e.g. at 4x gain[2] scales samples 8 to 11.
        if (hold == 1)
            juce::FloatVectorOperations::multiply (x, gain, numBase);
        else
            for (int j = 0; j < numBase; ++j)
                juce::FloatVectorOperations::multiply (x + j * hold, gain[j], hold);
    }
}
} // namespace

//==============================================================================
// Construction

TolvaneVintreyClipperProcessor::TolvaneVintreyClipperProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout()),
      oscilloscopeWindowMsParam (lookUp<juce::AudioParameterFloat> (apvts, paramId::oscilloscopeWindowMs)),
      oscilloscopeAutoLevelParam (lookUp<juce::AudioParameterBool> (apvts, paramId::oscilloscopeAutoLevel)),
      oscilloscopeManualInvPeakParam (lookUp<juce::AudioParameterFloat> (apvts, paramId::oscilloscopeManualInvPeak)),
      showScopesParam (lookUp<juce::AudioParameterBool> (apvts, paramId::showScopes)),
      scopeDisplayModeParam (lookUp<juce::AudioParameterChoice> (apvts, paramId::scopeDisplayMode)),
      showTooltipsParam (lookUp<juce::AudioParameterBool> (apvts, paramId::showTooltips)),
      eqCurrentTabParam (lookUp<juce::AudioParameterInt> (apvts, paramId::eqCurrentTab)),
      stripParams (cacheStripParams (apvts)),
      levelChangeRing (levelMeters.levelChangeRing),
      captureEnabled (analyzerTap.captureEnabled),
      analyzerFftSize (analyzerTap.analyzerFftSize),
      analyzerReadLength (analyzerTap.analyzerReadLength),
      chain (cacheChainParams (apvts)),
      stateChunk (apvts),
      reactions (*this, reactionParameters())
{
    // Notifications arrive through parameterValueChanged on whichever thread writes the parameter;
    // only the IDs in listenedIds are registered, and one absent from the tree is skipped.
    for (auto* id : ParameterReactions::listenedIds)
        if (auto* p = apvts.getParameter (id))
            p->addListener (this);

    // No latency is reported until prepare publishes the chosen oversampler's; from then on the
    // reactions report it.
    setLatencySamples (0);
}

TolvaneVintreyClipperProcessor::~TolvaneVintreyClipperProcessor()
{
    // Unregisters the same IDs, so no parameter calls back into a processor being destroyed.
    for (auto* id : ParameterReactions::listenedIds)
        if (auto* p = apvts.getParameter (id))
            p->removeListener (this);
}

// Each pointer is looked up once, so the audio thread reads the parameter objects directly with no
// string lookups; a missing or mistyped ID leaves nullptr.
TolvaneVintreyClipperProcessor::ChainParams TolvaneVintreyClipperProcessor::cacheChainParams (
    juce::AudioProcessorValueTreeState& tree)
{
    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    using Bool = juce::AudioParameterBool;

    return { lookUp<Float> (tree, paramId::inputGainDb),   lookUp<Float> (tree, paramId::outputGainDb),
             lookUp<Float> (tree, paramId::threshold),     lookUp<Float> (tree, paramId::delta),
             lookUp<Choice> (tree, paramId::oversampling), lookUp<Bool> (tree, paramId::pluginBypass),
             lookUp<Float> (tree, paramId::saturationX),   lookUp<Float> (tree, paramId::saturationY),
             lookUp<Bool> (tree, paramId::linearMute),     lookUp<Bool> (tree, paramId::jfetMute),
             lookUp<Choice> (tree, paramId::opampMode),    lookUp<Bool> (tree, paramId::opampBypass),
             lookUp<Bool> (tree, paramId::xfmrMute),       lookUp<Bool> (tree, paramId::jfetFlip),
             lookUp<Bool> (tree, paramId::xfmrFlip),       lookUp<Bool> (tree, paramId::saturationBypass),
             lookUp<Choice> (tree, paramId::foldMode) };
}

// Fills every band of every strip; an ID the layout lacks leaves that field nullptr, and
// pushEqParameters then skips it.
std::array<EqStripParams, numEqStrips> TolvaneVintreyClipperProcessor::cacheStripParams (
    juce::AudioProcessorValueTreeState& tree)
{
    std::array<EqStripParams, numEqStrips> strips;
    for (int s = 0; s < numEqStrips; ++s)
    {
        const auto strip = (EqStrip) s;
        strips[(size_t) s].stripBypass = lookUp<juce::AudioParameterBool> (tree, paramId::stripBypass (strip));

        for (int n = 0; n < numEqBands; ++n)
        {
            auto& band = strips[(size_t) s].bands[n];
            const auto id = [&] (EqBandField field) { return paramId::band (strip, n, field); };
            band.type = lookUp<juce::AudioParameterChoice> (tree, id (EqBandField::type));
            band.freqHz = lookUp<juce::AudioParameterFloat> (tree, id (EqBandField::freqHz));
            band.gainDb = lookUp<juce::AudioParameterFloat> (tree, id (EqBandField::gainDb));
            band.q = lookUp<juce::AudioParameterFloat> (tree, id (EqBandField::q));
            band.slopeOrder = lookUp<juce::AudioParameterChoice> (tree, id (EqBandField::slopeOrder));
            band.bypass = lookUp<juce::AudioParameterBool> (tree, id (EqBandField::bypass));
            band.inUse = lookUp<juce::AudioParameterBool> (tree, id (EqBandField::inUse));
        }
    }
    return strips;
}

// Reads chain and stripParams, so both must hold their lookups before reactions is constructed.
// The band frequencies go strip by strip, band by band, which fixes the order of the reactions'
// band slots.
ParameterReactions::Parameters TolvaneVintreyClipperProcessor::reactionParameters() const
{
    ParameterReactions::Parameters p;
    p.oversampling = chain.oversamplingParam;
    p.opampMode = chain.opampModeParam;
    p.opampBypass = chain.opampBypassParam;
    for (const auto& strip : stripParams)
        for (const auto& band : strip.bands)
            p.bandFrequencies.push_back (band.freqHz);
    return p;
}

const juce::String TolvaneVintreyClipperProcessor::getName() const
{
    return product::displayName;
}

bool TolvaneVintreyClipperProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    // Input and output must match, and only mono and stereo are accepted, the one or two channels
    // the chain runs.
    if (in != out)
        return false;

    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

//==============================================================================
// Preparation, reset and release

void TolvaneVintreyClipperProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Nonsense from a host (no rate, no block) gets the assumed defaults instead of a broken engine.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        sampleRate = 48000.0;
    if (maximumExpectedSamplesPerBlock <= 0)
        maximumExpectedSamplesPerBlock = 512;

    // With the defaults above, block is at least 1; it sizes every buffer below, and the
    // oversampled ones get 8 * block, room for the highest factor.
    const int block = juce::jmax (1, maximumExpectedSamplesPerBlock);
    baseRate = sampleRate;
    preparedBlock = block;
    // 0 matches no factor, so the setProcessingFactor call below always runs and sets every
    // engine's rate.
    currentFactor = 0;
    // Clamped to the chain's one or two channels whatever the bus reports.
    preparedChannels = juce::jlimit (1, 2, getTotalNumOutputChannels());

    // Index 0 (1x) has no oversampler and keeps latency 0.
    int latencyForIndex[4] = {};
    // oversamplers[i] has i + 1 stages, giving factors 2, 4 and 8 for i = 0, 1, 2; processBlock
    // picks oversamplers[index - 1]. Each prepare builds them anew.
    for (int i = 0; i < 3; ++i)
    {
        auto os = std::make_unique<juce::dsp::Oversampling<float>> (
            (size_t) preparedChannels, (size_t) (i + 1),
            juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        os->initProcessing ((size_t) block);
        os->reset();
        // The oversampler's latency in host samples, rounded because the host takes a whole
        // number.
        latencyForIndex[i + 1] = juce::roundToInt (os->getLatencyInSamples());
        oversamplers[i] = std::move (os);
    }
    // processBlock re-initialises the oversamplers only for a host block longer than this.
    preparedHostBlock = block;

    // Every control starts at its parameter's value, without a ramp.
    controls.prepare (sampleRate, block);
    setControlTargets();
    controls.jumpToTargets();

    // 8 * block processing samples, so a block of up to block host samples fits at every factor.
    stage.prepare (preparedChannels, 8 * block);

    // The engines take the strips' current settings first, so that their hard rebuild in
    // prepare starts them there instead of ramping in from their own defaults.
    pushEqParameters (inputEq, EqStrip::input);
    // Both delta engines take the delta strip's settings; processCore filters the positive and
    // negative deltas with them as a pair.
    pushEqParameters (deltaPosEq, EqStrip::delta);
    pushEqParameters (deltaNegEq, EqStrip::delta);
    pushEqParameters (outputEq, EqStrip::output);
    // Prepared for the highest rate, 8 * sampleRate; setProcessingFactor below then sets the rate
    // actually in use.
    for (auto* eq : { &inputEq, &deltaPosEq, &deltaNegEq, &outputEq })
        eq->prepare (8.0 * sampleRate, preparedChannels, 8 * block, sampleRate, block);

    analyzerTap.prepare (sampleRate, 8 * block);
    // Brings the engines to the current oversampling rate, e.g. index 2 gives factor 4, 192000 Hz
    // at a 48000 Hz base.
    setProcessingFactor (1 << oversamplingIndexOf (chain.oversamplingParam));
    levelMeters.clear();

    // Last, because it marks the processor prepared and processBlock passes audio untouched until
    // then; it also reports the chosen oversampler's latency and applies a frequency limit that a
    // restore left waiting.
    reactions.prepared (sampleRate, latencyForIndex);
}

void TolvaneVintreyClipperProcessor::setProcessingFactor (int factor)
{
    // E.g. factor 8 at 44100 Hz gives 352800 Hz. currentFactor lets processBlock call this only
    // when the oversampling changes.
    const double rate = factor * baseRate;
    for (auto* eq : { &inputEq, &deltaPosEq, &deltaNegEq, &outputEq })
        eq->setSampleRate (rate);
    stage.setProcessingRate (rate);
    analyzerTap.configureForRate (rate);
    currentFactor = factor;
}

void TolvaneVintreyClipperProcessor::releaseResources()
{
    // A null entry is a slot no prepare has filled yet.
    for (auto& os : oversamplers)
        if (os != nullptr)
            os->reset();

    stage.reset();
}

void TolvaneVintreyClipperProcessor::reset()
{
    // Clears the running state of every engine and the meters; the rates set by
    // setProcessingFactor stay as they are.
    stage.reset();

    for (auto* eq : { &inputEq, &deltaPosEq, &deltaNegEq, &outputEq })
        eq->reset();

    for (auto& os : oversamplers)
        if (os != nullptr)
            os->reset();

    levelMeters.clear();
}

//==============================================================================
// The editor's interface

double TolvaneVintreyClipperProcessor::getProcessingSampleRate() const noexcept
{
    // Reads the reactions' atomics only, so the editor may call it while a host thread prepares.
    return reactions.getProcessingSampleRate();
}

void TolvaneVintreyClipperProcessor::getMeterLevels (float& inputLeft, float& inputRight, float& outputLeft,
                                                     float& outputRight) const noexcept
{
    levelMeters.getMeterLevels (inputLeft, inputRight, outputLeft, outputRight);
}

void TolvaneVintreyClipperProcessor::copyOutputHistory (float* left, float* right, int numSamples) const noexcept
{
    analyzerTap.copyOutputHistory (left, right, numSamples);
}

void TolvaneVintreyClipperProcessor::readAnalyzerFifo (float* dry, float* processed, float* historyLeft,
                                                       float* historyRight, int numSamples, float* peak) const noexcept
{
    analyzerTap.readAnalyzerFifo (dry, processed, historyLeft, historyRight, numSamples, peak);
}

//==============================================================================
// Block processing

void TolvaneVintreyClipperProcessor::setControlTargets() noexcept
{
    // A missing level parameter gives unity gain 1.
    const auto level = [] (const juce::AudioParameterFloat* p) { return p != nullptr ? decibelsToGainOrZero (p->get()) : 1.0f; };
    // Clamped to 0..1; a missing parameter gives the fallback, 0 for padX and 1 for padY.
    const auto unit = [] (const juce::AudioParameterFloat* p, float fallback) {
        return p != nullptr ? juce::jlimit (0.0f, 1.0f, p->get()) : fallback;
    };
    // Mutes and flips become multipliers: a mute that is on gives 0, a flip that is on gives -1,
    // otherwise each gives 1.
    const auto onValue = [] (const juce::AudioParameterBool* mute) { return isOn (mute) ? 0.0f : 1.0f; };
    const auto signValue = [] (const juce::AudioParameterBool* flip) { return isOn (flip) ? -1.0f : 1.0f; };

    // Clamped to the three modes 0..2; a missing parameter counts as mode 0.
    const auto opampMode = (OpampMode) (chain.opampModeParam != nullptr ? juce::jlimit (0, 2, chain.opampModeParam->getIndex()) : 0);
    const auto foldMode = (FoldMode) (chain.foldModeParam != nullptr ? chain.foldModeParam->getIndex() : 0);

    using C = ChainControls;
    controls.setTarget (C::thresholdAmp, level (chain.thresholdParam));
    controls.setTarget (C::inputGain, level (chain.inputGainDbParam));
    controls.setTarget (C::outputGain, level (chain.outputGainDbParam));
    controls.setTarget (C::deltaGain, level (chain.deltaParam));
    controls.setTarget (C::padX, unit (chain.saturationXParam, 0.0f));
    controls.setTarget (C::padY, unit (chain.saturationYParam, 1.0f));
    controls.setTarget (C::linearOn, onValue (chain.linearMuteParam));
    controls.setTarget (C::jfetOn, onValue (chain.jfetMuteParam));
    // Only the opampMode choice decides; opampBypass is not read here, the reactions keep it in
    // step with the mode.
    controls.setTarget (C::opampOn, opampMode == OpampMode::bypass ? 0.0f : 1.0f);
    controls.setTarget (C::xfmrOn, onValue (chain.xfmrMuteParam));
    controls.setTarget (C::jfetSign, signValue (chain.jfetFlipParam));
    controls.setTarget (C::xfmrSign, signValue (chain.xfmrFlipParam));
    controls.setTarget (C::opampRetro, opampMode == OpampMode::retro ? 1.0f : 0.0f);
    // phat1 is on in every fold mode but linear and phat2 only in phat2, so phat2 turns on both.
    controls.setTarget (C::phat1Amount, foldMode != FoldMode::linear ? 1.0f : 0.0f);
    controls.setTarget (C::phat2Amount, foldMode == FoldMode::phat2 ? 1.0f : 0.0f);
}

void TolvaneVintreyClipperProcessor::pushEqParameters (EqStripEngine& engine, EqStrip strip)
{
    const auto& params = stripParams[(size_t) strip];

    // A missing strip switch leaves the engine's strip bypass as it was.
    if (params.stripBypass != nullptr)
        engine.setStripBypassed (params.stripBypass->get());

    for (int i = 0; i < numEqBands; ++i)
    {
        const auto& b = params.bands[i];
        // A band is skipped when it is not in use or is bypassed; a missing inUse counts as not in
        // use, so that band stays bypassed. A missing field below leaves the engine's previous
        // setting.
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

// The delta EQ path runs while the delta strip is on and one of its bands is in use and not bypassed.
bool TolvaneVintreyClipperProcessor::isDeltaEqActive() const noexcept
{
    // A missing strip switch counts as on.
    const auto& delta = stripParams[(size_t) EqStrip::delta];
    if (isOn (delta.stripBypass))
        return false;
    for (const auto& b : delta.bands)
        if (isOn (b.inUse) && ! isOn (b.bypass))
            return true;
    return false;
}

ClipperPadStage::Controls TolvaneVintreyClipperProcessor::stageControls() const noexcept
{
    using C = ChainControls;
    // Each ramp field takes the control's values array for the block that controls.advance last
    // filled; only saturationBypassed is read straight from its parameter.
    ClipperPadStage::Controls c;
    c.thresholdAmp = controls.values (C::thresholdAmp);
    c.deltaGain = controls.values (C::deltaGain);
    c.phat1Amount = controls.values (C::phat1Amount);
    c.phat2Amount = controls.values (C::phat2Amount);
    c.padX = controls.values (C::padX);
    c.padY = controls.values (C::padY);
    c.linearOn = controls.values (C::linearOn);
    c.jfetOn = controls.values (C::jfetOn);
    c.opampOn = controls.values (C::opampOn);
    c.xfmrOn = controls.values (C::xfmrOn);
    c.jfetSign = controls.values (C::jfetSign);
    c.xfmrSign = controls.values (C::xfmrSign);
    c.opampRetro = controls.values (C::opampRetro);
    c.saturationBypassed = isOn (chain.saturationBypassParam);
    return c;
}

void TolvaneVintreyClipperProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // The plug-in makes no MIDI, so whatever the host passed is dropped.
    midi.clear();

    const int n = buffer.getNumSamples();
    const int numBufferChannels = buffer.getNumChannels();

    // Nothing to process, or nothing to process with yet: the audio passes untouched.
    if (n <= 0 || numBufferChannels <= 0 || ! reactions.isPrepared())
        return;

    // Bypassed: the audio passes untouched and nothing of the chain moves.
    if (isOn (chain.pluginBypassParam))
    {
        // The meters are still updated, so their levels keep moving while nothing is processed.
        levelMeters.decayWhileBypassed();
        return;
    }

    // Targets are read from the parameters once per block; controls.advance below ramps towards
    // them.
    setControlTargets();

    const int index = oversamplingIndexOf (chain.oversamplingParam);
    const int factor = 1 << index;
    // A change of oversampling between blocks retunes every engine's rate before this block runs.
    if (factor != currentFactor)
        setProcessingFactor (factor);

    // Every block hands the EQ engines the strips' current settings.
    pushEqParameters (inputEq, EqStrip::input);
    pushEqParameters (deltaPosEq, EqStrip::delta);
    pushEqParameters (deltaNegEq, EqStrip::delta);
    pushEqParameters (outputEq, EqStrip::output);

    // The chain runs at most the channels its oversamplers and buffers were prepared for; any
    // further channel is silenced.
    const int ch = juce::jmin (juce::jlimit (1, 2, numBufferChannels), preparedChannels);
    // Channels from ch on are zeroed; a buffer already marked cleared is silent and left alone.
    if (! buffer.hasBeenCleared())
        for (int c = ch; c < numBufferChannels; ++c)
            buffer.clear (c, 0, n);

    // A non-finite input sample would poison every recursive state downstream: it becomes 0.
    for (int c = 0; c < ch; ++c)
    {
        float* x = buffer.getWritePointer (c);
        // The comparison is false for NaN and both infinities, so exactly those become 0 while
        // every finite sample passes.
        for (int i = 0; i < n; ++i)
            x[i] = std::abs (x[i]) <= std::numeric_limits<float>::max() ? x[i] : 0.0f;
    }

    // Advances by n base samples; each value is then held for factor processing samples.
    controls.advance (n);

    // Work buffers for the block at the processing rate (allocating only for a longer block than
    // any before).
    const int total = n * factor;
    // total processing samples, e.g. 512 host samples at 4x need 2048.
    stage.ensureCapacity (total);
    analyzerTap.ensureCapacity (total);

    // At 1x the host buffer is processed in place and no oversampler is touched.
    if (factor == 1)
    {
        processCore (buffer, n, ch, 1);
        return;
    }

    // A block longer than any prepared for re-initialises all three oversamplers and clears their
    // state, then remembers the new length.
    if (n > preparedHostBlock)
    {
        for (auto& os : oversamplers)
        {
            os->initProcessing ((size_t) n);
            os->reset();
        }
        preparedHostBlock = n;
    }

    // index is 1..3 here because factor is not 1.
    auto& os = *oversamplers[index - 1];
    auto hostBlock = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) ch).getSubBlock (0, (size_t) n);
    // Only ch channels and n samples go up; up holds n * factor samples in the oversampler's own
    // storage.
    auto up = os.processSamplesUp (juce::dsp::AudioBlock<const float> (hostBlock));

    // The second pointer is null for mono; wrapped only points at the oversampler's data, so
    // processCore writes into it without a copy.
    float* channelData[2] = { up.getChannelPointer (0), ch > 1 ? up.getChannelPointer (1) : nullptr };
    juce::AudioBuffer<float> wrapped (channelData, ch, (int) up.getNumSamples());
    processCore (wrapped, total, ch, factor);

    // Brings the processed data back down into the host buffer's first ch channels.
    os.processSamplesDown (hostBlock);
}

void TolvaneVintreyClipperProcessor::processCore (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels,
                                                  int factor)
{
    // Each base-rate control value is held for factor processing samples, so numBase equals the
    // host block length and k is the same at every factor: e.g. 512 samples at 48000 Hz gives 1 -
    // exp(-512 / 14400), about 0.035.
    const int hold = factor;
    const int numBase = numSamples / hold;
    const int ch = numChannels;

    // The level change's coefficient: a 300 ms time constant per block.
    const float k = 1.0f - std::exp ((float) (-(double) numSamples / ((double) hold * baseRate * 0.3)));

    const float* inputGain = controls.values (ChainControls::inputGain);
    // Unity gain needs one measurement; otherwise the raw peak is taken before the gain and the
    // meters' input level after it.
    if (isUnityOver (inputGain, numBase))
    {
        // The gain changes nothing: the raw input peak is the input meters' peak.
        levelMeters.measureInputAtUnityGain (buffer, ch, numSamples);
    }
    else
    {
        levelMeters.takeRawInputPeak (buffer, ch, numSamples);
        applyHeldGain (buffer, ch, numBase, hold, inputGain);
        levelMeters.measureInput (buffer, ch, numSamples);
    }

    // The dry capture comes after the input EQ, so the analyzer's dry signal includes it.
    inputEq.process (buffer, numBase, hold);

    const bool capture = analyzerTap.isCapturing();
    if (capture)
        analyzerTap.captureDry (buffer, ch, numSamples);

    const auto stageInput = stageControls();
    // On the delta path the stage splits out positive and negative deltas, both are filtered in
    // one pass, and the stage then finishes the path.
    if (isDeltaEqActive())
    {
        stage.splitDeltas (buffer, ch, numBase, hold, stageInput);
        // The two delta strips share their settings: one pass filters both.
        EqStripEngine::processPair (deltaPosEq, stage.getPositiveDeltas(), deltaNegEq, stage.getNegativeDeltas(),
                                    numBase, hold);
        stage.processDeltaPath (buffer, ch, numBase, hold, stageInput);
    }
    else
    {
        // When nothing after the clipper changes its output but the final clip, the clipper may wait
        // for the block's last pass, where it runs beside the meters and the captures.
        const float* outputGain = controls.values (ChainControls::outputGain);
        // Waiting needs an output EQ that passes audio through, an output gain of 1 over the whole
        // block, and, when capturing, a tap that can work in runs for this length.
        const bool clipMayWait = outputEq.passesAudioThrough() && isUnityOver (outputGain, numBase)
                                 && (! capture || analyzerTap.canTapInRuns (numSamples));
        stage.processPlain (buffer, ch, numBase, hold, stageInput, clipMayWait);
    }

    outputEq.process (buffer, numBase, hold);
    // A clip left waiting is finished by finishWithClipper, which meters, captures and clips
    // itself, so the ordinary tail below is skipped.
    if (const auto* clip = stage.waitingClip())
    {
        finishWithClipper (*clip, buffer, ch, numSamples, k, capture);
        return;
    }

    // Output gain first, then the output meters, whose level changes by k.
    applyHeldGain (buffer, ch, numBase, hold, controls.values (ChainControls::outputGain));
    // The clip to full scale changes nothing when every sample lies within it already.
    if (! levelMeters.measureOutput (buffer, ch, numSamples, k))
        for (int c = 0; c < ch; ++c)
            clipToFullScale (buffer.getWritePointer (c), numSamples);

    // The processed capture sees the output after the final clip.
    if (capture)
        analyzerTap.captureProcessed (buffer, ch, numSamples);
}

// The block's last pass when the clipper's output is the block's output: the clipper with its
// followers, the output meters and the captures in one pass (in runs where no ring wraps), then the
// final clip where it changes anything.
void TolvaneVintreyClipperProcessor::finishWithClipper (const ClipperPadStage::WaitingClip& clip,
                                                        juce::AudioBuffer<float>& buffer, int numChannels,
                                                        int numSamples, float k, bool capture) noexcept
{
    // Working copies of the clipper's follower states; finishWaitingClip stores them back after
    // every run, so each run continues from the state the previous one left.
    float low[2] = { clip.low[0], clip.low[1] }, fast[2] = { clip.fast[0], clip.fast[1] };

    clipperPadKernels::FollowTap io;
    // For mono both pointers name channel 0, and io.mono tells the kernel to use only one.
    float* x[2] = { buffer.getWritePointer (0), buffer.getWritePointer (numChannels > 1 ? 1 : 0) };
    io.mono = numChannels == 1;
    float peak[2] = { 0.0f, 0.0f };
    bool within = true;

    // Each pass runs from sample from for count samples; peak and within build up across all
    // passes.
    const auto pass = [&] (int from, int count) {
        io.x[0] = x[0] + from;
        io.x[1] = x[1] + from;
        clipperPadKernels::clipFollowAndTap (io, count, capture, clip.fold, clip.addZero, low, fast, clip.lowCoeff,
                                             clip.fastCoeff, peak, within);
    };

    if (capture)
    {
        AnalyzerTap::TapRun runs[3];
        // At most three runs, split where a capture ring wraps; finishTapRuns then moves the tap
        // past numSamples.
        const int numRuns = analyzerTap.tapRuns (numSamples, runs);
        for (int r = 0; r < numRuns; ++r)
        {
            io.dry = runs[r].dry;
            io.dryRing = runs[r].dryRing;
            io.processedRing = runs[r].processedRing;
            io.historyLeft = runs[r].historyLeft;
            io.historyRight = runs[r].historyRight;
            pass (runs[r].from, runs[r].count);
        }
        analyzerTap.finishTapRuns (numSamples);
    }
    else
    {
        pass (0, numSamples);
    }

    stage.finishWaitingClip (low, fast);
    // Mono reports its one peak for both output meters.
    levelMeters.takeOutputPeaks (peak[0], numChannels > 1 ? peak[1] : peak[0], k);
    // within stays true only when every sample lay within full scale, and then the final clip is
    // skipped.
    if (! within)
        for (int c = 0; c < numChannels; ++c)
            clipToFullScale (buffer.getWritePointer (c), numSamples);
}

//==============================================================================
// State chunk and parameter reactions

void TolvaneVintreyClipperProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A reaction's write reaches the parameter tree only with its announcement.
    stateChunk.save (destData, [this] (juce::ValueTree& copy) { reactions.writeUnannouncedValues (copy); });
}

// restore is handed tellListeners to notify the state-restore listeners; the reactions resync the
// opamp pair and the frequency limit only when restore reports success.
void TolvaneVintreyClipperProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto tellListeners = [this] { stateRestoreListeners.call ([] (StateRestoreListener& l) { l.stateRestoreStarting(); }); };
    if (stateChunk.restore (data, sizeInBytes, tellListeners))
        reactions.stateRestored();
}

void TolvaneVintreyClipperProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Runs on the thread that wrote the parameter, the audio thread included; the reactions never
    // wait for another thread.
    reactions.parameterChanged (parameterID, newValue);
}

void TolvaneVintreyClipperProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    // The normalised value is converted to the parameter's own range, e.g. 1/3 for a choice of
    // four items becomes index 1; a parameter that is not ranged is ignored.
    if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (getParameters()[parameterIndex]))
        parameterChanged (p->paramID, p->convertFrom0to1 (newValue));
}
