target_sources(TolvaneVintrey PRIVATE
    "${TV_ROOT}/engine/ParameterLayout.cpp"
    "${TV_ROOT}/engine/PluginProcessor.cpp")
