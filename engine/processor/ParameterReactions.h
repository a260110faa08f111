#pragma once

// The processor's own reactions to its parameters, and what they follow:
// - "opampMode" and "opampBypass" are kept in step ("opampMode" is the master: after every change
//   of it, and after construction and every restore, "opampBypass" is on exactly in "Bypass"; a
//   change of "opampBypass" sets "opampMode" to "Bypass", or from "Bypass" back to "On");
// - "oversampling" moves the latency the host is told (the rounded latency of the oversampler in
//   use, published by prepare) and the limit of the band frequencies (every "FreqHz" above half the
//   processing rate minus 1 Hz is lowered to it; before the first prepare the limit waits for it);
// - the processing rate that the editor converts time and frequency with.
// The listener calls run on whichever thread changes the parameter, the audio thread included.
// Nothing here waits for another thread.
//
// A reaction changes its parameter's value at once, without telling anybody (the chain reads the
// parameter objects), and owes the parameter an announcement. The write usually happens inside a
// host's call (setting a parameter, a state, activation, processing), where the format wrapper
// drops or misplaces whatever the plug-in reports. So the announcement follows on the message
// thread once that call has returned: a gesture of its own with the value the parameter holds then,
// which reaches the host, the parameter tree and the editor. A write made on the message thread is
// announced by the next message; one made on any other thread (without posting anything from
// there) by a short timer, one tick after the tick that first saw it, so that the host's call on
// that thread has long returned. Until then the saved state takes the parameter's own value.

#include "engine/processor/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

// The oversampling index 0..3 (factor 2^index) of the "oversampling" choice; 0 when it is missing.
inline int oversamplingIndexOf (const juce::AudioParameterChoice* oversampling) noexcept
{
    return oversampling != nullptr ? juce::jlimit (0, 3, oversampling->getIndex()) : 0;
}

class ParameterReactions : private juce::Timer,
                           private juce::AsyncUpdater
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
    // Pairs "opampBypass" with "opampMode" (the defaults agree). Needs the message manager.
    ParameterReactions (juce::AudioProcessor& processor, Parameters parameters);
    ~ParameterReactions() override;

    // A change of one of listenedIds. Ignores the announcements this object makes itself.
    void parameterChanged (const juce::String& parameterID, float newValue);
    // Sets "opampBypass" from "opampMode" (announced even when it already agrees).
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

    // For a save: in a copy of the parameter tree ("PARAM" children with "id" and "value"), the
    // value of every parameter whose announcement is still owed, which the tree has not seen yet.
    void writeUnannouncedValues (juce::ValueTree& stateCopy) const;
    // True while an announcement is owed (for tests and diagnostics).
    bool isAnnouncementOwed() const noexcept;

private:
    friend struct ProcessorTestAccess;

    // Where an announcement of one parameter stands.
    enum Announcement : std::uint8_t
    {
        none,
        owedOffThread,       // written off the message thread; the next tick marks it seen
        owedSeenByTimer,     // the tick after this announces it
        owedOnMessageThread, // the next message announces it
        announcing           // being announced; a write meanwhile owes it again
    };

    // Slots of the announced parameters.
    static constexpr int opampModeSlot = 0, opampBypassSlot = 1, firstBandSlot = 2;

    // Sets the parameter in the slot to a normalised value without notifying, and owes its
    // announcement. Lock-free on any thread.
    void writeUnannounced (int slot, float normalisedValue);
    void oweAnnouncement (int slot) noexcept;
    void announceOwed (bool onTimer);
    void announce (int slot);
    void timerCallback() override;
    void handleAsyncUpdate() override;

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

    // The parameters a reaction writes, by slot (the opamp pair, then the band frequencies), and
    // the state of each one's announcement.
    std::vector<juce::RangedAudioParameter*> announced;
    std::unique_ptr<std::atomic<std::uint8_t>[]> announcementState;
    std::atomic<bool> anyOwed { false };
    // The message thread as the last message seen here found it (a host may move it); none yet.
    std::atomic<juce::Thread::ThreadID> messageThread { nullptr };
    // The thread making an announcement, whose notifications are not changes to react to.
    std::atomic<std::thread::id> announcingThread {};
};
