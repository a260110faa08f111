#include "services/CrashFilter.h"

#include "services/CrashReport.h"
#include "services/platform/MinidumpWriter.h"
#include "services/platform/SignalSafeIo.h"
#include "services/platform/StackWalk.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace crash
{
using namespace crashplatform;

const int faultSignals[numFaultSignals] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP };
CrashHandlerState crashState;
#if defined(TV_CRASH_TEST_HOOKS)
CrashTestHooks crashTestHooks;
#endif

namespace
{
// Per-thread flags. Initial-exec TLS: a plain thread_local in a library that the host loads at
// run time allocates on its first use in each thread, which a signal handler must never do.
#define TV_CRASH_TLS __thread __attribute__ ((tls_model ("initial-exec")))
TV_CRASH_TLS bool inCrashFilter = false;
TV_CRASH_TLS bool inAbortHandler = false;
// A previous handler called from here is running on this thread (chainDepth > 0); chainMark is
// a stack address of the call, so that a fault inside that handler can be told from a later,
// unrelated one after the handler left by a long jump.
TV_CRASH_TLS int chainDepth = 0;
TV_CRASH_TLS uint64_t chainMark = 0;
// The last fault handed to a previous handler that returned: the same fault coming straight
// back (the handler did not mend its cause) is handed on again without new files.
TV_CRASH_TLS int lastHandedSignal = 0;
TV_CRASH_TLS uint64_t lastHandedPc = 0, lastHandedAddress = 0;
#undef TV_CRASH_TLS

// Working storage of the thread that holds the busy flag.
StackWalkResult walk;
CrashFacts crashFacts;
struct Names
{
    char timestamp[32];
    char reportPath[600];
    char reportWork[608];
    char dumpFileName[160];
    char dumpPath[600];
    char dumpWork[608];
    char finalReport[608];
} names;

void hookEnter() noexcept
{
#if defined(TV_CRASH_TEST_HOOKS)
    if (crashTestHooks.onCrashPathEnter != nullptr)
        crashTestHooks.onCrashPathEnter();
#endif
}

void hookExit() noexcept
{
#if defined(TV_CRASH_TEST_HOOKS)
    if (crashTestHooks.onCrashPathExit != nullptr)
        crashTestHooks.onCrashPathExit();
#endif
}

long long firstAttemptLimit() noexcept
{
#if defined(TV_CRASH_TEST_HOOKS)
    return crashTestHooks.firstAttemptLimit;
#else
    return firstAttemptSizeLimit;
#endif
}

long long crashClock() noexcept
{
#if defined(TV_CRASH_TEST_HOOKS)
    if (crashTestHooks.frozenClock != 0)
        return crashTestHooks.frozenClock;
#endif
    return nowUtcSeconds();
}

bool inOwnModule (uint64_t pc) noexcept
{
    return crashState.ownModule != 0 && pc >= crashState.ownModule && pc < crashState.ownModule + crashState.ownModuleSize;
}

uint64_t registerOf (const ucontext_t* uc, int reg) noexcept
{
    return uc != nullptr ? (uint64_t) uc->uc_mcontext.gregs[reg] : 0;
}

// The first byte above the main thread's stack that may be saved or read: the kernel's argument
// and environment strings and everything above them in that mapping stay out of every dump.
uint64_t argAreaFloor() noexcept
{
    return crashState.argAreaStart;
}

uint64_t argAreaCeiling (const MapsSnapshot& maps) noexcept
{
    const auto& st = crashState;
    if (st.argAreaStart == 0)
        return 0;
    uint64_t low = 0, high = 0;
    return maps.stackBounds (st.argAreaStart, low, high) && high > st.argAreaEnd ? high : st.argAreaEnd;
}

// The crashing thread's frames from the fault outward, walked from the interrupted registers
// (signals) or from the terminate handler's own (then its frames, the leading ones of this
// plug-in file, are dropped).
void gatherFacts (const CrashEvent& ev) noexcept
{
    auto& st = crashState;
    crashFacts.maps = &st.maps;
    crashFacts.mapsValid = st.maps.take();
    crashFacts.frameCount = 0;
    crashFacts.walkEndedCleanly = false;
    const uint64_t rip = registerOf (ev.context, REG_RIP), rsp = registerOf (ev.context, REG_RSP);
    crashFacts.scanStart = rsp;
    walk.count = 0;
    if (ev.context != nullptr && crashFacts.mapsValid)
    {
        WalkRegisters regs;
        registersFromContext (*ev.context, regs);
        WalkLimits limits;
        limits.maps = &st.maps;
        limits.stackCeiling = argAreaFloor();
        limits.sigreturnTrampoline = st.sigreturnTrampoline;
        walkStack (regs, ! ev.fromTerminate, limits, walk);
    }

    int first = 0;
    if (ev.fromTerminate)
        while (first < walk.count && inOwnModule (walk.frames[first].exactPc ? walk.frames[first].pc : walk.frames[first].pc - 1))
            ++first;
    if (walk.count == 0 && rip != 0 && ! ev.fromTerminate)
    {
        crashFacts.frames[0] = { rip, rip, rsp };
        crashFacts.frameCount = 1;
        return;
    }
    for (int j = first; j < walk.count && crashFacts.frameCount < CrashFacts::maxFrames; ++j)
    {
        const WalkFrame& w = walk.frames[j];
        crashFacts.frames[crashFacts.frameCount++] = { w.pc, w.exactPc ? w.pc : w.pc - 1, w.sp };
    }
    crashFacts.walkEndedCleanly = walk.reachedOutermost && walk.count - first <= CrashFacts::maxFrames;
    if (ev.fromTerminate && crashFacts.frameCount > 0)
        crashFacts.scanStart = crashFacts.frames[0].sp;
}

bool buildNames (long long utc) noexcept
{
    const auto& st = crashState;
    formatTimestamp (names.timestamp, utc, utcOffsetAt (utc));
    bool cut = false;
    cut |= TextBuf (names.reportPath, sizeof (names.reportPath)).str (st.logDirectory).str ("/PardelAudio_")
               .str (st.appName).chr ('_').str (names.timestamp).str ("_crash.txt").overflowed();
    cut |= TextBuf (names.reportWork, sizeof (names.reportWork)).str (names.reportPath).str (".partial").overflowed();
    cut |= TextBuf (names.dumpFileName, sizeof (names.dumpFileName)).str ("PardelAudio_").str (st.appName).chr ('_')
               .str (names.timestamp).str (".dmp").overflowed();
    cut |= TextBuf (names.dumpPath, sizeof (names.dumpPath)).str (st.logDirectory).chr ('/').str (names.dumpFileName).overflowed();
    cut |= TextBuf (names.dumpWork, sizeof (names.dumpWork)).str (names.dumpPath).str (".partial").overflowed();
    cut |= TextBuf (names.finalReport, sizeof (names.finalReport)).str (names.reportPath).str (".foreign").overflowed();
    return ! cut;
}

bool namesAreFree() noexcept
{
    return ! pathExists (names.reportPath) && ! pathExists (names.reportWork) && ! pathExists (names.finalReport)
           && ! pathExists (names.dumpPath) && ! pathExists (names.dumpWork);
}

// The reserve is opened at installation and after every crash that the process survives.
void armDescriptorReserve() noexcept
{
    for (int& fd : crashState.reserveFds)
        if (fd < 0)
            fd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Frees the reserve for the crash files. A descriptor is closed only while it still is the null
// device opened at installation: a host that closed it may have got the number for a file of its
// own.
void releaseDescriptorReserve() noexcept
{
    for (int& fd : crashState.reserveFds)
    {
        struct stat s;
        if (fd >= 0 && ::fstat (fd, &s) == 0 && S_ISCHR (s.st_mode) && s.st_rdev == makedev (1, 3))
            ::close (fd);
        fd = -1;
    }
}

void writeCrashFilesWithDescriptors (const CrashEvent& original) noexcept
{
    auto& st = crashState;
    if (st.logDirectory[0] == 0)
        return;
    ::mkdir (st.logDirectory, 0700);
    gatherFacts (original);

    CrashEvent ev = original;
    if (ev.fromTerminate && crashFacts.frameCount > 0)
        ev.address = crashFacts.frames[0].pc;

    // Another crash (another process, or the other plug-in file) may have taken this second's
    // names: move on to the next second rather than lose either set of files.
    const long long now = crashClock();
    bool named = false;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        if (! buildNames (now + attempt))
            return; // a name that does not fit: no files rather than cut ones
        if (namesAreFree())
        {
            named = true;
            break;
        }
    }
    (void) named; // when all five are taken the last names are used; exclusive opens decide

    MinidumpOutcome outcome;
    writeMinidump (outcome, names.dumpWork, ev, crashFacts);
#if defined(TV_CRASH_TEST_HOOKS)
    if (crashTestHooks.beforeReport != nullptr)
        crashTestHooks.beforeReport();
#endif
    const uint64_t handlers[3] = { (uint64_t) (void*) &crashAbortSignalHandler, (uint64_t) (void*) &crashTerminateHandler,
                                   (uint64_t) (void*) &crashExceptionFilter };
    ReportContext context;
    context.appName = crashState.appName;
    context.appBuild = crashState.appBuild;
    context.ownModule = crashState.ownModule;
    context.ownModuleSize = crashState.ownModuleSize;
    context.libcBase = crashState.libcBase;
    context.programEntry = crashState.programEntry;
    context.argAreaStart = crashState.argAreaStart;
    context.handlerCode = handlers;
    context.numHandlerCode = 3;
    const CrashReportResult rr = writeCrashReport (names.reportWork, names.timestamp, &ev, outcome, crashFacts, context);

    bool reportRenamed = false;
    if (rr.reportWritten)
    {
        const char* finalPath = rr.foreignCertain ? names.finalReport : names.reportPath;
        reportRenamed = renameNoReplace (names.reportWork, finalPath) == 0;
    }
    if (outcome.written)
    {
        if (rr.foreignCertain)
        {
            if (reportRenamed)
                ::unlink (names.dumpWork);
        }
        else if (reportRenamed || ! rr.reportWritten)
            renameNoReplace (names.dumpWork, names.dumpPath);
    }
}

void writeCrashFiles (const CrashEvent& ev) noexcept
{
    releaseDescriptorReserve();
    writeCrashFilesWithDescriptors (ev);
    armDescriptorReserve();
}

bool isHandlerFunction (const struct sigaction& a) noexcept
{
    return a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN;
}

// Restores a disposition that is not a function (the default action, or ignore) and lets the
// signal happen again under it: a fault simply re-executes when the handler returns; signals
// that were sent (kill, raise, abort) and traps, which do not repeat by themselves, are sent
// again to this thread.
void restoreAndRaiseAgain (int sig, const siginfo_t* info, const struct sigaction& disposition) noexcept
{
    ::sigaction (sig, &disposition, nullptr);
    if (info == nullptr || info->si_code <= 0 || sig == SIGTRAP || sig == SIGABRT)
        ::syscall (SYS_tgkill, ::getpid(), currentThreadId(), sig);
}

// Runs a previous handler the way the kernel would have: with its mask and the signal itself
// blocked (unless it asked otherwise), one-shot handlers reset first. It may return, or leave by
// a long jump; either way this plug-in file's handlers stay installed.
__attribute__ ((noinline)) void callPrevious (int sig, siginfo_t* info, void* context, const struct sigaction& previous) noexcept
{
    sigset_t mask = previous.sa_mask, old;
    if ((previous.sa_flags & SA_NODEFER) == 0)
        sigaddset (&mask, sig);
    ::pthread_sigmask (SIG_BLOCK, &mask, &old);
    if ((previous.sa_flags & SA_RESETHAND) != 0)
    {
        struct sigaction reset {};
        reset.sa_handler = SIG_DFL;
        ::sigaction (sig, &reset, nullptr);
    }
    volatile char here = 0;
    chainMark = (uint64_t) &here;
    ++chainDepth;
    if ((previous.sa_flags & SA_SIGINFO) != 0)
        previous.sa_sigaction (sig, info, context);
    else
        previous.sa_handler (sig);
    --chainDepth;
    ::pthread_sigmask (SIG_SETMASK, &old, nullptr);
}

// Hands the signal to what was installed before: a function is called directly (so a handler
// that recovers, by returning or by a long jump, keeps working, and later crashes are still
// reported here); the default action and "ignore" are restored and the signal raised again.
// finalHandOn: the process cannot go on (a fault inside the crash handling itself); when a
// previous function returns, the default action ends it.
void handOn (int sig, siginfo_t* info, void* context, const struct sigaction& previous, bool finalHandOn) noexcept
{
    if (! isHandlerFunction (previous))
    {
        restoreAndRaiseAgain (sig, info, previous);
        return;
    }
    callPrevious (sig, info, context, previous);
    if (finalHandOn)
    {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        restoreAndRaiseAgain (sig, info, fallback);
        return;
    }
    if (info != nullptr && info->si_code > 0)
    {
        lastHandedSignal = sig;
        lastHandedPc = registerOf (static_cast<const ucontext_t*> (context), REG_RIP);
        lastHandedAddress = (uint64_t) info->si_addr;
    }
}

// A previous handler called from here never returned on this thread (it left by a long jump)
// unless this signal interrupted that very handler: then the interrupted code runs on the
// alternate signal stack, or, without one, below the call on the thread's own stack.
void forgetLeftHandlers (const ucontext_t* uc) noexcept
{
    if (chainDepth == 0 || uc == nullptr)
        return;
    const uint64_t sp = registerOf (uc, REG_RSP);
    const auto& alt = uc->uc_stack;
    const bool insideHandler = (alt.ss_flags & SS_DISABLE) == 0 && alt.ss_size > 0
                                   ? sp - (uint64_t) alt.ss_sp < alt.ss_size
                                   : sp < chainMark;
    if (insideHandler)
        return;
    chainDepth = 0;
    inCrashFilter = false;
    inAbortHandler = false;
}

// The span of the kernel's argument and environment strings, from /proc/self/stat (fields 48
// to 51: arg_start, arg_end, env_start, env_end). Both stay 0 when it cannot be read.
void readArgumentArea (uint64_t& start, uint64_t& end) noexcept
{
    start = end = 0;
    char text[2048];
    const int fd = ::open ("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t len = 0;
    for (ssize_t r; len < (ssize_t) sizeof (text) - 1 && (r = ::read (fd, text + len, sizeof (text) - 1 - (size_t) len)) != 0;)
    {
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            break;
        len += r;
    }
    ::close (fd);
    text[len] = 0;
    // The command name (field 2) is in parentheses and may hold anything: count from the last ')'.
    const char* p = nullptr;
    for (ssize_t i = len - 1; i >= 0 && p == nullptr; --i)
        if (text[i] == ')')
            p = text + i + 1;
    if (p == nullptr)
        return;
    uint64_t fields[4] {};
    for (int field = 2; *p != 0 && field < 51;)
    {
        while (*p == ' ')
            ++p;
        ++field;
        uint64_t v = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            v = v * 10 + (uint64_t) (*p - '0');
        while (*p != ' ' && *p != 0)
            ++p;
        if (field >= 48)
            fields[field - 48] = v;
        if (field == 51)
        {
            const uint64_t lo = fields[0] < fields[2] ? fields[0] : fields[2];
            const uint64_t hi = fields[1] > fields[3] ? fields[1] : fields[3];
            if (lo != 0 && hi > lo)
            {
                start = lo;
                end = hi;
            }
        }
    }
}

void mkdirChain (const char* path) noexcept
{
    char work[512];
    copyText (work, sizeof (work), path);
    for (size_t i = 1; work[i] != 0; ++i)
    {
        if (work[i] != '/')
            continue;
        work[i] = 0;
        ::mkdir (work, 0700);
        work[i] = '/';
    }
    ::mkdir (work, 0700);
}
} // namespace

const void* getAbortMarker() noexcept
{
    return reinterpret_cast<const void*> (&crashAbortSignalHandler);
}

void writeMinidump (MinidumpOutcome& o, const char* workPath, const CrashEvent& ev, const CrashFacts& f) noexcept
{
    o = MinidumpOutcome();
    copyText (o.fileName, sizeof (o.fileName), names.dumpFileName);
    const int fd = openExclusive (workPath);
    if (fd < 0)
    {
        o.failedCall = "CreateFile";
        o.error = (uint32_t) errno;
        return;
    }

    MinidumpInput in;
    in.threadId = currentThreadId();
    // Debuggers read a Linux dump's exception code as the signal number: abort() and terminate
    // appear as SIGABRT there, with the synthetic marker as the parameter.
    in.exceptionCode = ev.synthetic ? (uint32_t) SIGABRT : ev.code;
    in.exceptionFlags = ev.synthetic ? 0u : ev.flags;
    in.exceptionAddress = ev.address;
    in.numParameters = ev.numParams;
    in.parameters[0] = ev.params[0];
    in.parameters[1] = ev.params[1];
    in.context = ev.context;
    in.maps = f.mapsValid ? f.maps : nullptr;
    in.ownModule = &crashState.own;
    if (f.mapsValid)
    {
        in.excludedStart = argAreaFloor();
        in.excludedEnd = argAreaCeiling (*f.maps);
    }

    auto sizeOf = [fd]() -> long long {
        struct stat s;
        return ::fstat (fd, &s) == 0 ? (long long) s.st_size : -1;
    };

    int err = writeMinidumpFile (fd, in, dumpTypeFirst);
    uint32_t retryType = 0;
    if (err == 0)
    {
        o.size = sizeOf();
        if (o.size > firstAttemptLimit())
        {
            o.retried = true;
            o.firstError = 0;
            o.firstSize = o.size;
            retryType = dumpTypeRetry;
        }
    }
    else
    {
        o.firstError = (uint32_t) err;
        o.size = sizeOf();
        o.retried = true;
        retryType = err == EINVAL ? dumpTypeRetryAfterInvalidArgument : dumpTypeRetry;
    }
    if (retryType != 0)
    {
        ::lseek (fd, 0, SEEK_SET);
        err = ::ftruncate (fd, 0) == 0 ? writeMinidumpFile (fd, in, retryType) : errno;
        o.size = sizeOf();
    }
    o.written = err == 0;
    ::close (fd);
    if (! o.written)
    {
        o.failedCall = "MiniDumpWriteDump";
        o.error = (uint32_t) err;
        o.size = -1;
        ::unlink (workPath);
    }
}

FilterOutcome crashExceptionFilter (const CrashEvent& ev)
{
    if (inCrashFilter)
        return FilterOutcome::skipped;
    auto& st = crashState;
    const pid_t self = currentThreadId();
    int expected = 0;
    if (! st.busy.compare_exchange_strong (expected, 1))
    {
        // Another thread writes its files: wait for it (at most 30 s), then hand on, no files.
        // The same thread crashing inside its own writing hands on at once.
        const bool own = st.busyThreadId.load() == self;
        if (! own)
            for (int i = 0; i < 600 && st.busy.load() != 0; ++i)
                sleepMilliseconds (50);
        inCrashFilter = true;
        return own ? FilterOutcome::insideOwnWriter : FilterOutcome::waited;
    }
    st.busyThreadId.store (self);
    writeCrashFiles (ev);
    inCrashFilter = true;
    st.busyThreadId.store (0);
    st.busy.exchange (0);
    return FilterOutcome::wroteFiles;
}

void crashSignalHandler (int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    hookEnter();
    int index = 0;
    while (index < numFaultSignals - 1 && faultSignals[index] != sig)
        ++index;
    const auto* uc = static_cast<const ucontext_t*> (context);
    forgetLeftHandlers (uc);

    // A fault while the crash handling runs on this thread (inside a previous handler called
    // from here) ends the process: no files, no second call of that handler.
    const bool insideCrashHandling = inCrashFilter || chainDepth > 0;
    const bool repeated = info != nullptr && info->si_code > 0 && sig == lastHandedSignal
                          && registerOf (uc, REG_RIP) == lastHandedPc && (uint64_t) info->si_addr == lastHandedAddress;
    bool finalHandOn = false;
    if (! insideCrashHandling && ! repeated)
    {
        CrashEvent ev;
        ev.signo = sig;
        ev.info = info;
        ev.context = uc;
        ev.code = (uint32_t) sig;
        ev.flags = info != nullptr ? (uint32_t) info->si_code : 0u;
        ev.address = registerOf (ev.context, REG_RIP);
        if ((sig == SIGSEGV || sig == SIGBUS) && info != nullptr)
        {
            // The page-fault error code tells the access: bit 4 instruction fetch, bit 1 write.
            uint64_t kind = 2;
            if (ev.context != nullptr && registerOf (ev.context, REG_TRAPNO) == 14)
            {
                const uint64_t err = registerOf (ev.context, REG_ERR);
                kind = (err & 0x10) != 0 ? 8 : (err & 0x2) != 0 ? 1 : 0;
            }
            ev.numParams = 2;
            ev.params[0] = kind;
            ev.params[1] = (uint64_t) info->si_addr;
        }
        finalHandOn = crashExceptionFilter (ev) == FilterOutcome::insideOwnWriter;
    }
    hookExit();
    if (insideCrashHandling)
    {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        restoreAndRaiseAgain (sig, info, fallback);
    }
    else
        handOn (sig, info, context, crashState.previousFault[index], finalHandOn);
    inCrashFilter = false;
    errno = savedErrno;
}

void crashAbortSignalHandler (int sig, siginfo_t* info, void* context)
{
    const auto* uc = static_cast<const ucontext_t*> (context);
    forgetLeftHandlers (uc);
    if (inAbortHandler)
        return;
    inAbortHandler = true;
    const int savedErrno = errno;
    hookEnter();
    if (! inCrashFilter)
    {
        // abort() reaches the handler through raise(): the interrupted registers are those of
        // the C library's signal-sending call, which is where the event is placed.
        CrashEvent ev;
        ev.signo = sig;
        ev.info = info;
        ev.context = uc;
        ev.code = syntheticAbortCode;
        ev.address = registerOf (ev.context, REG_RIP);
        ev.numParams = 1;
        ev.params[0] = (uint64_t) getAbortMarker();
        ev.synthetic = true;
        crashExceptionFilter (ev);
    }
    hookExit();
    handOn (sig, info, context, crashState.previousAbort, false);
    inCrashFilter = false;
    inAbortHandler = false;
    errno = savedErrno;
}

void crashTerminateHandler()
{
    if (! inCrashFilter)
    {
        hookEnter();
        ucontext_t uc;
        ::getcontext (&uc);
        CrashEvent ev;
        ev.signo = SIGABRT;
        ev.context = &uc;
        ev.code = syntheticAbortCode;
        ev.numParams = 1;
        ev.params[0] = (uint64_t) getAbortMarker();
        ev.synthetic = true;
        ev.fromTerminate = true;
        crashExceptionFilter (ev);
        hookExit();
    }
    if (crashState.previousTerminateHandler != nullptr)
        crashState.previousTerminateHandler();
    std::abort();
}

namespace
{
bool localOffsetAt (long long utcSeconds, long& offset) noexcept
{
    const auto when = static_cast<time_t> (utcSeconds);
    struct tm local {};
    if (::localtime_r (&when, &local) == nullptr)
        return false;
    offset = local.tm_gmtoff;
    return true;
}

pthread_mutex_t utcOffsetWriter = PTHREAD_MUTEX_INITIALIZER;

struct UtcOffsetWriterLock
{
    UtcOffsetWriterLock() noexcept { pthread_mutex_lock (&utcOffsetWriter); }
    ~UtcOffsetWriterLock() { pthread_mutex_unlock (&utcOffsetWriter); }
    UtcOffsetWriterLock (const UtcOffsetWriterLock&) = delete;
    UtcOffsetWriterLock& operator= (const UtcOffsetWriterLock&) = delete;
};
} // namespace

void refreshUtcOffset (long long utcSeconds) noexcept
{
    // One refresh at a time, the time zone's reading included: the uploader's thread and an editor
    // opening may refresh together, and the C library's time zone state is not theirs to share.
    const UtcOffsetWriterLock lock;
    ::tzset();
    long now = 0;
    if (! localOffsetAt (utcSeconds, now))
        return;

    // Every change of the offset within the horizon, in order: each found to the day (the time
    // zone is asked once a day), then to the second.
    constexpr long long day = 86400;
    const long long horizonEnd = utcSeconds + CrashHandlerState::utcOffsetHorizonDays * day;
    long long changeAt[CrashHandlerState::maxUtcOffsetChanges] {};
    long changeTo[CrashHandlerState::maxUtcOffsetChanges] {};
    int count = 0;
    long before = now;
    for (long long from = utcSeconds; from < horizonEnd && count < CrashHandlerState::maxUtcOffsetChanges;)
    {
        const long long next = std::min (from + day, horizonEnd);
        long o = before;
        if (! localOffsetAt (next, o))
            break;
        if (o == before)
        {
            from = next;
            continue;
        }
        long long lo = from, hi = next;   // the offset is `before` at lo and another one at hi
        while (hi - lo > 1)
        {
            const long long mid = lo + (hi - lo) / 2;
            long m = before;
            (void) localOffsetAt (mid, m);
            (m == before ? lo : hi) = mid;
        }
        changeAt[count] = hi;
        changeTo[count] = o;
        (void) localOffsetAt (hi, changeTo[count]);
        before = changeTo[count];
        ++count;
        from = hi;
    }

    auto& st = crashState;
    const unsigned sequence = st.utcOffsetSequence.load (std::memory_order_relaxed);
    st.utcOffsetSequence.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    st.utcOffsetSeconds.store (now, std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
    {
        st.utcOffsetChangeAt[i].store (changeAt[i], std::memory_order_relaxed);
        st.utcOffsetAfterChange[i].store (changeTo[i], std::memory_order_relaxed);
    }
    st.utcOffsetChangeCount.store (count, std::memory_order_relaxed);
    st.utcOffsetSequence.store (sequence + 2, std::memory_order_release);
}

long utcOffsetAt (long long utcSeconds) noexcept
{
    const auto& st = crashState;
    // A refresh interrupted on this very thread never completes: after a few tries the offset
    // of the last refresh is taken as it stands.
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        const unsigned sequence = st.utcOffsetSequence.load (std::memory_order_acquire);
        if ((sequence & 1) != 0)
            continue;
        long offset = st.utcOffsetSeconds.load (std::memory_order_relaxed);
        const int count = st.utcOffsetChangeCount.load (std::memory_order_relaxed);
        for (int i = 0; i < count && i < CrashHandlerState::maxUtcOffsetChanges; ++i)
        {
            if (utcSeconds < st.utcOffsetChangeAt[i].load (std::memory_order_relaxed))
                break;
            offset = st.utcOffsetAfterChange[i].load (std::memory_order_relaxed);
        }
        std::atomic_thread_fence (std::memory_order_acquire);
        if (st.utcOffsetSequence.load (std::memory_order_relaxed) == sequence)
            return offset;
    }
    return st.utcOffsetSeconds.load (std::memory_order_relaxed);
}

void refreshUtcOffset() noexcept
{
    refreshUtcOffset (static_cast<long long> (::time (nullptr)));
}

void installCrashHandlerIn (const std::string& app, const std::string& build, const char* logDirectory)
{
    auto& st = crashState;
    bool expected = false;
    if (! st.installed.compare_exchange_strong (expected, true))
        return; // handlers are process-wide: a second installation would chain to itself

    copyText (st.appName, sizeof (st.appName), app.c_str());
    if (! build.empty())
        copyText (st.appBuild, sizeof (st.appBuild), build.c_str());

    // Only a complete, plain absolute folder is used; anything else means no crash files at all.
    st.logDirectory[0] = 0;
    if (isPlainAbsolutePath (logDirectory) && textLength (logDirectory) < sizeof (st.logDirectory))
    {
        copyText (st.logDirectory, sizeof (st.logDirectory), logDirectory);
        mkdirChain (st.logDirectory);
    }

    if (describeOwnModule (reinterpret_cast<const void*> (&crashExceptionFilter), st.own))
    {
        st.ownModule = st.own.base;
        st.ownModuleSize = st.own.size;
    }
    Dl_info libc {};
    if (::dladdr (reinterpret_cast<const void*> (&::abort), &libc) != 0)
        st.libcBase = (uint64_t) libc.dli_fbase;
    st.programEntry = (uint64_t) ::getauxval (AT_ENTRY);
    refreshUtcOffset();

    readArgumentArea (st.argAreaStart, st.argAreaEnd);
    armDescriptorReserve();

    // Everything the crash path touches for the first time is touched now: the memory-map
    // storage and lazily bound library calls.
    st.maps.reserve();
    prepareMinidumpWriter();
    st.maps.take();
    {
        char name[8];
        uint64_t displacement = 0;
        findDynamicSymbol (st.ownModule, st.ownModule, name, sizeof (name), displacement);
        readBuildId (st.ownModule, reinterpret_cast<uint8_t*> (name), sizeof (name));
        bindCrashPathCalls();
    }

    struct sigaction sa {};
    sa.sa_sigaction = &crashSignalHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset (&sa.sa_mask);
    for (int i = 0; i < numFaultSignals; ++i)
    {
        struct sigaction old {};
        if (::sigaction (faultSignals[i], &sa, &old) != 0)
            continue;
        if ((old.sa_flags & SA_SIGINFO) != 0 && old.sa_sigaction == &crashSignalHandler)
            old = {}; // this very handler: nothing to chain to
        st.previousFault[i] = old;
    }
    st.sigreturnTrampoline = signalTrampolineFor (SIGSEGV);

    struct sigaction ab {};
    ab.sa_sigaction = &crashAbortSignalHandler;
    ab.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset (&ab.sa_mask);
    struct sigaction oldAbort {};
    if (::sigaction (SIGABRT, &ab, &oldAbort) == 0)
    {
        if ((oldAbort.sa_flags & SA_SIGINFO) != 0 && oldAbort.sa_sigaction == &crashAbortSignalHandler)
            oldAbort = {};
        st.previousAbort = oldAbort;
    }

    const std::terminate_handler previous = std::set_terminate (&crashTerminateHandler);
    if (previous != &crashTerminateHandler)
        st.previousTerminateHandler = previous;
}
} // namespace crash
