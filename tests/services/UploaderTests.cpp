#include "services/CrashUploader.h"
#include "services/ServiceHooks.h"
#include "services/CrashFilter.h"
#include "services/platform/SignalSafeIo.h"
#include "CurlTestTrust.h"
#include "IllFormedUtf8.h"
#include "ServicesTestSupport.h"

#include <future>
#include <optional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using svctest::LocalHttpServer;
using svctest::Request;
using svctest::TempFolder;

juce::String ts (int day) { return "2025-05-0" + juce::String (day) + "_14-03-09"; }
juce::String reportName (int day) { return "PardelAudio_TolvaneVintrey_" + ts (day) + "_crash.txt"; }
juce::String dumpName (int day) { return "PardelAudio_TolvaneVintrey_" + ts (day) + ".dmp"; }

juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::MemoryBlock block (size);
    juce::Random r (seed);
    auto* p = static_cast<juce::uint8*> (block.getData());
    for (size_t i = 0; i < size; ++i)
        p[i] = static_cast<juce::uint8> (r.nextInt (256));
    return block;
}

struct Uploader : ::testing::Test
{
    TempFolder tmp;
    juce::File logs = tmp["PardelAudio/Logs"];
    ConsentRoots roots { tmp["machine/PardelAudio"], tmp["user/PardelAudio"] };
    LocalHttpServer server { R"({"default": {"status": 200, "body": "ok"}})" };

    void SetUp() override
    {
        logs.createDirectory();
        ASSERT_TRUE (server.running());
    }

    crashupload::UploadSettings settings (const juce::String& base = {}) const
    {
        crashupload::UploadSettings s;
        s.appVersion = "2.5.17 (VST3)";
        s.logFolder = logs;
        s.serviceBase = base.isNotEmpty() ? base : server.base();
        s.consentRoots = roots;
        s.osInfo = "Linux | host: tests";
        return s;
    }

    void run (const juce::String& base = {}) { crashupload::uploadPendingCrashFiles (settings (base)); }

    // A crash file with the given bytes, last modified ageMinutes ago.
    juce::File file (const juce::String& name, const juce::MemoryBlock& bytes, double ageMinutes = 1.0)
    {
        const auto f = logs.getChildFile (name);
        if (bytes.getSize() == 0)
            EXPECT_TRUE (f.create().wasOk());   // replaceWithData would delete the file instead
        else
            f.replaceWithData (bytes.getData(), bytes.getSize());
        EXPECT_TRUE (f.existsAsFile());
        f.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (ageMinutes));
        return f;
    }

    juce::File file (const juce::String& name, const juce::String& text, double ageMinutes = 1.0)
    {
        return file (name, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), ageMinutes);
    }

    juce::File sparse (const juce::String& name, juce::int64 size)
    {
        const auto f = logs.getChildFile (name);
        f.create();
        EXPECT_EQ (::truncate (f.getFullPathName().toRawUTF8(), size), 0);
        return f;
    }

    void consentOff()
    {
        roots.userFolder.createDirectory();
        roots.userFolder.getChildFile ("crash_consent_TolvaneVintrey.txt").replaceWithText ("send=no\r\n");
    }

    std::set<juce::String> names() const
    {
        std::set<juce::String> result;
        for (const auto& e : juce::RangedDirectoryIterator (logs, false, "*", juce::File::findFilesAndDirectories))
            result.insert (e.getFile().getFileName());
        return result;
    }

    std::vector<Request> requests() const { return server.requests(); }
};

TEST_F (Uploader, ConsentOffSendsNothingButStillTidies)
{
    consentOff();
    file (reportName (6), "fresh report");
    file (reportName (1), "a month old", 31.0 * 24 * 60);
    file ("PardelAudio_TolvaneVintrey_" + ts (2) + "_crash.txt.partial", "", 11.0);   // empty, old enough
    file ("PardelAudio_TolvaneVintrey_" + ts (7) + "_crash.txt.partial", "", 1.0);    // empty, may be written now
    file ("PardelAudio_TolvaneVintrey_" + ts (3) + "_crash.txt.foreign", "foreign");
    for (int d = 1; d <= 4; ++d)
        file (dumpName (d), "dump " + juce::String (d));
    file (dumpName (5) + ".sent", "sent dump");
    file ("Other_" + ts (1) + ".txt", "", 11.0);   // not ours

    run();

    EXPECT_TRUE (requests().empty());
    EXPECT_EQ (names(), (std::set<juce::String> { reportName (6),
                                                  "PardelAudio_TolvaneVintrey_" + ts (7) + "_crash.txt.partial",
                                                  "PardelAudio_TolvaneVintrey_" + ts (3) + "_crash.txt.foreign",
                                                  dumpName (3), dumpName (4), dumpName (5) + ".sent",
                                                  "Other_" + ts (1) + ".txt" }));
}

