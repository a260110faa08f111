#pragma once

#include <juce_graphics/juce_graphics.h>

// Widths of the texts that the header and the delta caption are laid out around, measured in
// the fonts the editor draws them with.
struct EditorTextMeasures
{
    int title = 0;               // "Tolvane's Vintrey", 21 bold
    int oversamplingLabel = 0;   // "Oversampling:", 12 plain
    int pillText = 0;            // "Update available", 12 bold
    int deltaCaption = 0;        // "DELTA", 13 bold
};

// Every rectangle of the editor window for one window size.
struct EditorLayout
{
    juce::Rectangle<int> topPanel;
    juce::Rectangle<int> title, byline, brandMark, updatePill, oversamplingLabel, oversamplingBox;
    juce::Rectangle<int> inputKnob, inputCaption, thresholdKnob, thresholdCaption, outputKnob, outputCaption;
    juce::Rectangle<int> deltaKnob, deltaCaption, foldButton, foldCaption;
    juce::Rectangle<int> inputMeter, outputMeter;
    juce::Rectangle<int> spectrumPanel, tabStrip, scopePanel, scopeModeButton;

    int bigKnob = 0;          // Hk after the size search
    int smallKnob = 0;        // small(Hk)
    int searchSteps = 0;      // passes of the size search (at most 120)
};

// The window's whole layout from its local bounds, the two view switches, whether the update pill is
// shown, the text widths and the threshold knob's text-box height. Integer arithmetic throughout;
// conversions from floating point use juce::roundToInt.
EditorLayout computeEditorLayout (juce::Rectangle<int> bounds, bool showScopes, bool showTooltips, bool pillVisible,
                                  const EditorTextMeasures& text, int thresholdTextBoxHeight);

// The bottom bar that shows tooltips while they are switched on.
inline int tooltipBarHeight (int windowHeight) { return juce::jmin (30, windowHeight); }
