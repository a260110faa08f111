// A stand-in host for the uploader tests. Given a go-file, it starts the uploader against the
// given service and log folder, waits until the test creates the go-file (the server has seen the
// request) and returns from main one second later while the upload is still under way, so JUCE's
// shutdown and the static destructors run beside the detached thread. With "--run-to-end" it runs
// one whole upload pass and then exits (two of these race over one folder).
#include "services/CrashUploader.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main (int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf (stderr, "usage: uploader_exit_host <log folder> <service base> <consent folder> <go-file | --run-to-end>\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;

    crashupload::UploadSettings settings;
    settings.appVersion = "2.5.17 (VST3)";
    settings.logFolder = juce::File (juce::String (argv[1]));
    settings.serviceBase = juce::String (argv[2]);
    settings.consentRoots = { juce::File (juce::String (argv[3])).getChildFile ("machine"),
                              juce::File (juce::String (argv[3])).getChildFile ("user") };
    settings.osInfo = "Linux | host: uploader_exit_host";

    if (std::string (argv[4]) == "--run-to-end")
    {
        crashupload::uploadPendingCrashFiles (settings);
        return 0;
    }

    if (! crashupload::startUploaderOnce (settings))
        return 3;

    const auto goFile = juce::File (juce::String (argv[4]));
    for (int i = 0; i < 3000 && ! goFile.exists(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    std::this_thread::sleep_for (std::chrono::seconds (1));
    return 0;
}
