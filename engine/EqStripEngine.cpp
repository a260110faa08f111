/*
 * Runs a strip of equalizer bands over a buffer of one or more channels, at a processing rate of a
 * whole factor times a base rate. Setters only record band settings and mark them dirty.
 * rebuildIfDirty turns each band into one or more filter sections: it designs them on channel 0,
 * the only channel that smooths coefficient changes, copies them to the other channels, then lists
 * each channel's active sections in band order. Processing packs channels in pairs into four-wide
 * lanes, steps channel 0's ramps once per base sample, and runs every section over the lanes.
 * finishPass then copies channel 0's coefficients to the rest and flushes tiny or non-finite
 * states.
 */
#include "engine/EqStripEngine.h"

#include "engine/SmoothedTarget.h"
#include "engine/simd/Simd.h"

#include <algorithm>
#include <cmath>

namespace
{
// A section's integrator state is near enough to zero to be dropped, or is not a number at all
// (NaN or an infinity from a broken input): either way it restarts from zero.
inline void flushState (float& v) noexcept
{
    // The negated range test also sends NaN, which fails every comparison, to the reset; e.g. v =
    // 5e-9 becomes zero, while v = -2e-8 is kept.
    if (! (v < -1.0e-8f || v > 1.0e-8f) || ! std::isfinite (v))
        v = 0.0f;
}

// Filters a chunk of two channels through one state-variable section: numSteps runs of
// samplesPerStep samples, run k with the coefficients steps[k] (one entry for steady
// coefficients, one per base sample while a ramp runs). Both lanes use the same coefficients
// (channel 0's) and the same operation order, so equal inputs give bit-equal outputs.
// lane[i][0] and lane[i][1] are the two channels' samples.
inline void svfTwoLanes (const EqSvfCoefficients* steps, int numSteps, int samplesPerStep, float (*lane)[4],
                         float& s1a, float& s2a, float& s1b, float& s2b) noexcept
{
    using simd::F4;
    const F4 two = simd::splat<F4> (2.0f);
    // The two channels' states sit in lanes 0 and 1; lanes 2 and 3 start at zero and their results
    // are dropped.
    F4 z1 = simd::set4 (s1a, s1b, 0.0f, 0.0f);
    F4 z2 = simd::set4 (s2a, s2b, 0.0f, 0.0f);

    for (int k = 0; k < numSteps; ++k)
    {
        const auto& c = steps[k];
        const F4 g = simd::splat<F4> (c.g), a1 = simd::splat<F4> (c.a1), a2 = simd::splat<F4> (c.a2);
        const F4 m0 = simd::splat<F4> (c.m0), m1 = simd::splat<F4> (c.m1), m2 = simd::splat<F4> (c.m2);
        // Run k starts k * samplesPerStep samples into the chunk; with steady coefficients
        // numSteps is 1 and samplesPerStep is the whole chunk, so one run covers it.
        auto* run = lane + k * samplesPerStep;

        for (int i = 0; i < samplesPerStep; ++i)
        {
            const F4 x = simd::loadAligned (run[i]);
            // Trapezoidal state-variable update: bp and lp come from the two integrator states,
            // the output mixes input, bp and lp by m0..m2, and each state becomes twice its new
            // output minus its old value.
            const F4 bp = a1 * z1 + a2 * (x - z2);
            const F4 lp = z2 + g * bp;
            const F4 y = m0 * x + m1 * bp + m2 * lp;
            z1 = two * bp - z1;
            z2 = two * lp - z2;
            simd::storeAligned (run[i], y);
        }
    }

    // The vectors go through aligned temporaries so lanes 0 and 1 can be read back as the new
    // states.
    alignas (16) float out1[4], out2[4];
    simd::storeAligned (out1, z1);
    simd::storeAligned (out2, z2);
    s1a = out1[0]; s1b = out1[1];
    s2a = out2[0]; s2b = out2[1];
}

} // namespace

