#pragma once

#include <juce_core/juce_core.h>

// Where the maker's per-user and machine-wide files live. On Linux the per-user folder is
// $XDG_CONFIG_HOME (when it is an absolute path), else $HOME/.config, + "/PardelAudio"; the
// machine-wide one is "/opt/PardelAudio". Each per-user folder is the empty juce::File when neither
// variable holds an absolute path of well-formed UTF-8: then nothing is read or written there.
namespace folders
{
juce::File getUserConfigFolder();       // $XDG_CONFIG_HOME or $HOME/.config
juce::File getUserMakerFolder();        // <user config>/PardelAudio
juce::File getLogFolder();              // <user config>/PardelAudio/Logs
juce::File getProductSettingsFolder();  // <user config>/PardelAudio/Tolvane Vintrey
juce::File getMachineMakerFolder();     // /opt/PardelAudio (read only)
} // namespace folders
