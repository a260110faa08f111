// The lane kernels of the EQ strip engine: the passes that filter one or two strips' channels
// through the four-wide section kernels, and what they share (coefficient records, ramp steps
// worked out for two sections at once).
#include "engine/EqStripEngine.h"

#include "engine/simd/Simd.h"

#include <algorithm>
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

            // A twin fills all four lanes with one section's steps, two of them distinct values.
            // With a moving twin next to it, one pass works out both sections' steps (lanes 0-1
            // this one's, 2-3 the next one's), which then spread over the four lanes of each.
            const size_t next = j + 1;
            if (second == &first && next < numSections && twin[next] && chain0[next]->isStateVariable()
                && rampsNow (stageOf (0, 0, next)))
            {
                float* here = coefs[j * (size_t) maxChunk].g;
                float* there = coefs[next * (size_t) maxChunk].g;
                writeRampRecords (&first.svf, true, &stageOf (0, 0, next).svf, true, nb, here);
                for (int q = 0; q < nb * recordFloats; q += 4)
                {
                    const auto both = simd::loadAligned (here + q);
                    simd::storeAligned (here + q, simd::lowPairTwice (both));
                    simd::storeAligned (there + q, simd::highPairTwice (both));
                }
                strides[next] = recordFloats;
                steadyPacked[next] = false;
                j = next;
                continue;
            }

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
