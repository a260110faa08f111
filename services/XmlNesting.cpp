/*
 * Measures XML nesting and decodes attribute values in raw UTF-8 bytes. Both xmlNestingDepth
 * overloads forward to xml_nesting_detail::scan, with or without a start-tag listener. decodeValue
 * walks a value the scan has passed, replacing references and handing the pieces to a callback.
 * The decodeXmlAttributeValue overloads differ only in where the pieces go and when they stop.
 * skipXmlAttributeBlanks counts leading whitespace, written plainly or as numeric references.
 */
#include "services/XmlNesting.h"
#include "services/XmlNesting.inl"

#include <cstdint>
#include <cstring>
#include <initializer_list>

// Every form of reference (the named ones, hexadecimal, and decimal close to the text's end).
bool xml_nesting_detail::skipOtherReference (const char*& p, const char* end) noexcept
{
    const auto skipNamed = [&] (const auto& named) {
        if (! startsWith (p, end, named))
            return false;
        // sizeof of a literal counts its terminator, so "&amp;" advances p by 5.
        p += sizeof (named) - 1;
        return true;
    };
    // The second byte picks the named candidates. Both 'a' forms are tried. Any other byte falls
    // through to the numeric test.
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
    // Digits are capped at 8 hex or 12 decimal, so code stays at most 999,999,999,999 and cannot
    // overflow. Any other byte before ';' refuses the reference.
    for (; q < end && *q != ';'; ++q, ++digits)
    {
        const bool decimal = *q >= '0' && *q <= '9';
        const bool hexLetter = (*q >= 'a' && *q <= 'f') || (*q >= 'A' && *q <= 'F');
        if (! (decimal || (hex && hexLetter)) || digits >= (hex ? 8 : 12))
            return false;
        const int value = decimal ? *q - '0' : (*q | 0x20) - 'a' + 10;
        code = code * (hex ? 16 : 10) + value;
    }
    // A closing ';', at least one digit and a character isUnicodeCharacter accepts are all needed,
    // so "&#;" fails. On success p moves past the ';'.
    if (q >= end || digits < 1 || ! isUnicodeCharacter ((uint64_t) code))
        return false;
    p = q + 1;
    return true;
}

namespace
{
using xml_nesting_detail::isSpace;
using xml_nesting_detail::scan;
using xml_nesting_detail::startsWith;

// The UTF-8 form of code (at most U+10FFFF) into bytes; its length.
size_t utf8Of (long long code, char (&bytes)[4]) noexcept
{
    // The byte count follows the code's range. For example, 0xE9 is below 0x800, so it becomes
    // 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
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
    // Four bytes cover 0x10000 up to 0x10FFFF. Larger codes must not reach this function.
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
            // A run without references goes to put in one piece, up to the next '&' or the end.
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
            // OR-ing 0x20 lower-cases the letter, so 'x' and 'X' both mean hexadecimal.
            const bool hex = (*q | 0x20) == 'x';
            q += hex ? 1 : 0;
            uint64_t code = 0;
            for (; q < end && *q != ';'; ++q)
            {
                const unsigned decimal = (unsigned char) (*q - '0');
                // The digits are not checked here. A code above 0x10FFFF is written as U+FFFD
                // below.
                code = code * (hex ? 16 : 10) + (decimal < 10 ? decimal : (unsigned) ((*q | 0x20) - 'a' + 10));
            }
            // Without a closing ';', decoding stops at this '&', and the function still returns
            // true.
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
            // Without a closing ';', decoding stops at this '&', and the function still returns
            // true.
            if (semicolon == end)
                break;   // not a value the scan passed
            const std::string_view reference (p + 1, (size_t) (semicolon - p - 1));
            p = semicolon + 1;
            // An unknown name is dropped with no output, and decoding carries on after its ';'.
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
    // The typed null pointer selects the same scan template with no listener to call.
    return scan (text, numBytes, maxDepth, maxAttributes, static_cast<XmlStartTagListener*> (nullptr));
}

int xmlNestingDepth (const char* text, size_t numBytes, int maxDepth, int maxAttributes,
                     XmlStartTagListener& listener)
{
    return scan (text, numBytes, maxDepth, maxAttributes, &listener);
}

void decodeXmlAttributeValue (std::string_view quotedValue, std::string& out)
{
    // The callback never refuses, so out receives the whole decoded value.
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
        // Written as n > capacity - size so the sum cannot wrap, and size never passes capacity.
        if (n > capacity - size)
            return false;
        std::memcpy (out + size, bytes, n);
        size += n;
        return true;
    });
    // capacity + 1 marks a value that did not fit. For example, with capacity 4, "a&amp;bcd" gives
    // pieces of 1, 1 and 3 bytes, and the last one fails, so the result is 5.
    return whole ? size : capacity + 1;
}

size_t decodeXmlAttributeValue (std::string_view quotedValue, char* out, size_t capacity, const bool (&allowed)[256]) noexcept
{
    size_t size = 0;
    const bool whole = decodeValue (quotedValue, [&] (const char* bytes, size_t n) {
        if (n > capacity - size)
            return false;
        // A disallowed byte also gives capacity + 1, the same result as a value that does not fit.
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
    // Because n may reach limit + 1, blanks can exceed limit, which tells "more than limit" apart
    // from exactly limit.
    while (p < end && n <= limit)
    {
        if (isSpace (*p))
        {
            ++p;
            ++n;
            continue;
        }
        // Any byte other than a literal blank or "&#" ends the run. Four bytes are the shortest
        // form, as in "&#9;".
        if (*p != '&' || end - p < 4 || p[1] != '#')
            break;
        const char* q = p + 2;
        uint32_t code = 0;
        if ((*q | 0x20) != 'x')
        {
            // Stopping once code passes 0x10FFFF keeps the uint32_t from wrapping. The ';' or
            // range test below then ends the run.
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
        // Only a reference to an ASCII byte that isSpace accepts counts. "&#32;", for example, is
        // one blank, and p moves past its ';'.
        if (q >= end || *q != ';' || code >= 0x80 || ! isSpace ((char) code))
            break;
        p = q + 1;
        ++n;
    }
    blanks = n;
    // The return value is the number of bytes passed, references counted at their full length.
    return (size_t) (p - begin);
}
