#include "services/UpdateCheck.h"

#include "plugin/ProductInfo.h"
#include "services/LogFolder.h"
#include "services/ServiceHooks.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <climits>
#include <cmath>

namespace
{
std::unique_ptr<juce::PropertiesFile> openSettings (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.applicationName = product::packageName;
    options.millisecondsBeforeSaving = 0;
    return std::make_unique<juce::PropertiesFile> (file, options);
}

// A JSON value as an int, without the undefined behaviour of casting a huge or non-finite double.
int toClampedInt (const juce::var& v)
{
    if (v.isDouble())
    {
        const auto d = static_cast<double> (v);
        if (std::isnan (d))
            return 0;
        if (d >= static_cast<double> (INT_MAX))
            return INT_MAX;
        if (d <= static_cast<double> (INT_MIN))
            return INT_MIN;
        return static_cast<int> (d);
    }

    if (v.isInt64())
        return static_cast<int> (juce::jlimit<juce::int64> (INT_MIN, INT_MAX, static_cast<juce::int64> (v)));

    return static_cast<int> (v);
}

void postToMessageThread (std::function<void()> call)
{
    juce::MessageManager::callAsync (std::move (call));
}
} // namespace

bool operator< (const VersionTriple& a, const VersionTriple& b)
{
    if (a.major != b.major)
        return a.major < b.major;
    if (a.minor != b.minor)
        return a.minor < b.minor;
    return a.patch < b.patch;
}

bool operator== (const VersionTriple& a, const VersionTriple& b)
{
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}

VersionTriple parseVersionTriple (const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens (text.trim(), ".", "");
    VersionTriple v;
    v.major = parts.size() > 0 ? parts[0].getIntValue() : 0;
    v.minor = parts.size() > 1 ? parts[1].getIntValue() : 0;
    v.patch = parts.size() > 2 ? parts[2].getIntValue() : 0;
    return v;
}

bool isRemoteVersionNewer (const juce::String& documentText)
{
    return updatecheck::isNewerThan (documentText, parseVersionTriple (product::version));
}

bool updatecheck::isNewerThan (const juce::String& documentText, const VersionTriple& local)
{
    if (documentText.isEmpty())
        return false;

    // JSON::parse recurses once per level with no limit: screen the text before it gets there.
    if (documentText.getNumBytesAsUTF8() > static_cast<size_t> (updatecheck::maxDocumentBytes)
        || ! updatecheck::nestingWithinLimit (documentText, updatecheck::maxNestingDepth))
        return false;

    const auto doc = juce::JSON::parse (documentText);
    if (! doc.isObject())
        return false;

    auto s = doc.getProperty ("tolvanes_vintrey_version_win", {}).toString().trim();
    if (s.isEmpty())
        s = doc.getProperty ("tolvanes_vintrey_version", {}).toString().trim();

    VersionTriple remote;

    if (s.isNotEmpty())
    {
        remote = parseVersionTriple (s);
    }
    else
    {
        const auto triple = doc.getProperty ("tolvanes_vintrey", {});
        if (! triple.isObject())
            return false;

        remote.major = toClampedInt (triple.getProperty ("major", 0));
        remote.minor = toClampedInt (triple.getProperty ("minor", 0));
        remote.patch = toClampedInt (triple.getProperty ("win", 0));
    }

    return local < remote;
}

juce::File getUpdateSettingsFile()
{
    return folders::getProductSettingsFolder().getChildFile ("update_check.settings");
}

bool readCachedUpdateResult (bool& newer)
{
    return updatecheck::readCachedUpdateResult (getUpdateSettingsFile(), updatecheck::todayText(), newer);
}

bool beginDailyUpdateCheck()
{
    return updatecheck::beginDailyUpdateCheck (getUpdateSettingsFile(), updatecheck::todayText());
}

void storeUpdateResult (bool newer)
{
    updatecheck::storeUpdateResult (getUpdateSettingsFile(), updatecheck::todayText(), newer);
}

void startUpdateCheck (std::function<void (bool)> onResult)
{
    if (auto& hook = serviceHooks().startUpdateCheck)
    {
        hook (std::move (onResult));
        return;
    }

    updatecheck::startUpdateCheck (productlinks::downloadSiteBase(), std::move (onResult));
}

