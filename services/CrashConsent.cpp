#include "services/CrashConsent.h"

#include "product/ProductInfo.h"
#include "services/FileText.h"
#include "services/LogFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Consent files are a few lines; anything bigger is not one.
constexpr juce::int64 maxConsentFileBytes = 64 * 1024;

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

enum class LoadResult { missing, refused, loaded };

// What a failed look at the file means: a file that is not there says nothing; one that is there
// but cannot be read (a link loop, no permission, a file where a folder should be) refuses.
LoadResult failureOf (int error)
{
    return error == ENOENT ? LoadResult::missing : LoadResult::refused;
}

// Loads a consent file without ever blocking: opened non-blocking, and only a regular file of at
// most 64 KiB is read.
LoadResult loadConsentText (const juce::File& file, juce::String& text)
{
    const auto path = file.getFullPathName();
    struct stat st {};

    if (path.isEmpty())
        return LoadResult::missing;

    if (::stat (path.toRawUTF8(), &st) != 0)
        return failureOf (errno);

    if (! S_ISREG (st.st_mode) || st.st_size > maxConsentFileBytes)
        return LoadResult::refused;

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return failureOf (errno);

    juce::MemoryBlock data;
    auto result = LoadResult::loaded;

    if (::fstat (fd, &st) != 0)
        result = LoadResult::refused;
    else if (! S_ISREG (st.st_mode) || st.st_size > maxConsentFileBytes)
        result = LoadResult::refused;
    else
    {
        char buffer[4096];
        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                result = LoadResult::refused;
                break;
            }
            if (n == 0)
                break;
            data.append (buffer, static_cast<size_t> (n));
            if (static_cast<juce::int64> (data.getSize()) > maxConsentFileBytes)
            {
                result = LoadResult::refused;   // grew while being read
                break;
            }
        }
    }

    ::close (fd);

    if (result == LoadResult::loaded)
        text = textOfFileBytes (data);

    return result;
}
} // namespace

ConsentRoots ConsentRoots::system()
{
    return { folders::getMachineMakerFolder(), folders::getUserMakerFolder() };
}

bool parseConsentBool (const juce::String& text, bool& value)
{
    const auto t = text.trim();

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
    juce::String text;

    switch (loadConsentText (file, text))
    {
        case LoadResult::missing: return record;
        case LoadResult::refused: return refusal();
        case LoadResult::loaded: break;
    }

    if (text.isEmpty())
        return record;

    for (const auto& rawLine : juce::StringArray::fromLines (text))
    {
        const auto line = rawLine.trim();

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
            record.install = line.fromFirstOccurrenceOf ("=", false, false).trim();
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
    return roots.machineFolder.getChildFile ("crash_consent_" + app + ".txt");
}

juce::File getUserConsentFile (const juce::String& app, const ConsentRoots& roots)
{
    return roots.userFolder.getChildFile ("crash_consent_" + app + ".txt");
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

void setCrashReportingEnabled (bool send, const ConsentRoots& roots)
{
    const auto machine = readConsentFile (getMachineConsentFile (product::identifier, roots));
    const auto userFile = getUserConsentFile (product::identifier, roots);

    // No folder, no write (JUCE's file replacement would otherwise try it through a temporary file
    // it could not make).
    if (userFile.getParentDirectory().createDirectory().failed())
        return;

    juce::String text;
    text << "# Tolvane's Vintrey crash reporting. Rewritten by the installer on every install.\r\n";
    text << "send=" << (send ? "yes" : "no") << "\r\n";
    if (machine.install.isNotEmpty())
        text << "install=" << machine.install << "\r\n";

    (void) userFile.replaceWithText (text, false, false, "\r\n");
}

void setCrashReportingEnabled (bool send)
{
    setCrashReportingEnabled (send, ConsentRoots::system());
}
