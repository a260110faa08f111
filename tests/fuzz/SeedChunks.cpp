// Writes the state chunk target's generated seeds: real saved chunks (the defaults and a busy
// session), the XML text of each (for the envelope the target wraps around its input), and the
// cases of the bad-chunk tables. Run by hand when the parameter layout changes:
//   tv_fuzz_seed_chunks tests/fuzz/corpus/fuzz_state_chunk
#include "engine/processor/PluginProcessor.h"
#include "support/SavedState.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <random>

namespace
{
// Set once in main before any write; every file below goes directly into this folder.
juce::File folder;

// Replaces the whole file with exactly size bytes; a failed write is only reported, and main still
// returns 0.
void write (const char* name, const void* data, size_t size)
{
    if (! folder.getChildFile (name).replaceWithData (data, size))
        std::fprintf (stderr, "cannot write %s\n", name);
}

void write (const char* name, const juce::MemoryBlock& block) { write (name, block.getData(), block.getSize()); }
// Writes the text's UTF-8 bytes without a terminating zero.
void write (const char* name, const juce::String& text) { write (name, text.toRawUTF8(), text.getNumBytesAsUTF8()); }

// Converts a plain value to the parameter's 0..1 position through its own range; id must name a
// parameter of p, since the lookup's result is used unchecked.
void set (TolvaneVintreyClipperProcessor& p, const char* id, float plain)
{
    auto* r = p.apvts.getParameter (id);
    r->setValueNotifyingHost (r->convertTo0to1 (plain));
}
} // namespace

int main (int argc, char** argv)
{
    // Exactly one argument, the corpus folder.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }

    // Created before either processor, and it outlives both since it is declared first.
    juce::ScopedJuceInitialiser_GUI juceInit;
    folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    (void) folder.createDirectory();

    TolvaneVintreyClipperProcessor defaults;
    const auto defaultChunk = tvtest::savedState (defaults);
    write ("saved-defaults", defaultChunk);
    write ("saved-defaults.xml", tvtest::xmlTextOf (defaultChunk));

    // A busy session: every parameter somewhere along its travel, the pad's opamp on "Retro", 4x.
    TolvaneVintreyClipperProcessor busy;
    // Fixed seeds here and for the noise make every run write the same bytes.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    // Each parameter gets a random normalised position; the three set calls below come after, so
    // their plain values override the random ones.
    for (auto* prm : busy.getParameters())
        prm->setValueNotifyingHost (unit (rng));
    set (busy, "opampMode", 1.0f);
    set (busy, "oversampling", 2.0f);
    set (busy, "pluginBypass", 0.0f);
    const auto busyChunk = tvtest::savedState (busy);
    write ("saved-busy-session", busyChunk);
    write ("saved-busy-session.xml", tvtest::xmlTextOf (busyChunk));

    // The bad-chunk tables.
    auto wrongMagic = defaultChunk;
    // Only the first byte changes; the rest of the defaults chunk stays valid.
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    write ("bad-wrong-magic", wrongMagic);
    auto truncated = busyChunk;
    // Keeping half of the busy chunk cuts its XML off partway.
    truncated.setSize (busyChunk.getSize() / 2);
    write ("bad-truncated-xml", truncated);
    // Prefixes of 1 to 8 bytes, so each one ends inside or right at the end of the magic and
    // 32-bit length that open a chunk.
    for (size_t len = 1; len <= 8; ++len)
        write (("bad-short-" + juce::String ((int) len)).toRawUTF8(), defaultChunk.getData(), len);
    write ("bad-length-0", tvtest::chunkWithLength (0, "<PARAMS/>", true));
    // 0xFFFFFFFF is -1 when the length field is read as a signed 32-bit number.
    write ("bad-length-negative", tvtest::chunkWithLength (0xFFFFFFFFu, "<PARAMS/>", true));
    // Claims 5000 bytes while the text that follows is far shorter.
    write ("bad-length-beyond-data", tvtest::chunkWithLength (5000, "<PARAMS><PARAM id=\"threshold\" value=\"-1\"/></PARAMS>", true));
    write ("bad-no-zero-byte", tvtest::chunkWithLength (9, "<PARAMS/>", false));
    {
        // The header claims 200 bytes, and exactly 200 random bytes are appended after it.
        auto noise = tvtest::chunkWithLength (200, {}, false);
        std::mt19937 noiseRng (2);
        for (int i = 0; i < 200; ++i)
        {
            // Keeps only the low 8 bits of each 32-bit draw.
            const char c = (char) (noiseRng() & 0xff);
            noise.append (&c, 1);
        }
        write ("bad-random-bytes", noise);
    }
    write ("bad-not-xml", tvtest::xmlChunk ("threshold = -3"));
    // Each entity level repeats the one below ten times, so &c; stands for a hundred copies of a's
    // text.
    write ("bad-entity-bomb", tvtest::xmlChunk ("<!DOCTYPE PARAMS [<!ENTITY a \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">"
                                                "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                                                "<PARAMS><PARAM id=\"threshold\" value=\"&c;\"/></PARAMS>"));
    write ("cdata", tvtest::xmlChunk ("<PARAMS><![CDATA[x]]><PARAM id=\"threshold\" value=\"-1\"/></PARAMS>"));
    write ("comments", tvtest::xmlChunk ("<!-- saved by hand -->\n<PARAMS><!-- <PARAM id=\"threshold\" value=\"-9\"/> -- -->"
                                         "<PARAM id=\"threshold\" value=\"-1\"/><!-- last --></PARAMS>"));
    write ("bad-cdata-before-root", tvtest::xmlChunk ("<![CDATA[x]]><PARAMS><PARAM id=\"threshold\" value=\"-1\"/></PARAMS>"));
    write ("partial-one-parameter", tvtest::xmlChunk ("<PARAMS><PARAM id=\"threshold\" value=\"-5\"/></PARAMS>"));
    write ("foreign-root", tvtest::xmlChunk ("<SOMETHING><PARAM id=\"threshold\" value=\"-9\"/></SOMETHING>"));
    write ("opamp-contradiction", tvtest::xmlChunk ("<PARAMS><PARAM id=\"opampMode\" value=\"2\"/><PARAM id=\"opampBypass\" value=\"0\"/></PARAMS>"));
    write ("frequency-above-limit", tvtest::xmlChunk ("<PARAMS><PARAM id=\"oversampling\" value=\"0\"/><PARAM id=\"preBand3FreqHz\" value=\"30000\"/></PARAMS>"));

    // Values that are not finite numbers, in each kind of parameter.
    int n = 0;
    // Ten values times four ids make 40 files; n advances with the id first, so value-0 is "nan"
    // for threshold and value-1 is "nan" for foldMode.
    for (const char* bad : { "nan", "-nan", "inf", "-inf", "1e39", "abc", "", "1,5", " -3 ", "0x10" })
        for (const char* id : { "threshold", "foldMode", "linearMute", "eqCurrentTab" })
            write (("value-" + juce::String (n++)).toRawUTF8(),
                   tvtest::xmlChunk (juce::String ("<PARAMS><PARAM id=\"") + id + "\" value=\"" + bad + "\"/></PARAMS>"));

    // Always 0, including when some writes failed.
    return 0;
}
