target_sources(TolvaneVintrey PRIVATE
    "${TV_ROOT}/engine/ParameterLayout.cpp"
    "${TV_ROOT}/engine/PluginProcessor.cpp"
    "${TV_ROOT}/engine/ParameterReactions.cpp"
    "${TV_ROOT}/engine/StateChunk.cpp"
    "${TV_ROOT}/engine/XmlNesting.cpp"
    "${TV_ROOT}/engine/ChainControls.cpp"
    "${TV_ROOT}/engine/ClipperPadStage.cpp"
    "${TV_ROOT}/engine/ClipperPadKernels.cpp"
    "${TV_ROOT}/engine/LevelMeters.cpp"
    "${TV_ROOT}/engine/AnalyzerTap.cpp"
    "${TV_ROOT}/engine/EqFilters.cpp"
    "${TV_ROOT}/engine/EqStripEngine.cpp"
    "${TV_ROOT}/engine/simd/Simd.cpp")
