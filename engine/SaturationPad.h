#pragma once

// The four-corner saturation pad: "Linear" (0,1), "JFET" (1,1), "OpAmp" (0,0) and "Transformer"
// (1,0). The pad position weights the corners; a corner that is switched off hands its weight to
// its neighbours (and, when both are off, to the opposite corner). Pure single-precision
// functions, shared by the clipper and pad stage and by the editor's pad panel; the flavours are
// written once over the sample type in engine/SaturationPad.inl.

#include "engine/ClipperFold.h"

#include <cmath>

struct SaturationShares
{
    float linear = 0.0f, jfet = 0.0f, opamp = 0.0f, transformer = 0.0f;
    bool jfetActive = false, opampActive = false, transformerActive = false;
    bool noShare = true;
};

// x, y: pad position (0..1); the on-values of the four corners (0..1, ramping when switched).
inline SaturationShares computeSaturationShares (bool saturationBypassed, float x, float y,
                                                 float oL, float oJ, float oO, float oT) noexcept
{
    SaturationShares s;

    if (saturationBypassed)
        return s;

    const float wL = (1.0f - x) * y;
    const float wJ = x * y;
    const float wO = (1.0f - y) * (1.0f - x);
    const float wT = (1.0f - y) * x;

    const float kL = wL * oL, kJ = wJ * oJ, kO = wO * oO, kT = wT * oT;
    const float rL = wL - kL, rJ = wJ - kJ, rO = wO - kO, rT = wT - kT;

    float aL = 0.0f, aJ = 0.0f, aO = 0.0f, aT = 0.0f;

    // Each released weight goes to the two neighbours by how far they are on, and to the
    // opposite corner only in so far as both neighbours are off and it is on.
    if (rL > 0.0f)
    {
        const float q = (1.0f - oO) * (1.0f - oJ) * oT;
        const float d = oO + oJ + q;
        if (d > 1e-8f) { const float sc = rL / d; aJ += sc * oJ; aO += sc * oO; aT += sc * q; }
    }
    if (rJ > 0.0f)
    {
        const float q = (1.0f - oT) * (1.0f - oL) * oO;
        const float d = oT + oL + q;
        if (d > 1e-8f) { const float sc = rJ / d; aL += sc * oL; aT += sc * oT; aO += sc * q; }
    }
    if (rO > 0.0f)
    {
        const float q = (1.0f - oT) * (1.0f - oL) * oJ;
        const float d = oT + oL + q;
        if (d > 1e-8f) { const float sc = rO / d; aL += sc * oL; aT += sc * oT; aJ += sc * q; }
    }
    if (rT > 0.0f)
    {
        const float q = (1.0f - oO) * (1.0f - oJ) * oL;
        const float d = oO + oJ + q;
        if (d > 1e-8f) { const float sc = rT / d; aO += sc * oO; aJ += sc * oJ; aL += sc * q; }
    }

    const float tL = aL + kL, tJ = aJ + kJ, tO = aO + kO, tT = aT + kT;
    const float sum = tJ + tL + tO + tT;

    if (sum > 1e-8f)
    {
        const float inv = 1.0f / sum;
        s.linear = tL * inv;
        s.jfet = tJ * inv;
        s.opamp = tO * inv;
        s.transformer = tT * inv;
        s.noShare = false;
        s.jfetActive = s.jfet > 1e-4f;
        s.opampActive = s.opamp > 1e-4f;
        s.transformerActive = s.transformer > 1e-4f;
    }
    return s;
}

// What the pad needs for one base sample.
struct PadControls
{
    SaturationShares shares;
    float jfetSign = 1.0f;   // sJ
    float xfmrSign = 1.0f;   // sT
    float retro = 0.0f;      // R: 0 "On", 1 "Retro"
};

#include "engine/SaturationPad.inl"

namespace saturation
{
// o: the 5 ms follower; state: the transformer's one-pole state l.
TV_FORCE_INLINE float transformerShape (float v, float o, float sT, float coeff, float& state, const FoldControls& c) noexcept
{
    state = state + (transformerInput (v, o, sT, c) - state) * coeff;
    return clampToThreshold (state, c.t) * 0.737f;
}

// One processing sample through the pad. v: the clipper's result; m, o: the low and fast
// followers (already updated with v); state: transformerState of the channel.
TV_FORCE_INLINE float padSample (float v, float m, float o, float& state, float transformerCoeff,
                        const PadControls& p, const FoldControls& c) noexcept
{
    const auto& sh = p.shares;

    if (sh.noShare)
    {
        state = state * (1.0f - transformerCoeff);
        return v;
    }

    // Only the clean corner carries weight (the default pad): the mix below would give
    // 0 + 1 x v + 0 + 0, that is v.
    if (sh.linear == 1.0f && ! (sh.jfetActive || sh.opampActive || sh.transformerActive))
    {
        state = state * (1.0f - transformerCoeff);
        return v + 0.0f;
    }

    const float j = sh.jfetActive ? jfetShape (v, p.jfetSign, c) : 0.0f;
    const float op = sh.opampActive ? opampShape (v, m, p.retro, c) : 0.0f;
    float tr = 0.0f;

    if (sh.transformerActive)
        tr = transformerShape (v, o, p.xfmrSign, transformerCoeff, state, c);
    else
        state = state * (1.0f - transformerCoeff);

    return j * sh.jfet + sh.linear * v + op * sh.opamp + tr * sh.transformer;
}
} // namespace saturation
