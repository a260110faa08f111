// The host's main: a temporary home folder (the plug-in's services write below it), an X error
// handler like a real host's, then JUCE and the tests.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/TemporaryHome.h"

void installIgnoringXErrorHandler();

int main (int argc, char** argv)
{
    TemporaryHome home ("tv-host");
    if (! home.isValid())
        return 2;
    installIgnoringXErrorHandler();

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }
    return result;
}
