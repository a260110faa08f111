#pragma once

// The tests' way to the processor's internals: its parts, the parameters the chain reads and its
// oversamplers. The processor and its parts name this struct as their friend.
#include "engine/processor/PluginProcessor.h"

struct ProcessorTestAccess
{
    using Processor = TolvaneVintreyClipperProcessor;

    static AnalyzerTap& tap (Processor& p) { return p.analyzerTap; }
    static LevelMeters& meters (Processor& p) { return p.levelMeters; }
    static ChainControls& controls (Processor& p) { return p.controls; }
    static ClipperPadStage& stage (Processor& p) { return p.stage; }
    static const ParameterReactions& reactions (Processor& p) { return p.reactions; }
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
