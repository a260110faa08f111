# Fixes to the framework's own sources, each a patch in cmake/patches/ that says what it changes and
# why. A patch is applied at configure time to a copy in the build tree; the packaged framework is
# never touched, and the targets compile the copy in place of the packaged file. When a patch no
# longer applies (the framework changed), the configure step stops: the fix must be looked at again.
# Included by plugin/CMakeLists.txt: a source file's properties hold in the folder that compiles it.

find_program(TV_PATCH_PROGRAM patch)
if(NOT TV_PATCH_PROGRAM)
    message(FATAL_ERROR "The program 'patch' is needed to patch the framework's sources (Debian package 'patch')")
endif()

get_target_property(tv_juce_modules_dir juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(TV_JUCE_PATCHED_DIR "${PROJECT_BINARY_DIR}/juce-patched")

# tv_patched_juce_file(<file inside the modules folder> <patch> <output variable>)
# Writes <file> with the patch applied under TV_JUCE_PATCHED_DIR (same relative path) and gives its
# path. The copy is made with LF line ends (the packaged files have CRLF) before the patch applies;
# it is rewritten only when its text changes, so configuring again compiles nothing again.
function(tv_patched_juce_file file patch out_var)
    set(original "${tv_juce_modules_dir}/${file}")
    set(patched "${TV_JUCE_PATCHED_DIR}/${file}")
    set(work "${patched}.work")
    if(NOT EXISTS "${original}")
        message(FATAL_ERROR "The framework file to patch is missing: ${original}")
    endif()
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}" "${patch}")

    file(READ "${original}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(WRITE "${work}" "${text}")
    execute_process(
        COMMAND "${TV_PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch
                --reject-file=- --input=${patch} "${work}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        file(REMOVE "${work}")
        message(FATAL_ERROR "The framework patch ${patch} does not apply to ${original}: the framework "
                            "has changed, so the fix must be looked at again.\n${output}")
    endif()
    file(COPY_FILE "${work}" "${patched}" ONLY_IF_DIFFERENT)
    file(REMOVE "${work}")
    set(${out_var} "${patched}" PARENT_SCOPE)
endfunction()

# The VST3 wrapper (see the patch): the plug-in's VST3 target compiles the wrapper's unit from the
# patched folder, where it finds the patched wrapper beside it. The wrapper's own includes of its
# siblings ("../utility/...") resolve through the packaged VST3 folder on the unit's include path.
tv_patched_juce_file(juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
    "${TV_ROOT}/cmake/patches/juce_VST3_Wrapper-private-data-size.patch" tv_patched_vst3_wrapper)

set(tv_vst3_unit "${tv_juce_modules_dir}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
file(READ "${tv_vst3_unit}" tv_vst3_unit_text)
if(NOT tv_vst3_unit_text MATCHES "\n#include \"VST3/juce_VST3_Wrapper.cpp\"\r?\n")
    message(FATAL_ERROR "${tv_vst3_unit} no longer includes VST3/juce_VST3_Wrapper.cpp: the patched wrapper would not be compiled")
endif()
set(TV_PATCHED_VST3_UNIT "${TV_JUCE_PATCHED_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
file(COPY_FILE "${tv_vst3_unit}" "${TV_PATCHED_VST3_UNIT}" ONLY_IF_DIFFERENT)
set_source_files_properties("${TV_PATCHED_VST3_UNIT}" PROPERTIES
    INCLUDE_DIRECTORIES "${tv_juce_modules_dir}/juce_audio_plugin_client/VST3")

# JUCE hands its plug-in client units to the VST3 target through this interface library.
get_target_property(tv_vst3_client_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FIND tv_vst3_client_sources "${tv_vst3_unit}" tv_vst3_unit_index)
if(tv_vst3_unit_index LESS 0)
    message(FATAL_ERROR "JUCE's VST3 client target no longer lists ${tv_vst3_unit}: the patched wrapper would not be compiled")
endif()
list(REMOVE_AT tv_vst3_client_sources ${tv_vst3_unit_index})
list(INSERT tv_vst3_client_sources ${tv_vst3_unit_index} "${TV_PATCHED_VST3_UNIT}")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${tv_vst3_client_sources})
