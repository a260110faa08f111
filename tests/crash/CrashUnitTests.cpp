// Crash-path building blocks that need no crash: the fixed-buffer formatter against the C
// library's printf, the timestamp against strftime, the memory-map parser, the attribution
// rules, the report's minidump line, the no-replace file calls, the symbol lookup and the
// stack walk (against the C++ runtime's own unwinder, and through code without unwind data).

#include "services/CrashReport.h"
#include "services/LogFolder.h"
#include "services/platform/ElfInfo.h"
#include "services/platform/ProcMaps.h"
#include "services/platform/SignalSafeIo.h"
#include "services/platform/StackWalk.h"
#include "services/IllFormedUtf8.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace crashplatform;

namespace
{
using tvtest::readFile;

std::string printfText (const char* format, long long v)
{
    char b[64];
    snprintf (b, sizeof (b), format, v);
    return b;
}

} // namespace

// TextBuf's decimal, hex and unsigned output is checked against the C library's printf for values
// that probe the edges: zero, one and two digits, the 99/100 width boundary, negatives, the 32-bit
// maximum, and both 64-bit extremes. LLONG_MIN is the value whose magnitude cannot be held as a
// positive long long, so a formatter that negates before printing digits would fail on it.
TEST (CrashFormatting, FixedBufferMatchesPrintf)
{
    const long long values[] = { 0, 1, 7, -5, 12, 99, 100, 123456, -123456, 0x7fffffffLL, LLONG_MAX, LLONG_MIN };
    for (long long v : values)
    {
        char b[64];
        // dec (v, 2) sets a minimum width, not a fixed one, as "%2lld" does: 7 gives " 7", -5
        // gives "-5", and 123456 is printed whole.
        EXPECT_EQ (std::string (TextBuf (b, sizeof (b)).dec (v, 2).c_str()), printfText ("%2lld", v)) << v;
        EXPECT_EQ (std::string (TextBuf (b, sizeof (b)).dec (v).c_str()), printfText ("%lld", v)) << v;
        // The value is formatted as its unsigned 64-bit pattern, zero-padded to 16 upper-case
        // digits, so -5 gives FFFFFFFFFFFFFFFB.
        EXPECT_EQ (std::string (TextBuf (b, sizeof (b)).hex ((unsigned long long) v, 16).c_str()), printfText ("%016llX", v)) << v;
        // The cast keeps only the low 32 bits, so -5 gives FFFFFFFB and LLONG_MAX gives FFFFFFFF.
        EXPECT_EQ (std::string (TextBuf (b, sizeof (b)).hex ((uint32_t) v, 8).c_str()), printfText ("%08X", (uint32_t) v)) << v;
        // A negative value is printed as its unsigned 64-bit pattern: -5 gives
        // 18446744073709551611, which is 2^64 - 5.
        EXPECT_EQ (std::string (TextBuf (b, sizeof (b)).udec ((unsigned long long) v).c_str()), printfText ("%llu", v)) << v;
    }
}

// An 8-byte buffer holds 7 characters plus the terminator. An 11-character input is cut to its
// first 7 characters, and overflowed() reports the loss. copyText follows the same rule: 70
// characters into 64 bytes keeps 63 of them plus the terminator.
TEST (CrashFormatting, TextIsCutToTheBufferAndAlwaysEnds)
{
    char b[8];
    TextBuf t (b, sizeof (b));
    t.str ("PardelAudio");
    EXPECT_STREQ (b, "PardelA");
    EXPECT_TRUE (t.overflowed());
    char name[64];
    const std::string seventy (70, 'x');
    copyText (name, sizeof (name), seventy.c_str());
    EXPECT_EQ (std::string (name), std::string (63, 'x'));
}

TEST (CrashFormatting, TimestampMatchesStrftime)
{
    // Epoch values around leap days, century rules and the year 2038.
    const long long times[] = { 0, 68169599, 951782399, 951782400, 951868800, 1709164800, 1746194589,
                                2147483647, 2147483648LL, 4107542399LL, 4107542400LL, 253402300799LL, 86399, 31535999 };
    // Offsets are seconds east of UTC: none, one hour ahead, five hours behind, and five and a
    // half hours ahead. That gives 56 pairs with the 14 times.
    const long offsets[] = { 0, 3600, -18000, 19800 };
    for (long long t : times)
        for (long off : offsets)
        {
            char ours[32];
            formatTimestamp (ours, t, off);
            // The reference shifts the epoch value by the offset and breaks it down as UTC. So
            // formatTimestamp (t, off) must give the wall-clock time of a zone off seconds ahead
            // of UTC, in the same year-month-day_hour-minute-second layout.
            const time_t shifted = (time_t) (t + off);
            struct tm tmv {};
            gmtime_r (&shifted, &tmv);
            char ref[64];
            strftime (ref, sizeof (ref), "%Y-%m-%d_%H-%M-%S", &tmv);
            EXPECT_STREQ (ours, ref) << t << " " << off;
        }
    // One fixed value pins the exact text independently of strftime, so a shared mistake in both
    // could not pass.
    char example[32];
    formatTimestamp (example, 1746194589, 0);
    EXPECT_STREQ (example, "2025-05-02_14-03-09");
}

