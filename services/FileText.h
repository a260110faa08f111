#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <string_view>

// Bytes from outside the process (files any program on the machine can write, the network, the
// environment) reach the framework's strings only through textFromOutsideBytes: JUCE 7's strings
// size a copy from the decoded characters but copy the raw bytes, so an over-long UTF-8 form in
// their buffer writes past its end at the first substring, trim or copy. Files are read only
// through readOutsideFile.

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

// The text of bytes from outside: a leading UTF-8 byte-order mark is skipped. Returns false, and
// leaves text as it was, when the bytes are not well-formed UTF-8 or hold a zero byte anywhere
// (checked before any framework call sees them). A zero byte would end the framework's string
// there: "send=no" in UTF-16 or UTF-32, or a report with a zero inside, would read as a shorter,
// different text. Other encodings (UTF-16, Windows-1252) are not guessed at: such bytes are
// refused too.
bool textFromOutsideBytes (std::string_view bytes, juce::String& text);

enum class OutsideFileRead
{
    missing,   // nothing of that name (or an empty path)
    refused,   // there, but not readable as a file of ours: a link, not a regular file, too big, an I/O error
    loaded     // bytes holds the whole file
};

// Reads a file that someone else may have written: opened without following a symbolic link and
// without blocking (a FIFO never holds the caller), then checked on the open descriptor to be a
// regular file (with exactly one link when singleLinkOnly: a hard link can make any file of the
// user look like one of ours) of at most maxBytes bytes, and read to its end. A file that grows
// beyond maxBytes while it is read is refused as well.
OutsideFileRead readOutsideFile (const juce::File& file, size_t maxBytes, std::string& bytes, bool singleLinkOnly = false);

// The value of an environment variable as a folder: only a plain absolute path of well-formed
// UTF-8 (crashplatform::isPlainAbsolutePath: no "." or ".." segment), else the empty juce::File.
// Never "~" expanded, never relative.
juce::File absoluteFolderFromEnvironment (const char* name);
