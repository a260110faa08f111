// The editor inside a real VST3 host (JUCE's own hosting): the built bundle is loaded, its window
// opened on the X display, resized through a parameter, and closed again; and driven as a person
// drives it while the host logs every gesture and change.
#include "host/HostFixture.h"
#include "host/HostGestureLog.h"
#include "host/XInput.h"
#include "support/JuceAssertions.h"

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>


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

//==============================================================================
// The editor driven through the X server as a person drives it, while the host logs what the
// plug-in reports: every gesture the editor begins ends exactly once, also when the window closes
// under a held mouse button; and nothing is written while the host is inside a call to the plug-in
// (setting a parameter, restoring a state), where the plug-in's format wrapper passes on only part
// of it and host and plug-in would disagree from then on.
class HostEditorTest : public HostFixture
{
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        if (HasFatalFailure())
            return;
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr || ! x.isAvailable())
            GTEST_SKIP() << "needs a display with the XTEST extension";

        plugin = createInstance();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 512);
        log = std::make_unique<HostGestureLog> (*plugin);
    }

    void TearDown() override
    {
        if (buttonDown)
            release();
        closeEditor();
        log.reset();
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
        pump (100);
    }

    // The window at its narrow size (no large scopes) with the given tab, as the host shows it.
    void openEditor()
    {
        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pump (300);
    }

    void closeEditor()
    {
        if (editor == nullptr)
            return;
        plugin->editorBeingDeleted (editor.get());
        editor.reset();
        pump (100);
    }

    juce::AudioProcessorParameter& param (const juce::String& name)
    {
        auto* p = parameterNamed (*plugin, name);
        if (p == nullptr)
            throw std::runtime_error ("no parameter " + name.toStdString());
        return *p;
    }

    // A point of the plug-in's window (its own coordinates) on the screen.
    juce::Point<int> onScreen (juce::Point<int> p) const { return editor->getScreenPosition() + p; }

    // Every step leaves the plug-in time to handle the events; presses are far enough apart in time
    // not to make a double-click.
    void press (juce::Point<int> p)
    {
        x.moveTo (onScreen (p));
        pump (60);
        x.leftButton (true);
        buttonDown = true;
        pump (60);
    }
    void moveBy (juce::Point<int> from, juce::Point<int> delta, int steps = 6)
    {
        for (int i = 1; i <= steps; ++i)
        {
            x.moveTo (onScreen (from + delta * i / steps));
            pump (30);
        }
    }
    void release()
    {
        x.leftButton (false);
        buttonDown = false;
        pump (400);
    }
    void click (juce::Point<int> p)
    {
        press (p);
        release();
    }
    void type (std::initializer_list<const char*> keys)
    {
        for (auto* k : keys)
        {
            x.tapKey (k);
            pump (40);
        }
        pump (100);
    }

    // Runs the message loop until done() or five seconds have passed.
    static bool waitFor (const std::function<bool()>& done)
    {
        for (int waited = 0; ! done() && waited < 5000; waited += 20)
            pump (20);
        return done();
    }

    // The plug-in's own values as a host reads them once it has handed the plug-in's saved state
    // to a new instance; parameter by parameter, the host's copy of them must be the same.
    std::vector<float> pluginsOwnValues()
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        auto reference = createInstance();
        reference->setStateInformation (state.getData(), (int) state.getSize());
        std::vector<float> values;
        for (auto* p : reference->getParameters())
            values.push_back (p->getValue());
        return values;
    }

    void expectHostAndPluginAgree()
    {
        const auto own = pluginsOwnValues();
        const auto& params = plugin->getParameters();
        ASSERT_EQ ((int) own.size(), params.size());
        for (int i = 0; i < params.size(); ++i)
            EXPECT_EQ (params[i]->getValue(), own[(size_t) i]) << params[i]->getName (100) << ": the host reads one value, the plug-in holds another";
    }

    void expectNoFaults()
    {
        const auto faults = log->faults();
        EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
    }

    XInput x;
    bool buttonDown = false;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<HostGestureLog> log;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

namespace
{
// Where things are in the plug-in's 544 x 720 window.
const juce::Point<int> thresholdKnobCentre { 255, 180 }, outputKnobCentre { 425, 155 };
const juce::Point<int> inputTab { 40, 321 }, deltaTab { 104, 321 };
const juce::Point<int> stripGainField { 407, 691 };   // of the graph's selected band (band 1 in a new editor)
const juce::Point<int> nodeAt1200Hz0dB { 364, 508 };
const juce::Point<int> padCentre { 271, 524 };
const juce::Point<int> jfetName { 470, 365 }, transformerName { 470, 684 };   // the pad's corner names
const juce::Point<int> emptyOfTheWindow { 20, 300 };
const juce::Point<int> largeScopeCentre { 808, 508 };   // in the 1080 px window with the large scopes

// A band gain in dB as the host's normalised value (the range is -24 .. 24 dB, linear).
float gainValue (float dB)
{
    return (dB + 24.0f) / 48.0f;
}
} // namespace

