#pragma once

// The clipper, fold and delta path with the saturation pad: the stage of the chain between the
// input EQ strip and the output EQ strip, at the processing rate. It owns what the stage keeps from
// block to block (per channel the 80 Hz and 5 ms followers of the clipper's output and the
// transformer's one-pole state) and the work buffers of the delta path, and runs the per-sample
// functions of engine/ClipperFold.h and engine/SaturationPad.h, or, over a block whose controls do
// not move, their vector loops (engine/ClipperPadKernels.h).
//
// The plain path is one call. The delta path is three steps, the middle one the caller's:
// splitDeltas, then the delta EQ strips filter getPositiveDeltas() and getNegativeDeltas(), then
// processDeltaPath.

#include "engine/ClipperFold.h"

#include <juce_audio_basics/juce_audio_basics.h>

struct PadControls;

class ClipperPadStage
{
public:
    // The controls of one block, one value per base sample each (held for its hold processing
    // samples).
    struct Controls
    {
        const float* thresholdAmp = nullptr;   // t, linear
        const float* deltaGain = nullptr;      // u, linear
        const float* phat1Amount = nullptr;
        const float* phat2Amount = nullptr;
        const float* padX = nullptr;
        const float* padY = nullptr;
        const float* linearOn = nullptr;
        const float* jfetOn = nullptr;
        const float* opampOn = nullptr;
        const float* xfmrOn = nullptr;
        const float* jfetSign = nullptr;
        const float* xfmrSign = nullptr;
        const float* opampRetro = nullptr;
        bool saturationBypassed = false;
    };

    // Work buffers for numChannels (1 or 2) channels of maxSamples processing samples; the states
    // start from 0.
    void prepare (int numChannels, int maxSamples);
    // Room for a block of numSamples processing samples: allocates only for a block longer than any
    // before.
    void ensureCapacity (int numSamples);
    // The followers' and the transformer's coefficients for a processing rate.
    void setProcessingRate (double processingRate);
    // Followers and transformer states back to 0.
    void reset() noexcept;

    // Each runs in place on channels 0..numChannels-1 of buffer: numBase base samples of hold
    // processing samples each.
    // With clipMayWait set, a block with steady controls whose pad passes the clipper's output on
    // leaves the clipper and its followers to the caller (waitingClip() is then set), who runs them
    // later in the block over the same input (clipperPadKernels::clipFollowAndTap) and hands the
    // followers' states back with finishWaitingClip.
    void processPlain (juce::AudioBuffer<float>& buffer, int numChannels, int numBase, int hold,
                       const Controls& controls, bool clipMayWait = false) noexcept;
    struct WaitingClip
    {
        FoldControls fold;
        bool addZero = false;          // the clean corner carries the whole pad
        float low[2] {}, fast[2] {};   // the followers' states (for one channel, both entries are channel 0's)
        float lowCoeff = 0.0f, fastCoeff = 0.0f;
    };
    // The clipper waiting for the caller, or nullptr.
    const WaitingClip* waitingClip() const noexcept { return waitingChannels > 0 ? &waiting : nullptr; }
    void finishWaitingClip (const float low[2], const float fast[2]) noexcept;
    void splitDeltas (const juce::AudioBuffer<float>& buffer, int numChannels, int numBase, int hold,
                      const Controls& controls) noexcept;
    juce::AudioBuffer<float>& getPositiveDeltas() noexcept { return deltaPosBuffer; }
    juce::AudioBuffer<float>& getNegativeDeltas() noexcept { return deltaNegBuffer; }
    void processDeltaPath (juce::AudioBuffer<float>& buffer, int numChannels, int numBase, int hold,
                           const Controls& controls) noexcept;

    float getFastFollowerCoeff() const noexcept { return fastFollowerCoeff; }
    float getTransformerCoeff() const noexcept { return transformerCoeff; }
    float getLowFollowerCoeff() const noexcept { return lowFollowerCoeff; }
    int getNumChannels() const noexcept { return deltaPosBuffer.getNumChannels(); }
    int getCapacity() const noexcept { return deltaPosBuffer.getNumSamples(); }

private:
    friend struct ProcessorTestAccess;

    void processChannels (juce::AudioBuffer<float>& buffer, int numChannels, int numBase, int hold,
                          const Controls& controls, bool deltaPath, bool clipMayWait) noexcept;
    void runChannel (float* x, int channel, int numBase, int hold, const Controls& controls, bool deltaPath,
                     bool padSteady, bool clipSteady) noexcept;
    void stereoPad (juce::AudioBuffer<float>& buffer, int numSamples, const Controls& controls, bool deltaPath,
                    const PadControls& pad) noexcept;
    void passThroughPad (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, const Controls& controls,
                         bool deltaPath, bool cleanCorner, bool clipMayWait) noexcept;

    juce::AudioBuffer<float> deltaPosBuffer, deltaNegBuffer, deltaRawBuffer;
    float fastFollower[2] {}, transformerState[2] {}, lowFollower[2] {};
    float fastFollowerCoeff = 0.0f, transformerCoeff = 0.0f, lowFollowerCoeff = 0.0f;
    WaitingClip waiting;
    int waitingChannels = 0;   // the channels whose clipper waits for the caller
};
