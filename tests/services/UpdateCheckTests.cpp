#include "product/ProductInfo.h"
#include "services/ProductLinks.h"
#include "services/ServiceHooks.h"
#include "services/UpdateCheck.h"
#include "CurlTestTrust.h"
#include "IllFormedUtf8.h"
#include "ServicesTestSupport.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <future>
#include <sys/stat.h>

namespace
{
using svctest::LocalHttpServer;
using svctest::TempFolder;

TEST (VersionTriple, ParsesAndOrders)
{
    struct Row { const char* text; int major, minor, patch; };
    for (const auto& r : std::vector<Row> { { "3.2.58", 3, 2, 58 }, { "1.1", 1, 1, 0 }, { "2", 2, 0, 0 },
                                            { " 3.2.58-beta ", 3, 2, 58 }, { "", 0, 0, 0 }, { "x.y.z", 0, 0, 0 },
                                            { "-1.2.3", -1, 2, 3 }, { "1.2.3.4", 1, 2, 3 } })
    {
        const auto v = parseVersionTriple (r.text);
        EXPECT_EQ (v.major, r.major) << r.text;
        EXPECT_EQ (v.minor, r.minor) << r.text;
        EXPECT_EQ (v.patch, r.patch) << r.text;
    }

    EXPECT_TRUE ((VersionTriple { 3, 2, 58 } < VersionTriple { 3, 2, 100 }));
    EXPECT_TRUE ((VersionTriple { 0, 99, 99 } < VersionTriple { 1, 0, 0 }));
    EXPECT_TRUE ((VersionTriple { -1, 5, 5 } < VersionTriple { 0, 0, 0 }));
    EXPECT_FALSE ((VersionTriple { 3, 2, 58 } < VersionTriple { 3, 2, 58 }));
}

std::string nested (int depth, const std::string& inner = "1")
{
    return std::string (static_cast<size_t> (depth), '[') + inner + std::string (static_cast<size_t> (depth), ']');
}

TEST (VersionDocument, Table)
{
    // Against a local version of the table's own, not the product's.
    const VersionTriple local { 3, 2, 58 };
    struct Row { const char* name; std::string doc; bool newer; };
    const std::vector<Row> rows {
        { "newer patch", R"({"tolvanes_vintrey_version_win": "3.2.59"})", true },
        { "same", R"({"tolvanes_vintrey_version_win": "3.2.58"})", false },
        { "older", R"({"tolvanes_vintrey_version_win": "3.1.99"})", false },
        { "numeric, not text, order", R"({"tolvanes_vintrey_version_win": "3.2.100"})", true },
        { "newer minor", R"({"tolvanes_vintrey_version_win": "3.3"})", true },
        { "suffix ignored", R"({"tolvanes_vintrey_version_win": "3.2.58-beta"})", false },
        { "blank _win falls back", R"({"tolvanes_vintrey_version_win": "  ", "tolvanes_vintrey_version": "3.3"})", true },
        { "empty _win falls back", R"({"tolvanes_vintrey_version_win": "", "tolvanes_vintrey_version": "3.2.57"})", false },
        { "_win wins over the plain member", R"({"tolvanes_vintrey_version_win": "3.2.58", "tolvanes_vintrey_version": "9"})", false },
        { "number member", R"({"tolvanes_vintrey_version_win": 3.3})", true },
        { "object form newer", R"({"tolvanes_vintrey": {"major": 3, "minor": 2, "win": 59}})", true },
        { "object form same", R"({"tolvanes_vintrey": {"major": 3, "minor": 2, "win": 58}})", false },
        { "object form missing members", R"({"tolvanes_vintrey": {"major": 4}})", true },
        { "object form strings", R"({"tolvanes_vintrey": {"major": "3", "minor": "3", "win": "0"}})", true },
        { "object form huge number", R"({"tolvanes_vintrey": {"major": 1e300, "minor": 0, "win": 0}})", true },
        { "object form huge negative", R"({"tolvanes_vintrey": {"major": -1e300, "minor": 0, "win": 0}})", false },
        { "not an object", R"({"tolvanes_vintrey": 5})", false },
        { "nothing known", R"({"other": "9.9.9"})", false },
        { "empty body", "", false },
        { "blank body", "   \n", false },
        { "HTML page", "<html><body><h1>404 Not Found</h1></body></html>", false },
        { "top-level array", R"([{"tolvanes_vintrey_version_win": "9.0.0"}])", false },
        { "null", "null", false },
        { "number", "2", false },
        { "string", R"("9.9.9")", false },
        { "truncated JSON", R"({"tolvanes_vintrey_version_win": "3.2.5)", false },
        { "wrong member type: array", R"({"tolvanes_vintrey_version_win": ["2.0.0"]})", false },
        { "wrong member type: bool", R"({"tolvanes_vintrey_version_win": false})", false },
    };

    for (const auto& r : rows)
        EXPECT_EQ (updatecheck::isNewerThan (juce::String::fromUTF8 (r.doc.data(), static_cast<int> (r.doc.size())), local), r.newer) << r.name;
}

TEST (VersionDocument, SizeAndNestingLimits)
{
    const std::string head = R"({"tolvanes_vintrey_version_win": "999.0.0", "pad": ")";
    const std::string tail = "\"}";
    auto padded = [&] (size_t total) { return head + std::string (total - head.size() - tail.size(), 'x') + tail; };

    EXPECT_TRUE (isRemoteVersionNewer (padded (64 * 1024)));
    EXPECT_FALSE (isRemoteVersionNewer (padded (64 * 1024 + 1)));

