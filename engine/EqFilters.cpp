/*
 * Filter mathematics of the EQ strips: clamps, section designs, Butterworth cascades, magnitude
 * responses and the Q re-match. designSvfSection turns a kind with frequency, Q and gain into the
 * mode, g, k and gain factor that EqSvfSection applies, either at once or as ramp targets.
 * designButterworthCascade splits a Low-pass or High-pass band into first- and second-order
 * sections. sectionMagnitude rebuilds each section's design and evaluates its prewarped analog
 * response, and the cascade, strip and Q-match functions multiply or search over these magnitudes.
 */
#include "engine/EqFilters.h"

#include "engine/SmoothedTarget.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace
{
// 1/sqrt(2): the Q that invalid input falls back to, and the reference a cascade's Q is scaled
// against.
constexpr float butterworthQ = 0.70710677f;
constexpr double pi = 3.14159265358979323846;

// Unlike eqClampFrequency this keeps cutoffs below 1 Hz; at 48 kHz the range is 0.048..23999 Hz.
float clampCutoffToRate (float cutoff, double rate) noexcept
{
    // The design cutoff of a cascade: at least rate * 1e-6, at most half the rate minus 1 Hz.
    const auto lowest = (float) (rate * 1.0e-6);
    if (cutoff < lowest)
        return lowest;
    return std::min ((float) (std::max (rate, 1.0) * 0.5 - 1.0), cutoff);
}

} // namespace

//==============================================================================
float eqClampFrequency (float fc, double rate) noexcept
{
    // Below 1 Hz or NaN gives 1 Hz; the upper bound never drops below 4 Hz, so at a 2 Hz rate it
    // is 4, not 0.
    if (! (fc >= 1.0f))
        return 1.0f;
    return std::min (std::max (4.0f, (float) (std::max (rate, 1.0) * 0.5 - 1.0)), fc);
}

float eqClampQ (float q) noexcept
{
    // Nonpositive or NaN Q means Butterworth; small positive values are raised to 0.05.
    if (std::isnan (q) || q <= 1.0e-6f)
        return butterworthQ;
    if (q < 0.05f)
        return 0.05f;
    return std::min (40.0f, q);
}

float eqClampOnePoleCutoff (float fc, double rate) noexcept
{
    const auto lowest = (float) (rate * 1.0e-6);
    const auto highest = (float) (rate * 0.5 - 1.0);
    if (! (fc >= lowest))   // also catches NaN
        return lowest;
    return std::min (fc, highest);
}

EqSvfDesign designSvfSection (EqSectionKind kind, double rate, float freqHz, float q, float gainDb) noexcept
{
    const auto fs = std::max (rate, 1.0);
    const auto fc = eqClampFrequency (freqHz, fs);
    const auto qc = eqClampQ (q);
    // Bilinear prewarp: at fs 48000 and fc 12000, t = tan(pi/4) = 1.
    const auto t = std::tan (fc * 3.1415927f / (float) fs);

    EqSvfDesign d;
    d.g = t;
    d.k = 1.0f / qc;
    d.gain = 1.0f;

    switch (kind)
    {
        case EqSectionKind::lowPass:
            d.mode = EqSvfMode::lowPass;
            break;
        case EqSectionKind::highPass:
            d.mode = EqSvfMode::highPass;
            break;
        case EqSectionKind::notch:
            d.mode = EqSvfMode::notch;
            break;
        case EqSectionKind::bell:
        {
            // a is the square root of the linear gain; k = 1/(a Q) narrows a boost, and the floor
            // keeps k finite when a underflows to 0.
            const auto a = std::pow (10.0f, gainDb / 40.0f);
            d.mode = EqSvfMode::bell;
            d.k = 1.0f / (std::max (a, 1.0e-9f) * qc);
            d.gain = a;
            break;
        }
        case EqSectionKind::lowShelf:
        {
            const auto a = std::pow (10.0f, gainDb / 40.0f);
            d.mode = EqSvfMode::lowShelf;
            // The shelves move g by 1/sqrt(a) or sqrt(a) so the corner sits where the gain is
            // halfway in dB.
            d.g = t / std::sqrt (std::max (a, 1.0e-18f));
            d.gain = a;
            break;
        }
        case EqSectionKind::highShelf:
        {
            const auto a = std::pow (10.0f, gainDb / 40.0f);
            d.mode = EqSvfMode::highShelf;
            d.g = t * std::sqrt (std::max (a, 1.0e-18f));
            d.gain = a;
            break;
        }
        case EqSectionKind::bandPass:
            d.mode = EqSvfMode::bandPass;
            // Band-pass takes the full linear gain, since its mix m1 = a k makes the peak equal a.
            d.gain = std::pow (10.0f, gainDb / 20.0f);
            break;
        default:
            break;
    }
    return d;
}

