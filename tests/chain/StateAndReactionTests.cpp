// The state chunk (save, restore, screening of bad chunks), the opamp pairing, the band-frequency
// limit and its deferral before the first prepare.
#include "chain/ChainFixture.h"
#include "support/CommaLocale.h"
#include "support/SavedState.h"
#include "services/IllFormedUtf8.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace chaintest;

namespace
{
// A chunk that sets "threshold" on an element with n attributes in all.
juce::MemoryBlock thresholdWithAttributes (float threshold, int n)
{
    juce::String text ("<PARAMS><PARAM id=\"threshold\" value=\"" + juce::String (threshold) + "\"");
    for (int i = 2; i < n; ++i)
        text << " a" << i << "=\"\"";
    return tvtest::xmlChunk (text + "/></PARAMS>");
}

// Counts notifying writes of one parameter.
struct WriteCounter : juce::AudioProcessorParameter::Listener
{
    explicit WriteCounter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~WriteCounter() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override { ++writes; }
    void parameterGestureChanged (int, bool) override {}
    juce::AudioProcessorParameter& param;
    std::atomic<int> writes { 0 };
};

// Runs the message loop until done() or the limit has passed.
bool pumpUntil (const std::function<bool()>& done, int limitMs = 2000)
{
    for (int waited = 0; ! done() && waited < limitMs; waited += 5)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return done();
}

// The value a saved state holds for one parameter, as the state stores it.
float savedValue (Processor& p, const juce::String& id)
{
    const auto chunk = tvtest::savedState (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    if (xml == nullptr)
        return std::numeric_limits<float>::quiet_NaN();
    for (auto* e : xml->getChildWithTagNameIterator ("PARAM"))
        if (e->getStringAttribute ("id") == id)
            return (float) e->getDoubleAttribute ("value");
    return std::numeric_limits<float>::quiet_NaN();
}

// Every parameter at a random legal value; "opampMode" is the master of the opamp pair, and the
// restore derives the bypass from it.
void setEveryParameterAtRandom (Processor& p, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto* prm : p.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (prm);
        r->setValueNotifyingHost (r->convertTo0to1 (r->convertFrom0to1 (unit (rng))));
    }
    set (p, "opampMode", 1.0f);
}

// The values a restore must give back: equal, except a Q whose default sits off its grid.
void expectSameParameters (Processor& restored, Processor& source, const char* what)
{
    const auto& a = source.getParameters();
    const auto& b = restored.getParameters();
    ASSERT_EQ (a.size(), 195);
    for (int i = 0; i < a.size(); ++i)
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (a[i])->paramID;
        if (id.endsWith ("Q"))
            EXPECT_NEAR (b[i]->getValue(), a[i]->getValue(), 0.0005f / 39.95f) << what << ": " << id;
        else
            EXPECT_EQ (b[i]->getValue(), a[i]->getValue()) << what << ": " << id;
    }
}

// Every parameter at random values, over many draws: the restore gives every value back, and the
// restored state saves the same chunk again, byte for byte (a fixed point of save and restore).
TEST (StateChunk, RoundTripOfEveryParameter)
{
    auto source = makeProcessor();
    auto target = makeProcessor();
    for (unsigned seed = 0; seed < 500; ++seed)
    {
        const auto what = "seed " + std::to_string (seed);
        setEveryParameterAtRandom (*source, seed);

        const auto chunk = tvtest::savedState (*source);
        const auto* bytes = static_cast<const uint8_t*> (chunk.getData());
        ASSERT_GT (chunk.getSize(), 9u);
        EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
        EXPECT_EQ (bytes[chunk.getSize() - 1], 0);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) chunk.getSize() - 9);

        target->setStateInformation (chunk.getData(), (int) chunk.getSize());
        expectSameParameters (*target, *source, what.c_str());
        EXPECT_EQ (get (*target, "opampBypass"), 0.0f) << what;
        EXPECT_TRUE (tvtest::savedState (*target) == chunk) << what;
        if (::testing::Test::HasFailure())
            break;   // one seed's failures tell the story
    }
}

// A chunk whose values carry up to 1 KiB of blanks (raw or as character references) restores the
// same values, and what a save writes afterwards is the state alone, byte for byte what the
// processor the chunk came from saves: none of the chunk's text stays in the parameter tree (the
// framework rewrites a stored value only when its number changes, so padding kept there would be
// saved again and again, growing a 9 KB state a hundred times).
TEST (StateChunk, PaddedValuesAreSavedAgainAsTheStateAlone)
{
    auto source = makeProcessor();
    setEveryParameterAtRandom (*source, 3);
    const auto clean = tvtest::savedState (*source);
    const auto cleanText = std::string (static_cast<const char*> (clean.getData()) + 8, clean.getSize() - 9);

    const auto repeated = [] (const std::string& piece, size_t bytes) {
        std::string out;
        while (out.size() + piece.size() <= bytes)
            out += piece;
        return out;
    };
    struct Padding { const char* what; std::string before, after; };
    const Padding paddings[] = {   // each decodes to at most 1000 bytes around a value of at most 24
        { "raw CR before", std::string (1000, '\r'), "" },
        { "CR references before", repeated ("&#13;", 5 * 1000), "" },
        { "LF references around", repeated ("&#10;", 5 * 500), repeated ("&#xA;", 5 * 500) },
        { "tabs and spaces around", repeated ("\t ", 500), repeated (" \t", 500) },
        { "every C blank before", repeated (" &#9;&#10;&#11;&#12;&#13;", 25 * 166), "" },
    };
    for (const auto& padding : paddings)
    {
        std::string text;
        for (size_t from = 0;;)
        {
            const auto at = cleanText.find ("value=\"", from);
            if (at == std::string::npos)
            {
                text += cleanText.substr (from);
                break;
            }
            const auto valueStart = at + 7, valueEnd = cleanText.find ('"', valueStart);
            text += cleanText.substr (from, valueStart - from) + padding.before
                    + cleanText.substr (valueStart, valueEnd - valueStart) + padding.after;
            from = valueEnd;
        }
        ASSERT_GT (text.size(), 20 * cleanText.size()) << padding.what;

        auto target = makeProcessor();
        setEveryParameterAtRandom (*target, 4);
        const auto padded = tvtest::xmlChunkOfBytes (text);
        target->setStateInformation (padded.getData(), (int) padded.getSize());
        expectSameParameters (*target, *source, padding.what);

        const auto saved = tvtest::savedState (*target);
        EXPECT_EQ (saved.getSize(), clean.getSize()) << padding.what;
        EXPECT_TRUE (saved == clean) << padding.what;
        // And so it stays, through a restore of that save.
        target->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (tvtest::savedState (*target) == clean) << padding.what;
    }
}

