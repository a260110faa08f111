// A small host program for the crash tests: loads the test module with dlopen (as a plug-in host
// does), lets it install its crash handler, then crashes in the way the command line asks.
// Before crashing it prints what the tests compare the crash files with (thread id, addresses).
//
//   crash_host <module.so> <mode> [--module2 <other.so>] [--app <name>] [--limit <bytes>]
//              [--freeze <utc seconds>] [--abort-prev ign|handler] [--host-handler]
//              [--recovering-handler] [--slow-report] [--twin-report] [--fault-report] [--altstack] [--main-thread]
//              [--frame-table bad|valid] [--exhaust-descriptors] [--secret <text>]

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Faulting on purpose is what this program is for.
#pragma GCC diagnostic ignored "-Winfinite-recursion"
#pragma GCC diagnostic ignored "-Warray-bounds"

//==============================================================================
// Allocation trip-wire: every allocation between the module's crash-path hooks is counted.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void __libc_free (void*);

static std::atomic<int> counting { 0 };
static std::atomic<int> allocations { 0 };

extern "C" void* malloc (size_t n)
{
    if (counting.load (std::memory_order_relaxed) != 0)
        allocations.fetch_add (1);
    return __libc_malloc (n);
}
extern "C" void* calloc (size_t a, size_t b)
{
    if (counting.load (std::memory_order_relaxed) != 0)
        allocations.fetch_add (1);
    return __libc_calloc (a, b);
}
extern "C" void* realloc (void* p, size_t n)
{
    if (counting.load (std::memory_order_relaxed) != 0)
        allocations.fetch_add (1);
    return __libc_realloc (p, n);
}
extern "C" void free (void* p)
{
    if (counting.load (std::memory_order_relaxed) != 0 && p != nullptr)
        allocations.fetch_add (1);
    __libc_free (p);
}

//==============================================================================
static void say (const char* text)
{
    ssize_t unused = ::write (1, text, strlen (text));
    (void) unused;
}

static void sayValue (const char* key, unsigned long long v, bool hex)
{
    char line[96];
    snprintf (line, sizeof (line), hex ? "%s=0x%llx\n" : "%s=%llu\n", key, v);
    say (line);
}

static std::atomic<int> handlerEntries { 0 };

static void onEnter()
{
    handlerEntries.fetch_add (1);
    allocations.store (0);
    counting.store (1);
}

static void onExit()
{
    counting.store (0);
    char line[48];
    // No snprintf here: the count is printed without allocating.
    int n = allocations.load(), k = 0;
    char digits[16];
    do { digits[k++] = (char) ('0' + n % 10); n /= 10; } while (n > 0 && k < 15);
    int len = 0;
    for (const char* p = "allocs="; *p; ++p) line[len++] = *p;
    while (k > 0) line[len++] = digits[--k];
    line[len++] = '\n';
    ssize_t unused = ::write (1, line, (size_t) len);
    (void) unused;
}

static void slowReport()
{
    say ("writing\n");
    struct timespec ts { 2, 0 };
    nanosleep (&ts, nullptr);
}

// The writing thread holds the writer until the twin thread has entered the handler too (at most
// 10 s), so that the twins' crashes overlap however the threads are scheduled.
static void twinReport()
{
    for (int i = 0; i < 10000 && handlerEntries.load() < 2; ++i)
    {
        struct timespec ts { 0, 1000000 };
        nanosleep (&ts, nullptr);
    }
}

static void faultingReport()
{
    *reinterpret_cast<volatile int*> (0x40) = 1;
}

//==============================================================================
using VoidFn = void (*)();
struct Module
{
    void (*install) (const char*, const char*);
    void (*faultInModule) (uintptr_t);
    void* (*faultFunction)();
    void (*abortInModule)();
    void (*throwInModule)();
    void (*callHostCallback) (VoidFn);
    void (*setHooks) (VoidFn, VoidFn, VoidFn);
    void (*setLimit) (long long);
    void (*freeze) (long long);
    unsigned long long (*base)();
};

