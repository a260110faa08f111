target_sources(TolvaneVintrey PRIVATE
    "${TV_ROOT}/editor/EditorFactory.cpp")
