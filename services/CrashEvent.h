#pragma once

// One crash as the handler saw it: the event, the frames of the crashing thread and the outcome of
// the minidump. The filter gathers them; the minidump writer and the report read them.

#include "services/platform/ProcMaps.h"

#include <csignal>
#include <cstdint>
#include <ucontext.h>

namespace crash
{
// One fatal event as the filter sees it.
struct CrashEvent
{
    int signo = 0;
    const siginfo_t* info = nullptr;
    const ucontext_t* context = nullptr;
    uint32_t code = 0;      // signal number, or syntheticAbortCode
    uint32_t flags = 0;     // si_code (0 for synthetic events)
    uint64_t address = 0;   // the faulting instruction (synthetic: first frame after the handler's)
    uint32_t numParams = 0;
    uint64_t params[2] {};
    bool synthetic = false;
    bool fromTerminate = false;
};

struct MinidumpOutcome
{
    bool written = false;
    bool retried = false;
    uint32_t firstError = 0;
    long long firstSize = -1;
    const char* failedCall = nullptr; // "CreateFile" or "MiniDumpWriteDump"
    uint32_t error = 0;               // errno of the failed step
    long long size = -1;
    char fileName[160] {};
};

// The frames of the crashing thread from the fault outward (for terminate, the handler's own
// frames removed), with what the report and the attribution need about each.
struct CrashFrame
{
    uint64_t pc = 0;      // as the walk reported it (return address for callers)
    uint64_t lookup = 0;  // the address used for module and symbol lookups (pc - 1 for callers)
    uint64_t sp = 0;      // the frame's stack pointer
};

struct CrashFacts
{
    static constexpr int maxFrames = 128;
    CrashFrame frames[maxFrames];
    int frameCount = 0;
    bool walkEndedCleanly = false;
    uint64_t scanStart = 0;     // stack pointer the own-code scan starts from
    crashplatform::MapsSnapshot* maps = nullptr;
    bool mapsValid = false;
};
} // namespace crash
