/*
 * Builds a new clipper processor for each instance the host asks for, and starts crash reporting
 * once with the product identifier and version.
 */
#include "plugin/PluginEntry.h"

#include "engine/processor/PluginProcessor.h"
#include "product/ProductInfo.h"
#include "services/CrashHandler.h"

namespace
{
bool bootstrapCrashHandler()
{
    const std::string productId = product::identifier;
    const std::string version = product::version;
    installCrashHandler (productId, version);
    return true;
}
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // A function-local static runs the bootstrap only on the first call, and the language makes
    // that first run thread-safe.
    static const bool installed = bootstrapCrashHandler();
    juce::ignoreUnused (installed);
    return new TolvaneVintreyClipperProcessor();
}
