// Crashes for real, in child processes: the test host loads the test module (built from the
// crash-handler sources), lets it install its handler under a fresh HOME, and faults in the way
// each case asks. Checked: how the process ended, which files the handler left, their content,
// and the minidump through an independent reader (and Debian's debugger when present).

#include "product/ProductInfo.h"
#include "services/CrashUploader.h"
#include "services/FileText.h"
#include "services/ServicesTestSupport.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using tvtest::readFile;

// Paths of the host program, the test module and the built plug-in, fixed when the tests are
// compiled; runHost starts hostPath with the module or plug-in path as the first argument and the
// crash mode after it.
const std::string hostPath = TV_CRASH_HOST;
const std::string modulePath = TV_CRASH_MODULE;
const std::string plugInPath = TV_CRASH_PLUGIN;

// Returns the entries of dir sorted by name, without "." and "..". An absent or unreadable folder
// gives an empty list, which the tests read as no files written. Sorting makes comparisons, such
// as the exact name list in TwoCopiesOfTheModuleEachReport, independent of directory order.
std::vector<std::string> listFiles (const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir (dir.c_str()))
    {
        while (dirent* e = readdir (d))
            if (strcmp (e->d_name, ".") != 0 && strcmp (e->d_name, "..") != 0)
                names.push_back (e->d_name);
        closedir (d);
    }
    std::sort (names.begin(), names.end());
    return names;
}