//==============================================================================
void EqFilterStage::prepare (const juce::dsp::ProcessSpec& processSetup, double baseRate, double rampSeconds)
{
    onePole.prepare (processSetup);
    // Kept so every later cutoff is clamped against the rate the one-pole now runs at.
    onePoleRate = processSetup.sampleRate;
    // The one-pole keeps its cutoff across a rate change; keep it valid at the new rate.
    onePole.setCutoffFrequency (eqClampOnePoleCutoff (onePole.getCutoffFrequency(), onePoleRate));
    lastOnePoleOutput = 0.0f;

    // Floored at 1000 Hz so the section design never sees a zero or tiny rate.
    svf.sampleRate = std::max (processSetup.sampleRate, 1000.0);
    svf.clearState();
    // The caller sets smoothingEnabled before prepare; prepareSections does so for channel 0 only.
    svf.smoothingEnabled = smoothingEnabled;

    // Ramps need a usable base rate and length: they advance once per base sample for rampSeconds.
    // The gain ramp starts at the present gain, so preparing causes no jump.
    if (baseRate > 1.0 && rampSeconds > 0.0)
    {
        rampsPrepared = true;
        if (smoothingEnabled)
        {
            svf.rampsReady = true;
            svf.gRamp.reset (baseRate, rampSeconds);
            svf.kRamp.reset (baseRate, rampSeconds);
            svf.gainRamp.reset (baseRate, rampSeconds);
            svf.gainRamp.setCurrentAndTargetValue (svf.gain);
            cutoffRamp.reset (baseRate, rampSeconds);
            // A cutoff ramp must never start above the new rate's limit.
            cutoffRamp.setCurrentAndTargetValue (eqClampOnePoleCutoff (cutoffRamp.getTargetValue(), onePoleRate));
        }
    }
    else
    {
        // Without ramps, configure sets one-pole cutoffs directly.
        rampsPrepared = false;
    }
}

void EqFilterStage::setOnePoleCutoff (float hz)
{
    onePole.setCutoffFrequency (eqClampOnePoleCutoff (hz, onePoleRate));
}

void EqFilterStage::configure (const EqSectionSpec& design, bool immediate)
{
    // A section that does not smooth always jumps straight to the new design.
    immediate = immediate || ! smoothingEnabled;

    if (design.kind == EqSectionKind::onePoleLowPass || design.kind == EqSectionKind::onePoleHighPass)
    {
        const bool lowPass = design.kind == EqSectionKind::onePoleLowPass;
        kind = lowPass ? EqStageKind::onePoleLowPass : EqStageKind::onePoleHighPass;
        onePole.setType (lowPass ? juce::dsp::FirstOrderTPTFilterType::lowpass
                                 : juce::dsp::FirstOrderTPTFilterType::highpass);
        const auto fc = eqClampOnePoleCutoff (design.freqHz, onePoleRate);

        // Three cases. Without smoothing the cutoff is set and cutoffRamp is left alone. With no
        // ramps or a hard change, the cutoff is set and the ramp pinned there, so a later ramp
        // starts from it. Otherwise the ramp is retargeted and the filter takes the ramp's current
        // value; processChunk then steps it toward fc.
        if (! smoothingEnabled)
            setOnePoleCutoff (fc);
        else if (! rampsPrepared || immediate)
        {
            setOnePoleCutoff (fc);
            cutoffRamp.setCurrentAndTargetValue (fc);
        }
        else
        {
            setSmoothedTarget (cutoffRamp, fc);
            setOnePoleCutoff (cutoffRamp.getCurrentValue());
        }
        return;
    }

    kind = EqStageKind::stateVariable;
    // Every other kind is a state-variable section designed at svf.sampleRate; applyDesign gets
    // the immediate flag.
    svf.applyDesign (designSvfSection (design.kind, svf.sampleRate, design.freqHz, design.q, design.gainDb), immediate);
}

