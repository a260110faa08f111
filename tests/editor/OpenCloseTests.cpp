#include "EditorTestSupport.h"

#include <atomic>
#include <thread>

// Opening and closing the window while the audio thread runs, and while a host thread changes the
// view parameters (built with AddressSanitizer and ThreadSanitizer as well).
TEST_F (EditorFixture, OpenCloseWhileAudioRuns)
{
    std::atomic<bool> running { true };
    std::thread audio ([this, &running] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        while (running.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.5f * std::sin ((float) i * 0.05f));
            processor->processBlock (buffer, midi);
        }
    });
    std::thread host ([this, &running] {
        auto* tooltips = processor->apvts.getParameter ("showTooltips");
        int n = 0;
        while (running.load())
        {
            tooltips->setValueNotifyingHost ((n++ & 1) ? 1.0f : 0.0f);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    for (int i = 0; i < 50; ++i)
    {
        auto& ed = openEditor();
        EXPECT_TRUE (processor->captureEnabled.load());
        ed.timerCallback();
        edtest::pump (i % 5 == 0 ? 20 : 1);
        closeEditor();
        EXPECT_FALSE (processor->captureEnabled.load());
    }

    running = false;
    audio.join();
    host.join();
    edtest::pump (10);
}
