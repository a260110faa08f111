// A stand-in for the plug-in: built from the same crash-handler sources, loaded by the test host
// with dlopen like a host loads the plug-in, and offering the entry points the tests drive.

#include "services/CrashFilter.h"

#include <cstdint>
#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

#define TVTEST_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace
{
// The per-user log folder resolved the way the plug-in's JUCE helper does on Linux: the home
// folder (HOME, else the password database), then ".config/PardelAudio/Logs". This module does
// not link JUCE; a unit test checks that both give the same folder.
std::string resolveLogFolder()
{
    std::string home;
    if (const char* h = std::getenv ("HOME"))
        home = h;
    else if (const passwd* pw = ::getpwuid (::getuid()))
        home = pw->pw_dir != nullptr ? pw->pw_dir : "";
    if (home.empty())
        return {};
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return (home == "/" ? std::string() : home) + "/.config/PardelAudio/Logs";
}
} // namespace

TVTEST_EXPORT void tvtest_install (const char* app, const char* build)
{
    const std::string folder = resolveLogFolder();
    crash::installCrashHandlerIn (app, build, folder.c_str());
}

TVTEST_EXPORT __attribute__ ((noinline)) void tvtest_fault_in_module (uintptr_t address)
{
    *reinterpret_cast<volatile int*> (address) = 42;
    asm volatile ("" ::: "memory");
}

TVTEST_EXPORT void* tvtest_fault_function()
{
    return reinterpret_cast<void*> (&tvtest_fault_in_module);
}

TVTEST_EXPORT __attribute__ ((noinline)) void tvtest_abort_in_module()
{
    std::abort();
}

TVTEST_EXPORT __attribute__ ((noinline)) void tvtest_throw_in_module()
{
    throw std::runtime_error ("thrown inside the module");
}

TVTEST_EXPORT __attribute__ ((noinline)) void tvtest_call_host_callback (void (*callback)())
{
    callback();
    asm volatile ("" ::: "memory");
}

TVTEST_EXPORT void tvtest_set_hooks (void (*enter)(), void (*exit)(), void (*beforeReport)())
{
    crash::crashTestHooks.onCrashPathEnter = enter;
    crash::crashTestHooks.onCrashPathExit = exit;
    crash::crashTestHooks.beforeReport = beforeReport;
}

TVTEST_EXPORT void tvtest_set_first_attempt_limit (long long bytes)
{
    crash::crashTestHooks.firstAttemptLimit = bytes;
}

TVTEST_EXPORT void tvtest_freeze_clock (long long utcSeconds)
{
    crash::crashTestHooks.frozenClock = utcSeconds;
}

TVTEST_EXPORT unsigned long long tvtest_module_base()
{
    return crash::crashState.ownModule;
}