void EqFilterStage::copyCoefficientsFrom (const EqFilterStage& source)
{
    // Copies the design only; states and ramps stay this section's own.
    kind = source.kind;
    if (isStateVariable())
    {
        svf.g = source.svf.g;
        svf.k = source.svf.k;
        svf.a1 = source.svf.a1;
        svf.a2 = source.svf.a2;
        svf.m0 = source.svf.m0;
        svf.m1 = source.svf.m1;
        svf.m2 = source.svf.m2;
        svf.mode = source.svf.mode;
        svf.gain = source.svf.gain;
        return;
    }

    // Type and cutoff are set only when they differ, so an unchanged one-pole is left as it is.
    if (onePole.getType() != source.onePole.getType())
        onePole.setType (source.onePole.getType());
    if (onePole.getCutoffFrequency() != source.onePole.getCutoffFrequency())
        setOnePoleCutoff (source.onePole.getCutoffFrequency());
}

void EqFilterStage::clearState() noexcept
{
    // Zeros the filter memories; coefficients and ramps are kept.
    onePole.reset();
    svf.clearState();
    lastOnePoleOutput = 0.0f;
}

//==============================================================================
EqStripEngine::EqStripEngine()
{
    // Default centre frequencies, one per band from 62 Hz to 14 kHz, each a bell at 0 dB.
    static constexpr float defaultFrequencies[8] = { 62.0f, 125.0f, 250.0f, 500.0f, 1200.0f, 3000.0f, 7000.0f, 14000.0f };
    for (size_t b = 0; b < 8; ++b)
    {
        bands[b] = EqBandSettings {};
        bands[b].type = EqBandType::bell;
        bands[b].freqHz = defaultFrequencies[b];
        bands[b].gainDb = 0.0f;
        bands[b].q = 0.70710677f;
        bands[b].slopeOrder = 1;
    }
    // Reserved so filling the cascade list need not allocate while it stays within six entries.
    cascadeSpecs.reserve (6);
}

EqStripEngine::~EqStripEngine() = default;

void EqStripEngine::prepare (double maxRate, int newNumChannels, int newMaxBlockSize, double newBaseRate, int newBaseBlockSize)
{
    // A non-finite rate falls back to 48000 and any other is floored at 1000 Hz; the base rate is
    // floored at 1.
    processingRate = std::isfinite (maxRate) ? std::max (maxRate, 1000.0) : 48000.0;
    maxBlockSize = std::max (newMaxBlockSize, 1);
    baseBlockSize = std::max (newBaseBlockSize, 1);
    baseRate = std::isfinite (newBaseRate) ? std::max (newBaseRate, 1.0) : 48000.0;
    numChannels = std::max (newNumChannels, 0);

    channels.resize ((size_t) numChannels);
    // One lane block per channel pair, at least one; e.g. 5 channels give 3 pairs, the last with
    // no right channel.
    laneScratch.resize ((size_t) std::max (1, (numChannels + 1) / 2));
    // processChunk keeps up to maxChunk ramp steps per section, starting at section index times
    // maxChunk.
    stepScratch.resize ((size_t) (numBands * sectionsPerBand * maxChunk));
    laneCoefficientScratch.resize ((size_t) (numBands * sectionsPerBand * maxChunk));
    laneStateScratch.resize ((size_t) (numBands * sectionsPerBand));
    for (auto& channel : channels)
    {
        for (auto& list : channel.bandSections)
            list.resize ((size_t) sectionsPerBand);
        channel.activeSections.clear();
        channel.activeSections.reserve ((size_t) (numBands * sectionsPerBand));
    }
    prepareSections();

    // Every band is flagged and dirty, so the rebuild below is hard: states cleared and
    // coefficients set without ramping.
    activeSectionCount.fill (1);
    cascadeSpecs.reserve (6);
    dirty = true;
    bandNeedsRebuild.fill (true);
    rebuildIfDirty();
    justPrepared = true;
}

