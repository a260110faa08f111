#pragma once

#include "editor/analysis/AnalyzerWorker.h"

#include "editor/analysis/SpectrumDrawing.h"

#include <juce_gui_basics/juce_gui_basics.h>

class TolvaneVintreyClipperProcessor;

// The large spectrum of the dry and the processed signal. A press holds the picture until the
// release; a short click (at most 250 ms, within 4 px) flips between the dB and the linear scale.
class SpectrumPanel : public juce::Component,
                      public juce::SettableTooltipClient
{
public:
    SpectrumPanel (TolvaneVintreyClipperProcessor& processor, AnalyzerWorker* worker);
    ~SpectrumPanel() override = default;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // The areas of the plot for the panel's current size: dB label strip, frequency label row and
    // the plot itself.
    struct PlotLayout
    {
        juce::Rectangle<float> inner, labelStrip, labelRow, plot;
    };
    PlotLayout computePlotLayout() const;

    bool isHeld() const noexcept { return spectrumHeld; }
    bool isDecibelScale() const noexcept { return decibelScale; }

private:
    [[maybe_unused]] TolvaneVintreyClipperProcessor& processor;
    AnalyzerWorker* worker;
    bool spectrumHeld = false;
    bool decibelScale = true;
    juce::uint32 pressTimeMs = 0;
    juce::Point<float> pressPosition;
    AnalyzerSnapshot heldSnapshot;
    AnalyzerSnapshot liveSnapshot;
    LegendLayout legend;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumPanel)
};
