#pragma once

#include "services/CrashConsent.h"

#include <juce_core/juce_core.h>

#include <string_view>

// Sends the crash handler's pending reports and one minidump to the maker's crash-report service
// from a detached background thread, and tidies the log folder.

// Starts the uploader once per plug-in file and process; later calls do nothing. appVersion is the
// text the editor passes, e.g. "1.2.3 (VST3)". Goes to serviceHooks().startCrashReportUploader
// instead when a test set it.
void startCrashReportUploader (const juce::String& appVersion);

namespace crashupload
{
inline constexpr juce::int64 maxReportBytes = 1024 * 1024;            // larger reports stay unsent
inline constexpr juce::int64 maxDumpBytes = 0x4000000;                // 64 MiB
inline constexpr juce::int64 maxCompressedDumpBytes = 0x1400000;      // 20 MiB
inline constexpr int emptyFileGraceMinutes = 10;                      // younger 0-byte files may still be written

// Everything one run needs, worked out before the thread starts so that the thread itself only
// touches files, URLs and streams.
struct UploadSettings
{
    juce::String appVersion;
    juce::File logFolder;
    juce::String serviceBase;     // without trailing slash
    ConsentRoots consentRoots;
    juce::String osInfo;
};

// The settings of the product: the real log folder, the built-in service base, the real consent
// folders and this process's os_info text.
UploadSettings productSettings (const juce::String& appVersion);

// "Linux" + " | host: " + the host program's file name (when there is one), cut to 250 characters.
juce::String makeOsInfo (const juce::String& osName, const juce::String& hostProgram);

// One whole run over the log folder (blocking). Refreshes the crash handler's UTC offset first.
void uploadPendingCrashFiles (const UploadSettings& settings);

// The JSON text of one report upload.
juce::String makeReportJson (const juce::String& crashText, const juce::String& timestamp,
                             const juce::String& appVersion, const juce::String& osInfo);

// The text of a report file as the upload sends it: false (the file is left alone) for anything
// but a regular file with one link of 1 byte to 1 MiB of well-formed UTF-8 without a zero byte.
bool readCrashReportText (const juce::File& report, juce::String& text);

bool uploadCrashReport (const juce::File& report, const UploadSettings& settings);
bool uploadMinidump (const juce::File& dump, const UploadSettings& settings);

// What a file of the log folder is, told by its exact name as the crash handler writes it:
// "PardelAudio_TolvaneVintrey_" + a timestamp "YYYY-MM-DD_HH-MM-SS" + one of the endings below, in
// exactly this case. Any other name is none: never sent, moved or deleted.
enum class CrashFileKind
{
    none,
    report,     // "_crash.txt"
    dump,       // ".dmp"
    sentDump,   // ".dmp.sent"
    other       // "_crash.txt.partial", ".dmp.partial", "_crash.txt.foreign": only tidied by age
};
CrashFileKind crashFileKind (std::string_view name);

// "PardelAudio_TolvaneVintrey_2025-05-02_14-03-09_crash.txt" -> "2025-05-02_14-03-09"; "" for a
// name with fewer than four "_"-separated parts.
juce::String crashTimestampFromFileName (const juce::File& file);

// The orig_ts value: the timestamp when it has the shape "YYYY-MM-DD_HH-MM-SS", else "".
juce::String originalTimestampParameter (const juce::File& dump);

// startCrashReportUploader with given settings; shares the once-per-process flag. Returns whether
// this call started the thread.
bool startUploaderOnce (UploadSettings settings);
} // namespace crashupload