TEST_F (HostEditorTest, ClosingTheWindowEndsWhatTheUserHolds)
{
    struct Held
    {
        const char* what;
        std::vector<std::pair<const char*, float>> hostSets;   // before the window opens
        juce::Point<int> pressAt;
        juce::Point<int> dragBy;
        std::vector<const char*> gestures;   // the parameters whose gestures the press begins
    };
    const Held rows[] = {
        { "threshold knob", {}, thresholdKnobCentre, { 0, -30 }, { "Threshold" } },
        { "output knob", {}, outputKnobCentre, { 0, 25 }, { "Output" } },
        { "node", { { "Input band 5 slot active", 1.0f } }, nodeAt1200Hz0dB, { 30, -20 }, { "Input band 5 Freq", "Input band 5 dB" } },
        { "saturation pad", { { "EQ tab", 1.0f } }, padCentre, { 40, 30 }, { "Saturation X", "Saturation Y" } },
        { "band-strip scrub", {}, stripGainField, { 0, -40 }, { "Input band 1 dB" } },
        { "large oscilloscope drag", { { "Large scopes", 1.0f } }, largeScopeCentre, { 60, 20 }, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        for (const auto& [name, value] : row.hostSets)
            log->hostSets (param (name), value);

        // Held down while the host closes the window, let go after.
        openEditor();
        press (row.pressAt);
        moveBy (row.pressAt, row.dragBy);
        for (auto* name : row.gestures)
            ASSERT_TRUE (waitFor ([&] { return log->of (param (name)).begins == 1; })) << name << ": the drag began no gesture";
        closeEditor();
        release();
        expectNoFaults();
        for (auto* name : row.gestures)
        {
            EXPECT_EQ (log->of (param (name)).ends, 1) << name;
            log->hostSets (param (name), param (name).getDefaultValue());   // the node back where it was
        }

        // The next window's first drag is a gesture of its own.
        openEditor();
        press (row.pressAt);
        moveBy (row.pressAt, row.dragBy);
        release();
        closeEditor();
        expectNoFaults();
        for (auto* name : row.gestures)
        {
            EXPECT_EQ (log->of (param (name)).begins, 2) << name;
            EXPECT_EQ (log->of (param (name)).ends, 2) << name;
        }

        for (const auto& [name, value] : row.hostSets)
            log->hostSets (param (name), param (name).getDefaultValue());
    }
}

// On the Delta tab, text typed into a band's gain field and not committed when the host switches
// the tab: the text is dropped and nothing reaches the host from inside its call.
TEST_F (HostEditorTest, AHostTabChangeDropsTextTypedButNotCommitted)
{
    auto& gain = param ("Delta band 1 dB");
    auto& tab = param ("EQ tab");
    log->hostSets (tab, 1.0f / 3.0f);
    openEditor();

    // Typed and committed with Return: one gesture, seen by the host.
    click (stripGainField);
    type ({ "5", "Return" });
    ASSERT_TRUE (waitFor ([&] { return log->of (gain).ends == 1; })) << "typing into the field did not reach the plug-in";
    EXPECT_EQ (log->of (gain).begins, 1);
    EXPECT_NEAR (gain.getValue(), gainValue (5.0f), 1.0e-6f);

    // Typed, and the host switches the tab.
    click (stripGainField);
    type ({ "7" });
    log->hostSets (tab, 0.0f);
    pump (200);

    expectNoFaults();
    EXPECT_EQ (log->of (gain).begins, 1) << "the hidden field wrote its text";
    EXPECT_NEAR (gain.getValue(), gainValue (5.0f), 1.0e-6f);
    expectHostAndPluginAgree();
}

// A saved state with the Delta strip's first band at +3 dB, restored by the host while that band's
// gain field holds typed text: the band ends at exactly +3 dB, whether the restore switches the tab
// (the state was saved on the Input tab) or leaves it (saved on the Delta tab), and the typed text
// is gone for good: a click elsewhere afterwards commits nothing.
TEST_F (HostEditorTest, AStateRestoreLeavesExactlyTheRestoredValues)
{
    auto& gain = param ("Delta band 1 dB");
    auto& tab = param ("EQ tab");

    for (const float savedTab : { 0.0f, 1.0f / 3.0f })
    {
        SCOPED_TRACE (savedTab == 0.0f ? "saved on the Input tab" : "saved on the Delta tab");
        log->hostSets (gain, gainValue (3.0f));
        log->hostSets (tab, savedTab);
        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);

        log->hostSets (tab, 1.0f / 3.0f);
        openEditor();
        click (stripGainField);
        type ({ "9" });
        log->hostRestores (saved);
        pump (200);

        expectNoFaults();
        EXPECT_EQ (gain.getValue(), gainValue (3.0f)) << "the restore took the typed text";
        expectHostAndPluginAgree();

        click (emptyOfTheWindow);
        EXPECT_EQ (log->of (gain).begins, 0) << "the typed text came back after the restore";
        EXPECT_EQ (gain.getValue(), gainValue (3.0f));
        expectHostAndPluginAgree();
        closeEditor();
    }
}

