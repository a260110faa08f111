#pragma once

// Filter mathematics of the EQ strips: the state-variable section, the band designs, the
// Butterworth cascades of the Low-pass and High-pass bands, the magnitude response of a section
// and of a whole strip, the Q re-match on a slope change and the slope-choice mapping.
// Everything here except EqSvfSection is a pure function and may run on any thread.

#include "engine/simd/Simd.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <vector>

// Band types, in the order of the band "Type" choice.
enum class EqBandType : int32_t { bell = 0, lowShelf, highShelf, lowPass, highPass, notch, bandPass };
constexpr int numEqBandTypes = 7;

// The band type of a "Type" choice index; an index outside the list is clamped to it.
constexpr EqBandType eqBandTypeFromIndex (int index) noexcept
{
    return (EqBandType) (index < 0 ? 0 : (index >= numEqBandTypes ? numEqBandTypes - 1 : index));
}

// Low-pass and High-pass bands are Butterworth cascades of a selectable order.
constexpr bool isLowOrHighPass (EqBandType type) noexcept
{
    return type == EqBandType::lowPass || type == EqBandType::highPass;
}

// One band as the engine and the EQ graph see it.
struct EqBandSettings
{
    EqBandType type = EqBandType::bell;
    float freqHz = 1000.0f;
    float gainDb = 0.0f;
    float q = 0.70710677f;
    int32_t slopeOrder = 1;   // 1..8, 6 dB/oct per order (Low-pass and High-pass only)
    bool inUse = false;       // read by computeEqResponseDb only
    bool bypass = false;      // read by computeEqResponseDb only
};

// Kinds of section a band is designed as.
enum class EqSectionKind : uint8_t
{
    onePoleLowPass = 0,
    onePoleHighPass = 1,
    lowPass = 2,
    highPass = 3,
    bell = 4,
    lowShelf = 5,
    highShelf = 6,
    notch = 7,
    bandPass = 8
};

// Output mix of a state-variable section. Note the order differs from EqSectionKind.
enum class EqSvfMode : uint8_t
{
    lowPass = 0,
    highPass = 1,
    notch = 2,
    bell = 3,
    lowShelf = 4,
    highShelf = 5,
    bandPass = 6
};

// One section of a designed cascade, or a description for the response calculation.
struct EqSectionSpec
{
    EqSectionKind kind = EqSectionKind::lowPass;
    float freqHz = 0.0f;
    float q = 0.0f;
    float gainDb = 0.0f;
};

// Largest number of entries of a Butterworth cascade (order 8: four two-pole sections;
// order 7: one one-pole and three two-pole sections).
constexpr int maxCascadeSections = 4;

// The highest frequency a band holds at a processing rate: half the rate minus 1 Hz (a rate below
// 1 Hz counts as 1 Hz). The processor lowers stored bands to it, and the graph and the band strip
// edit up to it.
inline float eqBandFrequencyLimit (double processingRate) noexcept
{
    return (float) (juce::jmax (processingRate, 1.0) * 0.5 - 1.0);
}

// Clamps shared by every section design.
float eqClampFrequency (float fc, double rate) noexcept;   // fc' = 1 below 1 Hz, else min(max(4, fs/2 - 1), fc)
float eqClampQ (float q) noexcept;                         // 0.70710677 for <= 1e-6 or NaN, else 0.05..40
// Range of every cutoff given to a first-order section: [rate * 1e-6, rate / 2 - 1].
float eqClampOnePoleCutoff (float fc, double rate) noexcept;

// What a state-variable section becomes for a given kind (lowPass .. bandPass).
struct EqSvfDesign
{
    EqSvfMode mode = EqSvfMode::lowPass;
    float g = 0.0f;
    float k = 0.70710677f;
    float gain = 1.0f;
};
EqSvfDesign designSvfSection (EqSectionKind kind, double rate, float freqHz, float q, float gainDb) noexcept;

// The modes whose mix uses the gain factor (and whose gain factor ramps).
constexpr bool eqSvfModeHasGain (EqSvfMode mode) noexcept
{
    return mode == EqSvfMode::bell || mode == EqSvfMode::lowShelf || mode == EqSvfMode::highShelf
           || mode == EqSvfMode::bandPass;
}

// Mix coefficients m0, m1, m2 of a mode for gain factor a and damping k; V is float or a vector
// of the simd layer (the same arithmetic in every lane).
template <typename V>
inline void eqSvfMix (EqSvfMode mode, V a, V k, V& m0, V& m1, V& m2) noexcept
{
    const auto c = [] (float x) { return simd::splat<V> (x); };
    switch (mode)
    {
        case EqSvfMode::lowPass:   m0 = c (0.0f); m1 = c (0.0f);            m2 = c (1.0f);      break;
        case EqSvfMode::highPass:  m0 = c (1.0f); m1 = -k;                  m2 = c (-1.0f);     break;
        case EqSvfMode::notch:     m0 = c (1.0f); m1 = -k;                  m2 = c (0.0f);      break;
        case EqSvfMode::bell:      m0 = c (1.0f); m1 = (a * a - 1.0f) * k;  m2 = c (0.0f);      break;
        case EqSvfMode::lowShelf:  m0 = c (1.0f); m1 = (a - 1.0f) * k;      m2 = a * a - 1.0f;  break;
        case EqSvfMode::highShelf: m0 = a * a;    m1 = (1.0f - a) * k * a;  m2 = 1.0f - a * a;  break;
        case EqSvfMode::bandPass:  m0 = c (0.0f); m1 = a * k;               m2 = c (0.0f);      break;
        default:                   m0 = c (1.0f); m1 = c (0.0f);            m2 = c (0.0f);      break;
    }
}

