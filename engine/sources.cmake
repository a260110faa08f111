# The engine's sources, the one list of them: the signal processing. It compiles against JUCE's
# core, audio and DSP modules only (no GUI, no AudioProcessor) and builds the library tv_engine,
# which the engine's tests and the benchmarks link on their own. The processor library above it
# keeps its sources in engine/processor (engine/processor/sources.cmake).
set(TV_ENGINE_SOURCES
    "${TV_ROOT}/engine/EqFilters.cpp"
    "${TV_ROOT}/engine/EqStripEngine.cpp"
    "${TV_ROOT}/engine/EqStripLanes.cpp"
    "${TV_ROOT}/engine/ChainControls.cpp"
    "${TV_ROOT}/engine/ClipperPadStage.cpp"
    "${TV_ROOT}/engine/ClipperPadKernels.cpp"
    "${TV_ROOT}/engine/LevelMeters.cpp"
    "${TV_ROOT}/engine/AnalyzerTap.cpp"
    "${TV_ROOT}/engine/simd/Simd.cpp")