// Any program can name a file in the folder. A name that is not well-formed UTF-8 (here an
// over-long '/', which the framework's directory iterator sizes wrongly: a heap overflow) is no
// crash file of ours and is left alone, however old.
TEST_F (Uploader, IllFormedNamesAreLeftAlone)
{
    consentOff();
    const auto path = logs.getFullPathName().toStdString() + "/" + reportName (1).toStdString() + "\xc0\xaf\xc0\xaf";
    const int fd = ::open (path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::write (fd, "report", 6), 6);
    ::close (fd);
    const struct timespec monthOld[2] = { { 0, UTIME_OMIT }, { ::time (nullptr) - 31 * 24 * 3600, 0 } };
    ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), monthOld, 0), 0);

    run();

    struct stat st {};
    EXPECT_EQ (::lstat (path.c_str(), &st), 0);
}

TEST_F (Uploader, FiveReportsNewestRefusedNextThreeSent)
{
    for (int d = 1; d <= 5; ++d)
        file (reportName (d), "report of day " + juce::String (d));
    server.setRules (R"({"rules": [{"path": "/api/crash/report", "body_contains": "report of day 5", "status": 500}],
                         "default": {"status": 200}})");

    run();

    const auto req = requests();
    ASSERT_EQ (req.size(), 4u);
    for (size_t i = 0; i < req.size(); ++i)
    {
        EXPECT_EQ (req[i].method, juce::String ("POST"));
        EXPECT_EQ (req[i].path, juce::String ("/api/crash/report"));
        EXPECT_EQ (req[i].header ("Content-Type"), juce::String ("application/json"));
        EXPECT_EQ (req[i].json["timestamp"].toString(), ts (5 - static_cast<int> (i)));   // newest first
    }
    EXPECT_EQ (names(), (std::set<juce::String> { reportName (1), reportName (5) }));
}

TEST_F (Uploader, ServerDownLeavesEverything)
{
    file (reportName (1), "one");
    file (reportName (2), "two");
    file (dumpName (1), "dump");
    const auto before = names();

    std::async (std::launch::async, [&] { run ("http://127.0.0.1:" + juce::String (svctest::closedPort())); }).get();

    EXPECT_EQ (names(), before);
}

TEST_F (Uploader, ReportBodyIsTheJsonDocument)
{
    file (reportName (2), "Line 1\r\nTab\there \"q\" \\ end");
    run();

    auto req = requests();
    ASSERT_EQ (req.size(), 1u);
    const juce::String expected = "{\r\n"
                                  "  \"app_name\": \"TolvaneVintrey\",\r\n"
                                  "  \"crash_text\": \"Line 1\\r\\nTab\\there \\\"q\\\" \\\\ end\",\r\n"
                                  "  \"timestamp\": \"2025-05-02_14-03-09\",\r\n"
                                  "  \"user_email\": \"anonymous\",\r\n"
                                  "  \"app_version\": \"2.5.17 (VST3)\",\r\n"
                                  "  \"os_info\": \"Linux | host: tests\"\r\n"
                                  "}";
    EXPECT_EQ (req[0].body.toString(), expected);
    EXPECT_EQ (req[0].jsonKeys, juce::StringArray ({ "app_name", "crash_text", "timestamp", "user_email", "app_version", "os_info" }));

    // Non-ASCII text survives the server's own JSON reader; an empty version reads "unknown".
    const auto text = juce::String::fromUTF8 ("Fault in \xC3\xA9t\xC3\xA9 \xE2\x82\xAC module\n");
    file (reportName (3), text);
    auto s = settings();
    s.appVersion = {};
    crashupload::uploadPendingCrashFiles (s);

    req = requests();
    ASSERT_EQ (req.size(), 2u);
    EXPECT_EQ (req[1].json["crash_text"].toString(), text);
    EXPECT_EQ (req[1].json["app_version"].toString(), juce::String ("unknown"));
    EXPECT_EQ (req[1].json["timestamp"].toString(), ts (3));
    EXPECT_TRUE (names().empty());
}

TEST (UploaderText, OsInfoIsCutTo250Characters)
{
    EXPECT_EQ (crashupload::makeOsInfo ("Linux", {}), juce::String ("Linux"));
    EXPECT_EQ (crashupload::makeOsInfo ("Linux", "some host"), juce::String ("Linux | host: some host"));

    const auto longName = juce::String::repeatedString ("h", 240);
    const auto cut = crashupload::makeOsInfo ("Linux", longName);
    EXPECT_EQ (cut.length(), 250);
    EXPECT_EQ (cut, ("Linux | host: " + longName).substring (0, 250));

    const auto real = crashupload::productSettings ("2.5.17 (VST3)");
    EXPECT_TRUE (real.osInfo.startsWith ("Linux | host: services_uploader_tests"));
    EXPECT_TRUE (real.serviceBase.startsWith ("https://"));
    EXPECT_EQ (real.logFolder, juce::File (juce::String (::getenv ("HOME"))).getChildFile (".config/PardelAudio/Logs"));
}

