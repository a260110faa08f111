target_sources(TolvaneVintrey PRIVATE
    "${TV_ROOT}/services/CrashHandler.cpp")
