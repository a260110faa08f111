// The editor tests' own main: a temporary home, an X error handler, JUCE, a logger that counts
// JUCE's assertion failures, and the service recorders.
#include "EditorTestSupport.h"
#include "support/TemporaryHome.h"

#include <atomic>
#include <iostream>

void installIgnoringXErrorHandler();

namespace
{
std::atomic<int> assertionFailures { 0 };

struct AssertionCountingLogger : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure"))
            ++assertionFailures;
        std::cerr << message << std::endl;
    }
};
} // namespace

int edtest::assertionCount()
{
    return assertionFailures.load();
}

int main (int argc, char** argv)
{
    TemporaryHome home ("tv-editor-tests");
    if (! home.isValid())
        return 2;

    installIgnoringXErrorHandler();
    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        AssertionCountingLogger logger;
        juce::Logger::setCurrentLogger (&logger);
        edtest::installRecorders();

        result = RUN_ALL_TESTS();

        serviceHooks() = {};
        juce::Logger::setCurrentLogger (nullptr);
    }

    std::cout << "Snapshots for a person to look at: " << TV_TEST_ARTIFACT_DIR << std::endl;
    return result;
}
