/*
 * Sorts JUCE's log messages into assertions a test allowed and assertions it did not, and reports
 * the latter as test failures. The logger echoes every message to stderr; an assertion message
 * only raises allowedTotal while any ExpectJuceAssertions is alive, and otherwise is queued in
 * unexpected under listLock. The GoogleTest listener moves whatever was queued before a test
 * starts into outsideTests, and at the test's end turns the queue into failures.
 * reportJuceAssertionsOutsideTests drains the queue a last time and prints everything that fired
 * outside a test.
 */
#include "support/JuceAssertions.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// allowances counts the live ExpectJuceAssertions objects; allowedTotal only grows, so each
// allowance reads its count as the difference from the value it saw at its start, and nested
// allowances both count the same assertions.
std::atomic<int> allowances { 0 };
std::atomic<int> allowedTotal { 0 };

std::mutex listLock;
std::vector<std::string> unexpected;     // since the last check
std::vector<std::string> outsideTests;   // fired while no test ran

// Swapping under the lock hands back the messages and leaves the list empty, so callers report
// them without holding listLock.
std::vector<std::string> takeUnexpected()
{
    const std::lock_guard<std::mutex> hold (listLock);
    std::vector<std::string> taken;
    taken.swap (unexpected);
    return taken;
}

struct AssertionLogger : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::cerr << message << std::endl;
        if (! message.startsWith ("JUCE Assertion failure"))
            return;
        // The check is process-wide, so an assertion on any thread during an allowance counts as
        // allowed.
        if (allowances.load() > 0)
        {
            ++allowedTotal;
            return;
        }
        const std::lock_guard<std::mutex> hold (listLock);
        unexpected.push_back (message.toStdString());
    }
};

struct AssertionListener : ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo&) override
    {
        // takeUnexpected takes listLock itself and std::mutex is not recursive, so it runs before
        // this hold is taken.
        const auto before = takeUnexpected();
        const std::lock_guard<std::mutex> hold (listLock);
        outsideTests.insert (outsideTests.end(), before.begin(), before.end());
    }

    void OnTestEnd (const ::testing::TestInfo&) override { tvtest::failOnUnexpectedJuceAssertions(); }
};
} // namespace

namespace tvtest
{
void installJuceAssertionCheck()
{
    // Never destroyed: JUCE may log until the very end of the program.
    static auto* logger = new AssertionLogger();
    juce::Logger::setCurrentLogger (logger);
    // Appended after the result printer: listeners hear a test's end in reverse order, so the
    // failure added there is reported with the test.
    ::testing::UnitTest::GetInstance()->listeners().Append (new AssertionListener());
}

int failOnUnexpectedJuceAssertions()
{
    const auto fired = takeUnexpected();
    for (const auto& message : fired)
        ADD_FAILURE() << "Unexpected " << message;
    return (int) fired.size();
}

int reportJuceAssertionsOutsideTests()
{
    // Taken before the lock for the same reason as in OnTestStart.
    auto late = takeUnexpected();
    const std::lock_guard<std::mutex> hold (listLock);
    outsideTests.insert (outsideTests.end(), late.begin(), late.end());
    for (const auto& message : outsideTests)
        std::cerr << "Unexpected " << message << " outside every test" << std::endl;
    return (int) outsideTests.size();
}

// The snapshot comes before the increment, so count() starts at 0.
ExpectJuceAssertions::ExpectJuceAssertions() : allowedAtStart (allowedTotal.load())
{
    ++allowances;
}

ExpectJuceAssertions::~ExpectJuceAssertions()
{
    --allowances;
}

int ExpectJuceAssertions::count() const
{
    return allowedTotal.load() - allowedAtStart;
}
} // namespace tvtest
