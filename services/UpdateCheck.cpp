#include "services/UpdateCheck.h"

#include "product/ProductInfo.h"
#include "services/FileText.h"
#include "services/LogFolder.h"
#include "services/ServiceHooks.h"
#include "services/XmlNesting.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The settings file, in the framework's properties-file XML (what juce::PropertiesFile reads and
// writes: <PROPERTIES> with one <VALUE name=".." val=".."/> per key), read here rather than by
// PropertiesFile so that it is opened like the consent files: only a regular file, never through
// a link, without blocking (a FIFO there would hold up the message thread), at most 64 KiB.
// Anything else reads as an empty file, and so does XML the nesting scan does not pass (the
// framework's parser never returns on some texts and recurses once per level). Every change is
// saved at once, as the framework saves it (a temporary file renamed over the old one).
class UpdateSettings
{
public:
    static constexpr juce::int64 maxFileBytes = 64 * 1024;
    static constexpr int maxNesting = 4;        // PROPERTIES, VALUE, and an XML value two levels deep
    static constexpr int maxAttributes = 64;

    explicit UpdateSettings (const juce::File& f) : file (f) { load(); }

    juce::String getValue (const juce::String& key) const { return values.getValue (key, {}); }

    void setValue (const juce::String& key, const juce::String& value)
    {
        if (! values.containsKey (key) || values[key] != value)
        {
            values.set (key, value);
            changed = true;
        }
    }

    void removeValue (const juce::String& key)
    {
        if (values.containsKey (key))
        {
            values.remove (juce::StringRef (key));
            changed = true;
        }
    }

    void saveIfNeeded()
    {
        // As the framework's properties file does: never over a folder.
        if (! changed || file == juce::File() || file.isDirectory() || ! file.getParentDirectory().createDirectory())
            return;

        juce::XmlElement doc ("PROPERTIES");
        for (int i = 0; i < values.size(); ++i)
        {
            auto* e = doc.createNewChildElement ("VALUE");
            e->setAttribute ("name", values.getAllKeys()[i]);
            e->setAttribute ("val", values.getAllValues()[i]);
        }
        if (doc.writeTo (file, {}))
            changed = false;
    }

private:
    void load()
    {
        // Anything but a readable file of well-formed UTF-8 reads as an empty file.
        std::string bytes;
        juce::String text;
        if (readOutsideFile (file, static_cast<size_t> (maxFileBytes), bytes) != OutsideFileRead::loaded
            || ! textFromOutsideBytes (bytes, text))
            return;

        const auto* utf8 = text.toRawUTF8();
        const int depth = xmlNestingDepth (utf8, std::strlen (utf8), maxNesting, maxAttributes);
        if (depth < 1 || depth > maxNesting)
            return;
        // Tag names are compared as the framework's properties file compares them (ignoring case),
        // but here, without its assertion that a file in other case would set off.
        const auto doc = juce::parseXML (text);
        if (doc != nullptr && doc->getTagName().equalsIgnoreCase ("PROPERTIES"))
        {
            for (auto* e : doc->getChildIterator())
            {
                if (! e->getTagName().equalsIgnoreCase ("VALUE"))
                    continue;
                const auto name = e->getStringAttribute ("name");
                if (name.isNotEmpty())
                    values.set (name, e->getFirstChildElement() != nullptr
                                          ? e->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                          : e->getStringAttribute ("val"));
            }
        }
    }

