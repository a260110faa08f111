/*
 * A gain or Q field, chosen by mode, that routes scrubs, wheel steps and commits to the owner's
 * gain-or-Q methods. A double-click is detected either from the framework's click count or from a
 * deadline that a single typing click sets, and it resets the field through the owner.
 */
#include "editor/eq/TolvaneEqStripNumericEditor.h"

TolvaneEqStripNumericEditor::TolvaneEqStripNumericEditor (EqStripFieldOwner* ownerStrip, int fieldMode)
    : EqStripField (ownerStrip), mode (fieldMode)
{
    applyFieldStyle ("0123456789.-+", 16);
    setTooltip (mode == 1 ? "Click to type, or drag up/down on the caption to scrub (Shift = slow). Double-click resets to 0.707."
                          : "Click and type to replace the value, or drag up/down on the caption to scrub (Shift = slow). "
                            "Double-click resets to 0 dB.");
}

bool TolvaneEqStripNumericEditor::beginPress (const juce::MouseEvent& e)
{
    const auto now = e.eventTime.toMilliseconds();
    bool isDoubleClick = e.getNumberOfClicks() >= 2;
    // The next press uses up the deadline whether or not it arrives in time.
    if (doubleClickDeadline != 0)
    {
        isDoubleClick = isDoubleClick || now < doubleClickDeadline;
        doubleClickDeadline = 0;
    }
    if (isDoubleClick)
    {
        // The first click left the field empty and focused: letting go first commits nothing.
        giveAwayKeyboardFocus();
        if (owner != nullptr)
            owner->resetNumericField (mode);
        return false;
    }

    pressed = true;
    dragging = false;
    if (owner != nullptr)
        startValue = owner->getFieldValue (mode == 1);
    return true;
}

void TolvaneEqStripNumericEditor::scrubTo (float dragUp, bool slow)
{
    owner->scrubGainOrQ (mode, startValue, dragUp, slow, scrub);
}

void TolvaneEqStripNumericEditor::scrubEnded()
{
    owner->refreshGainAndQTexts();
}

void TolvaneEqStripNumericEditor::clickedForTyping (const juce::MouseEvent& e)
{
    // Only a first click arms the deadline, set 250 ms after that click's event time.
    if (e.getNumberOfClicks() == 1)
        doubleClickDeadline = e.eventTime.toMilliseconds() + 250;
}

void TolvaneEqStripNumericEditor::stepByWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    owner->stepGainOrQByWheel (mode, e, wheel);
}

void TolvaneEqStripNumericEditor::commitText()
{
    if (mode == 1)
        owner->commitQText();
    else
        owner->commitGainText();
}
