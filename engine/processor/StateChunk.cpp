#include "engine/processor/StateChunk.h"

#include "services/FileText.h"
#include "services/XmlNesting.h"
#include "services/XmlNesting.inl"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace
{
// A real chunk is about 8 KB.
constexpr int maxStateChunkBytes = 1 << 20;
// The stored tree has two levels, the root and its PARAM children; one more level is let through.
constexpr int maxStateNesting = 3;
// A stored element has two attributes (id and value); an element of more than 64 is no state of
// ours.
constexpr int maxStateAttributes = 64;

// For a decimal number (optional '-', digits, optional fraction and exponent) that lies outside the
// range of a double: true when it is too small rather than too large.
bool isBelowOne (std::string_view number)
{
    const auto isDigit = [&] (size_t k) { return k < number.size() && number[k] >= '0' && number[k] <= '9'; };
    size_t i = ! number.empty() && number.front() == '-' ? 1 : 0;
    long long integerDigits = 0, leadingFractionZeros = 0;
    bool significant = false;
    for (; isDigit (i); ++i)
        if (significant || number[i] != '0')
        {
            significant = true;
            ++integerDigits;
        }
    if (i < number.size() && number[i] == '.')
        for (++i; isDigit (i); ++i)
            if (! significant)
            {
                significant = number[i] != '0';
                leadingFractionZeros += significant ? 0 : 1;
            }

    long long exponent = 0;
    bool negativeExponent = false;
    if (i < number.size())   // the exponent: 'e' or 'E', an optional sign, digits
    {
        ++i;
        negativeExponent = number[i] == '-';
        i += number[i] == '-' || number[i] == '+' ? 1 : 0;
        for (; i < number.size(); ++i)
            exponent = std::min (exponent * 10 + (number[i] - '0'), 1LL << 40);
    }

    const long long magnitude = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
    return magnitude + (negativeExponent ? -exponent : exponent) < 0;
}

// A stored value is a float the framework wrote in at most about 25 characters; even the exact
// decimal expansion of a float is shorter than this. A longer text is no number of ours (and would
// cost every number reader that looks at it a pass over up to a megabyte).
constexpr int maxValueTextBytes = 1024;
// The longest character reference the screen takes: "&#", twelve digits and ";".
constexpr size_t maxReferenceBytes = 15;

// The value a parameter holds, in its own units, once it is set to a number: taken into its range
// and onto its steps, as the parameter stores it and as its value reads back (0 for 1e-20 in a
// switch, 3 for 829.16 in a choice of four).
float heldValue (const juce::RangedAudioParameter& param, float number)
{
    const auto stored = param.convertFrom0to1 (param.convertTo0to1 (number));
    return param.convertFrom0to1 (param.convertTo0to1 (stored));
}

// A chunk's value text is read by the framework's own number reader, which adds up the exponent's
// digits in a signed 32-bit int without a check: an exponent of more than 9 digits overflows it (and
// the reader then takes the number for an infinity). The update check screens JSON numbers with the
// same cap.
constexpr int maxExponentDigits = 9;

bool hasOverlongExponent (std::string_view number)
{
    const auto e = number.find_first_of ("eE");
    if (e == std::string_view::npos)
        return false;
    auto exponent = number.substr (e + 1);
    if (! exponent.empty() && (exponent.front() == '+' || exponent.front() == '-'))
        exponent.remove_prefix (1);
    return exponent.size() > (size_t) maxExponentDigits;
}

// Whether the framework's number reader may read a decimal number (as std::from_chars took it
// whole: an optional '-', digits with an optional point, an optional exponent of at most 9 digits)
// as another value than a correctly rounded reading does. It keeps 18 digits (the zeros right after
// the point count when no other digit stands before them) and takes an exponent outside
// [-308, 309] for zero or infinity whatever the digits; any other text it hands, digits and
// exponent as they are, to the C library's correctly rounded reader.
bool frameworkMayReadOtherwise (std::string_view number)
{
    size_t i = ! number.empty() && number.front() == '-' ? 1 : 0;
    int digits = 0;
    bool point = false;
    for (; i < number.size(); ++i)
    {
        const char c = number[i];
        if (c == '.')
            point = true;
        else if (c < '0' || c > '9')
            break;
        else if ((point || digits > 0 || c != '0') && ++digits > 18)
            return true;
    }
    if (i == number.size())
        return false;

    ++i;   // 'e' or 'E', an optional sign, digits
    const bool negative = i < number.size() && number[i] == '-';
    i += i < number.size() && (number[i] == '-' || number[i] == '+') ? 1 : 0;
    long long exponent = 0;
    for (; i < number.size(); ++i)
        exponent = exponent * 10 + (number[i] - '0');
    return negative ? exponent > 308 : exponent > 309;
}

// The value a stored text stands for: a number that stays finite as a float, the whole text with
// '.' as the decimal point, and that the framework's own reader (which a host may use on it too)
// reads as the same float. Nothing for any other text.
std::optional<float> numberOfValueText (std::string_view text)
{
    if (text.size() > (size_t) maxValueTextBytes)
        return std::nullopt;

    // Blanks around the number are the C locale's: the framework's trim and its number reader ask
    // the C library, which under a UTF-8 locale also skips U+3000 and other Unicode spaces (and
    // under "C" does not). Text with any other blank is no number, whatever the host's locale.
    while (! text.empty() && isCLocaleBlank (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && isCLocaleBlank (text.back()))
        text.remove_suffix (1);
    if (! text.empty() && text.front() == '+')
    {
        text.remove_prefix (1);   // one leading '+', not followed by another sign
        if (! text.empty() && (text.front() == '+' || text.front() == '-'))
            return std::nullopt;
    }
    if (text.empty() || hasOverlongExponent (text))
        return std::nullopt;

    double d = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), d);
    if (end != text.data() + text.size())
        return std::nullopt;
    float number = 0.0f;
    if (error == std::errc::result_out_of_range)
    {
        if (! isBelowOne (text))
            return std::nullopt;
        number = 0.0f;   // too small for a double reads as zero
    }
    else if (error != std::errc())
    {
        return std::nullopt;
    }
    else
    {
        number = (float) d;
    }
    if (! std::isfinite (number))
        return std::nullopt;

    // "0e400" would read as infinity there, and a text it reads as another number than the one
    // written is of no use either. (The text is ASCII here: from_chars took all of it.)
    if (frameworkMayReadOtherwise (text)
        && (float) juce::String (text.data(), text.size()).getDoubleValue() != number)
        return std::nullopt;
    return number + 0.0f;   // zero, never minus zero
}

