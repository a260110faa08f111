// The controls of the band strip: the lists' wheel, the scrub gesture and the text fields.

#include "editor/eq/EqStripEditors.h"

#include "editor/eq/EqBandEdits.h"
#include "editor/eq/EqStripText.h"
#include "editor/look/FontOptions.h"
#include "editor/look/TolvanePalette.h"
#include "editor/widgets/MainKnobs.h"

#include <cmath>
#include <utility>

//==============================================================================
void EqStripChoiceCombo::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Without a callback the combo keeps the framework's wheel handling. With one set, only events
    // whose target is the combo itself reach the callback, so each wheel step is handled once.
    if (! wheelCallback)
        juce::ComboBox::mouseWheelMove (e, wheel);
    else if (e.eventComponent == this)   // the same event also comes through the text label's listener
        wheelCallback (e, wheel);
}

void ScrubGesture::write (juce::RangedAudioParameter& p, float plainValue)
{
    // A NaN or infinite value is dropped before any gesture opens, so it never reaches the host
    // and never starts a gesture.
    if (! std::isfinite (plainValue))
        return;
    // Writing to a different parameter first closes the gesture on the old one, so each begin is
    // matched by an end on the parameter it was opened on.
    if (param != &p)
    {
        // On the first write param is null, so this end does nothing.
        end();
        param = &p;
        param->beginChangeGesture();
    }
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

void ScrubGesture::end()
{
    // The pointer is cleared before the gesture ends, so a second end (from the destructor after a
    // release, say) does nothing.
    if (auto* p = std::exchange (param, nullptr))
        p->endChangeGesture();
}

bool isSlopeOnlyBand (EqBandType type, juce::AudioProcessorValueTreeState& apvts, EqStrip strip, int band)
{
    // Only low- and high-pass bands can be slope-only.
    if (! isLowOrHighPass (type))
        return false;
    auto* slope = findBandParameter (apvts, strip, band, EqBandField::slopeOrder);
    // A missing slope parameter counts as slope-only, as does a slope choice that maps to an order
    // below 2.
    return slope == nullptr || slopeChoiceToOrder (juce::roundToInt (plainValueOf (*slope))) < 2;
}

void releaseStripEditorFocus (juce::Component* component)
{
    if (component == nullptr)
        return;
    auto* top = component->getTopLevelComponent();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // The focused component must be this window or inside it, and must be a strip field. Any other
    // focused widget keeps its focus.
    if (focused != nullptr && (focused == top || top->isParentOf (focused)) && dynamic_cast<EqStripField*> (focused) != nullptr)
        focused->giveAwayKeyboardFocus();
}

//==============================================================================
EqStripField::EqStripField (EqStripFieldOwner* ownerStrip) : juce::TextEditor ({}, 0), owner (ownerStrip)
{
}

EqStripField::~EqStripField() = default;

void EqStripField::applyFieldStyle (const juce::String& allowedCharacters, int maxLength)
{
    setFont (makeFont (12.5f));   // before any text: the font applies to text added later
    setMultiLine (false, true);
    setScrollbarsShown (false);
    setCaretVisible (true);
    setPopupMenuEnabled (false);
    // Typing is limited to maxLength characters drawn from allowedCharacters.
    setInputRestrictions (maxLength, allowedCharacters);
    setJustification (juce::Justification::centredLeft);
    setIndents (6, 0);
    setColour (juce::TextEditor::textColourId, palette::brightText);
    setColour (juce::TextEditor::backgroundColourId, palette::face);
    setColour (juce::TextEditor::outlineColourId, palette::outline.withAlpha (0.7f));
    setColour (juce::TextEditor::focusedOutlineColourId, palette::accent.withAlpha (0.55f));
}

void EqStripField::mouseDown (const juce::MouseEvent& e)
{
    // Cleared on every press, so a right or middle press leaves the drag and release to the plain
    // text editor.
    pressed = false;
    if (! e.mods.isLeftButtonDown() || e.mods.isRightButtonDown() || e.mods.isMiddleButtonDown())
    {
        juce::TextEditor::mouseDown (e);
        return;
    }
    // A double-click returns false here, so the text is not cleared and the double-click handler
    // sees the field as it was.
    if (! beginPress (e))
        return;
    // beginPress has already read the text as a start value, so emptying it now loses nothing the
    // scrub needs.
    clear();
}

void EqStripField::mouseDrag (const juce::MouseEvent& e)
{
    // Without a left press that this field took over, a drag is ordinary text selection.
    if (! pressed || owner == nullptr || ! e.mods.isLeftButtonDown())
    {
        juce::TextEditor::mouseDrag (e);
        return;
    }

    if (! dragging)
    {
        const int dx = e.getDistanceFromDragStartX();
        const int dy = e.getDistanceFromDragStartY();
        // 16 is 4 px squared. A move of dx 3, dy 2 gives 13 and stays a click; dx 3, dy 3 gives 18
        // and starts the scrub.
        if (dx * dx + dy * dy < 16)
            return;
        dragging = true;
        // Any field focused in this window gives up its focus before the scrub writes, and its
        // focus loss commits its text. Any gesture left open is then closed so that the scrub
        // opens its own.
        releaseStripEditorFocus (&owner->getStripParent());
        scrub.end();
        beginScrub();
    }
    // Upward distance in pixels, since y grows downward. A press at y 20 dragged to y 5 gives
    // dragUp 15.
    scrubTo (e.mouseDownPosition.y - e.position.y, e.mods.isShiftDown());
}

void EqStripField::mouseUp (const juce::MouseEvent& e)
{
    if (pressed)
    {
        pressed = false;
        if (owner != nullptr)
        {
            if (dragging)
            {
                // The gesture is closed before the texts are rebuilt from the value the scrub
                // left.
                scrub.end();
                dragging = false;
                scrubEnded();
                owner->getStripParent().repaint();
                return;
            }
            // A single click's release takes the focus for typing. A double-click's release goes
            // on to the text editor.
            if (e.getNumberOfClicks() < 2)
            {
                grabKeyboardFocus();
                clickedForTyping (e);
                return;
            }
        }
    }
    juce::TextEditor::mouseUp (e);
}

void EqStripField::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // While the field is pressed (or scrubbing) the press owns the value: a wheel step would open
    // a second gesture on the same parameter inside the scrub's.
    if (pressed || dragging)
        return;
    // With no owner, or a wheel event with no movement, the framework handles it.
    if (owner == nullptr || (wheel.deltaX == 0.0f && wheel.deltaY == 0.0f))
        juce::TextEditor::mouseWheelMove (e, wheel);
    else
        stepByWheel (e, wheel);
}

