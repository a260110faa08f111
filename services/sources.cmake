target_sources(TolvaneVintrey PRIVATE
    "${TV_ROOT}/services/LogFolder.cpp"
    "${TV_ROOT}/services/CrashHandler.cpp")
