/*
 * Walks a crashed thread's stack on x86-64 from a set of registers, and reads all memory through
 * safeRead, so a bad address makes a step fail rather than fault. walkStack records the starting
 * frame, then asks for each caller in turn. It goes through the C library's signal trampoline when
 * the return address points there. Otherwise it tries the DWARF rules of the FDE that the module's
 * .eh_frame_hdr search table gives for pc, then the rbp chain, and last a scan of the stack for a
 * word that follows a call instruction. ByteReader decodes the unwind data, and parseCie, parseFde
 * and runCfaProgram turn it into a Row of register rules that stepByUnwindTable applies. The
 * remembered-state rows are file-level storage, so two walks must not run at the same time.
 */
#include "services/platform/StackWalk.h"

#include "services/platform/ElfInfo.h"
#include "services/platform/SafeMemory.h"

#include <csignal>
#include <cstddef>

namespace crashplatform
{
namespace
{
// Register indices follow the order that registersFromGregs fills, which is the DWARF x86-64
// numbering: 6 is rbp, 7 is rsp, and 16 is the return address column, which holds rip.
constexpr int regBp = 6, regSp = 7, regRa = 16;
constexpr uint64_t scanWindowBytes = 32 * 1024;   // how far one scan step looks for a return address
constexpr int maxSignalFrames = 8;                // signal frames followed in one walk
// The CIE and FDE programs of one step share this instruction budget, so a looping or corrupt
// program cannot stall the walk.
constexpr int maxCfaInstructions = 4096;
// A program that nests remember_state deeper than this fails the step.
constexpr int maxRememberedStates = 8;

// An address counts as code when its mapping's third permission character is 'x'; the first page
// is always rejected, so null and other small values never pass.
bool isCode (const MapsSnapshot& maps, uint64_t address) noexcept
{
    if (address < 4096)
        return false;
    const int i = maps.findMap (address);
    return i >= 0 && maps.map (i).perms[2] == 'x';
}

// Length of an indirect call "FF /2" whose opcode byte is p[0] (the ModRM byte and what follows
// it are in p[1..]); 0 when p[0..1] is no such call.
int indirectCallLength (const uint8_t* p, int available) noexcept
{
    // Under opcode FF, only ModRM reg field 2 is a call; for example FF D0 (call rax) has mod 3
    // and is two bytes long.
    if (available < 2 || p[0] != 0xFF || ((p[1] >> 3) & 7) != 2)
        return 0;
    const int mod = p[1] >> 6, rm = p[1] & 7;
    if (mod == 3)
        return 2;
    // Memory forms are opcode plus ModRM, then a SIB byte when rm is 4, then a displacement: 4
    // bytes for mod 0 with rm 5 or SIB base 5, 1 byte for mod 1, 4 for mod 2. Example: FF 54 24 08
    // (call [rsp+8]) has mod 1 and rm 4, giving 2 + 1 + 1 = 4.
    int len = 2;
    if (rm == 4)
    {
        if (available < 3)
            return 0;
        len += 1;
        if (mod == 0 && (p[2] & 7) == 5)
            len += 4;
    }
    else if (mod == 0 && rm == 5)
        len += 4; // rip-relative
    if (mod == 1)
        len += 1;
    else if (mod == 2)
        len += 4;
    return len;
}

//==============================================================================
// Bytes of a bounded region, read through safeRead in small windows.
class ByteReader
{
public:
    // The region is [start, end); the window starts empty, so the first byte() call fills it.
    ByteReader (uint64_t start, uint64_t end) noexcept : pos (start), limit (end) {}

    uint64_t position() const noexcept { return pos; }
    bool atEnd() const noexcept { return pos >= limit; }
    void seek (uint64_t p) noexcept { pos = p; }

    // Refills the window whenever pos leaves it, reading up to 128 bytes at a time.
    bool byte (uint8_t& out) noexcept
    {
        if (pos >= limit)
            return false;
        if (pos < windowStart || pos >= windowStart + windowLength)
        {
            // Never read past the region, nor across a page the region may not reach into.
            uint64_t n = limit - pos < sizeof (window) ? limit - pos : sizeof (window);
            if (! safeRead (pos, window, (size_t) n))
            {
                // Only when a full-window read fails does the retry stop at the end of pos's 4 KiB
                // page. For example, pos 0x1ff0 gives toPageEnd 0x10, so 16 bytes are read and the
                // next refill starts on the following page.
                const uint64_t toPageEnd = ((pos | 0xfff) + 1) - pos;
                n = n < toPageEnd ? n : toPageEnd;
                if (! safeRead (pos, window, (size_t) n))
                    return false;
            }
            windowStart = pos;
            windowLength = n;
        }
        out = window[pos - windowStart];
        ++pos;
        return true;
    }

