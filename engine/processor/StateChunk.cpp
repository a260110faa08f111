#include "engine/processor/StateChunk.h"

#include "services/FileText.h"
#include "services/XmlNesting.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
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
// A stored element has two attributes (id and value). The framework's XML code takes time that
// grows with the square of one element's attributes: 90000 of them in a chunk under 1 MiB would
// make every later save of the host's project take half a minute.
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

// True when an element names an attribute twice. The XML standard refuses such a start tag, but
// the framework's parser takes it and keeps every copy: the parameters would read the first copy
// and a save would write the last, so the restored state would not be the saved one.
bool repeatsAnAttribute (const juce::ValueTree& tree)
{
    std::set<juce::Identifier> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (! names.insert (tree.getPropertyName (i)).second)
            return true;

    for (const auto& child : tree)   // as deep as the envelope screen lets the nesting go
        if (repeatsAnAttribute (child))
            return true;
    return false;
}
// Text between elements (character data, CDATA sections) has no place in a value tree: the
// framework would assert on it and drop it. It goes first, at every level (the envelope screen
// keeps the levels few).
void removeTextElements (juce::XmlElement& root)
{
    std::vector<juce::XmlElement*> pending { &root };
    while (! pending.empty())
    {
        auto* e = pending.back();
        pending.pop_back();
        e->deleteAllTextElements();
        for (auto* child : e->getChildIterator())
            pending.push_back (child);
    }
}
} // namespace

// Checks the binary XML wrapper ("VC2!", 32-bit little-endian length, text) and the text's element
// nesting before anything is parsed: the XML parser, and every tree built from what it returns,
// recurses once per level, so a deeply nested chunk would overflow the stack of the host's thread.
// Whatever the nesting scan does not follow is refused as well, a document type declaration among
// it: the framework never writes one, and nested internal entities make the XML parser run
// without end.
bool StateChunk::isAcceptableEnvelope (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxStateChunkBytes)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return false;

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0 || length > sizeInBytes - 8)
        return false;

    const char* text = bytes + 8;
    const int depth = xmlNestingDepth (text, (size_t) length, maxStateNesting, maxStateAttributes);
    if (depth < 1 || depth > maxStateNesting)
        return false;

    // JUCE reads the text as UTF-8 and expects it to be: other bytes are no state of ours. Its own
    // check lets over-long forms through, which its strings then size wrongly.
    return isWellFormedUtf8 (std::string_view (text, (size_t) length));
}

// A stored value is usable when it is a number that stays finite as a float: the whole text, with
// '.' as the decimal point whatever the host's locale (the framework writes and reads it so).
bool StateChunk::isUsableValue (const juce::var& value)
{
    // Parameter values are single precision: "1e39" is as unusable as "inf".
    if (value.isDouble() || value.isInt() || value.isInt64())
        return std::isfinite ((float) (double) value);

    if (! value.isString())
        return false;

    const auto utf8 = value.toString().trim().toStdString();
    std::string_view text (utf8);
    if (! text.empty() && text.front() == '+')
    {
        text.remove_prefix (1);   // one leading '+', not followed by another sign
        if (! text.empty() && (text.front() == '+' || text.front() == '-'))
            return false;
    }
    if (text.empty())
        return false;

    double d = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), d);
    if (end != text.data() + text.size())
        return false;
    if (error == std::errc::result_out_of_range)
        return isBelowOne (text);   // too small for a double reads as zero
    return error == std::errc() && std::isfinite ((float) d);
}

void StateChunk::save (juce::MemoryBlock& destination) const
{
    if (auto xml = parameters.copyState().createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

bool StateChunk::restore (const void* data, int sizeInBytes, const std::function<void()>& beforeReplace)
{
    if (! isAcceptableEnvelope (data, sizeInBytes))
        return false;

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return false;
    removeTextElements (*xml);

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || repeatsAnAttribute (tree))
        return false;

    // A value that is not a finite number would reach the parameter (and every later save) as
    // NaN or a clamped extreme: such a value falls back to the parameter's default.
    static const juce::Identifier idKey ("id"), valueKey ("value");
    for (auto child : tree)
    {
        if (! child.hasProperty (idKey) || ! child.hasProperty (valueKey))
            continue;

        if (auto* param = parameters.getParameter (child.getProperty (idKey).toString()))
            if (! isUsableValue (child.getProperty (valueKey)))
                child.setProperty (valueKey, param->convertFrom0to1 (param->getDefaultValue()), nullptr);
    }

    if (beforeReplace)
        beforeReplace();
    parameters.replaceState (tree);
    return true;
}
