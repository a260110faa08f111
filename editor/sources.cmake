# The editor's sources, the one list of them. The processor's createEditor() (EditorFactory.cpp) is
# here too: it is where the processor meets the editor.
set(TV_EDITOR_SOURCES
    "${TV_ROOT}/editor/EditorFactory.cpp"
    "${TV_ROOT}/editor/EditorLayout.cpp"
    "${TV_ROOT}/editor/widgets/MainKnobs.cpp"
    "${TV_ROOT}/editor/widgets/StereoIoMeterStrip.cpp"
    "${TV_ROOT}/editor/widgets/TolvaneBrandChilli.cpp"
    "${TV_ROOT}/editor/look/TolvaneLookAndFeel.cpp"
    "${TV_ROOT}/editor/look/PopupMenus.cpp"
    "${TV_ROOT}/editor/widgets/SaturationPadPanel.cpp"
    "${TV_ROOT}/editor/eq/FrequencyGrid.cpp"
    "${TV_ROOT}/editor/eq/EqGraphGeometry.cpp"
    "${TV_ROOT}/editor/eq/EqStripText.cpp"
    "${TV_ROOT}/editor/eq/EqBandEdits.cpp"
    "${TV_ROOT}/editor/eq/EqGraphPanel.cpp"
    "${TV_ROOT}/editor/eq/EqGraphInteraction.cpp"
    "${TV_ROOT}/editor/eq/EqGraphBackdrop.cpp"
    "${TV_ROOT}/editor/eq/EqBandStrip.cpp"
    "${TV_ROOT}/editor/eq/TolvaneEqTabStrip.cpp"
    "${TV_ROOT}/editor/TolvaneVintreyClipperEditor.cpp")