    // The document object is level 1: 31 more levels are allowed, 32 are not.
    const std::string member = R"({"tolvanes_vintrey_version_win": "999.0.0", "x": )";
    EXPECT_TRUE (isRemoteVersionNewer (member + nested (31) + "}"));
    EXPECT_FALSE (isRemoteVersionNewer (member + nested (32) + "}"));
    EXPECT_TRUE (isRemoteVersionNewer (member + "{\"a\":" + nested (30) + "}}"));
    EXPECT_FALSE (isRemoteVersionNewer (member + "{\"a\":" + nested (31) + "}}"));

    // Brackets inside strings (with escaped quotes) are text, not nesting.
    EXPECT_TRUE (isRemoteVersionNewer (member + "\"\\\"" + std::string (100, '[') + "\"}"));
    EXPECT_TRUE (updatecheck::nestingWithinLimit ("\"[[[[\"", 0));
    EXPECT_FALSE (updatecheck::nestingWithinLimit ("[\"]\"]", 0));
}

// Deep nesting overflows the JSON parser's stack; the check must refuse it before parsing. Run in
// a child process so that a crash fails this test instead of ending the run.
TEST (VersionDocument, DeepNestingDoesNotReachTheParser)
{

    EXPECT_EXIT (
        {
            const auto deep = nested (60000);                    // 120 000 bytes
            const auto deepUnderCap = std::string (60000, '[');   // under the 64 KiB cap
            const bool a = isRemoteVersionNewer (deepUnderCap);
            const bool b = isRemoteVersionNewer (deep);
            std::_Exit ((! a && ! b) ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}

// Deep nesting hidden from a screen that tells strings apart otherwise than the parser does: a
// '"' inside a single-quoted string, and a '"' that the parser reads as a number's first digit
// after '-'. Both are under the size cap; each is refused, in memory and through the whole check
// against the local server.
TEST (VersionDocument, NestingHiddenBehindQuotesDoesNotReachTheParser)
{
    const std::string deep (65000, '[');
    const std::string attacks[] = {
        R"({"tolvanes_vintrey_version_win": '"', "x": )" + deep,
        R"({"tolvanes_vintrey_version_win": "1.0.59", "x": -" , "y": )" + deep + "\"",
    };
    for (const auto& attack : attacks)
    {
        ASSERT_LT (attack.size(), 65536u);
        EXPECT_EXIT (
            {
                const auto text = juce::String::fromUTF8 (attack.data(), (int) attack.size());
                const bool inMemory = isRemoteVersionNewer (text);
                LocalHttpServer server;
                juce::DynamicObject::Ptr rule (new juce::DynamicObject());
                rule->setProperty ("path", "/installer-version.json");
                rule->setProperty ("status", 200);
                rule->setProperty ("body", text);
                juce::DynamicObject::Ptr rules (new juce::DynamicObject());
                rules->setProperty ("rules", juce::Array<juce::var> { juce::var (rule.get()) });
                server.setRules (juce::JSON::toString (juce::var (rules.get())));
                const bool served = server.running();
                const bool fetched = updatecheck::fetchNewerVersionAvailable (server.base());
                const bool requested = server.requests().size() == 1;
                server.stop(); // it holds this child's output: the test waits for it to close
                std::_Exit ((served && requested && ! inMemory && ! fetched) ? 0 : 1);
            },
            ::testing::ExitedWithCode (0), "");
    }
}

TEST (VersionDocument, NestingScreenReadsStringsAsTheParserDoes)
{
    struct Row { const char* name; std::string text; int limit; bool within; };
    const std::vector<Row> rows {
        { "brackets in a double-quoted string", R"(["[[[[{{"])", 1, true },
        { "brackets in a single-quoted string", R"(['[[[[{{'])", 1, true },
        { "double quote in a single-quoted string", R"(['"', [[1]]])", 2, false },
        { "single quote in a double-quoted string", R"(["'", [[1]]])", 2, false },
        { "escaped double quote", R"(["\"[[", 1])", 1, true },
        { "escaped single quote", R"(['\'[[', 1])", 1, true },
        { "escaped backslash ends the string", R"(["\\", [[1]]])", 2, false },
        { "unicode escape", R"(["\u005b[[", 1])", 1, true },
        { "bad unicode escape", R"(["\u00G0"])", 5, false },
        { "unterminated double-quoted string", R"(["abc)", 5, false },
        { "unterminated single-quoted string", R"(['abc)", 5, false },
        { "escaped quote at the end", R"(["abc\"])", 5, false },
        { "quote read as a number's first digit", R"([-" , [[1]]])", 2, false },
        { "quote after '-' and blanks", "[- \t\n' , [[1]]]", 2, false },
        { "'-' at the end", "[-", 5, false },
        { "'-' and blanks at the end", "[-  ", 5, false },
        { "negative number", "[-1, [[1]]]", 3, true },
        { "'-' before a letter", "[-x]", 5, false },
        { "18 integer digits", "[123456789012345678, -123456789012345678.5]", 5, true },
        { "19 integer digits: the parser's sum overflows", "[1234567890123456789]", 5, false },
        { "an exponent of 9 digits", "[1.5e-123456789, 2E+000000001]", 5, true },
        { "an exponent of 10 digits: its sum overflows", "[1e4294967297]", 5, false },
        { "exactly at the limit", "[[[]]]", 3, true },
        { "one over the limit", "[[[[]]]]", 3, false },
        { "nothing but the first object is read", "[[]] [[[[", 2, true },
        { "nor an unterminated string after it", "[[]] \"[[", 2, true },
        { "text before the first bracket: nothing is read", "x[[[[", 2, true },
    };
    for (const auto& r : rows)
        EXPECT_EQ (updatecheck::nestingWithinLimit (juce::String::fromUTF8 (r.text.data(), (int) r.text.size()), r.limit), r.within)
            << r.name;
}

// A reference for how deep juce::JSON::parse (JUCE 7.0.5) nests before it finishes or gives up:
// the parser's grammar written out again (which character starts a string where, escapes, what
// ends a number, what it refuses), recording the deepest object or array it opens.
class ParserDepth
{
public:
    explicit ParserDepth (const juce::String& text) : p (text.getCharPointer()) {}

    bool run() // whether the parser reads the whole document
    {
        try
        {
            blanks();
            if (take ('{'))
                object();
            else if (take ('['))
                array();
            else if (*p != 0)
                stop();
            return true;
        }
        catch (const Stop&)
        {
            return false;
        }
    }

    int deepest = 0;
    bool readsPastEnd = false; // a '-' at the end: the parser itself would read past the text
    bool startsWithDigits = true; // every number starts with a digit (the screen refuses others)

private:
    struct Stop {};
    juce::String::CharPointerType p;
    int depth = 0;

    [[noreturn]] static void stop() { throw Stop(); }
    juce::juce_wchar next() { return p.getAndAdvance(); }
    void blanks() { p = p.findEndOfWhitespace(); }
    bool take (char c)
    {
        if (*p != (juce::juce_wchar) c)
            return false;
        ++p;
        return true;
    }

    void value()
    {
        blanks();
        const auto start = p;
        const auto c = next();
        if (c == '{') object();
        else if (c == '[') array();
        else if (c == '"' || c == '\'') string (c);
        else if (c == '-') { blanks(); number(); }
        else if (c >= '0' && c <= '9') { p = start; number(); }
        else if (c == 't') literal ("rue");
        else if (c == 'f') literal ("alse");
        else if (c == 'n') literal ("ull");
        else stop();
    }

    void literal (const char* rest)
    {
        for (; *rest != 0; ++rest)
            if (! take (*rest))
                stop();
    }

    void number()
    {
        const auto start = p;
        const auto first = next();
        if (first == 0) // taken as the first digit, whatever it is
        {
            readsPastEnd = true;
            stop();
        }
        startsWithDigits = startsWithDigits && first >= '0' && first <= '9';
        for (;;)
        {
            const auto before = p;
            const auto c = next();
            if (c >= '0' && c <= '9')
                continue;
            if (c == 'e' || c == 'E' || c == '.')
            {
                p = start;
                juce::CharacterFunctions::readDoubleValue (p);
                return;
            }
            if (juce::CharacterFunctions::isWhitespace (c) || c == ',' || c == '}' || c == ']' || c == 0)
            {
                p = before;
                return;
            }
            stop();
        }
    }

    bool string (juce::juce_wchar quote) // returns whether it held anything
    {
        bool any = false;
        for (;;)
        {
            auto c = next();
            if (c == quote)
                return any;
            if (c == '\\')
            {
                c = next();
                if (c == 'u')
                {
                    c = 0;
                    for (int i = 0; i < 4; ++i)
                    {
                        const int d = juce::CharacterFunctions::getHexDigitValue (next());
                        if (d < 0)
                            stop();
                        c = (c << 4) + (juce::juce_wchar) d;
                    }
                }
            }
            if (c == 0)
                stop();
            any = true;
        }
    }

    void object()
    {
        deepest = std::max (deepest, ++depth);
        for (;;)
        {
            blanks();
            const auto c = next();
            if (c == '}')
                break;
            if (c != '"' || ! string ('"')) // names in double quotes only, never empty
                stop();
            blanks();
            if (next() != ':')
                stop();
            value();
            blanks();
            if (take (','))
                continue;
            if (take ('}'))
                break;
            stop();
        }
        --depth;
    }

    void array()
    {
        deepest = std::max (deepest, ++depth);
        for (;;)
        {
            blanks();
            if (take (']'))
                break;
            if (*p == 0)
                stop();
            value();
            blanks();
            if (take (','))
                continue;
            if (take (']'))
                break;
            stop();
        }
        --depth;
    }
};

int depthOf (const juce::var& v)
{
    int inner = 0;
    if (auto* a = v.getArray())
    {
        for (auto& e : *a)
            inner = std::max (inner, depthOf (e));
        return inner + 1;
    }
    if (auto* o = v.getDynamicObject())
    {
        for (auto& m : o->getProperties())
            inner = std::max (inner, depthOf (m.value));
        return inner + 1;
    }
    return 0;
}

// Documents in the parser's own dialect (both quote characters, escapes, '-' before anything),
// some of them damaged afterwards.
struct DocumentMaker
{
    juce::Random random { 20260304 };
    int keys = 0; // names are made unique: a repeated name replaces the earlier value

    std::string pick (std::initializer_list<const char*> options)
    {
        return *(options.begin() + random.nextInt ((int) options.size()));
    }

    std::string string (char quote)
    {
        std::string s (1, quote);
        for (int n = random.nextInt (6); --n >= 0;)
        {
            const std::string piece = pick ({ "[", "]", "{", "}", "a", " ", "-", "\\\\", "\\u005b", "\\n", "\"", "'", "\\\"", "\\'" });
            s += piece == std::string (1, quote) ? "\\" + piece : piece; // its own quote, escaped
        }
        return s + quote;
    }

    std::string value (int depth)
    {
        switch (random.nextInt (depth >= 6 ? 6 : 10))
        {
            case 0: return std::to_string (random.nextInt (1000));
            case 1: return "-" + pick ({ "1", "2.5", "\"", "'", "[", "{", "\\", "x", "-" }) + pick ({ "", "7", " ", ".5", "e" });
            case 2: return string ('"');
            case 3: return string ('\'');
            case 4: return pick ({ "true", "false", "null", "1e-5", "-0.25" });
            case 5: return pick ({ "[]", "{}" });
            case 6: case 7:
            {
                std::string a = "[";
                for (int n = random.nextInt (4); --n >= 0;)
                    a += value (depth + 1) + (n > 0 ? pick ({ ",", " , " }) : "");
                return a + "]";
            }
            default:
            {
                std::string o = "{";
                for (int n = random.nextInt (4); --n >= 0;)
                    o += "\"" + std::to_string (++keys) + string ('"').substr (1) + ":" + value (depth + 1) + (n > 0 ? "," : "");
                return o + "}";
            }
        }
    }

    std::string document()
    {
        std::string d = random.nextBool() ? "[" + value (1) + "]" : "{\"k\": " + value (1) + "}";
        // Some are damaged: a character removed, inserted or replaced, or the end cut off.
        static const char alphabet[] = "[]{}\"'\\-, :a1u";
        for (int n = random.nextInt (3); --n >= 0 && ! d.empty();)
        {
            const auto at = (size_t) random.nextInt ((int) d.size());
            const char c = alphabet[random.nextInt ((int) sizeof (alphabet) - 1)];
            switch (random.nextInt (4))
            {
                case 0: d.erase (at, 1); break;
                case 1: d.insert (at, 1, c); break;
                case 2: d[at] = c; break;
                default: d.resize (at); break;
            }
        }
        return d;
    }
};

TEST (VersionDocument, NestingScreenAgreesWithTheParserOnGeneratedDocuments)
{
    // The parser's own assertions (a number starting with a non-digit, an empty property name)
    // would only be logged: keep them out of the test output.
    struct QuietLogger : juce::Logger
    {
        QuietLogger() { juce::Logger::setCurrentLogger (this); }
        ~QuietLogger() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String&) override {}
    } quiet;

    DocumentMaker maker;
    int readableCount = 0;
    for (int n = 0; n < 20000; ++n)
    {
        const std::string doc = maker.document();
        const auto text = juce::String::fromUTF8 (doc.data(), (int) doc.size());
        ParserDepth reference (text);
        const bool readable = reference.run();
        if (! reference.readsPastEnd)
        {
            // The reference is checked against the parser itself: same verdict, same depth.
            juce::var parsed;
            ASSERT_EQ (juce::JSON::parse (text, parsed).wasOk(), readable) << doc;
            if (readable)
            {
                ASSERT_EQ (depthOf (parsed), reference.deepest) << doc;
            }
        }
        readableCount += readable ? 1 : 0;
        for (int limit = 0; limit <= 6; ++limit)
        {
            const bool within = updatecheck::nestingWithinLimit (text, limit);
            // Never lets through what the parser nests deeper than the limit, and lets through
            // everything the parser reads within it whose numbers start with a digit.
            if (within)
            {
                ASSERT_LE (reference.deepest, limit) << doc;
            }
            if (readable)
            {
                ASSERT_EQ (within, reference.deepest <= limit && reference.startsWithDigits) << doc;
            }
        }
    }
    EXPECT_GT (readableCount, 5000); // enough readable documents to compare
}

struct GateFixture : ::testing::Test
{
    TempFolder tmp;
    juce::File settings = tmp["PardelAudio/Tolvane Vintrey/update_check.settings"];

    juce::String value (const char* key)
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Tolvane Vintrey";
        juce::PropertiesFile p (settings, o);
        return p.getValue (key, "<none>");
    }

    void write (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        settings.getParentDirectory().createDirectory();
        settings.deleteFile();
        juce::PropertiesFile::Options o;
        o.applicationName = "Tolvane Vintrey";
        o.millisecondsBeforeSaving = -1;
        juce::PropertiesFile p (settings, o);
        for (auto& v : values)
            p.setValue (v.first, v.second);
        ASSERT_TRUE (p.save());
    }
};

TEST_F (GateFixture, DailyGateTable)
{
    struct Row
    {
        const char* name;
        const char* day;        // nullptr: no such key
        const char* version;
        bool gate;
        const char* dayAfter;
        const char* newerAfter;
        const char* versionAfter;
    };
    const std::vector<Row> rows {
        { "no record", nullptr, nullptr, true, "2026-03-04", "<none>", "<none>" },
        { "old day", "2026-03-03", product::version, true, "2026-03-04", "<none>", "<none>" },
        { "future day", "2026-03-05", "", true, "2026-03-04", "<none>", "<none>" },
        { "today, started, no answer", "2026-03-04", nullptr, false, "2026-03-04", "<none>", "<none>" },
        { "today, this version's answer", "2026-03-04", product::version, false, "2026-03-04", "1", product::version },
        { "today, another version's answer", "2026-03-04", "0.0.1", true, "2026-03-04", "<none>", "0.0.1" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        settings.deleteFile();
        if (r.day != nullptr)
        {
            if (r.version != nullptr)
                write ({ { "lastUpdateCheckDay", r.day }, { "lastUpdateCheckNewer", "1" }, { "lastUpdateCheckLocalVersion", r.version } });
            else
                write ({ { "lastUpdateCheckDay", r.day } });
        }

        EXPECT_EQ (updatecheck::beginDailyUpdateCheck (settings, "2026-03-04"), r.gate);
        EXPECT_EQ (value ("lastUpdateCheckDay"), juce::String (r.dayAfter));
        EXPECT_EQ (value ("lastUpdateCheckNewer"), juce::String (r.newerAfter));
        EXPECT_EQ (value ("lastUpdateCheckLocalVersion"), juce::String (r.versionAfter));
    }
}

TEST_F (GateFixture, OneDayOfEditors)
{
    bool newer = false;
    EXPECT_FALSE (updatecheck::readCachedUpdateResult (settings, "2026-03-04", newer));

    EXPECT_TRUE (updatecheck::beginDailyUpdateCheck (settings, "2026-03-04"));    // first editor: check
    EXPECT_FALSE (updatecheck::beginDailyUpdateCheck (settings, "2026-03-04"));   // second editor before the answer
    EXPECT_FALSE (updatecheck::readCachedUpdateResult (settings, "2026-03-04", newer));   // no pill yet

    updatecheck::storeUpdateResult (settings, "2026-03-04", true);
    EXPECT_FALSE (updatecheck::beginDailyUpdateCheck (settings, "2026-03-04"));
    newer = false;
    EXPECT_TRUE (updatecheck::readCachedUpdateResult (settings, "2026-03-04", newer));
    EXPECT_TRUE (newer);

    // The next day the cached answer is stale and a new check starts.
    EXPECT_FALSE (updatecheck::readCachedUpdateResult (settings, "2026-03-05", newer));
    EXPECT_TRUE (updatecheck::beginDailyUpdateCheck (settings, "2026-03-05"));
    updatecheck::storeUpdateResult (settings, "2026-03-05", false);
    newer = true;
    EXPECT_TRUE (updatecheck::readCachedUpdateResult (settings, "2026-03-05", newer));
    EXPECT_FALSE (newer);
}

TEST_F (GateFixture, CachedAnswerNeedsTodayAValidValueAndThisVersion)
{
    struct Row { const char* day; const char* newer; const char* version; bool valid; };
    const char* const own = product::version;
    for (const auto& r : std::vector<Row> { { "2026-03-04", "1", own, true }, { "2026-03-04", "0", own, true },
                                            { "2026-03-03", "1", own, false }, { "2026-03-04", "yes", own, false },
                                            { "2026-03-04", "", own, false }, { "2026-03-04", "1", "0.0.1", false } })
    {
        write ({ { "lastUpdateCheckDay", r.day }, { "lastUpdateCheckNewer", r.newer }, { "lastUpdateCheckLocalVersion", r.version } });
        bool newer = false;
        EXPECT_EQ (updatecheck::readCachedUpdateResult (settings, "2026-03-04", newer), r.valid) << r.day << r.newer << r.version;
        EXPECT_EQ (newer, r.valid && juce::String (r.newer) == "1");
    }
}

TEST_F (GateFixture, BrokenSettingsFilesNeverThrow)
{
    // Garbage in the file: read as empty, the gate opens and the file is rewritten.
    settings.getParentDirectory().createDirectory();
    settings.replaceWithText ("\x01\x02 not xml <<<");
    EXPECT_TRUE (updatecheck::beginDailyUpdateCheck (settings, "2026-03-04"));
    EXPECT_EQ (value ("lastUpdateCheckDay"), juce::String ("2026-03-04"));

    // XML the framework's parser cannot finish: it never returns on text after a processing
    // instruction inside an element, and recurses once per level. Both read as empty too (today's
    // record inside them is not taken), so the gate opens.
    const juce::String today = R"(<VALUE name="lastUpdateCheckDay" val="2026-03-04"/>)";
    for (const auto& text : { "<PROPERTIES><?pi?>x" + today + "</PROPERTIES>",
                              "<PROPERTIES>" + today + juce::String::repeatedString ("<a>", 20000) + "</PROPERTIES>" })
    {
        settings.replaceWithText (text);
        EXPECT_TRUE (updatecheck::beginDailyUpdateCheck (settings, "2026-03-04")) << text.substring (0, 40);
        EXPECT_EQ (value ("lastUpdateCheckDay"), juce::String ("2026-03-04"));
    }

    // A folder in the file's place, and a regular file in the folder's place: nothing can be
    // saved, so the gate opens on every call and no answer is ever cached.
    TempFolder other;
    const auto dirInPlace = other["a/update_check.settings"];
    dirInPlace.createDirectory();
    const auto blockedParent = other["file"].getChildFile ("update_check.settings");
    other["file"].replaceWithText ("x");

    for (const auto& f : { dirInPlace, blockedParent })
    {
        EXPECT_TRUE (updatecheck::beginDailyUpdateCheck (f, "2026-03-04"));
        EXPECT_TRUE (updatecheck::beginDailyUpdateCheck (f, "2026-03-04"));
        updatecheck::storeUpdateResult (f, "2026-03-04", true);
        bool newer = false;
        EXPECT_FALSE (updatecheck::readCachedUpdateResult (f, "2026-03-04", newer));
    }
    EXPECT_TRUE (dirInPlace.isDirectory());
    EXPECT_EQ (other["file"].loadFileAsString(), juce::String ("x"));
}

// The settings file is read like the consent files: a FIFO there never blocks the message
// thread, a link is not followed, and a file too big to be one is not read. Each reads as an
// empty file, and the next save puts a regular file in its place (the link's target untouched).
TEST_F (GateFixture, OnlyARegularFileOfItsOwnIsRead)
{
    TempFolder other;
    const auto target = other["update_check.settings"];
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Tolvane Vintrey";
        juce::PropertiesFile p (target, o);
        p.setValue ("lastUpdateCheckDay", "2026-03-04");
        p.setValue ("lastUpdateCheckNewer", "1");
        p.setValue ("lastUpdateCheckLocalVersion", product::version);
        ASSERT_TRUE (p.save());
    }
    const auto targetText = target.loadFileAsString();
    const auto oversize = targetText.replace ("<PROPERTIES>", "<PROPERTIES>\n" + juce::String::repeatedString (" ", 70000));

    struct Row { const char* name; std::function<void()> make; };
    const Row rows[] = {
        { "FIFO", [&] { ASSERT_EQ (::mkfifo (settings.getFullPathName().toRawUTF8(), 0600), 0); } },
        { "link to a settings file", [&] { ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), settings.getFullPathName().toRawUTF8()), 0); } },
        { "over 64 KiB", [&] { ASSERT_TRUE (settings.replaceWithText (oversize)); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        settings.getParentDirectory().createDirectory();
        ::unlink (settings.getFullPathName().toRawUTF8());
        row.make();

        auto pending = std::async (std::launch::async, [this] {
            bool newer = false;
            const bool cached = updatecheck::readCachedUpdateResult (settings, "2026-03-04", newer);
            return std::make_pair (cached, updatecheck::beginDailyUpdateCheck (settings, "2026-03-04"));
        });
        const bool blocked = pending.wait_for (std::chrono::seconds (10)) != std::future_status::ready;
        EXPECT_FALSE (blocked);
        while (pending.wait_for (std::chrono::milliseconds (50)) != std::future_status::ready)
            ::close (::open (settings.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK)); // let a blocked reader go
        const auto [cached, gate] = pending.get();
        EXPECT_FALSE (cached);
        EXPECT_TRUE (gate);

        struct stat st {};
        ASSERT_EQ (::lstat (settings.getFullPathName().toRawUTF8(), &st), 0);
        EXPECT_TRUE (S_ISREG (st.st_mode));
        EXPECT_EQ (value ("lastUpdateCheckDay"), juce::String ("2026-03-04"));
        EXPECT_EQ (value ("lastUpdateCheckNewer"), juce::String ("<none>"));
        EXPECT_EQ (target.loadFileAsString(), targetText);
    }
}

// A settings file holding bytes that are not well-formed UTF-8, anywhere, reads as an empty
// file: no cached answer, and the gate opens (its save then replaces the file).
TEST_F (GateFixture, IllFormedUtf8ReadsAsAnEmptyFile)
{
    for (const auto& row : svctest::illFormedUtf8Table())
    {
        SCOPED_TRACE (row.name);
        const auto bad = svctest::repeatedBytes (row.bytes);
        const auto withNote = [] (const std::string& note) {
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                   "  <VALUE name=\"lastUpdateCheckDay\" val=\"2026-03-04\"/>\n"
                   "  <VALUE name=\"lastUpdateCheckNewer\" val=\"1\"/>\n"
                   "  <VALUE name=\"lastUpdateCheckLocalVersion\" val=\"" + std::string (product::version) + "\"/>\n"
                   "  <VALUE name=\"note\" val=\"" + note + "\"/>\n"
                   "</PROPERTIES>\n";
        };
        // In a value, and after the document (where the parser never looks, but the bytes are
        // still decoded with it).
        for (const auto& text : { withNote (bad), withNote ("") + bad })
        {
            settings.getParentDirectory().createDirectory();
            ASSERT_TRUE (settings.replaceWithData (text.data(), text.size()));

            bool newer = false;
            EXPECT_FALSE (updatecheck::readCachedUpdateResult (settings, "2026-03-04", newer));
            EXPECT_TRUE (updatecheck::beginDailyUpdateCheck (settings, "2026-03-04"));
            EXPECT_EQ (value ("lastUpdateCheckDay"), juce::String ("2026-03-04"));
            EXPECT_EQ (value ("lastUpdateCheckNewer"), juce::String ("<none>"));
        }
    }
}

// A version document that is not well-formed UTF-8 names no version: no update, however new
// the version in it.
TEST (VersionDocument, IllFormedUtf8IsNoUpdate)
{
    for (const auto& row : svctest::illFormedUtf8Table())
    {
        SCOPED_TRACE (row.name);
        const auto bad = svctest::repeatedBytes (row.bytes);
        for (const auto& doc : { "{\"tolvanes_vintrey_version_win\": \"9.0.0" + bad + "\"}",
                                 "{\"note\": \"" + bad + "\", \"tolvanes_vintrey_version\": \"9.0.0\"}",
                                 "{\"tolvanes_vintrey_version\": \"9.0.0\"}\n" + bad })
        {
            juce::MemoryInputStream in (doc.data(), doc.size(), false);
            juce::String text;
            const bool read = updatecheck::readCappedText (in, updatecheck::maxDocumentBytes, text);
            EXPECT_FALSE (read && isRemoteVersionNewer (text));
        }
    }
}

TEST (UpdateSettings, PublicFunctionsUseTheFileUnderHomeAndToday)
{
    const auto home = juce::File (juce::String (::getenv ("HOME")));
    EXPECT_EQ (getUpdateSettingsFile(), home.getChildFile (".config/PardelAudio/Tolvane Vintrey/update_check.settings"));
    EXPECT_EQ (updatecheck::todayText(), juce::Time::getCurrentTime().formatted ("%Y-%m-%d"));

    getUpdateSettingsFile().deleteFile();
    EXPECT_TRUE (beginDailyUpdateCheck());
    storeUpdateResult (true);
    bool newer = false;
    EXPECT_TRUE (readCachedUpdateResult (newer));
    EXPECT_TRUE (newer);
    EXPECT_FALSE (beginDailyUpdateCheck());
    EXPECT_TRUE (getUpdateSettingsFile().loadFileAsString().contains ("lastUpdateCheckLocalVersion"));
}

TEST (CappedReader, Boundaries)
{
    for (int size : { 0, 10, 65536 })
    {
        // The stream reads the block in place: JUCE's copy of an empty block passes memcpy a null pointer.
        juce::MemoryBlock block (static_cast<size_t> (size));
        if (size > 0)
            block.fillWith (' ');   // JUCE's fill of an empty block passes memset a null pointer too
        juce::MemoryInputStream in (block, false);
        juce::String text;
        EXPECT_TRUE (updatecheck::readCappedText (in, 65536, text)) << size;
    }
    juce::MemoryBlock over (65537);
    over.fillWith (' ');
    juce::MemoryInputStream in (over, false);
    juce::String text;
    EXPECT_FALSE (updatecheck::readCappedText (in, 65536, text));

    // A zero byte would end the text early: such a document is refused.
    juce::MemoryInputStream zero ("{\"version\": \"9.9.9\"}\0", 21, false);
    EXPECT_FALSE (updatecheck::readCappedText (zero, 65536, text));
}

// The whole check against the local server: document fetched, answer posted.
struct NetworkCase
{
    const char* name;
    std::string rule;   // for the path /installer-version.json
    bool newer;
};

TEST (UpdateCheckNetwork, AnswersFromTheServer)
{
    const std::vector<NetworkCase> cases {
        { "newer document", R"({"status": 200, "body": "{\"tolvanes_vintrey_version_win\": \"999.0.0\"}"})", true },
        { "same version", R"({"status": 200, "body": "{\"tolvanes_vintrey_version_win\": \")" + std::string (product::version) + R"(\"}"})", false },
        { "404 HTML page", R"({"status": 404, "body": "<html>Not here</html>"})", false },
        { "redirect not followed", R"({"redirect": "/moved.json"})", false },
        { "error page holding a newer document", R"({"status": 404, "body": "{\"tolvanes_vintrey_version_win\": \"999.0.0\"}"})", false },
        { "connection closed", R"({"close": true})", false },
        { "10 MiB body", R"({"status": 200, "body_repeat": {"text": "{\"tolvanes_vintrey_version_win\": \"999.0.0\"}", "count": 262144}})", false },
        { "deep nesting", R"({"status": 200, "body_repeat": {"text": "[", "count": 60000}})", false },
    };

    LocalHttpServer server;
    ASSERT_TRUE (server.running());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.setRules (R"({"rules": [{"path": "/installer-version.json", )" + c.rule.substr (1)
                         + R"(, {"path": "/moved.json", "status": 200, "body": "{\"tolvanes_vintrey_version\": \"999.0\"}"}]})");

        std::vector<std::function<void()>> posted;
        std::vector<bool> answers;
        updatecheck::runUpdateCheck (server.base(), [&] (bool n) { answers.push_back (n); },
                                     [&] (std::function<void()> f) { posted.push_back (std::move (f)); });
        ASSERT_EQ (posted.size(), 1u);
        EXPECT_TRUE (answers.empty());   // nothing is called before the message thread runs it
        posted[0]();
        ASSERT_EQ (answers.size(), 1u);
        EXPECT_EQ (answers[0], c.newer);
    }

    const auto requests = server.requests();
    ASSERT_FALSE (requests.empty());
    EXPECT_EQ (requests[0].method, juce::String ("GET"));
    EXPECT_EQ (requests[0].path, juce::String ("/installer-version.json"));
}

TEST (UpdateCheckNetwork, ServerDownAndEmptyCallback)
{
    const auto base = "http://127.0.0.1:" + juce::String (svctest::closedPort());
    int posts = 0;
    bool answer = true;
    updatecheck::runUpdateCheck (base, [&] (bool n) { answer = n; }, [&] (std::function<void()> f) { ++posts; f(); });
    EXPECT_EQ (posts, 1);
    EXPECT_FALSE (answer);

    updatecheck::runUpdateCheck (base, {}, [&] (std::function<void()>) { ++posts; });
    EXPECT_EQ (posts, 1);   // an empty callback posts nothing
}

// An unanswered server: the connection opens, nothing comes back; the check gives up after its
// time-out (about 12 s) with "not newer".
TEST (UpdateCheckNetwork, SilentServerGivesUp)
{
    LocalHttpServer server (R"({"rules": [{"path": "/installer-version.json", "delay": 600}]})");
    ASSERT_TRUE (server.running());
    EXPECT_FALSE (updatecheck::fetchNewerVersionAvailable (server.base()));
}

// The site's certificate is checked: a self-signed local https server is refused.
TEST (UpdateCheckNetwork, UntrustedCertificateIsRefused)
{
    LocalHttpServer server (R"({"rules": [{"path": "/installer-version.json", "status": 200, "body": "{\"tolvanes_vintrey_version_win\": \"9.0.0\"}"}]})", true);
    ASSERT_TRUE (server.running());
    server.useHttpsScheme();
    EXPECT_FALSE (updatecheck::fetchNewerVersionAvailable (server.base()));

    // Control: the server does answer a client that skips the certificate check.
    const auto client = svctest::spawnProgram ({ "/usr/bin/python3", "-c",
        "import ssl, sys, urllib.request\n"
        "ctx = ssl._create_unverified_context()\n"
        "body = urllib.request.urlopen(sys.argv[1], context=ctx, timeout=20).read()\n"
        "sys.exit(0 if b'9.0.0' in body else 1)\n",
        (server.base() + "/installer-version.json").toStdString() });
    const auto status = svctest::waitForChild (client, 30000);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
}

// Against a real https server whose certificate the requests trust: the document is read from a
// success answer at its https address; a redirect of any kind, to plain http or to https, is no
// update, and nothing reaches the address it names (the HTTP client would follow one to http).
TEST (UpdateCheckNetwork, RedirectsAreNotFollowed)
{
    const std::string newerDocument = R"("status": 200, "body": "{\"tolvanes_vintrey_version_win\": \"999.0.0\"}")";
    LocalHttpServer plain (R"({"default": {)" + newerDocument + "}}");
    LocalHttpServer tls ("{}", true);
    ASSERT_TRUE (plain.running());
    ASSERT_TRUE (tls.running());
    tls.useHttpsScheme();
    svctest::ScopedTrustedCertificate trust (tls.certificateFile());

    tls.setRules (R"({"default": {)" + newerDocument + "}}");
    EXPECT_TRUE (updatecheck::fetchNewerVersionAvailable (tls.base())) << "the trusted https server is read";

    for (const int status : { 301, 302, 303, 307, 308 })
        for (const auto& target : { plain.base() + "/moved.json", tls.base() + "/moved.json" })
        {
            // The redirect's own body is a newer document too: it is not read either.
            tls.setRules (R"({"rules": [{"path": "/installer-version.json", "status": )" + std::to_string (status)
                          + R"(, "redirect": ")" + target.toStdString() + R"(", "body": "{\"tolvanes_vintrey_version_win\": \"999.0.0\"}"}],
                              "default": {)" + newerDocument + "}}");
            EXPECT_FALSE (updatecheck::fetchNewerVersionAvailable (tls.base())) << status << " to " << target;
            EXPECT_EQ (svctest::lastCurlRedirectOptions().followLocation, 0) << status << " to " << target;
        }

    EXPECT_TRUE (plain.requests().empty()) << "nothing went out over plain http";
    for (const auto& r : tls.requests())
        EXPECT_EQ (r.path, juce::String ("/installer-version.json"));
}

