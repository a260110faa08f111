#pragma once

#include "engine/processor/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A text button that steps a choice: click +1, Shift-click or right press -1 (the right press acts at
// once and its release adds nothing).
class TolvaneModeCycleButton : public juce::TextButton
{
public:
    explicit TolvaneModeCycleButton (const juce::String& name) : juce::TextButton (name) {}
    ~TolvaneModeCycleButton() override = default;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void (int)> stepCallback;
    bool rightPressActive = false;

protected:
    void clicked (const juce::ModifierKeys&) override;
};

// The wrapped next choice index for the fold mode.
int nextFoldModeIndex (int current, int numChoices, int step);
// The scope mode after a step: -1 turns "Off" into "FFT" and anything else "Off"; +1 turns "FFT" into
// lastOscMode and anything else into "FFT".
ScopeDisplayMode nextScopeMode (ScopeDisplayMode current, int step, ScopeDisplayMode lastOscMode);

// The step callbacks of the two buttons; the parameter is set with host notification, no gesture.
void foldModeStep (juce::RangedAudioParameter* foldMode, int step);
void scopeModeStep (juce::RangedAudioParameter* scopeMode, int step, ScopeDisplayMode lastOscMode);
