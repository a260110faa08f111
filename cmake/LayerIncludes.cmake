# The layers' include check (see LayerIncludes.h): a small program, run over the source tree whenever
# a source of a layer changes. An include that crosses a layer, or parts that include each other,
# fail the build, as the link checks do for calls.
add_library(tv_layer_includes STATIC ${tv_only_when_linked} "${TV_ROOT}/cmake/LayerIncludes.cpp")
target_include_directories(tv_layer_includes PUBLIC "${TV_ROOT}/cmake")
target_compile_options(tv_layer_includes PRIVATE ${TV_WARNING_OPTIONS})
add_executable(layer_include_check ${tv_only_when_linked} "${TV_ROOT}/cmake/LayerIncludeCheck.cpp")
target_link_libraries(layer_include_check PRIVATE tv_layer_includes)

set(tv_layer_patterns)
foreach(tv_folder product engine services editor plugin)
    foreach(tv_extension h hpp cpp cc inl)
        list(APPEND tv_layer_patterns "${TV_ROOT}/${tv_folder}/*.${tv_extension}")
    endforeach()
endforeach()
file(GLOB_RECURSE tv_layer_files CONFIGURE_DEPENDS ${tv_layer_patterns})
set(tv_layer_stamp "${PROJECT_BINARY_DIR}/layer_includes.stamp")
add_custom_command(OUTPUT "${tv_layer_stamp}"
    COMMAND layer_include_check "${TV_ROOT}" "${tv_layer_stamp}"
    DEPENDS layer_include_check ${tv_layer_files}
    COMMENT "Checking the layers' includes"
    VERBATIM)
# The sources are the same in every tree: the sanitizer and fuzz trees leave the check to the normal one.
if(tv_only_when_linked)
    add_custom_target(tv_layer_include_check DEPENDS "${tv_layer_stamp}")
else()
    add_custom_target(tv_layer_include_check ALL DEPENDS "${tv_layer_stamp}")
endif()