TEST (UpdateCheckDelivery, AnswerArrivesOnTheMessageThreadAndThrowsAreSwallowed)
{
    LocalHttpServer server (R"({"rules": [{"path": "/installer-version.json", "status": 200, "body": "{\"tolvanes_vintrey_version_win\": \"1.0.60\"}"}]})");
    ASSERT_TRUE (server.running());

    std::atomic<int> calls { 0 };
    bool onMessageThread = false;
    bool answer = false;
    updatecheck::startUpdateCheck (server.base(), [&] (bool n)
    {
        onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        answer = n;
        ++calls;
    });
    ASSERT_TRUE (svctest::pumpMessagesUntil ([&] { return calls.load() > 0; }, 30000));
    EXPECT_TRUE (onMessageThread);
    EXPECT_TRUE (answer);

    std::atomic<bool> thrown { false };
    updatecheck::startUpdateCheck (server.base(), [&] (bool) { thrown = true; throw std::runtime_error ("editor failed"); });
    ASSERT_TRUE (svctest::pumpMessagesUntil ([&] { return thrown.load(); }, 30000));
    svctest::pumpMessagesFor (50);
    EXPECT_EQ (calls.load(), 1);
}

// The editor's callback holds a safe pointer (a weak reference to the editor); an answer that
// arrives after the editor is gone touches nothing.
TEST (UpdateCheckDelivery, AnswerAfterTheOwnerIsGoneIsDropped)
{
    LocalHttpServer server (R"({"rules": [{"path": "/installer-version.json", "status": 200, "delay": 0.5, "body": "{\"tolvanes_vintrey_version_win\": \"999.0.0\"}"}]})");
    ASSERT_TRUE (server.running());

    struct Owner
    {
        bool pillShown = false;
        JUCE_DECLARE_WEAK_REFERENCEABLE (Owner)
    };
    auto owner = std::make_unique<Owner>();
    juce::WeakReference<Owner> safe (owner.get());
    std::atomic<bool> delivered { false };
    bool touchedOwner = false;

    updatecheck::startUpdateCheck (server.base(), [safe, &delivered, &touchedOwner] (bool newer)
    {
        if (auto* o = safe.get())
        {
            o->pillShown = newer;
            touchedOwner = true;
        }
        delivered = true;
    });
    owner.reset();

    ASSERT_TRUE (svctest::pumpMessagesUntil ([&] { return delivered.load(); }, 30000));
    EXPECT_FALSE (touchedOwner);
}

