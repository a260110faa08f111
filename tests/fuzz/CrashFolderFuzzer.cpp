// The crash folder: any program on the machine can put files into it. Each input line is one
// folder entry: its first byte gives the entry's kind and age, the rest up to a tab is its name, as
// raw bytes (any but '/' and zero), and a file that is not empty holds the raw bytes after the tab
// (without a tab: the name's bytes). The entries are made in
// a fresh log folder, the report reader reads each, and the uploader's run tidies the folder with
// consent off (so nothing is ever sent); the timestamp readers see every well-formed name.
//
// Invariants: the report reader gives the text of exactly the regular, singly linked, non-empty
// files of well-formed UTF-8 without a zero byte (so a report with one is never sent, and never
// deleted as sent); a timestamp is empty or taken from the name, and orig_ts is empty or has the
// shape "YYYY-MM-DD_HH-MM-SS"; after the run no crash file is older than 30 days, no empty crash
// file is older than the grace period, at most three minidumps remain and they are the newest;
// entries that are not crash files (the exact names the crash handler writes, in their case),
// folders, links of either kind and the files the links point at are left alone.
#include "fuzz/FuzzSupport.h"
#include "services/CrashUploader.h"
#include "services/FileText.h"

#include "product/ProductInfo.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
enum Kind : uint8_t
{
    ageMask = 3,    // 0 now, 1 twenty minutes old, 2 thirty-one days old, 3 a day in the future
    empty = 4,      // a file of 0 bytes (else a few bytes)
    symbolicLink = 8,   // a symbolic link to a file outside the folder
    folder = 16,    // a folder
    hardLink = 32,  // a second name of a file outside the folder
};

struct Entry
{
    std::string name;
    std::string content;
    uint8_t kind = 0;
};

crashupload::UploadSettings settings;
juce::File outside;   // what the links point at

std::string pathOf (const std::string& name)
{
    return settings.logFolder.getFullPathName().toStdString() + "/" + name;
}

bool exists (const std::string& path)
{
    struct stat st {};
    return ::lstat (path.c_str(), &st) == 0;
}

