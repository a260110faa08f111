# The processor's sources, the one list of them: the JUCE AudioProcessor and what needs
# juce_audio_processors (its parameter IDs and layout, state chunk and parameter reactions). That
# module stands on JUCE's GUI modules, so these build the library tv_processor, the plug-in's glue
# above the engine.
set(TV_PROCESSOR_SOURCES
    "${TV_ROOT}/engine/processor/ParameterLayout.cpp"
    "${TV_ROOT}/engine/processor/PluginProcessor.cpp"
    "${TV_ROOT}/engine/processor/ParameterReactions.cpp"
    "${TV_ROOT}/engine/processor/StateChunk.cpp")
