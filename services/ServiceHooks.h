#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// A seam for tests of the editor: when one of these is set, the matching service call goes to it
// instead of doing its real work (starting the uploader thread, starting the update-check thread,
// launching the browser). The product never sets them. Set and read on the message thread only.
struct ServiceHooks
{
    std::function<void (const juce::String& appVersion)> startCrashReportUploader;
    std::function<void (std::function<void (bool)> onResult)> startUpdateCheck;
    std::function<void (const juce::URL& page)> launchBrowser;
};

// The one set of hooks of this plug-in file (all empty unless a test sets them).
ServiceHooks& serviceHooks();

// Installs hooks for the lifetime of a test scope and puts the earlier ones back afterwards.
class ScopedServiceHooks
{
public:
    explicit ScopedServiceHooks (ServiceHooks hooks) : saved (serviceHooks()) { serviceHooks() = std::move (hooks); }
    ~ScopedServiceHooks() { serviceHooks() = std::move (saved); }

    ScopedServiceHooks (const ScopedServiceHooks&) = delete;
    ScopedServiceHooks& operator= (const ScopedServiceHooks&) = delete;

private:
    ServiceHooks saved;
};
