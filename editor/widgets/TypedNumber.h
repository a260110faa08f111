#pragma once

#include <juce_core/juce_core.h>

// Reads typed text as a number as juce::String::getDoubleValue does (the leading number, 0 when
// there is none, locale-independent), but safe for any text: the framework's reader adds up the
// digits of an exponent in an int, so ten or more digits overflow it (undefined, and in practice
// "1e4294967297" read as 10). An exponent of more than five digits reads as 99999 of its sign,
// which gives the same infinite or zero result that any exponent beyond 309 gives.
double readTypedNumber (const juce::String& text);
