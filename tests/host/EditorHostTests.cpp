// The editor inside a real VST3 host (JUCE's own hosting):
// the built bundle is loaded, its window opened on the X display, resized through a parameter, and
// closed again.
#include "host/HostFixture.h"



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

// Runs the message loop until the editor has the given width (a resize arrives through the message
// queue, later on a busy machine), or ten seconds have passed.
int widthOnceSettled (const juce::Component& editor, int expected)
{
    for (int waited = 0; editor.getWidth() != expected && waited < 10000; waited += 20)
        pump (20);
    return editor.getWidth();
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
        EXPECT_EQ (widthOnceSettled (*editor, 1080), 1080);
        scopes->setValueNotifyingHost (0.0f);
        EXPECT_EQ (widthOnceSettled (*editor, 544), 544);

        plugin->editorBeingDeleted (editor.get());
        editor.reset();
        pump (50);
    }

    plugin->releaseResources();
    plugin.reset();
    pump (200);
}