// A click on the JFET or the TRANSFORMER name of the saturation pad steps the corner from normal to
// flipped: it writes the corner's asymmetry and its bypass, each in a gesture of its own, so the
// host takes both as the user's edits.
TEST_F (HostEditorTest, APadCornerClickWritesEachParameterInItsOwnGesture)
{
    log->hostSets (param ("EQ tab"), 1.0f);
    openEditor();

    struct Row { const char* what; juce::Point<int> at; const char* flip; const char* mute; };
    for (const auto& row : { Row { "JFET", jfetName, "JFET asymmetry", "JFET bypass" },
                             Row { "TRANSFORMER", transformerName, "Transformer asymmetry", "Transformer bypass" } })
    {
        SCOPED_TRACE (row.what);
        click (row.at);
        ASSERT_TRUE (waitFor ([&] { return log->of (param (row.mute)).ends == 1; })) << "the click reached no corner";
        EXPECT_EQ (param (row.flip).getValue(), 1.0f);
        EXPECT_EQ (param (row.mute).getValue(), 0.0f);
        for (auto* name : { row.flip, row.mute })
        {
            const auto c = log->of (param (name));
            EXPECT_EQ (c.begins, 1) << name;
            EXPECT_EQ (c.ends, 1) << name;
            EXPECT_EQ (c.changesWithoutGesture, 0) << name;
        }
    }
    expectNoFaults();
    expectHostAndPluginAgree();
}