void EqStripEngine::prepareSections()
{
    const juce::dsp::ProcessSpec processSetup { processingRate, (juce::uint32) maxBlockSize, 1 };
    // A ramp lasts one base block; e.g. 512 samples at 48000 Hz gives about 10.7 ms.
    const auto rampSeconds = (double) baseBlockSize / baseRate;

    for (size_t c = 0; c < channels.size(); ++c)
        for (auto& list : channels[c].bandSections)
            for (auto& section : list)
            {
                // Only channel 0 smooths; the other channels copy its coefficients.
                section.smoothingEnabled = (c == 0);
                section.prepare (processSetup, baseRate, rampSeconds);
            }
}

void EqStripEngine::setSampleRate (double rate)
{
    // A non-finite rate is ignored, and after the 1000 Hz floor a change under 1e-6 Hz is too.
    // Otherwise sections are re-prepared, which clears their states, and the bands rebuilt.
    if (! std::isfinite (rate))
        return;
    const auto r = std::max (rate, 1000.0);
    if (std::abs (r - processingRate) < 1.0e-6)
        return;

    processingRate = r;
    prepareSections();
    dirty = true;

    // Right after prepare the states are clear anyway: the new rate's coefficients apply at once
    // instead of sweeping from the preparation rate's design.
    if (justPrepared)
        bandNeedsRebuild.fill (true);
    // Later rate changes rebuild softly, so channel 0's armed sections reach the new design
    // through their ramps.
    justPrepared = false;

    rebuildIfDirty();
}

void EqStripEngine::setStripBypassed (bool shouldBeBypassed) noexcept
{
    stripBypassed = shouldBeBypassed;
}

void EqStripEngine::setBandBypassed (int band, bool shouldBeBypassed)
{
    // Bypass only edits the active lists; the band's sections keep their state and coefficients
    // for when it returns.
    if (band < 0 || band >= numBands || bandBypassed[(size_t) band] == shouldBeBypassed)
        return;
    bandBypassed[(size_t) band] = shouldBeBypassed;
    rebuildActiveLists();
}

void EqStripEngine::setBandType (int band, EqBandType type) noexcept
{
    if (band < 0 || band >= numBands)
        return;
    // The type is normalised before comparing; a real change forces a hard rebuild of the band.
    type = eqBandTypeFromIndex ((int) type);
    auto& b = bands[(size_t) band];
    if (b.type == type)
        return;
    b.type = type;
    bandNeedsRebuild[(size_t) band] = true;
    dirty = true;
}

void EqStripEngine::setBandFrequency (int band, float hz) noexcept
{
    if (band < 0 || band >= numBands || ! std::isfinite (hz))
        return;
    auto& b = bands[(size_t) band];
    const auto old = b.freqHz;
    // A relative dead band: at 1000 Hz the threshold is 1.25e-4 * 1000 = 0.125 Hz, so a 0.1 Hz
    // move is ignored; while both values are under 120 Hz the 0.015 Hz floor applies.
    const auto threshold = std::max (0.015f, 1.25e-4f * std::max ({ 80.0f, std::abs (hz), std::abs (old) }));
    if (std::abs (old - hz) <= threshold)
        return;
    b.freqHz = hz;
    dirty = true;
}

void EqStripEngine::setBandGain (int band, float dB) noexcept
{
    if (band < 0 || band >= numBands || ! std::isfinite (dB))
        return;
    auto& b = bands[(size_t) band];
    // Gain changes under 1e-4 dB are ignored.
    if (std::abs (b.gainDb - dB) < 1.0e-4f)
        return;
    b.gainDb = dB;
    dirty = true;
}

void EqStripEngine::setBandQ (int band, float q) noexcept
{
    if (band < 0 || band >= numBands || ! std::isfinite (q))
        return;
    auto& b = bands[(size_t) band];
    const auto old = b.q;
    // At q = 10 the threshold is 1.5e-3; while both values stay under about 8.33 the 0.00125 floor
    // applies.
    const auto threshold = std::max (0.00125f, 1.5e-4f * std::max ({ 0.70710677f, std::abs (q), std::abs (old) }));
    if (std::abs (old - q) <= threshold)
        return;
    b.q = q;
    dirty = true;
}

