// The consent files: any program on the machine can write them. The input's first byte says
// which files exist and in what form; the rest, split at the first zero byte, is the text of the
// machine-wide file and of the per-user file (the other way round with swapTexts, so that zero
// bytes reach either file). Both files are read, under the "C" and a UTF-8 locale, the decision
// is taken, and then the user's own choice is written and read back.
//
// Invariants: a file of ill-formed UTF-8 or with a zero byte anywhere says send=no; a file reads
// the same under either locale; the decision follows the table from the two files' records; a
// choice the user makes (either way) is the decision afterwards, whatever the machine-wide file
// holds.
#include "fuzz/FuzzSupport.h"
#include "services/CrashConsent.h"
#include "services/FileText.h"
#include "services/LogFolder.h"

#include "product/ProductInfo.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <cstring>
#include <string_view>
#include <tuple>

namespace
{
enum Layout : uint8_t
{
    machineExists = 1,     // else the machine-wide file is missing
    userExists = 2,        // else the per-user file is missing
    machineIsFolder = 4,   // a folder where the machine-wide file should be
    userIsFolder = 8,      // a folder where the per-user file should be
    userDirsFile = 16,     // the per-user text is ~/.config/user-dirs.dirs as well
    swapTexts = 32,        // the text after the first zero byte is the machine-wide file's
};

ConsentRoots roots;
juce::File home;

void place (const juce::File& file, bool exists, bool asFolder, const uint8_t* text, size_t size)
{
    (void) file.deleteRecursively();
    if (asFolder)
        (void) file.createDirectory();
    else if (exists)
        (void) file.replaceWithData (text, size);
}

// Whether the reader can take these bytes as text: well-formed UTF-8 after an optional UTF-8
// byte-order mark, and no zero byte anywhere.
bool readableAsText (const uint8_t* bytes, size_t size)
{
    std::string_view s (reinterpret_cast<const char*> (bytes), size);
    if (s.size() >= 3 && s.substr (0, 3) == "\xef\xbb\xbf")
        s.remove_prefix (3);
    return s.find ('\0') == std::string_view::npos && isWellFormedUtf8 (s);
}

bool sameRecord (const ConsentRecord& a, const ConsentRecord& b)
{
    return a.found == b.found && a.send == b.send && a.install == b.install;
}

// The record under a UTF-8 locale (whose idea of a blank takes in Unicode spaces), for this
// thread only.
ConsentRecord readUnderUtf8Locale (const juce::File& file)
{
    static const locale_t utf8 = newlocale (LC_ALL_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr)
        std::abort();   // the check would say nothing
    const locale_t previous = uselocale (utf8);
    auto record = readConsentFile (file);
    uselocale (previous);
    return record;
}

bool decisionFromRecords (const ConsentRecord& machine, const ConsentRecord& user)
{
    if (user.found && (! machine.found || user.install == machine.install))
        return user.send;
    return machine.found ? machine.send : true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::setUp ("tv-fuzz-consent");
    home = juce::File (juce::String::fromUTF8 (std::getenv ("HOME")));
    roots.machineFolder = home.getChildFile ("machine/PardelAudio");
    roots.userFolder = home.getChildFile ("user/PardelAudio");
    (void) roots.machineFolder.createDirectory();
    (void) roots.userFolder.createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto layout = data[0];
    const auto* text = data + 1;
    const auto textSize = size - 1;
    const auto* split = static_cast<const uint8_t*> (std::memchr (text, 0, textSize));
    const auto machineSize = split != nullptr ? (size_t) (split - text) : textSize;
    const auto* secondText = split != nullptr ? split + 1 : text + textSize;
    const auto secondSize = (size_t) (text + textSize - secondText);
    const bool swapped = (layout & swapTexts) != 0;
    const auto* machineText = swapped ? secondText : text;
    const auto machineBytes = swapped ? secondSize : machineSize;
    const auto* userText = swapped ? text : secondText;
    const auto userSize = swapped ? machineSize : secondSize;

    const auto machineFile = getMachineConsentFile (product::identifier, roots);
    const auto userFile = getUserConsentFile (product::identifier, roots);
    place (machineFile, layout & machineExists, layout & machineIsFolder, machineText, machineBytes);
    place (userFile, layout & userExists, layout & userIsFolder, userText, userSize);

    const auto machine = readConsentFile (machineFile);
    const auto user = readConsentFile (userFile);
    for (const auto& [record, file, exists, asFolder, bytes, count, which] :
         { std::tuple (machine, machineFile, (layout & machineExists) != 0, (layout & machineIsFolder) != 0, machineText, machineBytes, "machine"),
           std::tuple (user, userFile, (layout & userExists) != 0, (layout & userIsFolder) != 0, userText, userSize, "user") })
    {
        if (exists && ! asFolder && ! readableAsText (bytes, count))
            TV_FUZZ_CHECK (record.found && ! record.send, which << " file of ill-formed UTF-8 or with a zero byte read as {"
                                                                  << (int) record.found << (int) record.send << "}");
        const auto underUtf8 = readUnderUtf8Locale (file);
        TV_FUZZ_CHECK (sameRecord (record, underUtf8),
                       which << " file read as {" << (int) record.found << (int) record.send << " '" << record.install
                             << "'} under \"C\" but {" << (int) underUtf8.found << (int) underUtf8.send << " '"
                             << underUtf8.install << "'} under a UTF-8 locale");
    }

    if (layout & userDirsFile)
    {
        const auto config = home.getChildFile (".config");
        (void) config.createDirectory();
        (void) config.getChildFile ("user-dirs.dirs").replaceWithData (userText, userSize);
        TV_FUZZ_CHECK (folders::getUserConfigFolder() == config, "config folder " << folders::getUserConfigFolder().getFullPathName());
        TV_FUZZ_CHECK (ConsentRoots::system().userFolder == config.getChildFile ("PardelAudio"), "consent folder moved");
        TV_FUZZ_CHECK (folders::getLogFolder() == config.getChildFile ("PardelAudio/Logs"), "log folder moved");
    }
    const bool decision = resolveCrashConsent (product::identifier, roots);
    TV_FUZZ_CHECK (decision == decisionFromRecords (machine, user),
                   "decision " << (int) decision << " from machine {" << (int) machine.found << (int) machine.send << " '"
                               << machine.install << "'} and user {" << (int) user.found << (int) user.send << " '" << user.install << "'}");

    if (layout & userIsFolder)
        return 0;   // nowhere to write the user's choice

    for (const bool choice : { false, true })
    {
        setCrashReportingEnabled (choice, roots);
        const auto written = readConsentFile (userFile);
        TV_FUZZ_CHECK (written.found && written.send == choice && written.install == machine.install,
                       "wrote send=" << (int) choice << " with stamp '" << machine.install << "', read back {"
                                     << (int) written.found << (int) written.send << " '" << written.install << "'}");
        TV_FUZZ_CHECK (resolveCrashConsent (product::identifier, roots) == choice,
                       "the user's choice " << (int) choice << " is not the decision");
    }

    return 0;
}
