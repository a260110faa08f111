target_sources(TolvaneVintrey PRIVATE
    "${TV_ROOT}/services/LogFolder.cpp"
    "${TV_ROOT}/services/CrashHandler.cpp")

# Consent, crash-report uploader, update check and the maker's web locations.
target_sources(TolvaneVintrey PRIVATE
    "${TV_ROOT}/services/ServiceHooks.cpp"
    "${TV_ROOT}/services/ProductLinks.cpp"
    "${TV_ROOT}/services/CrashConsent.cpp"
    "${TV_ROOT}/services/CrashUploader.cpp"
    "${TV_ROOT}/services/UpdateCheck.cpp")

# The maker's web locations are fixed at build time (never read from the environment). The
# defaults are placeholders under the reserved ".example" domain; a release build sets real ones.
set(TV_CRASH_SERVICE_BASE "https://crash.pardel-audio.example" CACHE STRING
    "Base of the crash-report service (https, no trailing slash)")
set(TV_DOWNLOAD_SITE_BASE "https://download.pardel-audio.example" CACHE STRING
    "Base of the download site that serves /installer-version.json (https, no trailing slash)")
set(TV_PRODUCT_PAGE_URL "https://download.pardel-audio.example/tolvanes-vintrey" CACHE STRING
    "The product page opened from the editor (https)")
foreach(tv_web_location TV_CRASH_SERVICE_BASE TV_DOWNLOAD_SITE_BASE TV_PRODUCT_PAGE_URL)
    if(NOT "${${tv_web_location}}" MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$")
        message(FATAL_ERROR "${tv_web_location} must be a plain https address, got '${${tv_web_location}}'")
    endif()
endforeach()
if(NOT TV_PRODUCT_PAGE_URL MATCHES "/tolvanes-vintrey$")
    message(FATAL_ERROR "TV_PRODUCT_PAGE_URL must be the page \"/tolvanes-vintrey\" of the download site")
endif()
set_property(SOURCE "${TV_ROOT}/services/ProductLinks.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
    "TV_CRASH_SERVICE_BASE=\"${TV_CRASH_SERVICE_BASE}\""
    "TV_DOWNLOAD_SITE_BASE=\"${TV_DOWNLOAD_SITE_BASE}\""
    "TV_PRODUCT_PAGE_URL=\"${TV_PRODUCT_PAGE_URL}\"")

# Crash handler and crash report, with the platform layer they stand on.
target_sources(TolvaneVintrey PRIVATE
    "${TV_ROOT}/services/CrashFilter.cpp"
    "${TV_ROOT}/services/CrashReport.cpp"
    "${TV_ROOT}/services/platform/SignalSafeIo.cpp"
    "${TV_ROOT}/services/platform/SafeMemory.cpp"
    "${TV_ROOT}/services/platform/ProcMaps.cpp"
    "${TV_ROOT}/services/platform/ElfInfo.cpp"
    "${TV_ROOT}/services/platform/StackWalk.cpp"
    "${TV_ROOT}/services/platform/MinidumpWriter.cpp")
