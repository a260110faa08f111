// The EQ graph's backdrop: the spectrum or waveform behind the curves, and what presses, drags,
// the wheel and single clicks on empty plot do with it. The graph calls these at fixed points of
// its painting and mouse handling. Until the analysis displays draw here, the backdrop is "Off":
// nothing is drawn and empty-plot gestures do nothing.

#include "editor/eq/EqBackdropState.h"
#include "editor/eq/EqGraphPanel.h"

#include "engine/PluginProcessor.h"

int EqGraphPanel::getScopeDisplayMode() const
{
    return 3;
}

void EqGraphPanel::drawBackdrop (juce::Graphics&) {}

void EqGraphPanel::drawBackdropLabels (juce::Graphics&) {}

bool EqGraphPanel::pressBackdrop (const juce::MouseEvent&)
{
    return false;
}

void EqGraphPanel::dragBackdrop (const juce::MouseEvent&) {}

EqGraphPanel::BackdropRelease EqGraphPanel::releaseBackdrop (const juce::MouseEvent&)
{
    return BackdropRelease::none;
}

void EqGraphPanel::wheelBackdrop (const juce::MouseEvent&, const juce::MouseWheelDetails&) {}

void EqGraphPanel::cancelPendingClick()
{
    pendingClickAction = -1;
    secondClickPressed = false;
    pendingClickRetries = 0;
    stopTimer();
}

void EqGraphPanel::runPendingClickAction()
{
    cancelPendingClick();
}

void EqGraphPanel::timerCallback()
{
    runPendingClickAction();
}
