#pragma once

// The tests' way to the processor's internals: its parts, the parameters the chain reads and its
// oversamplers. The processor and its parts name this struct as their friend.
#include "engine/processor/PluginProcessor.h"

#include <array>
#include <functional>

struct ProcessorTestAccess
{
    using Processor = TolvaneVintreyClipperProcessor;

    static AnalyzerTap& tap (Processor& p) { return p.analyzerTap; }
    static LevelMeters& meters (Processor& p) { return p.levelMeters; }
    static ChainControls& controls (Processor& p) { return p.controls; }
    static ClipperPadStage& stage (Processor& p) { return p.stage; }
    // What the clipper and pad stage carries from block to block: per channel the low and fast
    // followers and the transformer's state.
    static std::array<float, 6> stageStates (Processor& p)
    {
        const auto& s = p.stage;
        return { s.lowFollower[0], s.lowFollower[1], s.fastFollower[0], s.fastFollower[1],
                 s.transformerState[0], s.transformerState[1] };
    }
    static const ParameterReactions& reactions (Processor& p) { return p.reactions; }
    // Runs fn on this thread while it holds the opamp pairing, as the processor's own pairing
    // write does, and lets go as that write does. False when the pairing was not free.
    static bool duringOpampPairing (Processor& p, const std::function<void()>& fn)
    {
        if (! p.reactions.beginOpampSync())
            return false;
        fn();
        p.reactions.endOpampSync();
        return true;
    }
    static const auto& chainParams (Processor& p) { return p.chain; }
    static EqStripEngine& inputEq (Processor& p) { return p.inputEq; }
    static EqStripEngine& outputEq (Processor& p) { return p.outputEq; }
    static juce::dsp::Oversampling<float>& oversampler (Processor& p, int index) { return *p.oversamplers[index - 1]; }
    static int preparedBlock (Processor& p) { return p.preparedBlock; }

    static std::atomic<int>& ringCapacity (Processor& p) { return p.analyzerTap.ringCapacity; }
    // A sample of the processed analyser ring, by index.
    static float processedRingSample (Processor& p, int index)
    {
        return p.analyzerTap.processedRing[index].load (std::memory_order_relaxed);
    }
};
