#include "services/XmlNesting.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace
{
bool isSpace (char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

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
constexpr NameChars nameChars;

bool isNameChar (char c) noexcept { return nameChars.table[(unsigned char) c]; }

template <size_t N>
bool startsWith (const char* p, const char* end, const char (&prefix)[N]) noexcept
{
    return (size_t) (end - p) >= N - 1 && std::memcmp (p, prefix, N - 1) == 0;
}

// Moves p past the first occurrence of terminator; false when there is none.
template <size_t N>
bool skipPast (const char*& p, const char* end, const char (&terminator)[N]) noexcept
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
bool skipMisc (const char*& p, const char* end) noexcept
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

// Moves p (at '&') past a character reference to a Unicode character; false for anything else.
// The framework's parser writes the code point of a reference into its strings unchecked: one
// above U+10FFFF (or a surrogate) becomes bytes that are not UTF-8, some of which its strings size
// shorter than they are (&#x400041; reads back as an over-long 'A').
bool isUnicodeCharacter (uint64_t code) noexcept { return code >= 1 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff); }

// Every form of reference (the named ones, hexadecimal, and decimal close to the text's end).
[[gnu::noinline]] bool skipOtherReference (const char*& p, const char* end) noexcept
{
    const auto skipNamed = [&] (const auto& named) {
        if (! startsWith (p, end, named))
            return false;
        p += sizeof (named) - 1;
        return true;
    };
    switch (p + 1 < end ? p[1] : 0)
    {
        case 'a': return skipNamed ("&amp;") || skipNamed ("&apos;");
        case 'l': return skipNamed ("&lt;");
        case 'g': return skipNamed ("&gt;");
        case 'q': return skipNamed ("&quot;");
        default: break;
    }

    if (! startsWith (p, end, "&#"))
        return false;
    const char* q = p + 2;
    const bool hex = q < end && (*q == 'x' || *q == 'X');
    q += hex ? 1 : 0;
    int digits = 0;
    long long code = 0;
    for (; q < end && *q != ';'; ++q, ++digits)
    {
        const bool decimal = *q >= '0' && *q <= '9';
        const bool hexLetter = (*q >= 'a' && *q <= 'f') || (*q >= 'A' && *q <= 'F');
        if (! (decimal || (hex && hexLetter)) || digits >= (hex ? 8 : 12))
            return false;
        const int value = decimal ? *q - '0' : (*q | 0x20) - 'a' + 10;
        code = code * (hex ? 16 : 10) + value;
    }
    if (q >= end || digits < 1 || ! isUnicodeCharacter ((uint64_t) code))
        return false;
    p = q + 1;
    return true;
}

// The same, with the most frequent form by far, a decimal reference ("&#9;", "&#09;", "&#233;"),
// read in place in one tight loop: a state chunk may hold a few hundred thousand of them.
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

int scan (const char* text, size_t numBytes, int maxDepth, int maxAttributes, XmlStartTagListener* listener)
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
        XmlStartTagListener* const heard = listener != nullptr && listener->hears (depth, { name, (size_t) (p - name) }) ? listener : nullptr;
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

// The UTF-8 form of code (at most U+10FFFF) into bytes; its length.
size_t utf8Of (long long code, char (&bytes)[4]) noexcept
{
    if (code < 0x80)
    {
        bytes[0] = (char) code;
        return 1;
    }
    if (code < 0x800)
    {
        bytes[0] = (char) (0xc0 | (code >> 6));
        bytes[1] = (char) (0x80 | (code & 0x3f));
        return 2;
    }
    if (code < 0x10000)
    {
        bytes[0] = (char) (0xe0 | (code >> 12));
        bytes[1] = (char) (0x80 | ((code >> 6) & 0x3f));
        bytes[2] = (char) (0x80 | (code & 0x3f));
        return 3;
    }
    bytes[0] = (char) (0xf0 | (code >> 18));
    bytes[1] = (char) (0x80 | ((code >> 12) & 0x3f));
    bytes[2] = (char) (0x80 | ((code >> 6) & 0x3f));
    bytes[3] = (char) (0x80 | (code & 0x3f));
    return 4;
}

// Hands a passed attribute value, its references replaced, to put (const char*, size_t) piece by
// piece, as long as put returns true; false when it stopped.
template <typename Put>
bool decodeValue (std::string_view quotedValue, Put&& put)
{
    const char* p = quotedValue.data();
    const char* const end = p + quotedValue.size();
    while (p < end)
    {
        if (*p != '&')
        {
            const auto* ampersand = static_cast<const char*> (std::memchr (p, '&', (size_t) (end - p)));
            const char* const next = ampersand != nullptr ? ampersand : end;
            if (! put (p, (size_t) (next - p)))
                return false;
            p = next;
            continue;
        }

        char bytes[4];
        size_t length = 1;
        if (end - p >= 3 && p[1] == '#')
        {
            // A numeric reference, read in one loop up to its ';' (the scan checked its digits).
            const char* q = p + 2;
            const bool hex = (*q | 0x20) == 'x';
            q += hex ? 1 : 0;
            uint64_t code = 0;
            for (; q < end && *q != ';'; ++q)
            {
                const unsigned decimal = (unsigned char) (*q - '0');
                code = code * (hex ? 16 : 10) + (decimal < 10 ? decimal : (unsigned) ((*q | 0x20) - 'a' + 10));
            }
            if (q == end)
                break;   // not a value the scan passed
            p = q + 1;
            if (code < 0x80)
                bytes[0] = (char) code;
            else
                length = utf8Of (code <= 0x10ffff ? (long long) code : 0xfffd, bytes);
        }
        else
        {
            const char* semicolon = p;   // a reference is a few bytes long
            while (semicolon < end && *semicolon != ';')
                ++semicolon;
            if (semicolon == end)
                break;   // not a value the scan passed
            const std::string_view reference (p + 1, (size_t) (semicolon - p - 1));
            p = semicolon + 1;
            if (reference == "amp")
                bytes[0] = '&';
            else if (reference == "lt")
                bytes[0] = '<';
            else if (reference == "gt")
                bytes[0] = '>';
            else if (reference == "quot")
                bytes[0] = '"';
            else if (reference == "apos")
                bytes[0] = '\'';
            else
                continue;
        }
        if (! put (bytes, length))
            return false;
    }
    return true;
}
} // namespace

