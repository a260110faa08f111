// Filter mathematics against textbook references: the cookbook biquads, the Butterworth closed
// form and the closed form of the Q re-match.

#include "eq/EqReference.h"
#include "engine/EqFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using T = EqBandType;

EqBandSettings makeBand (EqBandType type, float freq, float gainDb, float q, int order = 1)
{
    EqBandSettings b;
    b.type = type;
    b.freqHz = freq;
    b.gainDb = gainDb;
    b.q = q;
    b.slopeOrder = order;
    b.inUse = true;
    b.bypass = false;
    return b;
}

float bandResponse (double fs, const EqBandSettings& band, double f)
{
    return computeEqResponseDb (fs, &band, 1, f, false);
}
} // namespace

// Every band type with a single section design (and the notch pair) equals its cookbook biquad.
TEST (EqResponse, BandTypesMatchCookbookBiquads)
{
    struct Case { EqBandType bandType; eqref::Cookbook ref; };
    const Case cases[] = { { T::bell, eqref::Cookbook::peaking }, { T::lowShelf, eqref::Cookbook::lowShelf },
                           { T::highShelf, eqref::Cookbook::highShelf }, { T::bandPass, eqref::Cookbook::bandPass0dB },
                           { T::notch, eqref::Cookbook::notch } };

    for (const double fs : { 44100.0, 48000.0, 384000.0 })
        for (const double f0 : { 30.0, 1000.0, 15000.0 })
            for (const double q : { 0.3, 0.70710678, 4.0 })
                for (const double dB : { -12.0, 6.0, 24.0 })
                {
                    // Very low centres at the highest rate sit at the single-precision limit of the
                    // damping (g * k far below 1e-4): checked separately with a looser bound.
                    if (fs > 200000.0 && f0 < 100.0)
                        continue;

                    for (const auto& c : cases)
                    {
                        const auto band = makeBand (c.bandType, (float) f0, (float) dB, (float) q);
                        for (const double f : eqref::logGrid (10.0, 0.45 * fs, 37))
                        {
                            auto expected = eqref::cookbook (c.ref, fs, f0, q, dB).magnitude (fs, f);
                            if (c.bandType == T::bandPass)
                                expected *= std::pow (10.0, dB / 20.0);
                            if (c.bandType == T::notch)
                                expected *= eqref::cookbook (eqref::Cookbook::peaking, fs, f0, q, dB).magnitude (fs, f);
                            const auto expectedDb = std::max (eqref::toDb (expected), -100.0);
                            if (expectedDb < -60.0)
                                continue;   // deep in a notch the float coefficients set the floor
                            ASSERT_NEAR (bandResponse (fs, band, f), expectedDb, 0.01)
                                << "type " << (int) c.bandType << " fs " << fs << " f0 " << f0 << " q " << q
                                << " dB " << dB << " at " << f;
                        }
                    }
                }
}

TEST (EqResponse, LowCentreAtHighRateStaysNearCookbook)
{
    const auto band = makeBand (T::bell, 30.0f, 12.0f, 4.0f);
    const auto expected = eqref::toDb (eqref::cookbook (eqref::Cookbook::peaking, 384000, 30, 4, 12).magnitude (384000, 30));
    EXPECT_NEAR (bandResponse (384000, band, 30.0), expected, 0.5);
}

// The two-pole low-pass and high-pass sections (one step of a cascade) equal the cookbook's.
TEST (EqResponse, TwoPoleSectionsMatchCookbook)
{
    for (const double fs : { 44100.0, 48000.0, 384000.0 })
        for (const double f0 : { 100.0, 1000.0, 15000.0 })
            for (const double q : { 0.3, 0.70710678, 4.0 })
                for (const double f : eqref::logGrid (20.0, 0.45 * fs, 25))
                {
                    const auto lp = eqref::cookbook (eqref::Cookbook::lowPass, fs, f0, q, 0).magnitude (fs, f);
                    const auto hp = eqref::cookbook (eqref::Cookbook::highPass, fs, f0, q, 0).magnitude (fs, f);
                    if (eqref::toDb (lp) > -80.0)
                    {
                        ASSERT_NEAR (eqref::toDb (sectionMagnitude ({ EqSectionKind::lowPass, (float) f0, (float) q, 0.0f }, fs, f)),
                                     eqref::toDb (lp), 0.01) << fs << " " << f0 << " " << q << " " << f;
                    }
                    if (eqref::toDb (hp) > -80.0)
                    {
                        ASSERT_NEAR (eqref::toDb (sectionMagnitude ({ EqSectionKind::highPass, (float) f0, (float) q, 0.0f }, fs, f)),
                                     eqref::toDb (hp), 0.01) << fs << " " << f0 << " " << q << " " << f;
                    }
                }
}

