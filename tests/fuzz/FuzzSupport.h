#pragma once

// What every fuzz target shares: a temporary home for the whole run (nothing reaches the real
// one), JUCE assertions turned into findings, and a check that ends the run on a broken invariant.
#include "support/TemporaryFolder.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fuzz
{
// A JUCE assertion reached from outside input is a finding like a crash: the framework asserts
// where a caller broke its contract, and goes on undefined in a release build. A target lists the
// few assertions that are the framework's own affair ("file:line", each with its reason).
struct AssertionTrap : juce::Logger
{
    // The fixtures live until the process ends, message manager and all, so the framework's
    // singletons still exist when their holders are destroyed at exit.
    juce::StringArray allowed { "juce_Singleton.h:50" };

    void logMessage (const juce::String& message) override
    {
        const juce::String prefix ("JUCE Assertion failure in ");
        if (! message.startsWith (prefix) || allowed.contains (message.substring (prefix.length())))
            return;

        std::fprintf (stderr, "%s\n", message.toRawUTF8());
        std::fflush (stderr);
        std::abort();
    }
};

// Where the fresh home goes: a memory-backed folder when the machine has one. Every file the
// framework writes ends in fsync, which on a busy disk can stall one input for seconds: a timeout
// that says nothing about the input.
inline std::string homeParent()
{
    struct stat info {};
    return ::stat ("/dev/shm", &info) == 0 && S_ISDIR (info.st_mode) && ::access ("/dev/shm", W_OK) == 0
               ? std::string ("/dev/shm")
               : tvtest::temporaryDirectory();
}

// Points HOME at a fresh folder, sends any request to a closed local port (no target makes one;
// this only makes sure), and installs the assertion trap, once per process. Call first thing in
// LLVMFuzzerInitialize, before JUCE reads any location.
inline void setUp (const char* name, const juce::StringArray& allowedAssertions = {})
{
    static tvtest::TemporaryFolder home (name, homeParent());
    if (home.isValid())
    {
        setenv ("HOME", home.path().c_str(), 1);
        unsetenv ("XDG_CONFIG_HOME");
    }
    for (auto* proxy : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy" })
        setenv (proxy, "http://127.0.0.1:9", 1);
    unsetenv ("no_proxy");
    unsetenv ("NO_PROXY");

    if (! home.isValid())
    {
        std::fprintf (stderr, "no temporary home folder\n");
        std::abort();
    }

    // Never destroyed: assertions during the framework's own static destruction still meet it.
    auto* trap = new AssertionTrap();
    trap->allowed.addArray (allowedAssertions);
    juce::Logger::setCurrentLogger (trap);
}

[[noreturn]] inline void fail (const char* what, const char* file, int line, const juce::String& detail)
{
    std::fprintf (stderr, "invariant broken at %s:%d: %s\n%s\n", file, line, what, detail.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}
} // namespace fuzz

// Ends the run (a finding) when cond is false; detail is any juce::String expression.
#define TV_FUZZ_CHECK(cond, detail)                          \
    do                                                       \
    {                                                        \
        if (! (cond))                                        \
        {                                                    \
            juce::String tvFuzzDetail;                       \
            tvFuzzDetail << detail;                          \
            ::fuzz::fail (#cond, __FILE__, __LINE__, tvFuzzDetail); \
        }                                                    \
    } while (false)
