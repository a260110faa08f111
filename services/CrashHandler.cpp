#include "services/CrashHandler.h"

#include "services/CrashFilter.h"
#include "services/LogFolder.h"

void installCrashHandler (const std::string& productId, const std::string& version)
{
    // The log folder is resolved here, once, with the same helper the uploader uses. Without a
    // usable home or config folder there is none: then no files at all.
    std::string folder;
    if (const auto logs = folders::getLogFolder(); logs != juce::File())
        folder = logs.getFullPathName().toStdString();
    crash::installCrashHandlerIn (productId, version, folder.c_str());
}
