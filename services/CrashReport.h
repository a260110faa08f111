#pragma once

// The plain-text crash report written next to the minidump, and the attribution of a crash to
// this plug-in file (SELF) or to another module (FOREIGN).

#include "services/CrashEvent.h"

namespace crash
{
struct CrashReportResult
{
    bool reportWritten = false;
    bool foreignCertain = false;
};

// What the attribution rules look at, gathered from the crash (no lookups of its own).
struct AttributionFacts
{
    bool ownKnown = false;        // this plug-in file's module was found in the memory map
    bool synthetic = false;       // abort() / std::terminate
    bool faultResolved = false;   // the fault address lies in a module
    bool faultInOwn = false;      // ... and that module is this plug-in file
    int frameCount = 0;
    const int* frameModule = nullptr; // per frame: module index of an executable mapping, -1 none
    int ownModule = -1;               // module index of this plug-in file
    bool endsInThreadStart = false;   // the walk ended cleanly in the C library or at the program's entry
    int scanResult = -1;              // scanStackForOwnCode
};

struct Attribution
{
    bool foreign = false;
    bool certain = false;
    int ownIndex = -1;
    bool ownFound = false;
    const char* via = "ambiguous"; // completes "Attribution via: %s"
    char viaBuffer[48] {};
};

Attribution attributeCrash (const AttributionFacts& facts) noexcept;

// Module index of an executable mapping holding p, or -1.
int moduleOfCodeAddress (const crashplatform::MapsSnapshot& maps, uint64_t p) noexcept;

// 1: a value pointing into [ownBase, ownBase + ownSize) other than the handlers' own code
// addresses lies on the stack from sp to the end of its mapping (or to ceiling, when that lies
// inside it); 0: none; -1: no scan possible (module unknown, sp outside a mapping, farther than
// 1 MiB from its end, or unreadable).
int scanStackForOwnCode (const crashplatform::MapsSnapshot& maps, uint64_t sp, uint64_t ownBase, uint64_t ownSize,
                         const uint64_t* excluded, int numExcluded, uint64_t ceiling = 0) noexcept;

// What the report takes from the installed handler: the names it prints, the addresses the
// attribution needs (0 when unknown) and the handlers' own code addresses, which the stack scan
// never counts as this plug-in's.
struct ReportContext
{
    const char* appName = "";
    const char* appBuild = "";
    uint64_t ownModule = 0;      // base address of this plug-in file's first mapping
    uint64_t ownModuleSize = 0;
    uint64_t libcBase = 0;       // first mapping of the C library
    uint64_t programEntry = 0;   // the executable's entry point
    uint64_t argAreaStart = 0;   // the kernel's argument strings: the scan's ceiling
    const uint64_t* handlerCode = nullptr;
    int numHandlerCode = 0;
};

CrashReportResult writeCrashReport (const char* workPath, const char* timestamp, const CrashEvent* event,
                                    const MinidumpOutcome& outcome, const CrashFacts& facts,
                                    const ReportContext& context) noexcept;
} // namespace crash
