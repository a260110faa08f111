/*
 * Buttons that step a choice parameter, plus the arithmetic for the next choice. A left click goes
 * through TextButton's own handling and ends in clicked, which steps +1, or -1 with Shift. A right
 * press steps -1 at once and sets rightPressActive, so the drag and release of that same press
 * bypass TextButton and never reach clicked. foldModeStep and scopeModeStep read the current
 * index, compute the next one and write it back.
 */
#include "editor/widgets/TolvaneModeCycleButton.h"

void TolvaneModeCycleButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        // Cleared on the matching mouseUp; while it is set, the base class never sees this press.
        rightPressActive = true;
        if (stepCallback)
            stepCallback (-1);
        return;
    }
    juce::TextButton::mouseDown (e);
}

void TolvaneModeCycleButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! rightPressActive)
        juce::TextButton::mouseDrag (e);
}

void TolvaneModeCycleButton::mouseUp (const juce::MouseEvent& e)
{
    if (rightPressActive)
    {
        rightPressActive = false;
        return;
    }
    juce::TextButton::mouseUp (e);
}

void TolvaneModeCycleButton::clicked (const juce::ModifierKeys& mods)
{
    if (stepCallback)
        stepCallback (mods.isShiftDown() ? -1 : 1);
}

//==============================================================================
int nextFoldModeIndex (int current, int numChoices, int step)
{
    const int n = juce::jmax (1, numChoices);
    // The second modulo makes negative sums wrap. Example: current 0, 3 choices, step -1: -1 % 3 =
    // -1, then (-1 + 3) % 3 = 2. A count of 0 or less counts as 1, so the result is then 0.
    return ((step + current) % n + n) % n;
}

ScopeDisplayMode nextScopeMode (ScopeDisplayMode current, int step, ScopeDisplayMode lastOscMode)
{
    using Mode = ScopeDisplayMode;
    if (step < 0)
        return current == Mode::off ? Mode::fft : Mode::off;
    return current == Mode::fft ? lastOscMode : Mode::fft;
}

void foldModeStep (juce::RangedAudioParameter* foldMode, int step)
{
    if (foldMode == nullptr)
        return;

    // These are the defaults for a parameter that is not a choice: index 0 of 3 choices. A choice
    // list with fewer than two entries gives 1, which keeps the index at 0.
    int current = 0, n = 3;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (foldMode))
    {
        current = choice->getIndex();
        n = choice->choices.size() < 2 ? 1 : choice->choices.size();
    }

    const int next = nextFoldModeIndex (current, n, step);
    foldMode->setValueNotifyingHost (foldMode->convertTo0to1 ((float) next));
}

void scopeModeStep (juce::RangedAudioParameter* scopeMode, int step, ScopeDisplayMode lastOscMode)
{
    if (scopeMode == nullptr)
        return;

    // A parameter that is not a choice is treated as currently showing FFT.
    auto current = ScopeDisplayMode::fft;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (scopeMode))
        current = (ScopeDisplayMode) choice->getIndex();

    const auto next = nextScopeMode (current, step, lastOscMode);
    scopeMode->setValueNotifyingHost (scopeMode->convertTo0to1 ((float) (int) next));
}
