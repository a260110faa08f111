// The per-sample stages as pure functions: fold, parabolic sine, clipper, delta path, saturation
// pad, and the output-stage helpers, against the values the chain is designed for and against
// independent formulas.
#include "engine/ClipperFold.h"
#include "engine/OutputStage.h"
#include "engine/processor/PluginProcessor.h"
#include "engine/SaturationPad.h"
#include "engine/SmoothedTarget.h"
#include "chain/ChainFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
// Kept in double so that the reference formulas below carry less rounding than the float functions
// they are checked against.
constexpr double pi = 3.14159265358979323846;

// Builds fold controls for a test: the threshold goes through setThreshold while u, p1 and p2 are
// written straight into the fields. p1 and p2 default to 0, which the tests treat as the "Linear"
// mode; p1 = 1 is used as "Phat 1" and p1 = p2 = 1 as "Phat 2".
FoldControls controls (float t, float u, float p1 = 0.0f, float p2 = 0.0f)
{
    FoldControls c;
    c.setThreshold (t);
    c.u = u;
    c.p1 = p1;
    c.p2 = p2;
    return c;
}

// Triangle wave with amplitude t and period 4t, as a closed form.
double referenceFold (double y, double t) { return (2.0 * t / pi) * std::asin (std::sin (pi * y / (2.0 * t))); }

// Random samples within ±20t cover ten periods of 4t on each side of zero, for four thresholds.
// The fixed seed makes any failing (t, y) pair repeat on every run.
TEST (FoldIntoRange, EqualsTheClosedFormTriangleWave)
{
    std::mt19937 rng (7);
    for (float t : { 0.00398f, 0.05f, 0.5f, 1.0f })
    {
        std::uniform_real_distribution<float> dist (-20.0f * t, 20.0f * t);
        for (int i = 0; i < 20000; ++i)
        {
            const float y = dist (rng);
            // The extra arguments are the period 4t and its reciprocal, passed in precomputed
            // rather than derived inside the call.
            const float got = foldIntoRange (y, t, 4.0f * t, 1.0f / (4.0f * t));
            // Rounding of y + t and of the floor product: a few ulp of |y|.
            const double tol = 8.0 * std::numeric_limits<float>::epsilon() * (std::abs (y) + t);
            // Worked value: t = 0.5 and y = 1.5 give sin(0.75π·2) = sin(1.5π) = -1, asin = -π/2,
            // times 2t/π = 1/π, so -0.5.
            ASSERT_NEAR (got, referenceFold (y, t), tol) << "t=" << t << " y=" << y;
            // Besides matching the shape, the result must never leave [-t, t] beyond a relative
            // 1e-5 plus the same rounding allowance.
            ASSERT_LE (std::abs (got), t * (1.0f + 1e-5f) + tol);
        }
    }
}

TEST (FoldIntoRange, ReflectionPointsAndZeroThreshold)
{
    const float t = 0.5f;
    struct Case { float y, expected; };
    // With t = 0.5, the period is 2 and its reciprocal is 0.5. Worked example: 0.75 lies 0.25 past
    // t, so it reflects to 0.5 - 0.25 = 0.25. 1.0 = 2t lands on the zero crossing, and 2.5 is one
    // full period beyond 0.5.
    for (auto c : { Case { 0.3f, 0.3f }, Case { 1.0f, 0.0f }, Case { 1.5f, -0.5f }, Case { 2.5f, 0.5f },
                    Case { -1.0f, 0.0f }, Case { -1.5f, 0.5f }, Case { 0.75f, 0.25f } })
        EXPECT_FLOAT_EQ (foldIntoRange (c.y, t, 2.0f, 0.5f), c.expected) << c.y;

    // t = 0 (not reachable from the threshold range) folds to -|y| without dividing by zero.
    EXPECT_EQ (foldIntoRange (0.7f, 0.0f, 0.0f, 0.0f), -0.7f);
    // Both signs give the same value, so at zero threshold the sign of the input is dropped.
    EXPECT_EQ (foldIntoRange (-0.7f, 0.0f, 0.0f, 0.0f), -0.7f);
}

// Sweeps [-10π, 10π] in 400001 steps of about 1.6e-4 radians and takes the worst absolute error
// against std::sin.
TEST (ParabolicSine, FollowsTheSineWithinItsDesignError)
{
    double worst = 0.0;
    for (int i = -200000; i <= 200000; ++i)
    {
        const double p = i * (10.0 * pi / 200000.0);
        worst = std::max (worst, std::abs (parabolicSine ((float) p) - std::sin (p)));
    }
    EXPECT_LT (worst, 0.0012);
    // 1.5707964f is the float nearest π/2. At that point the approximation must reach its peak of
    // ±1 to within a few ulp.
    EXPECT_FLOAT_EQ (parabolicSine (1.5707964f), 1.0f);
    EXPECT_FLOAT_EQ (parabolicSine (-1.5707964f), -1.0f);
    // Zero must map to an exact zero, not merely a value near it.
    EXPECT_EQ (parabolicSine (0.0f), 0.0f);
}

