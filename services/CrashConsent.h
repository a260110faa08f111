#pragma once

#include <juce_core/juce_core.h>

// Crash reports leave the machine only with the user's consent. A machine-wide file (written by the
// installer, only read here) and a per-user file (written by setCrashReportingEnabled) decide it;
// both are named "crash_consent_" + product identifier + ".txt".

// The result of reading one consent file.
struct ConsentRecord
{
    bool found = false;     // the file holds a recognised consent value
    bool send = true;       // that value
    juce::String install;   // the install stamp (opaque text)
};

// The two "PardelAudio" folders the consent files live in.
struct ConsentRoots
{
    juce::File machineFolder;   // machine-wide, read only
    juce::File userFolder;      // per user

    static ConsentRoots system();   // the real folders (folders::getMachineMakerFolder / getUserMakerFolder)
};

// "yes"/"true"/"on"/"1" and "no"/"false"/"off"/"0" (ASCII letters in any case; the C locale's six
// blanks, space, tab, LF, VT, FF and CR, trimmed off both ends, whatever the locale). Returns whether text is one of them; only then is
// value written.
bool parseConsentBool (const juce::String& text, bool& value);

// Reads one consent file. Missing or empty: no value. There but unreadable (a symbolic link, no
// permission, a file where a folder should be), not a regular file, larger than 64 KiB, or text
// that is not well-formed UTF-8 or holds a zero byte anywhere (UTF-16, UTF-32): counts as
// "send=no" (found, send false), so such a file never blocks and never turns a refusal into the
// default. Lines are trimmed of the C locale's six blanks only, whatever the locale.
ConsentRecord readConsentFile (const juce::File& file);

juce::File getMachineConsentFile (const juce::String& app);
juce::File getUserConsentFile (const juce::String& app);
juce::File getMachineConsentFile (const juce::String& app, const ConsentRoots& roots);
juce::File getUserConsentFile (const juce::String& app, const ConsentRoots& roots);

// The decision for a product identifier (false for a malformed one: empty, longer than 40, or any
// character other than ASCII letters, digits and '-').
bool resolveCrashConsent (const juce::String& app);
bool resolveCrashConsent (const juce::String& app, const ConsentRoots& roots);

// The decision for this product ("TolvaneVintrey"); message thread (menu tick).
bool isCrashReportingEnabled();
bool isCrashReportingEnabled (const ConsentRoots& roots);

// Rewrites the per-user file with the user's choice and the machine-wide install stamp. The new
// file replaces the old one only once it is wholly on disk: on any failure (no folder, a full
// disk) the old file stays as it was, and false is returned.
bool setCrashReportingEnabled (bool send);
bool setCrashReportingEnabled (bool send, const ConsentRoots& roots);
