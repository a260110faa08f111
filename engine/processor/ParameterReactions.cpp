#include "engine/processor/ParameterReactions.h"

#include "engine/EqFilters.h"

namespace
{
// How often the message thread looks for announcements owed by writes made on other threads.
constexpr int announcementTickMs = 20;
} // namespace

ParameterReactions::ParameterReactions (juce::AudioProcessor& processorToTell, Parameters parameters)
    : processor (processorToTell), params (std::move (parameters))
{
    announced.push_back (params.opampMode);
    announced.push_back (params.opampBypass);
    for (auto* freqHz : params.bandFrequencies)
        announced.push_back (freqHz);
    announcementState = std::make_unique<std::atomic<std::uint8_t>[]> (announced.size());
    for (size_t i = 0; i < announced.size(); ++i)
        announcementState[i].store (none);

    // Nobody listens yet: the pair is set in step plainly.
    if (params.opampMode != nullptr && params.opampBypass != nullptr
        && params.opampBypass->get() != (params.opampMode->getIndex() == (int) OpampMode::bypass))
        params.opampBypass->setValueNotifyingHost (params.opampBypass->get() ? 0.0f : 1.0f);

    if (juce::MessageManager::existsAndIsCurrentThread())
        messageThread.store (juce::Thread::getCurrentThreadId());
    startTimer (announcementTickMs);
}

ParameterReactions::~ParameterReactions()
{
    stopTimer();
    cancelPendingUpdate();
}

void ParameterReactions::parameterChanged (const juce::String& parameterID, float newValue)
{
    // The value this object announces has been reacted to when it was written.
    if (announcingThread.load() == std::this_thread::get_id())
        return;

    if (parameterID == paramId::oversampling)
    {
        processor.setLatencySamples (getOversamplingLatency());
        clampOrDeferFrequencies();
    }

    if (parameterID == paramId::opampMode)
    {
        syncOpampBypassFromMode();
        return;
    }

    if (parameterID == paramId::opampBypass)
    {
        if (params.opampMode == nullptr || params.opampBypass == nullptr || ! beginOpampSync())
            return;

        const auto mode = (OpampMode) params.opampMode->getIndex();
        int newMode = -1;
        if (newValue >= 0.5f && mode != OpampMode::bypass)
            newMode = (int) OpampMode::bypass;
        else if (newValue < 0.5f && mode == OpampMode::bypass)
            newMode = (int) OpampMode::on;

        if (newMode >= 0)
            writeUnannounced (opampModeSlot, params.opampMode->convertTo0to1 ((float) newMode));

        endOpampSync();
    }
}

void ParameterReactions::stateRestored()
{
    syncOpampBypassFromMode();
    clampOrDeferFrequencies();
}

void ParameterReactions::prepared (double baseRate, const int latencies[4])
{
    preparedRate.store (baseRate);
    for (int i = 0; i < 4; ++i)
        latencyForIndex[i].store (latencies[i], std::memory_order_relaxed);
    processor.setLatencySamples (getOversamplingLatency());

    hasBeenPrepared.store (true, std::memory_order_release);
    if (frequencyClampPending.exchange (false))
        clampEqFrequenciesToNyquist (getProcessingSampleRate());
}

void ParameterReactions::syncOpampBypassFromMode()
{
    if (params.opampMode == nullptr || params.opampBypass == nullptr || ! beginOpampSync())
        return;

    writeOpampBypassFromMode();
    endOpampSync();
}

void ParameterReactions::writeOpampBypassFromMode()
{
    writeUnannounced (opampBypassSlot, params.opampMode->getIndex() == (int) OpampMode::bypass ? 1.0f : 0.0f);
}

// Each pairing call runs inside the framework's notification of one opamp parameter, holding that
// parameter's listener lock, and writes the other one. Two threads pairing at once would take the
// two locks in opposite orders, so a call never waits for the guard: one that finds it taken by
// another thread leaves a resync owed and returns.
bool ParameterReactions::beginOpampSync() noexcept
{
    const auto self = std::this_thread::get_id();
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        bool expected = false;
        if (syncingOpamp.compare_exchange_strong (expected, true))
        {
            opampSyncOwner.store (self);
            return true;
        }

        // The processor's own write coming back on the thread that made it.
        if (opampSyncOwner.load() == self)
            return false;

        // Another thread holds the guard: it makes the resync before letting go. Should it have let
        // go just now, the second attempt takes the guard here.
        opampResyncOwed.store (true);
    }
    return false;
}

void ParameterReactions::endOpampSync()
{
    const auto self = std::this_thread::get_id();
    for (;;)
    {
        // "opampMode" is the master of the pair. Another thread's write can slip in while the guard
        // is held: its call leaves a resync owed, or its notification is taken for this thread's
        // own (the framework reports the value a parameter holds when it notifies). So look again
        // until the pair agrees and nothing was asked since the last look; each extra pass answers a
        // write another thread made meanwhile, and the loop ends once they stop writing.
        for (;;)
        {
            const bool asked = opampResyncOwed.exchange (false);
            if (params.opampBypass->get() != (params.opampMode->getIndex() == (int) OpampMode::bypass))
                writeOpampBypassFromMode();
            else if (! asked)
                break;
        }

        opampSyncOwner.store (std::thread::id());
        syncingOpamp.store (false);

        // A call that came after the last look, while the guard was still taken, is served here,
        // unless another thread has taken the guard since (which then serves it).
        if (! opampResyncOwed.load())
            return;
        bool expected = false;
        if (! syncingOpamp.compare_exchange_strong (expected, true))
            return;
        opampSyncOwner.store (self);
    }
}