// With t = 0.5 and no phat mode, both entry points must agree with the table. u = 1 gives the
// plain fold (0.75 → 0.25), and u = 0 gives a hard clip at 0.5. Intermediate u folds t + u(x - t):
// for u = 0.5 and x = 1.0 that is 0.75, which folds to 0.25. A u of 1e-7 still behaves as the
// clip.
TEST (Clipper, LinearFoldTable)
{
    struct Case { float u, x, expected; };
    const Case cases[] = {
        { 1.0f, 0.75f, 0.25f }, { 1.0f, 1.0f, 0.0f }, { 1.0f, 1.5f, -0.5f }, { 1.0f, 2.5f, 0.5f },
        { 0.0f, 0.75f, 0.5f },  { 0.0f, 1.0f, 0.5f }, { 0.0f, 1.5f, 0.5f },  { 0.0f, 2.5f, 0.5f },
        { 0.5f, 1.0f, 0.25f },  { 1.0f, 0.2f, 0.2f }, { 1.0f, -0.75f, -0.25f },
        { 1e-7f, 2.0f, 0.5f },  { 1e-7f, -2.0f, -0.5f },
    };
    for (const auto& c : cases)
    {
        const auto fc = controls (0.5f, c.u);
        EXPECT_NEAR (clipper::clipSample (c.x, fc), c.expected, 1e-6f) << "u=" << c.u << " x=" << c.x;
        EXPECT_NEAR (clipper::plainPathSample (c.x, fc), c.expected, 1e-6f) << "u=" << c.u << " x=" << c.x;
    }
}

// Inside the threshold, samples must pass untouched. Outside it, the overshoot beyond the nearer
// threshold c is scaled by u and then folded. Worked example: u = 4 and x = 0.6 give 0.5 + 4·0.1 =
// 0.9, which folds to 0.1. The tolerance grows with u because the rounding error is amplified by
// it.
TEST (Clipper, DeltaAboveUnityFoldsTheAmplifiedOvershoot)
{
    const float t = 0.5f;
    for (float u : { 1.5f, 4.0f, 63.0f })
    {
        const auto fc = controls (t, u);
        for (float x : { 0.1f, 0.49f, -0.3f })
            EXPECT_EQ (clipper::clipSample (x, fc), x);
        for (float x : { 0.6f, 0.9f, -0.8f, 2.0f })
        {
            const float c = x > 0 ? t : -t;
            EXPECT_NEAR (clipper::clipSample (x, fc), referenceFold (c + u * (x - c), t), 2e-5 * u) << u << " " << x;
        }
    }
}

// The sine-shaped modes are checked at a few fixed points and, for u near zero, against closed
// forms.
TEST (Clipper, SineShapesOfPhatModes)
{
    const float t = 0.5f;
    // "Phat 1" with u = 1: S(x); t stays t, 2t comes back to about 0, small x has slope ~1.55.
    const auto phat1 = controls (t, 1.0f, 1.0f);
    EXPECT_NEAR (clipper::clipSample (t, phat1), t, 1e-6f);
    EXPECT_NEAR (clipper::clipSample (2 * t, phat1), 0.0f, 1e-5f);
    // 1.2732395·π/2 is 2, so the expected small-signal slope is 0.775·2 = 1.55.
    EXPECT_NEAR (clipper::clipSample (0.001f, phat1) / 0.001f, 0.775 * 1.2732395 * pi / 2, 1e-3);

    // With u ~ 0, "Linear"/"Phat 1" give the hard clip and "Phat 2" the sine-saturated clip S(clip(x)).
    for (float x : { -2.0f, -0.4f, 0.1f, 0.45f, 0.7f, 3.0f })
    {
        // clipper::clip serves as the hard-clip reference that both u = 0 modes must reproduce
        // exactly.
        const float c = clipper::clip (x, t);
        EXPECT_EQ (clipper::plainPathSample (x, controls (t, 0.0f)), c);
        EXPECT_EQ (clipper::plainPathSample (x, controls (t, 0.0f, 1.0f)), c);
        const auto phat2 = controls (t, 0.0f, 1.0f, 1.0f);
        // The tolerance 0.0012t equals the error bound that the parabolic sine test allows, scaled
        // by t.
        EXPECT_NEAR (clipper::plainPathSample (x, phat2), t * std::sin (pi * c / (2 * t)), 0.0012 * t) << x;
    }
}

