#pragma once

// Writes a minidump of the running process in the public MINIDUMP file format (the layout that
// standard minidump readers and debuggers accept), from inside a signal handler: no allocation,
// fixed working storage guarded by the caller, memory copied by the kernel (write(2) returns
// EFAULT for unreadable memory instead of faulting).
//
// Streams: system info, misc info (process id), exception with the CPU context, the crashing
// thread with its stack, the module list with GNU build ids, a memory list, full memory info,
// the ids of all threads, and the Linux text streams (cpuinfo, status, os-release, auxiliary
// vector, maps). Neither the command line nor the environment is ever written: they
// often hold tokens. The caller names the span that holds them (the top of the main thread's
// stack), and no saved memory range reaches into it. Only the crashing thread has registers and
// stack: the others cannot be read from inside the process.

#include "services/platform/ElfInfo.h"
#include "services/platform/ProcMaps.h"

#include <cstdint>
#include <sys/types.h>
#include <ucontext.h>

namespace crashplatform
{
namespace minidumpflags
{
inline constexpr uint32_t withDataSegs = 0x1;
inline constexpr uint32_t withHandleData = 0x4;
inline constexpr uint32_t withUnloadedModules = 0x20;
inline constexpr uint32_t withIndirectlyReferencedMemory = 0x40;
inline constexpr uint32_t withFullMemoryInfo = 0x800;
inline constexpr uint32_t withThreadInfo = 0x1000;
inline constexpr uint32_t ignoreInaccessibleMemory = 0x20000;
} // namespace minidumpflags

struct MinidumpInput
{
    pid_t threadId = 0;
    uint32_t exceptionCode = 0;  // the signal number
    uint32_t exceptionFlags = 0; // si_code
    uint64_t exceptionAddress = 0;
    uint32_t numParameters = 0;
    uint64_t parameters[2] {};
    const ucontext_t* context = nullptr;   // registers of the crashing thread; may be null
    const MapsSnapshot* maps = nullptr;    // may be empty
    const OwnModuleInfo* ownModule = nullptr;
    uint64_t excludedStart = 0, excludedEnd = 0; // never saved (argument and environment strings)
};

// Cached once at installation (reads files and may allocate).
void prepareMinidumpWriter() noexcept;

// Writes the dump into fd (an empty file, written from offset 0). type is a combination of the
// flags above and is stored in the header's Flags field. Returns 0 or the errno of the failure.
int writeMinidumpFile (int fd, const MinidumpInput& in, uint32_t type) noexcept;
} // namespace crashplatform
