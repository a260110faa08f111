#include "services/CrashHandler.h"

// The crash handler proper is not wired in yet: installing does nothing for now.
void installCrashHandler (const std::string&, const std::string&) {}
