#pragma once

#include <juce_core/juce_core.h>

// The millisecond counter behind the analysis displays' timing (the spectrum panel's click test and
// the automatic waveform level). Tests replace it to drive time instead of sleeping.
namespace displayclock
{
inline juce::uint32 systemNow()
{
    return juce::Time::getMillisecondCounter();
}

inline juce::uint32 (*now)() = systemNow;
} // namespace displayclock
