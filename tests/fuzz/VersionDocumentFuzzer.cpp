// The version document: bytes from the network. The update check's reader as it runs on the
// check thread: the capped read, the screen of size and nesting, the JSON parse and the version
// comparison. A document the screen lets through must parse to a value no deeper than the limit
// (counted here on the parsed value, independently of the screen).
#include "fuzz/FuzzSupport.h"
#include "services/UpdateCheck.h"

#include <utility>
#include <vector>

namespace
{
// Nesting depth of arrays and objects in a parsed value, counted without recursion.
int depthOf (const juce::var& root)
{
    int deepest = 0;
    std::vector<std::pair<const juce::var*, int>> pending { { &root, 0 } };

    while (! pending.empty())
    {
        const auto [v, depth] = pending.back();
        pending.pop_back();

        if (auto* array = v->getArray())
        {
            deepest = std::max (deepest, depth + 1);
            for (auto& item : *array)
                pending.push_back ({ &item, depth + 1 });
        }
        else if (auto* object = v->getDynamicObject())
        {
            deepest = std::max (deepest, depth + 1);
            for (auto& member : object->getProperties())
                pending.push_back ({ &member.value, depth + 1 });
        }
    }

    return deepest;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::setUp ("tv-fuzz-version",
                 {
                     // The JSON parser reads a '-' before something other than a digit as the
                     // start of a number before it finds the syntax error.
                     "juce_JSON.cpp:194",
                     // A member named "" becomes an identifier with an empty name.
                     "juce_Identifier.cpp:49",
                 });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream body (data, size, false);
    juce::String text;
    const bool read = updatecheck::readCappedText (body, updatecheck::maxDocumentBytes, text);
    TV_FUZZ_CHECK (read == (size <= (size_t) updatecheck::maxDocumentBytes), "capped read of " << (int) size << " bytes");
    if (! read)
        return 0;

    (void) isRemoteVersionNewer (text);
    (void) parseVersionTriple (text);

    if (text.getNumBytesAsUTF8() <= (size_t) updatecheck::maxDocumentBytes
        && updatecheck::nestingWithinLimit (text, updatecheck::maxNestingDepth))
    {
        const auto depth = depthOf (juce::JSON::parse (text));
        TV_FUZZ_CHECK (depth <= updatecheck::maxNestingDepth, "the screen passed a document " << depth << " deep");
    }

    return 0;
}
