#pragma once

// A GoogleTest main for test programs that use JUCE: one GUI initialiser for the whole run, so
// message-thread objects (timers, parameter trees) behave as inside a host.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#define TV_JUCE_TEST_MAIN()                                                     \
    int main (int argc, char** argv)                                            \
    {                                                                           \
        ::testing::InitGoogleTest (&argc, argv);                                \
        juce::ScopedJuceInitialiser_GUI juceInit;                               \
        return RUN_ALL_TESTS();                                                 \
    }