namespace updatecheck
{
juce::String todayText()
{
    return juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
}

bool readCachedUpdateResult (const juce::File& settingsFile, const juce::String& today, bool& newer)
{
    try
    {
        const auto settings = openSettings (settingsFile);

        if (settings->getValue ("lastUpdateCheckDay") != today)
            return false;

        const auto cached = settings->getValue ("lastUpdateCheckNewer");
        if (cached != "0" && cached != "1")
            return false;

        if (settings->getValue ("lastUpdateCheckLocalVersion") != product::version)
            return false;

        newer = (cached == "1");
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool beginDailyUpdateCheck (const juce::File& settingsFile, const juce::String& today)
{
    try
    {
        (void) settingsFile.getParentDirectory().createDirectory();
        const auto settings = openSettings (settingsFile);

        const auto day = settings->getValue ("lastUpdateCheckDay");
        const auto localVersion = settings->getValue ("lastUpdateCheckLocalVersion");

        if (day != today)
        {
            settings->setValue ("lastUpdateCheckDay", today);
            settings->removeValue ("lastUpdateCheckNewer");
            settings->removeValue ("lastUpdateCheckLocalVersion");
            settings->saveIfNeeded();
            return true;
        }

        if (localVersion.isNotEmpty() && localVersion != product::version)
        {
            settings->removeValue ("lastUpdateCheckNewer");
            settings->saveIfNeeded();
            return true;
        }

        return false;
    }
    catch (...)
    {
        return false;
    }
}

void storeUpdateResult (const juce::File& settingsFile, const juce::String& today, bool newer)
{
    try
    {
        (void) settingsFile.getParentDirectory().createDirectory();
        const auto settings = openSettings (settingsFile);
        settings->setValue ("lastUpdateCheckDay", today);
        settings->setValue ("lastUpdateCheckNewer", newer ? "1" : "0");
        settings->setValue ("lastUpdateCheckLocalVersion", product::version);
        settings->saveIfNeeded();
    }
    catch (...)
    {
    }
}

bool nestingWithinLimit (const juce::String& text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;

    for (auto* p = text.toRawUTF8(); *p != '\0'; ++p)
    {
        const char c = *p;

        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }

        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }

    return true;
}

bool readCappedText (juce::InputStream& in, int maxBytes, juce::String& text)
{
    juce::MemoryOutputStream buffer;
    char chunk[8192];

    for (;;)
    {
        const auto n = in.read (chunk, static_cast<int> (sizeof (chunk)));
        if (n <= 0)
            break;

        buffer.write (chunk, static_cast<size_t> (n));

        if (buffer.getDataSize() > static_cast<size_t> (maxBytes))
            return false;
    }

    text = buffer.toString();
    return true;
}

bool fetchNewerVersionAvailable (const juce::String& siteBase)
{
    try
    {
        const juce::URL url (siteBase + "/installer-version.json");
        const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                 .withConnectionTimeoutMs (12000)
                                 .withNumRedirectsToFollow (5);

        auto stream = url.createInputStream (options);
        if (stream == nullptr)
            return false;

        juce::String text;
        if (! readCappedText (*stream, maxDocumentBytes, text))
            return false;   // longer than any real version document

        return isRemoteVersionNewer (text);
    }
    catch (...)
    {
        return false;
    }
}

void runUpdateCheck (const juce::String& siteBase, std::function<void (bool)> onResult, const ResultPoster& poster)
{
    bool newer = false;

    try
    {
        newer = fetchNewerVersionAvailable (siteBase);
    }
    catch (...)
    {
        newer = false;
    }

    if (! onResult || ! poster)
        return;

    try
    {
        poster ([callback = std::move (onResult), newer]
                {
                    try
                    {
                        callback (newer);
                    }
                    catch (...)
                    {
                    }
                });
    }
    catch (...)
    {
    }
}

void startUpdateCheck (const juce::String& siteBase, std::function<void (bool)> onResult)
{
    juce::Thread::launch ([siteBase, callback = std::move (onResult)]() mutable
                          {
                              runUpdateCheck (siteBase, std::move (callback), postToMessageThread);
                          });
}
} // namespace updatecheck
