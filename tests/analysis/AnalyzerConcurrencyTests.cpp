// The analyser thread started, woken and stopped over and over while a host thread processes audio
// and re-prepares the processor at other rates and oversampling factors. Built with AddressSanitizer
// and ThreadSanitizer as well: the worker reads only what the processor publishes for other threads.
#include "editor/analysis/AnalyzerWorker.h"
#include "engine/processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

    // Then on every run: passes held right after their copy while the host thread re-prepares the
    // processor or applies another oversampling factor. Such a pass holds samples of the old
    // configuration and must publish nothing; a pass with nothing in between publishes a result
    // labelled with the configuration it read. A reader takes snapshots all along.
    std::mutex lock;
    std::condition_variable changed;
    int requested = 0, done = 0;
    std::atomic<bool> serving { true };
    std::thread server ([&]
    {
        const double rates[] = { 44100.0, 22050.0, 48000.0 };
        auto* os = p.apvts.getParameter ("oversampling");
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; serving.load(); ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.6f * std::sin (0.031f * (float) (block * 512 + i)));
            p.processBlock (buffer, midi);

            std::unique_lock<std::mutex> l (lock);
            if (requested == done)
                continue;
            if (done % 2 == 0)
            {
                const double rate = rates[(size_t) (done / 2) % 3];
                p.setRateAndBufferSizeDetails (rate, 512);
                p.prepareToPlay (rate, 512);
            }
            else
            {
                // Another factor (1x, 2x or 4x, never the current one), applied by the next block.
                const int current = juce::roundToInt (os->convertFrom0to1 (os->getValue()));
                os->setValueNotifyingHost (os->convertTo0to1 ((float) ((current + 1) % 3)));
                p.processBlock (buffer, midi);
            }
            ++done;
            changed.notify_all();
        }
    });

    AnalyzerWorker passes (p);   // its passes run on a thread of the test's own
    std::atomic<bool> passesRunning { true };
    int overlapped = 0, quietOverlaps = 0, clean = 0, cleanPublished = 0;
    std::thread passThread ([&]
    {
        for (int pass = 0; pass < 16; ++pass)
        {
            const bool overlap = pass % 2 == 0;
            const auto holdInCopy = [&]
            {
                std::unique_lock<std::mutex> l (lock);
                const int ticket = ++requested;
                changed.wait (l, [&] { return done >= ticket; });
            };
            const bool publishedNow = overlap ? passes.runPass (holdInCopy) : passes.runPass();
            if (overlap)
            {
                ++overlapped;
                quietOverlaps += publishedNow ? 0 : 1;
            }
            else
            {
                ++clean;
                cleanPublished += publishedNow ? 1 : 0;
                AnalyzerSnapshot s;
                if (publishedNow && passes.copyLatestSnapshot (s))
                {
                    EXPECT_EQ (s.sampleRate, p.getAnalyzerConfiguration().rate) << "pass " << pass;
                }
            }
        }
        passesRunning = false;
    });

    int reads = 0;
    while (passesRunning.load())
    {
        if (passes.copyLatestSnapshot (snapshot))
        {
            ++reads;
            EXPECT_EQ ((int) snapshot.processedSpectrum.size(), snapshot.fftSize / 2);
            EXPECT_EQ (snapshot.fftSize, analyzerFftSizeForRate (snapshot.sampleRate)) << snapshot.sampleRate;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    passThread.join();
    serving = false;
    server.join();

    EXPECT_EQ (overlapped, 8);
    EXPECT_EQ (done, 8);
    EXPECT_EQ (quietOverlaps, overlapped) << "a pass published samples copied before a re-preparation";
    EXPECT_EQ (cleanPublished, clean);
    EXPECT_GT (reads, 0);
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