// The report body is the framework's multi-line JSON form of the six members, written by hand so
// the uploader thread needs no DynamicObject; both must agree byte for byte.
TEST (UploaderText, ReportJsonMatchesTheFrameworkWriter)
{
    const std::vector<juce::String> texts {
        "", "plain", "quote \" backslash \\ slash /", "\r\n\t\b\f", juce::String::charToString (0x01) + "\x1f",
        juce::String::charToString (0x7f), juce::String::fromUTF8 ("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB8 emoji"),
        juce::String::repeatedString ("x", 5000),
    };

    for (const auto& text : texts)
    {
        juce::DynamicObject::Ptr obj (new juce::DynamicObject());
        obj->setProperty ("app_name", "TolvaneVintrey");
        obj->setProperty ("crash_text", text);
        obj->setProperty ("timestamp", "2025-05-02_14-03-09");
        obj->setProperty ("user_email", "anonymous");
        obj->setProperty ("app_version", "unknown");
        obj->setProperty ("os_info", "Linux | host: h");
        EXPECT_EQ (crashupload::makeReportJson (text, "2025-05-02_14-03-09", "", "Linux | host: h"),
                   juce::JSON::toString (juce::var (obj.get()), false, 15)) << text.substring (0, 40);
    }

    // BEL is written as a standard JSON escape.
    EXPECT_TRUE (crashupload::makeReportJson (juce::String::charToString (7), "", "v", "o").contains ("\"crash_text\": \"\\u0007\""));
}

TEST (UploaderText, TimestampsFromFileNames)
{
    struct Row { const char* name; const char* timestamp; const char* origTs; };
    for (const auto& r : std::vector<Row> {
             { "PardelAudio_TolvaneVintrey_2025-05-02_14-03-09_crash.txt", "2025-05-02_14-03-09", "2025-05-02_14-03-09" },
             { "PardelAudio_TolvaneVintrey_2025-05-02_14-03-09.dmp", "2025-05-02_14-03-09", "2025-05-02_14-03-09" },
             { "PardelAudio_TolvaneVintrey_2025-05-02_14-03-09_crash.txt.foreign", "2025-05-02_14-03-09", "2025-05-02_14-03-09" },
             { "PardelAudio_TolvaneVintrey_x.dmp", "", "" },
             { "PardelAudio_TolvaneVintrey_a&b=c_x.dmp", "a&b=c_x", "" },
             { "PardelAudio_TolvaneVintrey_2025-05-02_14-03-9x.dmp", "2025-05-02_14-03-9x", "" },
             { "PardelAudio_TolvaneVintrey_2025-05-02_14-03-09&x=1.dmp", "2025-05-02_14-03-09&x=1", "" },
             { "PardelAudio_TolvaneVintrey_2025/05/02_14-03-09.dmp", "", "" } })
    {
        const juce::File f ("/tmp/" + juce::String (r.name));
        if (juce::String (r.name).contains ("/"))
            continue;   // not a file name
        EXPECT_EQ (crashupload::crashTimestampFromFileName (f), juce::String (r.timestamp)) << r.name;
        EXPECT_EQ (crashupload::originalTimestampParameter (f), juce::String (r.origTs)) << r.name;
    }
}

TEST_F (Uploader, MinidumpIsSentGzippedWithItsTimestamp)
{
    const auto bytes = randomBytes (100 * 1024 + 3, 1);
    file (dumpName (2), bytes);
    run();

    const auto req = requests();
    ASSERT_EQ (req.size(), 1u);
    EXPECT_EQ (req[0].method, juce::String ("POST"));
    EXPECT_EQ (req[0].path, juce::String ("/api/crash/minidump"));
    EXPECT_EQ (req[0].query, juce::String ("app_name=TolvaneVintrey&orig_ts=2025-05-02_14-03-09"));
    EXPECT_EQ (req[0].header ("Content-Type"), juce::String ("application/octet-stream"));
    ASSERT_GE (req[0].body.getSize(), 2u);
    EXPECT_EQ (static_cast<juce::uint8> (req[0].body[0]), 0x1f);
    EXPECT_EQ (static_cast<juce::uint8> (req[0].body[1]), 0x8b);
    EXPECT_TRUE (req[0].unpacked == bytes);
    EXPECT_EQ (names(), (std::set<juce::String> { dumpName (2) + ".sent" }));
}