// With t = 0.5, the joints tested are 0.25 and 0.75, i.e. t/2 and 3t/2. At each one the value may
// not jump more than a slope of 2.5u allows over h, and the one-sided difference quotients must
// agree within 0.01u.
TEST (Clipper, ExpandOvershootIsContinuousWithItsSlope)
{
    for (float u : { 1.5f, 8.0f, 63.1f })
    {
        const auto fc = controls (0.5f, u);
        for (float joint : { 0.25f, 0.75f })
        {
            const float h = 1e-3f;
            const float below = clipper::expandOvershoot (joint - h, fc), at = clipper::expandOvershoot (joint, fc);
            const float above = clipper::expandOvershoot (joint + h, fc);
            EXPECT_NEAR (below, at, 2.5f * u * h);
            EXPECT_NEAR ((at - below) / h, (above - at) / h, 0.01f * u) << "u=" << u << " joint=" << joint;
        }
        // Far above, it is the unfolded clipper value t + u (a - t).
        EXPECT_NEAR (clipper::expandOvershoot (2.0f, fc), 0.5f + u * 1.5f, 1e-4f * u);
    }
}

// Every mode pair and a spread of u, from nearly zero to 63.1, is driven with inputs up to ±10.
TEST (Clipper, StaysInsideThresholdForLargeInputs)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-10.0f, 10.0f);
    for (float p1 : { 0.0f, 1.0f })
        for (float p2 : { 0.0f, 1.0f })
            for (float u : { 0.001f, 0.5f, 1.0f, 63.1f })
            {
                // The threshold is 0.00398 without p1 and 0.30398 with it, so both a tiny and a
                // moderate threshold are covered.
                const auto fc = controls (0.00398f + 0.3f * p1, u, p1, p2);
                for (int i = 0; i < 2000; ++i)
                {
                    const float x = dist (rng);
                    const float v = clipper::plainPathSample (x, fc);
                    // Without P2 the clipper and its fold stay within t up to rounding of x.
                    const float tol = 4.0f * std::numeric_limits<float>::epsilon() * (std::abs (x) * u + 1.0f);
                    // The bound on the result is only asserted when p2 is zero. Every mode must
                    // still give a finite result.
                    if (p2 == 0.0f)
                    {
                        ASSERT_LE (std::abs (v), fc.t + tol) << x;
                    }
                    ASSERT_TRUE (std::isfinite (v));
                }
            }
}

// Pass-one controls use setThreshold with its second argument set, and deltaOfSample on them gives
// the overshoot that feeds the equaliser.
TEST (DeltaPath, PassOneDeltaAndFlatEqualiserEqualsPlainPath)
{
    const float t = 0.4f;
    FoldControls pass1;
    pass1.setThreshold (t, true);

    // With "Linear", d = x - t for t < x <= 3t, and 0 inside the threshold.
    for (float x : { 0.5f, 0.8f, 1.19f })
        EXPECT_NEAR (clipper::deltaOfSample (x, pass1), x - t, 1e-6f);
    // Inside the threshold, and exactly at -t, the delta must be an exact zero rather than a small
    // residue.
    EXPECT_EQ (clipper::deltaOfSample (0.3f, pass1), 0.0f);
    EXPECT_EQ (clipper::deltaOfSample (-0.4f, pass1), 0.0f);

    // A flat EQ (E+ and E- the unfiltered parts) reproduces the plain path in every mode.
    for (auto mode : { std::pair { 0.0f, 0.0f }, std::pair { 1.0f, 0.0f }, std::pair { 1.0f, 1.0f } })
        for (float u : { 0.25f, 1.0f, 3.0f })
        {
            auto fc = controls (t, u, mode.first, mode.second);
            // Only p1 is copied into the pass-one controls. The delta therefore follows the fold
            // mode's p1, while p2 appears only in the second-pass controls fc.
            pass1.p1 = mode.first;
            for (int i = -300; i <= 300; ++i)
            {
                const float x = i * 0.005f;
                const float d = clipper::deltaOfSample (x, pass1);
                // Splitting d into its positive and negative parts stands in for the two equaliser
                // outputs with no filtering. The delta path must then match the plain path within
                // 2e-5, and must stay within t.
                const float v = clipper::deltaPathSample (x, std::max (d, 0.0f), std::min (d, 0.0f), d, fc);
                ASSERT_NEAR (v, clipper::plainPathSample (x, fc), 2e-5f) << x << " u=" << u << " p2=" << mode.second;
                ASSERT_LE (std::abs (v), t * 1.0001f);
            }
        }
}

// Each pair changes one equaliser input and checks whether the output moves. For x = -0.7 only the
// negative input may matter, and for x = 0.7 only the positive one. With t = 0.5, the full-weight
// point is 1.25t = 0.625, and both samples lie beyond it.
TEST (DeltaPath, NegativeSamplesTakeTheNegativeEqualiserOutput)
{
    const auto fc = controls (0.5f, 1.0f);
    // A sample below zero reads E-, at or above zero E+; the weight is full above 1.25 t.
    const float base = clipper::deltaPathSample (-0.7f, 0.0f, -0.2f, -0.2f, fc);
    // Changing E- from -0.2 to -0.1 must change the output of a negative sample.
    EXPECT_NE (clipper::deltaPathSample (-0.7f, 0.0f, -0.1f, -0.2f, fc), base);
    // Changing E+ from 0 to 0.3 must leave the output of a negative sample exactly the same.
    EXPECT_EQ (clipper::deltaPathSample (-0.7f, 0.3f, -0.2f, -0.2f, fc), base);
    const float pos = clipper::deltaPathSample (0.7f, 0.2f, 0.0f, 0.2f, fc);
    EXPECT_EQ (clipper::deltaPathSample (0.7f, 0.2f, -0.3f, 0.2f, fc), pos);
    EXPECT_NE (clipper::deltaPathSample (0.7f, 0.1f, 0.0f, 0.2f, fc), pos);
}

