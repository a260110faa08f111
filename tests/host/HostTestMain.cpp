// The host's main: a temporary home folder (the plug-in's services write below it), an X error
// handler like a real host's, then JUCE and the tests.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

void installIgnoringXErrorHandler();

int main (int argc, char** argv)
{
    char homeTemplate[] = "/tmp/tv-host-XXXXXX";
    const char* home = mkdtemp (homeTemplate);
    if (home == nullptr)
        return 2;
    setenv ("HOME", home, 1);
    unsetenv ("XDG_CONFIG_HOME");
    installIgnoringXErrorHandler();

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