TEST_F (Uploader, NewestDumpRefusedOlderOneSent)
{
    file (dumpName (1), "older dump");
    file (dumpName (2), "newer dump");
    server.setRules (R"({"rules": [{"path": "/api/crash/minidump", "query_contains": "2025-05-02", "status": 503}],
                         "default": {"status": 200}})");
    run();

    const auto req = requests();
    ASSERT_EQ (req.size(), 2u);
    EXPECT_EQ (req[0].queryItems["orig_ts"], ts (2));
    EXPECT_EQ (req[1].queryItems["orig_ts"], ts (1));
    EXPECT_EQ (req[1].unpacked.toString(), juce::String ("older dump"));
    EXPECT_EQ (names(), (std::set<juce::String> { dumpName (1) + ".sent", dumpName (2) }));
}

// Only the exact names the crash handler writes are crash files: "PardelAudio_TolvaneVintrey_",
// a timestamp, and one of its endings, each in exactly that case. Anything else (a user's notes
// named alike, another case, another shape) is neither sent nor tidied, however old or empty.
TEST_F (Uploader, OnlyTheExactNamesOfTheCrashHandlerAreSentOrTidied)
{
    const auto prefix = juce::String ("PardelAudio_TolvaneVintrey_");
    const double old = 40.0 * 24 * 60, aWhile = 11.0;
    struct Row { juce::String name; juce::String text; double ageMinutes; };
    const Row notOurs[] = {
        { "pardelaudio_tolvanevintrey_notes.txt", "my notes", old },
        { "pardelaudio_tolvanevintrey_notes.txt.bak", "my notes", 1.0 },
        { "PARDELAUDIO_TOLVANEVINTREY_" + ts (1) + "_crash.txt", "upper-case prefix", 1.0 },
        { prefix + ts (1) + "_CRASH.TXT", "upper-case ending", 1.0 },
        { prefix + ts (1) + "_Crash.txt", "", aWhile },
        { prefix + ts (1) + ".DMP", "upper-case dump", 1.0 },
        { prefix + ts (1) + ".dmp.SENT", "sent dump", old },
        { prefix + ts (1) + ".Dmp", "", aWhile },
        { prefix + "notes.txt", "young notes", 1.0 },
        { prefix + "notes_crash.txt", "young notes", 1.0 },
        { prefix + ts (2) + "&x=1.dmp", "odd dump", 1.0 },
        { prefix + ts (2) + "_crash.txt.bak", "backup", old },
        { prefix + ts (2) + ".dmp.old", "", aWhile },
        { prefix + "2025-5-02_14-03-09_crash.txt", "short date", 1.0 },
        { prefix + "2025-05-02_14-03-0x.dmp", "letter in the time", 1.0 },
        { prefix + ts (2) + "_crash.txt.partial.foreign", "two endings", old },
    };
    for (const auto& row : notOurs)
        file (row.name, row.text, row.ageMinutes);
    // Were they dumps, only three would be kept.
    for (int d = 1; d <= 4; ++d)
        file ("pardelaudio_tolvanevintrey_" + ts (d) + ".dmp", "not a dump " + juce::String (d));

    file (reportName (5), "the real report");
    file (dumpName (5), "the real dump");
    file (prefix + ts (6) + "_crash.txt.foreign", "", aWhile);   // ours, empty and old enough: deleted
    file (prefix + ts (6) + ".dmp.partial", "dump being written", old);   // ours, a month old: deleted

    const auto before = names();
    run();

    const auto req = requests();
    ASSERT_EQ (req.size(), 2u);
    EXPECT_EQ (req[0].json["crash_text"].toString(), juce::String ("the real report"));
    EXPECT_EQ (req[1].unpacked.toString(), juce::String ("the real dump"));

    auto expected = before;
    expected.erase (reportName (5));
    expected.erase (dumpName (5));
    expected.insert (dumpName (5) + ".sent");
    expected.erase (prefix + ts (6) + "_crash.txt.foreign");
    expected.erase (prefix + ts (6) + ".dmp.partial");
    EXPECT_EQ (names(), expected);
    for (const auto& row : notOurs)
        EXPECT_EQ (logs.getChildFile (row.name).loadFileAsString(), row.text) << row.name;
    for (int d = 1; d <= 4; ++d)
        EXPECT_EQ (logs.getChildFile ("pardelaudio_tolvanevintrey_" + ts (d) + ".dmp").loadFileAsString(), "not a dump " + juce::String (d));
}

