#include "services/LogFolder.h"

#include "product/ProductInfo.h"
#include "services/FileText.h"

namespace folders
{
// The framework's own lookup of this folder reads ~/.config/user-dirs.dirs with a blocking open
// and hands its lines to its strings unchecked: a FIFO there would hang the host at load, and
// over-long UTF-8 in it would overflow the heap. The folder is worked out here from the
// environment alone, as the XDG base directory rules give it.
juce::File getUserConfigFolder()
{
    if (const auto xdg = absoluteFolderFromEnvironment ("XDG_CONFIG_HOME"); xdg != juce::File())
        return xdg;

    if (const auto home = absoluteFolderFromEnvironment ("HOME"); home != juce::File())
        return home.getChildFile (".config");

    return {};
}

juce::File getUserMakerFolder()
{
    const auto config = getUserConfigFolder();
    return config == juce::File() ? juce::File() : config.getChildFile (product::makerFolder);
}

juce::File getLogFolder()
{
    const auto maker = getUserMakerFolder();
    return maker == juce::File() ? juce::File() : maker.getChildFile ("Logs");
}

juce::File getProductSettingsFolder()
{
    const auto maker = getUserMakerFolder();
    return maker == juce::File() ? juce::File() : maker.getChildFile (product::packageName);
}

juce::File getMachineMakerFolder()
{
    // A fixed folder: the framework's machine-wide location on Linux is "/opt", read from nowhere.
    return juce::File ("/opt").getChildFile (product::makerFolder);
}
} // namespace folders
