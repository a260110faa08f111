/*
 * Reads ELF images already mapped in memory, with every access going through safe reads, so a bad
 * address gives a failed result instead of a fault. readLayout checks the ELF header and finds the
 * program header table and the load bias; findSegment walks that table by segment type;
 * readDynamic gathers the dynamic symbol table, string table and hash tables; and symbolCount
 * turns a hash table into a symbol count, which findDynamicSymbol then scans. readBuildId walks
 * the note segments, and findUnwindTableIndex returns the PT_GNU_EH_FRAME address. Only
 * describeOwnModule goes through the loader (dladdr, dl_iterate_phdr).
 */
#include "services/platform/ElfInfo.h"

#include "services/platform/SafeMemory.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

namespace crashplatform
{
namespace
{
// bias is what is added to a link-time address to get a run-time one; phdrs is the run-time
// address of the program header table, phnum its entry count.
struct ElfLayout
{
    uint64_t bias = 0;
    uint64_t phdrs = 0;
    int phnum = 0;
};

// Accepts only a 64-bit ELF with the expected header entry size and 1 to 256 program headers. It
// reads the header table at base + e_phoff, so the table must lie inside the mapping that starts
// at base.
bool readLayout (uint64_t base, ElfLayout& out) noexcept
{
    Elf64_Ehdr eh;
    if (! safeReadValue (base, eh) || eh.e_ident[0] != 0x7f || eh.e_ident[1] != 'E' || eh.e_ident[2] != 'L'
        || eh.e_ident[3] != 'F' || eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof (Elf64_Phdr)
        || eh.e_phnum == 0 || eh.e_phnum > 256)
        return false;
    out.phdrs = base + eh.e_phoff;
    out.phnum = eh.e_phnum;
    // The first loadable segment is mapped at base; its page-aligned address gives the bias.
    for (int i = 0; i < out.phnum; ++i)
    {
        Elf64_Phdr ph;
        if (! safeReadValue (out.phdrs + (uint64_t) i * sizeof (Elf64_Phdr), ph))
            return false;
        if (ph.p_type == PT_LOAD)
        {
            // The bias comes from the first PT_LOAD's page-aligned address. A library linked at 0
            // and mapped at 0x7f0000000000 gets bias 0x7f0000000000; an executable linked and
            // mapped at 0x400000 gets bias 0.
            out.bias = base - (ph.p_vaddr & ~(uint64_t) 0xfff);
            return true;
        }
    }
    // An image without a loadable segment has no bias and is rejected.
    return false;
}

// Returns the first header of the given type at or after startIndex, and its index in foundIndex,
// so a caller can resume at foundIndex + 1. A header that cannot be read is passed over and does
// not end the search.
bool findSegment (const ElfLayout& l, uint32_t type, Elf64_Phdr& out, int startIndex, int& foundIndex) noexcept
{
    for (int i = startIndex; i < l.phnum; ++i)
        if (safeReadValue (l.phdrs + (uint64_t) i * sizeof (Elf64_Phdr), out) && out.p_type == type)
        {
            foundIndex = i;
            return true;
        }
    return false;
}

struct DynamicInfo
{
    // Zero marks a tag that was not found.
    uint64_t symtab = 0, strtab = 0, strsz = 0, hash = 0, gnuHash = 0;
};

bool readDynamic (uint64_t base, const ElfLayout& l, DynamicInfo& d) noexcept
{
    Elf64_Phdr ph;
    int idx = 0;
    if (! findSegment (l, PT_DYNAMIC, ph, 0, idx))
        return false;
    const uint64_t dyn = l.bias + ph.p_vaddr;
    // The loader rewrites most of these to run-time addresses; the vdso's are left as link-time
    // values. Anything below the image base has not been relocated yet.
    auto fix = [&] (uint64_t p) { return p < base ? p + l.bias : p; };
    // The 512-entry bound ends the walk for a table that has no DT_NULL within reach.
    for (int i = 0; i < 512; ++i)
    {
        Elf64_Dyn e;
        if (! safeReadValue (dyn + (uint64_t) i * sizeof (Elf64_Dyn), e) || e.d_tag == DT_NULL)
            break;
        switch (e.d_tag)
        {
            case DT_SYMTAB: d.symtab = fix (e.d_un.d_ptr); break;
            case DT_STRTAB: d.strtab = fix (e.d_un.d_ptr); break;
            case DT_STRSZ: d.strsz = e.d_un.d_val; break;
            case DT_HASH: d.hash = fix (e.d_un.d_ptr); break;
            case DT_GNU_HASH: d.gnuHash = fix (e.d_un.d_ptr); break;
            default: break;
        }
    }
    // Both tables are needed, and so is at least one hash table, because the symbol count comes
    // only from a hash table.
    return d.symtab != 0 && d.strtab != 0 && (d.hash != 0 || d.gnuHash != 0);
}

// With DT_HASH, the second header word (nchain) equals the number of symbols. GNU hash stores no
// count: the highest bucket start gives the last hashed chain, whose end (the entry with its low
// bit set) is the last symbol. Returns 0 when anything is unreadable.
uint64_t symbolCount (const DynamicInfo& d) noexcept
{
    if (d.hash != 0)
    {
        uint32_t header[2];
        return safeRead (d.hash, header, sizeof (header)) ? header[1] : 0;
    }
    uint32_t header[4]; // nbuckets, symoffset, bloom words, bloom shift
    if (! safeRead (d.gnuHash, header, sizeof (header)) || header[0] == 0 || header[0] > (1u << 24))
        return 0;
    // Buckets follow the 16-byte header and the bloom words, which are 8 bytes each in a 64-bit
    // image. Example: with 4 bloom words the buckets start at gnuHash + 48.
    const uint64_t buckets = d.gnuHash + 16 + (uint64_t) header[2] * 8;
    uint32_t last = 0;
    static uint32_t chunk[256]; // crash path only: one caller at a time
    for (uint32_t i = 0; i < header[0]; i += 256)
    {
        // Example: 600 buckets are read as 256, 256 and 88 entries.
        const uint32_t n = header[0] - i < 256 ? header[0] - i : 256;
        if (! safeRead (buckets + (uint64_t) i * 4, chunk, n * 4))
            return 0;
        for (uint32_t k = 0; k < n; ++k)
            if (chunk[k] > last)
                last = chunk[k];
    }
    // When every bucket start is below symoffset, no symbol is hashed, and symoffset is the whole
    // count.
    if (last < header[1])
        return header[1];
    // Chain entries are indexed by symbol index minus symoffset.
    const uint64_t chains = buckets + (uint64_t) header[0] * 4;
    for (uint32_t guard = 0; guard < (1u << 24); ++guard, ++last)
    {
        uint32_t h;
        if (! safeReadValue (chains + (uint64_t) (last - header[1]) * 4, h))
            return 0;
        if ((h & 1) != 0)
            return (uint64_t) last + 1;
    }
    return 0;
}
} // namespace

// dladdr gives the load address of the module holding codeAddress. The callback then looks for the
// loaded object whose lowest page-aligned PT_LOAD maps at that address, and returning 1 from the
// callback stops the iteration.
bool describeOwnModule (const void* codeAddress, OwnModuleInfo& out) noexcept
{
    out = OwnModuleInfo();
    Dl_info info {};
    if (::dladdr (codeAddress, &info) == 0 || info.dli_fbase == nullptr)
        return false;
    out.base = (uint64_t) info.dli_fbase;

    struct Search { OwnModuleInfo* out; } search { &out };
    ::dl_iterate_phdr ([] (dl_phdr_info* pi, size_t, void* data) -> int {
        auto* s = static_cast<Search*> (data);
        uint64_t lowest = ~(uint64_t) 0, highest = 0;
        for (int i = 0; i < pi->dlpi_phnum; ++i)
        {
            const auto& ph = pi->dlpi_phdr[i];
            if (ph.p_type != PT_LOAD)
                continue;
            lowest = ph.p_vaddr < lowest ? ph.p_vaddr : lowest;
            highest = ph.p_vaddr + ph.p_memsz > highest ? ph.p_vaddr + ph.p_memsz : highest;
        }
        if (lowest == ~(uint64_t) 0 || pi->dlpi_addr + (lowest & ~(uint64_t) 0xfff) != s->out->base)
            return 0;
        // Example: PT_LOAD segments spanning 0 to 0x2345 give size 0x3000.
        s->out->size = ((highest + 0xfff) & ~(uint64_t) 0xfff) - (lowest & ~(uint64_t) 0xfff);
        // Writable loadable segments are recorded up to maxDataRanges; any beyond that are not
        // listed.
        for (int i = 0; i < pi->dlpi_phnum && s->out->numDataRanges < OwnModuleInfo::maxDataRanges; ++i)
        {
            const auto& ph = pi->dlpi_phdr[i];
            if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) != 0 && ph.p_memsz > 0)
            {
                s->out->dataStart[s->out->numDataRanges] = pi->dlpi_addr + ph.p_vaddr;
                s->out->dataSize[s->out->numDataRanges] = ph.p_memsz;
                ++s->out->numDataRanges;
            }
        }
        return 1;
    }, &search);
    // A size of 0 means that no loaded object matched the base.
    return out.size != 0;
}

