#include "engine/EqStripEngine.h"

#include "engine/SmoothedTarget.h"
#include "engine/simd/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

// The section kernel for the baseline processor, and the same kernel built for AVX, where the
// three-operand encoding saves the register copies of the two-operand form: the same operations
// in the same order, so the same results bit for bit.
namespace
{
namespace baseline
{
#include "engine/EqKernels.inl"
} // namespace baseline
} // namespace

#if TV_SIMD_HAS_AVX
TV_SIMD_AVX_BEGIN
namespace
{
namespace avx
{
#include "engine/EqKernels.inl"
} // namespace avx
} // namespace
TV_SIMD_AVX_END
#endif

namespace
{
constexpr int maxFactor = 8;
constexpr int chunkTarget = 32;   // processing samples per chunk (at most maxChunk)
static_assert (chunkTarget <= EqStripEngine::maxChunk && maxFactor <= chunkTarget, "chunk sizes");

// A section's integrator state is near enough to zero to be dropped, or is not a number at all
// (NaN or an infinity from a broken input): either way it restarts from zero.
inline void flushState (float& v) noexcept
{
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
    F4 z1 = simd::set4 (s1a, s1b, 0.0f, 0.0f);
    F4 z2 = simd::set4 (s2a, s2b, 0.0f, 0.0f);

    for (int k = 0; k < numSteps; ++k)
    {
        const auto& c = steps[k];
        const F4 g = simd::splat<F4> (c.g), a1 = simd::splat<F4> (c.a1), a2 = simd::splat<F4> (c.a2);
        const F4 m0 = simd::splat<F4> (c.m0), m1 = simd::splat<F4> (c.m1), m2 = simd::splat<F4> (c.m2);
        auto* run = lane + k * samplesPerStep;

        for (int i = 0; i < samplesPerStep; ++i)
        {
            const F4 x = simd::loadAligned (run[i]);
            const F4 bp = a1 * z1 + a2 * (x - z2);
            const F4 lp = z2 + g * bp;
            const F4 y = m0 * x + m1 * bp + m2 * lp;
            z1 = two * bp - z1;
            z2 = two * lp - z2;
            simd::storeAligned (run[i], y);
        }
    }

    alignas (16) float out1[4], out2[4];
    simd::storeAligned (out1, z1);
    simd::storeAligned (out2, z2);
    s1a = out1[0]; s1b = out1[1];
    s2a = out2[0]; s2b = out2[1];
}

template <int N>
inline void filterSectionGroup (const float* const* coefs, const int* strides, int numSteps, int samplesPerStep,
                                float (*lane)[4], float* const* states) noexcept
{
#if TV_SIMD_HAS_AVX
    if (simd::cpuHasAvx())
        return avx::svfLaneGroup<N> (coefs, strides, numSteps, samplesPerStep, lane, states);
#endif
    baseline::svfLaneGroup<N> (coefs, strides, numSteps, samplesPerStep, lane, states);
}

// Writes a coefficient record (g, a1, a2, m0, m1, m2, four lanes each): lanes 0 and 1 take
// first's coefficients, lanes 2 and 3 second's.
inline void packLaneRecord (float* out, const EqSvfCoefficients& first, const EqSvfCoefficients& second) noexcept
{
    const auto put = [] (float* dst, float a, float b) noexcept { simd::storeAligned (dst, simd::set4 (a, a, b, b)); };
    put (out, first.g, second.g);
    put (out + 4, first.a1, second.a1);
    put (out + 8, first.a2, second.a2);
    put (out + 12, first.m0, second.m0);
    put (out + 16, first.m1, second.m1);
    put (out + 20, first.m2, second.m2);
}

// Whether a section's coefficients move in this pass: a state-variable section of channel 0 with a
// running ramp.
inline bool rampsNow (const EqFilterStage& stage) noexcept
{
    return stage.isStateVariable() && stage.smoothingEnabled && stage.svf.rampsReady && stage.svf.isRamping();
}

// The steady coefficients of a section, or none (zeros) for lanes that filter nothing.
inline EqSvfCoefficients steadyCoefficients (const EqSvfSection* svf) noexcept
{
    if (svf == nullptr)
        return { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    return { svf->g, svf->a1, svf->a2, svf->m0, svf->m1, svf->m2 };
}

// One ramped quantity (g, k or the gain factor) of the two sections of a lane position, two lanes
// each: the ramp of a section that moves it, else the quantity's present value, held.
struct RampLanes
{
    simd::F4 value, step, target, countdown;
    bool moves = false;   // a ramp runs in some lane

    RampLanes (const EqLinearRamp* first, float heldFirst, const EqLinearRamp* second, float heldSecond) noexcept
    {
        const float a = first != nullptr ? first->current : heldFirst;
        const float b = second != nullptr ? second->current : heldSecond;
        value = simd::set4 (a, a, b, b);
        moves = (first != nullptr && first->isSmoothing()) || (second != nullptr && second->isSmoothing());
        if (! moves)
            return;   // value holds every lane's target

        const EqLinearRamp rest {};
        const auto& x = first != nullptr ? *first : rest;
        const auto& y = second != nullptr ? *second : rest;
        step = simd::set4 (x.step, x.step, y.step, y.step);
        target = simd::set4 (first != nullptr ? x.target : a, first != nullptr ? x.target : a,
                             second != nullptr ? y.target : b, second != nullptr ? y.target : b);
        countdown = simd::set4 ((float) x.countdown, (float) x.countdown, (float) y.countdown, (float) y.countdown);
    }

    // Step n (counted from 1) of every lane, as EqLinearRamp::getNextValue takes it.
    TV_FORCE_INLINE void advance (simd::F4 n) noexcept
    {
        if (moves)
            value = simd::select (n < countdown, value + step, target);
    }
};

// The coefficient records (see packLaneRecord) of one lane position for numSteps base samples,
// record k at out + 24 k: lanes 0 and 1 hold first's coefficients, lanes 2 and 3 second's (second
// may be first itself, or null for lanes that filter nothing). A section marked as moving takes
// numSteps ramp steps, exactly as numSteps calls of EqSvfSection::advanceRamps would, computed for
// both sections at once; a section that does not move keeps its coefficients.
void writeRampRecords (EqSvfSection* first, bool firstMoves, EqSvfSection* second, bool secondMoves, int numSteps,
                       float* out) noexcept
{
    using simd::F4;
    if (second == first)
        secondMoves = firstMoves;
    secondMoves = second != nullptr && secondMoves;

    // The gain factor ramps only in the modes that use it.
    const auto* gainFirst = firstMoves && eqSvfModeHasGain (first->mode) ? &first->gainRamp : nullptr;
    const auto* gainSecond = secondMoves && eqSvfModeHasGain (second->mode) ? &second->gainRamp : nullptr;
    const float heldG = second != nullptr ? second->g : 0.0f, heldK = second != nullptr ? second->k : 0.0f;
    const float heldGain = second != nullptr ? second->gain : 0.0f;

    RampLanes g (firstMoves ? &first->gRamp : nullptr, first->g, secondMoves ? &second->gRamp : nullptr, heldG);
    RampLanes k (firstMoves ? &first->kRamp : nullptr, first->k, secondMoves ? &second->kRamp : nullptr, heldK);
    RampLanes gain (gainFirst, first->gain, gainSecond, heldGain);

    // The lanes of a section that does not move keep its steady coefficients (zeros without a
    // section); when both move, nothing is kept.
    const bool bothMove = firstMoves && secondMoves;
    alignas (16) float kept[24] {};
    F4 movingLanes {};
    if (! bothMove)
    {
        packLaneRecord (kept, steadyCoefficients (first), steadyCoefficients (second));
        movingLanes = simd::set4 (firstMoves ? 1.0f : 0.0f, firstMoves ? 1.0f : 0.0f, secondMoves ? 1.0f : 0.0f,
                                  secondMoves ? 1.0f : 0.0f);
    }
    const auto moving = movingLanes > 0.0f;

    // One mix for both halves when they share their mode (or one half keeps its coefficients).
    const auto modeFirst = first->mode;
    const auto modeSecond = secondMoves ? second->mode : modeFirst;
    const bool oneMix = modeFirst == modeSecond || ! firstMoves;
    const auto mixMode = firstMoves ? modeFirst : modeSecond;
    const auto mix = [&] (F4& m0, F4& m1, F4& m2) noexcept {
        eqSvfMix (mixMode, gain.value, k.value, m0, m1, m2);
        if (! oneMix)
        {
            F4 s0, s1, s2;
            eqSvfMix (modeSecond, gain.value, k.value, s0, s1, s2);
            const auto firstLanes = simd::set4 (1.0f, 1.0f, 0.0f, 0.0f) > 0.0f;
            m0 = simd::select (firstLanes, m0, s0);
            m1 = simd::select (firstLanes, m1, s1);
            m2 = simd::select (firstLanes, m2, s2);
        }
    };

    // With k and the gain factor at rest (a moving frequency) the mix stays as it is.
    const bool mixMoves = k.moves || gain.moves;
    F4 m0 = simd::splat<F4> (0.0f), m1 = m0, m2 = m0;
    if (! mixMoves)
        mix (m0, m1, m2);

    F4 n = simd::splat<F4> (0.0f);
    for (int step = 0; step < numSteps; ++step)
    {
        n = n + 1.0f;
        g.advance (n);
        k.advance (n);
        gain.advance (n);

        const F4 a1 = 1.0f / ((g.value + k.value) * g.value + 1.0f);
        const F4 a2 = a1 * g.value;
        if (mixMoves)
            mix (m0, m1, m2);

        float* record = out + 24 * step;
        if (bothMove)
        {
            simd::storeAligned (record, g.value);
            simd::storeAligned (record + 4, a1);
            simd::storeAligned (record + 8, a2);
            simd::storeAligned (record + 12, m0);
            simd::storeAligned (record + 16, m1);
            simd::storeAligned (record + 20, m2);
        }
        else
        {
            const auto put = [&] (int offset, F4 value) noexcept {
                simd::storeAligned (record + offset, simd::select (moving, value, simd::loadAligned (kept + offset)));
            };
            put (0, g.value);
            put (4, a1);
            put (8, a2);
            put (12, m0);
            put (16, m1);
            put (20, m2);
        }
    }

    // The sections that moved keep the last step's coefficients and ramp positions.
    alignas (16) float kv[4], gainv[4];
    simd::storeAligned (kv, k.value);
    simd::storeAligned (gainv, gain.value);
    const float* last = out + 24 * (numSteps - 1);
    const auto keepLast = [&] (EqSvfSection& svf, int lane) noexcept {
        const auto advanceRamp = [numSteps] (EqLinearRamp& r, float value) noexcept {
            r.current = value;
            r.countdown = std::max (0, r.countdown - numSteps);
        };
        advanceRamp (svf.gRamp, last[lane]);
        advanceRamp (svf.kRamp, kv[lane]);
        if (eqSvfModeHasGain (svf.mode))
            advanceRamp (svf.gainRamp, gainv[lane]);
        svf.g = last[lane];
        svf.k = kv[lane];
        svf.gain = gainv[lane];
        svf.a1 = last[4 + lane];
        svf.a2 = last[8 + lane];
        svf.m0 = last[12 + lane];
        svf.m1 = last[16 + lane];
        svf.m2 = last[20 + lane];
    };
    if (firstMoves)
        keepLast (*first, 0);
    if (secondMoves && second != first)
        keepLast (*second, 2);
}

// Runs a chain of numGroups x (up to four) sections over a chunk, four sections per kernel call.
inline void filterSectionRun (const float* const* coefs, const int* strides, float* const* states, size_t n,
                              int nb, int factor, float (*lane)[4]) noexcept
{
    for (size_t j = 0; j < n; j += 4)
    {
        const int groupSize = (int) std::min<size_t> (4, n - j);
        bool anyStepped = false;
        for (int s = 0; s < groupSize; ++s)
            anyStepped = anyStepped || strides[j + (size_t) s] != 0;
        const int numSteps = anyStepped ? nb : 1;
        const int perStep = anyStepped ? factor : nb * factor;

        switch (groupSize)
        {
            case 1:  filterSectionGroup<1> (coefs + j, strides + j, numSteps, perStep, lane, states + j); break;
            case 2:  filterSectionGroup<2> (coefs + j, strides + j, numSteps, perStep, lane, states + j); break;
            case 3:  filterSectionGroup<3> (coefs + j, strides + j, numSteps, perStep, lane, states + j); break;
            default: filterSectionGroup<4> (coefs + j, strides + j, numSteps, perStep, lane, states + j); break;
        }
    }
}

// True when two state-variable sections hold the same coefficients and ramps, bit for bit: their
// ramp steps are then the same too, and one section's steps serve both.
inline bool sameBits (float a, float b) noexcept { return std::memcmp (&a, &b, sizeof (float)) == 0; }

template <typename Ramp>
inline bool sameRamp (const Ramp& a, const Ramp& b) noexcept
{
    static_assert (std::is_trivially_copyable_v<Ramp>, "ramps are compared by their bytes");
    return std::memcmp (&a, &b, sizeof (Ramp)) == 0;
}

inline bool sameRampState (const EqFilterStage& a, const EqFilterStage& b) noexcept
{
    const auto& x = a.svf;
    const auto& y = b.svf;
    return a.isStateVariable() && b.isStateVariable() && a.smoothingEnabled == b.smoothingEnabled && x.rampsReady == y.rampsReady
           && x.mode == y.mode && sameBits (x.g, y.g) && sameBits (x.k, y.k) && sameBits (x.gain, y.gain)
           && sameBits (x.a1, y.a1) && sameBits (x.a2, y.a2) && sameBits (x.m0, y.m0) && sameBits (x.m1, y.m1)
           && sameBits (x.m2, y.m2) && sameRamp (x.gRamp, y.gRamp) && sameRamp (x.kRamp, y.kRamp)
           && sameRamp (x.gainRamp, y.gainRamp);
}

// Hands one section's coefficients and ramp positions to its twin.
inline void copyRampState (const EqSvfSection& from, EqSvfSection& to) noexcept
{
    to.g = from.g; to.k = from.k; to.gain = from.gain;
    to.a1 = from.a1; to.a2 = from.a2;
    to.m0 = from.m0; to.m1 = from.m1; to.m2 = from.m2;
    to.gRamp = from.gRamp; to.kRamp = from.kRamp; to.gainRamp = from.gainRamp;
}
} // namespace

//==============================================================================
void EqFilterStage::prepare (const juce::dsp::ProcessSpec& processSetup, double baseRate, double rampSeconds)
{
    onePole.prepare (processSetup);
    onePoleRate = processSetup.sampleRate;
    // The one-pole keeps its cutoff across a rate change; keep it valid at the new rate.
    onePole.setCutoffFrequency (eqClampOnePoleCutoff (onePole.getCutoffFrequency(), onePoleRate));
    lastOnePoleOutput = 0.0f;

    svf.sampleRate = std::max (processSetup.sampleRate, 1000.0);
    svf.clearState();
    svf.smoothingEnabled = smoothingEnabled;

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
        rampsPrepared = false;
    }
}

