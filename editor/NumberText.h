#pragma once

// Numbers the editor shows and reads as text: always '.' as the decimal point, whatever locale the
// host runs under, as the framework writes parameter values and reads typed ones.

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

// Reads typed text as a number as juce::String::getDoubleValue does (the leading number, 0 when
// there is none), but safe for any text: the framework's reader adds up the digits of an exponent
// in an int, so ten or more digits overflow it (undefined, and in practice "1e4294967297" read as
// 10). An exponent of more than five digits reads as 99999 of its sign, which gives the same
// infinite or zero result that any exponent beyond 309 gives.
double readTypedNumber (const juce::String& text);

// True when text, after leading blanks, starts with a number as readTypedNumber reads one: an
// optional sign, then a digit, or a point and a digit. Text that does not is no number at all.
bool startsWithNumber (const juce::String& text);