// A linear ramp from its current value to a target in a fixed number of steps, with the
// arithmetic of juce::SmoothedValue<float, Linear>: a new target sets the step to
// (target - current) / steps, each step adds it, and the last step lands on the target exactly.
// Its state is open so that the strip engine can step many ramps at once.
struct EqLinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int32_t countdown = 0;       // steps left; 0 once at the target
    int32_t stepsToTarget = 0;   // length of a new ramp

    // A ramp of floor(seconds x stepsPerSecond) steps; ends a running ramp at its target.
    void reset (double stepsPerSecond, double seconds) noexcept
    {
        stepsToTarget = (int32_t) std::floor (seconds * stepsPerSecond);
        setCurrentAndTargetValue (target);
    }
    void setCurrentAndTargetValue (float value) noexcept
    {
        current = target = value;
        countdown = 0;
    }
    void setTargetValue (float value) noexcept
    {
        if (value == target)
            return;
        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (value);
            return;
        }
        target = value;
        countdown = stepsToTarget;
        step = (target - current) / (float) countdown;
    }
    bool isSmoothing() const noexcept { return countdown > 0; }
    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept { return target; }
    float getNextValue() noexcept
    {
        if (! isSmoothing())
            return target;
        --countdown;
        current = isSmoothing() ? current + step : target;
        return current;
    }
};

// The coefficients a state-variable section filters with.
struct EqSvfCoefficients
{
    float g, a1, a2, m0, m1, m2;
};

//==============================================================================
// The two-integrator (trapezoidal) state-variable section with its output mix.
class EqSvfSection
{
public:
    EqSvfSection();

    double sampleRate = 48000.0;
    std::vector<float> s1, s2;   // one integrator state each
    float g = 0.0f;
    float a1 = 0.0f;             // 1 / ((g + k) * g + 1)
    float a2 = 0.0f;             // a1 * g
    float m0 = 1.0f, m1 = 0.0f, m2 = 0.0f;
    float k = 0.70710677f;
    bool smoothingEnabled = true;
    bool rampsReady = false;
    EqLinearRamp gRamp, kRamp, gainRamp;
    EqSvfMode mode = EqSvfMode::lowPass;
    float gain = 1.0f;

    // Applies g and k: at once (immediate, no smoothing, or ramps not ready) or as ramp targets.
    void setCoefficients (float newG, float newK, bool immediate);
    // Sets mode and gain factor and then the coefficients of a design.
    void applyDesign (const EqSvfDesign& design, bool immediate);
    void updateMix() noexcept;
    // One ramp step (once per base sample), handing the stepped coefficients to out. Returns true
    // while a ramp still runs afterwards.
    inline bool advanceRamps (EqSvfCoefficients& out) noexcept;
    bool isRamping() const noexcept { return gRamp.isSmoothing() || kRamp.isSmoothing() || gainRamp.isSmoothing(); }
    // Ends every running ramp at the present g, k and gain factor.
    void freezeRamps() noexcept;
    void clearState() noexcept;
};

//==============================================================================
// Pure functions.

// Fills out with the Butterworth cascade of a Low-pass or High-pass band.
// out must have room for maxCascadeSections entries to stay free of allocation.
void designButterworthCascade (double rate, float cutoff, EqBandType type, int order, float q,
                               std::vector<EqSectionSpec>& out);
// The same into a fixed array; returns the number of entries (0..maxCascadeSections).
int designButterworthCascade (double rate, float cutoff, EqBandType type, int order, float q,
                              EqSectionSpec* out) noexcept;

double onePoleMagnitude (bool lowPass, double rate, float cutoff, double frequencyHz) noexcept;
double svfMagnitude (float g, float a1, float a2, float m0, float m1, float m2,
                     double rate, double frequencyHz) noexcept;
double sectionMagnitude (const EqSectionSpec& design, double rate, double frequencyHz) noexcept;
double cascadeMagnitude (double rate, EqBandType type, float cutoff, int order, float q, double frequencyHz) noexcept;
double cascadeMagnitudeAtCutoff (double rate, EqBandType type, float cutoff, int order, float q) noexcept;
float bisectQForMagnitude (double rate, EqBandType type, float cutoff, int order, double target) noexcept;

// The strip's gain in dB at a frequency, -100 or more.
float computeEqResponseDb (double sampleRate, const EqBandSettings* bands, int count,
                           double frequencyHz, bool stripBypassed) noexcept;
// The Q that keeps a Low-pass or High-pass band's level at its cutoff when its order changes.
float matchQForSlopeChange (double sampleRate, EqBandType type, float freqHz, int oldOrder, int newOrder, float q) noexcept;
// SlopeOrder choice index to filter order 1..8.
int slopeChoiceToOrder (int choice) noexcept;

//==============================================================================
inline bool EqSvfSection::advanceRamps (EqSvfCoefficients& out) noexcept
{
    if (! isRamping())
    {
        out = { g, a1, a2, m0, m1, m2 };
        return false;
    }

    // Worked out in locals and stored once, so the copy in out never waits on the stores.
    const auto ng = gRamp.getNextValue();
    const auto nk = kRamp.getNextValue();
    auto na = gain;
    if (eqSvfModeHasGain (mode))
        na = gainRamp.getNextValue();

    const auto na1 = 1.0f / ((ng + nk) * ng + 1.0f);
    const auto na2 = na1 * ng;
    float nm0, nm1, nm2;
    eqSvfMix (mode, na, nk, nm0, nm1, nm2);

    g = ng; k = nk; gain = na; a1 = na1; a2 = na2; m0 = nm0; m1 = nm1; m2 = nm2;
    out = { ng, na1, na2, nm0, nm1, nm2 };
    return isRamping();
}
