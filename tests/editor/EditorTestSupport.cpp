/*
 * Implements the editor-test helpers. A global environment puts the service recorders in place of
 * the real services for the whole run, and empties the hooks afterwards. Each fixture test gets a
 * fresh prepared processor, clean recorders and user settings, and a `GestureRecorder` listening
 * on it. Editors are opened and closed through the processor, so it hears of deletion. `PeerMouse`
 * feeds events through a window's peer with an increasing fake timestamp, and the recorder checks
 * gesture pairing under a mutex as events arrive.
 */
#include "EditorTestSupport.h"

#include "services/LogFolder.h"

#include <iostream>

#ifndef TV_TEST_ARTIFACT_DIR
 #define TV_TEST_ARTIFACT_DIR "test-artifacts/gui"
#endif

namespace
{
// Around all the tests of an editor program: the services' recorders stand in for the services.
struct EditorTestEnvironment : ::testing::Environment
{
    // Runs before any test.
    void SetUp() override { edtest::installRecorders(); }

    void TearDown() override
    {
        // Assigning an empty `ServiceHooks` drops the recording lambdas after every test has run.
        serviceHooks() = {};
        std::cout << "Snapshots for a person to look at: " << TV_TEST_ARTIFACT_DIR << std::endl;
    }
};

// Registration happens during static initialisation, and GoogleTest takes ownership of the
// environment.
[[maybe_unused]] ::testing::Environment* const editorEnvironment =
    ::testing::AddGlobalTestEnvironment (new EditorTestEnvironment());
} // namespace

namespace edtest
{
bool hasDisplay()
{
    // A null primary display means there is no screen, and the window tests skip.
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void pump (int ms)
{
    // Runs the message loop so timers and posted callbacks fire while a test waits.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

juce::File saveSnapshot (const juce::Image& image, const juce::String& name)
{
    const juce::File folder (TV_TEST_ARTIFACT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    // `FileOutputStream` appends to an existing file, so the old snapshot is deleted first to keep
    // the PNG whole.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    png.writeImageToStream (image, out);
    return file;
}

Recorders& recorders()
{
    // A function-local static, created on first use; the hooks and the tests share this one
    // instance.
    static Recorders r;
    return r;
}

void installRecorders()
{
    ServiceHooks hooks;
    hooks.startCrashReportUploader = [] (const juce::String& v) { recorders().uploaderVersions.add (v); };
    hooks.startUpdateCheck = [] (std::function<void (bool)> cb) { recorders().updateCallbacks.push_back (std::move (cb)); };
    // `toString(true)` keeps any query parameters, so tests can compare against the full product
    // page string.
    hooks.launchBrowser = [] (const juce::URL& url) { recorders().launchedUrls.add (url.toString (true)); };
    serviceHooks() = std::move (hooks);
}

void clearUserSettings()
{
    // Deleting the user folder removes the consent and update-cache files between tests.
    folders::getUserMakerFolder().deleteRecursively();
}

//==============================================================================
void GestureRecorder::add (int index, char what)
{
    std::lock_guard<std::mutex> g (lock);
    // The event is stored before the checks, so `sequence` still shows a faulty begin or end.
    events.emplace_back (index, what);

    // The host's view of gestures: never two open on one parameter, never an end without a begin.
    if (what == 'B' && ! openGestures.insert (index).second)
        ADD_FAILURE() << "a change gesture began on parameter " << index << " while one was open";
    // An erase count of 0 means no begin was open.
    if (what == 'E' && openGestures.erase (index) == 0)
        ADD_FAILURE() << "a change gesture ended on parameter " << index << " without a begin";
}

void GestureRecorder::expectNoOpenGesture() const
{
    std::lock_guard<std::mutex> g (lock);
    // `clear` leaves `openGestures` alone, so a gesture begun before a clear must still end.
    for (int index : openGestures)
        ADD_FAILURE() << "the change gesture on parameter " << index << " never ended";
}

juce::String GestureRecorder::sequence (int index) const
{
    std::lock_guard<std::mutex> g (lock);
    juce::String s;
    for (auto& e : events)
        if (e.first == index)
            s << juce::String::charToString (e.second);
    return s;
}

juce::String GestureRecorder::sequence (std::initializer_list<juce::AudioProcessorParameter*> params) const
{
    std::lock_guard<std::mutex> g (lock);
    juce::String s;
    for (auto& e : events)
    {
        // The position is the parameter's place in the list. With {a, b}, events on b carry the
        // prefix 1.
        int position = 0;
        for (auto* p : params)
        {
            if (p->getParameterIndex() == e.first)
                s << position << juce::String::charToString (e.second);
            ++position;
        }
    }
    return s;
}

int GestureRecorder::numGestureEvents() const
{
    std::lock_guard<std::mutex> g (lock);
    int n = 0;
    for (auto& e : events)
        n += e.second != 'S' ? 1 : 0;
    return n;
}

void GestureRecorder::clear()
{
    std::lock_guard<std::mutex> g (lock);
    events.clear();
}

//==============================================================================
PeerMouse::PeerMouse (juce::Component& c) : peer (c.getPeer())
{
    // The peer exists only once the component is on the desktop, as `showOnScreen` arranges.
    jassert (peer != nullptr);
}

void PeerMouse::move (juce::Point<float> p)
{
    // `currentModifiers` is set to no buttons so that code reading it while the move is handled
    // sees the same state as the event.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, {}, juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, ++time);
}

void PeerMouse::press (juce::Point<float> p, juce::ModifierKeys mods)
{
    juce::ModifierKeys::currentModifiers = mods;
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods, juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, ++time);
}

void PeerMouse::release (juce::Point<float> p, juce::ModifierKeys keys)
{
    // The release event carries the keys without buttons. The global modifiers are updated only
    // after it is handled, so the press's buttons are still current while it runs.
    const auto mods = keys.withoutMouseButtons();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods, juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, ++time);
    juce::ModifierKeys::currentModifiers = mods;
}

void PeerMouse::click (juce::Point<float> p, juce::ModifierKeys mods)
{
    // The move comes first, so the peer sees the pointer arrive at p before the press.
    move (p);
    press (p, mods);
    release (p, mods);
}

void PeerMouse::wheel (juce::Point<float> p, float dx, float dy, bool smooth)
{
    juce::MouseWheelDetails w;
    w.deltaX = dx;
    w.deltaY = dy;
    w.isReversed = false;
    w.isSmooth = smooth;
    w.isInertial = false;
    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, p, ++time, w);
}

juce::Point<float> centreIn (juce::Component& editor, juce::Component& child)
{
    // Converts the child's centre from its own coordinates into the editor's.
    return editor.getLocalPoint (&child, child.getLocalBounds().getCentre()).toFloat();
}
} // namespace edtest