// A host that runs under a decimal-comma locale (German, French, Russian users) restores exactly
// what was saved, whether the chunk was saved under that locale or under the C locale.
TEST (StateChunk, RestoreUnderADecimalCommaLocaleKeepsEveryValue)
{
    for (const bool savedUnderComma : { true, false })
    {
        const char* what = savedUnderComma ? "saved and restored under the comma locale"
                                           : "saved under the C locale, restored under the comma locale";
        auto source = makeProcessor();
        setEveryParameterAtRandom (*source, 8);
        set (*source, "threshold", -12.3f);
        set (*source, "outBand3FreqHz", 2345.0f);
        set (*source, "foldMode", 2.0f);

        juce::MemoryBlock chunk;
        if (! savedUnderComma)
            chunk = tvtest::savedState (*source);

        testsupport::ScopedCommaLocale comma;
        ASSERT_TRUE (comma.isActive()) << "the de_DE.UTF-8 locale is missing (Debian package \"locales\")";
        if (savedUnderComma)
            chunk = tvtest::savedState (*source);

        auto target = makeProcessor();
        target->setStateInformation (chunk.getData(), (int) chunk.getSize());
        expectSameParameters (*target, *source, what);
        EXPECT_FLOAT_EQ (get (*target, "threshold"), -12.3f) << what;
        EXPECT_EQ (get (*target, "outBand3FreqHz"), 2345.0f) << what;
        EXPECT_EQ (get (*target, "foldMode"), 2.0f) << what;
    }
}

TEST (StateChunk, BadChunksChangeNothing)
{
    auto p = makeProcessor();
    set (*p, "threshold", -7.0f);
    set (*p, "opampMode", 1.0f);
    const auto good = tvtest::savedState (*p);
    const auto before = snapshot (*p);
    WriteCounter bypassWrites (param (*p, "opampBypass"));

    const auto withHeader = [] (uint32_t length, const juce::String& text) { return tvtest::chunkWithLength (length, text, false); };
    const juce::String bomb = "<!DOCTYPE PARAMS [<!ENTITY a \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">"
                              "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                              "<PARAMS><PARAM id=\"threshold\" value=\"&c;\"/></PARAMS>";
    std::mt19937 rng (2);
    juce::MemoryBlock noise = withHeader (200, {});
    for (int i = 0; i < 200; ++i)
    {
        const char c = (char) (rng() & 0xff);
        noise.append (&c, 1);
    }
    // An element nested levelsBelowRoot deep inside the root; unclosed, it ends where the text ends.
    const auto nested = [] (int levelsBelowRoot, const char* open, const char* close, bool closed) {
        juce::MemoryOutputStream text;
        text << "<PARAMS>";
        for (int i = 0; i < levelsBelowRoot; ++i)
            text << open;
        if (closed)
        {
            for (int i = 0; i < levelsBelowRoot; ++i)
                text << close;
            text << "</PARAMS>";
        }
        return tvtest::xmlChunk (text.toString());
    };
    const char* paramTag = "<PARAM id=\"threshold\" value=\"-1\">";
    juce::String oversized ("<PARAMS><PARAM id=\"threshold\" value=\"-1\"/>");
    oversized += juce::String::repeatedString (" ", 2 << 20);
    oversized += "</PARAMS>";

    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto truncated = good;
    truncated.setSize (good.getSize() / 2);

    // A byte that starts a four-byte sequence right before the closing tag: the framework's XML
    // code reads past the end of such a text.
    const std::string badText = "<PARAMS><PARAM id=\"threshold\" value=\"-1\"/>\xF0</PARAMS>";
    const auto notUtf8 = tvtest::xmlChunkOfBytes (badText);

    struct Case { const char* name; juce::MemoryBlock data; bool nullPointer; };
    std::vector<Case> cases = {
        { "null pointer", juce::MemoryBlock (100, true), true },
        { "size 0", {}, false },
        { "wrong magic", wrongMagic, false },
        { "length 0", withHeader (0, "<PARAMS/>"), false },
        { "length negative", withHeader (0xFFFFFFFFu, "<PARAMS/>"), false },
        { "length beyond data", withHeader (5000, "<PARAMS><PARAM id=\"threshold\" value=\"-1\"/></PARAMS>"), false },
        { "truncated xml", truncated, false },
        { "random bytes", noise, false },
        { "not xml", tvtest::xmlChunk ("threshold = -3"), false },
        { "entity bomb", tvtest::xmlChunk (bomb), false },
        { "CDATA before the root", tvtest::xmlChunk ("<![CDATA[x]]><PARAMS><PARAM id=\"threshold\" value=\"-1\"/></PARAMS>"), false },
        { "unterminated comment", tvtest::xmlChunk ("<PARAMS><PARAM id=\"threshold\" value=\"-1\"/><!-- </PARAMS>"), false },
        { "text not UTF-8", notUtf8, false },
        { "3 levels below the root", nested (3, paramTag, "</PARAM>", true), false },
        { "64 levels below the root", nested (64, paramTag, "</PARAM>", true), false },
        { "50000 levels below the root", nested (50000, "<a>", "</a>", true), false },
        { "200000 levels below the root, never closed", nested (200000, "<a>", "</a>", false), false },
        { "2 MiB", tvtest::xmlChunk (oversized), false },
        // Not well-formed, and which copy would the parameter mean?
        { "repeated value", tvtest::xmlChunk (R"(<PARAMS><PARAM id="threshold" value="-1" value="-2"/></PARAMS>)"), false },
        { "repeated id", tvtest::xmlChunk (R"(<PARAMS><PARAM id="threshold" id="delta" value="-1"/></PARAMS>)"), false },
        { "repeated id, the same", tvtest::xmlChunk (R"(<PARAMS><PARAM id="threshold" value="-1" id="threshold"/></PARAMS>)"), false },
        { "65 attributes on one element", thresholdWithAttributes (-1.0f, 65), false },
        // A character reference to no character: the parser writes it into its strings as bytes
        // they size wrongly (0x400041 as an over-long 'A').
        { "reference above U+10FFFF", tvtest::xmlChunk ("<PARAMS><PARAM id=\"threshold\" value=\"-1\"/><PARAM id=\"delta\" value=\"0.5\" note=\" "
                                                        + juce::String::repeatedString ("&#x400041;", 64) + " \"/></PARAMS>"), false },
        // The framework's XML parser never returns on this one.
        { "text after a processing instruction", tvtest::xmlChunk (R"(<PARAMS><?pi?>x<PARAM id="threshold" value="-1"/></PARAMS>)"), false },
    };
    for (size_t len = 1; len <= 8; ++len)
        cases.push_back ({ "short", juce::MemoryBlock (good.getData(), len), false });
    // Text that is not well-formed UTF-8 (the framework's own check lets over-long forms through).
    for (const auto& row : svctest::illFormedUtf8Table())
        cases.push_back ({ row.name, tvtest::xmlChunkOfBytes ("<PARAMS><PARAM id=\"threshold\" value=\"-1\"/><PARAM id=\"delta\" value=\"0.5\" note=\""
                                                              + svctest::repeatedBytes (row.bytes) + "\"/></PARAMS>"), false });

    // Host threads can have small stacks: every bad chunk is handed over on one of 256 KiB.
    for (auto& c : cases)
    {
        withWatchdog (c.name, 2.0, [&] {
            p->setStateInformation (c.nullPointer ? nullptr : c.data.getData(), c.nullPointer ? 100 : (int) c.data.getSize());
        }, 256 * 1024);
        EXPECT_EQ (snapshot (*p), before) << c.name;
        EXPECT_EQ (bypassWrites.writes.load(), 0) << c.name;
    }
}

