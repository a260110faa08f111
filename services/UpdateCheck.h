#pragma once

#include "services/ProductLinks.h"

#include <juce_core/juce_core.h>

#include <functional>

// The daily check of the maker's download site for a newer version. The answer is one bool,
// delivered on the message thread and cached for the local calendar day in
// <user app data>/PardelAudio/Tolvane Vintrey/update_check.settings.

struct VersionTriple
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

bool operator< (const VersionTriple& a, const VersionTriple& b);
bool operator== (const VersionTriple& a, const VersionTriple& b);

// "1.2.3" -> (1, 2, 3); "1.1" -> (1, 1, 0); "1.2.3-beta" -> (1, 2, 3).
VersionTriple parseVersionTriple (const juce::String& text);

// True when the version document names a version newer than the built-in one. Documents longer
// than 64 KiB or nested deeper than 32 are not looked at (false).
bool isRemoteVersionNewer (const juce::String& documentText);

// Starts the background check; onResult (when not empty) is called later on the message thread.
// Goes to serviceHooks().startUpdateCheck instead when a test set it.
void startUpdateCheck (std::function<void (bool)> onResult);

// True when today's answer for this version is cached; then newer holds it. Message thread.
bool readCachedUpdateResult (bool& newer);

// The daily gate: true when a check should start now (records the start). Message thread.
bool beginDailyUpdateCheck();

// Caches today's answer. Message thread.
void storeUpdateResult (bool newer);

juce::File getUpdateSettingsFile();

namespace updatecheck
{
inline constexpr int maxDocumentBytes = 64 * 1024;
inline constexpr int maxNestingDepth = 32;

// isRemoteVersionNewer against another local version than the built-in one.
bool isNewerThan (const juce::String& documentText, const VersionTriple& local);

// The local date as "%Y-%m-%d".
juce::String todayText();

// The settings-file functions with the file and "today" given.
bool readCachedUpdateResult (const juce::File& settingsFile, const juce::String& today, bool& newer);
bool beginDailyUpdateCheck (const juce::File& settingsFile, const juce::String& today);
void storeUpdateResult (const juce::File& settingsFile, const juce::String& today, bool newer);

// True when the JSON text's nesting of [ and { (outside strings, as juce::JSON::parse tells
// strings apart, up to the end of the first object or array, where the parser stops) never goes
// deeper than maxDepth. False as well for text the parser cannot read to its end: an
// unterminated string, a bad "\u" escape, a '-' not followed by a digit, a number of more than 18
// integer digits or an exponent of more than 9 (the parser adds them up unchecked).
bool nestingWithinLimit (const juce::String& text, int maxDepth);

// Reads at most maxBytes + 1 bytes; returns false (document refused) when the stream holds more,
// or when its bytes are not well-formed UTF-8 (a leading byte-order mark is skipped).
bool readCappedText (juce::InputStream& in, int maxBytes, juce::String& text);

// Fetches <siteBase>/installer-version.json and answers whether it names a newer version (false on
// any failure). Blocking; runs on the check thread.
bool fetchNewerVersionAvailable (const juce::String& siteBase);

// How the answer reaches the message thread (MessageManager::callAsync in the product).
using ResultPoster = std::function<void (std::function<void()>)>;

// The check thread's body: fetch, then post onResult(newer) through poster; the call of onResult
// is wrapped in a catch-all.
void runUpdateCheck (const juce::String& siteBase, std::function<void (bool)> onResult, const ResultPoster& poster);

// startUpdateCheck against another site (tests).
void startUpdateCheck (const juce::String& siteBase, std::function<void (bool)> onResult);
} // namespace updatecheck