//==============================================================================
TolvaneMainKnobSlider& EditorTestAccess::knob (E& e, const juce::String& id)
{
    // Only the four main knobs are searched; any other ID throws.
    for (auto* k : { e.inputKnob.get(), e.outputKnob.get(), e.thresholdKnob.get(), e.deltaKnob.get() })
        if (k->parameter.paramID == id)
            return *k;
    throw std::runtime_error ("no knob for " + id.toStdString());
}

void EditorFixture::SetUp()
{
    edtest::recorders().clear();
    edtest::clearUserSettings();
    processor = std::make_unique<TolvaneVintreyClipperProcessor>();
    // The processor is prepared at 48 kHz with 512-sample blocks before any editor exists.
    processor->prepareToPlay (48000.0, 512);
    processor->addListener (&gestures);
}

void EditorFixture::TearDown()
{
    // The editor is closed before the listener is removed and the processor destroyed, because
    // `closeEditor` calls into the processor.
    closeEditor();
    processor->removeListener (&gestures);
    processor.reset();
    edtest::pump (0);
    // This runs after the editor is gone, so a gesture the editor left open at destruction also
    // fails.
    gestures.expectNoOpenGesture();
}

TolvaneVintreyClipperEditor& EditorFixture::openEditor()
{
    closeEditor();
    // A `createEditor` result of another type casts to null and is reported as an error.
    editor.reset (dynamic_cast<TolvaneVintreyClipperEditor*> (processor->createEditor()));
    if (editor == nullptr)
        throw std::runtime_error ("createEditor did not return the editor window");
    return *editor;
}

bool EditorFixture::showOnScreen()
{
    if (! edtest::hasDisplay())
        return false;
    // `addToDesktop` creates the window peer that `PeerMouse` needs.
    editor->addToDesktop (0);
    editor->setVisible (true);
    edtest::pump (100);
    return editor->getPeer() != nullptr;
}

void EditorFixture::closeEditor()
{
    if (editor != nullptr)
    {
        // The processor is told before the `unique_ptr` destroys the editor.
        processor->editorBeingDeleted (editor.get());
        editor.reset();
    }
}

void EditorFixture::setPlain (const juce::String& id, float plainValue)
{
    auto& p = param (id);
    // The plain value is normalised first; setting the host-facing value needs 0..1.
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

float EditorFixture::plain (const juce::String& id)
{
    auto& p = param (id);
    return p.convertFrom0to1 (p.getValue());
}