// A preset annotated by a person or a tool: comments and CDATA sections nest nothing, and the
// chunk restores as it would without them.
TEST (StateChunk, CommentsAndCdataSectionsDoNotStopARestore)
{
    const char* texts[] = {
        "<!-- saved by hand -->\n<PARAMS><PARAM id=\"threshold\" value=\"-1\"/></PARAMS>",
        ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- a -- b --><PARAMS><!-- <PARAM id=\"threshold\" value=\"-9\"/> -->"
         "<PARAM id=\"threshold\" value=\"-1\"/><!-- last --></PARAMS>"),
        "<PARAMS><![CDATA[<PARAM id=\"threshold\" value=\"-9\"/>]]><PARAM id=\"threshold\" value=\"-1\"/></PARAMS>",
    };
    for (const char* text : texts)
    {
        auto p = makeProcessor();
        set (*p, "threshold", -7.0f);
        const auto chunk = tvtest::xmlChunk (text);
        p->setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_FLOAT_EQ (get (*p, "threshold"), -1.0f) << text;
    }
}

TEST (StateChunk, NonFiniteOrNonNumericValuesFallBackToDefaults)
{
    struct Target { const char* id; float setTo; };
    const Target targets[] = { { "threshold", -12.0f }, { "foldMode", 2.0f }, { "linearMute", 1.0f }, { "eqCurrentTab", 3.0f } };
    for (const char* bad : { "nan", "-nan", "inf", "-inf", "1e39", "abc", "" })
    {
        for (const auto& t : targets)
        {
            auto src = makeProcessor();
            set (*src, t.id, t.setTo);
            auto xml = juce::parseXML (tvtest::xmlTextOf (tvtest::savedState (*src)));
            ASSERT_NE (xml, nullptr);
            for (auto* e : xml->getChildIterator())
                if (e->getStringAttribute ("id") == t.id)
                    e->setAttribute ("value", bad);
            juce::MemoryBlock chunk;
            juce::AudioProcessor::copyXmlToBinary (*xml, chunk);

            auto p = makeProcessor();
            set (*p, t.id, t.setTo);
            p->setStateInformation (chunk.getData(), (int) chunk.getSize());
            auto& prm = param (*p, t.id);
            EXPECT_EQ (prm.getValue(), prm.getDefaultValue()) << t.id << " <- \"" << bad << "\"";
            for (auto* any : p->getParameters())
                ASSERT_TRUE (std::isfinite (any->getValue()) && any->getValue() >= 0.0f && any->getValue() <= 1.0f);

            p->prepareToPlay (48000.0, 256);
            EXPECT_TRUE (allFinite (run (*p, makeSignal (2, 256, 0.9f), { 256 })));
        }
    }
}

