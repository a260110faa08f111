// The first factory call installs the crash handler exactly once, before any processor exists,
// even when the host creates its first instances from several threads at once.
#include "plugin/PluginEntry.h"
#include "product/ProductInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace
{
std::atomic<int> installCalls { 0 };
std::atomic<bool> installFinished { false };
std::string seenProduct, seenVersion;
} // namespace

// Stands in for the real installer in this program.
void installCrashHandler (const std::string& productId, const std::string& version)
{
    installCalls.fetch_add (1);
    seenProduct = productId;
    seenVersion = version;
    std::this_thread::sleep_for (std::chrono::milliseconds (100)); // let the other threads pile up
    installFinished.store (true);
}

TEST (Bootstrap, EightThreadsInstallOnceAndBeforeTheFirstProcessor)
{
    constexpr int numThreads = 8;
    std::atomic<bool> go { false };
    std::atomic<int> createdBeforeInstallDone { 0 };
    std::unique_ptr<juce::AudioProcessor> made[numThreads];
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([&, t] {
            while (! go.load())
                std::this_thread::yield();
            made[t].reset (createPluginFilter());
            if (! installFinished.load())
                createdBeforeInstallDone.fetch_add (1);
        });

    go.store (true);
    for (auto& th : threads)
        th.join();

    EXPECT_EQ (installCalls.load(), 1);
    EXPECT_EQ (createdBeforeInstallDone.load(), 0);
    EXPECT_EQ (seenProduct, "TolvaneVintrey");
    EXPECT_EQ (seenVersion, product::version);

    for (auto& m : made)
    {
        ASSERT_NE (m, nullptr);
        EXPECT_EQ (m->getName(), "Tolvane's Vintrey");
    }

    std::unique_ptr<juce::AudioProcessor> later (createPluginFilter());
    EXPECT_EQ (installCalls.load(), 1);
}
