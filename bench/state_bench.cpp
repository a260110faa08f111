// Cost of a state restore (setStateInformation on a prepared processor, 48 kHz, 1x) for a normal
// saved state and for hostile chunks just under the 1 MiB a restore takes: empty elements of
// distinct names (in descending order, each a new name to the framework), elements with 64
// attributes of distinct names each, PARAM elements that repeat a few ids over and over, the
// smallest elements ("<a/>"), PARAM elements whose id is a character reference, PARAM elements
// that all name one parameter with one value, comments and processing instructions, constructs
// that never end; and a normal state whose every value follows up to 1 KiB of blanks (tab
// references, or spaces, the latter also five times over), 100 values of 10 KiB of tab references,
// PARAM ids of 25 tab references each, and character data of one two-byte character.
//
// The framework keeps every name it has seen in a process-wide pool, so each round of a hostile
// case uses names no earlier round used. The normal state is restored turn about with a second
// normal state, so that every restore changes every parameter. Prints per case the median and the
// fastest round in ms, the ratio of the medians to the normal state's, and the size of the chunk a
// save writes right after the case's first restore.
//
//   state_bench                  every case, five rounds each (fifty for the normal state)
//   state_bench <case>...        the normal state and the named hostile cases only (elements,
//                                attributes, repeated, smallest, references, known, comments,
//                                opencomment, openpi, opencdata, padrefs, padshortrefs, idrefs,
//                                padspaces5, longvalues, padspaces, nonascii),
//                                for a profiler
//   --rounds <n>                 n rounds of each hostile case (ten times n for the normal state)
#include "engine/processor/PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr size_t maxChunkText = (1u << 20) - 64;   // the text of a chunk just under 1 MiB

juce::MemoryBlock chunkOf (const std::string& xml)
{
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const auto length = juce::ByteOrder::swapIfBigEndian ((uint32_t) xml.size());
    block.append (&length, 4);
    block.append (xml.data(), xml.size());
    block.append ("", 1);
    return block;
}

// A name part that no other round uses: the round in letters.
std::string roundTag (int round)
{
    std::string tag;
    for (int r = round;; r /= 26)
    {
        tag += (char) ('a' + r % 26);
        if (r < 26)
            break;
    }
    return tag;
}

std::string number (int n, int width)
{
    auto s = std::to_string (n);
    return std::string ((size_t) std::max (0, width - (int) s.size()), '0') + s;
}

// Empty elements of distinct names, in descending order.
std::string distinctElements (int round)
{
    const auto tag = "e" + roundTag (round);
    const size_t perElement = 1 + tag.size() + 6 + 2;
    const int count = (int) ((maxChunkText - 32) / perElement);
    std::string xml = "<PARAMS>";
    xml.reserve (maxChunkText);
    for (int i = count - 1; i >= 0; --i)
        xml += "<" + tag + number (i, 6) + "/>";
    return xml + "</PARAMS>";
}

// Elements of 64 attributes each, every attribute name distinct, in descending order.
std::string distinctAttributes (int round)
{
    const auto tag = "a" + roundTag (round);
    const size_t perAttribute = 1 + tag.size() + 6 + 3;
    const int count = (int) ((double) (maxChunkText - 32) / ((double) perAttribute + 4.0 / 64)) / 64 * 64;
    std::string xml = "<PARAMS>";
    xml.reserve (maxChunkText);
    for (int i = count - 1; i >= 0;)
    {
        xml += "<b";
        for (int k = 0; k < 64; ++k, --i)
            xml += " " + tag + number (i, 6) + "=\"\"";
        xml += "/>";
    }
    return xml + "</PARAMS>";
}

// One piece again and again below the root, as many times as fit.
std::string filledWith (const std::string& piece)
{
    std::string xml = "<PARAMS>";
    xml.reserve (maxChunkText);
    while (xml.size() + piece.size() + 16 <= maxChunkText)
        xml += piece;
    return xml + "</PARAMS>";
}

// A construct opened and never closed: its start, then one piece again and again to the end.
std::string unterminated (const std::string& start, const std::string& piece)
{
    std::string xml = start;
    xml.reserve (maxChunkText);
    while (xml.size() + piece.size() <= maxChunkText)
        xml += piece;
    return xml;
}