constexpr uint32_t fnv1aStart = 2166136261u;
inline uint32_t fnv1aStep (uint32_t hash, char c) noexcept { return (hash ^ (unsigned char) c) * 16777619u; }

uint32_t fnv1a (std::string_view bytes)
{
    uint32_t hash = fnv1aStart;
    for (const char c : bytes)
        hash = fnv1aStep (hash, c);
    return hash;
}

// What a restore takes from the chunk's text, read during the envelope screen's own pass over it:
// for each parameter of ours that a PARAM element below the root names, the last such element's
// value. Nothing else in the text (other elements and attributes, the root's name, text between
// elements) becomes a framework string or identifier: the framework keeps every name in a sorted
// process-wide pool, each new one a move of the whole pool, so a chunk of many distinct names
// would hold the host's thread for seconds and stay in every later save.
class StoredParameters final : public XmlStartTagListener
{
public:
    // ids: our parameter IDs; slots: a table of their indices by fnv1a hash, a power of two long,
    // with at least one free slot (-1).
    StoredParameters (const std::vector<std::string>& ids, const std::vector<int>& slots)
        : XmlStartTagListener (2, "PARAM"), parameterIds (ids), parameterSlots (slots), stored (ids.size())
    {
        for (const auto& parameterId : ids)
        {
            longestId = std::max (longestId, parameterId.size());
            for (const char c : parameterId)
                idBytes[(unsigned char) c] = true;
        }
        decodedId.resize (longestId);
        plainIdBytes = std::none_of (std::begin (idBytes) + 128, std::end (idBytes), [] (bool b) { return b; });
        for (const char c : { '&', '<', '>', '"', '\'' })
            plainIdBytes = plainIdBytes && ! idBytes[(unsigned char) c];
    }

