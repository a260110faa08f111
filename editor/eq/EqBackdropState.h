#pragma once

#include "editor/analysis/AnalyzerWorker.h"
#include "editor/analysis/Waveform.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

// What the three EQ graphs of one tab strip share for the spectrum or waveform drawn behind their
// curves: a held spectrum, a frozen waveform, the waveform's window and level, so they are the same
// on the Input, Delta and Output tabs. The tab strip owns one and hands the graphs a pointer to it;
// the graphs reach it through their backdrop (EqBackdrop, editor/analysis). Only message-thread code
// of the three graphs touches it.
struct EqBackdropState
{
    bool spectrumHeld = false;   // a press on the spectrum holds heldSnapshot until the release
    bool decibelScale = true;    // the spectrum's scale; false: linear
    AnalyzerSnapshot heldSnapshot;
    AnalyzerSnapshot liveSnapshot;
    AlignmentState alignState;
    AutoLevelState autoLevelState;
    std::vector<float> liveHistoryLeft, liveHistoryRight;   // the output history, copied every live paint
    std::vector<float> frozenLeft, frozenRight;             // the copy taken by the press that froze
    juce::Path waveformPath;
    int windowSamples = 0;   // 0: not yet taken from the parameter
    bool frozen = false;
    juce::Point<float> dragOrigin;
    int windowAtDragStart = 0;
    float levelAtDragStart = 1.0f;
    float manualLevel = 1.0f;   // the level of "OSC", within minDisplayLevel .. maxDisplayLevel;
                                // follows "oscilloscopeManualInvPeak" except while frozen
    double frozenRate = 0.0;    // the rate the frozen copy was captured at
};