// The name tells the kind, exactly as the crash handler writes it.
TEST (UploaderText, CrashFileKindsFromExactNames)
{
    using K = crashupload::CrashFileKind;
    const std::string p = "PardelAudio_TolvaneVintrey_2025-05-02_14-03-09";
    struct Row { std::string name; K kind; };
    for (const auto& r : std::vector<Row> {
             { p + "_crash.txt", K::report },
             { p + ".dmp", K::dump },
             { p + ".dmp.sent", K::sentDump },
             { p + "_crash.txt.partial", K::other },
             { p + ".dmp.partial", K::other },
             { p + "_crash.txt.foreign", K::other },
             { p, K::none },
             { p + "_crash.TXT", K::none },
             { p + ".dmp.foreign", K::none },
             { p + ".dmp.sent.partial", K::none },
             { p + "_crash.txt.sent", K::none },
             { p + "_crash.txt ", K::none },
             { "pardelaudio_tolvanevintrey_2025-05-02_14-03-09.dmp", K::none },
             { "PardelAudio_TolvaneVintreyX_2025-05-02_14-03-09.dmp", K::none },
             { "PardelAudio_TolvaneVintrey_2025-05-02-14-03-09.dmp", K::none },
             { "PardelAudio_TolvaneVintrey_2025-05-02_14-03-9.dmp", K::none },
             { "PardelAudio_TolvaneVintrey_\xd9\xa2" "025-05-02_14-03-09.dmp", K::none },   // an Arabic-Indic digit
             { "", K::none } })
        EXPECT_EQ (crashupload::crashFileKind (r.name), r.kind) << r.name;
}

// A report with a zero byte inside was read up to it, sent cut short, then deleted. Such a file
// is no text of ours: it is neither sent nor deleted (only its age removes it).
TEST_F (Uploader, ReportsWithAZeroByteAreNeitherSentNorDeleted)
{
    const auto bytes = [] (const auto& literal) { return juce::MemoryBlock (literal, sizeof (literal) - 1); };
    file (reportName (1), bytes ("Pardel Audio Crash Report\r\n\0Stack trace:\r\n"));
    file (reportName (2), bytes ("\0Pardel Audio Crash Report\r\n"));
    file (reportName (3), bytes ("Pardel Audio Crash Report\r\n\0"));
    file (reportName (4), bytes ("P\0a\0r\0d\0e\0l\0"));   // UTF-16LE
    const auto before = names();

    run();

    EXPECT_TRUE (requests().empty());
    EXPECT_EQ (names(), before);
    juce::String text ("untouched");
    EXPECT_FALSE (crashupload::readCrashReportText (logs.getChildFile (reportName (1)), text));
    EXPECT_EQ (text, juce::String ("untouched"));
}

TEST_F (Uploader, DumpSizeLimits)
{
    // 64 MiB + 1 is never sent; exactly 64 MiB is.
    sparse (dumpName (2), 0x4000000 + 1);
    sparse (dumpName (1), 0x4000000);
    run();

    auto req = requests();
    ASSERT_EQ (req.size(), 1u);
    EXPECT_EQ (req[0].gunzipLen, 0x4000000);
    EXPECT_TRUE (req[0].gunzipAllZero);
    EXPECT_EQ (names(), (std::set<juce::String> { dumpName (1) + ".sent", dumpName (2) }));

    // 21 MiB of random bytes stay above 20 MiB when compressed: never sent.
    file (dumpName (3), randomBytes (21 * 1024 * 1024, 2));
    run();
    EXPECT_EQ (requests().size(), 1u);
    EXPECT_TRUE (logs.getChildFile (dumpName (3)).existsAsFile());
}

TEST_F (Uploader, ReportSizeLimitAndEmptyReports)
{
    file (reportName (1), juce::String::repeatedString ("a", 1024 * 1024));
    file (reportName (2), juce::String::repeatedString ("b", 1024 * 1024 + 1));
    file (reportName (3), juce::MemoryBlock (1, true));          // a single NUL: no text of ours
    file (reportName (4), juce::MemoryBlock(), 11.0);            // empty: deleted unsent
    run();

    const auto req = requests();
    ASSERT_EQ (req.size(), 1u);
    EXPECT_EQ (req[0].json["crash_text"].toString().length(), 1024 * 1024);
    EXPECT_EQ (names(), (std::set<juce::String> { reportName (2), reportName (3) }));
}

TEST_F (Uploader, RedirectsAreFailures)
{
    file (reportName (1), "report");
    file (dumpName (1), "dump");
    server.setRules (R"({"rules": [{"path": "/api/crash/report", "redirect": "/ok", "status": 302},
                                   {"path": "/api/crash/minidump", "redirect": "/ok", "status": 307}],
                         "default": {"status": 200}})");
    const auto before = names();
    run();

    const auto req = requests();
    ASSERT_EQ (req.size(), 2u);   // nothing followed the redirects
    EXPECT_EQ (req[0].path, juce::String ("/api/crash/report"));
    EXPECT_EQ (req[1].path, juce::String ("/api/crash/minidump"));
    EXPECT_EQ (names(), before);
}

