#pragma once

// Walks a thread's stack from a register set (a signal's interrupted context, or getcontext)
// without the C++ runtime's unwinder: that one takes a lock and may allocate when a host has
// registered unwind tables at run time, and it reads code bytes that may not be mapped. Every
// memory read here goes through safeRead, so a smashed stack or a jump into nothing can only end
// the walk early, never fault.
//
// Each caller frame is found, in this order, by
//   - the module's own unwind table (.eh_frame_hdr / .eh_frame, read from memory),
//   - the frame-pointer chain (saved rbp and return address above it),
//   - a bounded scan of the stack for a word that points into executable memory just after a
//     call instruction, as minidump tools do where unwind data is missing or untrustworthy.

#include "services/platform/ProcMaps.h"

#include <cstdint>
#include <ucontext.h>

namespace crashplatform
{
enum class FrameTrust : uint8_t
{
    context,      // the starting registers, or a signal frame's saved registers
    unwindTable,  // the module's unwind table
    framePointer, // the saved rbp chain
    scan          // a return address found by scanning the stack
};

struct WalkFrame
{
    uint64_t pc = 0;        // instruction address (a return address for callers)
    uint64_t sp = 0;        // the frame's stack pointer
    bool exactPc = false;   // pc is the interrupted instruction itself, not a return address
    FrameTrust trust = FrameTrust::context;
};

// Registers in DWARF numbering: rax rdx rcx rbx rsi rdi rbp rsp r8..r15, then 16 = rip.
struct WalkRegisters
{
    static constexpr int count = 17;
    uint64_t value[count] {};
    bool known[count] {};
};

// What the walk may assume about the memory it reads.
struct WalkLimits
{
    const MapsSnapshot* maps = nullptr; // required: code and stack lookups
    uint64_t stackCeiling = 0;          // never read at or above this (0: none), e.g. argv/environment
    uint64_t sigreturnTrampoline = 0;   // the C library's signal return stub (0: unknown)
};

struct StackWalkResult
{
    static constexpr int maxFrames = 192;
    WalkFrame frames[maxFrames];
    int count = 0;
    bool reachedOutermost = false; // unwind data marked the last frame as a thread's or the process's first
};

void registersFromContext (const ucontext_t& uc, WalkRegisters& out) noexcept;

// Walks from the given registers outward. startIsExact: the starting rip is an interrupted
// instruction (a signal); false when it is a return address (getcontext). Signal-safe; one walk
// at a time (it keeps a little working storage of its own).
void walkStack (const WalkRegisters& start, bool startIsExact, const WalkLimits& limits, StackWalkResult& out) noexcept;

// True when the word could be a return address: it points into executable memory and the bytes
// before it end in a call instruction (direct, or indirect through a register or memory).
bool looksLikeReturnAddress (const MapsSnapshot& maps, uint64_t word) noexcept;

// The readable stack span for sp: [the higher of sp and the start of the stack's mapping, its
// end), cut at ceiling when that lies inside it (see MapsSnapshot::stackBounds). False when sp is
// in no mapping.
bool stackSpan (const MapsSnapshot& maps, uint64_t sp, uint64_t ceiling, uint64_t& low, uint64_t& high) noexcept;

// The signal trampoline's address as installed by the C library for sig (its sa_restorer);
// 0 when unknown. Installation only.
uint64_t signalTrampolineFor (int sig) noexcept;
} // namespace crashplatform
