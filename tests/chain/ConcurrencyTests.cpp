// The editor's readers on other threads while the processor is re-prepared and processes, and
// parameter changes from another thread during processing. Built for AddressSanitizer and
// ThreadSanitizer as well.
#include "chain/ChainFixture.h"

#include <atomic>
#include <thread>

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

    // On a loaded machine the reader may not have been scheduled yet: the re-prepares start once
    // it reads, and go on until it has read a few more times while they run.
    while (reads.load() == 0)
        std::this_thread::yield();

    const auto sig = makeSignal (2, 1024, 0.9f);
    const long readsBefore = reads.load();
    for (int i = 0; i < 40 || reads.load() < readsBefore + 3; ++i)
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
    EXPECT_FALSE (p->syncingOpamp.load());
}
} // namespace

TV_CHAIN_TEST_MAIN()
