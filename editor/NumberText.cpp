#include "editor/NumberText.h"

#include <string>

namespace
{
bool isAsciiDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}
} // namespace

double readTypedNumber (const juce::String& text)
{
    // Works on a copy of the UTF-8 bytes, read with the framework's own decoder (so an over-long
    // byte sequence reads as the character the framework takes it for); a string rebuilt from the
    // framework's character pointers could be sized wrongly for such a text.
    std::string s = text.toStdString();
    const auto offsetOf = [&s] (juce::CharPointer_UTF8 p) { return (size_t) (p.getAddress() - s.data()); };

    // Find the exponent's digits where the framework's reader would: blanks, a sign, the digits
    // and point of the mantissa, then 'e' or 'E' and a sign.
    auto p = juce::CharPointer_UTF8 (s.data()).findEndOfWhitespace();
    if (*p == '-' || *p == '+')
        ++p;

    bool point = false;
    while (isAsciiDigit (*p) || (*p == '.' && ! point))
    {
        if (*p == '.')
            point = true;
        ++p;
    }

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '-' || *p == '+')
            ++p;

        const auto digitsStart = offsetOf (p);
        while (*p == '0')
            ++p;
        int significant = 0;
        for (; isAsciiDigit (*p); ++p)
            ++significant;

        if (significant > 5)
            s.replace (digitsStart, offsetOf (p) - digitsStart, "99999");
    }

    return juce::CharacterFunctions::getDoubleValue (juce::CharPointer_UTF8 (s.c_str()));
}

bool startsWithNumber (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p == '-' || *p == '+')
        ++p;
    if (*p == '.')
        ++p;
    return isAsciiDigit (*p);
}