size_t readBuildId (uint64_t base, uint8_t* out, size_t cap) noexcept
{
    ElfLayout l;
    if (! readLayout (base, l))
        return 0;
    Elf64_Phdr ph;
    // Each PT_NOTE segment is searched in turn, and the search resumes after the index just found.
    for (int idx = 0, from = 0; findSegment (l, PT_NOTE, ph, from, idx); from = idx + 1)
    {
        uint64_t p = l.bias + ph.p_vaddr;
        const uint64_t end = p + ph.p_memsz;
        while (p + 12 <= end)
        {
            uint32_t n[3]; // name size, descriptor size, type
            if (! safeRead (p, n, sizeof (n)))
                break;
            const uint64_t nameAt = p + 12;
            // Each note has a 12-byte header, then its name and descriptor, each padded to 4
            // bytes. Example: namesz 4 puts the descriptor at p + 16.
            const uint64_t descAt = nameAt + ((n[0] + 3u) & ~3u);
            const uint64_t next = descAt + ((n[1] + 3u) & ~3u);
            // next <= p catches sizes that wrap the address; next > end stops at the segment's
            // end.
            if (next > end || next <= p)
                break;
            char name[4] {};
            if (n[2] == NT_GNU_BUILD_ID && n[0] == 4 && safeRead (nameAt, name, 4) && name[0] == 'G'
                && name[1] == 'N' && name[2] == 'U' && name[3] == 0)
            {
                // A build id longer than cap is cut to cap bytes.
                const size_t len = n[1] < cap ? n[1] : cap;
                return safeRead (descAt, out, len) ? len : 0;
            }
            p = next;
        }
    }
    return 0;
}