    // Reads sizeof(T) bytes least significant first, then narrows the result to T.
    template <typename T>
    bool fixed (T& out) noexcept
    {
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof (T); ++i)
        {
            uint8_t b;
            if (! byte (b))
                return false;
            v |= (uint64_t) b << (8 * i);
        }
        out = (T) v;
        return true;
    }

    // Reads unsigned LEB128: 7 bits per byte, low group first, high bit set on every byte but the
    // last. For example, E5 8E 26 gives 0x65 + (0x0E << 7) + (0x26 << 14) = 624485. More than ten
    // bytes, or running out of region, fails.
    bool uleb (uint64_t& out) noexcept
    {
        out = 0;
        for (int shift = 0; shift < 64; shift += 7)
        {
            uint8_t b;
            if (! byte (b))
                return false;
            out |= (uint64_t) (b & 0x7f) << shift;
            if ((b & 0x80) == 0)
                return true;
        }
        return false;
    }

    // Reads signed LEB128 like uleb, and the 0x40 bit of the last byte then extends the sign; for
    // example, the single byte 0x78 gives 120 - 128 = -8.
    bool sleb (int64_t& out) noexcept
    {
        uint64_t v = 0;
        int shift = 0;
        uint8_t b = 0;
        do
        {
            if (shift >= 64 || ! byte (b))
                return false;
            v |= (uint64_t) (b & 0x7f) << shift;
            shift += 7;
        } while ((b & 0x80) != 0);
        if (shift < 64 && (b & 0x40) != 0)
            v |= ~(uint64_t) 0 << shift;
        out = (int64_t) v;
        return true;
    }

    // Fails rather than moving past the region; n is compared with the bytes left rather than
    // added to pos first.
    bool skip (uint64_t n) noexcept
    {
        if (n > limit - pos)
            return false;
        pos += n;
        return true;
    }