    // Called for PARAM elements below the root only (the listener's filter).
    void startTag (int, std::string_view)
    {
        hasId = hasValue = false;
    }

    // Only a parameter's own attributes are looked at: any other attribute is passed over unread, a
    // repeated one too (the XML standard refuses a start tag that names an attribute twice, but
    // nothing of such a tag reaches the framework).
    void attribute (std::string_view name, std::string_view quotedValue)
    {
        // A parameter that names its ID or value twice is no state of ours (which copy would it
        // mean?): the chunk is refused.
        if (name.size() == 2 && name[0] == 'i' && name[1] == 'd')
        {
            repeated = repeated || hasId;
            hasId = true;
            id = quotedValue;
        }
        else if (name.size() == 5 && std::memcmp (name.data(), "value", 5) == 0)
        {
            repeated = repeated || hasValue;
            hasValue = true;
            value = quotedValue;
        }
    }

    [[gnu::always_inline]] void endOfStartTag()
    {
        if (! hasId)
            return;

        // A character reference stands for at least one byte in at most fifteen.
        std::string_view name = id;
        if (name.size() > maxReferenceBytes * longestId)
            return;
        // The hash and the look for a reference in one pass over a short text (no library call);
        // an ID with a reference is hashed once decoded, and its decoding may stop at once.
        uint32_t hash = fnv1aStart;
        size_t plain = 0;
        for (; plain < name.size() && name[plain] != '&'; ++plain)
            hash = fnv1aStep (hash, name[plain]);
        if (plain < name.size())
        {
            // Decoded only as far as it can still be one of ours: up to the longest ID, and up to
            // the first byte no ID holds (a chunk may hold a megabyte of such IDs).
            const auto size = plainIdBytes ? decodeIdReferences (name) : decodeXmlAttributeValue (name, decodedId.data(), decodedId.size(), idBytes);
            if (size > decodedId.size())
                return;
            name = { decodedId.data(), size };
            hash = fnv1a (name);
        }
        if (name.size() > longestId)
            return;

        const auto mask = parameterSlots.size() - 1;
        for (auto slot = hash & mask; parameterSlots[slot] >= 0; slot = (slot + 1) & mask)
        {
            const auto& parameterId = parameterIds[(size_t) parameterSlots[slot]];
            if (parameterId.size() != name.size())
                continue;
            size_t i = 0;
            while (i < name.size() && parameterId[i] == name[i])
                ++i;
            if (i == name.size())
            {
                auto& entry = stored[(size_t) parameterSlots[slot]];
                entry.order = ++elementsRead;
                entry.quotedValue = hasValue ? std::optional<std::string_view> (value) : std::nullopt;
                return;
            }
        }
    }

    bool repeatsIdOrValue() const { return repeated; }

    struct Stored
    {
        long long order = 0;   // 0: no element names the parameter
        std::optional<std::string_view> quotedValue;
    };
    // By the parameter's index.
    const std::vector<Stored>& parameters() const { return stored; }

private:
    // An ID with references, for IDs of ASCII bytes other than those the named references stand
    // for: only a numeric reference to one of the IDs' bytes can give one of ours. As the general
    // decoder with idBytes: the decoded size, or longestId + 1 once it cannot be one of ours. (The
    // scan has checked every reference.)
    size_t decodeIdReferences (std::string_view quoted) noexcept
    {
        const char* p = quoted.data();
        const char* const end = p + quoted.size();
        size_t size = 0;
        while (p < end)
        {
            unsigned code = (unsigned char) *p;
            if (code != '&')
            {
                ++p;
            }
            else
            {
                if (end - p < 4 || p[1] != '#')
                    return longestId + 1;   // a named reference: none of its bytes is in an ID
                const char* q = p + 2;
                const bool hex = (*q | 0x20) == 'x';
                q += hex ? 1 : 0;
                code = 0;
                for (; q < end && *q != ';' && code < 128; ++q)
                {
                    const unsigned decimal = (unsigned char) (*q - '0');
                    code = code * (hex ? 16 : 10) + (decimal < 10 ? decimal : (unsigned) ((*q | 0x20) - 'a' + 10));
                }
                if (q >= end || *q != ';')
                    return longestId + 1;   // past an ID's bytes (or not a value the scan passed)
                p = q + 1;
            }
            if (code >= 128 || ! idBytes[code] || size == longestId)
                return longestId + 1;
            decodedId[size++] = (char) code;
        }
        return size;
    }