// Paths and symbol names go into the report as UTF-8 text: every byte of a sequence that is not
// well-formed becomes '?', well-formed text stays as it is.
TEST (CrashFormatting, OutsideTextIsWrittenAsUtf8)
{
    // Runs a string through FileWriter::text into a pipe and returns the bytes that came out. The
    // writer's scope ends before the write end is closed. The read loop then runs until end of
    // file, which a pipe only reports once no write end is open.
    const auto written = [] (const std::string& s) {
        int fds[2];
        EXPECT_EQ (pipe (fds), 0);
        {
            FileWriter w (fds[1]);
            w.text (s.c_str());
        }
        close (fds[1]);
        std::string out;
        char buf[256];
        // The loop stops on end of file (0) and also on a read error (-1).
        for (ssize_t n; (n = read (fds[0], buf, sizeof (buf))) > 0;)
            out.append (buf, (size_t) n);
        close (fds[0]);
        return out;
    };
    // Each ill-formed row is wrapped in 'a' and 'b', so the check also proves that the
    // neighbouring well-formed bytes are neither eaten nor replaced. Every byte of the row becomes
    // exactly one '?', so the output is as long as the input.
    for (const auto& row : svctest::illFormedUtf8Table())
        EXPECT_EQ (written ("a" + row.bytes + "b"), "a" + std::string (row.bytes.size(), '?') + "b") << row.name;
    // A path made of well-formed multibyte sequences of several lengths must come through byte for
    // byte.
    const std::string fine = "/home/gr\xc3\xbc\xc3\x9f""e/\xe2\x82\xac/\xf0\x9d\x84\x9e/\xef\xbf\xbf/\xf4\x8f\xbf\xbf.so";
    EXPECT_EQ (written (fine), fine);
}

// Each case is one line in the layout of /proc/self/maps with the fields it must yield. pathStart
// is an index into the line where the path begins, which keeps names with spaces and a trailing "
// (deleted)" whole, and skips the column padding before "[stack]". A mapping with no name yields
// an empty path with or without a trailing space. A line missing the device and inode fields, free
// text and the empty line must all be rejected.
TEST (CrashMaps, LinesAreParsedWithTheirPaths)
{
    struct Case { const char* line; bool ok; uint64_t start, end, offset, inode; const char* perms; const char* path; };
    const Case cases[] = {
        { "7f0000000000-7f0000001000 r-xp 00000000 08:01 1234    /usr/lib/x86_64-linux-gnu/libc.so.6", true,
          0x7f0000000000, 0x7f0000001000, 0, 1234, "r-xp", "/usr/lib/x86_64-linux-gnu/libc.so.6" },
        { "7f1000000000-7f1000002000 r--p 00001000 fd:02 99 /home/u/.vst3/Tolvane Vintrey.vst3/Contents/x86_64-linux/Tolvane Vintrey.so",
          true, 0x7f1000000000, 0x7f1000002000, 0x1000, 99, "r--p",
          "/home/u/.vst3/Tolvane Vintrey.vst3/Contents/x86_64-linux/Tolvane Vintrey.so" },
        { "55d0c0000000-55d0c0001000 r-xp 00000000 08:01 77 /tmp/old plugin.so (deleted)", true, 0x55d0c0000000,
          0x55d0c0001000, 0, 77, "r-xp", "/tmp/old plugin.so (deleted)" },
        { "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0                          [stack]", true, 0x7ffd00000000,
          0x7ffd00021000, 0, 0, "rw-p", "[stack]" },
        { "7ffd000f0000-7ffd000f2000 r-xp 00000000 00:00 0                          [vdso]", true, 0x7ffd000f0000,
          0x7ffd000f2000, 0, 0, "r-xp", "[vdso]" },
        { "7f2000000000-7f2000010000 rwxp 00000000 00:00 0 ", true, 0x7f2000000000, 0x7f2000010000, 0, 0, "rwxp", "" },
        { "7f2000000000-7f2000010000 rwxp 00000000 00:00 0", true, 0x7f2000000000, 0x7f2000010000, 0, 0, "rwxp", "" },
        { "7f2000000000-7f20000 rwxp", false, 0, 0, 0, 0, "", "" },
        { "garbage", false, 0, 0, 0, 0, "", "" },
        { "", false, 0, 0, 0, 0, "", "" },
    };
    for (const auto& c : cases)
    {
        MapEntry e;
        size_t pathStart = 0;
        const std::string line = c.line;
        // ASSERT ends the whole test on a wrong verdict, so fields of a line that should have
        // failed are never compared.
        ASSERT_EQ (parseMapsLine (line.data(), line.size(), e, pathStart), c.ok) << c.line;
        if (! c.ok)
            continue;
        EXPECT_EQ (e.start, c.start);
        EXPECT_EQ (e.end, c.end);
        EXPECT_EQ (e.offset, c.offset);
        EXPECT_EQ (e.inode, c.inode);
        EXPECT_STREQ (e.perms, c.perms);
        // For a nameless mapping pathStart must equal the line's length, so substr gives an empty
        // string.
        EXPECT_EQ (line.substr (pathStart), c.path) << c.line;
    }
}

namespace
{
// Answers the per-file check passed to MapsSnapshot::parse. It accepts every address except the
// start of the data.bin mapping, so that file is treated as not ELF and must be left out of the
// modules.
bool probeAllButData (uint64_t address) { return address != 0x600000000000; } // one file is not ELF
} // namespace

