// The editor inside a real VST3 host (JUCE's own hosting, compiled here apart from the plug-in):
// the built bundle is loaded, its window opened on the X display, resized through a parameter, and
// closed again.
#include "host/HostFixture.h"

#include <cstdlib>

void installIgnoringXErrorHandler();

namespace
{
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace

TEST_F (HostFixture, EditorOpensResizesAndCloses)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display";

    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pump (300);
        EXPECT_EQ (editor->getWidth(), 544);
        EXPECT_EQ (editor->getHeight(), 720);

        // "Large scopes" on: the plug-in's window widens, and the host's with it.
        auto* scopes = parameterNamed (*plugin, "Large scopes");
        ASSERT_NE (scopes, nullptr);
        scopes->setValueNotifyingHost (1.0f);
        pump (300);
        EXPECT_EQ (editor->getWidth(), 1080);
        scopes->setValueNotifyingHost (0.0f);
        pump (300);
        EXPECT_EQ (editor->getWidth(), 544);

        plugin->editorBeingDeleted (editor.get());
        editor.reset();
        pump (50);
    }

    plugin->releaseResources();
    plugin.reset();
    pump (200);
}

int main (int argc, char** argv)
{
    char homeTemplate[] = "/tmp/tv-editor-host-XXXXXX";
    const char* home = mkdtemp (homeTemplate);
    if (home == nullptr)
        return 2;
    setenv ("HOME", home, 1);
    unsetenv ("XDG_CONFIG_HOME");
    installIgnoringXErrorHandler();

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