void EqStripEngine::setBandSlopeOrder (int band, int order) noexcept
{
    if (band < 0 || band >= numBands)
        return;
    order = juce::jlimit (1, 8, order);
    auto& b = bands[(size_t) band];
    if (b.slopeOrder == order)
        return;
    b.slopeOrder = order;
    // Only low- and high-pass bands use the slope, so only they need a hard rebuild.
    if (isLowOrHighPass (b.type))
        bandNeedsRebuild[(size_t) band] = true;
    dirty = true;
}

//==============================================================================
void EqStripEngine::rebuildIfDirty()
{
    if (! dirty)
        return;
    dirty = false;

    const auto r = processingRate;
    // Half the rate less 1 Hz, e.g. 23999 at 48000; top never drops below 4.
    const auto nyq = (float) (std::max (r, 1.0) * 0.5 - 1.0);
    const auto top = std::max (nyq, 4.0f);

    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        const auto& band = bands[b];
        const auto type = band.type;
        // e.g. 0.5 Hz becomes 1 Hz, and 30 kHz at a 48 kHz rate becomes 23999.
        const auto fc = band.freqHz < 1.0f ? 1.0f : std::min (band.freqHz, top);
        // Limits Q for the bell, shelf, notch and band-pass designs; the cascade gets the band's
        // raw Q.
        const auto q = juce::jlimit (0.05f, 40.0f, band.q);

        // The sections of the band: a Butterworth cascade for Low-pass and High-pass, a notch and
        // a bell for Notch, else one section of the band's own kind.
        EqSectionSpec single[2];
        const EqSectionSpec* designs = single;
        int count = 1;

        if (isLowOrHighPass (type))
        {
            // The cascade floor scales with the rate, e.g. 0.048 Hz at 48000.
            const auto lowest = (float) (r * 1.0e-6);
            const auto cutoff = fc < lowest ? lowest : std::min (fc, nyq);
            designButterworthCascade (r, cutoff, type, juce::jlimit (1, 8, (int) band.slopeOrder), band.q, cascadeSpecs);
            designs = cascadeSpecs.data();
            count = (int) cascadeSpecs.size();
        }
        else if (type == EqBandType::notch)
        {
            single[0] = { EqSectionKind::notch, fc, q, 0.0f };
            single[1] = { EqSectionKind::bell, fc, q, band.gainDb };
            count = 2;
        }
        else
        {
            const auto kind = type == EqBandType::lowShelf  ? EqSectionKind::lowShelf
                            : type == EqBandType::highShelf ? EqSectionKind::highShelf
                            : type == EqBandType::bandPass  ? EqSectionKind::bandPass
                                                            : EqSectionKind::bell;
            single[0] = { kind, fc, q, band.gainDb };
        }
        // Never more sections than each band's list holds.
        count = juce::jlimit (0, sectionsPerBand, count);

        // A change in section count, or a flagged band, clears states and sets coefficients at
        // once, so no section ramps from a design it never had; otherwise states are kept and
        // channel 0 ramps.
        const bool hard = count != activeSectionCount[b] || bandNeedsRebuild[b];
        activeSectionCount[b] = count;
        bandNeedsRebuild[b] = false;

        for (size_t c = 0; c < channels.size(); ++c)
        {
            auto& list = channels[c].bandSections[b];
            for (size_t j = 0; j < (size_t) count && j < list.size(); ++j)
            {
                auto& section = list[j];
                if (hard)
                    section.clearState();

                // Channel 0 designs; each other channel copies channel 0's coefficients as they
                // stand after configure.
                if (c == 0)
                    section.configure (designs[j], hard);
                else
                    section.copyCoefficientsFrom (channels[0].bandSections[b][j]);
            }
        }
    }

    rebuildActiveLists();
}

void EqStripEngine::rebuildActiveLists()
{
    // Every channel's list covers the same bands and counts, so index j is the same section on
    // every channel; processChunk and processPair rely on this.
    for (auto& channel : channels)
    {
        channel.activeSections.clear();
        for (size_t b = 0; b < (size_t) numBands; ++b)
        {
            if (bandBypassed[b] || activeSectionCount[b] < 0)
                continue;
            auto& list = channel.bandSections[b];
            const auto n = std::min ({ (size_t) activeSectionCount[b], (size_t) sectionsPerBand, list.size() });
            for (size_t j = 0; j < n; ++j)
                channel.activeSections.push_back (&list[j]);
        }
    }
}

