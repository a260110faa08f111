#include "services/CrashConsent.h"

#include "product/ProductInfo.h"
#include "services/FileText.h"
#include "services/LogFolder.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Consent files are a few lines; anything bigger is not one.
constexpr size_t maxConsentFileBytes = 64 * 1024;

char asciiLower (juce::juce_wchar c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : static_cast<char> (c);
}

// Case-insensitive for ASCII letters only, whatever locale the host has set.
bool equalsAsciiIgnoreCase (const juce::String& text, const char* word)
{
    auto p = text.getCharPointer();
    for (; *word != '\0'; ++word, ++p)
    {
        const auto c = *p;
        if (c == 0 || c > 127 || asciiLower (c) != *word)
            return false;
    }
    return *p == 0;
}

bool startsWithAsciiIgnoreCase (const juce::String& text, const char* prefix)
{
    auto p = text.getCharPointer();
    for (; *prefix != '\0'; ++prefix, ++p)
    {
        const auto c = *p;
        if (c == 0 || c > 127 || asciiLower (c) != *prefix)
            return false;
    }
    return true;
}

// The six blanks of the C locale (space, tab, LF, VT, FF, CR) taken off both ends, and nothing
// else. The framework's trim asks the C library, whose idea of a blank follows the host's locale:
// under a UTF-8 locale it takes off U+3000 and other Unicode spaces as well, so "send=no" followed
// by one would refuse there and say nothing under the "C" locale. The C locale's own blanks it
// takes off under every locale, and so does this.
juce::String trimCBlanks (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    size_t start = 0, end = text.getNumBytesAsUTF8();
    while (start < end && isCLocaleBlank (bytes[start]))
        ++start;
    while (end > start && isCLocaleBlank (bytes[end - 1]))
        --end;
    if (start == 0 && end == text.getNumBytesAsUTF8())
        return text;
    return juce::String::fromUTF8 (bytes + start, static_cast<int> (end - start));
}

bool isWellFormedProductId (const juce::String& app)
{
    if (app.isEmpty() || app.length() > 40)
        return false;

    for (auto p = app.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (! ok)
            return false;
    }
    return true;
}

ConsentRecord refusal()
{
    ConsentRecord r;
    r.found = true;
    r.send = false;
    return r;
}

// Writes the whole of bytes to fd; false on any failed or short write.
bool writeAll (int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const auto n = ::write (fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t> (n);
    }
    return true;
}

// Replaces file with bytes so that nothing is lost on any failure (a full disk, a folder that
// went away): the new text is written into a fresh file beside the old one, every write, the
// flush to disk and the close are checked, and only then is it renamed over the old file. On any
// failure the fresh file goes and the old one stays as it was.
bool replaceFileKeepingOldOnFailure (const juce::File& file, const std::string& bytes)
{
    auto pattern = (file.getFullPathName() + ".XXXXXX").toStdString();
    const int fd = ::mkostemp (pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return false;

    bool ok = ::fchmod (fd, 0644) == 0 && writeAll (fd, bytes) && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;
    ok = ok && ::rename (pattern.c_str(), file.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
    {
        (void) ::unlink (pattern.c_str());
        return false;
    }

    // The rename itself reaches the disk with the folder's next flush; ask for it now.
    const int dir = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        (void) ::fsync (dir);
        ::close (dir);
    }
    return true;
}
} // namespace

ConsentRoots ConsentRoots::system()
{
    return { folders::getMachineMakerFolder(), folders::getUserMakerFolder() };
}

bool parseConsentBool (const juce::String& text, bool& value)
{
    const auto t = trimCBlanks (text);

    for (auto* word : { "yes", "true", "on", "1" })
        if (equalsAsciiIgnoreCase (t, word))
        {
            value = true;
            return true;
        }

    for (auto* word : { "no", "false", "off", "0" })
        if (equalsAsciiIgnoreCase (t, word))
        {
            value = false;
            return true;
        }

    return false;
}

ConsentRecord readConsentFile (const juce::File& file)
{
    ConsentRecord record;
    std::string bytes;

    switch (readOutsideFile (file, maxConsentFileBytes, bytes))
    {
        case OutsideFileRead::missing: return record;
        case OutsideFileRead::refused: return refusal();
        case OutsideFileRead::loaded: break;
    }

    // Text that is not well-formed UTF-8, or that holds a zero byte (UTF-16 or UTF-32 text of
    // "send=no"), is no consent file of ours: it cannot be read, so it refuses like any other
    // unreadable file.
    juce::String text;
    if (! textFromOutsideBytes (bytes, text))
        return refusal();

    if (text.isEmpty())
        return record;

    for (const auto& rawLine : juce::StringArray::fromLines (text))
    {
        const auto line = trimCBlanks (rawLine);

        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        bool value = true;

        if (startsWithAsciiIgnoreCase (line, "send="))
        {
            if (parseConsentBool (line.fromFirstOccurrenceOf ("=", false, false), value))
            {
                record.found = true;
                record.send = value;
            }
        }
        else if (startsWithAsciiIgnoreCase (line, "install="))
        {
            record.install = trimCBlanks (line.fromFirstOccurrenceOf ("=", false, false));
        }
        else if (! record.found && parseConsentBool (line, value))
        {
            record.found = true;
            record.send = value;
        }
    }

    return record;
}

juce::File getMachineConsentFile (const juce::String& app, const ConsentRoots& roots)
{
    return roots.machineFolder == juce::File() ? juce::File() : roots.machineFolder.getChildFile ("crash_consent_" + app + ".txt");
}

juce::File getUserConsentFile (const juce::String& app, const ConsentRoots& roots)
{
    return roots.userFolder == juce::File() ? juce::File() : roots.userFolder.getChildFile ("crash_consent_" + app + ".txt");
}

juce::File getMachineConsentFile (const juce::String& app)
{
    return getMachineConsentFile (app, ConsentRoots::system());
}

juce::File getUserConsentFile (const juce::String& app)
{
    return getUserConsentFile (app, ConsentRoots::system());
}

bool resolveCrashConsent (const juce::String& app, const ConsentRoots& roots)
{
    if (! isWellFormedProductId (app))
        return false;

    const auto machine = readConsentFile (getMachineConsentFile (app, roots));
    const auto user = readConsentFile (getUserConsentFile (app, roots));

    if (user.found && (! machine.found || user.install == machine.install))
        return user.send;

    if (machine.found)
        return machine.send;

    return true;
}

bool resolveCrashConsent (const juce::String& app)
{
    return resolveCrashConsent (app, ConsentRoots::system());
}

bool isCrashReportingEnabled (const ConsentRoots& roots)
{
    return resolveCrashConsent (product::identifier, roots);
}

bool isCrashReportingEnabled()
{
    return isCrashReportingEnabled (ConsentRoots::system());
}

bool setCrashReportingEnabled (bool send, const ConsentRoots& roots)
{
    const auto machine = readConsentFile (getMachineConsentFile (product::identifier, roots));
    const auto userFile = getUserConsentFile (product::identifier, roots);

    if (userFile == juce::File() || userFile.getParentDirectory().createDirectory().failed())
        return false;

    std::string text;
    text += "# Tolvane's Vintrey crash reporting. Rewritten by the installer on every install.\r\n";
    text += send ? "send=yes\r\n" : "send=no\r\n";
    if (machine.install.isNotEmpty())
        text += "install=" + machine.install.toStdString() + "\r\n";

    return replaceFileKeepingOldOnFailure (userFile, text);
}

bool setCrashReportingEnabled (bool send)
{
    return setCrashReportingEnabled (send, ConsentRoots::system());
}
