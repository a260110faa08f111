#include "services/CrashFilter.h"

#include "services/CrashReport.h"
#include "services/platform/MinidumpWriter.h"
#include "services/platform/SignalSafeIo.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
__thread bool inCrashFilter __attribute__ ((tls_model ("initial-exec"))) = false;
__thread bool inAbortHandler __attribute__ ((tls_model ("initial-exec"))) = false;

// Working storage of the thread that holds the busy flag.
RawWalk rawWalk;
CrashFacts facts;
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

// The crashing thread's frames from the fault outward. The walk starts here, inside the
// handler: everything up to the signal trampoline (signals) or up to the last frame of this
// plug-in file's handler code (terminate) belongs to the handler and is dropped.
void gatherFacts (const CrashEvent& ev) noexcept
{
    facts.maps = &crashState.maps;
    facts.mapsValid = crashState.maps.take();
    walkCurrentStack (rawWalk);

    int first = -1;
    if (ev.fromTerminate)
    {
        int i = 0;
        while (i < rawWalk.count && inOwnModule (rawWalk.frames[i].pc))
            ++i;
        first = i > 0 ? i : -1;
    }
    else if (crashState.sigreturnTrampoline != 0)
    {
        for (int i = 0; i < rawWalk.count; ++i)
            if (rawWalk.frames[i].pc - crashState.sigreturnTrampoline < 16)
            {
                first = i + 1;
                break;
            }
    }

    const uint64_t rip = registerOf (ev.context, REG_RIP), rsp = registerOf (ev.context, REG_RSP);
    facts.frameCount = 0;
    facts.walkEndedCleanly = false;
    facts.scanStart = rsp;
    if (first < 0 || first >= rawWalk.count)
    {
        // The unwinder did not get past the handler: keep the fault location alone.
        if (rip != 0 && ! ev.fromTerminate)
        {
            facts.frames[0] = { rip, rip, rsp };
            facts.frameCount = 1;
        }
        return;
    }
    for (int j = first; j < rawWalk.count && facts.frameCount < CrashFacts::maxFrames; ++j)
    {
        const RawFrame& r = rawWalk.frames[j];
        CrashFrame& f = facts.frames[facts.frameCount++];
        f.pc = r.pc;
        const bool exact = r.exactPc || (j == first && ! ev.fromTerminate && r.pc == rip);
        f.lookup = exact ? r.pc : r.pc - 1;
        f.sp = r.cfa; // inside the walk's callback this is the frame's own stack pointer
    }
    facts.walkEndedCleanly = rawWalk.endedAtStackEnd && rawWalk.count - first <= CrashFacts::maxFrames;
    if (ev.fromTerminate)
        facts.scanStart = facts.frames[0].sp;
}

bool buildNames (long long utc) noexcept
{
    const auto& st = crashState;
    formatTimestamp (names.timestamp, utc, st.utcOffsetSeconds);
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

void writeCrashFiles (const CrashEvent& original) noexcept
{
    auto& st = crashState;
    if (st.logDirectory[0] == 0)
        return;
    ::mkdir (st.logDirectory, 0700);
    gatherFacts (original);

    CrashEvent ev = original;
    if (ev.fromTerminate && facts.frameCount > 0)
        ev.address = facts.frames[0].pc;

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
    writeMinidump (outcome, names.dumpWork, ev, facts);
#if defined(TV_CRASH_TEST_HOOKS)
    if (crashTestHooks.beforeReport != nullptr)
        crashTestHooks.beforeReport();
#endif
    const CrashReportResult rr = writeCrashReport (names.reportWork, names.timestamp, &ev, outcome, facts);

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

// Hands the signal to whatever was installed before: the previous disposition is restored, and
// a fault simply re-executes into it when the handler returns. Signals that were sent (kill,
// raise, abort) and traps, which do not repeat by themselves, are sent again to this thread.
void chainToPrevious (int sig, const siginfo_t* info, const struct sigaction& previous) noexcept
{
    ::sigaction (sig, &previous, nullptr);
    if (info == nullptr || info->si_code <= 0 || sig == SIGTRAP || sig == SIGABRT)
        ::syscall (SYS_tgkill, ::getpid(), currentThreadId(), sig);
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

void crashExceptionFilter (const CrashEvent& ev)
{
    if (inCrashFilter)
        return;
    auto& st = crashState;
    const pid_t self = currentThreadId();
    int expected = 0;
    if (! st.busy.compare_exchange_strong (expected, 1))
    {
        // Another thread writes its files: wait for it (at most 30 s), then hand on, no files.
        // The same thread crashing inside its own writing hands on at once.
        if (st.busyThreadId.load() != self)
            for (int i = 0; i < 600 && st.busy.load() != 0; ++i)
                sleepMilliseconds (50);
        inCrashFilter = true;
        return;
    }
    st.busyThreadId.store (self);
    writeCrashFiles (ev);
    inCrashFilter = true;
    st.busyThreadId.store (0);
    st.busy.exchange (0);
}

void crashSignalHandler (int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    hookEnter();
    int index = 0;
    while (index < numFaultSignals - 1 && faultSignals[index] != sig)
        ++index;
    if (! inCrashFilter)
    {
        CrashEvent ev;
        ev.signo = sig;
        ev.info = info;
        ev.context = static_cast<const ucontext_t*> (context);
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
        crashExceptionFilter (ev);
    }
    hookExit();
    chainToPrevious (sig, info, crashState.previousFault[index]);
    inCrashFilter = false;
    errno = savedErrno;
}

void crashAbortSignalHandler (int sig, siginfo_t* info, void* context)
{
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
        ev.context = static_cast<const ucontext_t*> (context);
        ev.code = syntheticAbortCode;
        ev.address = registerOf (ev.context, REG_RIP);
        ev.numParams = 1;
        ev.params[0] = (uint64_t) getAbortMarker();
        ev.synthetic = true;
        crashExceptionFilter (ev);
    }
    hookExit();
    chainToPrevious (sig, info, crashState.previousAbort);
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

void installCrashHandlerIn (const std::string& app, const std::string& build, const char* logDirectory)
{
    auto& st = crashState;
    bool expected = false;
    if (! st.installed.compare_exchange_strong (expected, true))
        return; // handlers are process-wide: a second installation would chain to itself

    copyText (st.appName, sizeof (st.appName), app.c_str());
    if (! build.empty())
        copyText (st.appBuild, sizeof (st.appBuild), build.c_str());

    // Only a complete, absolute folder is used; anything else means no crash files at all.
    st.logDirectory[0] = 0;
    if (logDirectory != nullptr && logDirectory[0] == '/' && textLength (logDirectory) < sizeof (st.logDirectory))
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
    {
        const time_t now = ::time (nullptr);
        struct tm local {};
        if (::localtime_r (&now, &local) != nullptr)
            st.utcOffsetSeconds = local.tm_gmtoff;
    }

    // Everything the crash path touches for the first time is touched now: the memory-map
    // storage, the unwinder's tables and lazily bound library calls.
    st.maps.reserve();
    prepareMinidumpWriter();
    st.maps.take();
    walkCurrentStack (rawWalk);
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
