#pragma once

#include <string>

// Installs the process-wide crash handler once per loaded plug-in file: handlers for the fatal
// signals, abort() and std::terminate that write a minidump and a crash report into the per-user
// log folder and then hand the crash on to whatever was installed before. Safe to call more
// than once; only the first call does anything.
void installCrashHandler (const std::string& productId, const std::string& version);