    // A DW_EH_PE encoded pointer; dataBase serves the data-relative form (0: not allowed).
    bool encoded (uint8_t encoding, uint64_t dataBase, uint64_t& out) noexcept
    {
        if (encoding == 0xff)
            return false; // omitted
        // The address of the value itself is the base of the pc-relative form 0x10.
        const uint64_t at = pos;
        uint64_t v = 0;
        // The low nibble picks the storage: 0 and 4 are eight bytes, 1 is uleb, 2 and 3 are
        // unsigned 2 and 4 bytes, 9 is sleb, and 0xa, 0xb and 0xc are signed 2, 4 and 8 bytes.
        switch (encoding & 0x0f)
        {
            case 0x00: case 0x04: { uint64_t x; if (! fixed (x)) return false; v = x; break; }
            case 0x01: if (! uleb (v)) return false; break;
            case 0x02: { uint16_t x; if (! fixed (x)) return false; v = x; break; }
            case 0x03: { uint32_t x; if (! fixed (x)) return false; v = x; break; }
            case 0x09: { int64_t x; if (! sleb (x)) return false; v = (uint64_t) x; break; }
            case 0x0a: { int16_t x; if (! fixed (x)) return false; v = (uint64_t) (int64_t) x; break; }
            case 0x0b: { int32_t x; if (! fixed (x)) return false; v = (uint64_t) (int64_t) x; break; }
            case 0x0c: { int64_t x; if (! fixed (x)) return false; v = (uint64_t) x; break; }
            default: return false;
        }
        // The 0x70 bits pick what to add: nothing, the value's own address, or dataBase; any other
        // base fails the read.
        switch (encoding & 0x70)
        {
            case 0x00: break;
            case 0x10: v += at; break;
            case 0x30: if (dataBase == 0) return false; v += dataBase; break;
            default: return false;
        }
        // The 0x80 bit makes the decoded value the address of the pointer, which is then read
        // through safeReadValue.
        if ((encoding & 0x80) != 0 && ! safeReadValue (v, v))
            return false;
        out = v;
        return true;
    }

private:
    uint64_t pos, limit;
    // Holds the bytes [windowStart, windowStart + windowLength) of the region.
    uint8_t window[128];
    uint64_t windowStart = 0, windowLength = 0;
};

//==============================================================================
// Call frame information of one function, as far as a walk needs it.
struct Cie
{
    // These are x86-64 defaults (code alignment 1, data alignment -8, return address column 16)
    // that parseCie overwrites.
    uint64_t codeAlign = 1;
    int64_t dataAlign = -8;
    uint64_t raRegister = regRa;
    // Encoding of the FDE's pc fields, taken from the 'R' augmentation; 0 reads an absolute 8-byte
    // value.
    uint8_t fdeEncoding = 0;
    bool hasAugmentationData = false;
    // Set by the 'S' augmentation; the caller's pc is then looked up as it is, not minus one.
    bool signalFrame = false;
    // The CIE's initial instructions run from instructions to end.
    uint64_t instructions = 0, end = 0;
};

// One FDE with its CIE parsed in, covering pc range [pcBegin, pcEnd) with instructions up to end.
struct Fde
{
    Cie cie;
    uint64_t pcBegin = 0, pcEnd = 0;
    uint64_t instructions = 0, end = 0;
};

// How a caller's register is found: offset loads it from CFA + value, valOffset is CFA + value
// itself, and reg copies another register; unsupported covers expressions and register numbers
// outside the walk's set.
enum class RuleKind : uint8_t { unspecified, undefined, sameValue, offset, valOffset, reg, unsupported };

struct Rule
{
    RuleKind kind = RuleKind::unspecified;
    int64_t value = 0;
};

// A row starts as CFA = rsp + 8 with every rule unspecified, before the CIE program runs on it.
struct Row
{
    uint64_t cfaRegister = regSp;
    int64_t cfaOffset = 8;
    // Set by def_cfa_expression; stepByUnwindTable then gives up on this step.
    bool cfaUnsupported = false;
    Rule rules[WalkRegisters::count];
};

// Reads the CIE at `at`: a 4-byte length (0 and the 64-bit escape 0xffffffff are rejected), a zero
// id, and version 1, 3 or 4. Then come the augmentation string, the alignments, the return address
// column and any 'z' data. The instructions run from there to at + 4 + length.
bool parseCie (uint64_t at, Cie& cie) noexcept
{
    uint32_t length = 0, id = 1;
    if (! safeReadValue (at, length) || length == 0 || length == 0xffffffffu || ! safeReadValue (at + 4, id) || id != 0)
        return false;
    cie.end = at + 4 + length;
    ByteReader r (at + 8, cie.end);
    uint8_t version = 0;
    if (! r.byte (version) || (version != 1 && version != 3 && version != 4))
        return false;
    // The augmentation string must fit in 15 characters plus its zero, or the CIE is rejected.
    char augmentation[16];
    int n = 0;
    for (;;)
    {
        uint8_t c;
        if (! r.byte (c) || n >= (int) sizeof (augmentation) - 1)
            return false;
        augmentation[n] = (char) c;
        if (c == 0)
            break;
        ++n;
    }
    // An 'eh' prefix is followed by an 8-byte pointer, which is skipped; the remaining letters are
    // then read from index 2.
    int a = 0;
    if (augmentation[0] == 'e' && augmentation[1] == 'h')
    {
        if (! r.skip (8))
            return false;
        a = 2;
    }
    if (version == 4 && ! r.skip (2)) // address and segment selector sizes
        return false;
    int64_t dataAlign = 0;
    if (! r.uleb (cie.codeAlign) || ! r.sleb (dataAlign))
        return false;
    cie.dataAlign = dataAlign;
    // Version 1 stores the return address column in one byte, and later versions store it as uleb.
    if (version == 1)
    {
        uint8_t ra;
        if (! r.byte (ra))
            return false;
        cie.raRegister = ra;
    }
    else if (! r.uleb (cie.raRegister))
        return false;

    // 'z' gives the data length first. The loop reads 'R' (the FDE pointer encoding), moves past
    // the 'P' personality pointer and the 'L' encoding byte, and stops at an unknown letter. The
    // reader then seeks to augEnd either way.
    if (augmentation[a] == 'z')
    {
        cie.hasAugmentationData = true;
        uint64_t augLength = 0;
        if (! r.uleb (augLength))
            return false;
        const uint64_t augEnd = r.position() + augLength;
        for (int i = a + 1; augmentation[i] != 0; ++i)
        {
            const char c = augmentation[i];
            if (c == 'R')
            {
                if (! r.byte (cie.fdeEncoding))
                    return false;
            }
            else if (c == 'P')
            {
                uint8_t enc;
                uint64_t personality;
                // The personality pointer is read only to move past it; masking off 0x80 keeps the
                // read from following it into memory.
                if (! r.byte (enc) || ! r.encoded ((uint8_t) (enc & 0x7f), 0, personality))
                    return false;
            }
            else if (c == 'L')
            {
                uint8_t enc;
                if (! r.byte (enc))
                    return false;
            }
            else if (c == 'S')
                cie.signalFrame = true;
            else if (c != 'B' && c != 'G')
                break; // the length says where the data ends
        }
        r.seek (augEnd);
    }
    else if (augmentation[a] != 0)
        return false; // an augmentation we cannot skip
    // Fails when the augmentation data runs past the CIE's end.
    cie.instructions = r.position();
    return cie.instructions <= cie.end;
}

// An FDE's second word is the distance back from that word to its CIE, so the CIE is at at + 4 -
// cieDelta; a zero there would mark a CIE rather than an FDE.
bool parseFde (uint64_t at, Fde& fde) noexcept
{
    uint32_t length = 0, cieDelta = 0;
    if (! safeReadValue (at, length) || length == 0 || length == 0xffffffffu || ! safeReadValue (at + 4, cieDelta)
        || cieDelta == 0)
        return false;
    fde.end = at + 4 + length;
    if (! parseCie (at + 4 - cieDelta, fde.cie))
        return false;
    ByteReader r (at + 8, fde.end);
    uint64_t begin = 0, range = 0;
    // pc_begin uses the full encoding, while pc_range uses only the storage nibble because it is a
    // length. Example: begin 0x401000 and range 0x40 cover [0x401000, 0x401040).
    if (! r.encoded (fde.cie.fdeEncoding, 0, begin) || ! r.encoded ((uint8_t) (fde.cie.fdeEncoding & 0x0f), 0, range))
        return false;
    fde.pcBegin = begin;
    fde.pcEnd = begin + range;
    // With 'z', every FDE also carries its own augmentation data, which is skipped.
    if (fde.cie.hasAugmentationData)
    {
        uint64_t augLength = 0;
        if (! r.uleb (augLength) || ! r.skip (augLength))
            return false;
    }
    fde.instructions = r.position();
    return fde.instructions <= fde.end;
}

// The FDE covering pc, through the binary search table of the module's .eh_frame_hdr.
bool findFde (uint64_t index, uint64_t pc, Fde& fde) noexcept
{
    // Header bytes are the version, the encoding of the eh_frame pointer, the encoding of the
    // entry count, and the encoding of the table.
    uint8_t head[4];
    if (! safeRead (index, head, sizeof (head)) || head[0] != 1)
        return false;
    ByteReader r (index + 4, index + 64);
    uint64_t frameSection = 0, count = 0;
    // Data-relative forms are based on the header's own address, passed as dataBase.
    if (! r.encoded (head[1], index, frameSection) || ! r.encoded (head[2], index, count))
        return false;
    if (head[3] != 0x3b || count == 0 || count > (1u << 24)) // data-relative 4-byte pairs: what linkers write
        return false;
    // Table entries are 8-byte pairs of signed 4-byte offsets from the header: the function start,
    // then the FDE address, sorted by start.
    const uint64_t table = r.position();
    uint64_t lo = 0, hi = count;
    // Finds the first entry whose start lies above pc, so the entry before it has the last start
    // at or below pc. Example: with starts 0x100, 0x200 and 0x300 and pc 0x250, the loop ends with
    // lo = 2, so entry 1 (0x200) is used.
    while (lo < hi)
    {
        const uint64_t mid = lo + (hi - lo) / 2;
        int32_t start = 0;
        if (! safeReadValue (table + mid * 8, start))
            return false;
        if (index + (uint64_t) (int64_t) start <= pc)
            lo = mid + 1;
        else
            hi = mid;
    }
    // pc lies below the first function start.
    if (lo == 0)
        return false;
    int32_t entry[2];
    if (! safeRead (table + (lo - 1) * 8, entry, sizeof (entry)))
        return false;
    // The FDE's own range is checked too, since pc may fall in a gap past the end of the function
    // found.
    return parseFde (index + (uint64_t) (int64_t) entry[1], fde) && pc >= fde.pcBegin && pc < fde.pcEnd;
}

// Runs a call frame program up to (and including the rows that start at or before) target.
// Remembered rows of the program being run (one walk at a time: the callers serialise walks).
Row rememberedRows[maxRememberedStates];

// Applies the instructions in [from, to) to row, starting with loc at startLoc. It returns true as
// soon as an advance passes target, so row holds the rules in force at target; initial supplies
// what restore instructions go back to, and budget counts instructions across both programs of a
// step. Example: with codeAlign 1, advance_loc 4 from 0x1000 with target 0x1003 reaches 0x1004, so
// later rules are not applied.
bool runCfaProgram (uint64_t from, uint64_t to, const Cie& cie, uint64_t startLoc, uint64_t target, Row& row,
                    const Row& initial, int& budget) noexcept
{
    // depth restarts at 0 on each call, so a state remembered in the CIE program cannot be
    // restored by the FDE program.
    Row* saved = rememberedRows;
    int depth = 0;
    uint64_t loc = startLoc;
    ByteReader r (from, to);
    // Rules for columns outside the walk's register set are dropped.
    auto setRule = [&row] (uint64_t reg, RuleKind kind, int64_t value) {
        if (reg < (uint64_t) WalkRegisters::count)
            row.rules[reg] = { kind, value };
    };
    auto restoreRule = [&row, &initial] (uint64_t reg) {
        if (reg < (uint64_t) WalkRegisters::count)
            row.rules[reg] = initial.rules[reg];
    };
    while (! r.atEnd())
    {
        if (--budget < 0)
            return false;
        uint8_t op;
        if (! r.byte (op))
            return false;
        const uint8_t low = op & 0x3f;
        uint64_t reg = 0, u = 0;
        int64_t s = 0;
        // The top two bits select the three primary opcodes, whose operand (a delta or a register)
        // is in the low six bits: 0x40 is advance_loc, 0x80 offset and 0xc0 restore.
        switch (op & 0xc0)
        {
            case 0x40:
                loc += low * cie.codeAlign;
                if (loc > target)
                    return true;
                continue;
            case 0x80:
                if (! r.uleb (u))
                    return false;
                // For example, DW_CFA_offset r16, 1 with dataAlign -8 stores the return address at
                // CFA - 8.
                setRule (low, RuleKind::offset, (int64_t) u * cie.dataAlign);
                continue;
            case 0xc0:
                restoreRule (low);
                continue;
            default:
                break;
        }
        switch (op)
        {
            case 0x00: break; // nop
            case 0x01: // set_loc
                if (! r.encoded (cie.fdeEncoding, 0, u))
                    return false;
                loc = u;
                if (loc > target)
                    return true;
                break;
            case 0x02: case 0x03: case 0x04: // advance_loc1/2/4
            {
                if (op == 0x02) { uint8_t d; if (! r.fixed (d)) return false; u = d; }
                else if (op == 0x03) { uint16_t d; if (! r.fixed (d)) return false; u = d; }
                else { uint32_t d; if (! r.fixed (d)) return false; u = d; }
                loc += u * cie.codeAlign;
                if (loc > target)
                    return true;
                break;
            }
            case 0x05: // offset_extended
                if (! r.uleb (reg) || ! r.uleb (u))
                    return false;
                setRule (reg, RuleKind::offset, (int64_t) u * cie.dataAlign);
                break;
            case 0x06: // restore_extended
                if (! r.uleb (reg))
                    return false;
                restoreRule (reg);
                break;
            case 0x07: // undefined
                if (! r.uleb (reg))
                    return false;
                setRule (reg, RuleKind::undefined, 0);
                break;
            case 0x08: // same_value
                if (! r.uleb (reg))
                    return false;
                setRule (reg, RuleKind::sameValue, 0);
                break;
            case 0x09: // register
                if (! r.uleb (reg) || ! r.uleb (u))
                    return false;
                // A register rule that names a column outside the set cannot be copied, so it
                // becomes unsupported.
                setRule (reg, u < (uint64_t) WalkRegisters::count ? RuleKind::reg : RuleKind::unsupported, (int64_t) u);
                break;
            // remember_state and restore_state push and pop the whole row on rememberedRows;
            // popping with nothing saved fails the step.
            case 0x0a: // remember_state
                if (depth >= maxRememberedStates)
                    return false;
                saved[depth++] = row;
                break;
            case 0x0b: // restore_state
                if (depth == 0)
                    return false;
                row = saved[--depth];
                break;
            case 0x0c: // def_cfa
                if (! r.uleb (reg) || ! r.uleb (u))
                    return false;
                row.cfaRegister = reg;
                row.cfaOffset = (int64_t) u;
                row.cfaUnsupported = false;
                break;
            case 0x0d: // def_cfa_register
                if (! r.uleb (reg))
                    return false;
                row.cfaRegister = reg;
                row.cfaUnsupported = false;
                break;
            case 0x0e: // def_cfa_offset
                if (! r.uleb (u))
                    return false;
                row.cfaOffset = (int64_t) u;
                break;
            // The expression is skipped, not evaluated.
            case 0x0f: // def_cfa_expression
                if (! r.uleb (u) || ! r.skip (u))
                    return false;
                row.cfaUnsupported = true;
                break;
            case 0x10: case 0x16: // expression, val_expression
                if (! r.uleb (reg) || ! r.uleb (u) || ! r.skip (u))
                    return false;
                setRule (reg, RuleKind::unsupported, 0);
                break;
            case 0x11: // offset_extended_sf
                if (! r.uleb (reg) || ! r.sleb (s))
                    return false;
                setRule (reg, RuleKind::offset, s * cie.dataAlign);
                break;
            case 0x12: // def_cfa_sf
                if (! r.uleb (reg) || ! r.sleb (s))
                    return false;
                row.cfaRegister = reg;
                // The _sf forms are scaled by dataAlign, unlike def_cfa and def_cfa_offset, whose
                // offsets are plain bytes.
                row.cfaOffset = s * cie.dataAlign;
                row.cfaUnsupported = false;
                break;
            case 0x13: // def_cfa_offset_sf
                if (! r.sleb (s))
                    return false;
                row.cfaOffset = s * cie.dataAlign;
                break;
            case 0x14: // val_offset
                if (! r.uleb (reg) || ! r.uleb (u))
                    return false;
                setRule (reg, RuleKind::valOffset, (int64_t) u * cie.dataAlign);
                break;
            case 0x15: // val_offset_sf
                if (! r.uleb (reg) || ! r.sleb (s))
                    return false;
                setRule (reg, RuleKind::valOffset, s * cie.dataAlign);
                break;
            // The argument size is read and ignored.
            case 0x2e: // GNU_args_size
                if (! r.uleb (u))
                    return false;
                break;
            case 0x2f: // GNU_negative_offset_extended
                if (! r.uleb (reg) || ! r.uleb (u))
                    return false;
                // The offset is negated: with dataAlign -8 and u 2, the register is at CFA + 16.
                setRule (reg, RuleKind::offset, -(int64_t) u * cie.dataAlign);
                break;
            // Any other opcode fails the step, since its operand size is unknown.
            default:
                return false;
        }
    }
    // Reaching the end of the program means target lies in its last row.
    return true;
}

//==============================================================================
struct Cursor
{
    WalkRegisters regs;
    bool exactPc = false;
};

enum class Step { found, outermost, none };

// A return address points past the call, possibly into the next function or the next row, so
// subtracting one looks up the call instruction instead.
uint64_t lookupPc (const Cursor& c) noexcept
{
    return c.exactPc ? c.regs.value[regRa] : c.regs.value[regRa] - 1;
}

struct Span
{
    uint64_t low = 0, high = 0; // the readable part of the stack being walked
};

// Computes the caller's registers from the DWARF rules in force at pc: the CIE program builds
// initial, the FDE program continues from a copy of it up to pc, and each rule is then applied
// against the CFA. It returns outermost when the return address column is undefined.
Step stepByUnwindTable (const Cursor& c, const WalkLimits& lim, const Span& span, Cursor& caller) noexcept
{
    const uint64_t pc = lookupPc (c);
    const int m = lim.maps->moduleOf (pc, true);
    if (m < 0)
        return Step::none;
    const uint64_t index = findUnwindTableIndex (lim.maps->module (m).base);
    Fde fde;
    // Only FDEs whose return address column is 16 are followed, since the caller's pc is read from
    // that column.
    if (index == 0 || ! findFde (index, pc, fde) || fde.cie.raRegister != (uint64_t) regRa)
        return Step::none;

    int budget = maxCfaInstructions;
    Row initial;
    // The CIE program runs to its end with row and initial the same object, so its restore
    // instructions change nothing.
    if (! runCfaProgram (fde.cie.instructions, fde.cie.end, fde.cie, fde.pcBegin, ~(uint64_t) 0, initial, initial, budget))
        return Step::none;
    Row row = initial;
    if (! runCfaProgram (fde.instructions, fde.end, fde.cie, fde.pcBegin, pc, row, initial, budget))
        return Step::none;

    const Rule& ra = row.rules[regRa];
    if (ra.kind == RuleKind::undefined)
        return Step::outermost;
    if (row.cfaUnsupported || row.cfaRegister >= (uint64_t) WalkRegisters::count || ! c.regs.known[row.cfaRegister])
        return Step::none;
    // Example: with CFA = rsp + 16 and r16 at CFA - 8, rsp 0x7ffc1000 gives cfa 0x7ffc1010, and
    // the return address is read from 0x7ffc1008.
    const uint64_t cfa = c.regs.value[row.cfaRegister] + (uint64_t) row.cfaOffset;
    const uint64_t sp = c.regs.value[regSp];
    // The CFA becomes the caller's rsp, so it must lie above this frame's rsp and within the span.
    if (cfa <= sp || cfa > span.high)
        return Step::none;

    caller = Cursor();
    for (int i = 0; i < WalkRegisters::count; ++i)
    {
        const Rule& rule = row.rules[i];
        switch (rule.kind)
        {
            case RuleKind::unspecified:
            case RuleKind::sameValue:
                caller.regs.value[i] = c.regs.value[i];
                // The return address is never carried over: it must come from a rule, or the check
                // below ends the step.
                caller.regs.known[i] = c.regs.known[i] && i != regRa;
                break;
            case RuleKind::offset:
            {
                const uint64_t at = cfa + (uint64_t) rule.value;
                // The 8-byte slot must end inside the span, or the register stays unknown.
                caller.regs.known[i] = at + 8 <= span.high && safeReadValue (at, caller.regs.value[i]);
                break;
            }
            case RuleKind::valOffset:
                caller.regs.value[i] = cfa + (uint64_t) rule.value;
                caller.regs.known[i] = true;
                break;
            case RuleKind::reg:
                caller.regs.value[i] = c.regs.value[rule.value];
                caller.regs.known[i] = c.regs.known[rule.value];
                break;
            case RuleKind::undefined:
            case RuleKind::unsupported:
                caller.regs.known[i] = false;
                break;
        }
    }
    caller.regs.value[regSp] = cfa;
    caller.regs.known[regSp] = true;
    // A signal-frame FDE means the caller was interrupted rather than making a call, so its pc is
    // looked up without the minus one.
    caller.exactPc = fde.cie.signalFrame;
    // A recovered return address outside executable memory fails the step, which lets walkStack
    // try the other methods.
    if (! caller.regs.known[regRa] || ! isCode (*lim.maps, caller.regs.value[regRa]))
        return Step::none;
    return Step::found;
}

// Follows the rbp chain: [rbp] holds the caller's rbp and [rbp + 8] the return address, so the
// caller's rsp is rbp + 16. rbp must be 8-aligned, at or above rsp and inside the span, and the
// saved word must follow a call instruction. Example: rbp 0x7ffc2000 gives caller rsp 0x7ffc2010.
Step stepByFramePointer (const Cursor& c, const WalkLimits& lim, const Span& span, Cursor& caller) noexcept
{
    if (! c.regs.known[regBp])
        return Step::none;
    const uint64_t bp = c.regs.value[regBp], sp = c.regs.value[regSp];
    uint64_t pair[2];
    if ((bp & 7) != 0 || bp < sp || bp < span.low || bp + 16 > span.high || ! safeRead (bp, pair, sizeof (pair))
        || ! looksLikeReturnAddress (*lim.maps, pair[1]))
        return Step::none;
    caller = Cursor();
    caller.regs.value[regBp] = pair[0];
    caller.regs.known[regBp] = true;
    caller.regs.value[regSp] = bp + 16;
    caller.regs.known[regSp] = true;
    caller.regs.value[regRa] = pair[1];
    caller.regs.known[regRa] = true;
    return Step::found;
}

// Takes the first 8-aligned word from rsp upward, within 32 KiB and the span, that
// looksLikeReturnAddress accepts. The caller's rsp is just above that word, as after a ret; for
// example, a match at 0x7ffc3018 gives caller rsp 0x7ffc3020.
Step stepByScan (const Cursor& c, const WalkLimits& lim, const Span& span, Cursor& caller) noexcept
{
    const uint64_t from = c.regs.value[regSp] > span.low ? c.regs.value[regSp] : span.low;
    const uint64_t sp = (from + 7) & ~(uint64_t) 7;
    if (sp >= span.high)
        return Step::none;
    const uint64_t end = span.high - sp > scanWindowBytes ? sp + scanWindowBytes : span.high;
    uint64_t words[32];
    for (uint64_t p = sp; p < end; p += sizeof (words))
    {
        // The last chunk may be short, and only the whole words in it are tested.
        const uint64_t n = end - p < sizeof (words) ? end - p : sizeof (words);
        if (! safeRead (p, words, (size_t) n))
            return Step::none;
        for (uint64_t k = 0; k < n / 8; ++k)
        {
            if (! looksLikeReturnAddress (*lim.maps, words[k]))
                continue;
            caller = Cursor();
            caller.regs.value[regRa] = words[k];
            caller.regs.known[regRa] = true;
            caller.regs.value[regSp] = p + k * 8 + 8;
            caller.regs.known[regSp] = true;
            // rbp is callee-saved: the functions scanned over most likely left it alone.
            caller.regs.value[regBp] = c.regs.value[regBp];
            caller.regs.known[regBp] = c.regs.known[regBp];
            return Step::found;
        }
    }
    return Step::none;
}

// The order puts each register at its DWARF number, so CFA rules for column i apply to index i,
// and rip lands in column 16.
void registersFromGregs (const greg_t* g, WalkRegisters& out) noexcept
{
    const int order[WalkRegisters::count] = { REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
                                              REG_R9, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP };
    for (int i = 0; i < WalkRegisters::count; ++i)
    {
        out.value[i] = (uint64_t) g[order[i]];
        out.known[i] = true;
    }
}

// A return into the C library's signal trampoline: the interrupted registers lie in the
// ucontext right at the stack pointer.
bool stepThroughSignalFrame (const Cursor& c, const WalkLimits& lim, Cursor& caller) noexcept
{
    // A zero trampoline address turns this step off.
    if (lim.sigreturnTrampoline == 0 || c.regs.value[regRa] != lim.sigreturnTrampoline)
        return false;
    greg_t g[NGREG];
    if (! safeRead (c.regs.value[regSp] + offsetof (ucontext_t, uc_mcontext.gregs), g, sizeof (g)))
        return false;
    caller = Cursor();
    registersFromGregs (g, caller.regs);
    // The saved rip is the interrupted instruction, not a return address.
    caller.exactPc = true;
    return true;
}
} // namespace

