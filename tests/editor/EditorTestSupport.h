#pragma once

#include "editor/TolvaneVintreyClipperEditor.h"
#include "engine/processor/PluginProcessor.h"
#include "support/ProcessorTestAccess.h"
#include "services/ServiceHooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace edtest
{
// True when an X display is there (the tests run under xvfb-run); the tests that need real windows
// and mouse events skip without one.
bool hasDisplay();

// Runs the message loop for ms milliseconds (this also fires the editor's timer).
void pump (int ms);

// Writes an image for a person to look at: <build>/test-artifacts/gui/<name>.png.
juce::File saveSnapshot (const juce::Image& image, const juce::String& name);

// What the editor asked of the services, recorded instead of done.
struct Recorders
{
    juce::StringArray uploaderVersions;
    std::vector<std::function<void (bool)>> updateCallbacks;
    juce::StringArray launchedUrls;

    void clear()
    {
        uploaderVersions.clear();
        updateCallbacks.clear();
        launchedUrls.clear();
    }
};

Recorders& recorders();
void installRecorders();

// Removes the per-user settings (update cache, consent) from the temporary home.
void clearUserSettings();

// Records, per parameter index, the host-side sequence of gesture begins (B), value changes (S)
// and gesture ends (E). A begin while the parameter's gesture is open, or an end without one, fails
// the running test at once (JUCE checks this in its debug builds only).
class GestureRecorder : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { add (index, 'S'); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { add (index, 'B'); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { add (index, 'E'); }

    juce::String sequence (int index) const;
    juce::String sequence (juce::AudioProcessorParameter* p) const { return sequence (p->getParameterIndex()); }
    // The events of several parameters in the order they came, each after the parameter's position
    // in the list: "0B0S0E1B1S1E" is one gesture on the first, then one on the second.
    juce::String sequence (std::initializer_list<juce::AudioProcessorParameter*> params) const;
    int numGestureEvents() const;
    // Forgets the recorded events (not which gestures are open).
    void clear();
    // Fails the running test for each gesture still open.
    void expectNoOpenGesture() const;

private:
    void add (int index, char what);
    mutable std::mutex lock;
    std::vector<std::pair<int, char>> events;
    std::set<int> openGestures;
};

// Mouse events through the editor's real window (needs a display).
class PeerMouse
{
public:
    explicit PeerMouse (juce::Component& c);

    void move (juce::Point<float> p);
    void press (juce::Point<float> p, juce::ModifierKeys buttonsAndKeys);
    void release (juce::Point<float> p, juce::ModifierKeys keys = {});
    void click (juce::Point<float> p, juce::ModifierKeys buttonsAndKeys = juce::ModifierKeys::leftButtonModifier);
    void wheel (juce::Point<float> p, float dx, float dy, bool smooth = false);

    // Fake event time in ms; every event advances it by 1 unless set.
    juce::int64 time = 1000000;

private:
    juce::ComponentPeer* peer;
};

// The point of a child's centre (or of a point inside it) in the editor's coordinates.
juce::Point<float> centreIn (juce::Component& editor, juce::Component& child);

inline juce::uint32 argb (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}
} // namespace edtest

// The editor's children as the tests need them.
struct EditorTestAccess
{
    using E = TolvaneVintreyClipperEditor;
    static TolvaneMainKnobSlider& knob (E& e, const juce::String& id);
    static TolvaneModeCycleButton& foldButton (E& e) { return e.foldModeButton; }
    static TolvaneModeCycleButton& scopeButton (E& e) { return e.scopeModeButton; }
    static TolvaneBrandChilli& brandMark (E& e) { return *e.brandMark; }
    static juce::TextButton& pill (E& e) { return e.updatePill; }
    static juce::Label& deltaCaption (E& e) { return e.deltaCaption; }
    static juce::Label& oversamplingLabel (E& e) { return e.oversamplingLabel; }
    static juce::ComboBox& oversamplingBox (E& e) { return e.oversamplingBox; }
    static StereoIoMeterStrip& inputMeter (E& e) { return *e.inputMeter; }
    static StereoIoMeterStrip& outputMeter (E& e) { return *e.outputMeter; }
    static TolvaneEqTabStrip& tabStrip (E& e) { return *e.tabStrip; }
    static SpectrumPanel& spectrumPanel (E& e) { return *e.spectrumPanel; }
    static ScopePanel& scopePanel (E& e) { return *e.scopePanel; }
    static TolvaneLookAndFeel& lookAndFeel (E& e) { return *e.lookAndFeel; }
    static const juce::String& tooltipBarText (E& e) { return e.tooltipBarText; }
    static const float* displayedLevels (E& e) { return e.displayedMeterLevels; }
    static bool analysisEnabled (E& e) { return e.analyzerWorker->analysisEnabled.load(); }
    static AnalyzerWorker& worker (E& e) { return *e.analyzerWorker; }
    static ScopeDisplayMode lastOscMode (E& e) { return e.lastOscMode; }
    static EditorTextMeasures measures (E& e) { return e.measureTexts(); }
};

// A real processor (prepared at 48 kHz, 512 samples) and, when asked, its editor. Fails the test
// when a parameter's change gesture is left open at its end.
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    TolvaneVintreyClipperEditor& openEditor();
    void closeEditor();
    // Puts the open editor on the (virtual) screen so that peer events reach it; false without a
    // display or a window.
    bool showOnScreen();

    juce::RangedAudioParameter& param (const juce::String& id) { return *processor->apvts.getParameter (id); }
    // Sets a parameter's plain value with host notification, from the message thread.
    void setPlain (const juce::String& id, float plainValue);
    float plain (const juce::String& id);

    std::unique_ptr<TolvaneVintreyClipperProcessor> processor;
    std::unique_ptr<TolvaneVintreyClipperEditor> editor;
    edtest::GestureRecorder gestures;
};