// A stored value is read as a number when the whole text is one, with '.' as the decimal point,
// whatever the locale the host runs under; otherwise the parameter takes its default.
TEST (StateChunk, ValuesAreReadAlikeUnderEveryLocale)
{
    struct Case { const char* text; float expected; };
    const Case cases[] = {   // "saturationY": 0..1, default 1
        { "0.25", 0.25f }, { " 0.5 ", 0.5f }, { "+0.75", 0.75f }, { ".5", 0.5f }, { "0.", 0.0f },
        { "2.5e-1", 0.25f }, { "-0", 0.0f }, { "1e-400", 0.0f }, { "0.0000000000000000000000000", 0.0f },
        { "0,5", 1.0f }, { "0.5abc", 1.0f }, { "+-0.5", 1.0f }, { "++0.5", 1.0f }, { "-1e400", 1.0f },
        { "0x0.4p0", 1.0f }, { "1e", 1.0f }, { ".", 1.0f }, { "+", 1.0f },
        // Blanks beyond ASCII, which the C library counts as space under a UTF-8 locale only.
        { "\t\n\v\f\r 0.25\r\n", 0.25f }, { "&#x3000;0.5", 1.0f }, { "0.5&#x3000;", 1.0f }, { "&#x1C;0.5", 1.0f },
        { "\xe2\x80\x83" "0.5", 1.0f },
    };
    for (const bool comma : { false, true })
    {
        std::unique_ptr<testsupport::ScopedCommaLocale> locale;
        if (comma)
        {
            locale = std::make_unique<testsupport::ScopedCommaLocale>();
            ASSERT_TRUE (locale->isActive()) << "the de_DE.UTF-8 locale is missing (Debian package \"locales\")";
        }
        for (const auto& c : cases)
        {
            auto p = makeProcessor();
            set (*p, "saturationY", 0.125f);
            auto chunk = tvtest::xmlChunk (juce::String ("<PARAMS><PARAM id=\"saturationY\" value=\"") + juce::String::fromUTF8 (c.text) + "\"/></PARAMS>");
            p->setStateInformation (chunk.getData(), (int) chunk.getSize());
            EXPECT_EQ (get (*p, "saturationY"), c.expected) << "\"" << c.text << "\"" << (comma ? " under the comma locale" : "");
        }
    }
}

TEST (StateChunk, PartialChunksAndForeignRootsAreTaken)
{
    auto p = makeProcessor();
    auto chunk = tvtest::xmlChunk ("<PARAMS><PARAM id=\"threshold\" value=\"-5\"/></PARAMS>");
    p->setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_FLOAT_EQ (get (*p, "threshold"), -5.0f);
    for (auto* prm : p->getParameters())
        if (dynamic_cast<juce::RangedAudioParameter*> (prm)->paramID != "threshold")
        {
            EXPECT_NEAR (prm->getValue(), prm->getDefaultValue(), 2e-5f);
        }

    // The framework gives a parameter absent from the chunk its default.
    set (*p, "delta", 6.0f);
    p->setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_FLOAT_EQ (get (*p, "delta"), 0.0f);

    auto foreign = tvtest::xmlChunk ("<SOMETHING><PARAM id=\"threshold\" value=\"-9\"/></SOMETHING>");
    p->setStateInformation (foreign.getData(), (int) foreign.getSize());
    EXPECT_FLOAT_EQ (get (*p, "threshold"), -9.0f);

    // One level deeper than the format writes is still taken, and so is a chunk just under 1 MiB.
    auto spareLevel = tvtest::xmlChunk ("<PARAMS><PARAM id=\"threshold\" value=\"-4\"><NOTE/></PARAM></PARAMS>");
    p->setStateInformation (spareLevel.getData(), (int) spareLevel.getSize());
    EXPECT_FLOAT_EQ (get (*p, "threshold"), -4.0f);
    auto wide = thresholdWithAttributes (-2.0f, 64);   // the most attributes one element may have
    p->setStateInformation (wide.getData(), (int) wide.getSize());
    EXPECT_FLOAT_EQ (get (*p, "threshold"), -2.0f);
    auto large = tvtest::xmlChunk ("<PARAMS><PARAM id=\"threshold\" value=\"-3\"/>"
                                   + juce::String::repeatedString (" ", (1 << 20) - 100) + "</PARAMS>");
    ASSERT_LE (large.getSize(), (size_t) 1 << 20);
    p->setStateInformation (large.getData(), (int) large.getSize());
    EXPECT_FLOAT_EQ (get (*p, "threshold"), -3.0f);

    // A run of processing instructions nests nothing: the screen looks past each of them for the
    // text that may follow, once for the whole run (once per instruction, it would take minutes).
    auto instructions = tvtest::xmlChunk ("<PARAMS>" + juce::String::repeatedString ("<?a?>", 200000)
                                          + "<PARAM id=\"threshold\" value=\"-6\"/></PARAMS>");
    ASSERT_LE (instructions.getSize(), (size_t) 1 << 20);
    withWatchdog ("a run of processing instructions", 20.0, [&] {
        p->setStateInformation (instructions.getData(), (int) instructions.getSize());
    });
    EXPECT_FLOAT_EQ (get (*p, "threshold"), -6.0f);
}