//==============================================================================
void EqStripEngine::processChunk (float* const* channelData, int numCh, int baseStart, int numBase, int factor) noexcept
{
    // Precondition: numCh does not exceed the prepared channels and count fits the lane blocks.
    // Chunk samples start at baseStart * factor and number numBase * factor.
    const auto& chain0 = channels[0].activeSections;
    const auto numSections = chain0.size();
    const int numPairs = (numCh + 1) / 2;
    const int count = numBase * factor;
    const int offset = baseStart * factor;

    for (int p = 0; p < numPairs; ++p)
    {
        auto& lane = laneScratch[(size_t) p].v;
        const auto* left = channelData[2 * p] + offset;
        const auto* right = 2 * p + 1 < numCh ? channelData[2 * p + 1] + offset : nullptr;
        for (int i = 0; i < count; ++i)
        {
            lane[i][0] = left[i];
            // With an odd channel count the last pair's right lane is zero-filled and never
            // written back.
            lane[i][1] = right != nullptr ? right[i] : 0.0f;
        }
    }

    // Ramp steps first, for every ramping state-variable section: they do not depend on the
    // audio, so the processor can work them out ahead of the filter chains.
    bool stepped[numBands * sectionsPerBand];
    for (size_t j = 0; j < numSections; ++j)
    {
        auto& source = *chain0[j];
        auto& svf = source.svf;
        // Only channel 0's state-variable sections that are ramping get steps.
        stepped[j] = source.isStateVariable() && source.smoothingEnabled && svf.rampsReady && svf.isRamping();
        if (! stepped[j])
            continue;

        // One ramp step per base sample; each step holds for the factor's samples.
        auto* steps = stepScratch.data() + j * (size_t) maxChunk;
        // e.g. numBase 8 and factor 4 give 8 steps, each held for 4 samples.
        for (int k = 0; k < numBase; ++k)
            svf.advanceRamps (steps[k]);
    }

    for (size_t j = 0; j < numSections; ++j)
    {
        auto& source = *chain0[j];

        if (source.isStateVariable())
        {
            const auto& svf = source.svf;
            const EqSvfCoefficients steady { svf.g, svf.a1, svf.a2, svf.m0, svf.m1, svf.m2 };
            // A section not ramping runs on one steady set over the whole chunk.
            const auto* steps = stepped[j] ? stepScratch.data() + j * (size_t) maxChunk : &steady;
            const int numSteps = stepped[j] ? numBase : 1;
            const int samplesPerStep = stepped[j] ? factor : count;

            for (int p = 0; p < numPairs; ++p)
            {
                auto& a = *channels[(size_t) (2 * p)].activeSections[j];
                const bool pair = 2 * p + 1 < numCh;
                // A pair without a second channel sends lane 1's states to these spares, which are
                // discarded.
                float spare1 = 0.0f, spare2 = 0.0f;
                auto* b = pair ? channels[(size_t) (2 * p + 1)].activeSections[j] : nullptr;
                auto& bs1 = b != nullptr ? b->svf.s1[0] : spare1;
                auto& bs2 = b != nullptr ? b->svf.s2[0] : spare2;
                auto& lane = laneScratch[(size_t) p].v;

                svfTwoLanes (steps, numSteps, samplesPerStep, lane, a.svf.s1[0], a.svf.s2[0], bs1, bs2);
            }
            continue;
        }

        // One-pole: each channel keeps its own filter object, so a cutoff step is handed to the
        // other channels before the samples it holds for.
        for (int k = 0; k < numBase; ++k)
        {
            // Channel 0's cutoff ramp advances once per base sample, and the step is copied to
            // every other channel first.
            if (source.smoothingEnabled && source.rampsPrepared && source.cutoffRamp.isSmoothing())
            {
                source.setOnePoleCutoff (source.cutoffRamp.getNextValue());
                for (int c = 1; c < numCh; ++c)
                    channels[(size_t) c].activeSections[j]->copyCoefficientsFrom (source);
            }

            for (int c = 0; c < numCh; ++c)
            {
                auto& stage = *channels[(size_t) c].activeSections[j];
                auto& lane = laneScratch[(size_t) (c / 2)].v;
                const int l = c & 1;
                for (int i = k * factor; i < (k + 1) * factor; ++i)
                    lane[i][l] = stage.onePole.processSample (0, lane[i][l]);
                // The last output of each base step, checked for NaN or infinity in flushStates.
                stage.lastOnePoleOutput = lane[(k + 1) * factor - 1][l];
            }
        }
    }

    // Writes each pair's lanes back into the buffer at the chunk's offset.
    for (int p = 0; p < numPairs; ++p)
    {
        const auto& lane = laneScratch[(size_t) p].v;
        auto* left = channelData[2 * p] + offset;
        for (int i = 0; i < count; ++i)
            left[i] = lane[i][0];
        if (2 * p + 1 < numCh)
        {
            auto* right = channelData[2 * p + 1] + offset;
            for (int i = 0; i < count; ++i)
                right[i] = lane[i][1];
        }
    }
}

