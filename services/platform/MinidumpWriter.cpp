/*
 * Writes a minidump of the crashing thread to an open descriptor, using plain system calls and
 * static buffers. writeMinidumpFile reserves the header and stream directory at offset 0, appends
 * each stream while recording it in a Directory, and fills in the front last. Memory to dump is
 * first collected as ranges in the file-level ranges array, cut around the excluded span, then
 * sorted and merged. After that it is copied by handing the process addresses straight to pwrite,
 * so an unreadable page shows up as EFAULT. Output keeps the write position and the first error,
 * and after an error every later write does nothing. prepareMinidumpWriter supplies the processor
 * count beforehand.
 */
#include "services/platform/MinidumpWriter.h"

#include "services/platform/SafeMemory.h"
#include "services/platform/SignalSafeIo.h"

#include <cerrno>
#include <cpuid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace crashplatform
{
namespace
{
namespace streamtype
{
// The 0x4767xxxx types are Linux extension streams that carry raw text files. The others are
// standard minidump stream types.
constexpr uint32_t threadList = 3, moduleList = 4, memoryList = 5, exception = 6, systemInfo = 7, miscInfo = 15,
                   memoryInfoList = 16, threadInfoList = 17, linuxCpuInfo = 0x47670003, linuxProcStatus = 0x47670004,
                   linuxLsbRelease = 0x47670005, linuxAuxv = 0x47670008, linuxMaps = 0x47670009;
}

// Size in bytes of the AMD64 CONTEXT record.
constexpr uint32_t contextSize = 1232;
// The directory has room for 16 entries; this writer adds at most 13 (six fixed streams, two
// optional ones and five text files).
constexpr int maxStreams = 16;
// Ranges beyond this many are dropped without notice.
constexpr int maxRanges = 512;
constexpr int maxIndirectRegions = 256;
// Caps for the windows added around pointer values: at most 256 windows and 4 MiB in total.
constexpr uint64_t maxIndirectBytes = 4u << 20;
constexpr uint64_t maxStackBytes = 1u << 20;

// Stays 1 until prepareMinidumpWriter runs.
int numberOfProcessors = 1;

struct Range { uint64_t start, size, rva; };

// Working storage of one dump, guarded by the crash handler's busy flag.
Range ranges[maxRanges];
int numRanges = 0;
// An empty span (end equal to start) excludes nothing.
uint64_t excludedStart = 0, excludedEnd = 0; // the span no range may reach into

// These encoders write little-endian bytes whatever the host's byte order.
void put16 (uint8_t* p, uint16_t v) noexcept { p[0] = (uint8_t) v; p[1] = (uint8_t) (v >> 8); }
void put32 (uint8_t* p, uint32_t v) noexcept { for (int i = 0; i < 4; ++i) p[i] = (uint8_t) (v >> (8 * i)); }
void put64 (uint8_t* p, uint64_t v) noexcept { for (int i = 0; i < 8; ++i) p[i] = (uint8_t) (v >> (8 * i)); }

template <size_t N>
void zero (uint8_t (&b)[N]) noexcept { for (auto& x : b) x = 0; }

// Clears scratch memory that held copies of process memory: this module's data segments are
// saved into the dump, and what was copied must not travel with them.
void wipe (void* p, size_t n) noexcept
{
    auto* b = static_cast<volatile uint8_t*> (p);
    for (size_t i = 0; i < n; ++i)
        b[i] = 0;
}

// Minidump offsets (RVAs) are 32-bit, so positions are handed out as uint32_t while pos itself is
// 64-bit.
class Output
{
public:
    Output (int f, bool skipUnreadable) : fd (f), ignoreInaccessible (skipUnreadable) {}

    uint32_t position() const noexcept { return (uint32_t) pos; }

    // Example: at position 13 it writes 3 zero bytes, reaching 16.
    void align() noexcept
    {
        static const uint8_t pad[8] {};
        if ((pos & 7) != 0)
            write (pad, 8 - (pos & 7));
    }

    // Appends bytes from our own buffers; any failure ends the dump.
    uint32_t write (const void* data, size_t n) noexcept
    {
        // Returns the offset where the data was meant to start, even when the write fails.
        const uint32_t at = (uint32_t) pos;
        if (error == 0 && n > 0)
        {
            error = pwriteAll (fd, data, n, (off_t) pos);
            if (error == 0)
                pos += n;
        }
        return at;
    }

    // Overwrites earlier bytes without moving pos; this fills in placeholders such as lengths and
    // counts.
    void writeAt (uint32_t at, const void* data, size_t n) noexcept
    {
        if (error == 0)
            error = pwriteAll (fd, data, n, (off_t) at);
    }

    // Appends process memory; returns how many bytes were copied. Memory that cannot be read ends
    // the copy there (the kernel answers EFAULT); without "ignore inaccessible" that fails the dump.
    uint64_t copyMemory (uint64_t address, uint64_t n) noexcept
    {
        uint64_t done = 0;
        while (error == 0 && done < n)
        {
            // The kernel itself reads the process memory here. A short write advances the position
            // and the loop continues from the next unwritten byte.
            const ssize_t w = ::pwrite (fd, reinterpret_cast<const void*> (address + done), (size_t) (n - done), (off_t) pos);
            if (w > 0)
            {
                done += (uint64_t) w;
                pos += (uint64_t) w;
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno == EFAULT)
            {
                if (! ignoreInaccessible)
                    error = EFAULT;
                break;
            }
            // A zero-byte write becomes EIO, so the loop cannot spin.
            error = w < 0 ? errno : EIO;
        }
        return done;
    }

    // Appends a file's contents (up to cap bytes); returns the byte count, 0 when unreadable.
    uint32_t copyFile (const char* path, uint32_t cap) noexcept
    {
        int in;
        do
            in = ::open (path, O_RDONLY | O_CLOEXEC);
        while (in < 0 && errno == EINTR);
        if (in < 0)
            return 0;
        static uint8_t buf[4096]; // one dump at a time (the caller's busy flag); wiped after use
        uint32_t total = 0;
        while (error == 0 && total < cap)
        {
            const size_t want = cap - total < sizeof (buf) ? cap - total : sizeof (buf);
            const ssize_t r = ::read (in, buf, want);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            write (buf, (size_t) r);
            total += (uint32_t) r;
        }
        ::close (in);
        wipe (buf, sizeof (buf));
        return total;
    }

    // MINIDUMP_STRING: byte length, then UTF-16LE text and a zero terminator.
    uint32_t writeString (const char* s) noexcept
    {
        align();
        const uint32_t at = position();
        uint8_t len[4];
        put32 (len, 0);
        write (len, 4);
        uint32_t units = 0;
        uint8_t chunk[256];
        size_t used = 0;
        auto emit = [&] (uint32_t unit) {
            if (used + 2 > sizeof (chunk)) { write (chunk, used); used = 0; }
            put16 (chunk + used, (uint16_t) unit);
            used += 2;
        };
        const auto* p = reinterpret_cast<const unsigned char*> (s);
        while (*p != 0)
        {
            // Decode UTF-8; a malformed byte stands for itself.
            uint32_t cp = *p++;
            // Example: E2 82 AC gives extra 2; 0xE2 & 0x0F is 2, then (2 << 6) | 0x02 is 0x82,
            // then (0x82 << 6) | 0x2C is U+20AC.
            int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
            if (extra > 0)
            {
                uint32_t v = cp & (0x3Fu >> extra);
                int k = 0;
                for (; k < extra && (p[k] & 0xC0) == 0x80; ++k)
                    v = (v << 6) | (p[k] & 0x3F);
                // When a continuation byte is missing, only the lead byte is used, and the next
                // bytes are decoded on their own.
                if (k == extra)
                {
                    p += extra;
                    cp = v;
                }
            }
            // Example: U+1F600 becomes 0xF600 after the subtraction, giving the surrogates 0xD83D
            // (0xF600 >> 10 is 0x3D) and 0xDE00.
            if (cp >= 0x10000)
            {
                cp -= 0x10000;
                emit (0xD800 + (cp >> 10));
                emit (0xDC00 + (cp & 0x3FF));
                units += 2;
            }
            else
            {
                emit (cp);
                ++units;
            }
        }
        emit (0);
        write (chunk, used);
        // The length counts the text's bytes without the terminator.
        put32 (len, units * 2);
        writeAt (at, len, 4);
        return at;
    }

    int fd;
    bool ignoreInaccessible;
    uint64_t pos = 0;
    int error = 0;
};

// Each entry is 12 bytes: stream type, size and RVA. A stream of size 0 is never listed, and
// entries past maxStreams are dropped.
struct Directory
{
    uint8_t entries[maxStreams * 12] {};
    int count = 0;
    void add (uint32_t type, uint32_t size, uint32_t rva) noexcept
    {
        if (count >= maxStreams || size == 0)
            return;
        put32 (entries + count * 12, type);
        put32 (entries + count * 12 + 4, size);
        put32 (entries + count * 12 + 8, rva);
        ++count;
    }
};

//==============================================================================
void addRange (uint64_t start, uint64_t end) noexcept
{
    // Example: excluded [0x1000, 0x2000) and range [0x800, 0x3000) add [0x2000, 0x3000) by
    // recursion, then [0x800, 0x1000). The recursion goes only one level, because the upper piece
    // starts at excludedEnd. A range wholly inside the span adds nothing.
    if (excludedEnd > excludedStart && start < excludedEnd && end > excludedStart)
    {
        // Keep what lies on either side of the excluded span.
        const uint64_t above = excludedEnd;
        if (end > above)
            addRange (above, end);
        end = excludedStart;
    }
    if (end <= start || numRanges >= maxRanges)
        return;
    ranges[numRanges++] = { start, end - start, 0 };
}

bool isExcluded (uint64_t address) noexcept
{
    return address >= excludedStart && address < excludedEnd;
}

// Insertion sort by start over at most 512 entries, with no allocation, followed by a merge of
// ranges that overlap or touch. Example: [0, 16) and [16, 32) become [0, 32).
void sortAndMergeRanges() noexcept
{
    for (int i = 1; i < numRanges; ++i)
    {
        const Range r = ranges[i];
        int j = i - 1;
        while (j >= 0 && ranges[j].start > r.start)
        {
            ranges[j + 1] = ranges[j];
            --j;
        }
        ranges[j + 1] = r;
    }
    int out = 0;
    for (int i = 0; i < numRanges; ++i)
    {
        if (out > 0 && ranges[i].start <= ranges[out - 1].start + ranges[out - 1].size)
        {
            const uint64_t end = ranges[i].start + ranges[i].size;
            if (end > ranges[out - 1].start + ranges[out - 1].size)
                ranges[out - 1].size = end - ranges[out - 1].start;
            continue;
        }
        ranges[out++] = ranges[i];
    }
    numRanges = out;
}

// Requires a map index that was found (-1 means none) and read permission. The path is read from
// the snapshot's text at pathOffset.
bool readableForDump (const MapsSnapshot& maps, int mapIndex) noexcept
{
    if (mapIndex < 0)
        return false;
    const MapEntry& m = maps.map (mapIndex);
    const char* path = maps.text() + m.pathOffset;
    if (m.perms[0] != 'r')
        return false;
    // Device memory and the kernel's clock page are left out.
    if (path[0] == '/' && path[1] == 'd' && path[2] == 'e' && path[3] == 'v' && path[4] == '/')
        return false;
    return ! (path[0] == '[' && path[1] == 'v' && path[2] == 'v');
}

// Adds up to 1 KiB around a value that points into readable memory.
void addIndirect (const MapsSnapshot& maps, uint64_t v, uint64_t stackLow, uint64_t stackHigh, int& regions, uint64_t& bytes) noexcept
{
    // Values below 4096, values inside the stack range already dumped, and values in the excluded
    // span add nothing, and so does anything once the caps are reached.
    if (regions >= maxIndirectRegions || bytes >= maxIndirectBytes || v < 4096 || (v >= stackLow && v < stackHigh)
        || isExcluded (v))
        return;
    const int mi = maps.findMap (v);
    if (! readableForDump (maps, mi))
        return;
    const MapEntry& m = maps.map (mi);
    // Example: v = 0x7f0000001234 gives the window [0x7f0000001030, 0x7f0000001430), which is then
    // clamped to the map.
    uint64_t start = (v - 512) & ~(uint64_t) 15, end = start + 1024;
    if (start < m.start || start > v) start = m.start;
    if (end > m.end) end = m.end;
    // The ranges are not yet sorted, so a window is skipped only when one existing range holds all
    // of it.
    for (int i = 0; i < numRanges; ++i)
        if (start >= ranges[i].start && end <= ranges[i].start + ranges[i].size)
            return;
    addRange (start, end);
    ++regions;
    bytes += end - start;
}

// Fills an AMD64 CONTEXT. The offsets are 48 for the flags, 52 for MxCsr, 56 to 66 for the segment
// registers, 68 for EFlags, 120 for the sixteen integer registers in CONTEXT order, 248 for Rip
// and 256 for FltSave. A null context leaves just the flags.
void fillContext (uint8_t (&ctx)[contextSize], const ucontext_t* uc) noexcept
{
    zero (ctx);
    put32 (ctx + 48, 0x0010000F); // AMD64 | CONTROL | INTEGER | SEGMENTS | FLOATING_POINT
    if (uc == nullptr)
        return;
    const greg_t* g = uc->uc_mcontext.gregs;
    // The kernel packs cs, gs, fs and ss as 16-bit fields of one register slot, lowest first.
    const uint64_t csgsfs = (uint64_t) g[REG_CSGSFS];
    put16 (ctx + 56, (uint16_t) csgsfs);         // cs
    put16 (ctx + 62, (uint16_t) (csgsfs >> 32)); // fs
    put16 (ctx + 64, (uint16_t) (csgsfs >> 16)); // gs
    put16 (ctx + 66, (uint16_t) (csgsfs >> 48)); // ss (where the kernel provides it)
    put32 (ctx + 68, (uint32_t) g[REG_EFL]);
    const int order[16] = { REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                            REG_R8, REG_R9, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15 };
    for (int i = 0; i < 16; ++i)
        put64 (ctx + 120 + 8 * i, (uint64_t) g[order[i]]);
    put64 (ctx + 248, (uint64_t) g[REG_RIP]);
    if (uc->uc_mcontext.fpregs != nullptr)
    {
        // The kernel's saved FPU state starts with the 512-byte FXSAVE image, the same layout as
        // the context's FltSave area.
        safeRead ((uint64_t) uc->uc_mcontext.fpregs, ctx + 256, 512);
        put32 (ctx + 52, uc->uc_mcontext.fpregs->mxcsr);
    }
}

uint32_t writeSystemInfo (Output& out) noexcept
{
    struct utsname u {};
    ::uname (&u);
    char csd[512];
    TextBuf t (csd, sizeof (csd));
    // The CSD string is "sysname release version machine".
    t.str (u.sysname).chr (' ').str (u.release).chr (' ').str (u.version).chr (' ').str (u.machine);
    const uint32_t csdRva = out.writeString (csd);

    uint32_t major = 0, minor = 0, build = 0;
    {
        const char* r = u.release;
        uint32_t* parts[3] = { &major, &minor, &build };
        // A release of the form a.b.c-suffix gives major a, minor b, build c. Parsing stops at the
        // first character after the digits that is not a dot.
        for (int k = 0; k < 3 && *r != 0; ++k)
        {
            for (; *r >= '0' && *r <= '9'; ++r)
                *parts[k] = *parts[k] * 10 + (uint32_t) (*r - '0');
            if (*r != '.')
                break;
            ++r;
        }
    }
    unsigned a = 0, b = 0, c = 0, d = 0;
    uint32_t vendor[3] {}, version = 0, features = 0;
    // CPUID leaf 0 holds the vendor string in EBX, EDX, ECX order; leaf 1 gives the version in EAX
    // and the feature bits in EDX.
    if (__get_cpuid (0, &a, &b, &c, &d))
    {
        vendor[0] = b;
        vendor[1] = d;
        vendor[2] = c;
    }
    if (__get_cpuid (1, &a, &b, &c, &d))
    {
        version = a;
        features = d;
    }
    // Example: version 0x000906EA gives family 6, model 0x9E (0xE with extended model 9 above it)
    // and stepping 0xA.
    const uint32_t family = ((version >> 8) & 0xF) + (((version >> 8) & 0xF) == 0xF ? ((version >> 20) & 0xFF) : 0);
    const uint32_t model = ((version >> 4) & 0xF) | (((version >> 16) & 0xF) << 4);

    // SYSTEM_INFO is 56 bytes: architecture, level, revision (model << 8 | stepping), processor
    // count, product type, OS version, platform id, CSD string RVA, then the CPU vendor, version
    // and features.
    uint8_t s[56] {};
    put16 (s + 0, 9); // AMD64
    put16 (s + 2, (uint16_t) family);
    put16 (s + 4, (uint16_t) ((model << 8) | (version & 0xF)));
    // The processor count field is one byte, so larger counts are reported as 255.
    s[6] = (uint8_t) (numberOfProcessors > 255 ? 255 : numberOfProcessors);
    s[7] = 1; // workstation
    put32 (s + 8, major);
    put32 (s + 12, minor);
    put32 (s + 16, build);
    put32 (s + 20, 0x8201); // Linux
    put32 (s + 24, csdRva);
    put32 (s + 32, vendor[0]);
    put32 (s + 36, vendor[1]);
    put32 (s + 40, vendor[2]);
    put32 (s + 44, version);
    put32 (s + 48, features);
    out.align();
    return out.write (s, sizeof (s));
}

// Maps "rwxp" permissions to PAGE_* values. Examples: "r-xp" gives 0x20, "rw-p" gives 0x08
// (write-copy), "rw-s" gives 0x04, and "---p" gives 0x01.
uint32_t protectionOf (const char* perms) noexcept
{
    const bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x', priv = perms[3] == 'p';
    if (x)
        return w ? (priv ? 0x80u : 0x40u) : (r ? 0x20u : 0x10u);
    if (w)
        return priv ? 0x08u : 0x04u;
    return r ? 0x02u : 0x01u;
}

uint32_t writeMemoryInfo (Output& out, const MapsSnapshot& maps, uint32_t& size) noexcept
{
    out.align();
    uint8_t header[16] {};
    put32 (header, 16);
    put32 (header + 4, 48);
    put64 (header + 8, (uint64_t) maps.mapCount());
    const uint32_t at = out.write (header, sizeof (header));
    for (int i = 0; i < maps.mapCount(); ++i)
    {
        const MapEntry& m = maps.map (i);
        const int mod = m.module;
        uint8_t e[48] {};
        put64 (e, m.start);
        // The allocation base of a map that belongs to a module is the module's base.
        put64 (e + 8, mod >= 0 ? maps.module (mod).base : m.start);
        put32 (e + 16, protectionOf (m.perms));
        put64 (e + 24, m.end - m.start);
        put32 (e + 32, 0x1000); // committed
        put32 (e + 36, protectionOf (m.perms));
        // An inode number marks a file-backed mapping.
        put32 (e + 40, mod >= 0 ? 0x1000000u : (m.inode != 0 ? 0x40000u : 0x20000u)); // image / mapped / private
        out.write (e, sizeof (e));
    }
    size = 16 + 48 * (uint32_t) maps.mapCount();
    return at;
}

// Lists /proc/self/task through getdents64 directly. The count is known only at the end, so the
// header is patched then, and "." and ".." are skipped because they are not numeric.
uint32_t writeThreadInfo (Output& out, pid_t crashingThread, uint32_t& size) noexcept
{
    out.align();
    uint8_t header[12] {};
    put32 (header, 12);
    put32 (header + 4, 64);
    const uint32_t at = out.write (header, sizeof (header));
    uint32_t count = 0;
    int dir;
    do
        dir = ::open ("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (dir < 0 && errno == EINTR);
    if (dir >= 0)
    {
        alignas (8) static char buf[2048];
        for (;;)
        {
            const long n = ::syscall (SYS_getdents64, dir, buf, sizeof (buf));
            if (n <= 0)
                break;
            for (long off = 0; off < n;)
            {
                const auto* entry = reinterpret_cast<const dirent64*> (buf + off);
                // The offset is advanced before the name check, so a skipped entry cannot stall
                // the loop.
                off += entry->d_reclen;
                uint32_t tid = 0;
                const char* p = entry->d_name;
                if (*p < '0' || *p > '9')
                    continue;
                for (; *p >= '0' && *p <= '9'; ++p)
                    tid = tid * 10 + (uint32_t) (*p - '0');
                uint8_t e[64] {};
                put32 (e, tid);
                // Other threads: listed without registers or stack (invalid context and TEB).
                put32 (e + 4, (pid_t) tid == crashingThread ? 0u : 0x30u);
                out.write (e, sizeof (e));
                ++count;
            }
        }
        ::close (dir);
    }
    put32 (header + 8, count);
    out.writeAt (at, header, sizeof (header));
    size = 12 + 64 * count;
    return at;
}

uint32_t writeModules (Output& out, const MapsSnapshot& maps, uint32_t& size) noexcept
{
    // All 108-byte records are reserved first, so the list stays contiguous. Names and CodeView
    // records are appended after them, and each record is patched in place. Example: 3 modules
    // take a 4-byte count and 324 bytes of records.
    out.align();
    const uint32_t count = (uint32_t) maps.moduleCount();
    uint8_t header[4];
    put32 (header, count);
    const uint32_t at = out.write (header, 4);
    const uint32_t records = out.position();
    uint8_t blank[108] {};
    for (uint32_t i = 0; i < count; ++i)
        out.write (blank, sizeof (blank));
    for (uint32_t i = 0; i < count; ++i)
    {
        const ModuleEntry& m = maps.module ((int) i);
        const uint32_t nameRva = out.writeString (m.path);
        uint8_t cv[4 + 64];
        put32 (cv, 0x4270454C); // "BpEL": the CodeView record of an ELF build id
        // The CodeView record is the 4-byte signature followed by up to 64 build id bytes; a
        // module with no build id gets none.
        const size_t idLen = readBuildId (m.base, cv + 4, 64);
        uint32_t cvRva = 0;
        if (idLen > 0)
        {
            out.align();
            cvRva = out.write (cv, 4 + idLen);
        }
        uint8_t r[108] {};
        put64 (r, m.base);
        put32 (r + 8, (uint32_t) (m.end - m.base));
        put32 (r + 20, nameRva);
        put32 (r + 24, 0xFEEF04BD); // fixed file info signature
        put32 (r + 76, idLen > 0 ? (uint32_t) (4 + idLen) : 0u);
        put32 (r + 80, cvRva);
        out.writeAt (records + i * 108, r, sizeof (r));
    }
    size = 4 + 108 * count;
    return at;
}
} // namespace

// Caches the online processor count for writeSystemInfo. A failed sysconf (-1) also leaves 1.
void prepareMinidumpWriter() noexcept
{
    const long n = ::sysconf (_SC_NPROCESSORS_ONLN);
    numberOfProcessors = n > 0 ? (int) n : 1;
}

// Returns 0, or the errno of the first failed write, read or truncate. The streams are written in
// the order the code runs, and the header and directory come last.
int writeMinidumpFile (int fd, const MinidumpInput& in, uint32_t type) noexcept
{
    using namespace minidumpflags;
    Output out (fd, (type & ignoreInaccessibleMemory) != 0);
    Directory dir;
    // With no maps snapshot, map lookups find nothing and the module, memory info and indirect
    // memory add nothing.
    static MapsSnapshot emptyMaps;
    const MapsSnapshot& maps = in.maps != nullptr ? *in.maps : emptyMaps;

    // Header and directory are written last, at the front.
    uint8_t front[32 + maxStreams * 12] {};
    out.write (front, sizeof (front));

    uint32_t size = 0;
    const uint32_t sysRva = writeSystemInfo (out);
    dir.add (streamtype::systemInfo, 56, sysRva);

    {
        uint8_t misc[24] {};
        put32 (misc, 24);
        put32 (misc + 4, 1); // process id present
        put32 (misc + 8, (uint32_t) ::getpid());
        out.align();
        dir.add (streamtype::miscInfo, 24, out.write (misc, sizeof (misc)));
    }

    static uint8_t ctx[contextSize];
    fillContext (ctx, in.context);
    out.align();
    const uint32_t ctxRva = out.write (ctx, sizeof (ctx));
    const uint64_t rsp = in.context != nullptr ? (uint64_t) in.context->uc_mcontext.gregs[REG_RSP] : 0;
    const uint64_t rip = in.context != nullptr ? (uint64_t) in.context->uc_mcontext.gregs[REG_RIP] : 0;

    // Memory: the crashing thread's stack, the code around the fault, this module's data, and
    // (first attempt) small windows around every value that points into readable memory.
    numRanges = 0;
    excludedStart = in.excludedStart;
    // An end below the start is treated as an empty span.
    excludedEnd = in.excludedEnd > in.excludedStart ? in.excludedEnd : in.excludedStart;
    uint64_t stackLow = 0, stackHigh = 0, mapLow = 0, mapHigh = 0;
    if (rsp != 0 && maps.stackBounds (rsp, mapLow, mapHigh))
    {
        // The main thread's stack ends below the kernel's argument and environment strings.
        if (excludedStart > rsp && excludedStart < mapHigh)
            mapHigh = excludedStart;
        // Includes the 128-byte red zone below rsp, clamped to the stack map, and caps the stack
        // at 1 MiB upward from there. Example: rsp 0x7ffd00001000 gives stackLow 0x7ffd00000f80.
        stackLow = rsp - 128 >= mapLow ? rsp - 128 : mapLow;
        stackHigh = mapHigh - stackLow > maxStackBytes ? stackLow + maxStackBytes : mapHigh;
        addRange (stackLow, stackHigh);
    }
    if (rip != 0)
    {
        const int mi = maps.findMap (rip);
        if (readableForDump (maps, mi))
        {
            const MapEntry& m = maps.map (mi);
            // 128 bytes on each side of rip, clamped to the map holding it.
            addRange (rip - 128 >= m.start ? rip - 128 : m.start, rip + 128 <= m.end ? rip + 128 : m.end);
        }
    }
    if ((type & withDataSegs) != 0 && in.ownModule != nullptr)
        for (int i = 0; i < in.ownModule->numDataRanges; ++i)
            addRange (in.ownModule->dataStart[i], in.ownModule->dataStart[i] + in.ownModule->dataSize[i]);
    if ((type & withIndirectlyReferencedMemory) != 0 && in.context != nullptr)
    {
        int regions = 0;
        uint64_t bytes = 0;
        // Every general register value is tried as a pointer.
        for (int r = 0; r < NGREG; ++r)
            addIndirect (maps, (uint64_t) in.context->uc_mcontext.gregs[r], stackLow, stackHigh, regions, bytes);
        static uint64_t words[256];
        // The stack is read 2 KiB at a time, and the scan ends at the first unreadable chunk.
        for (uint64_t p = stackLow; p < stackHigh && regions < maxIndirectRegions; p += sizeof (words))
        {
            const uint64_t n = stackHigh - p < sizeof (words) ? stackHigh - p : sizeof (words);
            if (! safeRead (p, words, (size_t) n))
                break;
            // Only whole 8-byte words are examined.
            for (uint64_t k = 0; k < n / 8; ++k)
                addIndirect (maps, words[k], stackLow, stackHigh, regions, bytes);
        }
        wipe (words, sizeof (words));
    }
    sortAndMergeRanges();
    int kept = 0;
    // A range that copies nothing is dropped, and one that copies part of its bytes keeps only
    // that part. A write error (including EFAULT without ignoreInaccessibleMemory) ends the dump
    // at once.
    for (int i = 0; i < numRanges; ++i)
    {
        out.align();
        const uint32_t rva = out.position();
        const uint64_t copied = out.copyMemory (ranges[i].start, ranges[i].size);
        if (out.error != 0)
            return out.error;
        if (copied == 0)
            continue;
        ranges[kept++] = { ranges[i].start, copied, rva };
    }
    numRanges = kept;

    // The crashing thread.
    {
        // A thread list with one 48-byte thread: id at 0, stack descriptor at 24 (start, size,
        // RVA) and context location at 40.
        uint8_t t[4 + 48] {};
        put32 (t, 1);
        put32 (t + 4, (uint32_t) in.threadId);
        for (int i = 0; i < numRanges; ++i)
        {
            const Range& r = ranges[i];
            // The stack descriptor points into the merged range that holds stackLow, cut to what
            // was copied. When no such range exists it stays zero.
            if (stackLow >= r.start && stackLow < r.start + r.size)
            {
                const uint64_t end = stackHigh < r.start + r.size ? stackHigh : r.start + r.size;
                put64 (t + 4 + 24, stackLow);
                put32 (t + 4 + 32, (uint32_t) (end - stackLow));
                put32 (t + 4 + 36, (uint32_t) (r.rva + (stackLow - r.start)));
                break;
            }
        }
        put32 (t + 4 + 40, contextSize);
        put32 (t + 4 + 44, ctxRva);
        out.align();
        dir.add (streamtype::threadList, sizeof (t), out.write (t, sizeof (t)));
    }

    {
        // The exception stream: thread id, then the exception record at 8 (code, flags, address at
        // 24, parameter count at 32, parameters at 40), then the context location at 160. At most
        // two parameters are written.
        uint8_t e[168] {};
        put32 (e, (uint32_t) in.threadId);
        put32 (e + 8, in.exceptionCode);
        put32 (e + 12, in.exceptionFlags);
        put64 (e + 24, in.exceptionAddress);
        const uint32_t np = in.numParameters <= 2 ? in.numParameters : 2;
        put32 (e + 32, np);
        for (uint32_t i = 0; i < np; ++i)
            put64 (e + 40 + 8 * i, in.parameters[i]);
        put32 (e + 160, contextSize);
        put32 (e + 164, ctxRva);
        out.align();
        dir.add (streamtype::exception, sizeof (e), out.write (e, sizeof (e)));
    }

    {
        const uint32_t at = writeModules (out, maps, size);
        dir.add (streamtype::moduleList, size, at);
    }

    {
        out.align();
        uint8_t n[4];
        put32 (n, (uint32_t) numRanges);
        const uint32_t at = out.write (n, 4);
        for (int i = 0; i < numRanges; ++i)
        {
            uint8_t d[16];
            put64 (d, ranges[i].start);
            put32 (d + 8, (uint32_t) ranges[i].size);
            put32 (d + 12, ranges[i].rva);
            out.write (d, sizeof (d));
        }
        dir.add (streamtype::memoryList, 4 + 16 * (uint32_t) numRanges, at);
    }

    if ((type & withFullMemoryInfo) != 0 && maps.mapCount() > 0)
    {
        const uint32_t at = writeMemoryInfo (out, maps, size);
        dir.add (streamtype::memoryInfoList, size, at);
    }
    if ((type & withThreadInfo) != 0)
    {
        const uint32_t at = writeThreadInfo (out, in.threadId, size);
        dir.add (streamtype::threadInfoList, size, at);
    }

    struct TextStream { uint32_t type; const char* path; uint32_t cap; };
    static const TextStream texts[] = {
        { streamtype::linuxCpuInfo, "/proc/cpuinfo", 256u << 10 },
        { streamtype::linuxProcStatus, "/proc/self/status", 64u << 10 },
        { streamtype::linuxLsbRelease, "/etc/os-release", 64u << 10 },
        { streamtype::linuxAuxv, "/proc/self/auxv", 64u << 10 },
        { streamtype::linuxMaps, "/proc/self/maps", 8u << 20 },
    };
    // Each text file is placed at an aligned position. A file that cannot be read has size 0, so
    // its stream is not listed.
    for (const auto& ts : texts)
    {
        out.align();
        const uint32_t at = out.position();
        dir.add (ts.type, out.copyFile (ts.path, ts.cap), at);
    }

    // The header is filled only when every stream was written.
    if (out.error != 0)
        return out.error;

    put32 (front, 0x504D444D); // "MDMP"
    put32 (front + 4, 0x0000A793);
    put32 (front + 8, (uint32_t) dir.count);
    // Header fields: signature, version, stream count, directory RVA (32), checksum at 16 (left
    // 0), time stamp at 20, flags at 24.
    put32 (front + 12, 32);
    put32 (front + 20, (uint32_t) nowUtcSeconds());
    put64 (front + 24, type);
    for (int i = 0; i < dir.count * 12; ++i)
        front[32 + i] = dir.entries[i];
    out.writeAt (0, front, sizeof (front));
    // Truncating to pos removes any older bytes the file held past the dump.
    if (out.error == 0 && ::ftruncate (fd, (off_t) out.pos) != 0)
        return errno;
    return out.error;
}
} // namespace crashplatform
