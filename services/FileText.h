#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string_view>

// The text of bytes read from a file, decoded as juce::String::createStringFromData does (UTF-16
// by its byte-order mark, else UTF-8, else Windows-1252). The framework reads one byte past data
// that holds nothing but a UTF-8 byte-order mark, so a zero byte is put after the data first.
inline juce::String textOfFileBytes (juce::MemoryBlock& data)
{
    const auto size = data.getSize();
    data.append ("", 1);
    const auto text = juce::String::createStringFromData (data.getData(), static_cast<int> (size));
    data.setSize (size);
    return text;
}

// True for well-formed UTF-8: no over-long form, no surrogate, nothing above U+10FFFF, no sequence
// cut short. The framework's strings take other bytes too, but size some of them wrongly.
inline bool isWellFormedUtf8 (std::string_view s)
{
    for (size_t i = 0; i < s.size();)
    {
        const auto c = static_cast<unsigned char> (s[i]);
        const size_t n = c < 0x80 ? 1 : (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3 : (c >= 0xf0 && c <= 0xf4) ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char> (s[i + k]) & 0xc0) != 0x80)
                return false;
        const auto c1 = n > 1 ? static_cast<unsigned char> (s[i + 1]) : 0;
        if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 > 0x9f) || (c == 0xf0 && c1 < 0x90) || (c == 0xf4 && c1 > 0x8f))
            return false;
        i += n;
    }
    return true;
}
