// Loads the built VST3 bundle through JUCE's own VST3 hosting and checks what a host sees.
#include "host/HostFixture.h"
#include "product/ProductInfo.h"

#include <cmath>

TEST_F (HostFixture, DescribesItselfToTheHost)
{
    // Exactly one description is required so that descriptions[0], which createInstance uses, is
    // this plug-in.
    ASSERT_EQ (descriptions.size(), 1);
    const auto& d = *descriptions[0];
    EXPECT_EQ (d.name, "Tolvane's Vintrey");
    EXPECT_EQ (d.manufacturerName, "Pardel Audio");
    EXPECT_EQ (d.version, product::version);   // the plug-in's identity and the code agree
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST_F (HostFixture, PresentsAll195ParametersAndTheBypass)
{
    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);

    const auto& params = plugin->getParameters();
    // The count includes the bypass, which sits last at index 194 as the spot checks below
    // confirm.
    ASSERT_EQ (params.size(), 195);

    struct Spot { int index; const char* name; };
    const Spot spots[] = {
        { 0, "Input" }, { 3, "Delta level" }, { 4, "Oversampling" }, { 11, "Input band 1 type" },
        { 90, "Delta band 4 dB" }, { 173, "Output band 8 Freq" }, { 178, "Output band 8 slot active" },
        { 187, "OpAmp mode" }, { 193, "Fold mode" }, { 194, "Bypass" },
    };
    // Names are compared at up to 100 characters, and the index is streamed on failure to show
    // which spot differs.
    for (const auto& s : spots)
        EXPECT_EQ (params[s.index]->getName (100), juce::String (s.name)) << s.index;

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");

    EXPECT_FALSE (params[4]->isAutomatable());   // oversampling
    EXPECT_TRUE (params[0]->isAutomatable());    // input gain
    EXPECT_FALSE (params[17]->isAutomatable());  // a band's "slot active"

    // A zero latency and tail tell the host it need not delay other tracks or keep processing once
    // input stops.
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_TRUE (plugin->hasEditor());
}

TEST_F (HostFixture, AcceptsMonoAndRejectsMixedLayouts)
{
    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);

    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    // Mono in and out is actually applied, while the mixed layout is only queried, so the
    // instance's layout stays mono afterwards.
    EXPECT_TRUE (plugin->setBusesLayout (mono));

    juce::AudioProcessor::BusesLayout mixed;
    mixed.inputBuses.add (juce::AudioChannelSet::mono());
    mixed.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (mixed));
}

TEST_F (HostFixture, ABlockOfAudioPassesAtDefaultSettings)
{
    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);

    constexpr int blockSize = 512;
    plugin->prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // Eight blocks with a continuous phase let any state carried from one block to the next show
    // up as a mismatch.
    for (int block = 0; block < 8; ++block)
    {
        fillSine (buffer, block * blockSize, 997.0, 0.5f);
        // A copy taken before processing, since processBlock overwrites the buffer in place.
        juce::AudioBuffer<float> input (buffer);
        plugin->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float y = buffer.getSample (ch, i);
                // ASSERT stops at the first bad sample instead of logging up to 8192 failures (8
                // blocks of 512 samples, 2 channels).
                ASSERT_TRUE (std::isfinite (y));
                // Neutral settings: a -6 dBFS sine comes out as it went in.
                ASSERT_NEAR (y, input.getSample (ch, i), 1.0e-3f) << "block " << block << " sample " << i;
            }
    }
    // Pairs with prepareToPlay above before the instance is destroyed.
    plugin->releaseResources();
}