// PARAM elements that name four parameters again and again, with values that change each time.
std::string repeatedIds (int round)
{
    const char* ids[] = { "threshold", "delta", "outBand3FreqHz", "saturationX" };
    std::string xml = "<PARAMS>";
    xml.reserve (maxChunkText);
    for (int i = 0;; ++i)
    {
        const auto element = std::string ("<PARAM id=\"") + ids[i % 4] + "\" value=\"0." + number ((i * 7 + round) % 1000, 3) + "\"/>";
        if (xml.size() + element.size() + 16 > maxChunkText)
            break;
        xml += element;
    }
    return xml + "</PARAMS>";
}

// A saved state's text with piece before every value, copies times over below one root.
std::string paddedState (const juce::MemoryBlock& state, const std::string& piece, int copies)
{
    const std::string text (static_cast<const char*> (state.getData()) + 8, state.getSize() - 9);
    const auto open = text.find ("<PARAM "), close = text.rfind ("</");
    std::string params;
    for (size_t from = open;;)
    {
        const auto at = text.find ("value=\"", from);
        if (at == std::string::npos || at > close)
        {
            params += text.substr (from, close - from);
            break;
        }
        params += text.substr (from, at + 7 - from) + piece;
        from = at + 7;
    }
    std::string xml = text.substr (0, open);
    for (int i = 0; i < copies; ++i)
        xml += params;
    return xml + text.substr (close);
}

// The first n parameter IDs of a saved state, each with a value of 10 KiB of tab references.
std::string longValues (const juce::MemoryBlock& state, int n)
{
    const std::string text (static_cast<const char*> (state.getData()) + 8, state.getSize() - 9);
    std::string tabs;
    while (tabs.size() < 10 * 1024)
        tabs += "&#9;";
    std::string xml = "<PARAMS>";
    xml.reserve (maxChunkText);
    size_t from = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto at = text.find ("id=\"", from) + 4;
        from = text.find ('"', at);
        const auto element = "<PARAM id=\"" + text.substr (at, from - at) + "\" value=\"" + tabs + "\"/>";
        if (xml.size() + element.size() + 16 > maxChunkText)
            break;
        xml += element;
    }
    return xml + "</PARAMS>";
}