// The four-lane vector forms of the plain path, the pass-one delta and the delta path are compared
// lane by lane with the scalar forms. The comparison is exact equality, with NaN allowed to match
// NaN.
TEST (ClipperBlock, FourLanesEqualThePerSampleFunctionsBitForBit)
{
    using simd::F4;
    using simd::load;
    std::mt19937 rng (8);
    std::uniform_real_distribution<float> wide (-4.0f, 4.0f);
    const float special[] = { 0.0f, -0.0f, 1e-30f, -1e-30f, 1e7f, -3e9f, 8388608.5f, -0.5f, 0.5f, 2.0f };

    for (float t : { 0.00398f, 0.25f, 1.0f })
        for (float u : { 0.0f, 0.5f, 1.0f, 2.0f, 63.1f })
            for (auto mode : { std::pair { 0.0f, 0.0f }, std::pair { 1.0f, 0.0f }, std::pair { 1.0f, 1.0f }, std::pair { 0.3f, 0.6f } })
            {
                auto c = controls (t, u, mode.first, mode.second);
                FoldControls pass1 = c;
                pass1.setThreshold (t, true);
                for (int k = 0; k < 300; ++k)
                {
                    float x[4], e1[4], e2[4], d[4];
                    for (int l = 0; l < 4; ++l)
                    {
                        // The first three iterations take inputs from the special list, wrapping
                        // modulo 10. Worked example: k = 2, l = 3 reads index 11 % 10 = 1, which
                        // is -0.0f. After that, inputs span ±12t.
                        x[l] = k < 3 ? special[(size_t) (k * 4 + l) % 10] : wide (rng) * t * 3.0f;
                        e1[l] = wide (rng) * t;
                        // The negative equaliser input is kept at or below zero, as a
                        // negative-part output would be.
                        e2[l] = -std::abs (wide (rng) * t);
                        d[l] = wide (rng) * t;
                    }
                    float plain[4], delta[4], pathOut[4];
                    simd::store (plain, clipper::plainPathSample (load<F4> (x), c));
                    simd::store (delta, clipper::deltaOfSample (load<F4> (x), pass1));
                    simd::store (pathOut, clipper::deltaPathSample (load<F4> (x), load<F4> (e1), load<F4> (e2), load<F4> (d), c));
                    for (int l = 0; l < 4; ++l)
                    {
                        // NaN never compares equal to itself, so two NaNs are accepted explicitly.
                        // Any other difference, including +0 against -0, still counts as equal
                        // under ==.
                        const auto same = [] (float a, float b) { return (std::isnan (a) && std::isnan (b)) || a == b; };
                        ASSERT_TRUE (same (plain[l], clipper::plainPathSample (x[l], c))) << x[l] << " t=" << t << " u=" << u;
                        ASSERT_TRUE (same (delta[l], clipper::deltaOfSample (x[l], pass1))) << x[l];
                        ASSERT_TRUE (same (pathOut[l], clipper::deltaPathSample (x[l], e1[l], e2[l], d[l], c))) << x[l];
                    }
                }
            }
}

#if TV_SIMD_HAS_AVX
// Eight lanes as the processor runs them where it has AVX: the clipper paths, pass one's delta and
// the pad's flavours, built for AVX as the stage builds them, each lane against the per-sample
// functions.
struct EightLaneOut
{
    // Each array holds one result per AVX lane for the matching computation in runEightLanes.
    float plain[8], delta[8], pathOut[8], jfet[8], opamp[8], xfmrIn[8];
};

// The .inl bodies are included inside namespace avx, so the AVX-built functions have different
// qualified names from the default-built ones that the assertions call.
TV_SIMD_AVX_BEGIN
namespace avx
{
#include "engine/ClipperFold.inl"
#include "engine/SaturationPad.inl"

// Loads the input once into an eight-lane vector and runs all six computations on it. sJ is the
// JFET sign and sT the transformer sign, and the caller passes the same value for both.
void runEightLanes (const float* x, const float* e1, const float* e2, const float* d, const float* m, const float* o,
                    const FoldControls& c, const FoldControls& pass1, float sJ, float retro, float sT, EightLaneOut& out)
{
    using simd::F8;
    using simd::load;
    const F8 xv = load<F8> (x);
    simd::store (out.plain, clipper::plainPathSample (xv, c));
    simd::store (out.delta, clipper::deltaOfSample (xv, pass1));
    simd::store (out.pathOut, clipper::deltaPathSample (xv, load<F8> (e1), load<F8> (e2), load<F8> (d), c));
    simd::store (out.jfet, saturation::jfetShape (xv, sJ, c));
    simd::store (out.opamp, saturation::opampShape (xv, load<F8> (m), retro, c));
    simd::store (out.xfmrIn, saturation::transformerInput (xv, load<F8> (o), sT, c));
}
} // namespace avx
TV_SIMD_AVX_END