//==============================================================================
EqSvfSection::EqSvfSection()
    : s1 (1, 0.0f), s2 (1, 0.0f)
{
}

void EqSvfSection::setCoefficients (float newG, float newK, bool immediate)
{
    // Immediate path: a1, a2 and the mix come from the mode and gain already stored (applyDesign
    // sets them first), and the ramps are snapped so a later ramp starts here.
    if (! smoothingEnabled || immediate || ! rampsReady)
    {
        g = newG;
        k = newK;
        a1 = 1.0f / ((g + k) * g + 1.0f);
        a2 = a1 * g;
        updateMix();

        if (smoothingEnabled)
        {
            gRamp.setCurrentAndTargetValue (g);
            kRamp.setCurrentAndTargetValue (k);
            gainRamp.setCurrentAndTargetValue (gain);
        }
        return;
    }

    // Only the targets move; advanceRamps steps them and recomputes a1, a2 and the mix per base
    // sample.
    setSmoothedTarget (gRamp, newG);
    setSmoothedTarget (kRamp, newK);
}

void EqSvfSection::applyDesign (const EqSvfDesign& design, bool immediate)
{
    // The mode is stored before setCoefficients so the immediate path's updateMix mixes for the
    // new mode.
    mode = design.mode;

    if (! smoothingEnabled)
        gain = design.gain;
    else if (immediate || ! rampsReady)
    {
        gainRamp.setCurrentAndTargetValue (design.gain);
        gain = design.gain;
    }
    else
        setSmoothedTarget (gainRamp, design.gain);

    setCoefficients (design.g, design.k, immediate);
}

void EqSvfSection::updateMix() noexcept
{
    eqSvfMix (mode, gain, k, m0, m1, m2);
}

void EqSvfSection::freezeRamps() noexcept
{
    // Snaps every ramp to the values the section is filtering with now.
    gRamp.setCurrentAndTargetValue (g);
    kRamp.setCurrentAndTargetValue (k);
    gainRamp.setCurrentAndTargetValue (gain);
}

void EqSvfSection::clearState() noexcept
{
    // Zeroes the integrator states of every channel.
    std::fill (s1.begin(), s1.end(), 0.0f);
    std::fill (s2.begin(), s2.end(), 0.0f);
}