// Low-pass and High-pass bands of every order follow the Butterworth closed form.
TEST (EqResponse, CascadesFollowButterworthClosedForm)
{
    for (const auto type : { T::lowPass, T::highPass })
        for (int order = 1; order <= 8; ++order)
            for (const double fs : { 48000.0, 96000.0, 384000.0 })
                for (const double fc : { 50.0, 1000.0, 15000.0 })
                {
                    const auto band = makeBand (type, (float) fc, 0.0f, 0.70710677f, order);
                    for (const double f : eqref::logGrid (10.0, 0.45 * fs, 41))
                    {
                        const auto expected = eqref::toDb (eqref::butterworthMagnitude (type == T::lowPass, order, fs, fc, f));
                        if (expected < -100.0)
                            continue;
                        ASSERT_NEAR (bandResponse (fs, band, f), expected, 0.0015)
                            << "type " << (int) type << " order " << order << " fs " << fs << " fc " << fc << " f " << f;
                    }
                    // Every order sits 3.01 dB down at its cutoff (a low cutoff at a high rate
                    // carries the float coefficients' rounding of the closed-form check).
                    ASSERT_NEAR (bandResponse (fs, band, fc), 10.0 * std::log10 (0.5), (fs == 48000.0 && fc == 1000.0) ? 2e-5 : 0.0015)
                        << (int) type << " " << order << " " << fs << " " << fc;
                }
}

TEST (EqResponse, ButterworthSectionQsAreTheTextbookValues)
{
    std::vector<EqSectionSpec> designs;
    designs.reserve (maxCascadeSections);

    designButterworthCascade (48000, 1000.0f, T::lowPass, 8, 0.70710677f, designs);
    const float order8[] = { 0.5098f, 0.6013f, 0.9000f, 2.5629f };
    ASSERT_EQ (designs.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (designs[i].kind, EqSectionKind::lowPass);
        EXPECT_NEAR (designs[i].q, order8[i], 1e-4);
    }

    designButterworthCascade (48000, 1000.0f, T::highPass, 5, 0.70710677f, designs);
    ASSERT_EQ (designs.size(), 3u);
    EXPECT_EQ (designs[0].kind, EqSectionKind::onePoleHighPass);
    EXPECT_NEAR (designs[1].q, 0.6180, 1e-4);
    EXPECT_NEAR (designs[2].q, 1.6180, 1e-4);
    EXPECT_EQ (designs[2].kind, EqSectionKind::highPass);
}

TEST (EqResponse, CascadeEdgeCases)
{
    std::vector<EqSectionSpec> designs;
    designs.reserve (maxCascadeSections);

    designButterworthCascade (48000, 1000.0f, T::bell, 4, 0.7f, designs);
    EXPECT_TRUE (designs.empty()) << "a Bell type has no higher-order cascade";
    designButterworthCascade (48000, 1000.0f, T::bell, 1, 0.7f, designs);
    ASSERT_EQ (designs.size(), 1u);
    EXPECT_EQ (designs[0].kind, EqSectionKind::lowPass);

    designButterworthCascade (48000, 0.0f, T::lowPass, 4, 0.7f, designs);
    EXPECT_TRUE (designs.empty());
    designButterworthCascade (9.0, 1000.0f, T::lowPass, 4, 0.7f, designs);
    EXPECT_TRUE (designs.empty());
    EXPECT_EQ (cascadeMagnitude (9.0, T::lowPass, 1000.0f, 4, 0.7f, 100.0), 1.0);
    EXPECT_EQ (cascadeMagnitude (48000, T::lowPass, -5.0f, 4, 0.7f, 100.0), cascadeMagnitude (48000, T::lowPass, 0.048f, 4, 0.7f, 100.0))
        << "a cutoff below rate * 1e-6 designs at rate * 1e-6";

    // Orders outside 1..8 count as the nearest end.
    designButterworthCascade (48000, 1000.0f, T::lowPass, 12, 0.7f, designs);
    EXPECT_EQ (designs.size(), 4u);
    designButterworthCascade (48000, 1000.0f, T::lowPass, -2, 0.7f, designs);
    ASSERT_EQ (designs.size(), 1u);
    EXPECT_EQ (designs[0].kind, EqSectionKind::onePoleLowPass);
}

