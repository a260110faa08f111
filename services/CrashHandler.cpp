#include "services/CrashHandler.h"

#include "services/CrashFilter.h"
#include "services/LogFolder.h"

void installCrashHandler (const std::string& productId, const std::string& version)
{
    // The log folder is resolved here, once, with the same helper the uploader uses. Without a
    // home folder JUCE would build the path from the file-system root: then no files at all.
    std::string folder;
    if (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().isNotEmpty())
        folder = folders::getLogFolder().getFullPathName().toStdString();
    crash::installCrashHandlerIn (productId, version, folder.c_str());
}
