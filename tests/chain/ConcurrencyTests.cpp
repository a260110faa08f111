// The editor's readers on other threads while the processor is re-prepared and processes,
// parameter changes from another thread during processing, and the opamp pair written from two
// threads at once. Built for AddressSanitizer and ThreadSanitizer as well.
#include "chain/ChainFixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

using namespace chaintest;

namespace
{
TEST (Concurrency, AnalyserRingsReadWhileTheProcessorIsReprepared)
{
    auto p = makeProcessor();
    p->captureEnabled = true;
    p->prepareToPlay (32000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<long> reads { 0 };
    std::thread analyser ([&] {
        std::vector<float> dry (262144), proc (262144), hl (768), hr (768), l (131072), r (131072);
        while (! stop.load())
        {
            float peak = 0.0f;
            const int n = p->analyzerReadLength.load() + 100;
            p->readAnalyzerFifo (dry.data(), proc.data(), hl.data(), hr.data(), juce::jmin (n, 262144), &peak);
            p->copyOutputHistory (l.data(), r.data(), 131072);
            float a, b, c, d;
            p->getMeterLevels (a, b, c, d);
            const float ring = p->levelChangeRing[0].load() + p->analyzerFftSize.load();
            const double rate = p->getProcessingSampleRate();
            if (! std::isfinite (peak) || ! std::isfinite (ring) || ! (rate > 0.0))
                ADD_FAILURE() << "unsound read";
            reads.fetch_add (1);
        }
    });

    // The reader is under way before the first re-prepare, however busy the machine is.
    while (reads.load() == 0)
        std::this_thread::yield();

    const auto sig = makeSignal (2, 1024, 0.9f);
    for (int i = 0; i < 40; ++i)
    {
        setFactorIndex (*p, i % 4);
        p->prepareToPlay (i % 2 == 0 ? 48000.0 : 32000.0, 256);
        run (*p, sig, { 256 });
    }
    stop = true;
    analyser.join();
}

TEST (Concurrency, ParameterFlipsFromAnotherThreadDuringProcessing)
{
    auto p = makeProcessor();
    p->captureEnabled = true;
    set (*p, "threshold", -9.0f);
    useBand (*p, "clipBand", 2, 0, 2000.0f, 6.0f);
    p->prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    std::thread flipper ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            setFactorIndex (*p, i % 4);
            set (*p, "opampMode", (float) (i % 3));
            set (*p, "foldMode", (float) ((i / 3) % 3));
            set (*p, "opampBypass", (float) (i & 1));
        }
    });

    const auto sig = makeSignal (2, 256, 1.3f);
    bool finite = true;
    for (int i = 0; i < 400; ++i)
        finite = finite && allFinite (run (*p, sig, { 256 }));
    stop = true;
    flipper.join();
    EXPECT_TRUE (finite);
    EXPECT_FALSE (Access::reactions (*p).isPairingOpamp());
}

// The editor and a host thread write the two opamp parameters at the same time, round after round:
// no call waits for the other, and once both have stopped the pair agrees with "opampMode", its
// master.
TEST (Concurrency, OpampPairWrittenFromTwoThreadsEndsConsistent)
{
    auto p = makeProcessor();
    for (int round = 0; round < 40; ++round)
    {
        std::atomic<bool> stop { false };
        const auto writer = [&] (const char* id, int values) {
            return std::thread ([&, id, values] {
                for (int i = round; ! stop.load(); ++i)
                    set (*p, id, (float) (i % values));
            });
        };
        withWatchdog ("opamp writes on two threads", 30.0, [&] {
            auto modes = writer ("opampMode", 3);
            auto bypasses = writer ("opampBypass", 2);
            std::this_thread::sleep_for (std::chrono::milliseconds (60));
            stop = true;
            modes.join();
            bypasses.join();
        });

        EXPECT_FALSE (Access::reactions (*p).isPairingOpamp()) << "round " << round;
        EXPECT_EQ (get (*p, "opampBypass"), get (*p, "opampMode") == 2.0f ? 1.0f : 0.0f) << "round " << round;
    }

    // The pairing still works from one thread afterwards.
    set (*p, "opampMode", 2.0f);
    EXPECT_EQ (get (*p, "opampBypass"), 1.0f);
    set (*p, "opampMode", 1.0f);
    EXPECT_EQ (get (*p, "opampBypass"), 0.0f);
    set (*p, "opampBypass", 1.0f);
    EXPECT_EQ (get (*p, "opampMode"), 2.0f);
}

// The moment the race above hits now and then, made to happen: while this thread holds the pairing
// for its own write (the pair as that write leaves it), the notification of a write made on another
// thread reaches the processor. It is not lost: the pair ends as "opampMode" says.
TEST (Concurrency, OpampPairingCallFromAnotherThreadDuringAPairingWriteIsNotLost)
{
    struct Case { const char* what; float modeHere, bypassHere; const char* setThere; float valueThere;
                  float mode, bypass; };
    const Case cases[] = {
        // "Bypass" chosen here and its bypass written; meanwhile "On" is chosen there.
        { "mode here, mode there", 2.0f, 1.0f, "opampMode", 0.0f, 0.0f, 0.0f },
        // Bypass on here and the mode written "Bypass"; meanwhile bypass off there.
        { "bypass here, bypass there", 2.0f, 1.0f, "opampBypass", 0.0f, 2.0f, 1.0f },
    };
    const auto setQuietly = [] (Processor& p, const char* id, float plain) {
        auto& prm = param (p, id);
        static_cast<juce::AudioProcessorParameter&> (prm).setValue (prm.convertTo0to1 (plain));
    };
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        const bool held = Access::duringOpampPairing (*p, [&] {
            setQuietly (*p, "opampMode", c.modeHere);
            setQuietly (*p, "opampBypass", c.bypassHere);
            std::thread there ([&] {
                setQuietly (*p, c.setThere, c.valueThere);
                p->parameterChanged (c.setThere, c.valueThere);
            });
            there.join();
        });
        ASSERT_TRUE (held) << c.what;

        EXPECT_EQ (get (*p, "opampMode"), c.mode) << c.what;
        EXPECT_EQ (get (*p, "opampBypass"), c.bypass) << c.what;
        EXPECT_FALSE (Access::reactions (*p).isPairingOpamp()) << c.what;
    }
}
} // namespace
