#pragma once

// The processor's own reactions to its parameters, and what they follow:
// - "opampMode" and "opampBypass" are kept in step ("opampMode" is the master: after every change
//   of it, and after construction and every restore, "opampBypass" is on exactly in "Bypass"; a
//   change of "opampBypass" sets "opampMode" to "Bypass", or from "Bypass" back to "On");
// - "oversampling" moves the latency the host is told (the rounded latency of the oversampler in
//   use, published by prepare) and the limit of the band frequencies (every "FreqHz" above half the
//   processing rate minus 1 Hz is lowered to it; before the first prepare the limit waits for it);
// - the processing rate that the editor converts time and frequency with.
// The listener calls run on whichever thread changes the parameter, the audio thread included, and
// set parameters with host notification from there; nothing here waits for another thread.

#include "engine/processor/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>
#include <vector>

// The oversampling index 0..3 (factor 2^index) of the "oversampling" choice; 0 when it is missing.
inline int oversamplingIndexOf (const juce::AudioParameterChoice* oversampling) noexcept
{
    return oversampling != nullptr ? juce::jlimit (0, 3, oversampling->getIndex()) : 0;
}

class ParameterReactions
{
public:
    // The parameters the reactions read and write; a missing one is skipped.
    struct Parameters
    {
        juce::AudioParameterChoice* oversampling = nullptr;
        juce::AudioParameterChoice* opampMode = nullptr;
        juce::AudioParameterBool* opampBypass = nullptr;
        std::vector<juce::AudioParameterFloat*> bandFrequencies;   // every band's "FreqHz"
    };

    // The IDs whose changes parameterChanged takes.
    static constexpr const char* listenedIds[] = { paramId::oversampling, paramId::opampMode, paramId::opampBypass };

    // processor: the one whose latency the host is told.
    ParameterReactions (juce::AudioProcessor& processor, Parameters parameters);

    void parameterChanged (const juce::String& parameterID, float newValue);
    // Sets "opampBypass" from "opampMode" (with host notification, even when it already agrees).
    void syncOpampBypassFromMode();
    // After a restore: the opamp pair and the frequency limit.
    void stateRestored();
    // At the end of every prepare: the base rate and the rounded latency of the oversampler of each
    // index (index 0: none). Reports the latency and makes a frequency limit that waited for it.
    void prepared (double baseRate, const int latencyForIndex[4]);

    bool isPrepared() const noexcept { return hasBeenPrepared.load (std::memory_order_acquire); }
    // Latency in whole samples of the oversampler in use; 0 for 1x and before the first prepare.
    int getOversamplingLatency() const noexcept;
    // The prepared base rate (48000 before the first prepare) times the oversampling factor. Reads
    // atomics only: any thread may call it while a host thread prepares.
    double getProcessingSampleRate() const noexcept;
    // True while the processor itself writes one of the two opamp parameters.
    bool isPairingOpamp() const noexcept { return syncingOpamp.load(); }

private:
    void clampOrDeferFrequencies();
    void clampEqFrequenciesToNyquist (double rate);

    // The opamp pairing's guard. beginOpampSync takes it; it fails for the processor's own write
    // coming back on the holder's thread, and for a call on another thread while one holds it (a
    // resync is then owed). endOpampSync makes every resync owed meanwhile, then lets go.
    bool beginOpampSync() noexcept;
    void endOpampSync();
    void writeOpampBypassFromMode();

    juce::AudioProcessor& processor;
    const Parameters params;

    // Taken (by compare-and-swap) while the processor itself writes one of the two opamp
    // parameters. A pairing call from another thread that finds it taken never waits: it leaves a
    // resync of "opampBypass" from "opampMode" owed, which the holder makes before it lets go.
    std::atomic<bool> syncingOpamp { false };
    std::atomic<std::thread::id> opampSyncOwner {};
    std::atomic<bool> opampResyncOwed { false };

    std::atomic<double> preparedRate { 48000.0 };
    std::atomic<int> latencyForIndex[4] {};
    std::atomic<bool> hasBeenPrepared { false };
    // A restore before the first prepare leaves the band-frequency limit to the end of prepare.
    std::atomic<bool> frequencyClampPending { false };
};