TEST (EqResponse, DocumentedLevels)
{
    const double fs = 48000.0;
    EXPECT_NEAR (bandResponse (fs, makeBand (T::bell, 1000, 6, 0.7071f), 1000), 6.0, 1e-3);
    EXPECT_NEAR (bandResponse (fs, makeBand (T::bandPass, 1000, 6, 0.7071f), 1000), 6.0, 1e-3);
    EXPECT_NEAR (bandResponse (fs, makeBand (T::lowShelf, 1000, 6, 0.7071f), 10), 6.0, 1e-3);
    EXPECT_NEAR (bandResponse (fs, makeBand (T::highShelf, 1000, 6, 0.7071f), 20000), 6.0, 1e-3);

    // A notch is deep at its centre: -100 dB (the floor) at low Q without boost, and far below
    // the signal whatever its Q and gain.
    EXPECT_LE (bandResponse (fs, makeBand (T::notch, 1000, 0, 0.7071f), 1000), -99.9);
    EXPECT_LE (bandResponse (fs, makeBand (T::notch, 1000, -24, 1.0f), 1000), -99.9);
    for (const float q : { 0.7071f, 5.0f, 40.0f })
        for (const float gain : { -24.0f, 0.0f, 24.0f })
            EXPECT_LE (bandResponse (fs, makeBand (T::notch, 1000, gain, q), 1000), -60.0) << q << " " << gain;
}

TEST (EqResponse, EmptyBypassedAndUnusedStripsReadFlat)
{
    std::vector<EqBandSettings> bands (8);
    for (auto& b : bands)
        b = makeBand (T::bell, 1000, 12, 1.0f);

    EXPECT_FLOAT_EQ (computeEqResponseDb (48000, bands.data(), 8, 1000, true), 0.0f);
    EXPECT_FLOAT_EQ (computeEqResponseDb (48000, bands.data(), 0, 1000, false), 0.0f);
    for (auto& b : bands)
        b.bypass = true;
    EXPECT_FLOAT_EQ (computeEqResponseDb (48000, bands.data(), 8, 1000, false), 0.0f);
    for (auto& b : bands)
    {
        b.bypass = false;
        b.inUse = false;
    }
    EXPECT_FLOAT_EQ (computeEqResponseDb (48000, bands.data(), 8, 1000, false), 0.0f);

    // Unknown types change nothing; the strip is the product of its bands.
    bands[0] = makeBand ((EqBandType) 9, 1000, 12, 1.0f);
    bands[1] = makeBand (T::bell, 1000, 6, 1.0f);
    bands[2] = makeBand (T::bell, 1000, 6, 1.0f);
    EXPECT_NEAR (computeEqResponseDb (48000, bands.data(), 3, 1000, false), 12.0, 2e-3);
}

TEST (EqResponse, BadInputGivesDefinedResults)
{
    auto band = makeBand (T::bell, 1000, 6, 1.0f);
    band.gainDb = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FLOAT_EQ (bandResponse (48000, band, 1000), -100.0f);

    // A frequency above the rate's limit designs at the limit; below 1 Hz at 1 Hz.
    EXPECT_FLOAT_EQ (bandResponse (48000, makeBand (T::bell, 90000, 6, 1.0f), 5000),
                     bandResponse (48000, makeBand (T::bell, 23999, 6, 1.0f), 5000));
    EXPECT_FLOAT_EQ (bandResponse (48000, makeBand (T::lowShelf, -20, 6, 1.0f), 5000),
                     bandResponse (48000, makeBand (T::lowShelf, 1, 6, 1.0f), 5000));
    // Rates below 1000 Hz count as 1000 Hz.
    EXPECT_FLOAT_EQ (bandResponse (10, makeBand (T::bell, 100, 6, 1.0f), 100), bandResponse (1000, makeBand (T::bell, 100, 6, 1.0f), 100));
}

