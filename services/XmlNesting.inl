#pragma once

// The element scan behind xmlNestingDepth, for a reader whose listener is a final class: its calls
// are then bound at compile time and may be inlined into the scan's loop (a state chunk may hold
// a few hundred thousand start tags, and three indirect calls per tag cost as much as the scan).

#include "services/XmlNesting.h"

#include <cstdint>
#include <cstring>

namespace xml_nesting_detail
{
inline bool isSpace (char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A table, since a state chunk of a megabyte may be names from end to end.
struct NameChars
{
    bool table[256] {};
    constexpr NameChars()
    {
        for (int c = 0; c < 256; ++c)
            table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                       || c == ':' || c == '.';
    }
};
inline constexpr NameChars nameChars;

inline bool isNameChar (char c) noexcept { return nameChars.table[(unsigned char) c]; }

template <size_t N>
inline bool startsWith (const char* p, const char* end, const char (&prefix)[N]) noexcept
{
    return (size_t) (end - p) >= N - 1 && std::memcmp (p, prefix, N - 1) == 0;
}

// Moves p past the first occurrence of terminator; false when there is none.
template <size_t N>
inline bool skipPast (const char*& p, const char* end, const char (&terminator)[N]) noexcept
{
    // One plain pass over the bytes: a search that looks for the terminator's first character and
    // then compares would start a library call again at every one of them, and a text dense with
    // them ("- - - ..." inside a comment) would cost a call or two per byte.
    constexpr size_t n = N - 1;
    static_assert (n >= 1);
    const char last = terminator[n - 1];
    if ((size_t) (end - p) < n)
    {
        p = end;
        return false;
    }
    for (const char* q = p + (n - 1); q < end; ++q)
        if (*q == last && std::memcmp (q - (n - 1), terminator, n - 1) == 0)
        {
            p = q + 1;
            return true;
        }
    p = end;
    return false;
}

// Moves p past white space, comments and processing instructions, as the framework's parser skips
// them between markup; false when one of them is not terminated.
inline bool skipMisc (const char*& p, const char* end) noexcept
{
    for (;;)
    {
        while (p < end && isSpace (*p))
            ++p;
        if (startsWith (p, end, "<!--"))
        {
            p += 4;
            if (! skipPast (p, end, "-->"))
                return false;
        }
        else if (startsWith (p, end, "<?"))
        {
            p += 2;
            if (! skipPast (p, end, "?>"))
                return false;
        }
        else
        {
            return true;
        }
    }
}

// Whether a reference's code point is a Unicode character. The framework's parser writes the code
// point of a reference into its strings unchecked: one above U+10FFFF (or a surrogate) becomes
// bytes that are not UTF-8, some of which its strings size shorter than they are (&#x400041;
// reads back as an over-long 'A').
inline bool isUnicodeCharacter (uint64_t code) noexcept { return code >= 1 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff); }

// Every form of reference (the named ones, hexadecimal, and decimal close to the text's end): moves p
// (at '&') past it; false for anything else.
bool skipOtherReference (const char*& p, const char* end) noexcept;

// Moves p (at '&') past a character reference to a Unicode character; false for anything else. A
// decimal reference ("&#9;", "&#09;", "&#233;"), the most frequent form by far, is read in place in
// one tight loop: a state chunk may hold a few hundred thousand of them.
[[gnu::always_inline]] inline bool skipReference (const char*& p, const char* end) noexcept
{
    if (end - p >= 4 && p[1] == '#')
    {
        const char* q = p + 2;
        unsigned digit = (unsigned char) (*q - '0');
        if (digit < 10)
        {
            uint64_t code = digit;
            const char* const last = end - q > 12 ? q + 12 : end;   // at most 12 digits
            for (++q; q < last && (digit = (unsigned char) (*q - '0')) < 10; ++q)
                code = code * 10 + digit;
            if (q >= end || *q != ';' || ! isUnicodeCharacter (code))
                return false;
            p = q + 1;
            return true;
        }
    }
    return skipOtherReference (p, end);
}

template <typename Listener>
int scan (const char* text, size_t numBytes, int maxDepth, int maxAttributes, Listener* listener)
{
    if (text == nullptr)
        return -1;

    const char* p = text;
    const char* end = static_cast<const char*> (std::memchr (text, 0, numBytes));
    if (end == nullptr)
        end = text + numBytes;

    int depth = 0, deepest = 0;

    while (p < end)
    {
        if (*p != '<')
        {
            // Before the root element only white space; inside it, character data.
            if (depth == 0 && ! isSpace (*p))
                return -1;
            if (*p == '&')
            {
                if (! skipReference (p, end))
                    return -1;
            }
            else if (depth > 0)
            {
                // Eight bytes at a time while none of them is '<' or '&'.
                const auto hasZeroByte = [] (uint64_t v) { return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0; };
                for (++p; end - p >= 8; p += 8)
                {
                    uint64_t word;
                    std::memcpy (&word, p, 8);
                    if (hasZeroByte (word ^ 0x3c3c3c3c3c3c3c3cull) || hasZeroByte (word ^ 0x2626262626262626ull))
                        break;
                }
                for (; p < end && *p != '<' && *p != '&'; ++p) {}
            }
            else
            {
                ++p;
            }
            continue;
        }

        // Markup other than a start tag (the most frequent by far, told by a name character
        // right after the '<').
        if (p + 1 >= end || ! isNameChar (p[1]))
        {
            // A comment: read as the framework's parser reads it, up to the first "-->" after its
            // "<!--" ("--" inside it is taken as it is). It nests nothing.
            if (startsWith (p, end, "<!--"))
            {
                p += 4;
                if (! skipPast (p, end, "-->"))
                    return -1;
                continue;
            }

            // A CDATA section, inside an element only (before the root element the parser takes it
            // for a start tag without a name): character data up to the first "]]>".
            if (startsWith (p, end, "<![CDATA["))
            {
                p += 9;
                if (depth == 0 || ! skipPast (p, end, "]]>"))
                    return -1;
                continue;
            }

            if (startsWith (p, end, "<?"))
            {
                p += 2;
                if (! skipPast (p, end, "?>"))
                    return -1;

                // Inside an element, the framework's parser loops for ever when a processing
                // instruction is followed by character data, also with comments or further
                // instructions between them: only white space, those and markup may follow.
                // What that look ahead skipped nests nothing and is skipped as the loop would skip it:
                // going on from where it ended keeps a run of instructions from being looked over
                // again for each of them.
                const char* next = p;
                if (! skipMisc (next, end))
                    return -1;
                if (depth > 0 && next < end && *next != '<')
                    return -1;
                p = next;
                continue;
            }

            if (startsWith (p, end, "</"))
            {
                while (p < end && *p != '>')
                    ++p;
                if (depth == 0 || p++ == end)
                    return -1;
                if (--depth == 0)
                    return deepest;   // the root element has ended; what follows is not read
                continue;
            }
        }

        // A start tag: its name, then attributes, then "/>" or ">".
        ++p;
        if (p >= end || ! isNameChar (*p))
            return -1;
        const char* const name = p;
        while (p < end && isNameChar (*p))
            ++p;

        if (++depth > maxDepth)
            return maxDepth + 1;
        deepest = depth > deepest ? depth : deepest;
        Listener* const heard = listener != nullptr && listener->hears (depth, { name, (size_t) (p - name) }) ? listener : nullptr;
        if (heard != nullptr)
            heard->startTag (depth, { name, (size_t) (p - name) });

        // The most frequent tag of all: an element without attributes.
        if (end - p >= 2 && p[0] == '/' && p[1] == '>')
        {
            p += 2;
            if (heard != nullptr)
                heard->endOfStartTag();
            if (--depth == 0)
                return deepest;
            continue;
        }

        for (int attributes = 0;; ++attributes)
        {
            while (p < end && isSpace (*p))
                ++p;
            if (p >= end)
                return -1;

            if (*p == '>')
            {
                ++p;
                if (heard != nullptr)
                    heard->endOfStartTag();
                break;
            }

            if (startsWith (p, end, "/>"))
            {
                p += 2;
                if (heard != nullptr)
                    heard->endOfStartTag();
                if (--depth == 0)
                    return deepest;
                break;
            }

            if (! isNameChar (*p))
                return -1;
            if (attributes >= maxAttributes)
                return maxDepth + 1;
            const char* const attributeName = p;
            while (p < end && isNameChar (*p))
                ++p;
            const std::string_view attributeNameView (attributeName, (size_t) (p - attributeName));
            while (p < end && isSpace (*p))
                ++p;
            if (p >= end || *p != '=')
                return -1;
            ++p;
            while (p < end && isSpace (*p))
                ++p;
            if (p >= end || (*p != '"' && *p != '\''))
                return -1;

            const char quote = *p++;
            const char* const value = p;
            for (;;)
            {
                while (p < end && *p != quote && *p != '&')
                    ++p;
                if (p >= end)
                    return -1;
                if (*p == quote)
                    break;
                if (! skipReference (p, end))
                    return -1;
            }
            if (heard != nullptr)
                heard->attribute (attributeNameView, { value, (size_t) (p - value) });
            ++p;
        }
    }

    return -1;   // no element, or the text ends inside one
}

} // namespace xml_nesting_detail

// xmlNestingDepth with a listener, as the same scan; Listener derives from XmlStartTagListener.
template <typename Listener>
int xmlNestingDepthWith (const char* text, size_t numBytes, int maxDepth, int maxAttributes, Listener& listener)
{
    return xml_nesting_detail::scan (text, numBytes, maxDepth, maxAttributes, &listener);
}