TEST (UpdateCheckHooks, StartGoesToTheHookWhenSet)
{
    std::function<void (bool)> captured;
    {
        ServiceHooks hooks;
        hooks.startUpdateCheck = [&] (std::function<void (bool)> f) { captured = std::move (f); };
        ScopedServiceHooks scoped (hooks);
        bool got = false;
        startUpdateCheck ([&] (bool n) { got = n; });
        ASSERT_TRUE (captured);
        captured (true);
        EXPECT_TRUE (got);
    }
    EXPECT_FALSE (static_cast<bool> (serviceHooks().startUpdateCheck));
}

TEST (ProductLinks, FixedHttpsAddressesAndTheBrowserHook)
{
    const juce::String page (getProductPageUrl());
    EXPECT_TRUE (page.startsWith ("https://"));
    EXPECT_TRUE (productlinks::isPlainHttpsUrl (page));
    EXPECT_TRUE (productlinks::crashServiceBase().startsWith ("https://"));
    EXPECT_TRUE (productlinks::downloadSiteBase().startsWith ("https://"));
    EXPECT_FALSE (productlinks::crashServiceBase().endsWithChar ('/'));
    EXPECT_EQ (getMakerWebDomain(), juce::URL (page).getDomain());
    EXPECT_FALSE (getMakerWebDomain().isEmpty());

    std::vector<juce::String> opened;
    ServiceHooks hooks;
    hooks.launchBrowser = [&] (const juce::URL& u) { opened.push_back (u.toString (true)); };
    ScopedServiceHooks scoped (hooks);
    EXPECT_TRUE (openProductPage());
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0], page);
}