//==============================================================================
// Q re-match: at the cutoff a cascade with section Qs scaled by s = Q / 0.70710677 reads
// (1/sqrt2) * s^floor(order/2), so the matched Q is 0.70710677 * (sqrt2 * target)^(1/floor(new/2)).
TEST (EqQMatch, FollowsClosedFormWhereNoQIsClamped)
{
    const double butterworthQ = 0.70710677;
    auto sectionQRange = [] (int order, double& lowest, double& highest)
    {
        lowest = 1e9;
        highest = 0;
        const int n = order / 2;
        for (int i = 0; i < n; ++i)
        {
            const auto angle = (order % 2 == 1) ? (i + 1) * eqref::pi / order : (2 * i + 1) * eqref::pi / (2.0 * order);
            const auto q = 1.0 / (2.0 * std::cos (angle));
            lowest = std::min (lowest, q);
            highest = std::max (highest, q);
        }
    };

    int checked = 0;
    for (const auto type : { T::lowPass, T::highPass })
        for (int oldOrder = 2; oldOrder <= 8; ++oldOrder)
            for (int newOrder = 2; newOrder <= 8; ++newOrder)
                for (const double q : { 0.4, 0.70710677, 1.0, 2.0 })
                {
                    if (oldOrder == newOrder)
                        continue;
                    const auto s = q / butterworthQ;
                    const auto target = std::sqrt (0.5) * std::pow (s, oldOrder / 2);
                    const auto expected = butterworthQ * std::pow (std::sqrt (2.0) * target, 1.0 / (newOrder / 2));
                    const auto sNew = expected / butterworthQ;

                    double lo, hi, newLo, newHi;
                    sectionQRange (oldOrder, lo, hi);
                    sectionQRange (newOrder, newLo, newHi);
                    if (lo * s < 0.05 || hi * s > 40 || newLo * sNew < 0.05 || newHi * sNew > 40 || expected > 40)
                        continue;

                    const auto got = matchQForSlopeChange (48000, type, 1000.0f, oldOrder, newOrder, (float) q);
                    ASSERT_NEAR (got, expected, expected * 5e-5) << (int) type << " " << oldOrder << "->" << newOrder << " q " << q;
                    ++checked;
                }
    EXPECT_GT (checked, 100);
}

TEST (EqQMatch, EdgeCases)
{
    const float bq = 0.70710677f;
    EXPECT_NEAR (matchQForSlopeChange (48000, T::lowPass, 1000, 2, 4, bq), 0.7071064f, 1e-5);
    EXPECT_NEAR (matchQForSlopeChange (48000, T::lowPass, 1000, 2, 4, 1.0f), 0.70710677 * std::pow (2.0, 0.25), 1e-5);
    EXPECT_NEAR (matchQForSlopeChange (48000, T::highPass, 1000, 3, 6, 2.0f), 1.0, 1e-4);
    // No order-2 Q gets as low as the order-8 level: the closest end wins.
    EXPECT_FLOAT_EQ (matchQForSlopeChange (48000, T::lowPass, 1000, 8, 2, 0.3f), 0.05f);
    // A new order of 1 has no Q: both ends read the same, so the search returns 0.05.
    EXPECT_FLOAT_EQ (matchQForSlopeChange (48000, T::lowPass, 1000, 2, 1, 2.0f), 0.05f);
    EXPECT_NEAR (matchQForSlopeChange (48000, T::lowPass, 1000, 1, 2, 0.3f), 0.7071, 1e-4);
    // Orders outside 1..8 count as the nearest end.
    EXPECT_NEAR (matchQForSlopeChange (48000, T::lowPass, 1000, 0, 9, bq), 0.7071, 1e-4);
    EXPECT_FLOAT_EQ (matchQForSlopeChange (48000, T::lowPass, 1000, 9, 8, 3.0f), 3.0f);
    // Other types and equal orders keep their Q.
    EXPECT_FLOAT_EQ (matchQForSlopeChange (48000, T::bell, 1000, 2, 4, 3.3f), 3.3f);
    EXPECT_FLOAT_EQ (matchQForSlopeChange (48000, T::notch, 1000, 2, 4, 3.3f), 3.3f);
    EXPECT_FLOAT_EQ (matchQForSlopeChange (48000, T::lowPass, 1000, 4, 4, 3.3f), 3.3f);
    // Non-finite input: a NaN Q designs at the default Q and stays finite.
    EXPECT_TRUE (std::isfinite (matchQForSlopeChange (48000, T::lowPass, 1000, 2, 4, std::numeric_limits<float>::quiet_NaN())));
}

TEST (EqSlopeChoice, MapsChoiceToOrder)
{
    const std::pair<int, int> table[] = { { -1, 1 }, { 0, 1 }, { 3, 4 }, { 7, 8 }, { 9, 8 } };
    for (const auto& [choice, order] : table)
        EXPECT_EQ (slopeChoiceToOrder (choice), order) << choice;
}
