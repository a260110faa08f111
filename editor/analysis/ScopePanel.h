#pragma once

#include "editor/analysis/SpectrumDrawing.h"
#include "editor/analysis/Waveform.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

class TolvaneVintreyClipperProcessor;

// The large oscilloscope: the last few milliseconds of the stereo output, aligned frame to frame,
// scaled by an automatic or a manual level. A press freezes the picture; dragging it zooms time
// (left/right) and, with auto level off, level (up/down); the release stores both. The wheel zooms
// time; a double-click resets the window to 10 ms.
class ScopePanel : public juce::Component,
                   public juce::SettableTooltipClient,
                   private juce::AudioProcessorParameter::Listener
{
public:
    ScopePanel (TolvaneVintreyClipperProcessor& processor, juce::RangedAudioParameter* windowParam);
    ~ScopePanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    int defaultWindowSamples() const;
    void ensureWindowSamples();
    // Writes the window to "oscilloscopeWindowMs" in a gesture of its own, when that changes it.
    void storeWindowParameter();
    void storeManualLevel (bool withGesture);

    bool isAutoLevel() const { return autoLevelButton.getToggleState(); }
    int getWindowSamples() const noexcept { return windowSamples; }
    float getManualLevel() const noexcept { return manualLevel.load (std::memory_order_relaxed); }
    bool isFrozen() const noexcept { return frozen; }
    bool isLevelTakeOverPending() const noexcept { return takeOverLevelPending; }
    juce::TextButton& getAutoLevelButton() noexcept { return autoLevelButton; }

    // The plot inside the panel's frame.
    juce::Rectangle<float> computePlotArea() const;

private:
    // Changes of the manual level may come from any thread: they are stored, and the repaint waits
    // for the message thread.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    struct RepaintPoster : juce::AsyncUpdater
    {
        explicit RepaintPoster (ScopePanel& p) : panel (p) {}
        void handleAsyncUpdate() override { panel.repaint(); }
        ScopePanel& panel;
    };

    double windowRate() const;
    // The rate of the newest samples in the output history: it lags the processing rate until a
    // block runs at a new one (never, while the transport is stopped).
    double captureRate() const;
    void updateAutoLevelButton();
    void drawTimeLabels (juce::Graphics& g, juce::Rectangle<float> area, double rate, int window);

    TolvaneVintreyClipperProcessor& processor;
    juce::RangedAudioParameter* windowParam;
    juce::RangedAudioParameter* manualLevelParam;
    std::vector<float> liveHistoryLeft, liveHistoryRight;
    std::vector<float> frozenLeft, frozenRight;
    double lastShownRate = 0.0;   // the rate of the samples last painted (the window is in those)
    double frozenRate = 0.0;      // the rate of the frozen copy
    int windowSamples = 0;
    bool frozen = false;
    juce::Point<float> dragOrigin;
    int windowAtDragStart = 0;
    float levelAtDragStart = 1.0f;
    std::atomic<float> manualLevel { 1.0f };
    bool takeOverLevelPending = false;
    AutoLevelState autoLevelState;
    juce::TextButton autoLevelButton;
    std::unique_ptr<juce::ParameterAttachment> autoLevelAttachment;   // "oscilloscopeAutoLevel"
    juce::Path waveformPath;
    AlignmentState alignState;
    LegendLayout legend;
    RepaintPoster repaintPoster { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopePanel)
};