// The browser is started through a /bin/sh command line: an address passes only when no character
// of it means anything to a shell, whether the launcher quotes it or not.
TEST (ProductLinks, OnlyPlainHttpsAddressesCanBeLaunched)
{
    for (auto* ok : { "https://a.example/tolvanes-vintrey", "https://a.example:8443/p/x_y.z-1",
                      "https://user@a.example/%20a+b,c=d:e" })
        EXPECT_TRUE (productlinks::isPlainHttpsUrl (ok)) << ok;

    for (auto* bad : { "http://a.example/", "https://", "https:///x", "file:///etc/passwd", "javascript:alert(1)", "",
                       "https://a.example/\"$(id)\"", "https://a.example/`id`", "https://a.example/\xc3\xa9" })
        EXPECT_FALSE (productlinks::isPlainHttpsUrl (juce::String::fromUTF8 (bad))) << bad;

    // Every other ASCII character (white space and controls included) in the middle of a good address.
    const std::string allowed = "-._/:@%+,=";
    for (int c = 1; c < 128; ++c)
    {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alphanumeric || allowed.find ((char) c) != std::string::npos)
            continue;
        const std::string address = std::string ("https://a.example/p") + (char) c + "q";
        EXPECT_FALSE (productlinks::isPlainHttpsUrl (juce::String::fromUTF8 (address.c_str()))) << "character " << c;
    }
}
} // namespace
