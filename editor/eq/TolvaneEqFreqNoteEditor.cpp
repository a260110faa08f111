#include "editor/eq/TolvaneEqFreqNoteEditor.h"

#include "editor/eq/EqBandEdits.h"
#include "editor/eq/EqStripText.h"

TolvaneEqFreqNoteEditor::TolvaneEqFreqNoteEditor (EqStripFieldOwner* ownerStrip) : EqStripField (ownerStrip)
{
    applyFieldStyle ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ#0123456789-+ ", 12);
}

bool TolvaneEqFreqNoteEditor::beginPress (const juce::MouseEvent& e)
{
    pressed = true;
    dragging = false;
    if (e.getNumberOfClicks() >= 2)
        return false;
    if (owner != nullptr)
    {
        if (auto* freq = owner->selectedBandParameter (EqBandField::freqHz))
        {
            float b = plainValueOf (*freq);
            parseNoteText (getText().trim(), b);
            startMidi = frequencyToMidi (juce::jmax (b, 1e-6f));
        }
        else
        {
            startMidi = 69.0f;
        }
    }
    return true;
}

void TolvaneEqFreqNoteEditor::scrubTo (float dragUp, bool slow)
{
    owner->scrubNote (startMidi, dragUp, slow, scrub);
}

void TolvaneEqFreqNoteEditor::stepByWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    owner->stepNoteByWheel (e, wheel);
}

void TolvaneEqFreqNoteEditor::commitText()
{
    owner->commitNoteText();
}

void TolvaneEqFreqNoteEditor::mouseDoubleClick (const juce::MouseEvent&)
{
    // Letting go first: the field is still empty from the first click, so nothing is committed,
    // and the restored name is not read back as a note to tune to.
    giveAwayKeyboardFocus();
    if (owner != nullptr)
        owner->refreshNoteFieldTooltip();
}
