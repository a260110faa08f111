#pragma once

// Byte sequences that are not well-formed UTF-8, each a way in which JUCE 7's strings have been
// handed bytes they size wrongly or read past. Every reader of outside text is run over this table
// in the place of its file where such bytes once reached the framework.
#include <string>
#include <vector>

namespace svctest
{
struct IllFormedUtf8
{
    const char* name;
    std::string bytes;   // one occurrence
};

inline const std::vector<IllFormedUtf8>& illFormedUtf8Table()
{
    static const std::vector<IllFormedUtf8> table {
        { "over-long 2-byte DEL", "\xc1\xbf" },
        { "over-long 2-byte NUL", "\xc0\x80" },
        { "over-long 2-byte slash", "\xc0\xaf" },
        { "over-long 3-byte", "\xe0\x80\xaf" },
        { "over-long 4-byte", "\xf0\x80\x80\xaf" },
        { "surrogate", "\xed\xa0\x80" },
        { "above U+10FFFF", "\xf4\x90\x80\x80" },
        { "5-byte lead", "\xf8\x88\x80\x80\x80" },
        { "cut short 2-byte", "\xc3" },
        { "cut short 3-byte", "\xe2\x82" },
        { "cut short 4-byte", "\xf0\x9f\x98" },
        { "lone continuation byte", "\x80" },
        { "byte FF", "\xff" },
    };
    return table;
}

// times copies of bytes (the over-long forms overflowed by one byte per copy).
inline std::string repeatedBytes (const std::string& bytes, int times = 64)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += bytes;
    return s;
}
} // namespace svctest
