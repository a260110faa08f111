#pragma once

// The clipper and pad stage's loops over steady controls. Each runs the widest vectors the
// processor has (eight samples with AVX, else four), then one sample at a time, and gives the
// same output, bit for bit, as the per-sample functions of engine/ClipperFold.h and
// engine/SaturationPad.h.

#include "engine/SaturationPad.h"

#include <atomic>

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

// Both channels' buffers for clipStereoPassThrough; for one channel, both entries name channel 0.
struct StereoClip
{
    float* x[2] {};               // in: the stage's input; out: the pad's output
    const float* ePos[2] {};      // delta path: the filtered positive and negative deltas
    const float* eNeg[2] {};
    const float* d[2] {};         // delta path: the raw delta
};

// The clipper (plain or delta path) over both channels' n samples with a pad that passes its input
// v on: x takes v, or v + 0 when the clean corner carries the whole pad (as the pad's mix gives).
// The low and fast followers of both channels (low[c] += (v - low[c]) * lowCoeff, the same for fast)
// run in the lanes of one vector, sample by sample, in the shadow of the clipper's vector work.
void clipStereoPassThrough (const StereoClip& io, int n, bool deltaPath, bool addZero, const FoldControls& fc,
                            float low[2], float fast[2], float lowCoeff, float fastCoeff) noexcept;

// The buffers of clipFollowAndTap's pass, each at the pass's first sample; for one channel, both x
// entries name channel 0.
struct FollowTap
{
    float* x[2] {};                                 // in: the clipper's input; out: the block's output
    bool mono = false;
    const float* dry = nullptr;                     // taps: the dry mono capture that goes to its ring,
    std::atomic<float>* dryRing = nullptr;          // the two analyser rings
    std::atomic<float>* processedRing = nullptr;
    std::atomic<float>* historyLeft = nullptr;      // and the output history
    std::atomic<float>* historyRight = nullptr;
};

// The rest of the chain in one pass over n samples, when nothing after the plain path's clipper with a
// pad that passes its output on changes that output but the final clip to full scale: the clipper
// and the followers as clipStereoPassThrough (x takes the output, before the final clip); each
// channel's peak magnitude raised into peak[] (a NaN never raises it) and within cleared unless every
// sample lies within [-1, 1]; with tap set, the samples clipped to full scale go to the history and
// their mono mix (0.5 L + 0.5 R, or the one channel) to the processed ring, and the dry capture to
// its ring. The final clip of x itself is left to the caller.
void clipFollowAndTap (const FollowTap& io, int n, bool tap, const FoldControls& fc, bool addZero, float low[2],
                       float fast[2], float lowCoeff, float fastCoeff, float peak[2], bool& within) noexcept;
} // namespace clipperPadKernels
