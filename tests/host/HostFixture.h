/*
 * Finds the plug-in bundle three folders above the built library's path and scans it with the VST3
 * format in SetUp before each test. Instances are then made from the first description found.
 * createInstance relies on SetUp having found at least one, since it dereferences descriptions[0]
 * without a check.
 */
#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

// Scans the built bundle once per test and creates instances from it, as a host does.
struct HostFixture : ::testing::Test
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;

    void SetUp() override
    {
        // <bundle>.vst3/Contents/x86_64-linux/<name>.so
        const auto bundle = juce::File (TV_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
        ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
        format.findAllTypesForFile (descriptions, bundle.getFullPathName());
        ASSERT_FALSE (descriptions.isEmpty()) << "the host found no plug-in in " << bundle.getFullPathName();
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance (double rate = 48000.0, int block = 512)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*descriptions[0], rate, block, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    static void fillSine (juce::AudioBuffer<float>& buffer, int startSample, double frequency, float amplitude,
                          double rate = 48000.0)
    {
        // Every channel gets the same samples, and the phase counts from startSample, so calls
        // starting at 0, 512, 1024 and so on join into one continuous wave across blocks.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency
                                                                          * (startSample + i) / rate));
    }
};