// Against a real https server whose certificate the requests trust: a redirect of either request, to
// plain http or to https, is a failure; nothing reaches the address it names (the HTTP client would
// follow one to http and send the report in clear text) and the files stay for a later upload.
TEST_F (Uploader, HttpsRedirectsAreFailuresAndNeverFollowed)
{
    LocalHttpServer tls (R"({"default": {"status": 200}})", true);
    ASSERT_TRUE (tls.running());
    tls.useHttpsScheme();
    svctest::ScopedTrustedCertificate trust (tls.certificateFile());
    const auto& plain = server;   // the fixture's http server stands for the plain-http target

    file (reportName (1), "sent over https");
    run (tls.base());
    ASSERT_EQ (tls.requests().size(), 1u) << "the trusted https server takes an upload";
    EXPECT_FALSE (logs.getChildFile (reportName (1)).exists());

    file (reportName (2), "report");
    file (dumpName (2), "dump");
    const auto before = names();
    for (const int status : { 301, 302, 303, 307, 308 })
        for (const auto& target : { plain.base(), tls.base() + "/moved" })
        {
            const auto rule = [&] (const char* path) {
                return R"({"path": ")" + juce::String (path) + R"(", "status": )" + juce::String (status) + R"(, "redirect": ")"
                       + target + juce::String (path) + R"("})";
            };
            tls.setRules (R"({"rules": [)" + rule ("/api/crash/report") + ", " + rule ("/api/crash/minidump")
                          + R"(], "default": {"status": 200}})");
            run (tls.base());
            EXPECT_EQ (names(), before) << status << " to " << target;
            EXPECT_EQ (svctest::lastCurlRedirectOptions().followLocation, 0) << status << " to " << target;
        }

    EXPECT_TRUE (plain.requests().empty()) << "nothing went out over plain http";
    for (const auto& r : tls.requests())
        EXPECT_TRUE (r.path == "/api/crash/report" || r.path == "/api/crash/minidump") << r.path;
}