// What a save writes: the root "PARAMS" and one "PARAM" per parameter, each with its "id" and a
// "value" (which the framework leaves out where a restore gave no value and the parameter did not
// change). Returns the first thing that is not so, else an empty string.
std::string foreignPartOfSavedState (Processor& p)
{
    const auto xml = juce::parseXML (tvtest::xmlTextOf (tvtest::savedState (p)));
    if (xml == nullptr || xml->getTagName() != "PARAMS" || xml->getNumAttributes() != 0)
        return "root";
    std::set<juce::String> ids;
    for (auto* e : xml->getChildIterator())
    {
        const auto id = e->getStringAttribute ("id");
        if (e->getTagName() != "PARAM" || e->getNumAttributes() != (e->hasAttribute ("value") ? 2 : 1)
            || e->getNumChildElements() != 0 || ! ids.insert (id).second || p.apvts.getParameter (id) == nullptr)
            return e->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
    }
    return ids.size() == (size_t) p.getParameters().size() ? std::string() : "number of PARAM elements";
}

// A chunk of a newer version, an edited preset or a hostile file: the parameters it names through
// "PARAM" elements below the root (the last element of each) take their values; everything else
// is dropped, and a save afterwards holds the parameters alone.
TEST (StateChunk, OnlyTheParametersOfAChunkAreTakenAndSavedAgain)
{
    juce::String manyNames;   // distinct names, in descending order
    for (int i = 2000; i > 0; --i)
        manyNames << "<n" << i << "/>";
    juce::String manyAttributes ("<note");
    for (int i = 64; i > 0; --i)
        manyAttributes << " a" << i << "=\"x\"";
    manyAttributes << "/>";

    struct Case { const char* what; juce::String body; float threshold, delta; };
    const Case cases[] = {   // threshold and delta after a restore from -7 and +6
        { "elements of other names", "<PARAM id=\"threshold\" value=\"-1\"/>" + manyNames + "<PARAM id=\"delta\" value=\"2\"/>", -1.0f, 2.0f },
        { "an element of 64 other attributes", manyAttributes + "<PARAM id=\"threshold\" value=\"-1\"/>", -1.0f, 0.0f },
        { "more attributes on a parameter", "<PARAM note=\"x\" id=\"threshold\" min=\"0\" value=\"-1\" max=\"9\"/>", -1.0f, 0.0f },
        { "elements inside a parameter", "<PARAM id=\"threshold\" value=\"-1\"><curve x=\"1\"/><point/></PARAM>", -1.0f, 0.0f },
        { "text between elements", "text <PARAM id=\"threshold\" value=\"-1\">more<![CDATA[x]]></PARAM>", -1.0f, 0.0f },
        { "an ID no parameter has", "<PARAM id=\"threshold\" value=\"-1\"/><PARAM id=\"newKnob\" value=\"3\"/><PARAM id=\"Threshold\" value=\"3\"/>", -1.0f, 0.0f },
        { "another element naming a parameter", "<PARAM id=\"threshold\" value=\"-1\"/><SETTING id=\"delta\" value=\"2\"/>", -1.0f, 0.0f },
        { "a parameter named twice", "<PARAM id=\"threshold\" value=\"-1\"/><PARAM id=\"delta\" value=\"2\"/><PARAM id=\"threshold\" value=\"-3\"/>", -3.0f, 2.0f },
        { "character references in the ID", "<PARAM id=\"thres&#104;o&#x6C;d\" value=\"-1\"/><PARAM id=\"delta\" value=\"&#50;\"/>", -1.0f, 2.0f },
        { "a blank as a reference in an ID", "<PARAM id=\"threshold\" value=\"-1\"/><PARAM id=\"&#9;threshold\" value=\"3\"/><PARAM id=\"delta&#32;\" value=\"3\"/>", -1.0f, 0.0f },
        { "a parameter without a value", "<PARAM id=\"threshold\"/><PARAM value=\"-1\"/>", 0.0f, 0.0f },
        // Not well-formed, but nothing reads those attributes.
        { "other attributes named twice", "<x a=\"\" a=\"\"/><PARAM note=\"1\" id=\"threshold\" note=\"2\" value=\"-1\"/>", -1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        for (const char* root : { "PARAMS", "SESSION version=\"9\"" })
        {
            const auto what = std::string (c.what) + " under <" + root + ">";
            auto p = makeProcessor();
            set (*p, "threshold", -7.0f);
            set (*p, "delta", 6.0f);
            const auto chunk = tvtest::xmlChunk (juce::String ("<") + root + ">" + c.body + "</" + juce::String (root).upToFirstOccurrenceOf (" ", false, false) + ">");
            p->setStateInformation (chunk.getData(), (int) chunk.getSize());
            EXPECT_FLOAT_EQ (get (*p, "threshold"), c.threshold) << what;
            EXPECT_FLOAT_EQ (get (*p, "delta"), c.delta) << what;
            EXPECT_EQ (foreignPartOfSavedState (*p), "") << what;
        }
    }
}

// The framework reads a stored value with its own number reader, which adds up an exponent's
// digits in an int without a check, takes an exponent past a double's range for zero or infinity
// whatever the mantissa, and keeps 18 digits counting the zeros after the point. A text it would
// read as another number takes the parameter's default, as any unusable value does.
TEST (StateChunk, ValuesTheFrameworkWouldMisreadOrTooLongFallBackToDefaults)
{
    // A value text is at most 1 KiB long.
    const auto longest = "0.25" + std::string (1020, '0'), tooLong = longest + "0";
    std::string blanks1020;
    for (int i = 0; i < 1020; ++i)
        blanks1020 += "&#9;";
    const auto blanks1021 = blanks1020 + "&#9;0.25";
    blanks1020 += "0.25";
    // The same edge with blanks of every kind: raw, decimal and hexadecimal references with
    // leading zeros, then a number with a reference inside it.
    std::string mixed1020;
    for (int i = 0; i < 204; ++i)
        mixed1020 += " &#x0A;&#0000013;\t&#X20;";
    const auto mixed1021 = mixed1020 + "&#12;0&#46;25";
    mixed1020 += "0&#46;25";
    // The longest references the screen takes (twelve digits): 15 bytes of text for one byte.
    std::string longestReferences;
    for (int i = 0; i < 1000; ++i)
        longestReferences += "&#000000000032;";
    longestReferences += "-7";
    struct Case { const char* id; const char* text; float expected; };
    const Case cases[] = {   // "outputGainDb": -60..20 dB, default 0; "saturationY": 0..1, default 1
        { "saturationY", longest.c_str(), 0.25f },
        { "saturationY", tooLong.c_str(), 1.0f },
        { "outputGainDb", "1e-2147483649", 0.0f },
        { "outputGainDb", "-1e-2147483649", 0.0f },
        { "outputGainDb", "+1e-2147483649", 0.0f },
        { "outputGainDb", "1E+99999999999999999999", 0.0f },
        { "outputGainDb", "0e400", 0.0f },
        { "outputGainDb", "-0.0e999999999", 0.0f },
        { "saturationY", "0.00000000000000000000e999", 1.0f },   // 0, read as infinity
        { "saturationY", "1e-0000000001", 1.0f },   // an exponent of more than 9 digits
        { "saturationY", "0.00000000000000000000025e21", 1.0f },   // 0.25, read as 0
        // Read alike by both: an exponent of 9 digits, one below a double's range, many digits.
        { "saturationY", "1e-000000001", 0.1f },
        { "saturationY", "-5e-999999999", 0.0f },
        { "saturationY", "2.5e-1", 0.25f },
        { "saturationY", "5e-400", 0.0f },
        { "saturationY", "0.25000000000000000000000001", 0.25f },
        { "saturationY", "25000000000000000000000e-23", 0.25f },
        { "outputGainDb", "-12.5e0", -12.5f },
        // The edges of both readers' agreement: 18 digits kept, an exponent up to 309 taken.
        { "saturationY", "0.250000000000000001", 0.25f },
        { "saturationY", "0e309", 0.0f },
        { "saturationY", "0e310", 1.0f },
        { "saturationY", "0.0000000000000000005e18", 1.0f },   // 0.5, read as 0
        { "saturationY", "0.000000000000000001e17", 0.1f },
        // 1 KiB counts the decoded text: 1020 blanks as character references and "0.25", or one more.
        { "saturationY", blanks1020.c_str(), 0.25f },
        { "saturationY", blanks1021.c_str(), 1.0f },
        { "saturationY", mixed1020.c_str(), 0.25f },
        { "saturationY", mixed1021.c_str(), 1.0f },
        // Only the six blanks of the C locale lead a number, however they are written.
        { "outputGainDb", "&#x9;&#10;&#000000000011;&#xc;&#13;&#32; -12.5&#9;", -12.5f },
        { "outputGainDb", "&#9;&#x2B;12.5", 12.5f },
        { "outputGainDb", "&#9;+&#9;12.5", 0.0f },
        { "outputGainDb", "&#160;-12.5", 0.0f },   // no-break space
        { "outputGainDb", "&#x3000;-12.5", 0.0f },   // ideographic space
        { "outputGainDb", "&#9;&#9; &#32;", 0.0f },
        { "outputGainDb", "&#57;", 9.0f },   // "9", not a tab
        { "outputGainDb", "&#x39;&#x2E;5", 9.5f },
        { "outputGainDb", longestReferences.c_str(), -7.0f },
    };
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        set (*p, c.id, -6.0f);
        set (*p, "saturationY", 0.5f);
        const auto chunk = tvtest::xmlChunk (juce::String ("<PARAMS><PARAM id=\"") + c.id + "\" value=\"" + c.text + "\"/></PARAMS>");
        p->setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_FLOAT_EQ (get (*p, c.id), c.expected) << c.id << " <- \"" << c.text << "\"";
    }
}