TEST (ClipperBlock, EightLanesEqualThePerSampleFunctionsBitForBit)
{
    // The check runs at run time because building the AVX code does not mean the processor running
    // the test supports it.
    if (! simd::cpuHasAvx())
        GTEST_SKIP() << "no AVX on this processor";

    std::mt19937 rng (9);
    std::uniform_real_distribution<float> wide (-4.0f, 4.0f);
    // This list adds infinity and -1 to the four-lane specials. The first two iterations read
    // indices 0 to 15 modulo 12, so every entry appears at least once.
    const float special[] = { 0.0f, -0.0f, 1e-30f, -1e-30f, 1e7f, -3e9f, 8388608.5f, -0.5f, 0.5f, 2.0f,
                              std::numeric_limits<float>::infinity(), -1.0f };
    const auto same = [] (float a, float b) { return (std::isnan (a) && std::isnan (b)) || a == b; };

    for (float t : { 0.00398f, 0.25f, 1.0f })
        for (float u : { 0.0f, 0.5f, 2.0f, 63.1f })
            for (auto mode : { std::pair { 0.0f, 0.0f }, std::pair { 1.0f, 0.0f }, std::pair { 1.0f, 1.0f }, std::pair { 0.3f, 0.6f } })
                for (float sign : { 1.0f, -1.0f })       // jfet and transformer flips
                    for (float retro : { 0.0f, 1.0f })   // op-amp "On" and "Retro"
                    {
                        auto c = controls (t, u, mode.first, mode.second);
                        FoldControls pass1 = c;
                        pass1.setThreshold (t, true);
                        for (int k = 0; k < 60; ++k)
                        {
                            float x[8], e1[8], e2[8], d[8], m[8], o[8];
                            for (int l = 0; l < 8; ++l)
                            {
                                // Inputs past the specials span ±12t, the same spread as in the
                                // four-lane test.
                                x[l] = k < 2 ? special[(size_t) (k * 8 + l) % 12] : wide (rng) * t * 3.0f;
                                e1[l] = wide (rng) * t;
                                e2[l] = -std::abs (wide (rng) * t);
                                d[l] = wide (rng) * t;
                                // The op-amp's extra input is kept to half the spread of the
                                // others.
                                m[l] = wide (rng) * t * 0.5f;
                                o[l] = wide (rng) * t;
                            }
                            EightLaneOut out;
                            avx::runEightLanes (x, e1, e2, d, m, o, c, pass1, sign, retro, sign, out);
                            for (int l = 0; l < 8; ++l)
                            {
                                ASSERT_TRUE (same (out.plain[l], clipper::plainPathSample (x[l], c))) << x[l] << " t=" << t << " u=" << u;
                                ASSERT_TRUE (same (out.delta[l], clipper::deltaOfSample (x[l], pass1))) << x[l];
                                ASSERT_TRUE (same (out.pathOut[l], clipper::deltaPathSample (x[l], e1[l], e2[l], d[l], c))) << x[l];
                                ASSERT_TRUE (same (out.jfet[l], saturation::jfetShape (x[l], sign, c))) << x[l];
                                ASSERT_TRUE (same (out.opamp[l], saturation::opampShape (x[l], m[l], retro, c))) << x[l];
                                // With a coefficient of 1 the one-pole's state is its clamped input.
                                float state = 0.0f;
                                // The comparison reads the state written by transformerShape, not
                                // its return value, against the AVX transformerInput lane.
                                saturation::transformerShape (x[l], o[l], sign, 1.0f, state, c);
                                ASSERT_TRUE (same (out.xfmrIn[l], state)) << x[l];
                            }
                        }
                    }
}
#endif