//==============================================================================
int designButterworthCascade (double rate, float cutoff, EqBandType type, int order, float q, EqSectionSpec* out) noexcept
{
    // A non-positive or NaN cutoff, or a rate of 9 Hz or less, gives no sections.
    order = std::clamp (order, 1, 8);
    if (! (cutoff > 0.0f) || ! (rate > 9.0))
        return 0;

    const auto qc = eqClampQ (q);
    const auto onePoleKind = type == EqBandType::lowPass    ? EqSectionKind::onePoleLowPass
                           : type == EqBandType::highPass ? EqSectionKind::onePoleHighPass
                                                          : EqSectionKind::lowPass;
    // Order 1 is one first-order section; its q is unused.
    if (order == 1)
    {
        out[0] = { onePoleKind, cutoff, 0.0f, 0.0f };
        return 1;
    }

    // Orders above 1 exist only for Low-pass and High-pass bands.
    if (! isLowOrHighPass (type))
        return 0;

    const auto twoPoleKind = type == EqBandType::lowPass ? EqSectionKind::lowPass : EqSectionKind::highPass;
    // Each section's Q is the Butterworth value 1/(2 cos angle) times qc/0.7071, so q = 0.7071
    // gives an exact Butterworth; order 4 gives 0.541 and 1.307.
    const auto scale = qc / butterworthQ;
    const int n = order / 2;
    int count = 0;

    auto twoPole = [&] (double angle)
    {
        auto sq = (float) ((1.0 / (2.0 * std::cos (angle))) * (double) scale);
        sq = sq < 0.05f ? 0.05f : std::min (sq, 40.0f);
        out[count++] = { twoPoleKind, cutoff, sq, 0.0f };
    };

    // Odd orders: one first-order section plus pole pairs at i*pi/order; order 3 gives one pair at
    // pi/3 with Q 1.
    if ((order & 1) != 0)
    {
        out[count++] = { onePoleKind, cutoff, 0.0f, 0.0f };
        for (int i = 1; i <= n; ++i)
            twoPole ((double) i * pi / (double) order);
    }
    else
    {
        for (int i = 0; i < n; ++i)
            twoPole ((double) (2 * i + 1) * pi / (2.0 * (double) order));
    }
    return count;
}

void designButterworthCascade (double rate, float cutoff, EqBandType type, int order, float q,
                               std::vector<EqSectionSpec>& out)
{
    // Designed into a fixed array first; push_back allocates only when out has less room than
    // count.
    EqSectionSpec designs[maxCascadeSections];
    const auto count = designButterworthCascade (rate, cutoff, type, order, q, designs);
    out.clear();
    for (int i = 0; i < count; ++i)
        out.push_back (designs[i]);
}

//==============================================================================
double onePoleMagnitude (bool isLowPass, double rate, float cutoff, double frequencyHz) noexcept
{
    // Invalid rate or frequency reads as flat.
    if (! (rate > 9.0) || ! (frequencyHz > 0.0))
        return 1.0;
    const auto fc = eqClampFrequency (cutoff, rate);
    // w is 1 at the cutoff after prewarping, so a low-pass reads 1/sqrt(2) there.
    const auto g = std::tan ((double) fc * pi / rate);
    const auto w = std::tan (pi * frequencyHz / rate) / g;
    const std::complex<double> s (0.0, w);
    const auto h = isLowPass ? 1.0 / (1.0 + s) : s / (1.0 + s);
    return std::abs (h);
}

double svfMagnitude (float g, float a1, float a2, float m0, float m1, float m2,
                     double rate, double frequencyHz) noexcept
{
    // Only g and a1 are needed; k is recovered from a1.
    juce::ignoreUnused (a2);
    if (! (rate > 9.0) || ! (frequencyHz > 0.0) || ! (g > 0.0f))
        return 1.0;
    const auto gd = (double) g;
    // From a1 = 1/((g + k) g + 1): k = (1/a1 - 1)/g - g.
    const auto kd = (1.0 / (double) a1 - 1.0) / gd - gd;
    const auto w = std::tan (pi * frequencyHz / rate) / gd;
    const std::complex<double> s (0.0, w);
    // H(s) = m0 + (m1 s + m2)/(s^2 + k s + 1) at s = j w; low-pass (m2 = 1) gives 1/(s^2 + k s +
    // 1).
    const auto h = (double) m0 + ((double) m1 * s + (double) m2) / (s * s + kd * s + 1.0);
    return std::abs (h);
}