// Twelve map lines where the last has no newline. File-backed mappings of one file, including the
// unnamed gap between them, form one module. A non-ELF file and "[stack]" form none, while
// "[vdso]" counts as a module.
TEST (CrashMaps, ModulesGroupTheMappingsOfOneFile)
{
    const std::string text =
        "400000000000-400000001000 r--p 00000000 08:01 10 /opt/host/bin/host app\n"
        "400000001000-400000003000 r-xp 00001000 08:01 10 /opt/host/bin/host app\n"
        "400000003000-400000004000 rw-p 00003000 08:01 10 /opt/host/bin/host app\n"
        "400000004000-400000006000 rw-p 00000000 00:00 0 \n"
        "500000000000-500000001000 r--p 00000000 08:01 20 /p/Tolvane Vintrey.so\n"
        "500000001000-500000002000 ---p 00000000 00:00 0 \n"
        "500000002000-500000005000 r-xp 00002000 08:01 20 /p/Tolvane Vintrey.so\n"
        "500000005000-500000006000 rw-p 00005000 08:01 20 /p/Tolvane Vintrey.so\n"
        "600000000000-600000001000 r--p 00000000 08:01 30 /usr/share/data.bin\n"
        "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0 [stack]\n"
        "7ffd000f0000-7ffd000f2000 r-xp 00000000 00:00 0 [vdso]\n"
        "7ffd000f3000-7ffd000f4000 r-xp 00000000 00:00 0"; // cut short: dropped
    MapsSnapshot maps;
    // reserve() is called, and must succeed, before any parse or take on the snapshot.
    ASSERT_TRUE (maps.reserve());
    ASSERT_TRUE (maps.parse (text.data(), text.size(), &probeAllButData));
    // Eleven mappings: the final line has no terminating newline, so it is not counted even though
    // the same text parses on its own.
    EXPECT_EQ (maps.mapCount(), 11);
    ASSERT_EQ (maps.moduleCount(), 3);
    EXPECT_STREQ (maps.module (0).path, "/opt/host/bin/host app");
    // The host module ends with its last file-backed mapping: the unnamed rw-p region right after
    // it is not added.
    EXPECT_EQ (maps.module (0).end, 0x400000004000u);
    EXPECT_STREQ (maps.module (1).path, "/p/Tolvane Vintrey.so");
    // The plug-in module runs from its first mapping to its last and spans the ---p gap between
    // them.
    EXPECT_EQ (maps.module (1).base, 0x500000000000u);
    EXPECT_EQ (maps.module (1).end, 0x500000006000u);
    EXPECT_STREQ (maps.module (2).path, "[vdso]");

    // With the second argument true, only executable mappings match. 0x500000002100 lies in the
    // r-xp range and gives module 1, while 0x500000000100 in the r--p range gives -1 until the
    // flag is false.
    EXPECT_EQ (maps.moduleOf (0x500000002100, true), 1);
    EXPECT_EQ (maps.moduleOf (0x500000000100, true), -1);  // not executable
    EXPECT_EQ (maps.moduleOf (0x500000000100, false), 1);
    // 0x400000005000 is past the host module's end of 0x400000004000, in unnamed memory.
    EXPECT_EQ (maps.moduleOf (0x400000005000, false), -1); // anonymous data after the program
    EXPECT_EQ (maps.moduleOf (0x600000000010, false), -1); // a mapped file that is not ELF
    EXPECT_EQ (maps.moduleOf (0x7ffd000f0010, true), 2);
    EXPECT_EQ (maps.moduleOf (0x10, false), -1);
    uint64_t low = 0, high = 0;
    // stackBounds reports the bounds of the mapping that holds the address, here the 0x21000-byte
    // "[stack]" range. An address in no mapping yields false.
    ASSERT_TRUE (maps.stackBounds (0x7ffd00020000, low, high));
    EXPECT_EQ (low, 0x7ffd00000000u);
    EXPECT_EQ (high, 0x7ffd00021000u);
    EXPECT_FALSE (maps.stackBounds (0x7ffe00000000, low, high));
}

