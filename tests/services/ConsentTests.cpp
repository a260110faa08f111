#include "services/CrashConsent.h"
#include "ServicesTestSupport.h"

#include <future>

namespace
{
using svctest::TempFolder;

juce::File writeBytes (const juce::File& f, const std::string& bytes)
{
    f.getParentDirectory().createDirectory();
    f.replaceWithData (bytes.data(), bytes.size());
    return f;
}

struct ReadCase
{
    const char* name;
    std::string content;
    bool found;
    bool send;
    const char* install;
};

TEST (ConsentFile, ReadsLinesAsTheFormatSays)
{
    std::string binary;
    for (int i = 0; i < 300; ++i)
        binary.push_back (static_cast<char> ((i * 151 + 7) % 256 == 0 ? 1 : (i * 151 + 7) % 256));

    const std::vector<ReadCase> cases {
        { "empty", "", false, true, "" },
        { "bare no", "no", true, false, "" },
        { "bare yes with CRLF", "yes\r\n", true, true, "" },
        { "unrecognised send then bare yes", "send=maybe\nyes", true, true, "" },
        { "later send overrides bare word", "yes\nsend=no", true, false, "" },
        { "key and word in any case", "SEND=Off", true, false, "" },
        { "blank before = is not a key", "send = yes", false, true, "" },
        { "comments and blank lines", "# c\n\nsend=1", true, true, "" },
        { "stamp trimmed", "install= A \nsend=no", true, false, "A" },
        { "later stamp overrides", "install=A\ninstall=B\nsend=yes", true, true, "B" },
        { "UTF-8 byte-order mark", "\xEF\xBB\xBFsend=no", true, false, "" },
        { "CR-only line ends", "send=no\rinstall=X\r", true, false, "X" },
        { "leading NUL", std::string ("\0send=no", 8), false, true, "" },
        { "binary bytes", binary, false, true, "" },
        { "later recognised send wins", "send=no\nsend=no\nsend=yes", true, true, "" },
        { "bare word ignored after a value", "send=yes\nno", true, true, "" },
        { "value with blanks around it", "send=  off  ", true, false, "" },
        { "other words", "maybe\nnever\n0x1", false, true, "" },
    };

    TempFolder tmp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = readConsentFile (writeBytes (tmp["consent.txt"], c.content));
        EXPECT_EQ (r.found, c.found);
        EXPECT_EQ (r.send, c.send);
        EXPECT_EQ (r.install, juce::String (c.install));
    }

    const auto missing = readConsentFile (tmp["absent.txt"]);
    EXPECT_FALSE (missing.found);
    EXPECT_TRUE (missing.send);
}

TEST (ConsentFile, ConsentWords)
{
    for (auto* w : { "yes", "YES", " true ", "On", "1" })
    {
        bool v = false;
        EXPECT_TRUE (parseConsentBool (w, v)) << w;
        EXPECT_TRUE (v) << w;
    }
    for (auto* w : { "no", "False", "OFF\t", "0" })
    {
        bool v = true;
        EXPECT_TRUE (parseConsentBool (w, v)) << w;
        EXPECT_FALSE (v) << w;
    }
    for (auto* w : { "", "y", "2", "yes!", "n o", "01" })
    {
        bool v = true;
        EXPECT_FALSE (parseConsentBool (w, v)) << w;
        EXPECT_TRUE (v) << "value changed for " << w;
    }
}