TEST_F (Uploader, LinksAndSpecialFilesAreNeverReadOrSent)
{
    const auto secret = tmp["secret.txt"];
    secret.replaceWithText ("SECRET KEY MATERIAL");
    ASSERT_EQ (::symlink (secret.getFullPathName().toRawUTF8(), logs.getChildFile (reportName (5)).getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (secret.getFullPathName().toRawUTF8(), logs.getChildFile (dumpName (5)).getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::mkfifo (logs.getChildFile (reportName (6)).getFullPathName().toRawUTF8(), 0600), 0);
    logs.getChildFile (dumpName (6)).createDirectory();
    file (reportName (1), "real report");

    auto pending = std::async (std::launch::async, [&] { run(); });
    ASSERT_EQ (pending.wait_for (std::chrono::seconds (60)), std::future_status::ready) << "blocked on a special file";

    const auto req = requests();
    ASSERT_EQ (req.size(), 1u);
    EXPECT_EQ (req[0].json["crash_text"].toString(), juce::String ("real report"));
    for (const auto& r : req)
        EXPECT_FALSE (r.body.toString().contains ("SECRET"));
    EXPECT_EQ (names(), (std::set<juce::String> { reportName (5), dumpName (5), reportName (6), dumpName (6) }));
    EXPECT_EQ (secret.loadFileAsString(), juce::String ("SECRET KEY MATERIAL"));
}

// A report whose bytes are not well-formed UTF-8 is no report of ours: it is neither read into a
// string nor sent, and it stays where it is (it leaves only by age).
TEST_F (Uploader, IllFormedReportsAreLeftAlone)
{
    std::set<juce::String> before;
    int second = 0;
    for (const auto& row : svctest::illFormedUtf8Table())
    {
        const auto name = "PardelAudio_TolvaneVintrey_2025-05-01_14-03-" + juce::String (second++).paddedLeft ('0', 2) + "_crash.txt";
        const auto bytes = "Pardel Audio Crash Report\r\nApplication: " + svctest::repeatedBytes (row.bytes) + "\r\n";
        file (name, juce::MemoryBlock (bytes.data(), bytes.size()));
        before.insert (name);
        juce::String text ("untouched");
        EXPECT_FALSE (crashupload::readCrashReportText (logs.getChildFile (name), text)) << row.name;
    }

    run();

    EXPECT_TRUE (requests().empty());
    EXPECT_EQ (names(), before);
}

// A hard link named like a crash file can stand for any file of the user: it is never read nor
// sent, and neither it nor the file it shares is touched, however old it looks.
TEST_F (Uploader, HardLinksAreNeitherSentNorTouched)
{
    const auto secret = tmp["id_test"];
    secret.replaceWithText ("SECRET KEY MATERIAL");
    for (const auto& name : { reportName (5), dumpName (5), reportName (1) })
        ASSERT_EQ (::link (secret.getFullPathName().toRawUTF8(), logs.getChildFile (name).getFullPathName().toRawUTF8()), 0);
    logs.getChildFile (reportName (1)).setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (40));
    file (reportName (2), "real report");

    run();

    const auto req = requests();
    ASSERT_EQ (req.size(), 1u);
    EXPECT_EQ (req[0].json["crash_text"].toString(), juce::String ("real report"));
    EXPECT_EQ (names(), (std::set<juce::String> { reportName (5), dumpName (5), reportName (1) }));
    EXPECT_EQ (secret.loadFileAsString(), juce::String ("SECRET KEY MATERIAL"));
}

// Crash files are named in the local time of the crash: every uploader pass and every editor open
// (which starts the uploader) take the offset of now, also after the time zone changed.
TEST_F (Uploader, EachPassAndEditorOpenTakeTheCurrentUtcOffset)
{
    struct RestoreTz
    {
        std::optional<std::string> tz = ::getenv ("TZ") != nullptr ? std::optional<std::string> (::getenv ("TZ")) : std::nullopt;
        ~RestoreTz()
        {
            tz ? ::setenv ("TZ", tz->c_str(), 1) : ::unsetenv ("TZ");
            ::tzset();
        }
    } restore;

    ::setenv ("TZ", "XST-3", 1);   // three hours east of UTC, no daylight saving
    run();
    EXPECT_EQ (crash::crashState.utcOffsetSeconds.load(), 3 * 3600);

    ::setenv ("TZ", "YST+5", 1);
    ScopedServiceHooks hooks ({ [] (const juce::String&) {}, {}, {} });
    startCrashReportUploader ("1.0.58 (VST3)");
    EXPECT_EQ (crash::crashState.utcOffsetSeconds.load(), -5 * 3600);

    // Across a daylight-saving change in one time zone: the offset of the moment asked for.
    ::setenv ("TZ", "Europe/Berlin", 1);
    crash::refreshUtcOffset (1751371200);   // 1 July 2025, 12:00 UTC
    EXPECT_EQ (crash::crashState.utcOffsetSeconds.load(), 2 * 3600);
    char name[32];
    crashplatform::formatTimestamp (name, 1751371200, crash::crashState.utcOffsetSeconds.load());
    EXPECT_STREQ (name, "2025-07-01_14-00-00");
    crash::refreshUtcOffset (1765195200);   // 8 December 2025, 12:00 UTC
    EXPECT_EQ (crash::crashState.utcOffsetSeconds.load(), 3600);
}

// A crash some time after the last refresh (a host left running over the night of a
// daylight-saving change, its editor open) is named in the local time of the crash, to the second
// of the change, in whole- and half-hour zones on either side of UTC.
TEST (CrashNames, OffsetOfTheCrashAlsoAfterAChangeSinceTheRefresh)
{
    struct RestoreTz
    {
        std::optional<std::string> tz = ::getenv ("TZ") != nullptr ? std::optional<std::string> (::getenv ("TZ")) : std::nullopt;
        ~RestoreTz()
        {
            tz ? ::setenv ("TZ", tz->c_str(), 1) : ::unsetenv ("TZ");
            crash::refreshUtcOffset();
        }
    } restore;

    struct Row { const char* tz; long long refreshedAt, crashAt; const char* name; };
    const Row rows[] = {
        { "Europe/Berlin", 1761307200, 1761307200, "2025-10-24_14-00-00" },    // summer time, no change yet
        { "Europe/Berlin", 1761307200, 1761440399, "2025-10-26_02-59-59" },    // the last second of summer time
        { "Europe/Berlin", 1761307200, 1761440400, "2025-10-26_02-00-00" },    // back to winter time
        { "Europe/Berlin", 1761307200, 1765195200, "2025-12-08_13-00-00" },
        { "Europe/Berlin", 1740830400, 1743296399, "2025-03-30_01-59-59" },
        { "Europe/Berlin", 1740830400, 1743296400, "2025-03-30_03-00-00" },    // spring forward
        { "Australia/Adelaide", 1740830400, 1743870599, "2025-04-06_02-59-59" }, // +10:30
        { "Australia/Adelaide", 1740830400, 1743870600, "2025-04-06_02-00-00" }, // +9:30
        { "America/St_Johns", 1740830400, 1741498199, "2025-03-09_01-59-59" },   // -3:30
        { "America/St_Johns", 1740830400, 1741498200, "2025-03-09_03-00-00" },   // -2:30
        { "Asia/Kolkata", 1740830400, 1772323200, "2026-03-01_05-30-00" },       // +5:30 all year
        // Two or more changes since the refresh: a host left running for months.
        { "Europe/Berlin", 1736942400, 1764590400, "2025-12-01_13-00-00" },    // 15 January, then 1 December
        { "Europe/Berlin", 1736942400, 1771416000, "2026-02-18_13-00-00" },    // 399 days on
        { "Europe/Berlin", 1740830400, 1775037600, "2026-04-01_12-00-00" },    // three changes
        { "Australia/Adelaide", 1740830400, 1764590400, "2025-12-01_22-30-00" },
        { "Africa/Casablanca", 1740830400, 1772366400, "2026-03-01_12-00-00" }, // Ramadan to Ramadan
    };
    for (const auto& row : rows)
    {
        ::setenv ("TZ", row.tz, 1);
        crash::refreshUtcOffset (row.refreshedAt);
        char name[32];
        crashplatform::formatTimestamp (name, row.crashAt, crash::utcOffsetAt (row.crashAt));
        EXPECT_STREQ (name, row.name) << row.tz << " refreshed at " << row.refreshedAt;
    }
}

TEST_F (Uploader, UntrustedCertificateIsRefused)
{
    LocalHttpServer tls (R"({"default": {"status": 200}})", true);
    ASSERT_TRUE (tls.running());
    tls.useHttpsScheme();
    file (reportName (1), "report");
    file (dumpName (1), "dump");
    const auto before = names();

    run (tls.base());

    EXPECT_EQ (names(), before);
    EXPECT_TRUE (tls.requests().empty());
}

TEST_F (Uploader, StartsOncePerProcessAndHonoursTheHook)
{
    std::vector<juce::String> started;
    {
        ServiceHooks hooks;
        hooks.startCrashReportUploader = [&] (const juce::String& v) { started.push_back (v); };
        ScopedServiceHooks scoped (hooks);
        startCrashReportUploader ("2.5.17 (VST3)");
    }
    ASSERT_EQ (started.size(), 1u);
    EXPECT_EQ (started[0], juce::String ("2.5.17 (VST3)"));

    auto s = settings();
    s.logFolder = tmp["missing"];   // the thread ends at once
    EXPECT_TRUE (crashupload::startUploaderOnce (s));
    EXPECT_FALSE (crashupload::startUploaderOnce (s));
    startCrashReportUploader ("2.5.17 (VST3)");   // already started: nothing
    EXPECT_FALSE (crashupload::startUploaderOnce (s));
}

// A host that exits while the detached thread is inside a slow upload must exit cleanly.
TEST_F (Uploader, HostExitDuringASlowUploadIsClean)
{
    file (reportName (1), "report");
    server.setRules (R"({"rules": [{"path": "/api/crash/report", "delay": 10, "status": 200}]})");
    const auto goFile = tmp["go"];

    ::setenv ("TSAN_OPTIONS", "suppressions=" TV_EXIT_HOST_TSAN_SUPPRESSIONS, 1);
    const auto pid = svctest::spawnProgram ({ TV_UPLOADER_EXIT_HOST, logs.getFullPathName().toStdString(),
                                              server.base().toStdString(), tmp.get().getFullPathName().toStdString(),
                                              goFile.getFullPathName().toStdString() });
    ASSERT_GT (pid, 0);

    // Let the host go once the server holds the request; it returns from main one second later.
    for (int i = 0; i < 3000 && requests().empty(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (requests().size(), 1u);
    goFile.create();

    const auto status = svctest::waitForChild (pid, 60000);
    ASSERT_NE (status, -1) << "the host did not exit";
    EXPECT_TRUE (WIFEXITED (status)) << "signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    EXPECT_EQ (WEXITSTATUS (status), 0);

    // The upload never completed: the report is still there.
    EXPECT_TRUE (logs.getChildFile (reportName (1)).existsAsFile());
}

// Two processes (or both plug-in files) may upload over one folder at the same time; nothing
// coordinates them, so a file may go twice, but both finish and every report goes at least once.
TEST_F (Uploader, TwoProcessesOverOneFolderBothFinish)
{
    for (int d = 1; d <= 3; ++d)
    {
        file (reportName (d), "report " + juce::String (d));
        file (dumpName (d), "dump " + juce::String (d));
    }
    server.setRules (R"({"default": {"status": 200, "delay": 0.2}})");

    std::vector<pid_t> pids;
    for (int i = 0; i < 2; ++i)
        pids.push_back (svctest::spawnProgram ({ TV_UPLOADER_EXIT_HOST, logs.getFullPathName().toStdString(),
                                                 server.base().toStdString(), tmp.get().getFullPathName().toStdString(),
                                                 "--run-to-end" }));
    for (auto pid : pids)
    {
        ASSERT_GT (pid, 0);
        const auto status = svctest::waitForChild (pid, 120000);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
    }

    std::set<juce::String> sentReports;
    for (const auto& r : requests())
        if (r.path == "/api/crash/report")
            sentReports.insert (r.json["crash_text"].toString());
    EXPECT_EQ (sentReports, (std::set<juce::String> { "report 1", "report 2", "report 3" }));

    for (const auto& n : names())
    {
        EXPECT_FALSE (n.endsWith ("_crash.txt")) << n;
        EXPECT_TRUE (n.endsWith (".dmp") || n.endsWith (".dmp.sent")) << n;
    }
    EXPECT_TRUE (logs.getChildFile (dumpName (3) + ".sent").existsAsFile());
}
} // namespace
