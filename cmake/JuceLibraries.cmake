# JUCE, compiled once per build tree, in four static libraries that follow the project's layers:
#
#   tv_juce_core    juce_core                                                  everything
#   tv_juce_audio   juce_audio_basics, juce_audio_formats, juce_dsp             the engine
#   tv_juce_events  juce_events, juce_data_structures                           the services
#   tv_juce_graphics juce_graphics                                             (under tv_juce_gui)
#   tv_juce_gui     juce_gui_basics, juce_gui_extra, juce_audio_processors      the processor, the editor
#                                                                               and the plug-in
#
# tv_juce_gui is compiled with the plug-in's name and formats (plugin/CMakeLists.txt); the others
# know nothing of the plug-in, so the VST3 host test (tests/host) links them too and compiles only
# JUCE's GUI and hosting modules of its own.
#
# JUCE's own CMake targets carry each module's sources as usage requirements, so every target that
# links one compiles the module (and all it depends on) again. These libraries take the sources from
# those targets and compile each module exactly once; a library passes on only the module's include
# folder, definitions and system libraries. Every library and every target built on them sees the
# same JUCE settings (tv_juce_settings), so all code agrees on JUCE's classes.

# The JUCE settings of the whole tree.
add_library(tv_juce_settings INTERFACE)
target_compile_definitions(tv_juce_settings INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)
target_link_libraries(tv_juce_settings INTERFACE juce::juce_recommended_config_flags)
# Results are exact to the bit, whatever the instruction set: no multiply and add are ever
# contracted into one fused operation, in JUCE, in the plug-in or in a program that includes its headers.
target_compile_options(tv_juce_settings INTERFACE $<$<CXX_COMPILER_ID:GNU,Clang>:-ffp-contract=off>)

# The test build logs JUCE's own assertions (the tests fail on them) and lets tests pump the message
# loop; the installed plug-in is built without both.
if(TV_BUILD_TESTS OR TV_FUZZ)
    set(tv_juce_checks_default ON)
else()
    set(tv_juce_checks_default OFF)
endif()
option(TV_JUCE_CHECKS "Log JUCE assertions and allow modal loops" ${tv_juce_checks_default})
if(TV_JUCE_CHECKS)
    target_compile_definitions(tv_juce_settings INTERFACE JUCE_LOG_ASSERTIONS=1 JUCE_MODAL_LOOPS_PERMITTED=1)
else()
    target_compile_definitions(tv_juce_settings INTERFACE JUCE_MODAL_LOOPS_PERMITTED=0)
endif()

# Settings of every static library the plug-in is made of: position-independent and hidden, as the
# plug-in's own shared code is, so the plug-in module exports its entry points only.
function(tv_plugin_library_properties target)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

# How JUCE's own sources are compiled: JUCE's code is not ours, so no warnings (they would only hide
# our own in the build log); with debug information, line tables only (backtraces and sanitizer
# reports keep file and line; a third of JUCE's compile time is saved). In a sanitizer or fuzz tree,
# JUCE is optimised at -O1, the level the sanitizers are made for: it keeps every check and compiles
# in two thirds of the time.
set(TV_JUCE_COMPILE_OPTIONS -w $<$<CONFIG:RelWithDebInfo>:-g1>)
if(TV_SANITIZE OR TV_FUZZ)
    list(APPEND TV_JUCE_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endif()

get_property(tv_juce_module_names GLOBAL PROPERTY _juce_module_names)

# tv_add_juce_library(<name> MODULES <juce modules...> [LINKS <libraries...>])
function(tv_add_juce_library name)
    cmake_parse_arguments(J "" "" "MODULES;LINKS" ${ARGN})
    add_library(${name} STATIC ${tv_only_when_linked})
    tv_plugin_library_properties(${name})
    target_compile_options(${name} PRIVATE ${TV_JUCE_COMPILE_OPTIONS})
    target_link_libraries(${name} PUBLIC tv_juce_settings ${J_LINKS})

    foreach(module IN LISTS J_MODULES)
        get_target_property(sources ${module} INTERFACE_SOURCES)
        get_target_property(includes ${module} INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(definitions ${module} INTERFACE_COMPILE_DEFINITIONS)
        get_target_property(libraries ${module} INTERFACE_LINK_LIBRARIES)
        target_sources(${name} PRIVATE ${sources})
        target_include_directories(${name} PUBLIC ${includes})
        target_compile_definitions(${name} PUBLIC ${definitions})
        # Other JUCE modules arrive through the library that compiles them (LINKS).
        foreach(library IN LISTS libraries)
            string(REGEX REPLACE "^juce::" "" bare "${library}")
            if(library AND NOT bare IN_LIST tv_juce_module_names)
                target_link_libraries(${name} PUBLIC ${library})
            endif()
        endforeach()
    endforeach()
endfunction()

tv_add_juce_library(tv_juce_core
    MODULES juce_core
    LINKS juce::pkgconfig_JUCE_CURL_LINUX_DEPS)   # JUCE_USE_CURL: the services' https requests

tv_add_juce_library(tv_juce_audio
    MODULES juce_audio_basics juce_audio_formats juce_dsp
    LINKS tv_juce_core)

tv_add_juce_library(tv_juce_events
    MODULES juce_events juce_data_structures
    LINKS tv_juce_core)

tv_add_juce_library(tv_juce_graphics
    MODULES juce_graphics
    LINKS tv_juce_events juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

tv_add_juce_library(tv_juce_gui
    MODULES juce_gui_basics juce_gui_extra juce_audio_processors
    LINKS tv_juce_graphics tv_juce_audio tv_juce_events)

# tv_add_layer_check(<library>): builds <library>_link_check, which links every object of the library
# with only what the library itself names (see LayerLinkCheck.cpp).
function(tv_add_layer_check library)
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        return()
    endif()
    add_executable(${library}_link_check "${TV_ROOT}/cmake/LayerLinkCheck.cpp")
    target_link_libraries(${library}_link_check PRIVATE -Wl,--whole-archive ${library} -Wl,--no-whole-archive)
endfunction()