int xmlNestingDepth (const char* text, size_t numBytes, int maxDepth, int maxAttributes) noexcept
{
    return scan (text, numBytes, maxDepth, maxAttributes, nullptr);
}

int xmlNestingDepth (const char* text, size_t numBytes, int maxDepth, int maxAttributes,
                     XmlStartTagListener& listener)
{
    return scan (text, numBytes, maxDepth, maxAttributes, &listener);
}

void decodeXmlAttributeValue (std::string_view quotedValue, std::string& out)
{
    out.clear();
    decodeValue (quotedValue, [&] (const char* bytes, size_t n) {
        out.append (bytes, n);
        return true;
    });
}

size_t decodeXmlAttributeValue (std::string_view quotedValue, char* out, size_t capacity) noexcept
{
    size_t size = 0;
    const bool whole = decodeValue (quotedValue, [&] (const char* bytes, size_t n) {
        if (n > capacity - size)
            return false;
        std::memcpy (out + size, bytes, n);
        size += n;
        return true;
    });
    return whole ? size : capacity + 1;
}

size_t decodeXmlAttributeValue (std::string_view quotedValue, char* out, size_t capacity, const bool (&allowed)[256]) noexcept
{
    size_t size = 0;
    const bool whole = decodeValue (quotedValue, [&] (const char* bytes, size_t n) {
        if (n > capacity - size)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (! allowed[(unsigned char) bytes[i]])
                return false;
        std::memcpy (out + size, bytes, n);
        size += n;
        return true;
    });
    return whole ? size : capacity + 1;
}

size_t skipXmlAttributeBlanks (std::string_view quotedValue, size_t limit, size_t& blanks) noexcept
{
    const char* const begin = quotedValue.data();
    const char* p = begin;
    const char* const end = p + quotedValue.size();
    size_t n = 0;
    while (p < end && n <= limit)
    {
        if (isSpace (*p))
        {
            ++p;
            ++n;
            continue;
        }
        if (*p != '&' || end - p < 4 || p[1] != '#')
            break;
        const char* q = p + 2;
        uint32_t code = 0;
        if ((*q | 0x20) != 'x')
        {
            for (unsigned digit; q < end && (digit = (unsigned char) (*q - '0')) < 10 && code <= 0x10ffff; ++q)
                code = code * 10 + digit;
        }
        else
        {
            for (++q; q < end && *q != ';' && code <= 0x10ffff; ++q)
            {
                const unsigned decimal = (unsigned char) (*q - '0');
                code = code * 16 + (decimal < 10 ? decimal : (unsigned) ((*q | 0x20) - 'a' + 10));
            }
        }
        if (q >= end || *q != ';' || ! (code == ' ' || (code >= '\t' && code <= '\r')))
            break;
        p = q + 1;
        ++n;
    }
    blanks = n;
    return (size_t) (p - begin);
}
