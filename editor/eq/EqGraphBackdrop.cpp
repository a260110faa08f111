// The EQ graph's backdrop: the spectrum or waveform behind the curves, and what presses, drags,
// the wheel and single clicks on empty plot do with it. The graph calls these at fixed points of
// its painting and mouse handling; the drawing and the gestures themselves are EqBackdrop's. A
// single click acts only once the double-click time has passed, so that a double-click (which adds
// or resets a band) never also flips the scale or the level mode.

#include "editor/analysis/EqBackdrop.h"
#include "editor/eq/EqGraphPanel.h"

#include "engine/processor/PluginProcessor.h"

namespace
{
EqBackdrop backdropOf (const EqGraphPanel& panel)
{
    return { panel.processor, panel.backdrop, panel.analyzer };
}
} // namespace

ScopeDisplayMode EqGraphPanel::getScopeDisplayMode() const
{
    return backdropOf (*this).getScopeDisplayMode();
}

void EqGraphPanel::drawBackdrop (juce::Graphics& g)
{
    backdropOf (*this).draw (g, plotArea);
}

void EqGraphPanel::drawBackdropLabels (juce::Graphics& g)
{
    backdropOf (*this).drawLabels (g, plotArea);
}

bool EqGraphPanel::pressBackdrop (const juce::MouseEvent& e)
{
    return backdropOf (*this).press (e);
}

void EqGraphPanel::dragBackdrop (const juce::MouseEvent& e)
{
    if (backdropOf (*this).drag (e))
        repaint();
}

EqGraphPanel::BackdropRelease EqGraphPanel::releaseBackdrop (const juce::MouseEvent& e)
{
    int clickAction = -1;
    const auto released = backdropOf (*this).release (e, clickAction);
    if (clickAction >= 0)
    {
        pendingClickAction = clickAction;
        secondClickPressed = false;
        pendingClickRetries = 0;
        startTimer (pendingClickDelayMs (juce::MouseEvent::getDoubleClickTimeout(), e.getLengthOfMousePress()));
    }

    switch (released)
    {
        case EqBackdrop::Release::held:
            repaint();
            return BackdropRelease::held;
        case EqBackdrop::Release::frozen:
            return BackdropRelease::frozen;
        case EqBackdrop::Release::none:
            break;
    }
    return BackdropRelease::none;
}

void EqGraphPanel::wheelBackdrop (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (backdropOf (*this).wheel (e, wheel))
        repaint();
}

void EqGraphPanel::cancelPendingClick()
{
    pendingClickAction = -1;
    secondClickPressed = false;
    pendingClickRetries = 0;
    stopTimer();
}

void EqGraphPanel::runPendingClickAction()
{
    const int action = pendingClickAction;
    cancelPendingClick();
    if (backdropOf (*this).runClickAction (action))
        repaint();
}

void EqGraphPanel::timerCallback()
{
    // A button held down again may still become a double-click: wait a little more.
    if (pendingClickRetries < pendingClickMaxRetries && pendingclick::isAnyMouseButtonDown())
    {
        ++pendingClickRetries;
        startTimer (pendingClickRetryMs);
        return;
    }
    runPendingClickAction();
}