    juce::File file;
    juce::StringPairArray values { false };
    bool changed = false;
};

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
    const auto folder = folders::getProductSettingsFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile ("update_check.settings");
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
        UpdateSettings settings (settingsFile);

        if (settings.getValue ("lastUpdateCheckDay") != today)
            return false;

        const auto cached = settings.getValue ("lastUpdateCheckNewer");
        if (cached != "0" && cached != "1")
            return false;

        if (settings.getValue ("lastUpdateCheckLocalVersion") != product::version)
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
    if (settingsFile == juce::File())
        return false;   // no home or config folder: no record, and no check that could not be recorded

    try
    {
        (void) settingsFile.getParentDirectory().createDirectory();
        UpdateSettings settings (settingsFile);

        const auto day = settings.getValue ("lastUpdateCheckDay");
        const auto localVersion = settings.getValue ("lastUpdateCheckLocalVersion");

        if (day != today)
        {
            settings.setValue ("lastUpdateCheckDay", today);
            settings.removeValue ("lastUpdateCheckNewer");
            settings.removeValue ("lastUpdateCheckLocalVersion");
            settings.saveIfNeeded();
            return true;
        }

        if (localVersion.isNotEmpty() && localVersion != product::version)
        {
            settings.removeValue ("lastUpdateCheckNewer");
            settings.saveIfNeeded();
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
    if (settingsFile == juce::File())
        return;

    try
    {
        (void) settingsFile.getParentDirectory().createDirectory();
        UpdateSettings settings (settingsFile);
        settings.setValue ("lastUpdateCheckDay", today);
        settings.setValue ("lastUpdateCheckNewer", newer ? "1" : "0");
        settings.setValue ("lastUpdateCheckLocalVersion", product::version);
        settings.saveIfNeeded();
    }
    catch (...)
    {
    }
}

namespace
{
bool isAsciiDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

// The parser adds up a number's integer digits in 64 bits and its exponent's digits in 32, with
// no check: more than 18 integer digits, or an exponent of more than 9 digits, overflows. Called
// after the first digit; moves p past the number.
bool numberWithinParserLimits (juce::String::CharPointerType& p)
{
    int integerDigits = 1;
    while (isAsciiDigit (*p))
    {
        ++p;
        if (++integerDigits > 18)
            return false;
    }

    if (*p == '.')
        for (++p; isAsciiDigit (*p);)
            ++p;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;

        for (int exponentDigits = 0; isAsciiDigit (*p); ++p)
            if (++exponentDigits > 9)
                return false;
    }

    return true;
}
} // namespace

bool nestingWithinLimit (const juce::String& text, int maxDepth)
{
    // Reads the text the way juce::JSON::parse (JUCE 7.0.5) does, code point by code point with
    // the same decoder, so that what it takes for a string is exactly what the parser takes for
    // one: a string starts at either quote character and ends at the same one; a backslash takes
    // the next character with it ("\u" four hex digits); a '-' must be followed (after any
    // blanks) by a digit, as the parser reads whatever follows as the number's first digit. Like
    // the parser it reads one object or array and nothing after it.
    // Documents the parser cannot read to their end anyway are refused: an unterminated string,
    // a bad "\u" escape, a '-' at the very end (the parser would read past the text), and numbers
    // whose digits would overflow the parser's sums.
    int depth = 0;
    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p != '[' && *p != '{')
        return true; // the parser gives up at once, nesting nothing

    for (;;)
    {
        const auto c = p.getAndAdvance();

        if (c == 0)
            return true;

        if (c == '"' || c == '\'')
        {
            for (;;)
            {
                auto s = p.getAndAdvance();

                if (s == 0)
                    return false;

                if (s == c)
                    break;

                if (s == '\\')
                {
                    s = p.getAndAdvance();

                    if (s == 0)
                        return false;

                    if (s == 'u')
                        for (int i = 0; i < 4; ++i)
                            if (juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance()) < 0)
                                return false;
                }
            }
        }
        else if (c == '-')
        {
            // The parser reads the next character as the number's first digit, whatever it is; a
            // number that does not start with a digit is refused (its sum below is unchecked).
            p = p.findEndOfWhitespace();

            if (! isAsciiDigit (*p))
                return false;
        }
        else if (isAsciiDigit (c) && ! numberWithinParserLimits (p))
        {
            return false;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && --depth == 0)
        {
            return true;
        }
    }
}

bool readCappedText (juce::InputStream& in, int maxBytes, juce::String& text)
{
    std::string bytes;
    char chunk[8192];

    for (;;)
    {
        const auto n = in.read (chunk, static_cast<int> (sizeof (chunk)));
        if (n <= 0)
            break;

        bytes.append (chunk, static_cast<size_t> (n));

        if (bytes.size() > static_cast<size_t> (maxBytes))
            return false;
    }

    // A document that is not well-formed UTF-8 names no version: no update.
    return textFromOutsideBytes (bytes, text);
}

bool fetchNewerVersionAvailable (const juce::String& siteBase)
{
    try
    {
        const juce::URL url (siteBase + "/installer-version.json");
        int status = 0;

        // No redirects: the framework's HTTP client would follow one from https to plain http. The
        // document is read only from a success answer at its own https address; any other answer
        // (a redirect, an error page) names no version.
        const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                 .withConnectionTimeoutMs (12000)
                                 .withStatusCode (&status)
                                 .withNumRedirectsToFollow (0);

        auto stream = url.createInputStream (options);
        if (stream == nullptr || status < 200 || status > 299)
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
