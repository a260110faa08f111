/*
 * Supplies the test program's entry point through the shared JUCE test-main macro.
 */
#include "support/JuceTestMain.h"

TV_JUCE_TEST_MAIN()
