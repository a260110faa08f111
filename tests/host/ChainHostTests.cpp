// The signal chain as a host sees it through the VST3 interface: audio at every oversampling
// factor, the latency it reports, and state saved by one instance and restored into another.
#include "host/HostFixture.h"
#include "support/JuceAssertions.h"

#include <cmath>

namespace
{
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    ADD_FAILURE() << "no parameter named " << name;
    return nullptr;
}

// Runs blocks of a sine through the plug-in; returns input and output, one channel each.
void runSine (juce::AudioPluginInstance& plugin, int blocks, int blockSize, float amplitude,
              std::vector<float>& in, std::vector<float>& out)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        HostFixture::fillSine (buffer, b * blockSize, 997.0, amplitude);
        in.insert (in.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        plugin.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
}

// Sets the oversampling choice and lets the plug-in pick it up: one block delivers the change,
// a new prepare has the host read the latency again.
void chooseFactor (juce::AudioPluginInstance& plugin, int index)
{
    auto* os = findParameter (plugin, "Oversampling");
    ASSERT_NE (os, nullptr);
    os->setValueNotifyingHost ((float) index / 3.0f);
    plugin.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (silence, midi);
    plugin.releaseResources();
    plugin.prepareToPlay (48000.0, 512);
}
} // namespace

TEST_F (HostFixture, ASineCrossesTheChainAtEveryFactorWithTheReportedLatency)
{
    // Without an open editor, JUCE's Linux VST3 wrapper runs the plug-in's messages on a thread of
    // its own and asks the host for the latency restart from there; JUCE's host asserts that such
    // calls come from its message thread, and copes. At most one request per latency change.
    tvtest::ExpectJuceAssertions restartsOffTheMessageThread;
    const int expectedLatency[] = { 0, 3, 4, 5 };
    for (int index = 0; index < 4; ++index)
    {
        auto plugin = createInstance();
        ASSERT_NE (plugin, nullptr);
        chooseFactor (*plugin, index);
        EXPECT_EQ (plugin->getLatencySamples(), expectedLatency[index]) << "factor index " << index;

        // Neutral settings: the sine arrives delayed by the reported latency (the oversampler's
        // fractional part leaves a small phase error).
        std::vector<float> in, out;
        runSine (*plugin, 16, 512, 0.5f, in, out);
        const int latency = plugin->getLatencySamples();
        float worst = 0.0f;
        for (size_t i = 2048; i < out.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out[i]));
            worst = std::max (worst, std::abs (out[i] - in[i - (size_t) latency]));
        }
        EXPECT_LT (worst, 0.03f) << "factor index " << index;

        // -12 dB threshold with the delta all but off: a hard clip near 0.25.
        findParameter (*plugin, "Threshold")->setValueNotifyingHost (36.0f / 48.0f);
        findParameter (*plugin, "Delta level")->setValueNotifyingHost (0.0f);
        in.clear();
        out.clear();
        runSine (*plugin, 16, 512, 0.5f, in, out);
        float peak = 0.0f;
        for (size_t i = 4096; i < out.size(); ++i)
            peak = std::max (peak, std::abs (out[i]));
        EXPECT_NEAR (peak, 0.2512f, 0.03f) << "factor index " << index;
        plugin->releaseResources();
    }
    EXPECT_LE (restartsOffTheMessageThread.count(), 3);
}

TEST_F (HostFixture, StateSavedByOneInstanceRestoresIntoAnother)
{
    auto source = createInstance();
    ASSERT_NE (source, nullptr);
    const std::pair<const char*, float> edits[] = {
        { "Threshold", 0.6f }, { "Delta level", 0.7f }, { "Fold mode", 1.0f }, { "Saturation X", 0.4f },
        { "Saturation Y", 0.3f }, { "Input band 3 Freq", 0.42f }, { "Input band 3 dB", 0.8f },
        { "Input band 3 slot active", 1.0f }, { "Input band 3 bypass", 0.0f }, { "OpAmp mode", 0.5f },
    };
    for (const auto& e : edits)
        if (auto* p = findParameter (*source, e.first))
            p->setValueNotifyingHost (e.second);

    // One block delivers the edits to the processor before the state is taken.
    source->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    source->processBlock (silence, midi);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto target = createInstance();
    ASSERT_NE (target, nullptr);
    target->setStateInformation (state.getData(), (int) state.getSize());

    const auto& a = source->getParameters();
    const auto& b = target->getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
    {
        EXPECT_NEAR (b[i]->getValue(), a[i]->getValue(), 5e-4f) << a[i]->getName (100);
    }
    EXPECT_NEAR (findParameter (*target, "Fold mode")->getValue(), 1.0f, 1e-6f);

    // Both instances now sound the same.
    target->prepareToPlay (48000.0, 512);
    source->releaseResources();
    source->prepareToPlay (48000.0, 512);
    std::vector<float> inA, outA, inB, outB;
    runSine (*source, 8, 512, 0.7f, inA, outA);
    runSine (*target, 8, 512, 0.7f, inB, outB);
    float worst = 0.0f;
    for (size_t i = 0; i < outA.size(); ++i)
    {
        worst = std::max (worst, std::abs (outA[i] - outB[i]));
    }
    EXPECT_LT (worst, 1e-5f);
}
