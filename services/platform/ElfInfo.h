#pragma once

// What the crash handler needs to know about ELF modules in memory: its own module's extent
// and data segments (at installation), and, signal-safely, a module's build id and the exported
// function that covers an address (read through safe reads, no loader lock).

#include <cstddef>
#include <cstdint>

namespace crashplatform
{
struct OwnModuleInfo
{
    uint64_t base = 0;  // address of the module's first mapping
    uint64_t size = 0;  // page-rounded span of its loadable segments
    static constexpr int maxDataRanges = 8;
    uint64_t dataStart[maxDataRanges] {}, dataSize[maxDataRanges] {};
    int numDataRanges = 0; // writable loadable segments (initialised data and zero-filled data)
};

// Describes the module containing codeAddress. Installation only (takes the loader's lock).
bool describeOwnModule (const void* codeAddress, OwnModuleInfo& out) noexcept;

// GNU build id of the ELF image mapped at base; returns its length (0 when none), at most cap.
size_t readBuildId (uint64_t base, uint8_t* out, size_t cap) noexcept;

// The exported function symbol of the image at base whose extent covers pc: its name (cut to
// fit) and the displacement of pc from its start. False when no exported symbol covers pc.
bool findDynamicSymbol (uint64_t base, uint64_t pc, char* name, size_t nameCapacity, uint64_t& displacement) noexcept;

// Run-time address of the unwind table index (.eh_frame_hdr, the PT_GNU_EH_FRAME segment) of the
// ELF image mapped at base; 0 when it has none. Signal-safe.
uint64_t findUnwindTableIndex (uint64_t base) noexcept;
} // namespace crashplatform
