#pragma once

// Numbers the editor shows as text: always '.' as the decimal point, whatever locale the host runs
// under, as the framework writes parameter values and reads typed ones.

#include <juce_core/juce_core.h>

#include <charconv>
#include <system_error>

// value with one decimal, exactly as "%.1f" writes it in the C locale.
inline juce::String oneDecimalText (double value)
{
    char buffer[400];   // room for any double in fixed notation
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 1);
    return result.ec == std::errc() ? juce::String (buffer, (size_t) (result.ptr - buffer)) : juce::String();
}
