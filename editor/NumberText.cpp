#include "editor/NumberText.h"

namespace
{
bool isAsciiDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}
} // namespace

double readTypedNumber (const juce::String& text)
{
    // Find the exponent's digits where the framework's reader would: blanks, a sign, the digits
    // and point of the mantissa, then 'e' or 'E' and a sign.
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p == '-' || *p == '+')
        ++p;

    bool point = false;
    while (isAsciiDigit (*p) || (*p == '.' && ! point))
    {
        point = point || *p == '.';
        ++p;
    }

    if (*p != 'e' && *p != 'E')
        return text.getDoubleValue();

    ++p;
    if (*p == '-' || *p == '+')
        ++p;

    const auto digitsStart = p;
    while (*p == '0')
        ++p;

    int significant = 0;
    auto end = p;
    while (isAsciiDigit (*end))
    {
        ++end;
        ++significant;
    }

    if (significant <= 5)
        return text.getDoubleValue();

    return (juce::String (text.getCharPointer(), digitsStart) + "99999" + juce::String (end)).getDoubleValue();
}