// The size check comes first, so compare is never given a start past the end. Example:
// "x.dmp.partial" ends with ".partial" but not with ".dmp".
bool endsWith (const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare (s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Settings for one runHost call; the defaults give a fresh HOME, the current user and a 60 second
// limit.
struct RunOptions
{
    std::string home;          // HOME for the child (empty: a fresh folder)
    // When set, the child runs without HOME, and its stderr goes to /dev/null instead of a file in
    // the run's folder.
    bool unsetHome = false;
    // The group id is set to the same number. A non-negative value also makes runHost start copies
    // made by CopiesForAnotherUser instead of the build outputs.
    int uid = -1;              // switch to this user id before starting the host
    // Counted from just before fork; it covers both reading the output and reaping the child.
    int timeoutSeconds = 60;
    // Applied with putenv after HOME is set and XDG_CONFIG_HOME removed, so an entry here wins
    // over both.
    std::vector<std::string> environment; // extra "NAME=value" entries
};

// Outcome of one child run: what it printed on stdout, how it ended, and the names in its log
// folder, listed after it ended.
struct HostRun
{
    // Keeps a fresh HOME alive as long as the HostRun, so tests can read the files after runHost
    // returns; null when RunOptions named a home.
    std::shared_ptr<const tvtest::TemporaryFolder> ownHome;   // when the run made its own HOME
    // logs is the folder under home's .config where the handler's files are expected; out is
    // everything the child wrote to stdout.
    std::string home, logs, out;
    bool signaled = false, timedOut = false;
    // signal is 0 unless the child was killed by a signal; exitCode stays -1 unless it exited
    // normally, and 120 or 121 are runHost's own failure codes.
    int signal = 0, exitCode = -1;
    // Wall time from just before fork until the child was reaped.
    double seconds = 0;
    // Sorted, as listFiles returns them.
    std::vector<std::string> files;

    // Returns the text after the first "key=" in out, up to the next newline, or an empty string
    // when absent. Example: out "tid=4711\n" and key "tid" give p 0, a start of 4 and a length of
    // 8 - 0 - 3 - 1 = 4, so "4711". Without a following newline the length wraps to a huge value
    // and substr takes the rest of out.
    std::string value (const std::string& key) const
    {
        const size_t p = out.find (key + "=");
        if (p == std::string::npos)
            return {};
        return out.substr (p + key.size() + 1, out.find ('\n', p) - p - key.size() - 1);
    }
    // Base 0 accepts either decimal or "0x"-prefixed hex from the host; a missing key parses as 0.
    uint64_t number (const std::string& key) const { return std::strtoull (value (key).c_str(), nullptr, 0); }
    // Keeps the sorted order of files. "_crash.txt" does not match a "_crash.txt.foreign" name, so
    // foreign reports are counted separately.
    std::vector<std::string> withSuffix (const std::string& suffix) const
    {
        std::vector<std::string> r;
        for (const auto& f : files)
            if (endsWith (f, suffix))
                r.push_back (f);
        return r;
    }
};

// For a run as another user: copies of the host program and of the modules it is given, in a
// folder every user can reach (the build tree may lie under a folder only its owner can enter).
struct CopiesForAnotherUser
{
    std::string folder, host;
    std::vector<std::string> args;

    // Each existing path is copied into its own numbered subfolder, 0 for the host and i + 1 for
    // argument i, so equal base names cannot collide. Arguments that are not paths, and any copy
    // that fails, pass on unchanged. If the temporary folder cannot be made, host stays empty and
    // runHost falls back to the originals.
    CopiesForAnotherUser (const std::vector<std::string>& original)
    {
        char name[] = "/tmp/tv-other-user-XXXXXX";
        // mkdtemp creates the folder with mode 0700; widening it to 0755 lets the other user enter
        // it.
        if (mkdtemp (name) == nullptr || chmod (name, 0755) != 0)
            return;
        folder = name;
        auto copy = [this] (const std::string& path, int index) {
            struct stat st {};
            if (stat (path.c_str(), &st) != 0)
                return path;   // not a path
            // A plug-in is copied with its whole bundle, which is how the host tells it apart.
            const size_t bundleEnd = path.find (".vst3/");
            // Example: ".../X.vst3/Contents/x86_64-linux/X.so" gives source ".../X.vst3", since
            // bundleEnd + 5 keeps ".vst3" and drops the slash after it.
            const std::string source = bundleEnd != std::string::npos ? path.substr (0, bundleEnd + 5) : path;
            // Without any slash, npos + 1 wraps to 0 and the whole path counts as the name.
            const size_t nameStart = source.find_last_of ('/') + 1;
            const std::string into = folder + "/" + std::to_string (index);
            if (mkdir (into.c_str(), 0755) != 0
                || system (("cp -a '" + source + "' '" + into + "/'").c_str()) != 0)
                return path;
            // Keeps everything after the source's last slash, so inside a bundle this points at
            // the same inner file; the example above gives into +
            // "/X.vst3/Contents/x86_64-linux/X.so".
            return into + "/" + path.substr (nameStart);
        };
        host = copy (hostPath, 0);
        for (size_t i = 0; i < original.size(); ++i)
            args.push_back (copy (original[i], (int) i + 1));
    }
    // runHost destroys this only after the child has been reaped, so the copies outlive the child
    // that runs from them.
    ~CopiesForAnotherUser()
    {
        if (! folder.empty())
            (void) system (("rm -rf '" + folder + "'").c_str());
    }
};

// Starts the host in a forked child with the given arguments, collects its stdout through a pipe
// until end of file or the deadline, reaps it, and lists the files left in the log folder. On a
// timeout the child is killed with SIGKILL and timedOut is set. If the pipe cannot be made, the
// run comes back with no process started, exitCode -1 and no files.
HostRun runHost (const std::vector<std::string>& originalArgs, RunOptions o = {})
{
    HostRun r;
    std::unique_ptr<CopiesForAnotherUser> copies;
    if (o.uid >= 0)
        copies = std::make_unique<CopiesForAnotherUser> (originalArgs);
    // The copies replace program and arguments only when copying the host itself succeeded.
    const std::string& program = copies != nullptr && ! copies->host.empty() ? copies->host : hostPath;
    const std::vector<std::string>& args = copies != nullptr && ! copies->host.empty() ? copies->args : originalArgs;
    if (o.home.empty())
        r.ownHome = std::make_shared<const tvtest::TemporaryFolder> ("tv-crash");
    r.home = o.home.empty() ? r.ownHome->path() : o.home;
    r.logs = r.home + "/.config/PardelAudio/Logs";
    int pipeFds[2];
    if (pipe (pipeFds) != 0)
        return r;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Only stdout feeds the pipe; stderr goes to a file, so output on it cannot mix with the
        // "key=value" lines the tests parse.
        dup2 (pipeFds[1], 1);
        const int err = open ((o.unsetHome ? std::string ("/dev/null") : r.home + "/host-stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        dup2 (err, 2);
        // The child closes its read end and keeps only the write end.
        close (pipeFds[0]);
        if (o.unsetHome)
            unsetenv ("HOME");
        else
            setenv ("HOME", r.home.c_str(), 1);
        // Unset so that an inherited value cannot move the config folder away from the one under
        // HOME that r.logs names.
        unsetenv ("XDG_CONFIG_HOME");
        for (const auto& e : o.environment)
            putenv (const_cast<char*> (e.c_str()));
        // The group changes first, because once setuid has dropped privileges a later setgid would
        // be refused. Either failure exits with 120, which tests read as being unable to run as
        // another user.
        if (o.uid >= 0 && (setgid ((gid_t) o.uid) != 0 || setuid ((uid_t) o.uid) != 0))
            _exit (120);
        std::vector<char*> argv;
        argv.push_back (const_cast<char*> (program.c_str()));
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        // execv returns only on failure, which leaves exit code 121.
        execv (program.c_str(), argv.data());
        _exit (121);
    }
    // The parent must close its own write end, or read would never see end of file while the
    // parent still held a writer.
    close (pipeFds[1]);
    const auto deadline = start + std::chrono::seconds (o.timeoutSeconds);
    char buf[4096];
    for (;;)
    {
        pollfd p { pipeFds[0], POLLIN, 0 };
        // Remaining time to the deadline in milliseconds, so poll never waits past it.
        const int ms = (int) std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        if (ms <= 0)
        {
            r.timedOut = true;
            kill (pid, SIGKILL);
            break;
        }
        // A poll timeout or error loops back to the deadline check above, which kills the child
        // once the time is spent.
        if (poll (&p, 1, ms) <= 0)
            continue;
        const ssize_t n = read (pipeFds[0], buf, sizeof (buf));
        // End of file comes once every writer of the pipe has closed, normally when the child has
        // ended; a read error also stops the collection.
        if (n <= 0)
            break;
        r.out.append (buf, (size_t) n);
    }
    close (pipeFds[0]);
    int status = 0;
    // Checks without blocking every 10 ms, so a child that closed stdout but kept running is still
    // killed at the deadline. The loop is skipped when the read loop has already timed out.
    while (! r.timedOut)
    {
        const pid_t w = waitpid (pid, &status, WNOHANG);
        if (w == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            r.timedOut = true;
            kill (pid, SIGKILL);
        }
        usleep (10000);
    }
    // After SIGKILL, the blocking wait reaps the child so that status is filled.
    if (r.timedOut)
        waitpid (pid, &status, 0);
    r.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    r.signaled = WIFSIGNALED (status);
    r.signal = r.signaled ? WTERMSIG (status) : 0;
    // A child killed by a signal has no exit status, which leaves exitCode at -1.
    r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    // Listed after the child has ended, so the names are final.
    r.files = listFiles (r.logs);
    return r;
}

// Every crash path announces itself to the host's allocation counter; none may allocate.
void expectNoAllocations (const HostRun& r)
{
    // Only lines that start with "allocs=" count, and each must read exactly "allocs=0"; seen
    // keeps the check from passing when the host printed no such line.
    std::istringstream in (r.out);
    int seen = 0;
    for (std::string line; std::getline (in, line);)
        if (line.rfind ("allocs=", 0) == 0)
        {
            ++seen;
            EXPECT_EQ (line, "allocs=0");
        }
    EXPECT_GT (seen, 0) << "the crash path was never entered";
}

// Splits at '\n'. A last line without a newline is kept, and a trailing newline adds no empty
// entry.
std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> v;
    std::istringstream in (text);
    for (std::string l; std::getline (in, l);)
        v.push_back (l);
    return v;
}

// Returns the rest of the first line of report that starts with prefix. "<missing>" is returned
// instead of an empty string, so a comparison cannot pass by accident and a failure shows that the
// line was absent.
std::string field (const std::string& report, const std::string& prefix)
{
    for (const auto& l : lines (report))
        if (l.rfind (prefix, 0) == 0)
            return l.substr (prefix.size());
    return "<missing>";
}

// Sixteen upper-case hex digits, zero-padded, without "0x": 0x20 gives "0000000000000020", the
// form the report prints after "0x".
std::string hex16 (uint64_t v)
{
    char b[32];
    snprintf (b, sizeof (b), "%016llX", (unsigned long long) v);
    return b;
}

// Runs readelf -n on file and returns the hex digits after the first "Build ID: " (10 characters),
// stopping at the first non-hex character. The result is empty when readelf is absent or fails, or
// when the file has no such note.
std::string buildIdOf (const std::string& file)
{
    const std::string cmd = "readelf -n '" + file + "' 2>/dev/null";
    std::string text;
    if (FILE* p = popen (cmd.c_str(), "r"))
    {
        char b[512];
        while (fgets (b, sizeof (b), p) != nullptr)
            text += b;
        pclose (p);
    }
    const size_t at = text.find ("Build ID: ");
    if (at == std::string::npos)
        return {};
    size_t end = at + 10;
    while (end < text.size() && isxdigit ((unsigned char) text[end]))
        ++end;
    return text.substr (at + 10, end - at - 10);
}

//==============================================================================
// An independent reader of the minidump format: little-endian fields at their documented offsets.
struct Minidump
{
    // bytes holds the whole file, streams its directory keyed by stream type, and problem the
    // reason the last load failed.
    std::string bytes;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> streams; // type -> size, rva
    std::string problem;

    // Reads 4 bytes at offset at in host byte order. A read past the end gives 0 instead of
    // failing, so a later check sees a wrong value rather than crashing the test.
    uint32_t u32 (uint64_t at) const
    {
        if (at + 4 > bytes.size()) return 0;
        uint32_t v; memcpy (&v, bytes.data() + at, 4); return v;
    }
    uint64_t u64 (uint64_t at) const
    {
        if (at + 8 > bytes.size()) return 0;
        uint64_t v; memcpy (&v, bytes.data() + at, 8); return v;
    }
    // The first 4 bytes at rva give the string's length in bytes, and each two-byte unit after
    // them contributes only its first byte, so ASCII text comes out unchanged. Example: length 6
    // followed by "a\0b\0c\0" gives "abc". The bound on bytes.size() stops early at the end of the
    // file.
    std::string utf16At (uint32_t rva) const
    {
        const uint32_t len = u32 (rva);
        std::string s;
        for (uint32_t i = 0; i + 1 < len && rva + 4 + i + 1 < bytes.size(); i += 2)
            s += (char) bytes[rva + 4 + i];
        return s;
    }

    // Checks the header (at least 32 bytes, the signature, the low 16 bits of the version), then
    // reads count directory entries of 12 bytes each from offset dir: type, size and rva. Each
    // stream must lie wholly in the file, and each type may appear only once, since streams keeps
    // one entry per type. Example: count 10 at dir 32 needs bytes 32 to 151.
    bool load (const std::string& path)
    {
        bytes = readFile (path);
        if (bytes.size() < 32 || u32 (0) != 0x504D444D) return fail ("no MDMP signature");
        if ((u32 (4) & 0xFFFF) != 0xA793) return fail ("wrong version");
        const uint32_t count = u32 (8), dir = u32 (12);
        // Computed in 64 bits, so a huge count or dir cannot wrap to a value below the file size.
        if ((uint64_t) dir + count * 12ull > bytes.size()) return fail ("directory outside the file");
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t type = u32 (dir + i * 12), size = u32 (dir + i * 12 + 4), rva = u32 (dir + i * 12 + 8);
            if ((uint64_t) rva + size > bytes.size()) return fail ("stream " + std::to_string (type) + " outside the file");
            if (streams.count (type) != 0) return fail ("stream type twice");
            streams[type] = { size, rva };
        }
        return true;
    }
    // Records the reason and returns false, so load can fail and return in one statement.
    bool fail (const std::string& why) { problem = why; return false; }
    // The 64-bit header field at offset 24; the tests compare it whole against expected values.
    uint64_t flags() const { return u64 (24); }
    // 0 for an absent type, so reads through it land in the file's header instead of failing.
    uint32_t rva (uint32_t type) const { return streams.count (type) ? streams.at (type).second : 0; }
    // The raw bytes of a stream, or an empty string when the type is absent.
    std::string text (uint32_t type) const
    {
        return streams.count (type) ? bytes.substr (streams.at (type).second, streams.at (type).first) : std::string();
    }
    // The crashing thread's saved stack: [start, start + size).
    uint64_t stackStart() const { return u64 (rva (3) + 4 + 24); }
    // Both read the first thread record of stream 3, 4 bytes past its count: the start at +24 and
    // the size at +32. The first test asserts that this list holds one thread.
    uint64_t stackSize() const { return u32 (rva (3) + 4 + 32); }
    // Follows the context offset stored at +164 in stream 6 and reads the 64-bit value at +152 in
    // that context, the same offsets the first test reads as rsp.
    uint64_t contextRsp() const { return u64 (u32 (rva (6) + 164) + 152); }
};

// End of the mapping that holds address, from a /proc/self/maps text.
uint64_t mappingEnd (const std::string& maps, uint64_t address)
{
    // Each maps line begins "start-end" in hex, and strtoull stops at the '-' for the start.
    // Example: the line "7ffd1000-7ffd3000 rw-p ..." with address 0x7ffd2000 gives 0x7ffd3000. The
    // result is 0 when no line holds the address.
    std::istringstream in (maps);
    for (std::string line; std::getline (in, line);)
    {
        const uint64_t start = std::strtoull (line.c_str(), nullptr, 16);
        const uint64_t end = std::strtoull (line.c_str() + line.find ('-') + 1, nullptr, 16);
        if (address >= start && address < end)
            return end;
    }
    return 0;
}

size_t occurrences (const std::string& haystack, const std::string& needle)
{
    size_t n = 0;
    // The search resumes one past the last match, so overlapping matches count: "aa" occurs twice
    // in "aaa".
    for (size_t at = haystack.find (needle); at != std::string::npos; at = haystack.find (needle, at + 1))
        ++n;
    return n;
}

// Collects the names that contain "_crash.txt", which includes the ".foreign" form, expects
// exactly one and returns its text. With none it returns an empty string after the failed
// expectation, so the caller's checks fail instead of crashing.
std::string onlyReport (const HostRun& r)
{
    std::vector<std::string> reports;
    for (const auto& f : r.files)
        if (f.find ("_crash.txt") != std::string::npos)
            reports.push_back (f);
    EXPECT_EQ (reports.size(), 1u) << r.out;
    return reports.empty() ? std::string() : readFile (r.logs + "/" + reports[0]);
}
} // namespace

