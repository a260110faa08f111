// The consent files: any program on the machine can write them. The input's first byte says
// which files exist and in what form; the rest, split at the first zero byte, is the text of the
// machine-wide file and of the per-user file. Both files are read, the decision is taken, and then
// the user's own choice is written and read back.
//
// Invariants: the decision follows the table from the two files' records; a choice the user
// makes (either way) is the decision afterwards, whatever the machine-wide file holds.
#include "fuzz/FuzzSupport.h"
#include "services/CrashConsent.h"

#include "product/ProductInfo.h"

#include <cstring>

namespace
{
enum Layout : uint8_t
{
    machineExists = 1,     // else the machine-wide file is missing
    userExists = 2,        // else the per-user file is missing
    machineIsFolder = 4,   // a folder where the machine-wide file should be
    userIsFolder = 8,      // a folder where the per-user file should be
};

ConsentRoots roots;

void place (const juce::File& file, bool exists, bool asFolder, const uint8_t* text, size_t size)
{
    (void) file.deleteRecursively();
    if (asFolder)
        (void) file.createDirectory();
    else if (exists)
        (void) file.replaceWithData (text, size);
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
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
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
    const auto* userText = split != nullptr ? split + 1 : text + textSize;
    const auto userSize = (size_t) (text + textSize - userText);

    const auto machineFile = getMachineConsentFile (product::identifier, roots);
    const auto userFile = getUserConsentFile (product::identifier, roots);
    place (machineFile, layout & machineExists, layout & machineIsFolder, text, machineSize);
    place (userFile, layout & userExists, layout & userIsFolder, userText, userSize);

    const auto machine = readConsentFile (machineFile);
    const auto user = readConsentFile (userFile);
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