void registersFromContext (const ucontext_t& uc, WalkRegisters& out) noexcept
{
    registersFromGregs (uc.uc_mcontext.gregs, out);
}

// A word counts as a return address when it points into executable memory and the bytes just
// before it decode as a call: E8 with a 4-byte offset, or an FF /2 indirect call of 2 to 7 bytes
// that ends right at the word.
bool looksLikeReturnAddress (const MapsSnapshot& maps, uint64_t word) noexcept
{
    if (! isCode (maps, word))
        return false;
    uint8_t b[8]; // b[7] is the byte just before word
    if (! safeRead (word - sizeof (b), b, sizeof (b)))
        return false;
    // b[3] is five bytes before word, where the opcode of a call rel32 would be.
    if (b[3] == 0xE8) // call rel32
        return true;
    // Each length puts the opcode exactly len bytes back; for example, len 3 needs b[5] to be FF
    // and a decoded length of 3, as in FF 50 08.
    for (int len = 2; len <= 7; ++len)
        if (indirectCallLength (b + 8 - len, len) == len)
            return true;
    return false;
}

// Bounds the walk to the mapping that holds sp, from sp upward; a nonzero ceiling between low and
// the mapping's top lowers high to it.
bool stackSpan (const MapsSnapshot& maps, uint64_t sp, uint64_t ceiling, uint64_t& low, uint64_t& high) noexcept
{
    if (! maps.stackBounds (sp, low, high))
        return false;
    low = low > sp ? low : sp;
    if (ceiling != 0 && ceiling > low && ceiling < high)
        high = ceiling;
    return true;
}