void EqStripField::focusLost (FocusChangeType cause)
{
    // Committed here and now: the framework's own focus-loss callback comes later through the
    // message queue, after a press elsewhere may already have rewritten the text.
    juce::TextEditor::focusLost (cause);
    // Every focus loss with an owner commits, whether or not anything was typed.
    if (owner != nullptr)
        commitText();
}

//==============================================================================
TolvaneEqFreqStripEditor::TolvaneEqFreqStripEditor (EqStripFieldOwner* ownerStrip) : EqStripField (ownerStrip)
{
    applyFieldStyle ("0123456789.kKhHzZ, ", 32);
    setTooltip ("Type 2200, 2.2k or 2.2 kHz. Drag or scroll. Double-click to reset.");
}

bool TolvaneEqFreqStripEditor::beginPress (const juce::MouseEvent& e)
{
    pressed = true;
    dragging = false;
    // pressed is already true for a double-click, so the wheel stays blocked until mouseUp clears
    // it.
    if (e.getNumberOfClicks() >= 2)
        return false;
    if (owner != nullptr)
    {
        auto* freq = owner->selectedBandParameter (EqBandField::freqHz);
        // Starts from the stored frequency, or 1000 Hz with no parameter. Finite typed text wins,
        // and it is read here because mouseDown clears it next.
        startFrequency = freq != nullptr ? plainValueOf (*freq) : 1000.0f;
        const float typed = parseFrequencyText (getText().trim());
        if (std::isfinite (typed))
            startFrequency = typed;
    }
    return true;
}

void TolvaneEqFreqStripEditor::scrubTo (float dragUp, bool slow)
{
    // Only reached from mouseDrag, which has already checked that owner is set.
    owner->scrubFrequency (startFrequency, dragUp, slow, scrub);
}

void TolvaneEqFreqStripEditor::scrubEnded()
{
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
    // The focus is given away after the reset, so the field does not stay open for typing.
    giveAwayKeyboardFocus();
}

//==============================================================================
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
            // Clamped to at least 1e-6, so frequencyToMidi never gets zero or a negative value.
            startMidi = frequencyToMidi (juce::jmax (b, 1e-6f));
        }
        else
        {
            // With no frequency parameter the scrub starts from this fixed note number.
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

//==============================================================================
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
    // A release armed a deadline. For example, a release at 1000 ms sets 1250, and a press at 1200
    // counts as a double-click while one at 1300 does not. The deadline is spent by any press.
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
        // No press is kept, so the drag and release that follow belong to the text editor.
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
    // Only a first click arms the deadline, 250 ms after its release, and a scrub clears it again.
    if (e.getNumberOfClicks() == 1)
        doubleClickDeadline = e.eventTime.toMilliseconds() + 250;
}

void TolvaneEqStripNumericEditor::stepByWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    owner->stepGainOrQByWheel (mode, e, wheel);
}

void TolvaneEqStripNumericEditor::commitText()
{
    // Mode 1 commits Q, and any other mode commits gain.
    if (mode == 1)
        owner->commitQText();
    else
        owner->commitGainText();
}