//==============================================================================
// The plug-in's own reactions as the host sees them: the OpAmp mode and bypass pair, and the band
// frequencies lowered when the oversampling falls. The host writes the first parameter either as
// it sets a parameter (which reaches the plug-in inside that call) or as automation on the audio
// thread (inside a block); with or without blocks afterwards, with the window open or closed. Each
// write the plug-in makes in reaction comes in a gesture of its own and never while the host is
// inside a call, and afterwards the host reads what the plug-in holds, parameter by parameter.
TEST_F (HostEditorTest, ReactionWritesReachTheHostInGesturesOfTheirOwn)
{
    const auto freqValue = [&] (const char* hz) { return param ("Input band 1 Freq").getValueForText (hz); };
    struct Row
    {
        const char* what;
        std::vector<std::pair<const char*, float>> hostSetsFirst;
        int announcementsFirst;   // of the reacting parameter, after those writes
        const char* name;
        float value;
        const char* reacting;
        float reactionValue;
    };
    const Row rows[] = {
        { "OpAmp mode to Bypass", {}, 0, "OpAmp mode", 1.0f, "OpAmp bypass", 1.0f },
        { "OpAmp mode back to On", { { "OpAmp mode", 1.0f } }, 1, "OpAmp mode", 0.0f, "OpAmp bypass", 0.0f },
        { "OpAmp bypass on", {}, 0, "OpAmp bypass", 1.0f, "OpAmp mode", 1.0f },
        { "OpAmp bypass off", { { "OpAmp bypass", 1.0f } }, 1, "OpAmp bypass", 0.0f, "OpAmp mode", 0.0f },
        { "oversampling 2x to 1x, input band 1 at 40 kHz", { { "Oversampling", 1.0f / 3.0f }, { "Input band 1 Freq", freqValue ("40000") } },
          0, "Oversampling", 0.0f, "Input band 1 Freq", freqValue ("23999") },
    };

    juce::AudioBuffer<float> block (2, 512);
    const auto onAudioThread = [&] (const std::function<void()>& beforeTheBlock) {
        std::thread audio ([&] {
            if (beforeTheBlock)
                beforeTheBlock();
            block.clear();
            juce::MidiBuffer midi;
            plugin->processBlock (block, midi);
        });
        audio.join();
    };

    // Without a window, the plug-in's wrapper runs its messages on a thread of its own and asks for
    // the latency restart of an oversampling change from there; JUCE's host asserts and copes.
    tvtest::ExpectJuceAssertions restartsOffTheMessageThread;
    int latencyChangesWithoutWindow = 0;

    for (const bool asAutomation : { false, true })
        for (const bool blocksAfter : { false, true })
            for (const bool windowOpen : { false, true })
                for (const auto& row : rows)
                {
                    SCOPED_TRACE (juce::String (row.what) + (asAutomation ? ", automation in a block" : ", set by the host")
                                  + (blocksAfter ? ", blocks after" : ", no blocks after") + (windowOpen ? ", window open" : ", window closed"));

                    // A new instance each time, as a host would have it.
                    closeEditor();
                    log.reset();
                    plugin->releaseResources();
                    plugin = createInstance();
                    ASSERT_NE (plugin, nullptr);
                    plugin->prepareToPlay (48000.0, 512);
                    log = std::make_unique<HostGestureLog> (*plugin);
                    if (windowOpen)
                        openEditor();
                    else if (juce::String (row.name) == "Oversampling")
                        latencyChangesWithoutWindow += 2;

                    auto& reacting = param (row.reacting);
                    for (const auto& [name, value] : row.hostSetsFirst)
                        log->hostSets (param (name), value);
                    ASSERT_TRUE (waitFor ([&] { return log->of (reacting).ends == row.announcementsFirst; }));
                    // With the audio running, the host has delivered everything it holds (its own
                    // writes and what the plug-in announced) before the row's write.
                    if (asAutomation || blocksAfter)
                        onAudioThread (nullptr);

                    if (asAutomation)
                        onAudioThread ([&] { log->hostSets (param (row.name), row.value); });
                    else
                        log->hostSets (param (row.name), row.value);

                    const auto announced = [&] {
                        if (blocksAfter)
                            onAudioThread (nullptr);
                        return log->of (reacting).ends == row.announcementsFirst + 1;
                    };
                    EXPECT_TRUE (waitFor (announced)) << "the reaction was never announced";
                    pump (100);

                    expectNoFaults();
                    const auto counts = log->of (reacting);
                    EXPECT_EQ (counts.begins, row.announcementsFirst + 1);
                    EXPECT_EQ (counts.ends, row.announcementsFirst + 1);
                    EXPECT_EQ (counts.changesWithoutGesture, 0);
                    EXPECT_NEAR (reacting.getValue(), row.reactionValue, 1.0e-6f);
                    EXPECT_EQ (log->of (param (row.name)).begins, 0) << "the reaction started a gesture of the host's parameter";
                    EXPECT_EQ (param (row.name).getValue(), row.value) << "the announcement changed what the host wrote";
                    expectHostAndPluginAgree();
                }

    closeEditor();
    EXPECT_LE (restartsOffTheMessageThread.count(), latencyChangesWithoutWindow);
}

// The user picks 1x in the plug-in's own oversampling list while a band of the input strip sits at
// 40 kHz: the list's write is one gesture of "Oversampling", and the band's lowered frequency follows
// in a gesture of its own, after that one has ended.
TEST_F (HostEditorTest, PickingALowerOversamplingInTheWindowAnnouncesTheLoweredBand)
{
    // The latency restarts of the two changes may come from the wrapper's own message thread,
    // which JUCE's host asserts on and copes with.
    tvtest::ExpectJuceAssertions restartsOffTheMessageThread;
    auto& oversampling = param ("Oversampling");
    auto& band = param ("Input band 1 Freq");
    log->hostSets (oversampling, 1.0f / 3.0f);
    log->hostSets (band, band.getValueForText ("40000"));
    openEditor();

    click ({ 488, 39 });   // the list, at the window's top right; "2x" is ticked
    type ({ "Up", "Return" });
    ASSERT_TRUE (waitFor ([&] { return log->of (oversampling).ends == 1 && log->of (band).ends == 1; }))
        << "oversampling gestures " << log->of (oversampling).ends << " (now " << oversampling.getCurrentValueAsText()
        << "), band gestures " << log->of (band).ends;
    pump (100);

    expectNoFaults();
    EXPECT_EQ (oversampling.getValue(), 0.0f);
    const auto counts = log->of (band);
    EXPECT_EQ (counts.begins, 1);
    EXPECT_EQ (counts.changesWithoutGesture, 0);
    EXPECT_EQ (counts.insideOtherGesture, 0) << "the band's write came inside the list's gesture";
    EXPECT_NEAR (band.getValue(), band.getValueForText ("23999"), 1.0e-6f);
    expectHostAndPluginAgree();
    EXPECT_LE (restartsOffTheMessageThread.count(), 2);
}
