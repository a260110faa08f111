#include "plugin/ProductInfo.h"
#include "services/ProductLinks.h"
#include "services/ServiceHooks.h"
#include "services/UpdateCheck.h"
#include "ServicesTestSupport.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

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
        juce::MemoryInputStream in (juce::MemoryBlock (static_cast<size_t> (size), true), true);
        juce::String text;
        EXPECT_TRUE (updatecheck::readCappedText (in, 65536, text)) << size;
    }
    juce::MemoryInputStream in (juce::MemoryBlock (65537, true), true);
    juce::String text;
    EXPECT_FALSE (updatecheck::readCappedText (in, 65536, text));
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
        { "redirect followed", R"({"redirect": "/moved.json"})", true },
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

TEST (ProductLinks, OnlyPlainHttpsAddressesCanBeLaunched)
{
    for (auto* ok : { "https://a.example/tolvanes-vintrey", "https://a.example:8443/p?q=1&r=(2)#x" })
        EXPECT_TRUE (productlinks::isPlainHttpsUrl (ok)) << ok;
    for (auto* bad : { "http://a.example/", "https://", "https:///x", "file:///etc/passwd", "https://a.example/\"$(id)\"",
                       "https://a.example/`id`", "https://a.example/ x", "https://a.example/\\", "https://a.example/\n",
                       "javascript:alert(1)", "" })
        EXPECT_FALSE (productlinks::isPlainHttpsUrl (bad)) << bad;
}
} // namespace