static Module load (const char* path)
{
    void* h = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr)
    {
        fprintf (stderr, "dlopen failed: %s\n", dlerror());
        exit (2);
    }
    Module m;
    m.install = (void (*) (const char*, const char*)) dlsym (h, "tvtest_install");
    m.faultInModule = (void (*) (uintptr_t)) dlsym (h, "tvtest_fault_in_module");
    m.faultFunction = (void* (*) ()) dlsym (h, "tvtest_fault_function");
    m.abortInModule = (void (*)()) dlsym (h, "tvtest_abort_in_module");
    m.throwInModule = (void (*)()) dlsym (h, "tvtest_throw_in_module");
    m.callHostCallback = (void (*) (VoidFn)) dlsym (h, "tvtest_call_host_callback");
    m.setHooks = (void (*) (VoidFn, VoidFn, VoidFn)) dlsym (h, "tvtest_set_hooks");
    m.setLimit = (void (*) (long long)) dlsym (h, "tvtest_set_first_attempt_limit");
    m.freeze = (void (*) (long long)) dlsym (h, "tvtest_freeze_clock");
    m.base = (unsigned long long (*)()) dlsym (h, "tvtest_module_base");
    if (m.install == nullptr || m.base == nullptr)
        exit (3);
    return m;
}

// The plug-in itself, loaded the way a VST3 host does: module entry, factory, one component.
struct PClassInfo { char cid[16]; int32_t cardinality; char category[32]; char name[64]; };
struct FUnknownLike
{
    virtual int32_t queryInterface (const char*, void**) = 0;
    virtual uint32_t addRef() = 0;
    virtual uint32_t release() = 0;
};
struct PluginFactoryLike : FUnknownLike
{
    virtual int32_t getFactoryInfo (void*) = 0;
    virtual int32_t countClasses() = 0;
    virtual int32_t getClassInfo (int32_t, PClassInfo*) = 0;
    virtual int32_t createInstance (const char*, const char*, void**) = 0;
};

static bool createPlugInInstance (const char* path)
{
    void* h = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr)
        return false;
    auto entry = (bool (*) (void*)) dlsym (h, "ModuleEntry");
    auto getFactory = (PluginFactoryLike* (*)()) dlsym (h, "GetPluginFactory");
    if (entry == nullptr || getFactory == nullptr || ! entry (h))
        return false;
    PluginFactoryLike* factory = getFactory();
    // The component interface id, bytes in the order used off Windows.
    const unsigned char componentIid[16] = { 0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01,
                                             0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02 };
    for (int32_t i = 0; factory != nullptr && i < factory->countClasses(); ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) != 0 || strcmp (info.category, "Audio Module Class") != 0)
            continue;
        void* component = nullptr;
        return factory->createInstance (info.cid, reinterpret_cast<const char*> (componentIid), &component) == 0
               && component != nullptr;
    }
    return false;
}

static Module first;
static std::string mode;
static pthread_barrier_t barrier;
static std::string homeFolder;

static void printTid()
{
    sayValue ("tid", (unsigned long long) syscall (SYS_gettid), false);
}

__attribute__ ((noinline)) static void hostFault (uintptr_t address)
{
    *reinterpret_cast<volatile int*> (address) = 7;
    asm volatile ("" ::: "memory");
}

static void hostCallback()
{
    hostFault (0x30);
}

__attribute__ ((noinline)) static void recurse (int depth)
{
    volatile char pad[4096];
    pad[0] = (char) depth;
    recurse (depth + 1);
    asm volatile ("" ::: "memory");
    (void) pad[0];
}

