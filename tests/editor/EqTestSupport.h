#pragma once

// What the tests of the tabbed section share: the editor in a real window with one tab shown,
// its graphs and pad, mouse events through the window, and band set-up.

#include "EditorTestSupport.h"

#include "editor/eq/EqGraphPanel.h"
#include "editor/eq/TolvaneEqTabStrip.h"
#include "editor/look/TolvanePalette.h"
#include "editor/widgets/MainKnobs.h"
#include "editor/widgets/SaturationPadPanel.h"
#include "engine/processor/PluginProcessor.h"

namespace eqtest
{
// The strip most of the tests edit.
inline constexpr EqStrip pre = EqStrip::input;

// Wheel steps at their minimum while it lives: every wheel event comes long after the one before.
struct SlowWheel
{
    SlowWheel()
    {
        clock = 0.0;
        wheelclock::lastWheelTime = 0.0;
        wheelclock::now = [] { return clock += 1000.0; };
    }
    ~SlowWheel()
    {
        wheelclock::now = previous;
        wheelclock::lastWheelTime = 0.0;
    }
    static inline double clock = 0.0;
    double (*previous)() = wheelclock::now;
};

// An Input-strip band with the given type, frequency and gain, in use and live.
BandParameterValues liveBand (EqBandType type, float freqHz, float gainDb = 0.0f, int slopeIndex = 0, float q = defaultBandQ);
} // namespace eqtest

class EqEditorFixture : public EditorFixture
{
protected:
    void TearDown() override;

    // The editor on screen (needs a display; call needsDisplay() first) with tab shown.
    TolvaneVintreyClipperEditor& openOnScreen (int tab);
    // The editor without a window (headless tests).
    TolvaneVintreyClipperEditor& openHeadless (int tab);
    bool needsDisplay() const { return edtest::hasDisplay(); }

    TolvaneEqTabStrip& strip() { return EditorTestAccess::tabStrip (*editor); }
    EqGraphPanel& graph (int tab) { return *strip().getGraph (tab); }
    SaturationPadPanel& pad() { return *strip().getPad(); }

    // Mouse events through the window. Each call to separate() puts the next press far enough in
    // (fake) time from the last one that it cannot count as a second click.
    edtest::PeerMouse& mouse();
    void separate() { mouse().time += 5000; }
    juce::Point<float> at (juce::Component& c, juce::Point<float> local);
    void clickIn (juce::Component& c, juce::Point<float> local, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
    // down, up, down, up at one point: the framework sends the double-click after the second release.
    void doubleClickIn (juce::Component& c, juce::Point<float> local);
    void dragIn (juce::Component& c, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {}, int steps = 4);

    // Writes a band of a strip and forgets the gestures it made.
    void setBand (EqStrip, int band, const BandParameterValues& v);
    juce::RangedAudioParameter& bandParam (EqStrip eqStrip, int band, EqBandField field) { return param (paramId::band (eqStrip, band, field)); }
    float bandPlain (EqStrip eqStrip, int band, EqBandField field) { return plain (paramId::band (eqStrip, band, field)); }

    std::unique_ptr<edtest::PeerMouse> peerMouse;
};
