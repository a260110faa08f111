#pragma once

// Walks the calling thread's stack with the C++ runtime's unwinder (libgcc's _Unwind_Backtrace,
// whose table lookup is lock-free on this platform). Called from inside a signal handler the
// walk passes through the kernel's signal trampoline into the interrupted code.

#include <cstdint>

namespace crashplatform
{
struct RawFrame
{
    uint64_t pc = 0;          // the instruction address (return address for callers)
    uint64_t cfa = 0;         // the unwinder's CFA as seen in its callback: this frame's stack pointer
    bool exactPc = false;     // pc is the faulting instruction itself, not a return address
};

struct RawWalk
{
    static constexpr int maxFrames = 192;
    RawFrame frames[maxFrames];
    int count = 0;
    bool endedAtStackEnd = false; // the unwinder reached the outermost frame on its own
};

// Fills walk from the caller of this function outward.
void walkCurrentStack (RawWalk& walk) noexcept;

// The signal trampoline's address as installed by the C library for sig (its sa_restorer);
// 0 when unknown. Installation only.
uint64_t signalTrampolineFor (int sig) noexcept;
} // namespace crashplatform
