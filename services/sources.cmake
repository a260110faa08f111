# The services' sources, the one list of them.

# The crash handler's core and the operating-system layer it stands on. They use no JUCE: the test
# module in tests/crash is built from this same list.
set(TV_CRASH_SOURCES
    "${TV_ROOT}/services/CrashFilter.cpp"
    "${TV_ROOT}/services/CrashReport.cpp"
    "${TV_ROOT}/services/platform/SignalSafeIo.cpp"
    "${TV_ROOT}/services/platform/SafeMemory.cpp"
    "${TV_ROOT}/services/platform/ProcMaps.cpp"
    "${TV_ROOT}/services/platform/ElfInfo.cpp"
    "${TV_ROOT}/services/platform/StackWalk.cpp"
    "${TV_ROOT}/services/platform/MinidumpWriter.cpp")

# The crash handler's installer, consent, crash-report uploader, update check and the maker's web
# locations, on JUCE's core, events and data-structure modules.
set(TV_SERVICES_SOURCES
    ${TV_CRASH_SOURCES}
    "${TV_ROOT}/services/FileText.cpp"
    "${TV_ROOT}/services/LogFolder.cpp"
    "${TV_ROOT}/services/CrashHandler.cpp"
    "${TV_ROOT}/services/ServiceHooks.cpp"
    "${TV_ROOT}/services/ProductLinks.cpp"
    "${TV_ROOT}/services/CrashConsent.cpp"
    "${TV_ROOT}/services/CrashUploader.cpp"
    "${TV_ROOT}/services/UpdateCheck.cpp"
    "${TV_ROOT}/services/XmlNesting.cpp")