// Appends the fault address to the marker file the tests read.
static void markFaultAddress (const siginfo_t* info)
{
    char path[600];
    snprintf (path, sizeof (path), "%s/host-handler-marker", homeFolder.c_str());
    int fd = open (path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    char line[64];
    snprintf (line, sizeof (line), "0x%llx\n", (unsigned long long) (uintptr_t) info->si_addr);
    ssize_t unused = write (fd, line, strlen (line));
    (void) unused;
    close (fd);
}

static void hostSegvHandler (int, siginfo_t* info, void*)
{
    // A host's own handler, installed before the plug-in: leaves a marker and dies by default.
    markFaultAddress (info);
    signal (SIGSEGV, SIG_DFL);
}

// A host that takes faults on purpose and recovers from them (as a virtual machine or JIT inside
// a host does): a fault it expects is left by a long jump, any other ends the process.
static sigjmp_buf recoverPoint;
static volatile sig_atomic_t expectingFault = 0;

static void recoveringSegvHandler (int, siginfo_t* info, void*)
{
    markFaultAddress (info);
    if (expectingFault)
    {
        expectingFault = 0;
        siglongjmp (recoverPoint, 1);
    }
    signal (SIGSEGV, SIG_DFL);
}

// An address with nothing mapped at it (a page mapped and given back).
static uintptr_t unmappedAddress()
{
    void* p = mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap (p, 4096);
    return (uintptr_t) p;
}

// Overwrites its own return address with its argument, then returns there.
extern "C" void tv_return_to (uintptr_t);
asm (".text\n"
     ".globl tv_return_to\n"
     ".type tv_return_to, @function\n"
     "tv_return_to:\n"
     "    movq %rdi, (%rsp)\n"
     "    ret\n"
     ".size tv_return_to, .-tv_return_to\n");

// Unwind tables registered at run time, as a host with generated code does.
extern "C" void __register_frame_info (const void*, void*);
extern "C" void __register_frame (void*);

__attribute__ ((noinline)) static void generatedCodeStandIn()
{
    asm volatile ("" ::: "memory");
}

static void registerFrameTable (const std::string& kind)
{
    if (kind == "bad")
    {
        // One FDE whose CIE lies in a page that is not mapped: the C++ runtime's unwinder faults
        // while it sorts the table, holding its lock.
        auto* pages = static_cast<char*> (mmap (nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        munmap (pages, 4096);
        auto* fde = reinterpret_cast<uint32_t*> (pages + 4096);
        fde[0] = 20;  // length
        fde[1] = 64;  // CIE pointer: 64 bytes back, in the unmapped page
        const uint64_t begin = (uint64_t) (uintptr_t) &generatedCodeStandIn, range = 16;
        memcpy (&fde[2], &begin, 8);
        memcpy (&fde[4], &range, 8);
        fde[6] = 0;   // end of the table
        static char object[256];
        __register_frame_info (fde, object);
        return;
    }
    // A valid table: one CIE (absolute pointers) and one FDE for a small function.
    alignas (8) static unsigned char table[64];
    const unsigned char cie[24] = { 20, 0, 0, 0,  0, 0, 0, 0,  1, 'z', 'R', 0,  1, 0x78, 16, 1, 0x00,
                                    0x0c, 7, 8,  0x90, 1,  0, 0 };
    memcpy (table, cie, sizeof (cie));
    unsigned char* fde = table + 24;
    const uint32_t fdeLength = 24, cieDelta = 28;
    const uint64_t begin = (uint64_t) (uintptr_t) &generatedCodeStandIn, range = 16;
    memcpy (fde, &fdeLength, 4);
    memcpy (fde + 4, &cieDelta, 4);
    memcpy (fde + 8, &begin, 8);
    memcpy (fde + 16, &range, 8);
    fde[24] = 0; // no augmentation data; the rest are DW_CFA_nop
    __register_frame (table);
}

// Uses up every descriptor the process may open.
static void exhaustDescriptors()
{
    struct rlimit rl {};
    getrlimit (RLIMIT_NOFILE, &rl);
    rl.rlim_cur = 64;
    setrlimit (RLIMIT_NOFILE, &rl);
    while (open ("/dev/null", O_RDONLY) >= 0) {}
    sayValue ("exhausted_errno", (unsigned long long) errno, false);
}

// The lowest address of the kernel's argument and environment strings (/proc/self/stat).
static unsigned long long argumentAreaStart()
{
    FILE* f = fopen ("/proc/self/stat", "r");
    if (f == nullptr)
        return 0;
    char text[4096] {};
    const size_t n = fread (text, 1, sizeof (text) - 1, f);
    fclose (f);
    text[n] = 0;
    const char* p = strrchr (text, ')');
    unsigned long long fields[60] {};
    int field = 2;
    for (p = p != nullptr ? p + 1 : text; *p != 0 && field < 51;)
    {
        char* end = nullptr;
        while (*p == ' ') ++p;
        ++field;
        fields[field] = strtoull (p, &end, 10);
        p = (end != nullptr && end != p) ? end : p + 1;
        while (*p != ' ' && *p != 0) ++p;
    }
    return fields[48] < fields[50] ? fields[48] : fields[50];
}

static void hostAbortHandler (int, siginfo_t*, void*)
{
    char path[600];
    snprintf (path, sizeof (path), "%s/abort-handler-marker", homeFolder.c_str());
    int fd = open (path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    ssize_t unused = write (fd, "called\n", 7);
    (void) unused;
    close (fd);
    // Aborts again once, from inside the handler (the C library then ends the process).
    static int depth = 0;
    if (depth++ == 0)
        abort();
}

static void runMode (const std::string& m, bool onThread);

static const char* secretArgument = nullptr;

static void* threadMain (void* arg)
{
    // The secrets are in reach of this thread too: pointers to them lie on its stack.
    const char* volatile environmentSecret = getenv ("TV_TEST_SECRET");
    const char* volatile argumentSecret = secretArgument;
    runMode (*static_cast<std::string*> (arg), true);
    (void) environmentSecret;
    (void) argumentSecret;
    return nullptr;
}

static void* twinThread (void*)
{
    pthread_barrier_wait (&barrier);
    printTid();
    first.faultInModule (0x20);
    return nullptr;
}

static void runMode (const std::string& m, bool onThread)
{
    if (m == "two_threads")
    {
        pthread_t a, b;
        pthread_barrier_init (&barrier, nullptr, 2);
        pthread_create (&a, nullptr, twinThread, nullptr);
        pthread_create (&b, nullptr, twinThread, nullptr);
        pthread_join (a, nullptr);
        pthread_join (b, nullptr);
        return;
    }
    if (m == "slow_second")
    {
        // The first thread holds the writer (slowed by the test hook); the second faults meanwhile.
        pthread_t a;
        pthread_create (&a, nullptr, [] (void*) -> void* { printTid(); first.faultInModule (0x20); return nullptr; }, nullptr);
        struct timespec ts { 0, 500000000 };
        nanosleep (&ts, nullptr);
        say ("second\n");
        hostFault (0x50);
        pthread_join (a, nullptr);
        return;
    }
    if (m == "recover_then_module")
    {
        printTid();
        if (sigsetjmp (recoverPoint, 1) == 0)
        {
            expectingFault = 1;
            hostFault (0x8);
        }
        say ("recovered\n");
        first.faultInModule (0x20);
        return;
    }
    printTid();
    if (m == "host_segv") hostFault (0x10);
    else if (m == "call_unmapped")
    {
        auto* volatile fn = reinterpret_cast<void (*)()> (unmappedAddress());
        fn();
    }
    else if (m == "call_nonexec")
    {
        static unsigned char notCode[64] = { 0xc3 }; // "ret", but in memory that may not run
        auto* volatile fn = reinterpret_cast<void (*)()> (notCode);
        fn();
    }
    else if (m == "smashed_return") tv_return_to (unmappedAddress());
    else if (m == "garbage_sp")
    {
        const uintptr_t bad = unmappedAddress() + 2048;
        asm volatile ("movq %0, %%rsp\n\tpushq $0" :: "r" (bad) : "memory");
    }
    else if (m == "module_segv") first.faultInModule (0x20);
    else if (m == "callback_segv") first.callHostCallback (&hostCallback);
    else if (m == "host_abort") abort();
    else if (m == "module_abort") first.abortInModule();
    else if (m == "host_throw") throw std::runtime_error ("thrown by the host");
    else if (m == "module_throw") first.throwInModule();
    else if (m == "fpe")
    {
        volatile int zero = 0, one = 1;
        volatile int r = one / zero;
        (void) r;
    }
    else if (m == "ill") __builtin_trap();
    else if (m == "trap") asm volatile ("int3");
    else if (m == "bus")
    {
        char path[600];
        snprintf (path, sizeof (path), "%s/bus-file", homeFolder.c_str());
        int fd = open (path, O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (ftruncate (fd, 8192) != 0) exit (4);
        auto* p = static_cast<volatile char*> (mmap (nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
        if (ftruncate (fd, 0) != 0) exit (4);
        sayValue ("fault_addr", (unsigned long long) (uintptr_t) p, true);
        volatile char c = p[0];
        (void) c;
    }
    else if (m == "double_free")
    {
        char* p = static_cast<char*> (malloc (2000));
        char* guard = static_cast<char*> (malloc (64)); // keeps the chunk off the top of the heap
        memset (p, 1, 2000);
        free (p);
        free (p);
        (void) guard;
    }
    else if (m == "stack_overflow") recurse (0);
    else
    {
        fprintf (stderr, "unknown mode %s\n", m.c_str());
        exit (5);
    }
    (void) onThread;
    say ("survived\n");
}

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const char* modulePath = argv[1];
    mode = argv[2];
    std::string module2, app = "TolvaneVintrey", abortPrev;
    long long limit = 0, frozen = 0;
    std::string frameTable;
    bool hostHandler = false, recovering = false, slow = false, twin = false, faultReport = false, altstack = false, mainThread = false,
         exhaust = false;
    for (int i = 3; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string (argv[++i]) : std::string(); };
        if (a == "--module2") module2 = next();
        else if (a == "--app") app = next();
        else if (a == "--limit") limit = std::stoll (next());
        else if (a == "--freeze") frozen = std::stoll (next());
        else if (a == "--abort-prev") abortPrev = next();
        else if (a == "--host-handler") hostHandler = true;
        else if (a == "--recovering-handler") recovering = true;
        else if (a == "--frame-table") frameTable = next();
        else if (a == "--exhaust-descriptors") exhaust = true;
        else if (a == "--secret") secretArgument = argv[++i < argc ? i : argc - 1];
        else if (a == "--slow-report") slow = true;
        else if (a == "--twin-report") twin = true;
        else if (a == "--fault-report") faultReport = true;
        else if (a == "--altstack") altstack = true;
        else if (a == "--main-thread") mainThread = true;
    }
    if (const char* h = getenv ("HOME"))
        homeFolder = h;

    if (hostHandler || recovering)
    {
        struct sigaction sa {};
        sa.sa_sigaction = recovering ? recoveringSegvHandler : hostSegvHandler;
        sa.sa_flags = SA_SIGINFO;
        sigaction (SIGSEGV, &sa, nullptr);
    }
    if (abortPrev == "ign")
        signal (SIGABRT, SIG_IGN);
    else if (abortPrev == "handler")
    {
        struct sigaction sa {};
        sa.sa_sigaction = hostAbortHandler;
        sa.sa_flags = SA_SIGINFO;
        sigaction (SIGABRT, &sa, nullptr);
    }

    if (std::string (modulePath).find (".vst3/") != std::string::npos)
    {
        // The real plug-in: its factory installs the crash handler with the first processor.
        if (! createPlugInInstance (modulePath))
            return 6;
        say ("plugin_loaded\n");
        static std::string plugInMode = mode;
        pthread_t t;
        pthread_create (&t, nullptr, threadMain, &plugInMode);
        pthread_join (t, nullptr);
        return 0;
    }

    first = load (modulePath);
    first.install (app.c_str(), "2.5.17-test");
    first.setHooks (&onEnter, &onExit, slow ? &slowReport : twin ? &twinReport : faultReport ? &faultingReport : nullptr);
    if (limit != 0) first.setLimit (limit);
    if (frozen != 0) first.freeze (frozen);
    if (! module2.empty())
    {
        Module second = load (module2.c_str());
        second.install (app.c_str(), "2.5.17-second");
        second.setHooks (&onEnter, &onExit, nullptr);
        if (frozen != 0) second.freeze (frozen);
        sayValue ("module2_base", second.base(), true);
    }
    sayValue ("module_base", first.base(), true);
    sayValue ("fault_fn", (unsigned long long) (uintptr_t) first.faultFunction(), true);
    sayValue ("arg_area", argumentAreaStart(), true);
    if (! frameTable.empty())
        registerFrameTable (frameTable);
    if (exhaust)
        exhaustDescriptors();

    if (mainThread)
    {
        const char* volatile environmentSecret = getenv ("TV_TEST_SECRET");
        runMode (mode, false);
        (void) environmentSecret;
        return 0;
    }
    pthread_attr_t attr;
    pthread_attr_init (&attr);
    pthread_t t;
    static std::string threadMode = mode;
    if (altstack)
    {
        // The thread gives itself an alternate signal stack before overflowing its own.
        pthread_create (&t, &attr, [] (void*) -> void* {
            static char altStack[64 * 1024];
            stack_t ss {};
            ss.ss_sp = altStack;
            ss.ss_size = sizeof (altStack);
            sigaltstack (&ss, nullptr);
            runMode (threadMode, true);
            return nullptr;
        }, nullptr);
    }
    else
        pthread_create (&t, &attr, threadMain, &threadMode);
    pthread_join (t, nullptr);
    return 0;
}
