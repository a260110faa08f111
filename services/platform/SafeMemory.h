#pragma once

#include <cstddef>
#include <cstdint>

namespace crashplatform
{
// Copies n bytes of this process's memory at address into dest without ever faulting: an
// unmapped or unreadable source makes it return false (dest then holds what could be read).
// Signal-safe: one system call, no allocation.
bool safeRead (uint64_t address, void* dest, size_t n) noexcept;

template <typename T>
bool safeReadValue (uint64_t address, T& out) noexcept { return safeRead (address, &out, sizeof (T)); }
} // namespace crashplatform
