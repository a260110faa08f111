#pragma once

// Puts the process's C locale into German for a scope: a decimal comma, as a Linux host built on a
// common GUI toolkit has for a German user once it calls setlocale (LC_ALL, "") at start. The locale
// is the system's own when it has one; otherwise it is built once per program from Debian's locale
// sources (package "locales") into a temporary folder that LOCPATH points at.

#include <juce_core/juce_core.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace testsupport
{
inline constexpr const char* commaLocaleName = "de_DE.UTF-8";

// The folder the locale was built into, deleted when the program ends.
struct BuiltLocaleFolder
{
    juce::File folder;
    ~BuiltLocaleFolder() { folder.deleteRecursively(); }
};

// True once the locale can be selected by name.
inline bool makeCommaLocaleAvailable()
{
    static const bool available = [] {
        if (auto* probe = newlocale (LC_ALL_MASK, commaLocaleName, nullptr))
        {
            freelocale (probe);
            return true;
        }

        static BuiltLocaleFolder built { juce::File::createTempFile ("locales") };
        if (! built.folder.createDirectory())
            return false;
        const auto target = built.folder.getChildFile (commaLocaleName).getFullPathName();
        // localedef exits with 1 after mere warnings; what counts is the numeric category it wrote.
        const auto command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
        std::system (command.toRawUTF8());
        if (! built.folder.getChildFile (commaLocaleName).getChildFile ("LC_NUMERIC").existsAsFile())
            return false;
        setenv ("LOCPATH", built.folder.getFullPathName().toRawUTF8(), 1);
        return true;
    }();
    return available;
}

class ScopedCommaLocale
{
public:
    ScopedCommaLocale() : previous (std::setlocale (LC_ALL, nullptr))
    {
        active = makeCommaLocaleAvailable() && std::setlocale (LC_ALL, commaLocaleName) != nullptr
                 && std::localeconv()->decimal_point[0] == ',';
    }

    ~ScopedCommaLocale() { std::setlocale (LC_ALL, previous.c_str()); }

    ScopedCommaLocale (const ScopedCommaLocale&) = delete;
    ScopedCommaLocale& operator= (const ScopedCommaLocale&) = delete;

    // False when the locale could not be had (Debian's "locales" package missing): the test fails.
    bool isActive() const noexcept { return active; }

private:
    std::string previous;
    bool active = false;
};
} // namespace testsupport
