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

// The six blanks of the C locale (space, \t, \n, \v, \f, \r): the only ones taken off around text
// that is stored or exchanged, whatever the host's locale (under a UTF-8 locale the C library would
// take U+3000 and other Unicode spaces for blanks too).
inline bool isCLocaleBlank (char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True for well-formed UTF-8: no over-long form, no surrogate, nothing above U+10FFFF, no sequence
// cut short. The framework's strings take other bytes too, but size some of them wrongly.
inline bool isWellFormedUtf8 (std::string_view s)
{
    // One branch per lead byte, so that a text of one script (two- or three-byte characters from
    // end to end, a megabyte of them in a state chunk) runs through without a second look.
    const auto* p = reinterpret_cast<const unsigned char*> (s.data());
    const auto* const end = p + s.size();
    const auto continues = [] (unsigned char c) { return (c & 0xc0) == 0x80; };
    while (p < end)
    {
        const unsigned char c = *p;
        if (c < 0x80)
        {
            ++p;
        }
        else if (c < 0xc2)
        {
            return false;
        }
        else if (c < 0xe0)
        {
            if (end - p < 2 || ! continues (p[1]))
                return false;
            p += 2;
        }
        else if (c < 0xf0)
        {
            if (end - p < 3 || ! continues (p[1]) || ! continues (p[2]) || (c == 0xe0 && p[1] < 0xa0) || (c == 0xed && p[1] > 0x9f))
                return false;
            p += 3;
        }
        else if (c < 0xf5)
        {
            if (end - p < 4 || ! continues (p[1]) || ! continues (p[2]) || ! continues (p[3]) || (c == 0xf0 && p[1] < 0x90)
                || (c == 0xf4 && p[1] > 0x8f))
                return false;
            p += 4;
        }
        else
        {
            return false;
        }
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
