#include "services/CrashConsent.h"
#include "services/CrashHandler.h"
#include "services/FileText.h"
#include "services/LogFolder.h"
#include "services/platform/SignalSafeIo.h"
#include "IllFormedUtf8.h"
#include "ServicesTestSupport.h"

#include <clocale>
#include <cstring>
#include <functional>
#include <future>
#include <optional>

#include <sys/mount.h>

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
        { "only a byte-order mark", "\xEF\xBB\xBF", false, true, "" },   // read once past the end before
        { "CR-only line ends", "send=no\rinstall=X\r", true, false, "X" },
        { "leading NUL (unreadable)", std::string ("\0send=yes", 9), true, false, "" },
        { "binary bytes (not UTF-8: unreadable)", binary, true, false, "" },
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

    // A link is not followed, not even to a regular consent file: it refuses.
    const auto link = tmp["link.txt"];
    writeBytes (tmp["target.txt"], "send=yes\ninstall=L");
    ASSERT_EQ (::symlink (tmp["target.txt"].getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto linked = readConsentFile (link);
    EXPECT_TRUE (linked.found);
    EXPECT_FALSE (linked.send);
    EXPECT_EQ (linked.install, juce::String());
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
        { "link to nothing", dangling, true },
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
// The one way from outside bytes to a string: only well-formed UTF-8 without a zero byte (after
// an optional UTF-8 byte-order mark) becomes text.
TEST (OutsideText, OnlyWellFormedUtf8BecomesText)
{
    for (const auto& row : svctest::illFormedUtf8Table())
        for (const auto& bytes : { row.bytes, "ok " + row.bytes, row.bytes + " ok", "\xef\xbb\xbf" + row.bytes })
        {
            juce::String text ("untouched");
            EXPECT_FALSE (textFromOutsideBytes (bytes, text)) << row.name;
            EXPECT_EQ (text, juce::String ("untouched")) << row.name;
        }

    // A zero byte anywhere: the framework's string would end there and drop what follows.
    for (const auto& bytes : { std::string ("\0", 1), std::string ("a\0", 2), std::string ("\0a", 2),
                               std::string ("a\0\xc1\xbf", 4), std::string ("\xef\xbb\xbf\0", 4) })
    {
        juce::String text ("untouched");
        EXPECT_FALSE (textFromOutsideBytes (bytes, text)) << bytes.size() << " bytes";
        EXPECT_EQ (text, juce::String ("untouched"));
    }

    struct Good { const char* bytes; size_t size; const char* text; };
    const Good good[] = {
        { "", 0, "" },
        { "send=no", 7, "send=no" },
        { "\xef\xbb\xbfsend=no", 10, "send=no" },
        { "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", 13, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf" },
    };
    for (const auto& g : good)
    {
        juce::String text;
        EXPECT_TRUE (textFromOutsideBytes (std::string_view (g.bytes, g.size), text)) << g.text;
        EXPECT_EQ (text, juce::String::fromUTF8 (g.text)) << g.text;
    }
}

// Every ill-formed sequence, in each line of a consent file, makes the file unreadable: it refuses
// (send=no), in the per-user and in the machine-wide place. Over-long forms on the "send=" or
// "install=" line used to overflow the heap when the value was cut out of the line.
TEST (ConsentFile, IllFormedUtf8RefusesInEveryLine)
{
    for (const auto& row : svctest::illFormedUtf8Table())
    {
        const auto bad = svctest::repeatedBytes (row.bytes);
        const std::string files[] = {
            "send=" + bad + "\r\n",
            "send=yes\r\ninstall=" + bad + "\r\n",
            "# " + bad + "\r\nsend=yes\r\n",
            "yes" + bad,
        };
        for (const auto& content : files)
        {
            SCOPED_TRACE (std::string (row.name) + " in '" + content.substr (0, 12) + "'");
            Roots r;
            r.user (content);
            const auto record = readConsentFile (getUserConsentFile ("TolvaneVintrey", r.roots));
            EXPECT_TRUE (record.found);
            EXPECT_FALSE (record.send);
            EXPECT_EQ (record.install, juce::String());
            EXPECT_FALSE (isCrashReportingEnabled (r.roots));

            Roots m;
            m.machine (content);
            EXPECT_FALSE (isCrashReportingEnabled (m.roots));
        }
    }
}

// "send=no" (or any text) in UTF-16 or UTF-32, or with a zero byte anywhere, is no text the reader
// can take: the file is unreadable and refuses (send=no), in the per-user and in the machine-wide
// place. The reader once stopped at the first zero byte, so these files said nothing and the
// default (send) applied, or a refusal was cut off after a "yes".
TEST (ConsentFile, AZeroByteAnywhereMakesTheFileUnreadable)
{
    const auto utf16 = [] (const std::string& ascii, bool bigEndian, bool byteOrderMark)
    {
        std::string out = byteOrderMark ? (bigEndian ? std::string ("\xfe\xff") : std::string ("\xff\xfe")) : std::string();
        for (const char c : ascii)
            out += bigEndian ? std::string ({ '\0', c }) : std::string ({ c, '\0' });
        return out;
    };
    const auto utf32 = [] (const std::string& ascii, bool bigEndian)
    {
        std::string out = bigEndian ? std::string ("\0\0\xfe\xff", 4) : std::string ("\xff\xfe\0\0", 4);
        for (const char c : ascii)
            out += bigEndian ? std::string ({ '\0', '\0', '\0', c }) : std::string ({ c, '\0', '\0', '\0' });
        return out;
    };

    struct Row { const char* name; std::string bytes; };
    const Row rows[] = {
        { "UTF-16LE, no byte-order mark", utf16 ("send=no\r\n", false, false) },
        { "UTF-16LE with byte-order mark", utf16 ("send=no\r\n", false, true) },
        { "UTF-16BE, no byte-order mark", utf16 ("send=no\r\n", true, false) },
        { "UTF-16BE with byte-order mark", utf16 ("send=no\r\n", true, true) },
        { "UTF-32LE with byte-order mark", utf32 ("send=no\r\n", false) },
        { "UTF-32BE with byte-order mark", utf32 ("send=no\r\n", true) },
        { "NUL first", std::string ("\0send=no\r\n", 10) },
        { "NUL after send=no", std::string ("send=no\0\r\n", 10) },
        { "NUL between send=yes and send=no", std::string ("send=yes\r\n\0send=no\r\n", 20) },
        { "NUL at the end", std::string ("send=yes\r\n\0", 11) },
        { "UTF-8 byte-order mark, then NUL", std::string ("\xef\xbb\xbf\0send=yes", 12) },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Roots u;
        u.user (row.bytes);
        const auto record = readConsentFile (getUserConsentFile ("TolvaneVintrey", u.roots));
        EXPECT_TRUE (record.found);
        EXPECT_FALSE (record.send);
        EXPECT_FALSE (isCrashReportingEnabled (u.roots));

        Roots m;
        m.machine (row.bytes);
        EXPECT_FALSE (isCrashReportingEnabled (m.roots));
    }
}

// Lines, values and stamps are trimmed of the C locale's six blanks (space, tab, LF, VT, FF, CR)
// and nothing else, the same under every locale: the framework's trim follows the C library's
// locale, and under a UTF-8 locale took U+3000 and other Unicode spaces for blanks, so "send=no" and
// such a space refused there and said nothing under "C". A form feed or vertical tab around a
// refusal is a blank under every locale: the line refuses, in either file.
TEST (ConsentFile, TheCLocaleBlanksAndNoOthersAreTrimmedWhateverTheLocale)
{
    struct RestoreLocale
    {
        std::string previous = std::setlocale (LC_ALL, nullptr);
        ~RestoreLocale() { std::setlocale (LC_ALL, previous.c_str()); }
    } restore;

    struct Row { const char* name; const char* content; bool found; bool send; const char* install; };
    const Row rows[] = {
        { "ASCII blanks around a refusal", " \t send=no \t\r\n", true, false, "" },
        { "ASCII blanks around the value", "send=\t no \t", true, false, "" },
        { "form feed after the value", "send=no\f", true, false, "" },
        { "vertical tab after the value", "send=no\v\r\n", true, false, "" },
        { "a line starting with a form feed", "\fsend=no\n", true, false, "" },
        { "a line starting with a vertical tab", "\vsend=no", true, false, "" },
        { "vertical tab and form feed around a bare word", "\v\fno\f\v", true, false, "" },
        { "every C blank around the value", "send= \t\v\fno\f\v\t \r\n", true, false, "" },
        { "stamp trimmed of FF and VT", "send=no\ninstall=\fA\v", true, false, "A" },
        { "ideographic space after the value", "send=no\xe3\x80\x80", false, true, "" },
        { "ideographic space before the key", "\xe3\x80\x80send=no", false, true, "" },
        { "ideographic space before the value", "send=\xe3\x80\x80no", false, true, "" },
        { "em space after a bare word", "no\xe2\x80\x83", false, true, "" },
        { "no-break space after the value", "send=no\xc2\xa0", false, true, "" },
        { "next line (U+0085) after the value", "send=no\xc2\x85", false, true, "" },
        { "information separator (U+001C) after the value", "send=no\x1c", false, true, "" },
        { "stamp keeps its Unicode space", "send=no\r\ninstall=\xe3\x80\x80" "A\xe3\x80\x80", true, false, "\xe3\x80\x80" "A\xe3\x80\x80" },
    };

    for (const auto* locale : { "C", "C.UTF-8" })
    {
        ASSERT_NE (std::setlocale (LC_ALL, locale), nullptr) << locale;
        for (const auto& row : rows)
        {
            SCOPED_TRACE (std::string (row.name) + " under " + locale);
            // The decision as either file gives it alone: a refusal refuses, no value sends.
            Roots user, machine;
            user.user (row.content);
            machine.machine (row.content);
            const auto r = readConsentFile (getUserConsentFile ("TolvaneVintrey", user.roots));
            EXPECT_EQ (r.found, row.found);
            EXPECT_EQ (r.send, row.send);
            EXPECT_EQ (r.install, juce::String::fromUTF8 (row.install));
            EXPECT_EQ (isCrashReportingEnabled (user.roots), row.send);
            EXPECT_EQ (isCrashReportingEnabled (machine.roots), row.send);
        }

        bool value = true;
        EXPECT_FALSE (parseConsentBool (juce::String::fromUTF8 ("no\xe3\x80\x80"), value)) << locale;
        EXPECT_TRUE (parseConsentBool ("\t\v no \f\r", value)) << locale;
        EXPECT_FALSE (value);
    }
}

// A full disk while the user switches crash reports on or off: the old per-user file stays whole
// and the decision stays what it was. Needs a small file system of its own (tmpfs, as root).
TEST (ConsentWrite, AFullDiskKeepsTheOldFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs to fill needs root";

    TempFolder tmp;
    const auto mountPoint = tmp["small"];
    ASSERT_TRUE (mountPoint.createDirectory().wasOk());
    if (::mount ("tv-full", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror (errno);
    struct Unmount { std::string path; ~Unmount() { ::umount2 (path.c_str(), MNT_DETACH); } } unmount { mountPoint.getFullPathName().toStdString() };

    ConsentRoots roots { tmp["machine"], mountPoint.getChildFile ("PardelAudio") };
    writeBytes (getMachineConsentFile ("TolvaneVintrey", roots), "send=yes\r\ninstall=A\r\n");
    setCrashReportingEnabled (false, roots);
    const auto userFile = getUserConsentFile ("TolvaneVintrey", roots);
    const auto before = userFile.loadFileAsString();
    ASSERT_TRUE (before.contains ("send=no"));
    ASSERT_FALSE (isCrashReportingEnabled (roots));

    // Fill the file system to the last byte.
    {
        const int fd = ::open (mountPoint.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE (fd, 0);
        const std::string block (4096, 'x');
        while (::write (fd, block.data(), block.size()) > 0) {}
        while (::write (fd, "x", 1) > 0) {}
        ::close (fd);
    }

    setCrashReportingEnabled (true, roots);
    EXPECT_EQ (userFile.loadFileAsString(), before);
    EXPECT_FALSE (isCrashReportingEnabled (roots));

    // Nothing is left behind beside it.
    juce::StringArray left;
    for (const auto& e : juce::RangedDirectoryIterator (roots.userFolder, false, "*", juce::File::findFilesAndDirectories))
        left.add (e.getFile().getFileName());
    EXPECT_EQ (left, juce::StringArray ("crash_consent_TolvaneVintrey.txt"));

    // With room again the choice is written.
    mountPoint.getChildFile ("filler").deleteFile();
    setCrashReportingEnabled (true, roots);
    EXPECT_TRUE (isCrashReportingEnabled (roots));
}

// HOME and XDG_CONFIG_HOME for the scope of one test (the test main's values come back after it).
class ScopedEnvironment
{
public:
    ScopedEnvironment (std::optional<std::string> home, std::optional<std::string> xdg)
    {
        set ("HOME", home);
        set ("XDG_CONFIG_HOME", xdg);
    }

    ~ScopedEnvironment()
    {
        for (auto& [name, value] : saved)
            value ? ::setenv (name.c_str(), value->c_str(), 1) : ::unsetenv (name.c_str());
    }

private:
    void set (const char* name, const std::optional<std::string>& value)
    {
        const char* old = ::getenv (name);
        saved.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
        value ? ::setenv (name, value->c_str(), 1) : ::unsetenv (name);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The per-user folder comes from the environment alone: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config; each only when it is well-formed UTF-8. ~/.config/user-dirs.dirs is
// never read.
TEST (ConfigFolder, FromTheEnvironmentAlone)
{
    TempFolder tmp;
    const auto home = tmp["home"].getFullPathName().toStdString();
    const auto xdg = tmp["xdg"].getFullPathName().toStdString();
    tmp["home/.config"].createDirectory();
    tmp["elsewhere"].createDirectory();
    writeBytes (tmp["home/.config/user-dirs.dirs"], "XDG_CONFIG_HOME=\"" + tmp["elsewhere"].getFullPathName().toStdString() + "\"\n");

    using Env = std::optional<std::string>;
    struct Row { const char* name; Env home, xdg; std::string expected; };
    const std::string overLong = svctest::repeatedBytes ("\xc1\xbf");
    const Row rows[] = {
        { "HOME only", home, std::nullopt, home + "/.config" },
        { "absolute XDG_CONFIG_HOME", home, xdg, xdg },
        { "relative XDG_CONFIG_HOME", home, Env ("relative/config"), home + "/.config" },
        { "empty XDG_CONFIG_HOME", home, Env (""), home + "/.config" },
        { "XDG_CONFIG_HOME with \"~\"", home, Env ("~/cfg"), home + "/.config" },
        { "ill-formed XDG_CONFIG_HOME", home, Env (xdg + overLong), home + "/.config" },
        { "ill-formed HOME", Env (home + overLong), std::nullopt, "" },
        { "ill-formed HOME, usable XDG_CONFIG_HOME", Env (home + overLong), xdg, xdg },
        { "relative HOME", Env ("home"), std::nullopt, "" },
        { "no HOME", std::nullopt, std::nullopt, "" },
        // A "." or ".." segment: the framework takes it out, and "/.." taken out leaves a
        // relative path that it resolves against the working folder.
        { "XDG_CONFIG_HOME /..", home, Env ("/.."), home + "/.config" },
        { "XDG_CONFIG_HOME /../cfg", home, Env ("/../cfg"), home + "/.config" },
        { "XDG_CONFIG_HOME /a/../..", home, Env ("/a/../.."), home + "/.config" },
        { "XDG_CONFIG_HOME ending in /..", home, Env (xdg + "/.."), home + "/.config" },
        { "XDG_CONFIG_HOME with /./", home, Env (xdg + "/./cfg"), home + "/.config" },
        { "XDG_CONFIG_HOME ending in /.", home, Env (xdg + "/."), home + "/.config" },
        { "HOME /..", Env ("/.."), std::nullopt, "" },
        { "HOME /../home", Env ("/../home"), std::nullopt, "" },
        { "HOME /a/../..", Env ("/a/../.."), std::nullopt, "" },
        { "HOME with .., usable XDG_CONFIG_HOME", Env (home + "/.."), xdg, xdg },
        { "dots that are names", home, Env (xdg + "/..cfg/.x/..."), xdg + "/..cfg/.x/..." },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ScopedEnvironment env (row.home, row.xdg);
        const auto expected = row.expected.empty() ? juce::File() : juce::File (juce::String (row.expected));
        EXPECT_EQ (folders::getUserConfigFolder(), expected);
        if (row.expected.empty())
        {
            EXPECT_EQ (folders::getLogFolder(), juce::File());
            EXPECT_EQ (getUserConsentFile ("TolvaneVintrey"), juce::File());
            EXPECT_FALSE (setCrashReportingEnabled (false));
        }
        else
        {
            EXPECT_EQ (folders::getLogFolder(), expected.getChildFile ("PardelAudio/Logs"));
            EXPECT_EQ (getUserConsentFile ("TolvaneVintrey"), expected.getChildFile ("PardelAudio/crash_consent_TolvaneVintrey.txt"));
            // The crash handler takes the same folder as it is.
            EXPECT_TRUE (crashplatform::isPlainAbsolutePath (folders::getLogFolder().getFullPathName().toRawUTF8()));
        }
    }
}

// With "." or ".." in the variables, a plug-in loaded by a host (the factory installs the crash
// handler, the menu writes the consent file) never makes a folder in the host's working folder,
// where these used to lead: nothing is written at all. In a child process, as a host would.
TEST (ConfigFolder, DotSegmentsNeverLeadIntoTheWorkingFolder)
{
    using Env = std::optional<std::string>;
    struct Row { const char* name; Env home, xdg; };
    const Row rows[] = {
        { "HOME /..", Env ("/.."), std::nullopt },
        { "HOME /../cfg", Env ("/../cfg"), std::nullopt },
        { "HOME /a/../..", Env ("/a/../.."), std::nullopt },
        { "XDG_CONFIG_HOME /.., no HOME", std::nullopt, Env ("/..") },
        { "XDG_CONFIG_HOME /../cfg, no HOME", std::nullopt, Env ("/../cfg") },
        { "XDG_CONFIG_HOME /a/../.., no HOME", std::nullopt, Env ("/a/../..") },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TempFolder tmp;
        const auto work = tmp["work"];
        ASSERT_TRUE (work.createDirectory().wasOk());

        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            if (::chdir (work.getFullPathName().toRawUTF8()) != 0)
                ::_exit (4);
            row.home ? ::setenv ("HOME", row.home->c_str(), 1) : ::unsetenv ("HOME");
            row.xdg ? ::setenv ("XDG_CONFIG_HOME", row.xdg->c_str(), 1) : ::unsetenv ("XDG_CONFIG_HOME");
            installCrashHandler ("TolvaneVintrey", "1.0.58");
            const bool noFolder = folders::getUserConfigFolder() == juce::File() && folders::getLogFolder() == juce::File()
                               && getUserConsentFile ("TolvaneVintrey") == juce::File();
            const bool noWrite = ! setCrashReportingEnabled (false);
            ::_exit (noFolder && noWrite ? 0 : 3);
        }
        const int status = svctest::waitForChild (child, 20000);
        ASSERT_NE (status, -1) << "the load hung";
        ASSERT_TRUE (WIFEXITED (status)) << "the load crashed";
        EXPECT_EQ (WEXITSTATUS (status), 0) << "a folder was worked out";
        EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0) << "written into the working folder";
        EXPECT_EQ (tmp["work"].getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1)
            << "written beside the working folder";
    }
}

// What the plug-in does when the host loads it (the factory installs the crash handler, which
// resolves the log folder) in a child process, with a hostile ~/.config/user-dirs.dirs: it must
// neither hang nor touch the file, and the folder stays $HOME/.config/PardelAudio/Logs.
TEST (ConfigFolder, PluginLoadIgnoresAHostileUserDirsFile)
{
    struct Row { const char* name; std::function<void (const juce::File& dirs, const juce::File& elsewhere)> make; };
    const Row rows[] = {
        { "FIFO", [] (const juce::File& dirs, const juce::File&) { ASSERT_EQ (::mkfifo (dirs.getFullPathName().toRawUTF8(), 0600), 0); } },
        { "over-long UTF-8", [] (const juce::File& dirs, const juce::File& elsewhere) {
              writeBytes (dirs, "XDG_CONFIG_HOME=\"" + elsewhere.getFullPathName().toStdString() + svctest::repeatedBytes ("\xc1\xbf") + "\"\n"
                                "XDG_CONFIG_HOME=\"" + elsewhere.getFullPathName().toStdString() + "\"\n");
          } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TempFolder tmp;
        tmp["home/.config"].createDirectory();
        tmp["elsewhere"].createDirectory();
        row.make (tmp["home/.config/user-dirs.dirs"], tmp["elsewhere"]);
        const auto home = tmp["home"].getFullPathName().toStdString();
        const auto expectedLogs = tmp["home/.config/PardelAudio/Logs"];

        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            ::setenv ("HOME", home.c_str(), 1);
            ::unsetenv ("XDG_CONFIG_HOME");
            installCrashHandler ("TolvaneVintrey", "1.0.58");
            const bool right = folders::getLogFolder() == expectedLogs && expectedLogs.isDirectory()
                            && getUserConsentFile ("TolvaneVintrey").getParentDirectory() == expectedLogs.getParentDirectory();
            ::_exit (right ? 0 : 3);
        }
        const int status = svctest::waitForChild (child, 20000);
        ASSERT_NE (status, -1) << "the load hung";
        EXPECT_TRUE (WIFEXITED (status)) << "the load crashed";
        EXPECT_EQ (WEXITSTATUS (status), 0) << "wrong folder";
    }
}
} // namespace
