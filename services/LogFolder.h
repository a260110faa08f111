#pragma once

#include <juce_core/juce_core.h>

// Where the maker's per-user and machine-wide files live. On Linux the per-user folder is
// ~/.config + "/PardelAudio" (JUCE 7 takes the home folder from $HOME); the machine-wide one is
// "/opt/PardelAudio".
namespace folders
{
juce::File getUserMakerFolder();        // <user app data>/PardelAudio
juce::File getLogFolder();              // <user app data>/PardelAudio/Logs
juce::File getProductSettingsFolder();  // <user app data>/PardelAudio/Tolvane Vintrey
juce::File getMachineMakerFolder();     // <common app data>/PardelAudio (read only)
} // namespace folders