// A number a parameter cannot hold leaves it at the nearest value it can: the next save writes that
// value, never the chunk's number, also when the parameter held that value already.
TEST (StateChunk, NumbersAParameterCannotHoldAreSavedAsTheValueItTook)
{
    struct Case { const char* id; float before; const char* text; float held; };
    const Case cases[] = {   // "pluginBypass" a switch, "oversampling" a choice of four, "saturationY" 0..1
        { "pluginBypass", 1.0f, "25", 1.0f },
        { "pluginBypass", 0.0f, "25", 1.0f },
        { "pluginBypass", 0.0f, "0.25", 0.0f },
        { "oversampling", 3.0f, "829.156982421875", 3.0f },
        { "oversampling", 1.0f, "1.4", 1.0f },
        { "oversampling", 0.0f, "-3", 0.0f },
        { "saturationY", 1.0f, "3.4028e38", 1.0f },
        { "outputGainDb", 20.0f, "1e30", 20.0f },
        // Numbers too small for the framework's tree to tell from 0.
        { "pluginBypass", 0.0f, "1e-20", 0.0f },
        { "oversampling", 0.0f, "1.17549435e-38", 0.0f },
        { "saturationX", 0.0f, "-1e-20", 0.0f },
        { "saturationX", 0.0f, "2e-16", 2e-16f },
    };
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        set (*p, c.id, c.before);
        // Held already through a restore, as through an edit.
        const auto first = tvtest::xmlChunk (juce::String ("<PARAMS><PARAM id=\"") + c.id + "\" value=\""
                                             + juce::String (c.before) + "\"/></PARAMS>");
        p->setStateInformation (first.getData(), (int) first.getSize());
        const auto chunk = tvtest::xmlChunk (juce::String ("<PARAMS><PARAM id=\"") + c.id + "\" value=\"" + c.text + "\"/></PARAMS>");
        p->setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_FLOAT_EQ (get (*p, c.id), c.held) << c.id << " <- " << c.text;
        EXPECT_EQ (savedValue (*p, c.id), c.held) << c.id << " <- " << c.text;

        // A save restored gives the same save again.
        const auto saved = tvtest::savedState (*p);
        p->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (tvtest::savedState (*p) == saved) << c.id << " <- " << c.text;
    }
}