//==============================================================================
TEST (CrashProcess, FaultInTheModuleGivesReportAndReadableMinidump)
{
    const HostRun r = runHost ({ modulePath, "module_segv" });
    ASSERT_FALSE (r.timedOut);
    EXPECT_TRUE (r.signaled);
    EXPECT_EQ (r.signal, SIGSEGV);
    expectNoAllocations (r);
    // Exactly the dump and its report, and nothing else in the folder.
    ASSERT_EQ (r.files.size(), 2u) << r.out;
    const std::string dumpName = r.withSuffix (".dmp").at (0);
    const std::string reportName = r.withSuffix ("_crash.txt").at (0);
    // The 19 characters after the name prefix are the timestamp; the report's name must carry the
    // same one, which pairs the two files.
    const std::string ts = dumpName.substr (strlen ("PardelAudio_TolvaneVintrey_"), 19);
    EXPECT_EQ (reportName, "PardelAudio_TolvaneVintrey_" + ts + "_crash.txt");
    struct stat st {};
    ASSERT_EQ (stat (r.logs.c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);
    ASSERT_EQ (stat ((r.logs + "/" + dumpName).c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    // Kept to check the report's "Minidump:" line against the size on disk.
    const long long dumpSize = st.st_size;

    const std::string report = readFile (r.logs + "/" + reportName);
    const auto l = lines (report);
    ASSERT_GT (l.size(), 20u);
    EXPECT_EQ (l[0], "Pardel Audio Crash Report");
    EXPECT_EQ (l[1], std::string (24, '='));
    EXPECT_EQ (l[2], "Application: TolvaneVintrey");
    EXPECT_EQ (l[3], "App Build:   2.5.17-test");
    EXPECT_EQ (l[4], "Timestamp:   " + ts);
    EXPECT_EQ (l[5], "Minidump:    " + dumpName + " (" + std::to_string (dumpSize) + " bytes)");
    EXPECT_EQ (l[6], "Exception code:    0x0000000B");
    // fault_fn is the faulting function's address as the host printed it; the exception address
    // must lie within that function's first 64 bytes.
    const uint64_t faultFn = r.number ("fault_fn");
    // Read by prefix instead of by line index, and parsed with base 16 after the "0x".
    const uint64_t excAddress = std::strtoull (field (report, "Exception address: 0x").c_str(), nullptr, 16);
    EXPECT_GE (excAddress, faultFn);
    EXPECT_LT (excAddress, faultFn + 64);
    EXPECT_EQ (l[8], "Exception flags:   0x00000001"); // SEGV_MAPERR
    EXPECT_EQ (l[9], "Access type:       write");
    EXPECT_EQ (l[10], "Fault address:     0x0000000000000020");
    EXPECT_EQ (l[11], "Fault module: " + modulePath);
    EXPECT_EQ (l[12], "Attribution: SELF");
    EXPECT_EQ (l[13], "Attribution via: own frame on stack (fault pc)");
    EXPECT_EQ (l[14], "Attribution confidence: certain");
    EXPECT_EQ (l[16], "Registers (x64):");
    EXPECT_EQ (l[17], "  RIP = 0x" + hex16 (excAddress));
    // Frame 0 must sit at the exception address and be named by the module function's symbol.
    EXPECT_NE (report.find ("\nStack trace:\n  [ 0] 0x" + hex16 (excAddress) + "  tvtest_fault_in_module + 0x"), std::string::npos);
    // Somewhere an address must appear as module base plus offset, using the base the host
    // printed.
    EXPECT_NE (report.find ("  0x" + hex16 (r.number ("module_base")) + " + 0x"), std::string::npos);
    // Line ends must be '\n' only.
    EXPECT_EQ (report.find ('\r'), std::string::npos);

    // The minidump, read independently.
    Minidump md;
    ASSERT_TRUE (md.load (r.logs + "/" + dumpName)) << md.problem;
    // The full dump's flags; the conservative retry in
    // OversizeFirstDumpIsWrittenAgainConservatively expects a different value.
    EXPECT_EQ (md.flags(), 0x21865u);
    // Each of these stream types must appear exactly once.
    for (uint32_t type : { 3u, 4u, 5u, 6u, 7u, 15u, 16u, 17u, 0x47670004u, 0x47670009u })
        EXPECT_EQ (md.streams.count (type), 1u) << std::hex << type;
    EXPECT_EQ (md.streams.count (0x47670007u), 0u) << "the environment must never be written";
    EXPECT_EQ (md.u32 (md.rva (7)) & 0xFFFF, 9u); // AMD64
    EXPECT_EQ (md.u32 (md.rva (7) + 20), 0x8201u); // Linux

    // ex is the offset of stream 6: the thread id at +0, the code at +8, the address at +24, the
    // parameters from +40, and the context's size and offset at +160 and +164.
    const uint32_t ex = md.rva (6);
    EXPECT_EQ (md.u32 (ex), (uint32_t) r.number ("tid"));
    EXPECT_EQ (md.u32 (ex + 8), (uint32_t) SIGSEGV);
    EXPECT_EQ (md.u64 (ex + 24), excAddress);
    EXPECT_EQ (md.u64 (ex + 40 + 8), 0x20u); // the fault address parameter
    const uint32_t ctx = md.u32 (ex + 164);
    // Asserted before any context field is read, so the offsets below are read only from a context
    // of the expected size.
    ASSERT_EQ (md.u32 (ex + 160), 1232u);
    EXPECT_EQ (md.u32 (ctx + 48) & 0x00100000u, 0x00100000u);
    // The context's value at +248 must equal the exception address, and its value at +152 is kept
    // as rsp for the stack checks below.
    EXPECT_EQ (md.u64 (ctx + 248), excAddress);
    const uint64_t rsp = md.u64 (ctx + 152);

    // Stream 3 must hold a single thread, the faulting one, and its saved stack must not start
    // above rsp.
    const uint32_t tl = md.rva (3);
    ASSERT_EQ (md.u32 (tl), 1u);
    EXPECT_EQ (md.u32 (tl + 4), (uint32_t) r.number ("tid"));
    EXPECT_LE (md.u64 (tl + 4 + 24), rsp);

    // Entries of stream 5 follow a 4-byte count and are 16 bytes each: start (u64), size and rva
    // (u32). Every range must lie in the file, and one must contain rsp, which shows that the
    // faulting stack was saved.
    bool stackCovered = false;
    const uint32_t ml = md.rva (5);
    for (uint32_t i = 0; i < md.u32 (ml); ++i)
    {
        const uint64_t start = md.u64 (ml + 4 + i * 16);
        const uint32_t size = md.u32 (ml + 4 + i * 16 + 8), rva = md.u32 (ml + 4 + i * 16 + 12);
        EXPECT_LE ((uint64_t) rva + size, md.bytes.size());
        stackCovered = stackCovered || (rsp >= start && rsp < start + size);
    }
    EXPECT_TRUE (stackCovered);

    // The module's build ID as readelf prints it, used as the reference for the module record's
    // identifier.
    const std::string buildId = buildIdOf (modulePath);
    ASSERT_FALSE (buildId.empty());
    const uint32_t mods = md.rva (4);
    bool found = false;
    for (uint32_t i = 0; i < md.u32 (mods); ++i)
    {
        // Module records follow a 4-byte count and are 108 bytes each: the base at +0, the name's
        // offset at +20, and the identifier record's size and offset at +76 and +80.
        const uint32_t rec = mods + 4 + i * 108;
        if (md.utf16At (md.u32 (rec + 20)) != modulePath)
            continue;
        found = true;
        EXPECT_EQ (md.u64 (rec), r.number ("module_base"));
        const uint32_t cvSize = md.u32 (rec + 76), cv = md.u32 (rec + 80);
        // The identifier record is a 4-byte signature followed by the raw ID bytes: a 40-digit hex
        // ID gives 20 bytes and a size of 24.
        ASSERT_EQ (cvSize, 4 + buildId.size() / 2);
        EXPECT_EQ (md.u32 (cv), 0x4270454Cu); // "BpEL"
        std::string id;
        // Each byte is printed as two lower-case hex digits so the result compares directly with
        // the readelf text.
        for (uint32_t k = 0; k < cvSize - 4; ++k)
        {
            char b[3];
            snprintf (b, sizeof (b), "%02x", (unsigned char) md.bytes[cv + 4 + k]);
            id += b;
        }
        EXPECT_EQ (id, buildId);
    }
    EXPECT_TRUE (found);
    // This stream holds the process's mappings as text, which mappingEnd parses in a later test;
    // the module's path must appear in it.
    const auto maps = md.streams.at (0x47670009u);
    EXPECT_NE (md.bytes.substr (maps.second, maps.first).find (modulePath), std::string::npos);
}

TEST (CrashProcess, DebuggerOpensTheMinidump)
{
    if (access ("/usr/bin/lldb", X_OK) != 0)
        GTEST_SKIP() << "lldb is not installed";
    const HostRun r = runHost ({ modulePath, "module_segv" });
    ASSERT_EQ (r.withSuffix (".dmp").size(), 1u);
    // The debugger runs three commands in batch mode and quits; timeout 120 bounds a hung run, and
    // stderr is merged so that its messages also land in text.
    const std::string cmd = "timeout 120 lldb -b -c '" + r.logs + "/" + r.withSuffix (".dmp")[0]
                            + "' -o 'thread list' -o 'image list' -o 'bt' 2>&1";
    std::string text;
    if (FILE* p = popen (cmd.c_str(), "r"))
    {
        char b[1024];
        while (fgets (b, sizeof (b), p) != nullptr)
            text += b;
        pclose (p);
    }
    // The debugger must show the faulting thread's id, the signal, the module path and the
    // module's function.
    EXPECT_NE (text.find ("tid = " + r.value ("tid")), std::string::npos) << text;
    EXPECT_NE (text.find ("stop reason = signal SIGSEGV"), std::string::npos) << text;
    EXPECT_NE (text.find (modulePath), std::string::npos) << text;
    EXPECT_NE (text.find ("tvtest_fault_in_module"), std::string::npos) << text;
}

TEST (CrashProcess, OutcomeOfEachKindOfCrash)
{
    // One expected outcome per kind of crash. The true and false values in the table convert to 1
    // and 0, and -1 accepts either.
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int signal;
        int dump, foreign; // 1 yes, 0 no, -1 either
        const char* code;
        // Matched as a prefix of the report's "Attribution via:" value. A via that starts with
        // "own" also requires the Attribution line to read SELF, and any other via requires
        // FOREIGN.
        const char* via; // prefix
        const char* confidence; // nullptr: either
    };
    const Case cases[] = {
        { "host fault on a thread", { "host_segv" }, SIGSEGV, false, true, "0x0000000B", "fault pc module", "certain" },
        { "host callback called from the module", { "callback_segv" }, SIGSEGV, true, false, "0x0000000B", "own frame on stack (#", "certain" },
        { "abort() in host code", { "host_abort" }, SIGABRT, false, true, "0xE0000001", "stack modules (abort)", "certain" },
        { "abort() in the module", { "module_abort" }, SIGABRT, true, false, "0xE0000001", "own frame on stack (#", "certain" },
        { "abort() on the main thread", { "host_abort", "--main-thread" }, SIGABRT, -1, -1, "0xE0000001", "stack modules (abort)", nullptr },
        { "uncaught exception in host code", { "host_throw" }, SIGABRT, false, true, "0xE0000001", "stack modules (abort)", "certain" },
        { "uncaught exception from the module", { "module_throw" }, SIGABRT, true, false, "0xE0000001", "own frame on stack (#", "certain" },
        { "integer division by zero", { "fpe" }, SIGFPE, false, true, "0x00000008", "fault pc module", "certain" },
        { "illegal instruction", { "ill" }, SIGILL, false, true, "0x00000004", "fault pc module", "certain" },
        { "bus error", { "bus" }, SIGBUS, false, true, "0x00000007", "fault pc module", "certain" },
        { "breakpoint trap", { "trap" }, SIGTRAP, false, true, "0x00000005", "fault pc module", "certain" },
        { "double free (allocator lock held)", { "double_free" }, SIGABRT, false, true, "0xE0000001", "stack modules (abort)", "certain" },
        { "previous SIGABRT ignored", { "module_abort", "--abort-prev", "ign" }, SIGABRT, true, false, "0xE0000001", "own frame on stack (#", "certain" },
        { "previous SIGABRT handler aborts again", { "module_abort", "--abort-prev", "handler" }, SIGABRT, true, false, "0xE0000001", "own frame on stack (#", "certain" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The module path always comes first, followed by the case's own arguments.
        std::vector<std::string> args { modulePath };
        args.insert (args.end(), c.args.begin(), c.args.end());
        const HostRun r = runHost (args);
        ASSERT_FALSE (r.timedOut) << r.out;
        EXPECT_TRUE (r.signaled);
        EXPECT_EQ (r.signal, c.signal);
        expectNoAllocations (r);
        // A ".partial" name would mean that a file was left unfinished.
        EXPECT_TRUE (r.withSuffix (".partial").empty());
        const std::string report = onlyReport (r);
        // A foreign-certain report loses its minidump and carries ".foreign"; the others keep both.
        if (c.foreign >= 0)
        {
            EXPECT_EQ (r.withSuffix (".foreign").size(), (size_t) c.foreign);
        }
        if (c.dump >= 0)
        {
            EXPECT_EQ (r.withSuffix (".dmp").size(), (size_t) c.dump);
        }
        // Stale values on the main thread's stack may lower the confidence; the dump follows it.
        EXPECT_EQ (r.withSuffix (".dmp").size() + r.withSuffix (".foreign").size(), 1u);
        EXPECT_EQ (field (report, "Exception code:    "), c.code);
        EXPECT_EQ (field (report, "Attribution: "), std::string (c.via).rfind ("own", 0) == 0 ? "SELF" : "FOREIGN");
        EXPECT_EQ (field (report, "Attribution via: ").rfind (c.via, 0), 0u) << field (report, "Attribution via: ");
        if (c.confidence != nullptr)
        {
            EXPECT_EQ (field (report, "Attribution confidence: "), c.confidence);
        }
        // Only SIGSEGV and SIGBUS reports carry access lines.
        const bool accessLines = c.signal == SIGSEGV || c.signal == SIGBUS;
        EXPECT_EQ (report.find ("Access type:") != std::string::npos, accessLines);
        // The cause line must appear exactly for the cases whose code is 0xE0000001.
        EXPECT_EQ (report.find ("Cause:             abort() / std::terminate (synthetic 0xE0000001 raised by the crash handler)")
                       != std::string::npos,
                   std::string (c.code) == "0xE0000001");
        if (c.signal == SIGBUS)
        {
            // For a bus error, the report's fault address must match the address the host printed,
            // written as 16 hex digits.
            EXPECT_EQ (field (report, "Fault address:     0x"), hex16 (r.number ("fault_addr")));
        }
        // The terminate handler has no fault context of its own to show, and says so.
        const bool fromTerminate = c.args[0].find ("throw") != std::string::npos;
        EXPECT_EQ (report.find ("\nContext:           std::terminate has no fault context: the registers below are the crash "
                                "handler's own\n") != std::string::npos,
                   fromTerminate);
        // Only the case whose previous SIGABRT handler is "handler" checks the marker that handler
        // writes, which shows it was called.
        if (c.args.size() > 2 && c.args[2] == "handler")
        {
            EXPECT_EQ (readFile (r.home + "/abort-handler-marker").rfind ("called\n", 0), 0u);
        }
    }
}

TEST (CrashProcess, HostHandlerInstalledFirstIsStillReached)
{
    // The host installs its own handler before the module's; the marker must record the fault
    // address once, and the module's report and dump must still appear.
    const HostRun r = runHost ({ modulePath, "module_segv", "--host-handler" });
    ASSERT_FALSE (r.timedOut);
    EXPECT_EQ (r.signal, SIGSEGV);
    EXPECT_EQ (readFile (r.home + "/host-handler-marker"), "0x20\n"); // same fault address, reached once
    expectNoAllocations (r);
    EXPECT_EQ (r.withSuffix ("_crash.txt").size(), 1u);
    EXPECT_EQ (r.withSuffix (".dmp").size(), 1u);
}

TEST (CrashProcess, ConcurrentCrashesWriteOneFileSet)
{
    // Two threads fault together (the writer waits until the twin is inside the handler too, so the
    // two always overlap); then a writer slowed by 2 s while a second thread faults.
    for (const char* mode : { "two_threads", "slow_second" })
    {
        SCOPED_TRACE (mode);
        const bool slow = std::string (mode) == "slow_second";
        // slow_second is paired with --slow-report and two_threads with --twin-report.
        const HostRun r = runHost ({ modulePath, mode, slow ? "--slow-report" : "--twin-report" });
        ASSERT_FALSE (r.timedOut);
        EXPECT_EQ (r.signal, SIGSEGV);
        // Under 20 s: neither the slowed writer nor the overlapping fault may stall the process.
        EXPECT_LT (r.seconds, 20.0);
        expectNoAllocations (r);
        EXPECT_EQ (r.withSuffix ("_crash.txt").size(), 1u);
        EXPECT_EQ (r.withSuffix (".dmp").size(), 1u);
        // Two files in all, one report and one dump, so the second fault added nothing.
        EXPECT_EQ (r.files.size(), 2u);
        if (slow)
        {
            EXPECT_NE (r.out.find ("second\n"), std::string::npos);
        }
    }
}

TEST (CrashProcess, FaultInsideTheHandlerEndsTheProcess)
{
    const HostRun r = runHost ({ modulePath, "module_segv", "--fault-report" });
    ASSERT_FALSE (r.timedOut);
    EXPECT_EQ (r.signal, SIGSEGV);
    // The fault inside the handler must end the process quickly instead of looping or hanging.
    EXPECT_LT (r.seconds, 20.0);
    // The dump was complete; the report was never started: both keep their work names.
    ASSERT_EQ (r.files.size(), 1u);
    EXPECT_TRUE (endsWith (r.files[0], ".dmp.partial"));
}

TEST (CrashProcess, TwoCopiesOfTheModuleEachReport)
{
    const tvtest::TemporaryFolder folder ("tv-crash");
    const std::string home = folder.path();
    // Two copies under different names, so each loads as a separate module with its own handler.
    const std::string a = home + "/a.so", b = home + "/b.so";
    ASSERT_EQ (system (("cp '" + modulePath + "' '" + a + "' && cp '" + modulePath + "' '" + b + "'").c_str()), 0);
    RunOptions o;
    o.home = home;
    // Both copies share one fixed clock value from --freeze, so both writers want the same
    // timestamp.
    const HostRun r = runHost ({ a, "module_segv", "--module2", b, "--freeze", "1746194589" }, o);
    ASSERT_FALSE (r.timedOut);
    EXPECT_EQ (r.signal, SIGSEGV);
    // The later copy sees a fault outside itself; the earlier, reached through the chain, owns it.
    // Both wrote within the same (frozen) second: the second writer moved to the next second.
    const std::vector<std::string> expected = { "PardelAudio_TolvaneVintrey_2025-05-02_14-03-09_crash.txt.foreign",
                                                "PardelAudio_TolvaneVintrey_2025-05-02_14-03-10.dmp",
                                                "PardelAudio_TolvaneVintrey_2025-05-02_14-03-10_crash.txt" };
    // The expected names hold only for a zero local offset at the frozen instant, so the exact
    // list is compared only then; tm_gmtoff gives that offset in seconds. The checks after it hold
    // everywhere.
    const long offset = [] { time_t t = 1746194589; struct tm tmv {}; localtime_r (&t, &tmv); return tmv.tm_gmtoff; }();
    if (offset == 0)
    {
        EXPECT_EQ (r.files, expected);
    }
    EXPECT_EQ (r.withSuffix (".foreign").size(), 1u);
    ASSERT_EQ (r.withSuffix ("_crash.txt").size(), 1u);
    // The SELF report must name copy a as the fault module.
    EXPECT_EQ (field (readFile (r.logs + "/" + r.withSuffix ("_crash.txt")[0]), "Fault module: "), a);
    EXPECT_EQ (field (readFile (r.logs + "/" + r.withSuffix ("_crash.txt")[0]), "App Build:   "), "2.5.17-test");
    // The foreign report was written by the copy that carries the second build string.
    EXPECT_EQ (field (readFile (r.logs + "/" + r.withSuffix (".foreign")[0]), "App Build:   "), "2.5.17-second");
}

// A module whose path is not UTF-8 (a file name in another encoding): the report names it with
// '?' for each byte that is not, so it stays UTF-8 text, which the uploader reads and sends.
TEST (CrashProcess, PathsThatAreNotUtf8AreWrittenAsUtf8)
{
    const tvtest::TemporaryFolder folder ("tv-crash");
    const std::string home = folder.path();
    const std::string odd = home + "/M\xfcller \xc1\xbf\xe2\x82.so";   // Latin-1, over-long, cut short
    ASSERT_EQ (system (("cp '" + modulePath + "' '" + odd + "'").c_str()), 0);
    RunOptions o;
    o.home = home;
    const HostRun r = runHost ({ odd, "module_segv" }, o);
    ASSERT_FALSE (r.timedOut);
    ASSERT_EQ (r.withSuffix ("_crash.txt").size(), 1u);
    const auto report = readFile (r.logs + "/" + r.withSuffix ("_crash.txt")[0]);
    EXPECT_TRUE (isWellFormedUtf8 (report));
    EXPECT_EQ (field (report, "Fault module: "), home + "/M?ller ????.so");
    EXPECT_NE (report.find ("  " + home + "/M?ller ????.so\n"), std::string::npos);   // in the module list
}

TEST (CrashProcess, SameSecondInAnotherProcessKeepsBothFileSets)
{
    const tvtest::TemporaryFolder home ("tv-crash");
    RunOptions o;
    o.home = home.path();
    // Both runs share one HOME and the same frozen clock value, so the second process finds the
    // first run's names already taken.
    const HostRun first = runHost ({ modulePath, "module_segv", "--freeze", "1746194589" }, o);
    const HostRun second = runHost ({ modulePath, "module_segv", "--freeze", "1746194589" }, o);
    EXPECT_EQ (second.signal, SIGSEGV);
    // Four files after the second run: both pairs kept, none overwritten and none left partial.
    EXPECT_EQ (second.files.size(), 4u);
    EXPECT_EQ (second.withSuffix (".dmp").size(), 2u);
    EXPECT_EQ (second.withSuffix ("_crash.txt").size(), 2u);
    EXPECT_TRUE (second.withSuffix (".partial").empty());
}

TEST (CrashProcess, StackOverflowNeedsAnAlternateStack)
{
    // With --altstack the handler has an alternate stack to run on; attribution may go either way,
    // so a report in either form counts.
    const HostRun with = runHost ({ modulePath, "stack_overflow", "--altstack" });
    ASSERT_FALSE (with.timedOut);
    EXPECT_EQ (with.signal, SIGSEGV);
    EXPECT_EQ (with.withSuffix ("_crash.txt").size() + with.withSuffix (".foreign").size(), 1u) << with.out;
    // The stack pointer is in the guard page below the stack; the walk goes on from the stack above.
    for (const auto& f : with.files)
        if (f.find ("_crash.txt") != std::string::npos)
        {
            // A frame [1] line shows that the walk went on past frame 0.
            EXPECT_NE (readFile (with.logs + "/" + f).find ("\n  [ 1] 0x"), std::string::npos);
        }

    const HostRun without = runHost ({ modulePath, "stack_overflow" });
    ASSERT_FALSE (without.timedOut);
    EXPECT_EQ (without.signal, SIGSEGV);
    EXPECT_TRUE (without.files.empty()); // the kernel cannot run the handler: no report (a known limit)
}

TEST (CrashProcess, LongApplicationNameIsCut)
{
    const std::string seventy (70, 'N');
    const HostRun r = runHost ({ modulePath, "module_segv", "--app", seventy });
    ASSERT_EQ (r.files.size(), 2u);
    // The 70 characters are cut to 63 both in the file name and in the Application line.
    const std::string cut (63, 'N');
    EXPECT_EQ (r.files[0].rfind ("PardelAudio_" + cut + "_", 0), 0u);
    EXPECT_EQ (field (onlyReport (r), "Application: "), cut);
}

TEST (CrashProcess, OversizeFirstDumpIsWrittenAgainConservatively)
{
    // A limit of 1000 that the first full dump exceeds, which forces a conservative retry.
    const HostRun r = runHost ({ modulePath, "module_segv", "--limit", "1000" });
    ASSERT_EQ (r.withSuffix (".dmp").size(), 1u);
    const std::string dump = r.logs + "/" + r.withSuffix (".dmp")[0];
    Minidump md;
    ASSERT_TRUE (md.load (dump)) << md.problem;
    // The retried dump's flags differ from those of a full dump, 0x21865 in the first test.
    EXPECT_EQ (md.flags(), 0x21821u);
    const std::string line = field (onlyReport (r), "Minidump:    ");
    // The line must start with the name, the file's actual size and the retry note; the first
    // attempt's size follows.
    const std::string expectedStart = r.withSuffix (".dmp")[0] + " (" + std::to_string (md.bytes.size()) + " bytes, conservative retry; first attempt ";
    ASSERT_EQ (line.rfind (expectedStart, 0), 0u) << line;
    // atoll stops at the first non-digit, so only the first attempt's byte count is read.
    const long long firstSize = std::atoll (line.substr (expectedStart.size()).c_str());
    EXPECT_GT (firstSize, 1000);
    EXPECT_GE (firstSize, (long long) md.bytes.size()); // the retry leaves out indirectly referenced memory
}

TEST (CrashProcess, NoFolderMeansNoFiles)
{
    // A home path too long for the folder buffer: nothing is written anywhere, not even cut.
    {
        const tvtest::TemporaryFolder base ("tv-crash");
        std::string home = base.path();
        // Appends the 19-character segment until the path is at least 600 characters long.
        while (home.size() < 600)
            home += "/deeper-folder-name";
        ASSERT_EQ (system (("mkdir -p '" + home + "'").c_str()), 0);
        RunOptions o;
        o.home = home;
        const HostRun r = runHost ({ modulePath, "module_segv" }, o);
        EXPECT_EQ (r.signal, SIGSEGV);
        // Searches the whole base for any file that starts with the prefix; empty output means
        // that none was written, not even under a cut path.
        const std::string found = [&] {
            std::string cmd = "find '" + base.path() + "' -name 'PardelAudio*'", text;
            if (FILE* p = popen (cmd.c_str(), "r")) { char b[256]; while (fgets (b, sizeof (b), p)) text += b; pclose (p); }
            return text;
        }();
        EXPECT_EQ (found, "");
    }
    // A file where the folder should be (ENOTDIR): no files, and the process still ends.
    {
        const tvtest::TemporaryFolder home ("tv-crash");
        // A plain file named .config stands where the folder would have to be created.
        ASSERT_EQ (system (("touch '" + home.path() + "/.config'").c_str()), 0);
        RunOptions o;
        o.home = home.path();
        const HostRun r = runHost ({ modulePath, "module_segv" }, o);
        ASSERT_FALSE (r.timedOut);
        EXPECT_EQ (r.signal, SIGSEGV);
        expectNoAllocations (r);
    }
    // No HOME and a user without a password entry: no folder can be resolved at all.
    {
        // Recorded beforehand, so a folder that already existed at that path does not fail the
        // test.
        const bool hadRootFolder = access ("/.config/PardelAudio", F_OK) == 0;
        RunOptions o;
        o.unsetHome = true;
        o.uid = 54321;
        const HostRun r = runHost ({ modulePath, "module_segv" }, o);
        // Exit codes 120 and 121 are runHost's codes for a failed user switch or exec; GTEST_SKIP
        // returns from the test here.
        if (r.exitCode == 121 || r.exitCode == 120)
            GTEST_SKIP() << "cannot start the host as another user here";
        EXPECT_EQ (r.signal, SIGSEGV);
        if (! hadRootFolder)
        {
            EXPECT_NE (access ("/.config/PardelAudio", F_OK), 0);
        }
    }
}

TEST (CrashProcess, ThePlugInInstallsItsHandlerThroughItsFactory)
{
    // The built VST3 plug-in, loaded as a host loads it: creating a component runs the factory,
    // which installs the handler; an abort in the host is then reported into the per-user folder.
    const HostRun r = runHost ({ plugInPath, "host_abort" });
    ASSERT_FALSE (r.timedOut);
    // "plugin_loaded" shows that the factory ran; without it the checks after it mean nothing.
    ASSERT_NE (r.out.find ("plugin_loaded"), std::string::npos) << r.out;
    EXPECT_EQ (r.signal, SIGABRT);
    ASSERT_EQ (r.files.size(), 1u);
    // An abort in the host is foreign, so the report is the only file and carries ".foreign".
    EXPECT_TRUE (endsWith (r.files[0], "_crash.txt.foreign"));
    EXPECT_EQ (r.files[0].rfind ("PardelAudio_TolvaneVintrey_", 0), 0u);
    const std::string report = readFile (r.logs + "/" + r.files[0]);
    EXPECT_EQ (field (report, "Application: "), "TolvaneVintrey");
    // The plug-in reports the product's own version, not the test build string.
    EXPECT_EQ (field (report, "App Build:   "), product::version);
    EXPECT_EQ (field (report, "Attribution via: "), "stack modules (abort)");
    EXPECT_NE (report.find (plugInPath), std::string::npos); // listed among the loaded modules

    // Without any home folder the plug-in writes nothing (JUCE alone would pick a folder under "/").
    const bool hadRootFolder = access ("/.config/PardelAudio", F_OK) == 0;
    RunOptions o;
    o.unsetHome = true;
    o.uid = 54321;
    // The same user switch as in the third case of NoFolderMeansNoFiles.
    const HostRun homeless = runHost ({ plugInPath, "host_abort" }, o);
    if (homeless.exitCode == 121 || homeless.exitCode == 120)
        GTEST_SKIP() << "cannot start the host as another user here";
    ASSERT_NE (homeless.out.find ("plugin_loaded"), std::string::npos) << homeless.out;
    EXPECT_EQ (homeless.signal, SIGABRT);
    if (! hadRootFolder)
    {
        EXPECT_NE (access ("/.config/PardelAudio", F_OK), 0);
    }
}

TEST (CrashProcess, NoArgumentsOrEnvironmentInTheDumpOrTheUpload)
{
    // Crash reporting is on by default, so the dump is uploaded: nothing of the command line or
    // the environment may be in it, on the main thread (whose stack the kernel tops with both)
    // or on another thread (which holds pointers to them).
    const std::string environmentSecret = "wJalrXUtnFEMI-K7MDENG-bPxRfiCYEXAMPLEKEY";
    const std::string argumentSecret = "argv-token-9f8e7d6c5b4a39281706f5e4d3c2b1a0";
    for (const bool mainThread : { true, false })
    {
        SCOPED_TRACE (mainThread ? "main thread" : "worker thread");
        RunOptions o;
        // The same secret is placed under two variable names.
        o.environment = { "TV_TEST_SECRET=" + environmentSecret, "AWS_SECRET_ACCESS_KEY=" + environmentSecret };
        std::vector<std::string> args { modulePath, "module_segv", "--secret", argumentSecret };
        if (mainThread)
            args.push_back ("--main-thread");
        const HostRun r = runHost (args, o);
        ASSERT_FALSE (r.timedOut);
        EXPECT_EQ (r.signal, SIGSEGV);
        expectNoAllocations (r);
        ASSERT_EQ (r.withSuffix (".dmp").size(), 1u) << r.out;
        Minidump md;
        ASSERT_TRUE (md.load (r.logs + "/" + r.withSuffix (".dmp")[0])) << md.problem;
        const std::string report = onlyReport (r);
        for (const auto& secret : { environmentSecret, argumentSecret })
        {
            // Neither the dump's bytes nor the report may contain either secret.
            EXPECT_EQ (occurrences (md.bytes, secret), 0u);
            EXPECT_EQ (occurrences (report, secret), 0u);
        }

        // The thread's stack is still there, from below its stack pointer up to the bound: the
        // start of the argument strings on the main thread, the end of the mapping elsewhere.
        const uint64_t rsp = md.contextRsp();
        EXPECT_LE (md.stackStart(), rsp);
        const uint64_t stackEnd = md.stackStart() + md.stackSize();
        if (mainThread)
        {
            // On the main thread the saved stack ends exactly where the host says the argument
            // area begins.
            EXPECT_EQ (stackEnd, r.number ("arg_area"));
        }
        else
        {
            // On a worker thread it ends at the end of the mapping that holds rsp, taken from the
            // dump's own maps text.
            EXPECT_EQ (stackEnd, mappingEnd (md.text (0x47670009u), rsp));
        }

        // What the uploader sends: the report as JSON, the dump compressed.
        svctest::LocalHttpServer server (R"({"default": {"status": 200, "body": "ok"}})");
        ASSERT_TRUE (server.running());
        svctest::TempFolder consent;
        crashupload::UploadSettings settings;
        settings.appVersion = "2.5.17 (VST3)";
        settings.logFolder = juce::File (r.logs);
        settings.serviceBase = server.base();
        // Consent is looked up in two fresh folders.
        settings.consentRoots = { consent["machine"], consent["user"] };
        settings.osInfo = "Linux";
        // Uploads whatever crash files the log folder holds.
        crashupload::uploadPendingCrashFiles (settings);
        const auto requests = server.requests();
        // Two requests are expected, and the second, once decompressed, matches the dump in size.
        ASSERT_EQ (requests.size(), 2u);
        EXPECT_EQ (requests[1].unpacked.getSize(), md.bytes.size());
        for (const auto& request : requests)
            for (const auto& secret : { environmentSecret, argumentSecret })
            {
                // Both the bytes as sent and their unpacked form must be free of the secrets.
                EXPECT_EQ (occurrences (std::string (static_cast<const char*> (request.body.getData()), request.body.getSize()), secret), 0u);
                EXPECT_EQ (occurrences (std::string (static_cast<const char*> (request.unpacked.getData()), request.unpacked.getSize()), secret), 0u);
            }
        // Removes this run's home before the next iteration.
        std::filesystem::remove_all (r.home);
    }
}

TEST (CrashProcess, EveryCrashWritesItsFilesWhateverTheStack)
{
    // Jumps into nothing and broken stacks: the walk can only end early, never fault.
    // frames: what the walk finds beyond the fault. "caller": frame 1 is the host function that
    // made the call (its return address is on top of the stack); "host": some later frame is
    // back in the host (found by scanning past the lost return address); "none": the stack
    // pointer itself is unusable.
    struct Case { const char* name; std::vector<std::string> args; std::string frames; };
    const Case cases[] = {
        { "call to an unmapped address", { "call_unmapped" }, "caller" },
        { "call to memory that is not code", { "call_nonexec" }, "caller" },
        { "overwritten return address", { "smashed_return" }, "host" },
        { "garbage stack pointer (alternate signal stack)", { "garbage_sp", "--altstack" }, "none" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::string> args { modulePath };
        args.insert (args.end(), c.args.begin(), c.args.end());
        const HostRun r = runHost (args);
        ASSERT_FALSE (r.timedOut);
        EXPECT_EQ (r.signal, SIGSEGV);
        expectNoAllocations (r);
        EXPECT_TRUE (r.withSuffix (".partial").empty());
        ASSERT_EQ (r.withSuffix (".dmp").size(), 1u) << r.out;
        Minidump md;
        EXPECT_TRUE (md.load (r.logs + "/" + r.withSuffix (".dmp")[0])) << md.problem;
        // The exception stream's thread id must match the faulting thread the host printed.
        EXPECT_EQ (md.u32 (md.rva (6)), (uint32_t) r.number ("tid"));
        const std::string report = onlyReport (r);
        EXPECT_NE (report.find ("\nStack trace:\n  [ 0] 0x"), std::string::npos) << report;
        // Only the text before the module list counts, so module lines cannot match frame
        // patterns.
        const std::string trace = report.substr (0, report.find ("\nLoaded modules:"));
        const size_t second = trace.find ("\n  [ 1] 0x");
        // "none": the walk stopped at frame 0, so no frame 1 line exists.
        if (c.frames == "none")
        {
            EXPECT_EQ (second, std::string::npos) << trace;
        }
        else
        {
            ASSERT_NE (second, std::string::npos) << trace;
            // Searched from frame 1 on, so frame 0 cannot satisfy it.
            const size_t host = trace.find ("  crash_host + 0x", second);
            EXPECT_NE (host, std::string::npos) << trace;
            if (c.frames == "caller")
            {
                // For "caller", the match must lie on frame 1's own line, before that line's
                // newline.
                EXPECT_LT (host, trace.find ('\n', second + 1)) << trace;
            }
        }
        std::filesystem::remove_all (r.home);
    }
}

TEST (CrashProcess, UnwindTablesRegisteredAtRunTimeNeitherLockNorAllocate)
{
    // A table that makes the C++ runtime's unwinder fault while it holds its lock (then a
    // throw), and a valid one (then a fault): the crash path uses neither, and ends in time.
    struct Case { const char* name; std::vector<std::string> args; };
    const Case cases[] = {
        { "table that faults the unwinder, then a throw", { "host_throw", "--frame-table", "bad" } },
        { "valid table, then a fault in the module", { "module_segv", "--frame-table", "valid" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::string> args { modulePath };
        args.insert (args.end(), c.args.begin(), c.args.end());
        RunOptions o;
        // A 40 s limit above the 30 s expectation, so a slow run is still measured before a hung
        // one is killed.
        o.timeoutSeconds = 40;
        const HostRun r = runHost (args, o);
        ASSERT_FALSE (r.timedOut) << "still running after 40 s";
        EXPECT_LT (r.seconds, 30.0);
        // Both cases end on SIGSEGV with code 0x0000000B, the first through the unwinder's own
        // fault.
        EXPECT_EQ (r.signal, SIGSEGV);
        expectNoAllocations (r);
        EXPECT_TRUE (r.withSuffix (".partial").empty());
        EXPECT_EQ (r.withSuffix (".dmp").size() + r.withSuffix (".foreign").size(), 1u) << r.out;
        EXPECT_EQ (field (onlyReport (r), "Exception code:    "), "0x0000000B");
        std::filesystem::remove_all (r.home);
    }
}

TEST (CrashProcess, AfterAFaultTheHostRecoversFromLaterCrashesAreReported)
{
    // The host's own handler, installed first, takes an expected fault at 0x8 and leaves it by a
    // long jump; then the module faults at 0x20, which the host does not expect.
    for (const bool altstack : { false, true })
    {
        SCOPED_TRACE (altstack ? "alternate signal stack" : "thread's own stack");
        std::vector<std::string> args { modulePath, "recover_then_module", "--recovering-handler" };
        if (altstack)
            args.push_back ("--altstack");
        const HostRun r = runHost (args);
        ASSERT_FALSE (r.timedOut);
        // "recovered" shows that the long jump out of the first fault worked.
        EXPECT_NE (r.out.find ("recovered\n"), std::string::npos) << r.out;
        EXPECT_EQ (r.signal, SIGSEGV);
        EXPECT_EQ (readFile (r.home + "/host-handler-marker"), "0x8\n0x20\n"); // the host saw both faults
        expectNoAllocations (r);
        std::vector<std::string> reports;
        for (const auto& f : r.files)
            if (f.find ("_crash.txt") != std::string::npos)
                reports.push_back (readFile (r.logs + "/" + f));
        // Several reports may exist; only the one for the fault at 0x20 is checked.
        const auto real = std::find_if (reports.begin(), reports.end(), [] (const std::string& text) {
            return field (text, "Fault address:     0x") == "0000000000000020";
        });
        ASSERT_NE (real, reports.end()) << r.out;
        EXPECT_EQ (field (*real, "Attribution: "), "SELF");
        // Only one dump in the folder.
        EXPECT_EQ (r.withSuffix (".dmp").size(), 1u);
        std::filesystem::remove_all (r.home);
    }
}

TEST (CrashProcess, FilesAreWrittenWhenNoDescriptorIsLeft)
{
    const HostRun r = runHost ({ modulePath, "module_segv", "--exhaust-descriptors" });
    ASSERT_FALSE (r.timedOut);
    // The host reports EMFILE from its last open, which shows that no descriptor was free before
    // the fault.
    EXPECT_EQ (r.value ("exhausted_errno"), std::to_string (EMFILE));
    EXPECT_EQ (r.signal, SIGSEGV);
    expectNoAllocations (r);
    EXPECT_EQ (r.withSuffix ("_crash.txt").size(), 1u) << r.out;
    ASSERT_EQ (r.withSuffix (".dmp").size(), 1u);
    Minidump md;
    // The dump must still load as a minidump.
    EXPECT_TRUE (md.load (r.logs + "/" + r.withSuffix (".dmp")[0])) << md.problem;
    std::filesystem::remove_all (r.home);
}