// Fills out.frames with the starting pc and rsp, then one entry per caller found, each tagged with
// how it was found. It stops at maxFrames, at the outermost frame, at a failed step, at a stack
// pointer that does not rise, or after more than 8 signal frames.
void walkStack (const WalkRegisters& start, bool startIsExact, const WalkLimits& lim, StackWalkResult& out) noexcept
{
    out.count = 0;
    out.reachedOutermost = false;
    // Without a known pc there is no first frame, and without maps no step is possible.
    if (lim.maps == nullptr || ! start.known[regRa])
        return;
    Cursor c;
    c.regs = start;
    c.exactPc = startIsExact;
    out.frames[out.count++] = { c.regs.value[regRa], c.regs.value[regSp], c.exactPc, FrameTrust::context };

    Span span;
    // Without a readable stack, only the first frame is recorded.
    bool haveStack = c.regs.known[regSp] && stackSpan (*lim.maps, c.regs.value[regSp], lim.stackCeiling, span.low, span.high);
    int signalFrames = 0;
    while (out.count < StackWalkResult::maxFrames && haveStack)
    {
        Cursor caller;
        if (stepThroughSignalFrame (c, lim, caller))
        {
            // The interrupted code may run on another stack (the handler ran on an alternate one).
            if (++signalFrames > maxSignalFrames)
                break;
            haveStack = stackSpan (*lim.maps, caller.regs.value[regSp], lim.stackCeiling, span.low, span.high);
            c = caller;
            out.frames[out.count++] = { c.regs.value[regRa], c.regs.value[regSp], true, FrameTrust::context };
            continue;
        }

        // A jump into memory that is not code (a call through a bad pointer) leaves the
        // caller's return address on top of the stack: scan rather than trust rbp.
        const bool pcIsCode = isCode (*lim.maps, lookupPc (c));
        FrameTrust trust = FrameTrust::unwindTable;
        // Unwind tables are tried first, then the rbp chain, then the scan; a pc outside code goes
        // straight to the scan.
        Step s = pcIsCode ? stepByUnwindTable (c, lim, span, caller) : Step::none;
        if (s == Step::outermost)
        {
            out.reachedOutermost = true;
            break;
        }
        if (s == Step::none && pcIsCode)
        {
            s = stepByFramePointer (c, lim, span, caller);
            trust = FrameTrust::framePointer;
        }
        if (s == Step::none)
        {
            s = stepByScan (c, lim, span, caller);
            trust = FrameTrust::scan;
        }
        // Requiring rsp to rise strictly on each step keeps the walk from looping.
        if (s != Step::found || caller.regs.value[regSp] <= c.regs.value[regSp])
            break;
        c = caller;
        out.frames[out.count++] = { c.regs.value[regRa], c.regs.value[regSp], c.exactPc, trust };
    }
}

// Returns the sa_restorer of sig's current action, or 0 when sigaction fails.
uint64_t signalTrampolineFor (int sig) noexcept
{
    struct sigaction current {};
    if (::sigaction (sig, nullptr, &current) != 0)
        return 0;
    return (uint64_t) current.sa_restorer;
}
} // namespace crashplatform