// An ID may be written wholly in the longest character references the screen takes ("&#", twelve
// digits, ";"): it is still ours.
TEST (StateChunk, IdsWrittenInTheLongestReferencesAreOurs)
{
    for (const char* id : { "oscilloscopeWindowMs", "oscilloscopeManualInvPeak", "clipBand0SlopeOrder" })
    {
        juce::String written;
        for (const char* c = id; *c != 0; ++c)
            written << "&#" << juce::String ((int) *c).paddedLeft ('0', 12) << ";";
        auto p = makeProcessor();
        const float before = get (*p, id);
        const float wanted = param (*p, id).convertFrom0to1 (0.75f);
        ASSERT_NE (before, wanted) << id;
        const auto chunk = tvtest::xmlChunk ("<PARAMS><PARAM id=\"" + written + "\" value=\"" + juce::String (wanted, 9) + "\"/></PARAMS>");
        p->setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_FLOAT_EQ (get (*p, id), wanted) << id;
    }
}

TEST (OpampPairing, ModeIsTheMasterOfThePair)
{
    auto p = makeProcessor();
    WriteCounter bypassWrites (param (*p, "opampBypass"));

    struct Step { const char* action; const char* id; float value; float mode, bypass; int writes; };
    const Step steps[] = {
        { "Retro", "opampMode", 1.0f, 1.0f, 0.0f, 1 },      // one bypass write even though it already matches
        { "bypass on", "opampBypass", 1.0f, 2.0f, 1.0f, 2 }, // Retro + bypass on -> Bypass
        { "bypass off", "opampBypass", 0.0f, 0.0f, 0.0f, 3 },// -> On, not back to Retro
        { "Bypass", "opampMode", 2.0f, 2.0f, 1.0f, 4 },
        { "On", "opampMode", 0.0f, 0.0f, 0.0f, 5 },
        { "bypass off again", "opampBypass", 0.0f, 0.0f, 0.0f, 6 },
    };
    for (const auto& s : steps)
    {
        set (*p, s.id, s.value);
        EXPECT_EQ (get (*p, "opampMode"), s.mode) << s.action;
        EXPECT_EQ (get (*p, "opampBypass"), s.bypass) << s.action;
        // The processor's own write is announced once the call has returned.
        pumpUntil ([&] { return bypassWrites.writes.load() >= s.writes; });
        EXPECT_EQ (bypassWrites.writes.load(), s.writes) << s.action;
    }

    // A chunk whose stored bypass contradicts its mode: the mode wins.
    for (auto contradiction : { std::pair { 1, 1 }, std::pair { 2, 0 } })
    {
        auto chunk = tvtest::xmlChunk ("<PARAMS><PARAM id=\"opampMode\" value=\"" + juce::String (contradiction.first)
                                       + "\"/><PARAM id=\"opampBypass\" value=\"" + juce::String (contradiction.second)
                                       + "\"/></PARAMS>");
        p->setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ (get (*p, "opampBypass"), get (*p, "opampMode") == 2.0f ? 1.0f : 0.0f);
        EXPECT_FALSE (Access::reactions (*p).isPairingOpamp());
    }
}

// What one parameter reports to its listeners (as a host hears it), in order, with the thread.
struct ReportLog : juce::AudioProcessorParameter::Listener
{
    explicit ReportLog (juce::RangedAudioParameter& p) : param (p) { param.addListener (this); }
    ~ReportLog() override { param.removeListener (this); }
    void parameterValueChanged (int, float value) override { add ("change " + juce::String (param.convertFrom0to1 (value))); }
    void parameterGestureChanged (int, bool starting) override { add (starting ? "begin" : "end"); }
    void add (const juce::String& report)
    {
        std::lock_guard<std::mutex> g (lock);
        reports.add (report);
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    }
    juce::StringArray all() const
    {
        std::lock_guard<std::mutex> g (lock);
        return reports;
    }
    juce::RangedAudioParameter& param;
    mutable std::mutex lock;
    juce::StringArray reports;
    bool onMessageThread = true;
};