double sectionMagnitude (const EqSectionSpec& design, double rate, double frequencyHz) noexcept
{
    if (design.kind == EqSectionKind::onePoleLowPass || design.kind == EqSectionKind::onePoleHighPass)
        return onePoleMagnitude (design.kind == EqSectionKind::onePoleLowPass, rate, design.freqHz, frequencyHz);

    // A kind value outside the enumerated list reads as flat.
    if (design.kind > EqSectionKind::bandPass)
        return 1.0;

    const auto d = designSvfSection (design.kind, rate, design.freqHz, design.q, design.gainDb);
    // Builds the same a1, a2 and mix an EqSvfSection holds at rest for this design.
    const auto a1 = 1.0f / ((d.g + d.k) * d.g + 1.0f);
    const auto a2 = a1 * d.g;
    float m0, m1, m2;
    eqSvfMix (d.mode, d.gain, d.k, m0, m1, m2);
    return svfMagnitude (d.g, a1, a2, m0, m1, m2, rate, frequencyHz);
}

double cascadeMagnitude (double rate, EqBandType type, float cutoff, int order, float q, double frequencyHz) noexcept
{
    // The clamped cutoff serves only the validity check; the cascade is designed from it and
    // evaluated at frequencyHz.
    const auto fd = clampCutoffToRate (cutoff, rate);
    if (! (fd > 0.0f) || ! (rate > 9.0))
        return 1.0;

    EqSectionSpec designs[maxCascadeSections];
    const auto count = designButterworthCascade (rate, fd, type, std::clamp (order, 1, 8), q, designs);
    double product = 1.0;
    for (int i = 0; i < count; ++i)
        product *= sectionMagnitude (designs[i], rate, frequencyHz);
    return product;
}

double cascadeMagnitudeAtCutoff (double rate, EqBandType type, float cutoff, int order, float q) noexcept
{
    const auto fe = clampCutoffToRate (cutoff, rate);
    if (! (fe > 0.0f) || ! (rate > 9.0))
        return 1.0;
    // Evaluated at the clamped cutoff, the corner the cascade is designed at.
    return cascadeMagnitude (rate, type, cutoff, order, q, (double) fe);
}

float bisectQForMagnitude (double rate, EqBandType type, float cutoff, int order, double target) noexcept
{
    order = std::clamp (order, 1, 8);
    const auto clampResult = [] (float v) { return v < 0.05f ? 0.05f : std::min (v, 40.0f); };

    // Magnitudes at both ends of the Q range; if both lie on one side of the target, the nearer
    // end is returned without searching.
    const auto mLo = cascadeMagnitudeAtCutoff (rate, type, cutoff, order, 0.05f);
    const auto mHi = cascadeMagnitudeAtCutoff (rate, type, cutoff, order, 40.0f);
    if (! std::isfinite (target) || ! std::isfinite (mLo) || ! std::isfinite (mHi))
        return butterworthQ;

    // A negative target counts as 0.
    const auto t = std::max (target, 0.0);
    auto dLo = mLo - t;
    const auto dHi = mHi - t;

    if (dHi * dLo > 0.0)
        return std::abs (dHi) < std::abs (dLo) ? 40.0f : 0.05f;

    float lo = 0.05f, hi = 40.0f;
    // At most 54 halvings; stops early on a relative error of 1e-11 or an interval narrower than
    // 1e-7 relative.
    for (int iteration = 0; iteration < 54; ++iteration)
    {
        const auto mid = (hi + lo) * 0.5f;
        const auto d = cascadeMagnitudeAtCutoff (rate, type, cutoff, order, mid) - t;
        if (! std::isfinite (d))
            return butterworthQ;
        if (std::abs (d) <= std::max (t, 1.0) * 1.0e-11)
            return clampResult (mid);
        if (hi - lo <= std::max (lo, 1.0f) * 1.0e-7f)
            return clampResult (mid);
        // Same sign as the low end means the crossing lies above mid.
        if (d * dLo > 0.0)
        {
            lo = mid;
            dLo = d;
        }
        else
            hi = mid;
    }
    return clampResult ((hi + lo) * 0.5f);
}

