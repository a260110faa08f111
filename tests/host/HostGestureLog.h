#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>
#include <vector>

// The host's record of what a hosted plug-in reports about its parameters (its beginEdit,
// performEdit and endEdit reach the host's parameter objects as gesture begins, value changes and
// gesture ends), counted per parameter. It flags what no host should get: a begin while that
// parameter's gesture is open, an end without one, a gesture left open, and anything reported
// while the host itself is inside a call to the plug-in (setting a parameter, restoring a state),
// which the plug-in's format wrapper may pass on in part or drop.
class HostGestureLog : private juce::AudioProcessorParameter::Listener
{
public:
    struct Counts
    {
        int begins = 0, ends = 0, changes = 0;
        int nestedBegins = 0, unmatchedEnds = 0, insideHostCall = 0;
        // Changes outside a gesture of this parameter, and begins or changes while a gesture of
        // another parameter is open (an editor may hold two at once; a plug-in's own write may not).
        int changesWithoutGesture = 0, insideOtherGesture = 0;
        bool open = false;
    };

    explicit HostGestureLog (juce::AudioPluginInstance& instance) : plugin (instance)
    {
        const auto& params = plugin.getParameters();
        counts.resize ((size_t) params.size());
        for (auto* p : params)
        {
            lastValues.push_back (p->getValue());
            p->addListener (this);
        }
    }

    ~HostGestureLog() override
    {
        for (auto* p : plugin.getParameters())
            p->removeListener (this);
    }

    // The host is inside a call to the plug-in while one of these lives. During a state call the
    // host brings its own copy of every value up to date: those are not the plug-in's changes.
    class HostCall
    {
    public:
        HostCall (HostGestureLog& l, bool stateCall) : log (l)
        {
            std::lock_guard<std::mutex> g (log.lock);
            log.inside = stateCall ? Inside::state : Inside::parameter;
        }
        ~HostCall()
        {
            std::lock_guard<std::mutex> g (log.lock);
            log.inside = Inside::none;
        }

    private:
        HostGestureLog& log;
    };

    // Sets a parameter as a host does (the plug-in hears of it inside the call).
    void hostSets (juce::AudioProcessorParameter& p, float normalisedValue)
    {
        {
            std::lock_guard<std::mutex> g (lock);
            lastValues[(size_t) p.getParameterIndex()] = normalisedValue;
        }
        const HostCall call (*this, false);
        p.setValue (normalisedValue);
    }

    void hostRestores (const juce::MemoryBlock& state)
    {
        const HostCall call (*this, true);
        plugin.setStateInformation (state.getData(), (int) state.getSize());
        std::lock_guard<std::mutex> g (lock);
        for (auto* p : plugin.getParameters())
            lastValues[(size_t) p->getParameterIndex()] = p->getValue();
    }

    Counts of (const juce::AudioProcessorParameter& p) const
    {
        std::lock_guard<std::mutex> g (lock);
        return counts[(size_t) p.getParameterIndex()];
    }

    // One line per parameter with a fault; empty when there is none.
    juce::StringArray faults() const
    {
        std::lock_guard<std::mutex> g (lock);
        juce::StringArray lines;
        for (size_t i = 0; i < counts.size(); ++i)
        {
            const auto& c = counts[i];
            if (c.nestedBegins == 0 && c.unmatchedEnds == 0 && c.insideHostCall == 0 && ! c.open)
                continue;
            lines.add (plugin.getParameters()[(int) i]->getName (100) + ": " + juce::String (c.nestedBegins) + " nested begins, "
                       + juce::String (c.unmatchedEnds) + " unmatched ends, " + juce::String (c.insideHostCall)
                       + " reports inside a host call" + (c.open ? ", gesture open" : ""));
        }
        return lines;
    }

    // Everything any parameter reported.
    int totalReports() const
    {
        std::lock_guard<std::mutex> g (lock);
        int n = 0;
        for (const auto& c : counts)
            n += c.begins + c.ends + c.changes;
        return n;
    }

private:
    enum class Inside { none, parameter, state };

    void parameterValueChanged (int index, float value) override
    {
        std::lock_guard<std::mutex> g (lock);
        auto& last = lastValues[(size_t) index];
        if (value == last || inside == Inside::state)
        {
            last = value;   // the host refreshing its copy, not a change
            return;
        }
        last = value;
        auto& c = counts[(size_t) index];
        ++c.changes;
        c.changesWithoutGesture += c.open ? 0 : 1;
        c.insideOtherGesture += openGestures > (c.open ? 1 : 0) ? 1 : 0;
        if (inside != Inside::none)
            ++c.insideHostCall;
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        std::lock_guard<std::mutex> g (lock);
        auto& c = counts[(size_t) index];
        if (inside != Inside::none)
            ++c.insideHostCall;
        if (starting)
        {
            ++c.begins;
            c.nestedBegins += c.open ? 1 : 0;
            c.insideOtherGesture += openGestures > (c.open ? 1 : 0) ? 1 : 0;
            openGestures += c.open ? 0 : 1;
            c.open = true;
        }
        else
        {
            ++c.ends;
            c.unmatchedEnds += c.open ? 0 : 1;
            openGestures -= c.open ? 1 : 0;
            c.open = false;
        }
    }

    juce::AudioPluginInstance& plugin;
    mutable std::mutex lock;
    std::vector<Counts> counts;
    std::vector<float> lastValues;
    Inside inside = Inside::none;
    int openGestures = 0;
};