// Considers defined function and ifunc symbols with a nonzero value. A zero-size symbol covers
// only its first byte, and when several symbols cover pc, the one with the highest start wins. At
// most a million symbols are scanned, 128 at a time.
bool findDynamicSymbol (uint64_t base, uint64_t pc, char* name, size_t nameCapacity, uint64_t& displacement) noexcept
{
    if (nameCapacity == 0)
        return false;
    name[0] = 0;
    ElfLayout l;
    DynamicInfo d;
    if (! readLayout (base, l) || ! readDynamic (base, l, d))
        return false;
    uint64_t count = symbolCount (d);
    if (count > 1000000)
        count = 1000000;

    uint64_t bestStart = 0;
    uint32_t bestName = 0;
    bool found = false;
    static Elf64_Sym chunk[128]; // crash path only: one caller at a time
    for (uint64_t i = 0; i < count; i += 128)
    {
        const uint64_t n = count - i < 128 ? count - i : 128;
        // An unreadable chunk ends the scan, but matches found so far are kept.
        if (! safeRead (d.symtab + i * sizeof (Elf64_Sym), chunk, n * sizeof (Elf64_Sym)))
            break;
        for (uint64_t k = 0; k < n; ++k)
        {
            const Elf64_Sym& s = chunk[k];
            const unsigned type = ELF64_ST_TYPE (s.st_info);
            if (s.st_shndx == SHN_UNDEF || s.st_value == 0 || (type != STT_FUNC && type != STT_GNU_IFUNC))
                continue;
            const uint64_t start = l.bias + s.st_value;
            if (pc >= start && pc < start + (s.st_size == 0 ? 1 : s.st_size) && (! found || start > bestStart))
            {
                found = true;
                bestStart = start;
                bestName = s.st_name;
            }
        }
    }
    // The name offset is checked against DT_STRSZ only when that tag was present.
    if (! found || (d.strsz != 0 && bestName >= d.strsz))
        return false;
    // Read the name in small steps so that a name at the end of a mapping still reads.
    size_t len = 0;
    // One byte is always kept for the terminator, so nameCapacity 1 gives an empty name and a
    // false result.
    while (len + 1 < nameCapacity)
    {
        char c;
        if (! safeReadValue (d.strtab + bestName + len, c) || c == 0)
            break;
        name[len++] = c;
    }
    name[len] = 0;
    displacement = pc - bestStart;
    return len > 0;
}

uint64_t findUnwindTableIndex (uint64_t base) noexcept
{
    ElfLayout l;
    Elf64_Phdr ph;
    int idx = 0;
    // .eh_frame_hdr begins with four one-byte fields (version and three encodings), so a segment
    // shorter than that is treated as absent.
    if (! readLayout (base, l) || ! findSegment (l, PT_GNU_EH_FRAME, ph, 0, idx) || ph.p_memsz < 4)
        return 0;
    return l.bias + ph.p_vaddr;
}
} // namespace crashplatform