//==============================================================================
float computeEqResponseDb (double sampleRate, const EqBandSettings* bands, int count,
                           double frequencyHz, bool stripBypassed) noexcept
{
    // A bypassed strip or no bands reads as 0 dB.
    if (stripBypassed || bands == nullptr)
        return 0.0f;

    // The rate is floored at 1000 Hz; top is half of it minus 1, at least 4.
    const auto r = std::max (sampleRate, 1000.0);
    const auto top = std::max (4.0f, (float) (std::max (r, 1.0) * 0.5 - 1.0));
    double p = 1.0;

    for (int i = 0; i < count; ++i)
    {
        const auto& b = bands[i];
        if (! b.inUse || b.bypass)
            continue;

        const auto fc = b.freqHz < 1.0f ? 1.0f : std::min (top, b.freqHz);

        if (isLowOrHighPass (b.type))
        {
            p *= cascadeMagnitude (r, b.type, fc, b.slopeOrder, b.q, frequencyHz);
            continue;
        }

        const auto q = std::clamp (b.q, 0.05f, 40.0f);   // NaN passes on to the design's Q rule
        switch (b.type)
        {
            case EqBandType::bell:      p *= sectionMagnitude ({ EqSectionKind::bell, fc, q, b.gainDb }, r, frequencyHz); break;
            case EqBandType::lowShelf:  p *= sectionMagnitude ({ EqSectionKind::lowShelf, fc, q, b.gainDb }, r, frequencyHz); break;
            case EqBandType::highShelf: p *= sectionMagnitude ({ EqSectionKind::highShelf, fc, q, b.gainDb }, r, frequencyHz); break;
            // A notch band is its bell at gainDb multiplied by a full-depth notch at the same
            // frequency and Q.
            case EqBandType::notch:
                p *= sectionMagnitude ({ EqSectionKind::bell, fc, q, b.gainDb }, r, frequencyHz)
                   * sectionMagnitude ({ EqSectionKind::notch, fc, q, 0.0f }, r, frequencyHz);
                break;
            case EqBandType::bandPass:  p *= sectionMagnitude ({ EqSectionKind::bandPass, fc, q, b.gainDb }, r, frequencyHz); break;
            default: break;
        }
    }

    // NaN reads as -100 dB; the floor keeps log10 finite, and the result is clamped to -100.
    if (std::isnan (p))
        return -100.0f;
    p = std::max (p, 1.0e-18);
    return (float) std::max (20.0 * std::log10 (p), -100.0);
}

float matchQForSlopeChange (double sampleRate, EqBandType type, float freqHz, int oldOrder, int newOrder, float q) noexcept
{
    // Only Low-pass and High-pass bands have orders to re-match.
    if (! isLowOrHighPass (type))
        return q;
    oldOrder = std::clamp (oldOrder, 1, 8);
    newOrder = std::clamp (newOrder, 1, 8);
    if (oldOrder == newOrder)
        return q;

    const auto r = std::max (sampleRate, 1000.0);
    const auto nyq = (float) (std::max (r, 1.0) * 0.5 - 1.0);
    // fc follows computeEqResponseDb's clamp and fe follows clampCutoffToRate, so target is
    // measured where the old cascade was designed.
    const auto fc = freqHz < 1.0f ? 1.0f : std::min (std::max (nyq, 4.0f), freqHz);
    const auto lowest = (float) (r * 1.0e-6);
    const auto fe = lowest > fc ? lowest : std::min (nyq, fc);

    double target = 1.0;
    if (fe > 0.0f && r > 9.0)
        target = cascadeMagnitude (r, type, fc, oldOrder, q, (double) fe);

    if (! std::isfinite (target))
        return q;
    // Two Butterworth cascades both read 1/sqrt(2) at the prewarped corner, so going from order 2
    // to 4 at q 0.7071 returns about 0.7071.
    return bisectQForMagnitude (r, type, fc, newOrder, target);
}

// Negative choices give order 1, others choice + 1 up to 8: 0 gives 1, 3 gives 4, 9 gives 8.
int slopeChoiceToOrder (int choice) noexcept
{
    return choice < 0 ? 1 : std::min (choice, 7) + 1;
}
