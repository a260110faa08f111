// The version document: bytes from the network. The update check's reader as it runs on the
// check thread: the capped read, the screen of size and nesting, the JSON parse and the version
// comparison. A document the screen lets through must parse to a value no deeper than the limit
// (counted here on the parsed value, independently of the screen). A document that is not
// well-formed UTF-8, or holds a zero byte, is refused whole.
//
// The same bytes, raw, are then the update check's settings file: read for a cached answer and
// by the daily gate. Bytes that are not well-formed UTF-8, or hold a zero byte, read as an empty
// file (no cached answer, the gate opens).
#include "fuzz/FuzzSupport.h"
#include "services/FileText.h"
#include "services/UpdateCheck.h"

#include <cstdlib>
#include <string_view>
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

juce::File settingsFile;

// Text the readers take: well-formed UTF-8 after an optional byte-order mark, no zero byte.
bool wellFormedText (const uint8_t* data, size_t size)
{
    std::string_view s (reinterpret_cast<const char*> (data), size);
    if (s.size() >= 3 && s.substr (0, 3) == "\xef\xbb\xbf")
        s.remove_prefix (3);
    return s.find ('\0') == std::string_view::npos && isWellFormedUtf8 (s);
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
                     // The settings file: the XML parser takes tag and attribute names (such as "1"
                     // or ".a") that the element's own name check refuses; the element is built all
                     // the same, and the settings reader only looks at VALUE elements.
                     "juce_XmlElement.cpp:66",
                     "juce_XmlElement.cpp:72",
                     "juce_XmlElement.cpp:97",
                     "juce_XmlElement.cpp:103",
                 });
    settingsFile = juce::File (juce::String::fromUTF8 (std::getenv ("HOME"))).getChildFile ("PardelAudio/Tolvane Vintrey/update_check.settings");
    (void) settingsFile.getParentDirectory().createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const bool wellFormed = wellFormedText (data, size);

    // The settings file.
    {
        (void) settingsFile.deleteFile();
        (void) settingsFile.replaceWithData (data, size);
        bool newer = false;
        const bool cached = updatecheck::readCachedUpdateResult (settingsFile, "2026-03-04", newer);
        TV_FUZZ_CHECK (wellFormed || ! cached, "a cached answer from a settings file of ill-formed UTF-8 or with a zero byte");
        const bool gate = updatecheck::beginDailyUpdateCheck (settingsFile, "2026-03-04");
        TV_FUZZ_CHECK (wellFormed || gate, "the gate stayed shut on a settings file of ill-formed UTF-8 or with a zero byte");
        TV_FUZZ_CHECK (! cached || ! gate, "a cached answer for today, and the gate opened anyway");
    }

    juce::MemoryInputStream body (data, size, false);
    juce::String text;
    const bool read = updatecheck::readCappedText (body, updatecheck::maxDocumentBytes, text);
    TV_FUZZ_CHECK (read == (size <= (size_t) updatecheck::maxDocumentBytes && wellFormed),
                   "capped read of " << (int) size << " bytes");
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
