/*
 * The frequency field passes its gestures on to the owning strip. A press records where a scrub
 * starts, drags and wheel steps go to the owner's frequency methods, and a double-click resets the
 * field.
 */
#include "editor/eq/TolvaneEqFreqStripEditor.h"

#include "editor/eq/EqBandEdits.h"
#include "editor/eq/EqStripText.h"

#include <cmath>

TolvaneEqFreqStripEditor::TolvaneEqFreqStripEditor (EqStripFieldOwner* ownerStrip) : EqStripField (ownerStrip)
{
    applyFieldStyle ("0123456789.kKhHzZ, ", 32);
    setTooltip ("Type 2200, 2.2k or 2.2 kHz. Drag or scroll. Double-click to reset.");
}

bool TolvaneEqFreqStripEditor::beginPress (const juce::MouseEvent& e)
{
    pressed = true;
    dragging = false;
    // A double-click press starts no scrub; mouseDoubleClick handles the reset instead.
    if (e.getNumberOfClicks() >= 2)
        return false;
    if (owner != nullptr)
    {
        auto* freq = owner->selectedBandParameter (EqBandField::freqHz);
        startFrequency = freq != nullptr ? plainValueOf (*freq) : 1000.0f;
        // Text in the field that parses as a frequency wins over the parameter, so a drag starts
        // from the number the field shows.
        const float typed = parseFrequencyText (getText().trim());
        if (std::isfinite (typed))
            startFrequency = typed;
    }
    return true;
}

void TolvaneEqFreqStripEditor::scrubTo (float dragUp, bool slow)
{
    owner->scrubFrequency (startFrequency, dragUp, slow, scrub);
}

void TolvaneEqFreqStripEditor::scrubEnded()
{
    // After a scrub, both the frequency text and the note text show the value that was written.
    owner->refreshFrequencyText();
    owner->refreshNoteText();
}

void TolvaneEqFreqStripEditor::stepByWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    owner->stepFrequencyByWheel (e, wheel);
}

void TolvaneEqFreqStripEditor::commitText()
{
    owner->commitFrequencyText();
}

void TolvaneEqFreqStripEditor::mouseDoubleClick (const juce::MouseEvent&)
{
    if (owner != nullptr)
        owner->resetFrequencyField();
    giveAwayKeyboardFocus();
}
