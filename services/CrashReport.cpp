/*
 * Builds the plain-text crash report for one event: a header, the minidump outcome, the exception
 * details, the fault module, the attribution of the crash to this plug-in or to foreign code, the
 * registers with a symbolized stack trace, and the loaded modules. writeCrashReport turns the maps
 * snapshot and the walked frames into AttributionFacts, which attributeCrash judges.
 * scanStackForOwnCode adds one more signal: whether any stack word still points into this
 * plug-in's code. The frame table and the symbol buffer are file-scope statics, so only one report
 * may be written at a time.
 */
#include "services/CrashReport.h"

#include "services/platform/ElfInfo.h"
#include "services/platform/SafeMemory.h"
#include "services/platform/SignalSafeIo.h"
#include "services/platform/StackWalk.h"

#include <new>
#include <unistd.h>

namespace crash
{
using namespace crashplatform;

// The crash is own when the resolved fault pc lies in the own module, or else at the first frame
// whose module is the own one. ownIndex stays negative when the fault pc decided it. Without a
// known own module, or with nothing resolved, the result is "ambiguous".
Attribution attributeCrash (const AttributionFacts& f) noexcept
{
    Attribution a;
    a.ownFound = f.faultResolved && f.ownKnown && f.faultInOwn;
    bool anyResolved = f.faultResolved, allResolved = true;
    // The loop stops at the first own frame, so allResolved is complete only on the foreign
    // branch, where every frame was visited.
    for (int i = 0; i < f.frameCount && ! a.ownFound; ++i)
    {
        const int m = f.frameModule != nullptr ? f.frameModule[i] : -1;
        if (m < 0)
        {
            allResolved = false;
            continue;
        }
        anyResolved = true;
        if (f.ownKnown && m == f.ownModule)
        {
            a.ownFound = true;
            a.ownIndex = i;
        }
    }

    if (f.ownKnown && ! a.ownFound && anyResolved)
    {
        a.foreign = true;
        a.via = f.synthetic ? "stack modules (abort)" : f.faultResolved ? "fault pc module" : "stack modules (pc unresolved)";
        // Example: fault resolved, all 5 frames resolved, the walk ends in thread start and the
        // scan returns 0, so the result is certain. A scan result of -1 (unreadable) or 1 (own
        // code found) leaves the confidence low.
        a.certain = f.faultResolved && allResolved && f.frameCount >= 3 && f.frameCount <= 127 && f.endsInThreadStart
                    && f.scanResult == 0;
    }
    else if (a.ownFound)
    {
        a.certain = true;
        if (a.ownIndex < 0)
            a.via = "own frame on stack (fault pc)";
        else
        {
            TextBuf (a.viaBuffer, sizeof (a.viaBuffer)).str ("own frame on stack (#").dec (a.ownIndex).chr (')');
            a.via = a.viaBuffer;
        }
    }
    else
        a.via = "ambiguous";
    return a;
}

// A zero address never maps to a module. The true flag asks for a code mapping, unlike the
// report's fault-module lookup.
int moduleOfCodeAddress (const MapsSnapshot& maps, uint64_t p) noexcept
{
    return p == 0 ? -1 : maps.moduleOf (p, true);
}

// Reads the stack span around sp (aligned down to 8) in 512-byte chunks and looks for any 8-byte
// word that points into the own module but is not one of the excluded handler addresses. It
// returns 1 on such a word and 0 when there is none. It returns -1 when the own module is unknown,
// the span is missing, empty or over 1 MiB, or a chunk is unreadable.
int scanStackForOwnCode (const MapsSnapshot& maps, uint64_t sp, uint64_t ownBase, uint64_t ownSize,
                         const uint64_t* excluded, int numExcluded, uint64_t ceiling) noexcept
{
    if (ownBase == 0 || ownSize == 0)
        return -1;
    uint64_t low = 0, high = 0;
    if (! stackSpan (maps, sp & ~(uint64_t) 7, ceiling, low, high) || low >= high || high - low > 0x100000)
        return -1;
    sp = low;
    uint64_t words[64];
    for (uint64_t p = sp; p < high; p += sizeof (words))
    {
        // The last chunk may be short. With 100 bytes left, n is 100, so 12 words are tested and
        // the trailing 4 bytes are ignored.
        const uint64_t n = high - p < sizeof (words) ? high - p : sizeof (words);
        if (! safeRead (p, words, (size_t) n))
            return -1;
        for (uint64_t k = 0; k < n / 8; ++k)
        {
            const uint64_t v = words[k];
            if (v < ownBase || v >= ownBase + ownSize)
                continue;
            bool isHandler = false;
            for (int e = 0; e < numExcluded; ++e)
                isHandler = isHandler || v == excluded[e];
            if (! isHandler)
                return 1;
        }
    }
    return 0;
}

namespace
{
// Returns the text after the last '/', or the whole string when there is none: "/a/b.so" gives
// "b.so", and a trailing slash gives "".
const char* fileNameOf (const char* path) noexcept
{
    const char* name = path;
    for (const char* p = path; *p != 0; ++p)
        if (*p == '/')
            name = p + 1;
    return name;
}

// There are four cases: written (noting a retry after either an oversize first attempt or a
// first-attempt error), failed without retry, retry failed after an oversize first attempt, and
// both attempts failed. A firstSize >= 0 marks the oversize case.
void writeMinidumpLine (FileWriter& w, const MinidumpOutcome& o)
{
    const char* call = o.failedCall != nullptr ? o.failedCall : "?";
    w.str ("Minidump:    ");
    if (o.written)
    {
        w.str (o.fileName).str (" (").dec (o.size).str (" bytes");
        if (o.retried && o.firstSize >= 0)
            w.str (", conservative retry; first attempt ").dec (o.firstSize).str (" bytes");
        else if (o.retried)
            w.str (", conservative retry; first attempt error 0x").hex (o.firstError, 8);
        w.str (")\n");
    }
    else if (! o.retried)
        w.str ("not written (").str (call).str (" error ").udec (o.error).str (" / 0x").hex (o.error, 8).str (")\n");
    else if (o.firstSize >= 0)
        w.str ("not written (oversize first attempt ").dec (o.firstSize).str (" bytes; retry failed (").str (call)
            .str (" error ").udec (o.error).str (" / 0x").hex (o.error, 8).str ("))\n");
    else
        w.str ("not written (").str (call).str (" error ").udec (o.firstError).str (" / 0x").hex (o.firstError, 8)
            .str ("; conservative retry also failed (error 0x").hex (o.error, 8).str ("))\n");
}

// Maps the first fault parameter to text. Any value other than 0, 1 or 8 is reported as "other".
const char* accessText (uint64_t kind) noexcept
{
    return kind == 0 ? "read" : kind == 1 ? "write" : kind == 8 ? "execute (DEP)" : "other";
}

// One report at a time (the filter's busy flag): the writer and the per-frame table live here,
// not on a possibly small signal stack.
int frameModules[CrashFacts::maxFrames];
// Shared by every frame of the trace and overwritten per frame.
char symbolName[256];
} // namespace

CrashReportResult writeCrashReport (const char* workPath, const char* timestamp, const CrashEvent* event,
                                    const MinidumpOutcome& outcome, const CrashFacts& facts,
                                    const ReportContext& st) noexcept
{
    // Returned unchanged, both flags as constructed, when the report file cannot be created.
    CrashReportResult result;
    const int fd = openExclusive (workPath);
    if (fd < 0)
        return result;
    const MapsSnapshot& maps = *facts.maps;
    const bool haveMaps = facts.mapsValid;

    // The writer's 4 KiB buffer stays off the (possibly small) signal stack.
    alignas (FileWriter) static unsigned char writerStorage[sizeof (FileWriter)];
    // Placement new into static storage. No destructor runs, so the explicit flush before close is
    // what commits the buffered text.
    FileWriter& w = *new (writerStorage) FileWriter (fd);

    w.str ("Pardel Audio Crash Report\n").str ("========================\n");
    w.str ("Application: ").str (st.appName).str ("\n");
    w.str ("App Build:   ").str (st.appBuild).str ("\n");
    w.str ("Timestamp:   ").str (timestamp).str ("\n");
    writeMinidumpLine (w, outcome);

    if (event != nullptr)
    {
        w.str ("Exception code:    0x").hex (event->code, 8).str ("\n");
        w.str ("Exception address: 0x").hex (event->address, 16).str ("\n");
        w.str ("Exception flags:   0x").hex (event->flags, 8).str ("\n");
        if (event->synthetic)
            w.str ("Cause:             abort() / std::terminate (synthetic 0x").hex (event->code, 8)
                .str (" raised by the crash handler)\n");
        if (event->fromTerminate)
            w.str ("Context:           std::terminate has no fault context: the registers below are the crash "
                   "handler's own\n");
        // Access type and fault address are given only for real SIGSEGV/SIGBUS events with at
        // least two parameters, never for the synthetic abort code.
        if (! event->synthetic && (event->signo == SIGSEGV || event->signo == SIGBUS) && event->numParams >= 2)
        {
            w.str ("Access type:       ").str (accessText (event->params[0])).str ("\n");
            w.str ("Fault address:     0x").hex (event->params[1], 16).str ("\n");
        }
    }

    // Fault module: any mapping of a module (no executable test).
    const uint64_t faultPc = facts.frameCount > 0 ? facts.frames[0].pc : (event != nullptr ? event->address : 0);
    const int faultModule = haveMaps && faultPc != 0 ? maps.moduleOf (faultPc, false) : -1;
    // The own module is found by the base address of its first mapping.
    const int ownIndex = haveMaps && st.ownModule != 0 ? maps.moduleWithBase (st.ownModule) : -1;
    w.str ("Fault module: ").text (faultModule >= 0 ? maps.module (faultModule).path : "unknown").str ("\n");

    AttributionFacts af;
    af.ownKnown = ownIndex >= 0;
    af.ownModule = ownIndex;
    af.synthetic = event != nullptr && event->synthetic;
    af.faultResolved = faultModule >= 0;
    af.faultInOwn = af.ownKnown && faultModule == ownIndex;
    af.frameCount = facts.frameCount;
    for (int i = 0; i < facts.frameCount; ++i)
        frameModules[i] = haveMaps ? moduleOfCodeAddress (maps, facts.frames[i].lookup) : -1;
    af.frameModule = frameModules;
    // Thread-start evidence needs a cleanly ended walk. The last frame must lie in the C library's
    // module or within 64 bytes after the executable's entry point.
    if (facts.walkEndedCleanly && facts.frameCount > 0 && haveMaps)
    {
        const CrashFrame& last = facts.frames[facts.frameCount - 1];
        const int m = frameModules[facts.frameCount - 1];
        const bool inLibc = m >= 0 && st.libcBase != 0 && maps.module (m).base == st.libcBase;
        const bool atEntry = st.programEntry != 0 && last.pc >= st.programEntry && last.pc < st.programEntry + 64;
        af.endsInThreadStart = inLibc || atEntry;
    }
    // The argument area's start is passed as the ceiling, so the kernel's argument and environment
    // strings are never read. Without maps the result is -1, which keeps the confidence low.
    af.scanResult = haveMaps ? scanStackForOwnCode (maps, facts.scanStart, st.ownModule, st.ownModuleSize, st.handlerCode,
                                                    st.numHandlerCode, st.argAreaStart)
                             : -1;

    const Attribution a = attributeCrash (af);
    w.str ("Attribution: ").str (a.foreign ? "FOREIGN" : "SELF").str ("\n");
    w.str ("Attribution via: ").str (a.via).str ("\n");
    w.str ("Attribution confidence: ").str (a.certain ? "certain" : "low").str ("\n");
    // The flag is set only when the attribution is both foreign and certain.
    result.foreignCertain = a.foreign && a.certain;

    if (event != nullptr && event->context != nullptr)
    {
        // The register names and indices assume the x86-64 gregs layout.
        const greg_t* g = event->context->uc_mcontext.gregs;
        w.str ("\nRegisters (x64):\n");
        const struct { const char* name; int reg; } regs[] = { { "RIP", REG_RIP }, { "RSP", REG_RSP }, { "RBP", REG_RBP },
                                                               { "RAX", REG_RAX }, { "RBX", REG_RBX }, { "RCX", REG_RCX },
                                                               { "RDX", REG_RDX } };
        for (const auto& r : regs)
            w.str ("  ").str (r.name).str (" = 0x").hex ((uint64_t) g[r.reg], 16).str ("\n");

        w.str ("\nStack trace:\n");
        for (int i = 0; i < facts.frameCount; ++i)
        {
            const CrashFrame& f = facts.frames[i];
            w.str ("  [").dec (i, 2).str ("] 0x").hex (f.pc, 16).str ("  ");
            const int m = haveMaps ? maps.moduleOf (f.lookup, false) : -1;
            uint64_t displacement = 0;
            // The symbol is looked up at f.lookup, but the printed offset is relative to f.pc.
            // With lookup one byte below pc and a displacement of 0x10, it prints + 0x11. Without
            // a symbol, the offset is from the module base.
            if (m >= 0 && findDynamicSymbol (maps.module (m).base, f.lookup, symbolName, sizeof (symbolName), displacement))
                w.text (symbolName).str (" + 0x").hex (displacement + (f.pc - f.lookup), 1).str ("\n");
            else if (m >= 0)
                w.text (fileNameOf (maps.module (m).path)).str (" + 0x").hex (f.pc - maps.module (m).base, 1).str ("\n");
            else
                w.str ("(unknown)\n");
        }
    }

    w.str ("\nLoaded modules:\n");
    if (haveMaps)
        for (int i = 0; i < maps.moduleCount() && i < 512; ++i)
        {
            const ModuleEntry& m = maps.module (i);
            w.str ("  0x").hex (m.base, 16).str (" + 0x").hex (m.end - m.base, 8).str ("  ").text (m.path).str ("\n");
        }
    w.flush();
    // Set once the file was created, whatever the writes did.
    result.reportWritten = true; // write errors only shorten the text
    ::close (fd);
    return result;
}
} // namespace crash
