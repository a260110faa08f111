#pragma once

// A snapshot of the process's memory map (/proc/self/maps), parsed into fixed tables: the
// stand-in for asking the system which module holds an address, for a thread's stack bounds
// and for the list of loaded modules. Taking a snapshot is signal-safe; its storage is mapped
// once, ahead of time.

#include <cstddef>
#include <cstdint>

namespace crashplatform
{
struct MapEntry
{
    uint64_t start = 0, end = 0, offset = 0, inode = 0;
    uint32_t device = 0;     // major << 12 | minor
    uint32_t pathOffset = 0; // into the snapshot's text; the path is zero-ended there
    char perms[5] {};        // "r-xp"
    int module = -1;         // index into the module table, -1 for none
};

struct ModuleEntry
{
    uint64_t base = 0, end = 0;
    int firstMap = 0;
    const char* path = "";
};

// Parses one maps line (without its line end). The path is whatever follows the inode column
// after the padding spaces (it may hold spaces and end in " (deleted)"); pathStart receives its
// index in line, or len when there is none. Returns false for a malformed line.
bool parseMapsLine (const char* line, size_t len, MapEntry& out, size_t& pathStart) noexcept;

class MapsSnapshot
{
public:
    static constexpr size_t textCapacity = 2u << 20;
    static constexpr int maxMaps = 8192;
    static constexpr int maxModules = 1024;

    // Maps the storage; called at installation, never from a signal handler.
    bool reserve() noexcept;

    // Reads /proc/self/maps and parses it; false when /proc cannot be read (every lookup then
    // answers "none").
    bool take() noexcept;

    // Parses text already in hand (tests). isElf decides whether a file mapped at offset 0 is a
    // module; null treats every such file as one.
    using ElfProbe = bool (*) (uint64_t address);
    bool parse (const char* text, size_t len, ElfProbe isElf) noexcept;

    int mapCount() const noexcept { return numMaps; }
    int moduleCount() const noexcept { return numModules; }
    const MapEntry& map (int i) const noexcept { return maps[i]; }
    const ModuleEntry& module (int i) const noexcept { return modules[i]; }
    const char* text() const noexcept { return textBuf; }
    size_t textLength() const noexcept { return textLen; }

    int findMap (uint64_t address) const noexcept;                       // -1 when unmapped
    int moduleOf (uint64_t address, bool requireExecutable) const noexcept; // -1 when none
    int moduleWithBase (uint64_t base) const noexcept;
    // Bounds of the mapping holding sp (its start and one past its end); when that is an
    // inaccessible guard directly below a readable mapping (an overflowed thread stack), the
    // bounds of the readable one. False when sp is in no mapping.
    bool stackBounds (uint64_t sp, uint64_t& low, uint64_t& high) const noexcept;

private:
    char* textBuf = nullptr;
    size_t textLen = 0;
    MapEntry* maps = nullptr;
    ModuleEntry* modules = nullptr;
    int numMaps = 0, numModules = 0;
    bool ownStorage = false;
};

// True when the 4 bytes at address are the ELF magic (read safely).
bool looksLikeElf (uint64_t address) noexcept;
} // namespace crashplatform
