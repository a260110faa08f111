#pragma once

// Small helpers shared by the chain tests: a prepared processor, parameter writes in plain units,
// test signals and block-wise processing.
#include "engine/processor/PluginProcessor.h"
#include "support/ProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <vector>

namespace chaintest
{
using Processor = TolvaneVintreyClipperProcessor;
using Access = ProcessorTestAccess;

inline std::unique_ptr<Processor> makeProcessor (int channels = 2)
{
    auto p = std::make_unique<Processor>();
    if (channels == 1)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        EXPECT_TRUE (p->setBusesLayout (mono));
    }
    return p;
}

inline juce::RangedAudioParameter& param (Processor& p, const juce::String& id)
{
    auto* r = p.apvts.getParameter (id);
    if (r == nullptr)
        ADD_FAILURE() << "no parameter " << id;
    return *r;
}

// Sets a parameter in its own units (choices and bools by index / 0-1).
inline void set (Processor& p, const juce::String& id, float plain)
{
    auto& r = param (p, id);
    r.setValueNotifyingHost (r.convertTo0to1 (plain));
}

inline float get (Processor& p, const juce::String& id)
{
    auto& r = param (p, id);
    return r.convertFrom0to1 (r.getValue());
}

inline void setFactorIndex (Processor& p, int index) { set (p, "oversampling", (float) index); }

inline void process (Processor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

// A stereo test signal: two sines plus a little noise, at the given peak.
inline std::vector<std::vector<float>> makeSignal (int numChannels, int numSamples, float peak, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<std::vector<float>> s ((size_t) numChannels, std::vector<float> ((size_t) numSamples));
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            s[(size_t) c][(size_t) i] = peak * (0.6f * std::sin (0.031f * (float) i + (float) c)
                                                + 0.3f * std::sin (0.0047f * (float) i) + 0.1f * noise (rng));
    return s;
}

// Processes a whole signal in blocks of the given sizes (cycled) and returns the output.
inline std::vector<std::vector<float>> run (Processor& p, const std::vector<std::vector<float>>& in,
                                            const std::vector<int>& blockSizes)
{
    auto out = in;
    const int numCh = (int) in.size();
    const int total = (int) in[0].size();
    size_t k = 0;
    for (int pos = 0; pos < total;)
    {
        const int n = std::min (blockSizes[k++ % blockSizes.size()], total - pos);
        juce::AudioBuffer<float> buffer (numCh, n);
        for (int c = 0; c < numCh; ++c)
            buffer.copyFrom (c, 0, in[(size_t) c].data() + pos, n);
        process (p, buffer);
        for (int c = 0; c < numCh; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[(size_t) c].data() + pos);
        pos += n;
    }
    return out;
}

inline bool allFinite (const std::vector<std::vector<float>>& s)
{
    for (const auto& ch : s)
        for (float v : ch)
            if (! std::isfinite (v))
                return false;
    return true;
}

// Normalised values of every parameter, in layout order.
inline std::vector<float> snapshot (Processor& p)
{
    std::vector<float> v;
    for (auto* prm : p.getParameters())
        v.push_back (prm->getValue());
    return v;
}

// Sets a band of a strip ("preBand", "clipBand", "outBand") in use and not bypassed.
inline void useBand (Processor& p, const juce::String& prefix, int band, int type, float hz, float dB,
                     float q = 0.70710677f, int slopeIndex = 0)
{
    const auto base = prefix + juce::String (band);
    set (p, base + "Type", (float) type);
    set (p, base + "FreqHz", hz);
    set (p, base + "GainDb", dB);
    set (p, base + "Q", q);
    set (p, base + "SlopeOrder", (float) slopeIndex);
    set (p, base + "Bypass", 0.0f);
    set (p, base + "InUse", 1.0f);
}

// Runs f on a thread of its own, with a stack of stackBytes (0: the system's default size), and waits
// for it; a call that does not return in time ends the program with a failure.
inline void withWatchdog (const char* what, double seconds, std::function<void()> f, size_t stackBytes = 0)
{
    struct Job
    {
        std::function<void()> f;
        std::promise<void> done;
    };
    // A job that never returns is left behind on purpose: the program ends below.
    auto* job = new Job { std::move (f), {} };
    auto done = job->done.get_future();

    pthread_attr_t attr;
    pthread_attr_init (&attr);
    if (stackBytes > 0)
        pthread_attr_setstacksize (&attr, stackBytes);
    pthread_t thread;
    const int started = pthread_create (&thread, &attr, [] (void* arg) -> void* {
        auto* j = static_cast<Job*> (arg);
        j->f();
        j->done.set_value();
        return nullptr;
    }, job);
    pthread_attr_destroy (&attr);
    if (started != 0)
    {
        delete job;
        ADD_FAILURE() << what << ": no thread";
        return;
    }

    if (done.wait_for (std::chrono::duration<double> (seconds)) != std::future_status::ready)
    {
        std::fprintf (stderr, "FATAL: %s did not return within %.1f s\n", what, seconds);
        std::fflush (stderr);
        std::_Exit (3);
    }
    pthread_join (thread, nullptr);
    delete job;
}
} // namespace chaintest