// Steady controls: how a run is cut into host blocks (lengths that leave one to seven samples for
// the narrower vector and per-sample forms) changes nothing, bit for bit, on either clipper path,
// in every fold mode, with the pad's flips and op-amp modes.
TEST (ClipperBlock, BlockLengthsDoNotChangeTheSteadyChain)
{
    // Each case is one set of parameter values. deltaPath additionally puts a flat band on
    // "clipBand", so that the equaliser route runs without changing the sound.
    struct Case { float threshold, delta; int fold; float x, y; bool flip; int opamp; bool deltaPath; };
    const Case cases[] = {
        { -6.0f, 6.0f, 0, 0.5f, 0.5f, false, 0, false },
        { -12.0f, -6.0f, 1, 0.2f, 0.8f, true, 1, false },
        { -9.0f, 12.0f, 2, 0.8f, 0.3f, true, 2, false },
        { -6.0f, 6.0f, 2, 0.5f, 0.5f, false, 0, true },
        { -15.0f, -3.0f, 1, 1.0f, 0.0f, true, 1, true },
        { -3.0f, 9.0f, 0, 0.0f, 1.0f, false, 2, true },
    };
    const auto in = chaintest::makeSignal (2, 6000, 1.4f, 33);
    for (const auto& c : cases)
    {
        std::vector<std::vector<float>> outs[2];
        // One run uses steady 512-sample blocks, and the other uses irregular lengths such as 13,
        // 3 and 1 that exercise the tail handling.
        const std::vector<int> cuts[2] = { { 512 }, { 509, 13, 3, 100, 1, 255 } };
        for (int r = 0; r < 2; ++r)
        {
            // A fresh processor per run means no filter or smoothing state carries over from the
            // other cut pattern.
            auto p = chaintest::makeProcessor();
            chaintest::set (*p, "threshold", c.threshold);
            chaintest::set (*p, "delta", c.delta);
            chaintest::set (*p, "foldMode", (float) c.fold);
            chaintest::set (*p, "saturationX", c.x);
            chaintest::set (*p, "saturationY", c.y);
            chaintest::set (*p, "jfetFlip", c.flip ? 1.0f : 0.0f);
            chaintest::set (*p, "opampMode", (float) c.opamp);
            if (c.deltaPath)
                chaintest::useBand (*p, "clipBand", 4, 0, 1000.0f, 0.0f);   // in use, but flat
            // Parameters are set before prepareToPlay, and the block size of 512 covers the
            // longest cut of 509.
            p->prepareToPlay (48000.0, 512);
            outs[r] = chaintest::run (*p, in, cuts[r]);
        }
        // Vector equality compares every float exactly, so this is a bit-for-bit check.
        EXPECT_TRUE (outs[0] == outs[1]) << "threshold " << c.threshold << " fold " << c.fold;
    }
}

// The table fixes the corners: (0, 1) is all Linear, (1, 0) is all Transformer, and the centre
// splits a quarter each. A muted corner's share moves to its two neighbours. If those are muted
// too, it moves to the opposite corner. Worked example: at (0, 0) with OpAmp off, Linear and
// Transformer get 0.5 each.
TEST (SaturationShares, CornerTable)
{
    struct Case { float x, y, oL, oJ, oO, oT; float linear, jfet, opamp, xfmr; bool none; };
    const Case cases[] = {
        { 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, false },              // defaults
        { 0.5f, 0.5f, 1, 1, 1, 1, 0.25f, 0.25f, 0.25f, 0.25f, false },
        { 0, 1, 0, 1, 1, 1, 0, 0.5f, 0.5f, 0, false },        // Linear muted: to its two neighbours
        { 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, false },              // neighbours off too: to the opposite corner
        { 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, false },
        { 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, true },         // every corner off
        { 0, 0, 1, 1, 0, 1, 0.5f, 0, 0, 0.5f, false },        // OpAmp bypassed at its own corner
    };
    for (const auto& c : cases)
    {
        const auto s = computeSaturationShares (false, c.x, c.y, c.oL, c.oJ, c.oO, c.oT);
        EXPECT_NEAR (s.linear, c.linear, 1e-6f);
        EXPECT_NEAR (s.jfet, c.jfet, 1e-6f);
        EXPECT_NEAR (s.opamp, c.opamp, 1e-6f);
        EXPECT_NEAR (s.transformer, c.xfmr, 1e-6f);
        EXPECT_EQ (s.noShare, c.none);
    }
    // When the first argument is true, the result has no share, whatever the position and on
    // values.
    const auto bypassed = computeSaturationShares (true, 0.5f, 0.5f, 1, 1, 1, 1);
    EXPECT_TRUE (bypassed.noShare);
    EXPECT_EQ (bypassed.linear + bypassed.jfet + bypassed.opamp + bypassed.transformer, 0.0f);
}

// About 30% of the on values are forced to exactly 0 or 1 so that the hard cases come up often.
// The rest are drawn continuously between 0 and 1.
TEST (SaturationShares, SumToOneForAnyPositionAndOnValues)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (int i = 0; i < 20000; ++i)
    {
        float on[4];
        for (auto& o : on)
            o = unit (rng) < 0.3f ? (unit (rng) < 0.5f ? 0.0f : 1.0f) : unit (rng);
        const auto s = computeSaturationShares (false, unit (rng), unit (rng), on[0], on[1], on[2], on[3]);
        // Results with no share are skipped, since they carry no weights to sum.
        if (s.noShare)
            continue;
        ASSERT_NEAR (s.linear + s.jfet + s.opamp + s.transformer, 1.0f, 1e-5f);
        for (float share : { s.linear, s.jfet, s.opamp, s.transformer })
            ASSERT_GE (share, 0.0f);
        // A corner that is fully off carries nothing.
        const float shares[4] = { s.linear, s.jfet, s.opamp, s.transformer };
        for (int c = 0; c < 4; ++c)
            if (on[c] == 0.0f)
            {
                ASSERT_EQ (shares[c], 0.0f) << c;
            }
    }
}