void EqStripEngine::flushStates (int numCh) noexcept
{
    // Only the channels just processed are flushed.
    for (int c = 0; c < numCh; ++c)
        for (auto* s : channels[(size_t) c].activeSections)
        {
            s->onePole.snapToZero();
            // An infinite or NaN one-pole state shows in its output; restart it from zero.
            if (! std::isfinite (s->lastOnePoleOutput))
            {
                s->onePole.reset();
                s->lastOnePoleOutput = 0.0f;
            }
            for (auto& v : s->svf.s1) flushState (v);
            for (auto& v : s->svf.s2) flushState (v);
        }
}

bool EqStripEngine::processingRange (const juce::AudioBuffer<float>& buffer, int numBaseSamples, int factor,
                                     int& ch, int& f, int& numBase) const noexcept
{
    // e.g. 100 base samples at factor 4 in a 300-sample buffer give numBase 75.
    ch = std::min (numChannels, buffer.getNumChannels());
    f = juce::jlimit (1, maxFactor, factor);
    numBase = 0;
    if (numBaseSamples < 1 || buffer.getNumSamples() < 1 || ch < 1 || channels.empty())
        return false;

    // Never past the end of the buffer, whatever the caller says.
    jassert (numBaseSamples * f <= buffer.getNumSamples());
    numBase = std::min (numBaseSamples, buffer.getNumSamples() / f);
    return numBase >= 1;
}

void EqStripEngine::finishPass (int numCh) noexcept
{
    // The state-variable sections of the other channels ran on channel 0's coefficients; they
    // take them over now so that every channel holds what it filtered with.
    const auto& chain0 = channels[0].activeSections;
    for (size_t c = 1; c < channels.size(); ++c)
    {
        auto& chain = channels[c].activeSections;
        for (size_t j = 0; j < chain.size() && j < chain0.size(); ++j)
            chain[j]->copyCoefficientsFrom (*chain0[j]);
    }

    flushStates (numCh);
}

bool EqStripEngine::passesAudioThrough()
{
    rebuildIfDirty();
    // True when bypassed, unprepared, or channel 0 has no active section, e.g. when every band is
    // bypassed.
    return stripBypassed || channels.empty() || channels[0].activeSections.empty();
}