void ParameterReactions::clampOrDeferFrequencies()
{
    // Before the first prepare the processing rate is only a guess (a wrapper's placeholder):
    // clamping against it would lose a band frequency that the real rate allows.
    if (! hasBeenPrepared.load())
    {
        frequencyClampPending.store (true);
        return;
    }

    const double rate = getProcessingSampleRate();
    if (rate > 0.0)
        clampEqFrequenciesToNyquist (rate);
}

void ParameterReactions::clampEqFrequenciesToNyquist (double rate)
{
    const float limit = eqBandFrequencyLimit (rate);

    for (size_t i = 0; i < params.bandFrequencies.size(); ++i)
        if (auto* freqHz = params.bandFrequencies[i]; freqHz != nullptr && freqHz->get() > limit)
            writeUnannounced (firstBandSlot + (int) i, freqHz->convertTo0to1 (limit));
}

//==============================================================================
// Announcements

void ParameterReactions::writeUnannounced (int slot, float normalisedValue)
{
    auto* param = announced[(size_t) slot];
    if (param == nullptr)
        return;

    static_cast<juce::AudioProcessorParameter*> (param)->setValue (normalisedValue);
    oweAnnouncement (slot);
}

void ParameterReactions::oweAnnouncement (int slot) noexcept
{
    auto& state = announcementState[(size_t) slot];
    const bool onMessageThread = juce::Thread::getCurrentThreadId() == messageThread.load();
    auto current = state.load();
    if (onMessageThread)
    {
        // Left to the timer when a write on another thread owes it already.
        while ((current == none || current == announcing) && ! state.compare_exchange_weak (current, owedOnMessageThread)) {}
    }
    else
    {
        // Once the timer has seen it owed, the next tick announces it, whatever came since: a
        // parameter written on every block is still announced.
        while (current != owedOffThread && current != owedSeenByTimer && ! state.compare_exchange_weak (current, owedOffThread)) {}
    }
    anyOwed.store (true);

    if (onMessageThread)
        triggerAsyncUpdate();
}

bool ParameterReactions::isAnnouncementOwed() const noexcept
{
    for (size_t i = 0; i < announced.size(); ++i)
        if (announcementState[i].load() != none)
            return true;
    return false;
}

void ParameterReactions::timerCallback()
{
    messageThread.store (juce::Thread::getCurrentThreadId());
    if (anyOwed.exchange (false))
        announceOwed (true);
}

void ParameterReactions::handleAsyncUpdate()
{
    messageThread.store (juce::Thread::getCurrentThreadId());
    announceOwed (false);
}

void ParameterReactions::announceOwed (bool onTimer)
{
    bool owedLater = false;
    for (size_t i = 0; i < announced.size(); ++i)
    {
        auto& state = announcementState[i];
        auto current = state.load();
        if (current == owedOffThread && onTimer)
            state.compare_exchange_strong (current, owedSeenByTimer);

        if (current == owedOnMessageThread || (current == owedSeenByTimer && onTimer))
        {
            if (state.compare_exchange_strong (current, announcing))
                announce ((int) i);
        }

        if (state.load() != none)
            owedLater = true;
    }

    if (owedLater)
        anyOwed.store (true);
}

void ParameterReactions::announce (int slot)
{
    auto* param = announced[(size_t) slot];
    announcingThread.store (std::this_thread::get_id());
    param->beginChangeGesture();
    param->setValueNotifyingHost (param->getValue());
    param->endChangeGesture();
    announcingThread.store (std::thread::id());

    // A write since the announcement began owes it again.
    auto expected = (std::uint8_t) announcing;
    announcementState[(size_t) slot].compare_exchange_strong (expected, none);
}

void ParameterReactions::writeUnannouncedValues (juce::ValueTree& stateCopy) const
{
    static const juce::Identifier idKey ("id"), valueKey ("value");
    for (size_t i = 0; i < announced.size(); ++i)
    {
        auto* param = announced[i];
        if (param == nullptr || announcementState[i].load() == none)
            continue;

        // As the parameter tree itself stores it.
        auto child = stateCopy.getChildWithProperty (idKey, param->paramID);
        if (child.isValid())
            child.setProperty (valueKey, param->convertFrom0to1 (param->getValue()), nullptr);
    }
}

int ParameterReactions::getOversamplingLatency() const noexcept
{
    if (params.oversampling == nullptr)
        return 0;

    const int index = params.oversampling->getIndex();
    if (index < 1 || index > 3)
        return 0;

    return latencyForIndex[index].load (std::memory_order_relaxed);
}

double ParameterReactions::getProcessingSampleRate() const noexcept
{
    return preparedRate.load() * (double) (1 << oversamplingIndexOf (params.oversampling));
}
