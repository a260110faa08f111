// A stand-in host for the uploader's exit test: starts the uploader against the given service and
// log folder, and returns from main one second later while the upload is still under way, so
// JUCE's shutdown and the static destructors run beside the detached thread.
#include "services/CrashUploader.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: uploader_exit_host <log folder> <service base> <consent folder>\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;

    crashupload::UploadSettings settings;
    settings.appVersion = "1.0.58 (VST3)";
    settings.logFolder = juce::File (juce::String (argv[1]));
    settings.serviceBase = juce::String (argv[2]);
    settings.consentRoots = { juce::File (juce::String (argv[3])).getChildFile ("machine"),
                              juce::File (juce::String (argv[3])).getChildFile ("user") };
    settings.osInfo = "Linux | host: uploader_exit_host";

    if (! crashupload::startUploaderOnce (settings))
        return 3;

    std::this_thread::sleep_for (std::chrono::seconds (1));
    return 0;
}