void EqStripEngine::process (juce::AudioBuffer<float>& buffer, int numBaseSamples, int factor)
{
    rebuildIfDirty();
    // Any rate change from here on rebuilds softly.
    justPrepared = false;

    if (stripBypassed)
        return;

    int ch = 0, f = 1, numBase = 0;
    if (! processingRange (buffer, numBaseSamples, factor, ch, f, numBase))
        return;

    juce::ScopedNoDenormals noDenormals;
    auto* const* data = buffer.getArrayOfWritePointers();

    // Up to two channels fill one lane block and go through filterLanes as a single engine; more
    // channels run in chunks.
    if (ch <= 2)
    {
        EqStripEngine* engines[1] = { this };
        float* const* channelData[1] = { data };
        filterLanes (engines, channelData, 1, ch, numBase, f);
    }
    else
    {
        // Chunks of a few base samples: long enough for the sections' dependency chains to
        // overlap, short enough to stay in registers and the first-level cache.
        const int basePerChunk = std::max (1, chunkTarget / f);
        for (int i = 0; i < numBase; i += basePerChunk)
            processChunk (data, ch, i, std::min (basePerChunk, numBase - i), f);
    }

    finishPass (ch);
}

void EqStripEngine::processPair (EqStripEngine& first, juce::AudioBuffer<float>& firstBuffer,
                                 EqStripEngine& second, juce::AudioBuffer<float>& secondBuffer,
                                 int numBaseSamples, int factor)
{
    first.rebuildIfDirty();
    second.rebuildIfDirty();

    int ch1 = 0, f1 = 1, nb1 = 0, ch2 = 0, f2 = 1, nb2 = 0;
    // Shared processing needs two distinct, unbypassed engines with valid ranges, equal channel
    // counts of at most two and equal lengths.
    bool together = &first != &second && ! first.stripBypassed && ! second.stripBypassed
                    && first.processingRange (firstBuffer, numBaseSamples, factor, ch1, f1, nb1)
                    && second.processingRange (secondBuffer, numBaseSamples, factor, ch2, f2, nb2)
                    && ch1 == ch2 && ch1 <= 2 && nb1 == nb2 && ! first.laneScratch.empty();

    // The chains must line up section by section: same length on every channel, same kinds.
    if (together)
    {
        const auto& chainA = first.channels[0].activeSections;
        const auto& chainB = second.channels[0].activeSections;
        together = chainA.size() == chainB.size();
        for (int c = 1; together && c < ch1; ++c)
            together = first.channels[(size_t) c].activeSections.size() == chainA.size()
                       && second.channels[(size_t) c].activeSections.size() == chainA.size();
        // Sections at each index must be of the same kind to share one pass.
        for (size_t j = 0; together && j < chainA.size(); ++j)
            together = chainA[j]->kind == chainB[j]->kind;
    }

    if (! together)
    {
        // Otherwise each engine runs alone, with its own factor and length.
        first.process (firstBuffer, numBaseSamples, factor);
        second.process (secondBuffer, numBaseSamples, factor);
        return;
    }

    first.justPrepared = false;
    second.justPrepared = false;

    juce::ScopedNoDenormals noDenormals;
    EqStripEngine* engines[2] = { &first, &second };
    float* const* channelData[2] = { firstBuffer.getArrayOfWritePointers(), secondBuffer.getArrayOfWritePointers() };
    filterLanes (engines, channelData, 2, ch1, nb1, f1);

    first.finishPass (ch1);
    // Both engines have ch1 channels, as checked above.
    second.finishPass (ch1);
}

void EqStripEngine::reset()
{
    // Clears every section, prepared channels and bands alike, freezes armed state-variable ramps
    // and pins each one-pole ramp at its current cutoff, so nothing sweeps after a reset.
    for (auto& channel : channels)
        for (auto& list : channel.bandSections)
            for (auto& s : list)
            {
                s.clearState();
                if (s.svf.smoothingEnabled && s.svf.rampsReady)
                    s.svf.freezeRamps();
                if (s.rampsPrepared && s.smoothingEnabled)
                    s.cutoffRamp.setCurrentAndTargetValue (s.onePole.getCutoffFrequency());
            }
}

//==============================================================================
const EqChannelSections* EqStripEngine::getChannel (int channel) const noexcept
{
    // Returns nullptr for an out-of-range channel.
    if (channel < 0 || (size_t) channel >= channels.size())
        return nullptr;
    return &channels[(size_t) channel];
}
