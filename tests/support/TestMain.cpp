// The one main of every GoogleTest program. For the whole run: HOME and TMPDIR point into a fresh
// folder of the run's own, removed at its end, so nothing reaches the real home and no temporary file
// outlives the run; JUCE's assertions fail the test they fire in; and where the program's layer has
// it, JUCE runs with the main thread as its message thread, as inside a host. A program under a bare
// X server (TV_TEST_X11) also keeps Xlib's errors from ending it, as hosts do.
#include "support/JuceAssertions.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#if TV_TEST_MESSAGE_THREAD
 #include <juce_events/juce_events.h>
#endif

#if TV_TEST_X11
void installIgnoringXErrorHandler();
#endif

int main (int argc, char** argv)
{
    const tvtest::TemporaryFolder run ("tv-test-run");
    const std::string home = run.path() + "/home", tmp = run.path() + "/tmp";
    if (! run.isValid() || ::mkdir (home.c_str(), 0700) != 0 || ::mkdir (tmp.c_str(), 0700) != 0)
        return 2;
    ::setenv ("HOME", home.c_str(), 1);
    ::setenv ("TMPDIR", tmp.c_str(), 1);
    ::unsetenv ("XDG_CONFIG_HOME");

   #if TV_TEST_X11
    installIgnoringXErrorHandler();
   #endif

    ::testing::InitGoogleTest (&argc, argv);
    tvtest::installJuceAssertionCheck();

    int result = 0;
    {
       #if TV_TEST_MESSAGE_THREAD
        juce::ScopedJuceInitialiser_GUI juce;
       #endif
        result = RUN_ALL_TESTS();
    }

    if (tvtest::reportJuceAssertionsOutsideTests() > 0)
        result = 1;
    return result;
}
