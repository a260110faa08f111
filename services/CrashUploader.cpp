#include "services/CrashUploader.h"

#include "product/ProductInfo.h"
#include "services/CrashFilter.h"
#include "services/FileText.h"
#include "services/LogFolder.h"
#include "services/ProductLinks.h"
#include "services/ServiceHooks.h"

#include <atomic>
#include <cerrno>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The uploader thread is detached and may still be inside a request while the host exits and
// static destructors run. It therefore uses nothing of JUCE but strings, files, directory
// iteration, URLs and streams: no message manager, no singletons or string pools, no JUCE
// threads. Everything else it needs (os_info, folders) is worked out before it starts.

namespace
{
// One flag per plug-in file (internal linkage: a second copy of the module has its own).
std::atomic<bool> uploaderStarted { false };

juce::String crashFilePrefix()
{
    return juce::String ("PardelAudio_") + product::identifier + "_";
}

// A crash file of ours: a regular file (no symbolic link) with exactly one link. A link of either
// kind named like a crash file could stand for any file of the user; it is left where it is.
bool isOwnCrashFile (const juce::File& f, struct stat& st)
{
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode) && st.st_nlink == 1;
}

juce::Time modificationTime (const struct stat& st)
{
    return juce::Time (static_cast<juce::int64> (st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

// Reads a crash file of 1..maxBytes bytes, checked again on the open descriptor (the name may
// have been replaced since the folder was listed).
bool readCrashFile (const juce::File& f, juce::int64 maxBytes, std::string& data)
{
    return readOutsideFile (f, static_cast<size_t> (maxBytes), data, true) == OutsideFileRead::loaded && ! data.empty();
}

// The host program's file name, from the link /proc/self/exe (the framework's lookup builds a
// string of the link's bytes unchecked); empty when it cannot be read as well-formed UTF-8.
juce::String hostProgramName()
{
    char buffer[4096];
    const auto n = ::readlink ("/proc/self/exe", buffer, sizeof (buffer));
    if (n <= 0 || static_cast<size_t> (n) >= sizeof (buffer))
        return {};

    std::string_view path (buffer, static_cast<size_t> (n));
    const auto slash = path.rfind ('/');
    juce::String name;
    if (! textFromOutsideBytes (slash == std::string_view::npos ? path : path.substr (slash + 1), name))
        return {};
    return name;
}

bool post (const juce::URL& url, const juce::String& extraHeaders, int timeoutMs)
{
    int status = 0;

    // No redirects, and a redirect answer (3xx) is a failure: the framework's HTTP client would follow
    // one from https to plain http and send the report in clear text, and a redirected POST may be
    // re-sent as a GET without its body, whose final status would report a delivery that never happened.
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withExtraHeaders (extraHeaders)
                             .withConnectionTimeoutMs (timeoutMs)
                             .withStatusCode (&status)
                             .withNumRedirectsToFollow (0);

    auto stream = url.createInputStream (options);
    return stream != nullptr && status >= 200 && status <= 299;
}

constexpr size_t timestampLength = 19;

// "YYYY-MM-DD_HH-MM-SS", the form of the crash handler's timestamps.
bool hasTimestampShape (std::string_view ts)
{
    if (ts.size() != timestampLength)
        return false;
    for (size_t i = 0; i < timestampLength; ++i)
    {
        const bool ok = (i == 4 || i == 7 || i == 13 || i == 16) ? ts[i] == '-'
                      : (i == 10)                                ? ts[i] == '_'
                                                                 : (ts[i] >= '0' && ts[i] <= '9');
        if (! ok)
            return false;
    }
    return true;
}

void appendEscapedUnit (std::string& out, unsigned int unit)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(unit >> shift) & 0xf];
}

// A JSON string literal: quotes, backslashes and the usual control characters escaped by name,
// everything else outside printable ASCII as \uXXXX (UTF-16 units).
void appendJsonString (std::string& out, const juce::String& text)
{
    out += '"';
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = static_cast<juce::uint32> (p.getAndAdvance());
        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c >= 32 && c < 127)
                    out += static_cast<char> (c);
                else if (c >= 0x10000)
                {
                    appendEscapedUnit (out, 0xd800 + ((c - 0x10000) >> 10));
                    appendEscapedUnit (out, 0xdc00 + ((c - 0x10000) & 0x3ff));
                }
                else
                    appendEscapedUnit (out, c);
                break;
        }
    }
    out += '"';
}

