#pragma once

// The clipper and pad stage's loops over steady controls. Each runs the widest vectors the
// processor has (eight samples with AVX, else four), then one sample at a time, and gives the
// same output, bit for bit, as the per-sample functions of engine/ClipperFold.h and
// engine/SaturationPad.h.

#include "engine/SaturationPad.h"

namespace clipperPadKernels
{
// The plain path's clipper over x[0..n) into out.
void clipPlain (float* out, const float* x, int n, const FoldControls& fc) noexcept;

// The delta path's clipper over x[0..n) into out, with the filtered positive and negative deltas
// and the raw delta d. out may be d: each delta is read before its place is written.
void clipDeltaPath (float* out, const float* x, const float* ePos, const float* eNeg, const float* d, int n,
                    const FoldControls& fc) noexcept;

// Pass one of the delta path over x[0..n): the raw delta and its positive and negative parts.
void splitDeltas (const float* x, float* dPos, float* dNeg, float* dRaw, int n, const FoldControls& fc) noexcept;

// The flavours of a steady pad over samples [begin, end): x takes the mix of the jfet, linear and
// op-amp shares of v; m (the low follower's values) gives way to the transformer's shaped input;
// o holds the fast follower's values.
void padFlavours (float* x, const float* v, float* m, const float* o, int begin, int end, const PadControls& pad,
                  const FoldControls& fc) noexcept;
} // namespace clipperPadKernels
