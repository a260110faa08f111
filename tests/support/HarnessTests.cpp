// The harness every test program shares: the JUCE assertion check and the temporary HOME.
#include "support/JuceAssertions.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace
{
// Building a File from a relative path fires a JUCE assertion, which the test build logs through
// the installed logger.
void assertInsideJuce()
{
    const juce::File relative ("relative/path");   // JUCE asserts on a relative path
}
} // namespace

TEST (JuceAssertionCheck, AnAssertionFailsTheTestItFiresIn)
{
    assertInsideJuce();
    // EXPECT_NONFATAL_FAILURE absorbs the failure the check adds, and the check empties the queue,
    // so the listener finds nothing at the test's end.
    EXPECT_NONFATAL_FAILURE (tvtest::failOnUnexpectedJuceAssertions(), "JUCE Assertion failure in juce_File.cpp");
}

TEST (JuceAssertionCheck, AnAssertionOnAnotherThreadFailsTheTestToo)
{
    // The logger queues messages from any thread, so the check on this thread still sees it after
    // join.
    std::thread (assertInsideJuce).join();
    EXPECT_NONFATAL_FAILURE (tvtest::failOnUnexpectedJuceAssertions(), "JUCE Assertion failure");
}

TEST (JuceAssertionCheck, AnAllowanceCountsWhatItExpectsAndNothingIsLeft)
{
    {
        tvtest::ExpectJuceAssertions expected;
        assertInsideJuce();
        assertInsideJuce();
        // Both assertions only raised allowedTotal, so count() is 2 and the queue stays empty.
        EXPECT_EQ (expected.count(), 2);
    }
    // The allowance kept both assertions out of the queue, so the check adds no failure.
    EXPECT_EQ (tvtest::failOnUnexpectedJuceAssertions(), 0);

    // Once the allowance is gone, an assertion counts again.
    assertInsideJuce();
    EXPECT_NONFATAL_FAILURE (tvtest::failOnUnexpectedJuceAssertions(), "JUCE Assertion failure");
}

TEST (TemporaryRun, HomeAndTemporaryFilesLiveInTheRunsOwnFolder)
{
    const char* home = std::getenv ("HOME");
    const char* tmp = std::getenv ("TMPDIR");
    ASSERT_NE (home, nullptr);
    ASSERT_NE (tmp, nullptr);
    const juce::File homeFolder (home), tmpFolder (tmp);
    EXPECT_TRUE (homeFolder.getParentDirectory().getFileName().startsWith ("tv-test-run-")) << home;
    EXPECT_EQ (homeFolder.getParentDirectory(), tmpFolder.getParentDirectory());
    // The expectation is that HOME holds nothing when this test reads it.
    EXPECT_EQ (homeFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (std::getenv ("XDG_CONFIG_HOME"), nullptr);
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userHomeDirectory), homeFolder);
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::tempDirectory), tmpFolder);
}

TEST (TemporaryRun, AFolderGoesWithEverythingInIt)
{
    std::string path;
    {
        // The folder is made inside TMPDIR and removed with its contents when it leaves this
        // scope.
        const tvtest::TemporaryFolder folder ("harness");
        ASSERT_TRUE (folder.isValid());
        path = folder.path();
        EXPECT_EQ (juce::File (path).getParentDirectory(), juce::File::getSpecialLocation (juce::File::tempDirectory));
        ASSERT_TRUE (juce::File (path + "/a/b").createDirectory().wasOk());
        ASSERT_TRUE (juce::File (path + "/a/b/c.txt").replaceWithText ("x"));
    }
    // The nested folders and file went with it.
    EXPECT_FALSE (juce::File (path).exists());
}