// The folder is listed with the system's own calls: any program can name a file there, and the
// framework's directory iterator builds each name as a string that it sizes wrongly for an
// over-long UTF-8 sequence (a heap overflow). Only the exact names the crash handler writes
// (crashFileKind) are crash files of ours; any other name, in another case too, is left alone.
template <typename Fn>
void forEachCrashFile (const juce::File& folder, Fn&& fn)
{
    DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return;

    while (const auto* entry = ::readdir (dir))
    {
        const std::string_view name (entry->d_name);
        const auto kind = crashupload::crashFileKind (name);
        juce::String text;
        if (kind == crashupload::CrashFileKind::none || ! textFromOutsideBytes (name, text))
            continue;

        const auto f = folder.getChildFile (text);
        struct stat st {};
        if (isOwnCrashFile (f, st))
            fn (f, st, kind);
    }
    ::closedir (dir);
}
} // namespace

void startCrashReportUploader (const juce::String& appVersion)
{
    // Called on every editor open: the crash handler names its files with the offset of now.
    crash::refreshUtcOffset();

    if (auto& hook = serviceHooks().startCrashReportUploader)
    {
        hook (appVersion);
        return;
    }

    if (uploaderStarted.load())
        return;

    crashupload::startUploaderOnce (crashupload::productSettings (appVersion));
}

