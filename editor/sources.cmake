target_sources(TolvaneVintrey PRIVATE
    "${TV_ROOT}/editor/EditorFactory.cpp"
    "${TV_ROOT}/editor/EditorLayout.cpp"
    "${TV_ROOT}/editor/widgets/MainKnobs.cpp"
    "${TV_ROOT}/editor/NumberText.cpp"
    "${TV_ROOT}/editor/widgets/StereoIoMeterStrip.cpp"
    "${TV_ROOT}/editor/widgets/TolvaneBrandChilli.cpp"
    "${TV_ROOT}/editor/look/TolvaneLookAndFeel.cpp"
    "${TV_ROOT}/editor/TolvaneVintreyClipperEditor.cpp")

# The brand-mark drawing travels inside the plug-in as binary data (BrandMarkData.h).
if(NOT TARGET TolvaneVintreyBinaryData)
    juce_add_binary_data(TolvaneVintreyBinaryData
        HEADER_NAME BrandMarkData.h
        NAMESPACE TolvaneVintreyResources
        SOURCES "${TV_ROOT}/resources/brandMark.svg")
endif()
target_link_libraries(TolvaneVintrey PRIVATE TolvaneVintreyBinaryData)