void EqFilterStage::setOnePoleCutoff (float hz)
{
    onePole.setCutoffFrequency (eqClampOnePoleCutoff (hz, onePoleRate));
}

void EqFilterStage::configure (const EqSectionSpec& design, bool immediate)
{
    immediate = immediate || ! smoothingEnabled;

    if (design.kind == EqSectionKind::onePoleLowPass || design.kind == EqSectionKind::onePoleHighPass)
    {
        const bool lowPass = design.kind == EqSectionKind::onePoleLowPass;
        kind = lowPass ? EqStageKind::onePoleLowPass : EqStageKind::onePoleHighPass;
        onePole.setType (lowPass ? juce::dsp::FirstOrderTPTFilterType::lowpass
                                 : juce::dsp::FirstOrderTPTFilterType::highpass);
        const auto fc = eqClampOnePoleCutoff (design.freqHz, onePoleRate);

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
    svf.applyDesign (designSvfSection (design.kind, svf.sampleRate, design.freqHz, design.q, design.gainDb), immediate);
}

void EqFilterStage::copyCoefficientsFrom (const EqFilterStage& source)
{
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

    if (onePole.getType() != source.onePole.getType())
        onePole.setType (source.onePole.getType());
    if (onePole.getCutoffFrequency() != source.onePole.getCutoffFrequency())
        setOnePoleCutoff (source.onePole.getCutoffFrequency());
}

void EqFilterStage::clearState() noexcept
{
    onePole.reset();
    svf.clearState();
    lastOnePoleOutput = 0.0f;
}

//==============================================================================
EqStripEngine::EqStripEngine()
{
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
    cascadeSpecs.reserve (6);
}

EqStripEngine::~EqStripEngine() = default;

void EqStripEngine::prepare (double maxRate, int newNumChannels, int newMaxBlockSize, double newBaseRate, int newBaseBlockSize)
{
    processingRate = std::isfinite (maxRate) ? std::max (maxRate, 1000.0) : 48000.0;
    maxBlockSize = std::max (newMaxBlockSize, 1);
    baseBlockSize = std::max (newBaseBlockSize, 1);
    baseRate = std::isfinite (newBaseRate) ? std::max (newBaseRate, 1.0) : 48000.0;
    numChannels = std::max (newNumChannels, 0);

    channels.resize ((size_t) numChannels);
    laneScratch.resize ((size_t) std::max (1, (numChannels + 1) / 2));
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
    const auto rampSeconds = (double) baseBlockSize / baseRate;

    for (size_t c = 0; c < channels.size(); ++c)
        for (auto& list : channels[c].bandSections)
            for (auto& section : list)
            {
                section.smoothingEnabled = (c == 0);
                section.prepare (processSetup, baseRate, rampSeconds);
            }
}

void EqStripEngine::setSampleRate (double rate)
{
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
    justPrepared = false;

    rebuildIfDirty();
}

void EqStripEngine::setStripBypassed (bool shouldBeBypassed) noexcept
{
    stripBypassed = shouldBeBypassed;
}

void EqStripEngine::setBandBypassed (int band, bool shouldBeBypassed)
{
    if (band < 0 || band >= numBands || bandBypassed[(size_t) band] == shouldBeBypassed)
        return;
    bandBypassed[(size_t) band] = shouldBeBypassed;
    rebuildActiveLists();
}

void EqStripEngine::setBandType (int band, EqBandType type) noexcept
{
    if (band < 0 || band >= numBands)
        return;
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
    const auto nyq = (float) (std::max (r, 1.0) * 0.5 - 1.0);
    const auto top = std::max (nyq, 4.0f);

    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        const auto& band = bands[b];
        const auto type = band.type;
        const auto fc = band.freqHz < 1.0f ? 1.0f : std::min (band.freqHz, top);
        const auto q = juce::jlimit (0.05f, 40.0f, band.q);

        // The sections of the band: a Butterworth cascade for Low-pass and High-pass, a notch and
        // a bell for Notch, else one section of the band's own kind.
        EqSectionSpec single[2];
        const EqSectionSpec* designs = single;
        int count = 1;

        if (isLowOrHighPass (type))
        {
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
        count = juce::jlimit (0, sectionsPerBand, count);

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
        stepped[j] = source.isStateVariable() && source.smoothingEnabled && svf.rampsReady && svf.isRamping();
        if (! stepped[j])
            continue;

        // One ramp step per base sample; each step holds for the factor's samples.
        auto* steps = stepScratch.data() + j * (size_t) maxChunk;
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
            const auto* steps = stepped[j] ? stepScratch.data() + j * (size_t) maxChunk : &steady;
            const int numSteps = stepped[j] ? numBase : 1;
            const int samplesPerStep = stepped[j] ? factor : count;

            for (int p = 0; p < numPairs; ++p)
            {
                auto& a = *channels[(size_t) (2 * p)].activeSections[j];
                const bool pair = 2 * p + 1 < numCh;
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
                stage.lastOnePoleOutput = lane[(k + 1) * factor - 1][l];
            }
        }
    }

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

void EqStripEngine::filterLanes (EqStripEngine* const* engines, float* const* const* data, int numEngines, int numCh,
                                 int numBase, int factor) noexcept
{
    constexpr int recordFloats = (int) (sizeof (LaneCoefficients) / sizeof (float));
    static_assert (recordFloats == 24, "coefficient record layout");

    auto& lead = *engines[0];
    const auto& chain0 = lead.channels[0].activeSections;
    const auto numSections = chain0.size();
    auto& lane = lead.laneScratch[0].v;
    auto* coefs = lead.laneCoefficientScratch.data();
    auto* states = lead.laneStateScratch.data();
    const auto stageOf = [&] (int e, int c, size_t j) -> EqFilterStage& {
        return *engines[e]->channels[(size_t) c].activeSections[j];
    };

    // An empty chain leaves the audio as it is.
    if (numSections == 0)
        return;

    // A second engine's section that stands exactly where the first engine's does takes the
    // first one's ramp steps instead of working out the same steps again. Until the pass ends, the
    // first engine's section then holds the coefficients of both.
    bool twin[numBands * sectionsPerBand];
    for (size_t j = 0; j < numSections; ++j)
        twin[j] = numEngines > 1 && sameRampState (stageOf (0, 0, j), stageOf (1, 0, j));
    // The section whose coefficients lanes 2 and 3 filter with: none for one engine, the first
    // engine's own for a twin, else the second engine's.
    const auto secondLanesOf = [&] (size_t j) noexcept -> EqFilterStage* {
        return numEngines < 2 ? nullptr : twin[j] ? &stageOf (0, 0, j) : &stageOf (1, 0, j);
    };

    int startBase = 0;
    if (numEngines == 1)
    {
        startBase = lead.filterHalvesOverlapped (data[0], numCh, numBase, factor);
        if (startBase >= numBase)
            return;
    }

    // The lanes' states are gathered once per pass and handed back at its end.
    for (size_t j = 0; j < numSections; ++j)
    {
        auto& st = states[j];
        std::fill (std::begin (st.z1), std::end (st.z1), 0.0f);
        std::fill (std::begin (st.z2), std::end (st.z2), 0.0f);
        if (! chain0[j]->isStateVariable())
            continue;
        for (int e = 0; e < numEngines; ++e)
            for (int c = 0; c < numCh; ++c)
            {
                const auto& svf = stageOf (e, c, j).svf;
                st.z1[2 * e + c] = svf.s1[0];
                st.z2[2 * e + c] = svf.s2[0];
            }
    }

    int strides[numBands * sectionsPerBand];
    const int basePerChunk = std::max (1, chunkTarget / factor);

    // Lanes of absent channels and engines stay zero all through the pass.
    for (int l = 0; l < 4; ++l)
        if (l / 2 >= numEngines || l % 2 >= numCh)
            for (int i = 0; i < maxChunk; ++i)
                lane[i][l] = 0.0f;

    // Coefficient record 0 of a section holds its steady coefficients until a ramp step overwrites it.
    const auto packSteady = [&] (size_t j) noexcept {
        const auto* second = secondLanesOf (j);
        packLaneRecord (coefs[j * (size_t) maxChunk].g, steadyCoefficients (&stageOf (0, 0, j).svf),
                        steadyCoefficients (second != nullptr ? &second->svf : nullptr));
    };
    bool steadyPacked[numBands * sectionsPerBand];
    for (size_t j = 0; j < numSections; ++j)
    {
        steadyPacked[j] = chain0[j]->isStateVariable();
        if (steadyPacked[j])
            packSteady (j);
    }

    for (int base = startBase; base < numBase; base += basePerChunk)
    {
        const int nb = std::min (basePerChunk, numBase - base);
        const int count = nb * factor;
        const int offset = base * factor;

        const bool fourLanes = numEngines == 2 && numCh == 2 && count % 4 == 0;
        if (fourLanes)
        {
            // Four channels into four lanes, four samples at a time.
            for (int i = 0; i < count; i += 4)
            {
                auto r0 = simd::load<simd::F4> (data[0][0] + offset + i);
                auto r1 = simd::load<simd::F4> (data[0][1] + offset + i);
                auto r2 = simd::load<simd::F4> (data[1][0] + offset + i);
                auto r3 = simd::load<simd::F4> (data[1][1] + offset + i);
                simd::transpose (r0, r1, r2, r3);
                simd::storeAligned (lane[i], r0);
                simd::storeAligned (lane[i + 1], r1);
                simd::storeAligned (lane[i + 2], r2);
                simd::storeAligned (lane[i + 3], r3);
            }
        }
        else for (int e = 0; e < numEngines; ++e)
            for (int c = 0; c < numCh; ++c)
            {
                const float* src = data[e][c] + offset;
                const int l = 2 * e + c;
                for (int i = 0; i < count; ++i)
                    lane[i][l] = src[i];
            }

        // Coefficient records, ahead of the filtering (they do not depend on the audio): one per
        // base sample where a ramp runs (each step holds for the factor's samples), else the
        // steady record 0.
        for (size_t j = 0; j < numSections; ++j)
        {
            if (! chain0[j]->isStateVariable())
                continue;
            auto& first = stageOf (0, 0, j);
            auto* second = secondLanesOf (j);
            const bool firstMoves = rampsNow (first);
            const bool secondMoves = second != nullptr && second != &first && rampsNow (*second);
            const bool anyMoves = firstMoves || secondMoves;
            strides[j] = anyMoves ? recordFloats : 0;
            if (! anyMoves)
            {
                if (! steadyPacked[j])
                    packSteady (j);
                steadyPacked[j] = true;
                continue;
            }
            steadyPacked[j] = false;
            writeRampRecords (&first.svf, firstMoves, second != nullptr ? &second->svf : nullptr, secondMoves, nb,
                              coefs[j * (size_t) maxChunk].g);
        }

        size_t j = 0;
        while (j < numSections)
        {
            if (chain0[j]->isStateVariable())
            {
                // Up to four state-variable sections in a row share one pass over the chunk.
                size_t end = j;
                while (end < numSections && end - j < 4 && chain0[end]->isStateVariable())
                    ++end;
                const int n = (int) (end - j);
                const float* groupCoefs[4];
                int groupStrides[4];
                float* groupStates[4];
                bool anyStepped = false;
                for (int s = 0; s < n; ++s)
                {
                    groupCoefs[s] = coefs[(j + (size_t) s) * (size_t) maxChunk].g;
                    groupStrides[s] = strides[j + (size_t) s];
                    groupStates[s] = states[j + (size_t) s].z1;
                    anyStepped = anyStepped || groupStrides[s] != 0;
                }
                const int numSteps = anyStepped ? nb : 1;
                const int perStep = anyStepped ? factor : count;

                switch (n)
                {
                    case 1:  filterSectionGroup<1> (groupCoefs, groupStrides, numSteps, perStep, lane, groupStates); break;
                    case 2:  filterSectionGroup<2> (groupCoefs, groupStrides, numSteps, perStep, lane, groupStates); break;
                    case 3:  filterSectionGroup<3> (groupCoefs, groupStrides, numSteps, perStep, lane, groupStates); break;
                    default: filterSectionGroup<4> (groupCoefs, groupStrides, numSteps, perStep, lane, groupStates); break;
                }
                j = end;
                continue;
            }

            // One-pole: each channel keeps its own filter object, so a cutoff step is handed to the
            // other channels before the samples it holds for.
            for (int e = 0; e < numEngines; ++e)
            {
                auto& source = stageOf (e, 0, j);
                for (int k = 0; k < nb; ++k)
                {
                    if (source.smoothingEnabled && source.rampsPrepared && source.cutoffRamp.isSmoothing())
                    {
                        source.setOnePoleCutoff (source.cutoffRamp.getNextValue());
                        for (int c = 1; c < numCh; ++c)
                            stageOf (e, c, j).copyCoefficientsFrom (source);
                    }

                    for (int c = 0; c < numCh; ++c)
                    {
                        auto& stage = stageOf (e, c, j);
                        const int l = 2 * e + c;
                        for (int i = k * factor; i < (k + 1) * factor; ++i)
                            lane[i][l] = stage.onePole.processSample (0, lane[i][l]);
                        stage.lastOnePoleOutput = lane[(k + 1) * factor - 1][l];
                    }
                }
            }
            ++j;
        }

        if (fourLanes)
        {
            for (int i = 0; i < count; i += 4)
            {
                auto r0 = simd::loadAligned (lane[i]);
                auto r1 = simd::loadAligned (lane[i + 1]);
                auto r2 = simd::loadAligned (lane[i + 2]);
                auto r3 = simd::loadAligned (lane[i + 3]);
                simd::transpose (r0, r1, r2, r3);
                simd::store (data[0][0] + offset + i, r0);
                simd::store (data[0][1] + offset + i, r1);
                simd::store (data[1][0] + offset + i, r2);
                simd::store (data[1][1] + offset + i, r3);
            }
            continue;
        }
        for (int e = 0; e < numEngines; ++e)
            for (int c = 0; c < numCh; ++c)
            {
                auto* dst = data[e][c] + offset;
                const int l = 2 * e + c;
                for (int i = 0; i < count; ++i)
                    dst[i] = lane[i][l];
            }
    }

    for (size_t j = 0; j < numSections; ++j)
    {
        if (! chain0[j]->isStateVariable())
            continue;
        if (twin[j])
            copyRampState (stageOf (0, 0, j).svf, stageOf (1, 0, j).svf);
        const auto& st = states[j];
        for (int e = 0; e < numEngines; ++e)
            for (int c = 0; c < numCh; ++c)
            {
                auto& svf = stageOf (e, c, j).svf;
                svf.s1[0] = st.z1[2 * e + c];
                svf.s2[0] = st.z2[2 * e + c];
            }
    }
}

int EqStripEngine::filterHalvesOverlapped (float* const* data, int numCh, int numBase, int factor) noexcept
{
    const auto& chain0 = channels[0].activeSections;
    const size_t n = chain0.size();
    if (n < 2 || n % 2 != 0 || numCh > 2 || laneScratch.empty())
        return 0;
    for (auto* section : chain0)
        if (! section->isStateVariable())
            return 0;

    const int basePerChunk = std::max (1, chunkTarget / factor);
    const int numChunks = numBase / basePerChunk;
    if (numChunks < 2)
        return 0;

    const size_t m = n / 2;
    const int nb = basePerChunk;
    const int count = nb * factor;
    auto& lane = laneScratch[0].v;
    auto* coefs = laneCoefficientScratch.data();
    auto* states = laneStateScratch.data();
    const auto stageOf = [&] (int c, size_t j) -> EqFilterStage& { return *channels[(size_t) c].activeSections[j]; };

    // Position v: lanes 0 and 1 hold section v of the two channels, lanes 2 and 3 section m + v.
    for (size_t v = 0; v < m; ++v)
    {
        auto& st = states[v];
        for (int c = 0; c < 2; ++c)
        {
            const bool present = c < numCh;
            st.z1[c] = present ? stageOf (c, v).svf.s1[0] : 0.0f;
            st.z2[c] = present ? stageOf (c, v).svf.s2[0] : 0.0f;
            st.z1[2 + c] = present ? stageOf (c, m + v).svf.s1[0] : 0.0f;
            st.z2[2 + c] = present ? stageOf (c, m + v).svf.s2[0] : 0.0f;
        }
    }

    int strides[numBands * sectionsPerBand];
    const float* groupCoefs[numBands * sectionsPerBand];
    float* groupStates[numBands * sectionsPerBand];
    LaneState saved[numBands * sectionsPerBand];

    // One run over count samples: the first half on lanes 0-1, the second half on lanes 2-3. A half
    // that is not active filters nothing: its ramps stay and its states come back afterwards.
    const auto runHalves = [&] (bool firstActive, bool secondActive) noexcept {
        for (size_t v = 0; v < m; ++v)
        {
            // One ramp step per base sample; each step holds for the factor's samples.
            auto& first = *chain0[v];
            auto& second = *chain0[m + v];
            const bool firstMoves = firstActive && rampsNow (first);
            const bool secondMoves = secondActive && rampsNow (second);
            float* records = coefs[v * (size_t) maxChunk].g;
            strides[v] = firstMoves || secondMoves ? 24 : 0;
            if (firstMoves || secondMoves)
                writeRampRecords (&first.svf, firstMoves, &second.svf, secondMoves, nb, records);
            else
                packLaneRecord (records, steadyCoefficients (&first.svf), steadyCoefficients (&second.svf));
            groupCoefs[v] = records;
            groupStates[v] = states[v].z1;
            if (! (firstActive && secondActive))
                saved[v] = states[v];
        }

        filterSectionRun (groupCoefs, strides, groupStates, m, nb, factor, lane);

        if (! (firstActive && secondActive))
            for (size_t v = 0; v < m; ++v)
                for (int l = 0; l < 4; ++l)
                    if (! (l < 2 ? firstActive : secondActive))
                    {
                        states[v].z1[l] = saved[v].z1[l];
                        states[v].z2[l] = saved[v].z2[l];
                    }
    };

    // Between runs: lanes 2-3 (the previous chunk, through the whole chain) go out, lanes 0-1 (the
    // first half's output) move to lanes 2-3, and the next chunk comes into lanes 0-1.
    const auto shiftLanes = [&] (int outChunk, int inChunk) noexcept {
        const bool out = outChunk >= 0, in = inChunk < numChunks;
        float* out0 = out ? data[0] + outChunk * count : nullptr;
        float* out1 = out && numCh > 1 ? data[1] + outChunk * count : nullptr;
        const float* in0 = in ? data[0] + inChunk * count : nullptr;
        const float* in1 = in && numCh > 1 ? data[1] + inChunk * count : nullptr;
        if (out1 != nullptr && in1 != nullptr)
        {
            for (int i = 0; i < count; ++i)
            {
                const auto row = simd::loadAligned (lane[i]);
                simd::storeHighLanes (out0 + i, out1 + i, row);
                simd::storeAligned (lane[i], simd::lowHalves (simd::set4 (in0[i], in1[i], 0.0f, 0.0f), row));
            }
            return;
        }
        for (int i = 0; i < count; ++i)
        {
            if (out0 != nullptr)
                out0[i] = lane[i][2];
            if (out1 != nullptr)
                out1[i] = lane[i][3];
            lane[i][2] = lane[i][0];
            lane[i][3] = lane[i][1];
            lane[i][0] = in0 != nullptr ? in0[i] : 0.0f;
            lane[i][1] = in1 != nullptr ? in1[i] : 0.0f;
        }
    };

    for (int i = 0; i < count; ++i)
        for (int l = 0; l < 4; ++l)
            lane[i][l] = 0.0f;
    shiftLanes (-1, 0);

    for (int chunk = 0; chunk <= numChunks; ++chunk)
    {
        runHalves (chunk < numChunks, chunk > 0);
        shiftLanes (chunk - 1, chunk + 1);
    }

    for (size_t v = 0; v < m; ++v)
    {
        const auto& st = states[v];
        for (int c = 0; c < numCh; ++c)
        {
            stageOf (c, v).svf.s1[0] = st.z1[c];
            stageOf (c, v).svf.s2[0] = st.z2[c];
            stageOf (c, m + v).svf.s1[0] = st.z1[2 + c];
            stageOf (c, m + v).svf.s2[0] = st.z2[2 + c];
        }
    }

    return numChunks * basePerChunk;
}

void EqStripEngine::process (juce::AudioBuffer<float>& buffer, int numBaseSamples, int factor)
{
    rebuildIfDirty();
    justPrepared = false;

    if (stripBypassed)
        return;

    int ch = 0, f = 1, numBase = 0;
    if (! processingRange (buffer, numBaseSamples, factor, ch, f, numBase))
        return;

    juce::ScopedNoDenormals noDenormals;
    auto* const* data = buffer.getArrayOfWritePointers();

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
        for (size_t j = 0; together && j < chainA.size(); ++j)
            together = chainA[j]->kind == chainB[j]->kind;
    }

    if (! together)
    {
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
    second.finishPass (ch1);
}

void EqStripEngine::reset()
{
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
int EqStripEngine::getRampLength() const noexcept
{
    return (int) std::floor ((double) baseBlockSize / baseRate * baseRate);
}

const EqChannelSections* EqStripEngine::getChannel (int channel) const noexcept
{
    if (channel < 0 || (size_t) channel >= channels.size())
        return nullptr;
    return &channels[(size_t) channel];
}

const EqFilterStage* EqStripEngine::getSection (int channel, int band, int section) const noexcept
{
    const auto* ch = getChannel (channel);
    if (ch == nullptr || band < 0 || band >= numBands)
        return nullptr;
    const auto& list = ch->bandSections[(size_t) band];
    if (section < 0 || (size_t) section >= list.size())
        return nullptr;
    return &list[(size_t) section];
}