// A consent file that is not a regular file, or is too big to be one, refuses: it never blocks
// and never turns a refusal into the default.
TEST (ConsentFile, SpecialAndOversizeFilesRefuseWithoutBlocking)
{
    TempFolder tmp;

    const auto fifo = tmp["fifo.txt"];
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto dir = tmp["dir.txt"];
    dir.createDirectory();

    const auto zeroLink = tmp["zero.txt"];
    ASSERT_EQ (::symlink ("/dev/zero", zeroLink.getFullPathName().toRawUTF8()), 0);

    std::string big (1024 * 1024, '#');
    big += "\nsend=yes\n";
    const auto oversize = writeBytes (tmp["big.txt"], big);

    std::string exact (64 * 1024 - 8, '#');
    exact += "\nsend=no";   // exactly 64 KiB: still read
    ASSERT_EQ (exact.size(), 64u * 1024u);
    const auto atLimit = writeBytes (tmp["limit.txt"], exact);

    for (const auto& f : { fifo, dir, zeroLink, oversize })
    {
        SCOPED_TRACE (f.getFileName().toStdString());
        auto pending = std::async (std::launch::async, [f] { return readConsentFile (f); });
        ASSERT_EQ (pending.wait_for (std::chrono::seconds (10)), std::future_status::ready) << "blocked";
        const auto r = pending.get();
        EXPECT_TRUE (r.found);
        EXPECT_FALSE (r.send);
    }

    const auto r = readConsentFile (atLimit);
    EXPECT_TRUE (r.found);
    EXPECT_FALSE (r.send);

    // A link to a regular consent file is read like the file.
    const auto link = tmp["link.txt"];
    writeBytes (tmp["target.txt"], "send=no\ninstall=L");
    ASSERT_EQ (::symlink (tmp["target.txt"].getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (readConsentFile (link).install, juce::String ("L"));
}

// A consent file that is there but cannot be read refuses as well; one that is simply not there
// says nothing.
TEST (ConsentFile, FilesThatExistButCannotBeReadRefuse)
{
    TempFolder tmp;
    const auto loopA = tmp["loop-a.txt"], loopB = tmp["loop-b.txt"];
    ASSERT_EQ (::symlink (loopB.getFullPathName().toRawUTF8(), loopA.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (loopA.getFullPathName().toRawUTF8(), loopB.getFullPathName().toRawUTF8()), 0);
    writeBytes (tmp["plain-file"], "send=yes"); // where a folder is expected
    const auto dangling = tmp["dangling.txt"];
    ASSERT_EQ (::symlink (tmp["nowhere.txt"].getFullPathName().toRawUTF8(), dangling.getFullPathName().toRawUTF8()), 0);

    struct Row { const char* name; juce::File file; bool found; };
    const Row rows[] = {
        { "link loop", loopA, true },
        { "file where a folder is expected", tmp["plain-file"].getChildFile ("crash_consent_TolvaneVintrey.txt"), true },
        { "missing", tmp["missing.txt"], false },
        { "link to nothing", dangling, false },
    };
    for (const auto& row : rows)
    {
        const auto r = readConsentFile (row.file);
        EXPECT_EQ (r.found, row.found) << row.name;
        EXPECT_EQ (r.send, ! row.found) << row.name;
    }

    // In place of the per-user file, an unreadable one turns the default "on" into "off".
    ConsentRoots roots { tmp["machine"], tmp["user"] };
    tmp["user"].createDirectory();
    const auto userFile = getUserConsentFile ("TolvaneVintrey", roots);
    ASSERT_EQ (::symlink (userFile.getFullPathName().toRawUTF8(), userFile.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (resolveCrashConsent ("TolvaneVintrey", roots));
}

struct Roots
{
    TempFolder tmp;
    ConsentRoots roots { tmp["machine"], tmp["user"] };

    void machine (const std::string& text) { writeBytes (getMachineConsentFile ("TolvaneVintrey", roots), text); }
    void user (const std::string& text) { writeBytes (getUserConsentFile ("TolvaneVintrey", roots), text); }
};

TEST (ConsentDecision, MachineAndUserFilesCombine)
{
    struct Row
    {
        const char* name;
        const char* machine;   // nullptr: no file
        const char* user;
        bool expected;
    };
    const std::vector<Row> rows {
        { "no files", nullptr, nullptr, true },
        { "files without values", "# nothing", "install=A", true },
        { "user value only", nullptr, "send=no", false },
        { "user value, machine stamp only", "install=S", "send=no", false },   // machine has no value
        { "machine value only", "send=no\ninstall=S", nullptr, false },
        { "same stamp: user wins", "send=no\ninstall=S", "send=yes\ninstall=S", true },
        { "same stamp: user says no", "send=yes\ninstall=S", "send=no\ninstall=S", false },
        { "other stamp: machine wins", "send=no\ninstall=S", "send=yes\ninstall=T", false },
        { "no user stamp while machine has one", "send=no\ninstall=S", "send=yes", false },
        { "both without stamps", "send=no", "send=yes", true },
        { "stamps compare case-sensitively", "send=yes\ninstall=s", "send=no\ninstall=S", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Roots r;
        if (row.machine != nullptr)
            r.machine (row.machine);
        if (row.user != nullptr)
            r.user (row.user);
        EXPECT_EQ (resolveCrashConsent ("TolvaneVintrey", r.roots), row.expected);
        EXPECT_EQ (isCrashReportingEnabled (r.roots), row.expected);
    }
}

TEST (ConsentDecision, MalformedProductIdentifiersNeverConsent)
{
    Roots r;   // no files: a well-formed identifier would get the default "on"
    for (auto* id : { "", "Tolvane_Vintrey", "Tolvane Vintrey", "T\xC3\xB6lvane", "../x", "a.b" })
        EXPECT_FALSE (resolveCrashConsent (juce::String::fromUTF8 (id), r.roots)) << id;

    EXPECT_FALSE (resolveCrashConsent (juce::String::repeatedString ("a", 41), r.roots));
    EXPECT_TRUE (resolveCrashConsent (juce::String::repeatedString ("a", 40), r.roots));
    EXPECT_TRUE (resolveCrashConsent ("Tolvane-Vintrey", r.roots));
    EXPECT_TRUE (resolveCrashConsent ("TolvaneVintrey2", r.roots));
}

TEST (ConsentWrite, WritesTheUserFileWithTheMachineStamp)
{
    Roots r;
    r.machine ("send=yes\r\ninstall=A\r\n");

    setCrashReportingEnabled (false, r.roots);   // the user folder does not exist yet
    const auto userFile = getUserConsentFile ("TolvaneVintrey", r.roots);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (userFile.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(),
               juce::String ("# Tolvane's Vintrey crash reporting. Rewritten by the installer on every install.\r\n"
                             "send=no\r\ninstall=A\r\n"));
    EXPECT_FALSE (isCrashReportingEnabled (r.roots));

    // A new installation stamps the machine file again: the old choice no longer holds, and the
    // machine file's value decides.
    r.machine ("send=yes\r\ninstall=B\r\n");
    EXPECT_TRUE (isCrashReportingEnabled (r.roots));
    r.machine ("send=no\r\ninstall=B\r\n");
    setCrashReportingEnabled (false, r.roots);
    r.machine ("send=yes\r\ninstall=C\r\n");
    EXPECT_TRUE (isCrashReportingEnabled (r.roots));
    // A machine file with a stamp but no value holds no value: the user's choice stands.
    r.machine ("install=D\r\n");
    EXPECT_FALSE (isCrashReportingEnabled (r.roots));

    // Choosing again under the new installation copies the new stamp.
    setCrashReportingEnabled (true, r.roots);
    EXPECT_TRUE (isCrashReportingEnabled (r.roots));
    EXPECT_EQ (userFile.loadFileAsString(),
               juce::String ("# Tolvane's Vintrey crash reporting. Rewritten by the installer on every install.\r\n"
                             "send=yes\r\ninstall=D\r\n"));
}

TEST (ConsentWrite, NoMachineFileWritesNoStampAndUnwritableFolderChangesNothing)
{
    Roots r;
    setCrashReportingEnabled (false, r.roots);
    EXPECT_EQ (getUserConsentFile ("TolvaneVintrey", r.roots).loadFileAsString(),
               juce::String ("# Tolvane's Vintrey crash reporting. Rewritten by the installer on every install.\r\n"
                             "send=no\r\n"));
    EXPECT_FALSE (isCrashReportingEnabled (r.roots));

    // The user folder's place is taken by a regular file: writing fails quietly.
    Roots blocked;
    writeBytes (blocked.roots.userFolder, "not a folder");
    blocked.machine ("send=no");
    setCrashReportingEnabled (true, blocked.roots);
    EXPECT_FALSE (isCrashReportingEnabled (blocked.roots));
    EXPECT_EQ (blocked.roots.userFolder.loadFileAsString(), juce::String ("not a folder"));
}

TEST (ConsentFile, RealLocationsFollowHomeAndTheMachineFolder)
{
    const auto home = juce::File (juce::String (::getenv ("HOME")));
    EXPECT_EQ (getUserConsentFile ("TolvaneVintrey"),
               home.getChildFile (".config/PardelAudio/crash_consent_TolvaneVintrey.txt"));
    EXPECT_EQ (getMachineConsentFile ("TolvaneVintrey"),
               juce::File ("/opt/PardelAudio/crash_consent_TolvaneVintrey.txt"));
}
} // namespace