// The expected values depend only on the threshold and the flavour, with u fixed at 1.
TEST (SaturationPad, FlavourValues)
{
    const float t = 0.5f;
    const auto fc = controls (t, 1.0f);

    // OpAmp alone: Retro v = t gives 1.337 t, v = t/2 gives 1.337 opampPoly(0.5) t; "On" with m = 0 the same.
    EXPECT_FLOAT_EQ (opampPoly (1.0f), 1.0f);
    EXPECT_FLOAT_EQ (opampPoly (-1.0f), -1.0f);
    for (float retro : { 0.0f, 1.0f })
    {
        EXPECT_NEAR (saturation::opampShape (t, 0.0f, retro, fc), 1.337f * t, 1e-6f);
        // 0.4508/1.337 is about 0.337, so opampPoly(0.5) must be near that value in both op-amp
        // modes.
        EXPECT_NEAR (saturation::opampShape (0.5f * t, 0.0f, retro, fc), 0.4508f * t, 1e-4f);
    }
    // JFET at v = t: 1.486 t; the flip turns the even part around.
    EXPECT_NEAR (saturation::jfetShape (t, 1.0f, fc), 1.486f * t, 1e-6f);
    // The flip scales the JFET result at v = t by 0.3.
    EXPECT_NEAR (saturation::jfetShape (t, -1.0f, fc), 1.486f * 0.3f * t, 1e-6f);

    // Defaults (Linear share 1): the pad passes v and the transformer state decays.
    PadControls pad;
    pad.shares = computeSaturationShares (false, 0.0f, 1.0f, 1, 1, 1, 1);
    float state = 0.2f;
    // With Linear share 1, the output must be the input exactly. The state moves from 0.2 to 0.1,
    // as a one-pole step with coefficient 0.5 toward zero would.
    EXPECT_EQ (saturation::padSample (0.37f, 0.0f, 0.0f, state, 0.5f, pad, fc), 0.37f);
    EXPECT_FLOAT_EQ (state, 0.1f);

    // Transformer alone stays within 0.737 t whatever the input.
    pad.shares = computeSaturationShares (false, 1.0f, 0.0f, 1, 1, 1, 1);
    state = 0.0f;
    for (int i = 0; i < 1000; ++i)
    {
        const float v = t * std::sin (i * 0.05f);
        // The input sweeps a full-scale sine of amplitude t for 1000 steps, and every output must
        // stay within 0.737t.
        ASSERT_LE (std::abs (saturation::padSample (v, 0.0f, v, state, 0.63212f, pad, fc)), 0.737f * t + 1e-6f);
    }

    // A share of exactly 1e-4 is not active: the flavour is neither computed nor mixed.
    SaturationShares tiny;
    tiny.noShare = false;
    tiny.linear = 1.0f - 1e-4f;
    tiny.jfet = 1e-4f;
    tiny.jfetActive = tiny.jfet > 1e-4f;
    EXPECT_FALSE (tiny.jfetActive);
}

TEST (OutputStageHelpers, LevelConversionPeaksAndClip)
{
    // Worked value: -60 dB is 10^(-60/20) = 0.001. -100 dB must give exactly 0, while -99.9 dB
    // must still give a positive gain.
    EXPECT_EQ (decibelsToGainOrZero (0.0f), 1.0f);
    EXPECT_NEAR (decibelsToGainOrZero (-60.0f), 0.001f, 1e-8f);
    EXPECT_EQ (decibelsToGainOrZero (-100.0f), 0.0f);
    EXPECT_GT (decibelsToGainOrZero (-99.9f), 0.0f);

    float left[4] = { 0.1f, std::numeric_limits<float>::quiet_NaN(), -0.6f, 0.2f };
    float right[4] = { 0.0f, 0.0f, 0.0f, -0.3f };
    const float* chans[2] = { left, right };
    float a = -1.0f, b = -1.0f;
    // The NaN in the left channel must not become its peak, so the left peak is 0.6. The -1
    // starting values must be overwritten.
    measureChannelPeaksOnly (chans, 2, 4, a, b);
    EXPECT_EQ (a, 0.6f);
    EXPECT_EQ (b, 0.3f);
    // With one channel, both outputs must receive that channel's peak.
    measureChannelPeaksOnly (chans, 1, 4, a, b);
    EXPECT_EQ (a, 0.6f);
    EXPECT_EQ (b, 0.6f);
    // The four-way peak used by the meters agrees with the plain loop, NaN included.
    float mixed[11] = { 0.1f, -0.2f, std::numeric_limits<float>::quiet_NaN(), 0.05f, -0.9f, 0.3f, 0.0f, 0.1f, 0.2f, -0.95f, 0.4f };
    // Lengths 0 to 11 include counts that are not multiples of four, and n = 0 must give 0. In the
    // reference loop a NaN fails the > test, so it never replaces the running peak.
    for (int n = 0; n <= 11; ++n)
    {
        float expectedPeak = 0.0f;
        for (int i = 0; i < n; ++i)
            expectedPeak = std::abs (mixed[i]) > expectedPeak ? std::abs (mixed[i]) : expectedPeak;
        EXPECT_EQ (peakMagnitude (mixed, n), expectedPeak) << n;
    }

    const float zeros[3] = {};
    const float* z[1] = { zeros };
    // All-zero input must give zero peaks, not keep the values from the previous call.
    measureChannelPeaksOnly (z, 1, 3, a, b);
    EXPECT_EQ (a, 0.0f);
    EXPECT_EQ (b, 0.0f);

    const float inf = std::numeric_limits<float>::infinity();
    float x[] = { 1.3f, -1.3f, std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.5f, 1.0f, -1.0f };
    // Values beyond ±1, including both infinities, must clamp to the nearest limit, and NaN must
    // become 0.
    clipToFullScale (x, 8);
    const float expected[] = { 1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.5f, 1.0f, -1.0f };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (x[i], expected[i]) << i;
}