// A write the processor makes in reaction to another parameter or to a rate changes its parameter
// at once (and the saved state with it) but reports nothing inside the call that caused it: the
// format wrapper would drop or misplace it there. Once the call has returned, the message thread
// announces it as a gesture of its own, which starts no other reaction. Whether the call came on
// the message thread or on another one (a host's audio or state thread).
TEST (ReactionAnnouncements, EachWriteIsAGestureOfItsOwnOnceTheCallHasReturned)
{
    struct Case
    {
        const char* what;
        std::function<void (Processor&)> before, action;
        const char* written;
        float expected;
        const char* unchanged;   // the parameter the action set, which the announcement leaves
        float unchangedValue;
    };
    const auto restoreBandAt40k = [] (Processor& p) {
        const auto chunk = tvtest::xmlChunk ("<PARAMS><PARAM id=\"preBand0FreqHz\" value=\"40000\"/></PARAMS>");
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    };
    const Case cases[] = {
        { "OpAmp mode to Bypass", nullptr, [] (Processor& p) { set (p, "opampMode", 2.0f); }, "opampBypass", 1.0f, "opampMode", 2.0f },
        { "OpAmp mode back to On", [] (Processor& p) { set (p, "opampMode", 2.0f); },
          [] (Processor& p) { set (p, "opampMode", 0.0f); }, "opampBypass", 0.0f, "opampMode", 0.0f },
        { "OpAmp mode to Retro, bypass already off", nullptr, [] (Processor& p) { set (p, "opampMode", 1.0f); }, "opampBypass", 0.0f, "opampMode", 1.0f },
        { "OpAmp bypass on", nullptr, [] (Processor& p) { set (p, "opampBypass", 1.0f); }, "opampMode", 2.0f, "opampBypass", 1.0f },
        { "OpAmp bypass off", [] (Processor& p) { set (p, "opampBypass", 1.0f); },
          [] (Processor& p) { set (p, "opampBypass", 0.0f); }, "opampMode", 0.0f, "opampBypass", 0.0f },
        { "oversampling 2x to 1x", [] (Processor& p) { setFactorIndex (p, 1); p.prepareToPlay (48000.0, 512); set (p, "preBand0FreqHz", 40000.0f); },
          [] (Processor& p) { setFactorIndex (p, 0); }, "preBand0FreqHz", 23999.0f, "oversampling", 0.0f },
        { "first prepare after a restore", restoreBandAt40k,
          [] (Processor& p) { p.prepareToPlay (48000.0, 512); }, "preBand0FreqHz", 23999.0f, "oversampling", 0.0f },
    };

    for (const bool offThread : { false, true })
        for (const auto& c : cases)
        {
            const auto what = juce::String (c.what) + (offThread ? ", on another thread" : ", on the message thread");
            auto p = makeProcessor();
            if (c.before)
            {
                c.before (*p);
                pumpUntil ([&] { return ! Access::reactions (*p).isAnnouncementOwed(); });
            }

            ReportLog log (param (*p, c.written));
            if (offThread)
                std::thread ([&] { c.action (*p); }).join();
            else
                c.action (*p);

            EXPECT_EQ (get (*p, c.written), c.expected) << what;
            EXPECT_TRUE (log.all().isEmpty()) << what << ": reported inside the call: " << log.all().joinIntoString (", ");
            EXPECT_EQ (savedValue (*p, c.written), c.expected) << what << ": the saved state misses the write";

            ASSERT_TRUE (pumpUntil ([&] { return log.all().size() >= 3; })) << what << ": never announced";
            pumpUntil ([] { return false; }, 60);
            const juce::StringArray announced { "begin", "change " + juce::String (c.expected), "end" };
            EXPECT_EQ (log.all(), announced) << what << ": " << log.all().joinIntoString (", ");
            EXPECT_TRUE (log.onMessageThread) << what;
            EXPECT_EQ (get (*p, c.written), c.expected) << what;
            EXPECT_EQ (get (*p, c.unchanged), c.unchangedValue) << what << ": the announcement started another reaction";
            EXPECT_EQ (savedValue (*p, c.written), c.expected) << what;
        }
}

TEST (FrequencyLimit, ClampsBelowTheProcessingNyquistAfterPrepare)
{
    struct Case { double rate; int index; float stored, expected; };
    for (auto c : { Case { 44100, 0, 30000, 22049 }, Case { 44100, 1, 30000, 30000 }, Case { 48000, 0, 23999, 23999 },
                    Case { 96000, 0, 30000, 30000 } })
    {
        auto p = makeProcessor();
        p->prepareToPlay (c.rate, 512);
        auto src = makeProcessor();
        setFactorIndex (*src, c.index);
        set (*src, "outBand7FreqHz", c.stored);
        set (*src, "preBand0FreqHz", c.stored);
        const auto chunk = tvtest::savedState (*src);
        p->setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ (get (*p, "outBand7FreqHz"), c.expected) << c.rate << " index " << c.index;
        EXPECT_EQ (get (*p, "preBand0FreqHz"), c.expected);
        EXPECT_EQ (get (*p, "preBand1FreqHz"), 125.0f);
    }

    // 4x -> 1x at 48 kHz lowers to 23999; back to 4x does not raise it.
    auto p = makeProcessor();
    setFactorIndex (*p, 2);
    p->prepareToPlay (48000.0, 512);
    set (*p, "clipBand3FreqHz", 60000.0f);
    setFactorIndex (*p, 0);
    EXPECT_EQ (get (*p, "clipBand3FreqHz"), 23999.0f);
    setFactorIndex (*p, 2);
    EXPECT_EQ (get (*p, "clipBand3FreqHz"), 23999.0f);
}

TEST (FrequencyLimit, WaitsForTheFirstPrepareOnRestore)
{
    auto src = makeProcessor();
    set (*src, "outBand7FreqHz", 30000.0f);
    const auto chunk = tvtest::savedState (*src);

    // A wrapper's placeholder rate before the first prepare does not lower the band.
    auto p = makeProcessor();
    p->setRateAndBufferSizeDetails (44100.0, 1024);
    p->setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (get (*p, "outBand7FreqHz"), 30000.0f);
    setFactorIndex (*p, 1);
    setFactorIndex (*p, 0);
    EXPECT_EQ (get (*p, "outBand7FreqHz"), 30000.0f);
    p->setRateAndBufferSizeDetails (96000.0, 512);
    p->prepareToPlay (96000.0, 512);
    EXPECT_EQ (get (*p, "outBand7FreqHz"), 30000.0f);

    auto q = makeProcessor();
    q->setStateInformation (chunk.getData(), (int) chunk.getSize());
    q->setRateAndBufferSizeDetails (44100.0, 512);
    q->prepareToPlay (44100.0, 512);
    EXPECT_EQ (get (*q, "outBand7FreqHz"), 22049.0f);
}
} // namespace
