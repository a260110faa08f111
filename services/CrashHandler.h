#pragma once

#include <string>

// Installs the process-wide crash handler once per loaded plug-in file. Safe to call more than
// once; only the first call does anything.
void installCrashHandler (const std::string& productId, const std::string& version);