namespace crashupload
{
UploadSettings productSettings (const juce::String& appVersion)
{
    UploadSettings s;
    s.appVersion = appVersion;
    s.logFolder = folders::getLogFolder();
    s.serviceBase = productlinks::crashServiceBase();
    s.consentRoots = ConsentRoots::system();
    s.osInfo = makeOsInfo (juce::SystemStats::getOperatingSystemName(), hostProgramName());
    return s;
}

juce::String makeOsInfo (const juce::String& osName, const juce::String& hostProgram)
{
    auto text = osName;
    if (hostProgram.isNotEmpty())
        text << " | host: " << hostProgram;
    return text.substring (0, 250);
}

juce::String makeReportJson (const juce::String& crashText, const juce::String& timestamp,
                             const juce::String& appVersion, const juce::String& osInfo)
{
    // Written by hand in the framework's multi-line JSON layout (two-space indent, CR LF), so
    // that the thread needs no DynamicObject or Identifier (and with them no global string pool).
    const std::pair<const char*, juce::String> members[] = {
        { "app_name", product::identifier },
        { "crash_text", crashText },
        { "timestamp", timestamp },
        { "user_email", "anonymous" },
        { "app_version", appVersion.isNotEmpty() ? appVersion : juce::String ("unknown") },
        { "os_info", osInfo },
    };

    std::string json ("{\r\n");
    json.reserve (crashText.getNumBytesAsUTF8() + 1024);
    for (size_t i = 0; i < std::size (members); ++i)
    {
        json += "  \"";
        json += members[i].first;
        json += "\": ";
        appendJsonString (json, members[i].second);
        json += (i + 1 < std::size (members) ? ",\r\n" : "\r\n");
    }
    json += "}";
    return juce::String (json.data(), json.size());
}

CrashFileKind crashFileKind (std::string_view name)
{
    const auto prefix = crashFilePrefix().toStdString();
    if (name.size() <= prefix.size() + timestampLength || name.compare (0, prefix.size(), prefix) != 0
        || ! hasTimestampShape (name.substr (prefix.size(), timestampLength)))
        return CrashFileKind::none;

    const auto ending = name.substr (prefix.size() + timestampLength);
    if (ending == "_crash.txt")
        return CrashFileKind::report;
    if (ending == ".dmp")
        return CrashFileKind::dump;
    if (ending == ".dmp.sent")
        return CrashFileKind::sentDump;
    if (ending == "_crash.txt.partial" || ending == ".dmp.partial" || ending == "_crash.txt.foreign")
        return CrashFileKind::other;
    return CrashFileKind::none;
}

juce::String crashTimestampFromFileName (const juce::File& file)
{
    const auto parts = juce::StringArray::fromTokens (file.getFileNameWithoutExtension(), "_", "");
    if (parts.size() < 4)
        return {};
    return parts[2] + "_" + parts[3];
}

juce::String originalTimestampParameter (const juce::File& dump)
{
    const auto ts = crashTimestampFromFileName (dump);
    return hasTimestampShape (ts.toStdString()) ? ts : juce::String();
}

bool readCrashReportText (const juce::File& report, juce::String& text)
{
    std::string bytes;
    return readCrashFile (report, maxReportBytes, bytes) && textFromOutsideBytes (bytes, text);
}

bool uploadCrashReport (const juce::File& report, const UploadSettings& settings)
{
    // A report that cannot be read as text of ours stays where it is, unsent.
    juce::String text;
    if (! readCrashReportText (report, text) || text.isEmpty())
        return false;

    const auto json = makeReportJson (text, crashTimestampFromFileName (report), settings.appVersion, settings.osInfo);
    const auto url = juce::URL (settings.serviceBase + "/api/crash/report").withPOSTData (json);

    return post (url, "Content-Type: application/json\r\n", 10000);
}

bool uploadMinidump (const juce::File& dump, const UploadSettings& settings)
{
    std::string data;
    if (! readCrashFile (dump, maxDumpBytes, data))
        return false;

    juce::MemoryOutputStream compressed (256);
    {
        juce::GZIPCompressorOutputStream gzip (compressed, -1, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        if (! gzip.write (data.data(), data.size()))
            return false;
        gzip.flush();
    }   // the compressor completes the gzip stream when it is destroyed

    const auto size = static_cast<juce::int64> (compressed.getDataSize());
    if (size <= 0 || size > maxCompressedDumpBytes)
        return false;

    std::string().swap (data);

    // The query is written out here: the framework leaves out the '=' of an empty value, and the
    // service expects "orig_ts=" even then.
    const auto address = settings.serviceBase + "/api/crash/minidump"
                         + "?app_name=" + juce::URL::addEscapeChars (product::identifier, true)
                         + "&orig_ts=" + juce::URL::addEscapeChars (originalTimestampParameter (dump), true);
    const auto url = juce::URL::createWithoutParsing (address).withPOSTData (compressed.getMemoryBlock());

    return post (url, "Content-Type: application/octet-stream\r\n", 20000);
}

void uploadPendingCrashFiles (const UploadSettings& settings)
{
    crash::refreshUtcOffset();

    const auto& folder = settings.logFolder;
    if (folder == juce::File() || ! folder.isDirectory())
        return;

    const bool consent = resolveCrashConsent (product::identifier, settings.consentRoots);

    const auto now = juce::Time::getCurrentTime();
    const auto cutoff = now - juce::RelativeTime::days (30.0);
    const auto emptyCutoff = now - juce::RelativeTime::minutes (static_cast<double> (emptyFileGraceMinutes));

    juce::Array<juce::File> reports, dumps;

    forEachCrashFile (folder, [&] (const juce::File& f, const struct stat& st, CrashFileKind kind)
    {
        const auto modified = modificationTime (st);

        if (st.st_size == 0)
        {
            // Another process may have just created it and still be writing its crash files.
            if (modified < emptyCutoff)
                (void) f.deleteFile();
            return;
        }

        if (modified < cutoff)
            (void) f.deleteFile();
        else if (kind == CrashFileKind::report)
            reports.add (f);
        else if (kind == CrashFileKind::dump)
            dumps.add (f);
    });

    if (consent)
    {
        reports.sort();
        dumps.sort();

        int sent = 0;
        for (int i = reports.size(); --i >= 0 && sent < 3;)
        {
            if (uploadCrashReport (reports.getReference (i), settings))
            {
                (void) reports.getReference (i).deleteFile();
                ++sent;
            }
        }

        for (int i = dumps.size(); --i >= 0;)
        {
            const auto& dump = dumps.getReference (i);
            if (uploadMinidump (dump, settings))
            {
                (void) dump.moveFileTo (folder.getChildFile (dump.getFileName() + ".sent"));
                break;
            }
        }
    }

    // Keep the three newest minidumps, sent or not.
    juce::Array<juce::File> kept;
    forEachCrashFile (folder, [&] (const juce::File& f, const struct stat&, CrashFileKind kind)
    {
        if (kind == CrashFileKind::dump || kind == CrashFileKind::sentDump)
            kept.add (f);
    });

    if (kept.size() > 3)
    {
        kept.sort();
        for (int i = 0; i < kept.size() - 3; ++i)
            (void) kept.getReference (i).deleteFile();
    }
}

bool startUploaderOnce (UploadSettings settings)
{
    bool expected = false;
    if (! uploaderStarted.compare_exchange_strong (expected, true))
        return false;

    try
    {
        std::thread ([s = std::move (settings)]
                     {
                         try
                         {
                             uploadPendingCrashFiles (s);
                         }
                         catch (...)
                         {
                         }
                     })
            .detach();
        return true;
    }
    catch (...)
    {
        return false;   // no thread: no second attempt in this process
    }
}
} // namespace crashupload
