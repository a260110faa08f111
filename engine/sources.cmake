target_sources(TolvaneVintrey PRIVATE
    "${TV_ROOT}/engine/ParameterLayout.cpp"
    "${TV_ROOT}/engine/PluginProcessor.cpp"
    "${TV_ROOT}/engine/EqFilters.cpp"
    "${TV_ROOT}/engine/EqStripEngine.cpp"
    "${TV_ROOT}/engine/XmlNesting.cpp")
