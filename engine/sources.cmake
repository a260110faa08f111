# The engine's sources, the one list of them. Two parts:
#
# TV_ENGINE_SOURCES: the signal processing. It compiles against JUCE's core, audio and DSP modules
# only (no GUI, no AudioProcessor) and builds the library tv_engine, which the engine's tests and the
# benchmarks link on their own.
set(TV_ENGINE_SOURCES
    "${TV_ROOT}/engine/EqFilters.cpp"
    "${TV_ROOT}/engine/EqStripEngine.cpp"
    "${TV_ROOT}/engine/ChainControls.cpp"
    "${TV_ROOT}/engine/ClipperPadStage.cpp"
    "${TV_ROOT}/engine/ClipperPadKernels.cpp"
    "${TV_ROOT}/engine/LevelMeters.cpp"
    "${TV_ROOT}/engine/AnalyzerTap.cpp"
    "${TV_ROOT}/engine/simd/Simd.cpp")

# TV_PROCESSOR_SOURCES: the JUCE AudioProcessor and what needs juce_audio_processors (its parameter
# layout, state chunk and parameter reactions). That module stands on JUCE's GUI modules, so these
# build the library tv_processor, the plug-in's glue above the engine.
set(TV_PROCESSOR_SOURCES
    "${TV_ROOT}/engine/ParameterLayout.cpp"
    "${TV_ROOT}/engine/PluginProcessor.cpp"
    "${TV_ROOT}/engine/ParameterReactions.cpp"
    "${TV_ROOT}/engine/StateChunk.cpp")
