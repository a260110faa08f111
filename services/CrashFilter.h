#pragma once

// The crash handler of one loaded plug-in file: its state, the signal and terminate handlers, the
// filter that writes the minidump and the report, and the hand-over to whatever was installed
// before. Everything reached from a handler is async-signal-safe (see services/platform).

#include "services/CrashEvent.h"
#include "services/platform/ElfInfo.h"
#include "services/platform/ProcMaps.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <exception>
#include <string>
#include <sys/types.h>
#include <ucontext.h>

namespace crash
{
inline constexpr uint32_t syntheticAbortCode = 0xE0000001u;
inline constexpr int numFaultSignals = 5; // SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP
extern const int faultSignals[numFaultSignals];

// Minidump attempt types (the header's Flags field tells them apart).
inline constexpr uint32_t dumpTypeFirst = 0x21865;
inline constexpr uint32_t dumpTypeRetry = 0x21821;
inline constexpr uint32_t dumpTypeRetryAfterInvalidArgument = 0x1821;
inline constexpr long long firstAttemptSizeLimit = 0x3000000; // 48 MiB

struct CrashHandlerState
{
    char appName[64] = "PardelAudio";
    char appBuild[64] = "unknown";
    char logDirectory[512] = "";
    struct sigaction previousFault[numFaultSignals] {};
    uint64_t ownModule = 0;      // base address of this plug-in file's first mapping
    uint64_t ownModuleSize = 0;
    std::atomic<int> busy { 0 };
    std::atomic<pid_t> busyThreadId { 0 };
    struct sigaction previousAbort {};
    std::terminate_handler previousTerminateHandler = nullptr;

    uint64_t sigreturnTrampoline = 0; // the C library's signal return stub
    uint64_t libcBase = 0;            // first mapping of the C library
    uint64_t programEntry = 0;        // the executable's entry point
    // The local time offset of the crash files' names (utcOffsetAt): the offset at the last
    // refresh and every change of it in the following utcOffsetHorizonDays days, in order: when
    // it happens (UTC seconds) and the offset from then on. The first utcOffsetChangeCount slots
    // are in use. Set at installation and kept current from normal threads (refreshUtcOffset),
    // which write them under a sequence count that is odd while they do; the handler only loads
    // them.
    static constexpr int utcOffsetHorizonDays = 400;
    static constexpr int maxUtcOffsetChanges = 16;   // a year holds at most four in any zone today
    std::atomic<long> utcOffsetSeconds { 0 };
    std::atomic<int> utcOffsetChangeCount { 0 };
    std::atomic<long long> utcOffsetChangeAt[maxUtcOffsetChanges] {};
    std::atomic<long> utcOffsetAfterChange[maxUtcOffsetChanges] {};
    std::atomic<unsigned> utcOffsetSequence { 0 };
    // The kernel's argument and environment strings at the top of the main thread's stack
    // (/proc/self/stat arg_start..env_end): never read by the walk nor written into a dump.
    uint64_t argAreaStart = 0, argAreaEnd = 0;
    // Descriptors held from installation and closed just before the crash files are opened,
    // so that a process that has run out of descriptors still gets its files.
    static constexpr int numReserveFds = 4;
    int reserveFds[numReserveFds] { -1, -1, -1, -1 };
    crashplatform::OwnModuleInfo own;
    crashplatform::MapsSnapshot maps;
    std::atomic<bool> installed { false };
};

extern CrashHandlerState crashState;
static_assert (std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free
               && std::atomic<long>::is_always_lock_free && std::atomic<long long>::is_always_lock_free
               && std::atomic<unsigned>::is_always_lock_free);

// Installs the handlers. logDirectory must be the full path of the per-user log folder; empty
// or null means no folder could be resolved, and then no crash files are ever written.
void installCrashHandlerIn (const std::string& app, const std::string& build, const char* logDirectory);

// Takes the local time offset of the given moment (the system's time zone, TZ read afresh) into
// the handler's state, so that crash files are named in the local time of the crash also after a
// daylight-saving change or a change of time zone. Not for the handler itself (tzset and
// localtime_r are not async-signal-safe): called at installation, by the uploader's pass and on
// every editor open.
void refreshUtcOffset() noexcept;
void refreshUtcOffset (long long utcSeconds) noexcept;

// The local time offset at the given moment as the last refresh saw the time zone: also right
// after a daylight-saving change that came since. Async-signal-safe (loads only).
long utcOffsetAt (long long utcSeconds) noexcept;

void crashSignalHandler (int sig, siginfo_t* info, void* context);
void crashAbortSignalHandler (int sig, siginfo_t* info, void* context);
void crashTerminateHandler();

enum class FilterOutcome
{
    wroteFiles,       // this thread took the busy flag and wrote what it could
    waited,           // another thread was writing: waited for it (at most 30 s), no files
    insideOwnWriter,  // a fault inside this thread's own writing: no files, no wait
    skipped           // the filter already ran on this thread
};

// The filter: runs the busy protocol and writes the files for one event (the caller chains).
FilterOutcome crashExceptionFilter (const CrashEvent& event);
const void* getAbortMarker() noexcept;

void writeMinidump (MinidumpOutcome& outcome, const char* workPath, const CrashEvent& event, const CrashFacts& facts) noexcept;

#if defined(TV_CRASH_TEST_HOOKS)
// Test builds only: observation and fault-injection points on the crash path.
struct CrashTestHooks
{
    void (*onCrashPathEnter)() = nullptr;
    void (*onCrashPathExit)() = nullptr;
    void (*beforeReport)() = nullptr;
    long long firstAttemptLimit = firstAttemptSizeLimit;
    long long frozenClock = 0; // seconds since 1970 in UTC; 0 = the real clock
};
extern CrashTestHooks crashTestHooks;
#endif
} // namespace crash
