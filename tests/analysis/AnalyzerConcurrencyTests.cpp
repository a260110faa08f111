// The analyser thread started, woken and stopped over and over while a host thread processes audio
// and re-prepares the processor at other rates and oversampling factors. Built with AddressSanitizer
// and ThreadSanitizer as well: the worker reads only what the processor publishes for other threads.
#include "editor/analysis/AnalyzerWorker.h"
#include "engine/processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <random>
#include <thread>

TEST (AnalyzerConcurrency, WorkerAgainstReprepareAndFactorChanges)
{
    TolvaneVintreyClipperProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.captureEnabled = true;

    std::atomic<bool> running { true };
    std::atomic<int> reprepares { 0 };
    std::thread host ([&]
    {
        std::mt19937 rng (4);
        const double rates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0 };
        auto* os = p.apvts.getParameter ("oversampling");
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; running.load(); ++block)
        {
            if (block % 20 == 19)
            {
                const double rate = rates[rng() % 5];
                p.setRateAndBufferSizeDetails (rate, 512);
                p.prepareToPlay (rate, 512);
                ++reprepares;
            }
            if (block % 7 == 6)
                os->setValueNotifyingHost (os->convertTo0to1 ((float) (rng() % 4)));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.6f * std::sin (0.031f * (float) (block * 512 + i)));
            p.processBlock (buffer, midi);
        }
    });

    int published = 0;
    AnalyzerSnapshot snapshot;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    for (int round = 0; std::chrono::steady_clock::now() < until; ++round)
    {
        AnalyzerWorker worker (p);
        worker.analysisEnabled = round % 3 != 2;
        worker.startThread (juce::Thread::Priority::low);
        for (int tick = 0; tick < 8; ++tick)
        {
            worker.notify();
            std::this_thread::sleep_for (std::chrono::milliseconds (4));
            if (worker.copyLatestSnapshot (snapshot))
            {
                ++published;
                EXPECT_EQ ((int) snapshot.drySpectrum.size(), snapshot.fftSize / 2);
                EXPECT_GT (snapshot.sampleRate, 0.0);
                // The rate is that of the samples, so it always goes with the size.
                EXPECT_EQ (snapshot.fftSize, analyzerFftSizeForRate (snapshot.sampleRate)) << snapshot.sampleRate;
            }
        }
        worker.analysisEnabled = false;
        EXPECT_TRUE (worker.stopThread (2000)) << "round " << round;
    }

    running = false;
    host.join();
    EXPECT_GT (reprepares.load(), 0);
    // How many passes get through between re-preparations depends on the machine's speed (a
    // sanitizer build may publish none); what any of them publishes must be whole.
    std::printf ("%d snapshots read during %d re-preparations\n", published, reprepares.load());
}

TEST (AnalyzerConcurrency, SnapshotsReadWhileTheWorkerPublishes)
{
    TolvaneVintreyClipperProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.captureEnabled = true;

    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; running.load(); ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.6f * std::sin (0.031f * (float) (block * 512 + i)));
            p.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    AnalyzerWorker worker (p);
    worker.startThread (juce::Thread::Priority::low);
    AnalyzerSnapshot snapshot;
    int reads = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (reads < 20 && std::chrono::steady_clock::now() < until)
    {
        worker.notify();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        if (worker.copyLatestSnapshot (snapshot))
        {
            ++reads;
            ASSERT_EQ (snapshot.fftSize, 16384);
            ASSERT_EQ ((int) snapshot.processedSpectrum.size(), 8192);
        }
    }
    EXPECT_EQ (reads, 20);
    EXPECT_TRUE (worker.stopThread (2000));
    running = false;
    audio.join();
}