void setAge (const std::string& path, uint8_t age)
{
    const auto now = std::time (nullptr);
    const time_t offsets[] = { 0, -20 * 60, -31 * 24 * 3600, 24 * 3600 };
    const timespec times[2] = { { now + offsets[age], 0 }, { now + offsets[age], 0 } };
    (void) ::utimensat (AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool make (const Entry& e)
{
    const auto path = pathOf (e.name);
    if (e.kind & folder)
        return ::mkdir (path.c_str(), 0700) == 0;
    if (e.kind & symbolicLink)
        return ::symlink (outside.getFullPathName().toRawUTF8(), path.c_str()) == 0;
    if (e.kind & hardLink)
        return ::link (outside.getFullPathName().toRawUTF8(), path.c_str()) == 0;

    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = (e.kind & empty) != 0 || ::write (fd, e.content.data(), e.content.size()) == (ssize_t) e.content.size();
    ::close (fd);
    setAge (path, e.kind & ageMask);
    return ok;
}

// Names this file system takes: any bytes but '/' and zero.
std::vector<Entry> entriesFrom (const uint8_t* data, size_t size)
{
    std::vector<Entry> entries;
    std::map<std::string, bool> seen;
    size_t start = 0;

    while (start < size && entries.size() < 64)
    {
        const auto* nl = static_cast<const uint8_t*> (std::memchr (data + start, '\n', size - start));
        const size_t end = nl != nullptr ? (size_t) (nl - data) : size;
        if (end > start)
        {
            Entry e;
            e.kind = data[start] & 63;
            const std::string line (reinterpret_cast<const char*> (data + start + 1), end - start - 1);
            const auto tab = line.find ('\t');
            e.name = line.substr (0, tab);
            e.content = tab == std::string::npos ? e.name : line.substr (tab + 1);
            if (e.content.empty())
                e.kind |= empty;
            const bool usable = ! e.name.empty() && e.name.size() <= 200 && e.name != "." && e.name != ".."
                             && e.name.find ('/') == std::string::npos && e.name.find ('\0') == std::string::npos;
            if (usable && ! seen[e.name])
            {
                seen[e.name] = true;
                entries.push_back (e);
            }
        }
        start = end + 1;
    }

    return entries;
}

// The folder's entry of that name (never read as "~" or an absolute path); well-formed names only.
juce::File fileOf (const std::string& name)
{
    return juce::File (juce::String::fromUTF8 (pathOf (name).c_str()));
}

// The report reader on a made entry of a well-formed name: text exactly for a regular, singly
// linked file of 1 byte to 1 MiB whose bytes are well-formed UTF-8 (after an optional byte-order
// mark) with no zero byte anywhere, and then that text.
void checkReportReader (const Entry& e)
{
    std::string_view bytes (e.content);
    const bool regularFile = (e.kind & (symbolicLink | hardLink | folder)) == 0;
    const bool holdsBytes = (e.kind & empty) == 0 && ! bytes.empty();
    if (bytes.size() >= 3 && bytes.substr (0, 3) == "\xef\xbb\xbf")
        bytes.remove_prefix (3);
    const bool readable = regularFile && holdsBytes && bytes.find ('\0') == std::string_view::npos && isWellFormedUtf8 (bytes);

    juce::String text ("untouched");
    const bool read = crashupload::readCrashReportText (fileOf (e.name), text);
    TV_FUZZ_CHECK (read == readable, "report reader " << (int) read << " on '" << fileOf (e.name).getFileName() << "'");
    if (read)
        TV_FUZZ_CHECK (text == juce::String::fromUTF8 (bytes.data(), (int) bytes.size()), "report text of '" << fileOf (e.name).getFileName() << "'");
    else
        TV_FUZZ_CHECK (text == "untouched", "refused report text was changed");
}

// A crash file's name, exactly as the crash handler writes it: the prefix, a timestamp
// "YYYY-MM-DD_HH-MM-SS" and one of its endings, each in this case.
bool isCrashFileName (const std::string& name)
{
    static const std::regex form ("PardelAudio_TolvaneVintrey_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}"
                                  "(_crash\\.txt|_crash\\.txt\\.partial|_crash\\.txt\\.foreign|\\.dmp|\\.dmp\\.partial|\\.dmp\\.sent)");
    return std::regex_match (name, form);
}

void checkTimestamps (const std::string& name)
{
    const auto file = fileOf (name);
    const auto ts = crashupload::crashTimestampFromFileName (file);
    TV_FUZZ_CHECK (ts.isEmpty() || file.getFileNameWithoutExtension().contains (ts),
                   "timestamp '" << ts << "' of '" << file.getFileName() << "'");

    const auto orig = crashupload::originalTimestampParameter (file);
    if (orig.isEmpty())
        return;

    TV_FUZZ_CHECK (orig == ts && orig.length() == 19, "orig_ts '" << orig << "' of '" << file.getFileName() << "'");
    for (int i = 0; i < 19; ++i)
    {
        const auto c = orig[i];
        const bool ok = (i == 4 || i == 7 || i == 13 || i == 16) ? c == '-' : i == 10 ? c == '_' : (c >= '0' && c <= '9');
        TV_FUZZ_CHECK (ok, "orig_ts '" << orig << "'");
    }
}

bool endsWith (const std::string& s, const char* tail)
{
    const auto n = std::strlen (tail);
    return s.size() >= n && s.compare (s.size() - n, n, tail) == 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::setUp ("tv-fuzz-crashfolder");
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    settings.appVersion = "1.0.58 (fuzz)";
    settings.logFolder = home.getChildFile ("Logs");
    settings.osInfo = "Linux";
    settings.consentRoots.machineFolder = home.getChildFile ("machine");
    settings.consentRoots.userFolder = home.getChildFile ("user");
    (void) settings.consentRoots.userFolder.createDirectory();
    (void) getUserConsentFile (product::identifier, settings.consentRoots).replaceWithText ("send=no\r\n");

    // Consent is off, so no request is ever made; were it not, there is no service to reach.
    if (resolveCrashConsent (product::identifier, settings.consentRoots))
        std::abort();
    settings.serviceBase = "https://0.0.0.0:1";

    outside = home.getChildFile ("outside.dmp");
    (void) outside.replaceWithText ("not the uploader's");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Emptied with the system's calls: the framework's directory listing overflows the heap on a
    // name with an over-long UTF-8 sequence, which the last input may have left.
    std::error_code ignored;
    std::filesystem::remove_all (settings.logFolder.getFullPathName().toStdString(), ignored);
    (void) settings.logFolder.createDirectory();

    std::vector<Entry> made;
    for (auto& e : entriesFrom (data, size))
    {
        // The uploader reads timestamps only from the names it lists: well-formed UTF-8 (the
        // framework's strings mishandle other bytes, a heap overflow at their first copy).
        if (isWellFormedUtf8 (e.name))
            checkTimestamps (e.name);
        if (make (e))
        {
            made.push_back (e);
            if (isWellFormedUtf8 (e.name))
                checkReportReader (e);
        }
    }

    crashupload::uploadPendingCrashFiles (settings);

    std::vector<std::string> dumpsKept, dumpsGone;

    for (const auto& e : made)
    {
        const bool present = exists (pathOf (e.name));
        const bool crashFile = isCrashFileName (e.name) && (e.kind & (symbolicLink | hardLink | folder)) == 0;

        if (! crashFile)
        {
            TV_FUZZ_CHECK (present, "'" << e.name << "' is no crash file but was removed");
            continue;
        }

        const auto age = e.kind & ageMask;
        if (age == 2)
            TV_FUZZ_CHECK (! present, "'" << e.name << "' is older than 30 days but was kept");
        if ((e.kind & empty) != 0 && age == 1)
            TV_FUZZ_CHECK (! present, "'" << e.name << "' is empty and old but was kept");
        if ((e.kind & empty) != 0 || age == 2)
            continue;

        if (endsWith (e.name, ".dmp") || endsWith (e.name, ".dmp.sent"))
            (present ? dumpsKept : dumpsGone).push_back (e.name);
        else
            TV_FUZZ_CHECK (present, "'" << e.name << "' was removed");
    }

    TV_FUZZ_CHECK (dumpsKept.size() <= 3, (int) dumpsKept.size() << " minidumps kept");
    for (const auto& gone : dumpsGone)
        for (const auto& kept : dumpsKept)
            TV_FUZZ_CHECK (fileOf (gone) < fileOf (kept),
                           "'" << gone << "' removed while the older '" << kept << "' was kept");

    TV_FUZZ_CHECK (outside.loadFileAsString() == "not the uploader's", "a file outside the folder was changed");
    return 0;
}