std::string repeatedString (const std::string& piece, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

struct Figures
{
    double medianMs = 0, fastestMs = 0;
};

Figures summarise (std::vector<double> ms)
{
    std::sort (ms.begin(), ms.end());
    return { ms[ms.size() / 2], ms.front() };
}

double timeRestore (TolvaneVintreyClipperProcessor& p, const juce::MemoryBlock& chunk)
{
    const auto start = std::chrono::steady_clock::now();
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

juce::MemoryBlock randomState (unsigned seed)
{
    TolvaneVintreyClipperProcessor p;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto* prm : p.getParameters())
        prm->setValueNotifyingHost (unit (rng));
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

int main (int argc, char** argv)
{
    int rounds = 5;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max (1, std::atoi (argv[++i]));
        else if (argv[i][0] != '-')
            only.push_back (argv[i]);
        else
        {
            std::fprintf (stderr, "usage: %s [elements|attributes|repeated|smallest|references|known|comments|opencomment|openpi|opencdata|padrefs|padshortrefs|idrefs|padspaces5|longvalues|padspaces|nonascii]... [--rounds n]\n", argv[0]);
            return 2;
        }
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    TolvaneVintreyClipperProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);

    const juce::MemoryBlock normal[] = { randomState (1), randomState (2) };
    std::vector<double> normalMs;
    for (int r = 0; r < 10 * rounds; ++r)
    {
        timeRestore (p, normal[1]);
        normalMs.push_back (timeRestore (p, normal[0]));
    }
    const auto base = summarise (normalMs);

    struct Case { const char* key; const char* name; std::function<std::string (int)> make; };
    const Case cases[] = {
        { "elements", "1 MiB of distinct element names", distinctElements },
        { "attributes", "1 MiB of distinct attribute names", distinctAttributes },
        { "repeated", "1 MiB of PARAM with repeated ids", repeatedIds },
        // The smallest elements; PARAM ids that are a character reference (to no parameter); one
        // parameter named again and again with one value; comments and processing instructions.
        { "smallest", "1 MiB of <a/>", [] (int) { return filledWith ("<a/>"); } },
        { "references", "1 MiB of PARAM id=\"&#97;\"", [] (int) { return filledWith ("<PARAM id=\"&#97;\"/>"); } },
        { "known", "1 MiB of one known PARAM", [] (int) { return filledWith ("<PARAM id=\"threshold\" value=\"0\"/>"); } },
        { "comments", "1 MiB of comments and PIs", [] (int) { return filledWith ("<!--c--><?p?>"); } },
        // A comment, a processing instruction and a CDATA section that never end, each full of the
        // first characters of its terminator.
        { "opencomment", "1 MiB in an open comment", [] (int) { return unterminated ("<PARAMS><!--", "- -> -"); } },
        { "openpi", "1 MiB in an open PI", [] (int) { return unterminated ("<PARAMS><?x", "? > ?"); } },
        { "opencdata", "1 MiB in an open CDATA section", [] (int) { return unterminated ("<PARAMS><![CDATA[", "]] >]"); } },
        // Values padded with blanks, raw or as character references, up to the 1 KiB a value may
        // have (or beyond it); PARAM ids of blank references; text that is not ASCII.
        { "padrefs", "values after 1015 x &#09;", [&] (int) { return paddedState (normal[0], repeatedString ("&#09;", 1015), 1); } },
        { "padshortrefs", "values after 1015 x &#9;", [&] (int) { return paddedState (normal[0], repeatedString ("&#9;", 1015), 1); } },
        { "idrefs", "1 MiB of PARAM id=\"&#9;\" x 25", [] (int) { return filledWith ("<PARAM id=\"" + repeatedString ("&#9;", 25) + "\"/>"); } },
        { "padspaces5", "values after 1000 spaces, 5 copies", [&] (int) { return paddedState (normal[0], std::string (1000, ' '), 5); } },
        { "longvalues", "100 values of 10 KiB of &#9;", [&] (int) { return longValues (normal[0], 100); } },
        { "padspaces", "values after 1000 spaces", [&] (int) { return paddedState (normal[0], std::string (1000, ' '), 1); } },
        { "nonascii", "1 MiB of two-byte UTF-8 text", [] (int) { return filledWith ("\xc3\xa9"); } },
    };
    for (const auto& key : only)
        if (std::none_of (std::begin (cases), std::end (cases), [&] (const Case& c) { return key == c.key; }))
        {
            std::fprintf (stderr, "unknown case: %s\n", key.c_str());
            return 2;
        }

    std::printf ("%-36s %8s %10s %11s %8s %12s\n", "case", "bytes", "median ms", "fastest ms", "ratio", "saved after");
    std::printf ("%-36s %8zu %10.3f %11.3f %8.2f %12zu\n", "normal state (195 PARAM)", normal[0].getSize(), base.medianMs,
                 base.fastestMs, 1.0, normal[0].getSize());
    std::fflush (stdout);
    for (const auto& c : cases)
    {
        if (! only.empty() && std::find (only.begin(), only.end(), c.key) == only.end())
            continue;
        std::vector<double> ms;
        size_t bytes = 0, savedBytes = 0;
        for (int r = 0; r < rounds; ++r)
        {
            const auto chunk = chunkOf (c.make (r));
            bytes = chunk.getSize();
            ms.push_back (timeRestore (p, chunk));
            if (r == 0)
            {
                juce::MemoryBlock saved;
                p.getStateInformation (saved);
                savedBytes = saved.getSize();
            }
            timeRestore (p, normal[r % 2]);
        }
        const auto f = summarise (ms);
        std::printf ("%-36s %8zu %10.3f %11.3f %8.2f %12zu\n", c.name, bytes, f.medianMs, f.fastestMs, f.medianMs / base.medianMs, savedBytes);
        std::fflush (stdout);
    }
    return 0;
}