    const std::vector<std::string>& parameterIds;
    const std::vector<int>& parameterSlots;
    std::vector<Stored> stored;
    size_t longestId = 0;
    bool idBytes[256] {};   // the bytes our IDs are made of
    bool plainIdBytes = false;   // see decodeIdReferences
    bool hasId = false, hasValue = false, repeated = false;
    std::string_view id, value;
    std::string decodedId;
    long long elementsRead = 0;
};

// The XML text inside the framework's binary wrapper ("VC2!", 32-bit little-endian length, text)
// when the wrapper is sound and within the size a state may have; nullptr otherwise.
const char* envelopeText (const void* data, int sizeInBytes, int& length)
{
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxStateChunkBytes)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return nullptr;

    length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0 || length > sizeInBytes - 8)
        return nullptr;
    return bytes + 8;
}

// The nesting screen (with a reader listening, if given) and the UTF-8 check of the whole text.
bool isAcceptableText (const char* text, int length, StoredParameters* reader)
{
    const int depth = reader != nullptr ? xmlNestingDepthWith (text, (size_t) length, maxStateNesting, maxStateAttributes, *reader)
                                        : xmlNestingDepth (text, (size_t) length, maxStateNesting, maxStateAttributes);
    if (depth < 1 || depth > maxStateNesting)
        return false;

    // JUCE reads the text as UTF-8 and expects it to be: other bytes are no state of ours. Its own
    // check lets over-long forms through, which its strings then size wrongly. A saved state is
    // ASCII; that is checked 32 bytes at a time first.
    size_t ascii = 0;
    for (uint64_t words[4] {}; ascii + sizeof (words) <= (size_t) length; ascii += sizeof (words))
    {
        std::memcpy (words, text + ascii, sizeof (words));
        if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) != 0)
            break;
    }
    return isWellFormedUtf8 (std::string_view (text + ascii, (size_t) length - ascii));
}
} // namespace

// Checks the binary XML wrapper ("VC2!", 32-bit little-endian length, text) and the text's element
// nesting before anything is read: a reader that recursed once per level would overflow the stack
// of the host's thread on a deeply nested chunk. Whatever the nesting scan does not follow is
// refused as well, a document type declaration among it: the framework never writes one, and
// nested internal entities make an XML parser run without end.
bool StateChunk::isAcceptableEnvelope (const void* data, int sizeInBytes)
{
    int length = 0;
    const char* text = envelopeText (data, sizeInBytes, length);
    return text != nullptr && isAcceptableText (text, length, nullptr);
}

// A stored value is usable when it is a number that stays finite as a float: the whole text, with
// '.' as the decimal point whatever the host's locale (the framework writes and reads it so).
bool StateChunk::isUsableValue (const juce::var& value)
{
    // Parameter values are single precision: "1e39" is as unusable as "inf".
    if (value.isDouble() || value.isInt() || value.isInt64())
        return std::isfinite ((float) (double) value);

    if (! value.isString() || value.toString().getNumBytesAsUTF8() > (size_t) maxValueTextBytes)
        return false;
    return numberOfValueText (value.toString().toStdString()).has_value();
}