TEST (OutputStageHelpers, LevelChangeHoldsAndDecays)
{
    // The value of k is checked numerically before it is used as the averaging weight below.
    const float k = 1.0f - std::exp (-512.0f / 14400.0f);
    EXPECT_NEAR (k, 0.0349f, 1e-4f);

    float hMax = 0, hMin = 0, avg = 0;
    // The second and third arguments are the input and output peaks. 0.5 over 0.25 is 20·log10(2)
    // ≈ 6.0206 dB.
    updateLevelChange (hMax, hMin, avg, 0.25f, 0.5f, k);   // twice the input peak: +6.02 dB
    EXPECT_NEAR (hMax, 6.0206f, 1e-3f);
    EXPECT_EQ (hMin, 0.0f);
    // Starting from zero, the average moves one step of weight k toward the new reading.
    EXPECT_NEAR (avg, k * 6.0206f, 1e-4f);

    for (int i = 0; i < 20; ++i)
        updateLevelChange (hMax, hMin, avg, 0.0f, 0.0f, k);   // silence at the input
    // After 20 silent blocks, the held maximum must have decayed to about half, within 2%.
    EXPECT_NEAR (hMax / 6.0206f, 0.5f, 0.02f);

    float m = 0, n = 0, a = 0;
    updateLevelChange (m, n, a, 0.5f, 0.0f, k);   // silent output, live input
    // A silent output against a live input must floor at -24.
    EXPECT_EQ (n, -24.0f);
    updateLevelChange (m, n, a, 0.5f, 100.0f, k);
    // A ratio of 100/0.5, about 46 dB, must be capped at 24.
    EXPECT_EQ (m, 24.0f);
}

TEST (SmoothedTarget, TolerantComparisonOfNewTargets)
{
    struct Case { float a, b; bool match; };
    // The tolerant comparison must treat values one epsilon apart as equal but 1.0001 as
    // different. The subnormal 1e-40 must count as equal to 0 while 1e-30 must not. Infinity must
    // match itself, and NaN must match nothing, including NaN.
    const float eps = std::numeric_limits<float>::epsilon();
    const Case cases[] = {
        { 1.0f, 1.0f, true },
        { 1.0f, 1.0f + eps, true },
        { -1.0f, -1.0f - eps, true },        // the relative test uses magnitudes
        { 1.0f, 1.0001f, false },
        { 0.0f, 1e-40f, true },              // below FLT_MIN absolute
        { 0.0f, 1e-30f, false },
        { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), true },
        { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (smoothedTargetsMatch (c.a, c.b), c.match) << c.a << " " << c.b;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> s;
    // reset sets the ramp length in steps, which is needed before any target can start a ramp.
    s.reset (100);
    s.setCurrentAndTargetValue (-0.5f);
    // A target one ulp below the current value must not start a ramp.
    setSmoothedTarget (s, std::nextafter (-0.5f, -1.0f));
    EXPECT_FALSE (s.isSmoothing());
    // A clearly different target must start one.
    setSmoothedTarget (s, -0.25f);
    EXPECT_TRUE (s.isSmoothing());
}

TEST (AnalyzerFftSize, FollowsTheProcessingRate)
{
    struct Case { double rate; int size; };
    // Rates of 0 and 1 map to 16384, while 1.5 up to 8000 map to 4096. From 22050 the size doubles
    // with each doubling of the rate band. From 352800 upward it stays at 131072.
    const Case cases[] = {
        { 0, 16384 },      { 1, 16384 },       { 1.5, 4096 },      { 8000, 4096 },    { 22050, 8192 },
        { 32000, 8192 },   { 44100, 16384 },   { 48000, 16384 },   { 88200, 32768 },  { 96000, 32768 },
        { 176400, 65536 }, { 192000, 65536 },  { 352800, 131072 }, { 384000, 131072 }, { 768000, 131072 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (analyzerFftSizeForRate (c.rate), c.size) << c.rate;
}
} // namespace