// Each row is the set of facts from a crash and the verdict attributeCrash must reach. In the
// rows: frames holds the module id of each walked frame, and scan is the stack-scan result, where
// 1 means an own value was found, 0 means none and -1 means no scan was possible. "Foreign,
// certain" is granted only when the fault pc is resolved, no own frame and no unresolved frame is
// on the walk, the scan found nothing, the walk ends in a thread start, and it has more than two
// frames but fewer than 128. Each "foreign, …" row removes one of these and drops certainty. Any
// own frame makes the crash this plug-in's with certainty, and via names the frame's index.
TEST (CrashAttribution, RulesAsATable)
{
    // Module ids: 0 = this plug-in file, 1 = host, 2 = C library; -1 = no module.
    struct Case
    {
        const char* name;
        bool ownKnown, synthetic, faultResolved, faultInOwn;
        std::vector<int> frames;
        bool threadStart;
        int scan;
        bool foreign, certain;
        const char* via;
    };
    // Ten frames, all in the host or the C library: nothing own and nothing unresolved.
    const std::vector<int> tenHost = { 1, 1, 1, 1, 1, 1, 1, 1, 2, 2 };
    const Case cases[] = {
        { "fault in own code", true, false, true, true, { 0, 1, 2 }, true, 1, false, true, "own frame on stack (fault pc)" },
        { "own frame at 4", true, false, true, false, { 1, 1, 1, 1, 0, 1, 2 }, true, 1, false, true, "own frame on stack (#4)" },
        { "foreign, certain", true, false, true, false, tenHost, true, 0, true, true, "fault pc module" },
        { "foreign, one frame in no module", true, false, true, false, { 1, 1, -1, 1, 2 }, true, 0, true, false, "fault pc module" },
        { "foreign, stale own value on stack", true, false, true, false, tenHost, true, 1, true, false, "fault pc module" },
        { "foreign, scan impossible", true, false, true, false, tenHost, true, -1, true, false, "fault pc module" },
        { "foreign, not ending in a thread start", true, false, true, false, tenHost, false, 0, true, false, "fault pc module" },
        { "foreign, too short a walk", true, false, true, false, { 1, 2 }, true, 0, true, false, "fault pc module" },
        { "foreign, walk at the cap", true, false, true, false, std::vector<int> (128, 1), true, 0, true, false, "fault pc module" },
        { "foreign, 127 frames", true, false, true, false, std::vector<int> (127, 1), true, 0, true, true, "fault pc module" },
        { "abort in host", true, true, true, false, { 2, 2, 2, 1, 2 }, true, 0, true, true, "stack modules (abort)" },
        { "abort in own code", true, true, true, false, { 2, 2, 2, 0, 1, 2 }, true, 0, false, true, "own frame on stack (#3)" },
        { "pc unresolved", true, false, false, false, { -1, 1, 1, 2 }, true, 0, true, false, "stack modules (pc unresolved)" },
        { "nothing resolved", true, false, false, false, { -1, -1 }, false, 0, false, false, "ambiguous" },
        { "own module unknown", false, false, true, false, tenHost, true, -1, false, false, "ambiguous" },
        { "no frames at all", true, false, false, false, {}, false, -1, false, false, "ambiguous" },
    };
    for (const auto& c : cases)
    {
        crash::AttributionFacts f;
        f.ownKnown = c.ownKnown;
        f.ownModule = 0;
        f.synthetic = c.synthetic;
        f.faultResolved = c.faultResolved;
        f.faultInOwn = c.faultInOwn;
        // frameModule points into the row's vector, which outlives the call. For the empty row the
        // count is 0, and data() may be null.
        f.frameCount = (int) c.frames.size();
        f.frameModule = c.frames.data();
        f.endsInThreadStart = c.threadStart;
        f.scanResult = c.scan;
        const crash::Attribution a = crash::attributeCrash (f);
        EXPECT_EQ (a.foreign, c.foreign) << c.name;
        EXPECT_EQ (a.certain, c.certain) << c.name;
        EXPECT_STREQ (a.via, c.via) << c.name;
    }
}