void StateChunk::save (juce::MemoryBlock& destination, const std::function<void (juce::ValueTree&)>& amend) const
{
    auto copy = parameters.copyState();
    if (amend)
        amend (copy);
    if (auto xml = copy.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

bool StateChunk::restore (const void* data, int sizeInBytes, const std::function<void()>& beforeReplace)
{
    int length = 0;
    const char* text = envelopeText (data, sizeInBytes, length);
    if (text == nullptr)
        return false;

    if (parameterIds.empty())
    {
        for (auto* p : parameters.processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && parameters.getParameter (ranged->paramID) == ranged)
                parameterIds.push_back (ranged->paramID.toStdString());
        parameterSlots.assign (juce::nextPowerOfTwo (4 * (int) parameterIds.size() + 1), -1);
        const auto mask = parameterSlots.size() - 1;
        for (size_t i = 0; i < parameterIds.size(); ++i)
        {
            auto slot = fnv1a (parameterIds[i]) & mask;
            while (parameterSlots[slot] >= 0)
                slot = (slot + 1) & mask;
            parameterSlots[slot] = (int) i;
        }
    }

    StoredParameters reader (parameterIds, parameterSlots);
    if (! isAcceptableText (text, length, &reader) || reader.repeatsIdOrValue())
        return false;

    // The tree the format writes, with the parameters in the order the chunk names them (the last
    // element of each counts, as it did when the framework read them one after the other). Any
    // root is taken, as ever, and saved as our own.
    std::vector<size_t> named;
    const auto& stored = reader.parameters();
    for (size_t i = 0; i < stored.size(); ++i)
        if (stored[i].order > 0)
            named.push_back (i);
    std::sort (named.begin(), named.end(), [&] (size_t a, size_t b) { return stored[a].order < stored[b].order; });

    static const juce::Identifier rootType ("PARAMS"), paramType ("PARAM"), idKey ("id"), valueKey ("value");
    juce::ValueTree tree (rootType);
    char valueText[maxValueTextBytes];
    for (const auto i : named)
    {
        const auto id = juce::String::fromUTF8 (parameterIds[i].data(), (int) parameterIds[i].size());
        juce::ValueTree child (paramType);
        child.setProperty (idKey, id, nullptr);

        // Without a value the parameter takes its default. A value that is not a finite number
        // would reach the parameter (and every later save) as NaN or a clamped extreme: such a
        // value falls back to the default as well.
        if (const auto& quoted = stored[i].quotedValue)
        {
            // The number is stored, as the format's own save writes it: no text of the chunk
            // reaches the parameters or a later save. (A character reference stands for at least
            // one byte in at most fifteen; a longer value is decoded only as far as 1 KiB.)
            // Leading blanks, which the number's reading trims anyway, are counted against the
            // 1 KiB but not decoded: a chunk may put a kilobyte of them before every value.
            std::optional<float> number;
            if (quoted->size() <= maxReferenceBytes * (size_t) maxValueTextBytes)
            {
                size_t blanks = 0;
                const auto start = skipXmlAttributeBlanks (*quoted, maxValueTextBytes, blanks);
                if (blanks <= (size_t) maxValueTextBytes)
                {
                    const auto room = (size_t) maxValueTextBytes - blanks;
                    if (const auto size = decodeXmlAttributeValue (quoted->substr (start), valueText, room); size <= room)
                        number = numberOfValueText ({ valueText, size });
                }
            }
            auto* param = parameters.getParameter (id);
            if (! number.has_value())
                number = param->convertFrom0to1 (param->getDefaultValue());
            child.setProperty (valueKey, heldValue (*param, *number), nullptr);
        }
        tree.appendChild (child, nullptr);
    }

    if (beforeReplace)
        beforeReplace();
    parameters.replaceState (tree);

    // Each value stored is one its parameter holds. Should a parameter still hold another (one
    // written without notice since the tree last heard of it, which the framework's tree takes for
    // no change), the tree keeps what the parameter holds: the next save writes that. (The
    // framework rewrites a tree's value only when the parameter's own value changes.)
    for (auto child : parameters.state)
        if (auto* param = parameters.getParameter (child.getProperty (idKey).toString()))
            if (const float held = param->convertFrom0to1 (param->getValue()); (float) child.getProperty (valueKey) != held)
                child.setProperty (valueKey, held, nullptr);
    return true;
}
