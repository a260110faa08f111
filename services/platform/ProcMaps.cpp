/*
 * Captures the process's memory map into storage mapped ahead of time and answers address lookups
 * from it without allocating. reserve must run once first: it maps one block holding the raw text,
 * the map table and the module table, and take and parse return false without it. take reads
 * /proc/self/maps and hands the text to parse. parse works in place, turns line ends into zeros so
 * paths are read straight from the buffer, and groups mappings into modules. Lookups binary-search
 * the map table, so they rely on the ascending address order the kernel writes.
 */
#include "services/platform/ProcMaps.h"

#include "services/platform/SafeMemory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace crashplatform
{
namespace
{
// Consumes hex digits from i and leaves i at the first other byte, so "7f3a-1" from 0 yields
// 0x7f3a with i at the '-'; false when no digit was read, which catches an empty field.
bool readHex (const char* s, size_t len, size_t& i, uint64_t& v) noexcept
{
    size_t start = i;
    v = 0;
    for (; i < len; ++i)
    {
        const char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = (unsigned) (c - '0');
        else if (c >= 'a' && c <= 'f') d = (unsigned) (c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = (unsigned) (c - 'A' + 10);
        else break;
        v = (v << 4) | d;
    }
    return i > start;
}

bool readDec (const char* s, size_t len, size_t& i, uint64_t& v) noexcept
{
    size_t start = i;
    v = 0;
    for (; i < len && s[i] >= '0' && s[i] <= '9'; ++i)
        v = v * 10 + (uint64_t) (s[i] - '0');
    return i > start;
}

bool expect (const char* s, size_t len, size_t& i, char c) noexcept
{
    if (i < len && s[i] == c)
    {
        ++i;
        return true;
    }
    return false;
}

void skipSpaces (const char* s, size_t len, size_t& i) noexcept
{
    while (i < len && s[i] == ' ')
        ++i;
}

// Whole-string equality: the loop stops at the first difference or at the end of a, and the last
// test fails when b is longer.
bool sameText (const char* a, const char* b) noexcept
{
    for (; *a != 0 && *a == *b; ++a, ++b) {}
    return *a == *b;
}
} // namespace

// Fields are read left to right with single separators. Example: "00400000-00452000 r-xp 00000000
// 08:02 173521 /usr/bin/x" gives start 0x400000, end 0x452000, perms r-xp, offset 0, device 8 <<
// 12 | 2 = 32770, inode 173521 and pathStart at the '/'. The entry is reset first, so a rejected
// line leaves module at -1.
bool parseMapsLine (const char* s, size_t len, MapEntry& e, size_t& pathStart) noexcept
{
    size_t i = 0;
    uint64_t major = 0, minor = 0;
    e = MapEntry();
    if (! readHex (s, len, i, e.start) || ! expect (s, len, i, '-') || ! readHex (s, len, i, e.end)
        || ! expect (s, len, i, ' ') || i + 4 > len || e.end < e.start)
        return false;
    for (int k = 0; k < 4; ++k)
        e.perms[k] = s[i++];
    e.perms[4] = 0;
    if (! expect (s, len, i, ' ') || ! readHex (s, len, i, e.offset) || ! expect (s, len, i, ' ')
        || ! readHex (s, len, i, major) || ! expect (s, len, i, ':') || ! readHex (s, len, i, minor)
        || ! expect (s, len, i, ' ') || ! readDec (s, len, i, e.inode))
        return false;
    e.device = (uint32_t) ((major << 12) | (minor & 0xfff));
    // The inode must end at a space or at the line end; with no path, pathStart comes out as len.
    if (i < len && s[i] != ' ')
        return false;
    skipSpaces (s, len, i);
    pathStart = i;
    return true;
}

bool looksLikeElf (uint64_t address) noexcept
{
    unsigned char magic[4] {};
    return safeRead (address, magic, 4) && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

bool MapsSnapshot::reserve() noexcept
{
    if (textBuf != nullptr)
        return true;
    const size_t bytes = textCapacity + sizeof (MapEntry) * maxMaps + sizeof (ModuleEntry) * maxModules;
    void* p = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    textBuf = static_cast<char*> (p);
    maps = reinterpret_cast<MapEntry*> (textBuf + textCapacity);
    modules = reinterpret_cast<ModuleEntry*> (maps + maxMaps);
    ownStorage = true;
    return true;
}

// Counts are cleared before anything can fail, so a failed snapshot answers every lookup with
// none; errno is restored so the caller's value survives these calls.
bool MapsSnapshot::take() noexcept
{
    numMaps = numModules = 0;
    textLen = 0;
    if (textBuf == nullptr)
        return false;
    const int savedErrno = errno;
    int fd;
    do
        fd = ::open ("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        errno = savedErrno;
        return false;
    }
    size_t len = 0;
    // Reads until end of file or one byte short of capacity, the same limit parse applies to
    // copied text; a longer file is cut, and parse drops the partial last line.
    while (len + 1 < textCapacity)
    {
        const ssize_t r = ::read (fd, textBuf + len, textCapacity - 1 - len);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        len += (size_t) r;
    }
    ::close (fd);
    errno = savedErrno;
    return parse (textBuf, len, &looksLikeElf);
}

bool MapsSnapshot::parse (const char* text, size_t len, ElfProbe isElf) noexcept
{
    numMaps = numModules = 0;
    if (textBuf == nullptr || len == 0)
        return false;
    if (text != textBuf)
    {
        if (len > textCapacity - 1)
            len = textCapacity - 1;
        for (size_t i = 0; i < len; ++i)
            textBuf[i] = text[i];
    }
    // A read cut short of the whole file ends in a partial line: drop it.
    while (len > 0 && textBuf[len - 1] != '\n')
        --len;
    textLen = len;
    size_t lineStart = 0;
    while (lineStart < len && numMaps < maxMaps)
    {
        size_t lineEnd = lineStart;
        while (lineEnd < len && textBuf[lineEnd] != '\n')
            ++lineEnd;
        MapEntry e;
        size_t pathStart = 0;
        if (parseMapsLine (textBuf + lineStart, lineEnd - lineStart, e, pathStart))
        {
            textBuf[lineEnd] = 0; // the text now holds zero-ended paths
            // A line without a path has pathStart equal to its length, which lands on the zero
            // just written, so its path reads as empty.
            e.pathOffset = (uint32_t) (lineStart + pathStart);
            maps[numMaps++] = e;
        }
        lineStart = lineEnd + 1;
    }

    // Modules: a file mapped from offset 0 that starts with the ELF magic, and the following
    // mappings of the same file; the kernel's [vdso] counts as one as well.
    for (int i = 0; i < numMaps; ++i)
    {
        MapEntry& m = maps[i];
        const char* path = textBuf + m.pathOffset;
        const bool isVdso = sameText (path, "[vdso]");
        const bool fileBacked = path[0] == '/' && m.inode != 0;
        // Only a mapping not yet claimed can start a module: [vdso], or a named file with a
        // nonzero inode mapped from offset 0; once maxModules is reached no more are made.
        if (m.module >= 0 || ! (isVdso || (fileBacked && m.offset == 0)) || numModules >= maxModules)
            continue;
        if (! isVdso && (m.perms[0] != 'r' || (isElf != nullptr && ! isElf (m.start))))
            continue;
        ModuleEntry& mod = modules[numModules];
        mod.base = m.start;
        mod.end = m.end;
        mod.firstMap = i;
        mod.path = path;
        m.module = numModules;
        if (! isVdso)
        {
            // Extends the module over the following mappings of the same file, matched by inode,
            // device and path at a nonzero offset. For example, offset 0 r--p, offset 0x1000 r-xp,
            // an anonymous gap, then offset 0x5000 rw-p all join, and end becomes the rw-p
            // mapping's end. A match on inode and device with another path is passed over without
            // ending the run.
            for (int j = i + 1; j < numMaps; ++j)
            {
                MapEntry& n = maps[j];
                if (n.inode == m.inode && n.device == m.device && n.offset != 0)
                {
                    if (sameText (textBuf + n.pathOffset, path))
                    {
                        n.module = numModules;
                        mod.end = n.end;
                    }
                    continue;
                }
                // Anonymous pieces (the zero-filled tail of a data segment, alignment gaps) may
                // sit between the mappings of one file.
                if (n.inode == 0 && textBuf[n.pathOffset] == 0 && j + 1 < numMaps && maps[j + 1].inode == m.inode)
                    continue;
                break;
            }
        }
        ++numModules;
    }
    return numMaps > 0;
}

// Binary search over half-open [start, end) ranges: an address equal to a mapping's end belongs to
// the next mapping or to none.
int MapsSnapshot::findMap (uint64_t a) const noexcept
{
    int lo = 0, hi = numMaps - 1;
    while (lo <= hi)
    {
        const int mid = (lo + hi) / 2;
        if (a < maps[mid].start)
            hi = mid - 1;
        else if (a >= maps[mid].end)
            lo = mid + 1;
        else
            return mid;
    }
    return -1;
}

int MapsSnapshot::moduleOf (uint64_t address, bool requireExecutable) const noexcept
{
    const int i = findMap (address);
    if (i < 0 || (requireExecutable && maps[i].perms[2] != 'x'))
        return -1;
    return maps[i].module;
}

int MapsSnapshot::moduleWithBase (uint64_t base) const noexcept
{
    for (int i = 0; i < numModules; ++i)
        if (modules[i].base == base)
            return i;
    return -1;
}

bool MapsSnapshot::stackBounds (uint64_t sp, uint64_t& low, uint64_t& high) const noexcept
{
    int i = findMap (sp);
    if (i < 0)
        return false;
    // A stack overflow leaves sp in the inaccessible guard right below a thread's stack: the stack
    // is the readable mapping that follows the guard directly.
    if (maps[i].perms[0] != 'r' && i + 1 < numMaps && maps[i + 1].start == maps[i].end && maps[i + 1].perms[0] == 'r')
        ++i;
    low = maps[i].start;
    high = maps[i].end;
    return true;
}
} // namespace crashplatform