TEST (CrashAttribution, StackScanFindsOwnValues)
{
    MapsSnapshot maps;
    ASSERT_TRUE (maps.reserve());
    // The scan looks up its start address in the snapshot, so take() is repeated after every
    // change to the mappings below.
    ASSERT_TRUE (maps.take());
    // A private region stands in for a thread's stack.
    // Guard pages on both sides keep it a mapping of its own, as a thread stack is.
    auto* area = static_cast<char*> (mmap (nullptr, 72 * 1024, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (area, MAP_FAILED);
    // The guard pages leave a 64 KiB read-write region, from 4 KiB to 68 KiB into the area, that
    // is a mapping of its own.
    mprotect (area, 4096, PROT_NONE);
    mprotect (area + 68 * 1024, 4096, PROT_NONE);
    auto* stack = reinterpret_cast<uint64_t*> (area + 4096);
    ASSERT_TRUE (maps.take());
    const uint64_t top = (uint64_t) stack + 64 * 1024;
    const uint64_t own = 0x10000000, ownSize = 0x1000;
    const uint64_t handler = own + 0x10;
    // The fresh region is all zeros, so no own value is found (0).
    EXPECT_EQ (crash::scanStackForOwnCode (maps, (uint64_t) stack, own, ownSize, &handler, 1), 0);
    // handler lies inside the own range [own, own + ownSize), but it is listed as a handler
    // address, so finding it must not count.
    stack[100] = handler; // the handlers' own addresses do not count
    EXPECT_EQ (crash::scanStackForOwnCode (maps, (uint64_t) stack, own, ownSize, &handler, 1), 0);
    stack[200] = own + 0x800;
    // own + 0x800 in slot 200 is inside the range, and is found even from a start 3 bytes past an
    // 8-byte boundary. The scan runs from the start address up to the end of the mapping.
    EXPECT_EQ (crash::scanStackForOwnCode (maps, (uint64_t) stack + 3, own, ownSize, &handler, 1), 1);
    // Starting just above slot 200 leaves the value below the scanned part, so the result is 0.
    EXPECT_EQ (crash::scanStackForOwnCode (maps, (uint64_t) &stack[201], own, ownSize, &handler, 1), 0); // above it
    // An own range of size 0 cannot be looked for: -1, not 0.
    EXPECT_EQ (crash::scanStackForOwnCode (maps, (uint64_t) stack, own, 0, &handler, 1), -1);
    // 0x10 lies in no mapping, so there is nothing to scan (-1).
    EXPECT_EQ (crash::scanStackForOwnCode (maps, 0x10, own, ownSize, &handler, 1), -1);
    (void) top;
    munmap (area, 72 * 1024);
    // More than 1 MiB from the end of its mapping: no scan.
    auto* big = static_cast<char*> (mmap (nullptr, 2 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (big, MAP_FAILED);
    ASSERT_TRUE (maps.take());
    // The 2 MiB region's start is more than 1 MiB below its end, so the scan is refused (-1) even
    // though the region is readable.
    EXPECT_EQ (crash::scanStackForOwnCode (maps, (uint64_t) big, own, ownSize, &handler, 1), -1);
    munmap (big, 2 << 20);
}

TEST (CrashFiles, ExclusiveCreateAndRenameNeverReplace)
{
    const tvtest::TemporaryFolder folder ("tv-crash-unit");
    const std::string dir = folder.path();
    const std::string a = dir + "/a", b = dir + "/b", link = dir + "/link";
    // openExclusive must create a file that does not exist yet, with mode 0600. It must fail with
    // EEXIST on an existing name, and must not create anything through a symbolic link, even one
    // whose target is missing.
    int fd = openExclusive (a.c_str());
    ASSERT_GE (fd, 0);
    EXPECT_EQ (write (fd, "first", 5), 5);
    close (fd);
    EXPECT_LT (openExclusive (a.c_str()), 0);
    // errno is read straight after the failing call, before any other call can change it.
    EXPECT_EQ (errno, EEXIST);
    struct stat st {};
    ASSERT_EQ (stat (a.c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);

    ASSERT_EQ (symlink (b.c_str(), link.c_str()), 0); // a planted link is never followed
    EXPECT_LT (openExclusive (link.c_str()), 0);
    // The dangling link's target must still not exist after the refused open.
    EXPECT_NE (access (b.c_str(), F_OK), 0);

    fd = openExclusive (b.c_str());
    EXPECT_EQ (write (fd, "second", 6), 6);
    close (fd);
    // renameNoReplace must fail when the target exists and leave both files with their own
    // contents. To a free name it moves the file, and the source name is gone.
    EXPECT_NE (renameNoReplace (a.c_str(), b.c_str()), 0);
    EXPECT_EQ (readFile (b), "second");
    EXPECT_EQ (readFile (a), "first");
    const std::string c = dir + "/c";
    EXPECT_EQ (renameNoReplace (a.c_str(), c.c_str()), 0);
    EXPECT_EQ (readFile (c), "first");
    EXPECT_NE (access (a.c_str(), F_OK), 0);
}

TEST (CrashFiles, LogFolderOfThePlugInAndOfTheTestModuleAgree)
{
    // The test module resolves the folder without JUCE: HOME + "/.config/PardelAudio/Logs".
    const tvtest::TemporaryFolder folder ("tv-crash-unit");
    const std::string home = folder.path();
    // The old value is copied before setenv, since the pointer getenv returned may not survive a
    // change to the environment.
    const char* old = getenv ("HOME");
    const std::string saved = old != nullptr ? old : "";
    setenv ("HOME", home.c_str(), 1);
    // The framework path is resolved while HOME points at the temporary folder. HOME is then put
    // back, or removed if it was unset, so later tests see the environment unchanged.
    const std::string juceFolder = folders::getLogFolder().getFullPathName().toStdString();
    if (old != nullptr) setenv ("HOME", saved.c_str(), 1); else unsetenv ("HOME");
    EXPECT_EQ (juceFolder, home + "/.config/PardelAudio/Logs");
}

// The handler takes only a log folder the framework would leave as it is: absolute, with no "."
// or ".." segment (taken out, "/.." leaves a relative path, the host's working folder).
TEST (CrashFiles, LogFolderMustBeAPlainAbsolutePath)
{
    // Only whole "." or ".." segments make a path not plain: "/.a", "/a./b", "/..." and
    // "/a/..b/.c." pass. Repeated slashes pass ("//a") unless they lead to a dot segment ("//..").
    // An empty path, a relative path and "~" are rejected, and "~" is not expanded.
    struct Row { const char* path; bool plain; };
    const Row rows[] = {
        { "/", true }, { "/home/u/.config/PardelAudio/Logs", true }, { "/a/", true }, { "//a", true },
        { "/.a", true }, { "/a./b", true }, { "/...", true }, { "/a/..b/.c.", true },
        { "/.", false }, { "/..", false }, { "/../cfg", false }, { "/a/../..", false }, { "/a/./b", false },
        { "/a/.", false }, { "/a/..", false }, { "/a/../", false }, { "//..", false },
        { "", false }, { "a", false }, { "./a", false }, { "../a", false }, { "~/a", false },
    };
    for (const auto& row : rows)
        EXPECT_EQ (isPlainAbsolutePath (row.path), row.plain) << row.path;
    EXPECT_FALSE (isPlainAbsolutePath (nullptr));
}

TEST (CrashSymbols, ExportedFunctionsAreFoundWithoutTheLoader)
{
    MapsSnapshot maps;
    ASSERT_TRUE (maps.reserve());
    ASSERT_TRUE (maps.take());
    // Two bytes into getpid, so the symbol found must be the one starting two bytes earlier, with
    // a displacement of 2.
    const uint64_t pc = (uint64_t) (void*) &::getpid + 2;
    // The lookup needs the base of the executable module holding the address. ASSERT stops the
    // test if that module is not in the snapshot.
    const int m = maps.moduleOf (pc, true);
    ASSERT_GE (m, 0);
    char name[128];
    uint64_t displacement = 0;
    ASSERT_TRUE (findDynamicSymbol (maps.module (m).base, pc, name, sizeof (name), displacement));
    // Only the name is read here, from the module's exported symbols in memory. The check requires
    // it to contain "getpid", not to equal it.
    EXPECT_NE (std::string (name).find ("getpid"), std::string::npos) << name;
    EXPECT_EQ (displacement, 2u);
    uint8_t id[64];
    // readBuildId returns the number of id bytes it copied into the 64-byte buffer.
    EXPECT_GE (readBuildId (maps.module (m).base, id, sizeof (id)), 16u); // Debian's C library carries one
}

TEST (CrashReportText, MinidumpLineForms)
{
    struct Case { crash::MinidumpOutcome o; const char* line; };
    // Builds one outcome. The size arguments take -1 for "no size", firstError 0 for "no first
    // error", and call names the failed call or is null. Every case uses the same file name.
    auto make = [] (bool written, bool retried, long long firstSize, uint32_t firstError, const char* call, uint32_t error, long long size) {
        crash::MinidumpOutcome o;
        o.written = written; o.retried = retried; o.firstSize = firstSize; o.firstError = firstError;
        o.failedCall = call; o.error = error; o.size = size;
        copyText (o.fileName, sizeof (o.fileName), "PardelAudio_TolvaneVintrey_2025-05-02_14-03-09.dmp");
        return o;
    };
    // Case forms, in order: written at once; written on a retry after an oversize first attempt;
    // written on a retry after a first error; not written because a call failed; oversize first
    // attempt and failed retry; first error and failed retry; no call named. Errors are printed in
    // decimal and as eight upper-case hex digits: 28 gives 0x0000001C and 20 gives 0x00000014. A
    // null call is printed as "?".
    const Case cases[] = {
        { make (true, false, -1, 0, nullptr, 0, 123456), "Minidump:    PardelAudio_TolvaneVintrey_2025-05-02_14-03-09.dmp (123456 bytes)" },
        { make (true, true, 60000000, 0, nullptr, 0, 4000), "Minidump:    PardelAudio_TolvaneVintrey_2025-05-02_14-03-09.dmp (4000 bytes, conservative retry; first attempt 60000000 bytes)" },
        { make (true, true, -1, 28, nullptr, 0, 4000), "Minidump:    PardelAudio_TolvaneVintrey_2025-05-02_14-03-09.dmp (4000 bytes, conservative retry; first attempt error 0x0000001C)" },
        { make (false, false, -1, 0, "CreateFile", 20, -1), "Minidump:    not written (CreateFile error 20 / 0x00000014)" },
        { make (false, true, 60000000, 0, "MiniDumpWriteDump", 28, -1), "Minidump:    not written (oversize first attempt 60000000 bytes; retry failed (MiniDumpWriteDump error 28 / 0x0000001C))" },
        { make (false, true, -1, 5, "MiniDumpWriteDump", 28, -1), "Minidump:    not written (MiniDumpWriteDump error 5 / 0x00000005; conservative retry also failed (error 0x0000001C))" },
        { make (false, false, -1, 0, nullptr, 0, -1), "Minidump:    not written (? error 0 / 0x00000000)" },
    };
    const tvtest::TemporaryFolder folder ("tv-crash-unit");
    const std::string dir = folder.path();
    MapsSnapshot maps;
    ASSERT_TRUE (maps.reserve());
    ASSERT_TRUE (maps.take());
    // The facts carry only a valid map snapshot and no crash event, so each report has the same
    // lines apart from the minidump line.
    crash::CrashFacts facts;
    facts.maps = &maps;
    facts.mapsValid = true;
    crash::ReportContext context;
    context.appName = "PardelAudio";
    context.appBuild = "unknown";
    int n = 0;
    for (const auto& c : cases)
    {
        // Each case writes a new file, r0, r1 and so on, because an existing path is refused.
        const std::string path = dir + "/r" + std::to_string (n++);
        const auto r = crash::writeCrashReport (path.c_str(), "2025-05-02_14-03-09", nullptr, c.o, facts, context);
        EXPECT_TRUE (r.reportWritten);
        // With no event the verdict is ambiguous, so foreign can never be certain here.
        EXPECT_FALSE (r.foreignCertain);
        std::istringstream in (readFile (path));
        std::vector<std::string> lines;
        for (std::string l; std::getline (in, l);)
            lines.push_back (l);
        ASSERT_GE (lines.size(), 12u);
        EXPECT_EQ (lines[5], c.line);
        // No event at all: no exception or register lines; attribution "ambiguous", "low".
        EXPECT_EQ (lines[0], "Pardel Audio Crash Report");
        EXPECT_EQ (lines[1], "========================");
        EXPECT_EQ (lines[2], "Application: PardelAudio");
        EXPECT_EQ (lines[3], "App Build:   unknown");
        EXPECT_EQ (lines[4], "Timestamp:   2025-05-02_14-03-09");
        EXPECT_EQ (lines[6], "Fault module: unknown");
        // The attribution line reads SELF even though via is "ambiguous" and confidence is low: a
        // crash not judged foreign is reported as SELF.
        EXPECT_EQ (lines[7], "Attribution: SELF");
        EXPECT_EQ (lines[8], "Attribution via: ambiguous");
        EXPECT_EQ (lines[9], "Attribution confidence: low");
        EXPECT_EQ (lines[10], "");
        EXPECT_EQ (lines[11], "Loaded modules:");
        EXPECT_EQ (readFile (path).find ("Registers"), std::string::npos);
    }
    // An existing work file is never opened again: the report is then not written.
    const std::string taken = dir + "/r0";
    // r0 was written by the first loop pass, so this call must fail without touching it.
    EXPECT_FALSE (crash::writeCrashReport (taken.c_str(), "x", nullptr, cases[0].o, facts, context).reportWritten);
}

//==============================================================================
namespace
{
// An executable page holding the given code bytes (written, then made read-only and executable).
struct CodePage
{
    // The page is filled with 0xCC (int3) before the code is copied in, so execution that runs
    // past the given bytes traps instead of going on. The page becomes executable only after it
    // has been written, and is then no longer writable.
    explicit CodePage (const std::vector<uint8_t>& code)
    {
        page = static_cast<uint8_t*> (mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        memset (page, 0xCC, 4096);
        memcpy (page, code.data(), code.size());
        mprotect (page, 4096, PROT_READ | PROT_EXEC);
    }
    ~CodePage() { munmap (page, 4096); }
    // Absolute address of a byte in the page, for comparing with walked pcs and for calling into
    // it.
    uint64_t at (size_t offset) const { return (uint64_t) (uintptr_t) (page + offset); }
    uint8_t* page = nullptr;
};

// One snapshot shared by the walk tests. reserve() runs once, at the first call. Callers must
// take() after mapping new code, because the snapshot only holds the mappings present when it was
// taken.
MapsSnapshot& walkMaps()
{
    static MapsSnapshot maps;
    static const bool reserved = maps.reserve();
    (void) reserved;
    return maps;
}

// Filled by each walkFromHere call and read by the tests after it returns. Each walk overwrites
// the one before.
StackWalkResult walked;

// Walks from its own registers; the walk starts at the return address of getcontext.
__attribute__ ((noinline)) void walkFromHere()
{
    ucontext_t uc;
    getcontext (&uc);
    WalkRegisters regs;
    // The captured context is turned into the walker's register set. The snapshot is refreshed so
    // pages mapped by the calling test are known to it.
    registersFromContext (uc, regs);
    walkMaps().take();
    WalkLimits limits;
    limits.maps = &walkMaps();
    walkStack (regs, false, limits, walked);
    // An instruction after the call keeps walkStack from being compiled as a tail jump, which
    // would drop this frame while its registers are being walked.
    asm volatile ("" ::: "memory");
}

// Recurses depth levels before capturing, so both traces are long enough to compare. The +1 and
// the barrier after the recursive call keep every level as a real frame. At depth 0, backtrace and
// walkFromHere are called from the same function, so the two traces differ only in that innermost
// frame and agree from trace[1] outward.
__attribute__ ((noinline)) int walkAndBacktraceAtDepth (int depth, void** trace, int& traceCount)
{
    if (depth > 0)
    {
        const int r = walkAndBacktraceAtDepth (depth - 1, trace, traceCount);
        asm volatile ("" ::: "memory");
        return r + 1;
    }
    traceCount = backtrace (trace, 256);
    walkFromHere();
    return 0;
}

// backtrace records this function and its callers. The generated code at stub is then called with
// walkFromHere as its one argument, which arrives in rdi, so the code's "call *rdi" runs the walk
// with the generated frame between walkFromHere and this function.
__attribute__ ((noinline)) void callThroughStub (uint64_t stub, void** trace, int& traceCount)
{
    traceCount = backtrace (trace, 256);
    reinterpret_cast<void (*) (void (*)())> (stub) (&walkFromHere);
    asm volatile ("" ::: "memory");
}
} // namespace

TEST (CrashStackWalk, MatchesTheRuntimeUnwinderThroughOrdinaryCode)
{
    // The C++ runtime's unwinder (here, outside any crash) is the reference: from the caller of
    // the capturing function outward every frame must be the same, to the thread's first.
    void* trace[256];
    int traceCount = 0;
    walkAndBacktraceAtDepth (5, trace, traceCount);
    // Five recursion levels plus the capturing level and the test framework's frames give more
    // than 8.
    ASSERT_GT (traceCount, 8);
    // trace[0] lies in the function that captured both; from trace[1] on, the two lists end alike.
    ASSERT_GE (walked.count, traceCount);
    // The walk holds extra inner frames, those of walkFromHere, so the two lists are aligned at
    // their outer ends.
    const int offset = walked.count - traceCount;
    for (int i = 1; i < traceCount; ++i)
    {
        EXPECT_EQ (walked.frames[offset + i].pc, (uint64_t) (uintptr_t) trace[i]) << "frame " << i;
        // Every frame in ordinary compiled code must be recovered from unwind tables, not by frame
        // pointer or scan.
        EXPECT_EQ (walked.frames[offset + i].trust, FrameTrust::unwindTable) << "frame " << i;
    }
    EXPECT_TRUE (walked.reachedOutermost);
}

TEST (CrashStackWalk, CodeWithoutUnwindDataIsPassedByFramePointerOrScan)
{
    // Generated code the unwind tables know nothing about, calling back into the test:
    struct Stub { const char* name; std::vector<uint8_t> code; size_t returnOffset; FrameTrust expected; };
    // returnOffset is the byte just after "call *rdi". The second stub pushes 24 bytes of zeros
    // and no frame pointer, so the walker must pass over values that cannot be return addresses.
    const Stub stubs[] = {
        // push rbp; mov rbp, rsp; call *rdi; pop rbp; ret
        { "frame pointer kept", { 0x55, 0x48, 0x89, 0xE5, 0xFF, 0xD7, 0x5D, 0xC3 }, 6, FrameTrust::framePointer },
        // push 0 (three times); call *rdi; add rsp, 24; ret
        { "no frame pointer", { 0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x00, 0xFF, 0xD7, 0x48, 0x83, 0xC4, 0x18, 0xC3 }, 8, FrameTrust::scan },
    };
    for (const auto& stub : stubs)
    {
        SCOPED_TRACE (stub.name);
        CodePage page (stub.code);
        void* trace[256];
        int traceCount = 0;
        callThroughStub (page.at (0), trace, traceCount);
        int k = 0;
        // The generated frame is found by its return address, which lies inside the page.
        while (k < walked.count && walked.frames[k].pc != page.at (stub.returnOffset))
            ++k;
        ASSERT_LT (k, walked.count) << "the stub's frame was not found";
        // Past the stub: the function that called it, then exactly the callers the runtime saw.
        ASSERT_EQ (walked.count, k + 1 + traceCount);
        // The frame past the generated code records how the walker got out of it: by the saved
        // frame pointer, or by scanning the stack for a return address.
        EXPECT_EQ (walked.frames[k + 1].trust, stub.expected);
        for (int i = 1; i < traceCount; ++i)
            EXPECT_EQ (walked.frames[k + 1 + i].pc, (uint64_t) (uintptr_t) trace[i]) << "frame " << i;
        EXPECT_TRUE (walked.reachedOutermost);
    }
}

// looksLikeReturnAddress must accept an address only if the bytes just before it decode as a call
// that ends exactly there, in executable memory. The rows cover call forms from 2 to 7 bytes long,
// and non-calls that end at the same point.
TEST (CrashStackWalk, ReturnAddressesFollowCallInstructions)
{
    // Each row: code bytes; the offset just after the instruction of interest; a call or not.
    struct Row { const char* name; std::vector<uint8_t> bytes; size_t after; bool isCall; };
    const Row rows[] = {
        { "call rel32", { 0xE8, 1, 2, 3, 4 }, 5, true },
        { "call *%rax", { 0xFF, 0xD0 }, 2, true },
        { "call *%r11", { 0x41, 0xFF, 0xD3 }, 3, true },
        { "call *0x10(%rax)", { 0xFF, 0x50, 0x10 }, 3, true },
        { "call *0x8(%rsp)", { 0xFF, 0x54, 0x24, 0x08 }, 4, true },
        { "call *0x100(%rbx)", { 0xFF, 0x93, 0x00, 0x01, 0x00, 0x00 }, 6, true },
        { "call *0x400(%rsp)", { 0xFF, 0x94, 0x24, 0x00, 0x04, 0x00, 0x00 }, 7, true },
        { "call *disp(%rip)", { 0xFF, 0x15, 0x10, 0x00, 0x00, 0x00 }, 6, true },
        { "jmp *%rax", { 0xFF, 0xE0 }, 2, false },
        { "ret", { 0xC3 }, 1, false },
        { "nops", { 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90 }, 8, false },
        { "push/pop", { 0x55, 0x48, 0x89, 0xE5, 0x5D }, 5, false },
    };
    for (const auto& row : rows)
    {
        // Sixteen int3 bytes in front mean no longer instruction can begin earlier and end at the
        // tested address. The result then depends only on the row's own bytes.
        std::vector<uint8_t> code (16 + row.bytes.size(), 0xCC); // int3 before, so nothing else decodes as a call
        std::copy (row.bytes.begin(), row.bytes.end(), code.begin() + 16);
        CodePage page (code);
        // The snapshot is retaken after each page is made executable, so the new page is found
        // with its final permissions.
        ASSERT_TRUE (walkMaps().take());
        EXPECT_EQ (looksLikeReturnAddress (walkMaps(), page.at (16 + row.after)), row.isCall) << row.name;
    }
    // The same bytes in memory that is not executable never count.
    alignas (16) static uint8_t data[32] = { 0xCC, 0xCC, 0xCC, 0xE8, 1, 2, 3, 4 };
    ASSERT_TRUE (walkMaps().take());
    EXPECT_FALSE (looksLikeReturnAddress (walkMaps(), (uint64_t) (uintptr_t) (data + 8)));
    // Address 0 lies in no mapping and must be rejected.
    EXPECT_FALSE (looksLikeReturnAddress (walkMaps(), 0));
}
