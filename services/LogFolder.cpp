#include "services/LogFolder.h"

#include "product/ProductInfo.h"

namespace folders
{
juce::File getUserMakerFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (product::makerFolder);
}

juce::File getLogFolder()
{
    return getUserMakerFolder().getChildFile ("Logs");
}

juce::File getProductSettingsFolder()
{
    return getUserMakerFolder().getChildFile (product::packageName);
}

juce::File getMachineMakerFolder()
{
    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile (product::makerFolder);
}
} // namespace folders
