// What the band strip's three text fields share: press, scrub, wheel and focus.

#include "editor/eq/EqStripField.h"

#include "editor/look/FontOptions.h"
#include "editor/look/TolvanePalette.h"

#include <utility>

void releaseStripEditorFocus (juce::Component* component)
{
    if (component == nullptr)
        return;
    auto* top = component->getTopLevelComponent();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && (focused == top || top->isParentOf (focused)) && dynamic_cast<EqStripField*> (focused) != nullptr)
        focused->giveAwayKeyboardFocus();
}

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
    pressed = false;
    if (! e.mods.isLeftButtonDown() || e.mods.isRightButtonDown() || e.mods.isMiddleButtonDown())
    {
        juce::TextEditor::mouseDown (e);
        return;
    }
    if (! beginPress (e))
        return;
    clear();
}

void EqStripField::mouseDrag (const juce::MouseEvent& e)
{
    if (! pressed || owner == nullptr || ! e.mods.isLeftButtonDown())
    {
        juce::TextEditor::mouseDrag (e);
        return;
    }

    if (! dragging)
    {
        const int dx = e.getDistanceFromDragStartX();
        const int dy = e.getDistanceFromDragStartY();
        if (dx * dx + dy * dy < 16)
            return;
        dragging = true;
        releaseStripEditorFocus (&owner->getStripParent());
        scrub.end();
        beginScrub();
    }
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
                scrub.end();
                dragging = false;
                scrubEnded();
                owner->getStripParent().repaint();
                return;
            }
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
    if (owner == nullptr || (wheel.deltaX == 0.0f && wheel.deltaY == 0.0f))
        juce::TextEditor::mouseWheelMove (e, wheel);
    else
        stepByWheel (e, wheel);
}

void EqStripField::insertTextAtCaret (const juce::String& text)
{
    // Typing, pasting, cutting and deleting all come through here.
    markEdited();
    juce::TextEditor::insertTextAtCaret (text);
}

bool EqStripField::keyPressed (const juce::KeyPress& key)
{
    // Undo and redo change the text without passing through insertTextAtCaret. (Return gives the
    // focus away, and the commit rewrites the text: that is no edit.)
    const auto before = getText();
    const bool used = juce::TextEditor::keyPressed (key);
    if (hasKeyboardFocus (false) && getText() != before)
        markEdited();
    return used;
}

void EqStripField::markEdited()
{
    if (! std::exchange (textEdited, true))
        restoresBegunWhenEdited = restoresBegunNow();
}

unsigned EqStripField::restoresBegunNow() const
{
    auto* count = findParentComponentOfClass<StateRestoreCount>();
    return count != nullptr ? count->getStateRestoresBegun() : 0u;
}

void EqStripField::focusGained (FocusChangeType cause)
{
    textEdited = false;
    juce::TextEditor::focusGained (cause);
}

void EqStripField::focusLost (FocusChangeType cause)
{
    // Committed here and now: the framework's own focus-loss callback comes later through the
    // message queue, after a press elsewhere may already have rewritten the text.
    juce::TextEditor::focusLost (cause);
    const bool edited = std::exchange (textEdited, false);
    if (owner == nullptr)
        return;
    // A restore begun since the text was typed (on another thread, its drop still on the way)
    // replaced the values the text was meant for: dropped like the restore's own drop would.
    if (edited && ! droppingText && restoresBegunNow() == restoresBegunWhenEdited)
    {
        commitText();
        return;
    }
    // Nothing typed (a field tabbed through, or a click that only cleared it): no write, and the
    // field shows the stored value, which may have moved while it had the focus.
    owner->refreshFrequencyText();
    owner->refreshNoteText();
    owner->refreshGainAndQTexts();
}

//==============================================================================
void EqStripField::dropPendingText()
{
    // The focus loss runs at once, and with nothing committed shows the parameters again.
    const juce::ScopedValueSetter<bool> dropping (droppingText, true);
    if (hasKeyboardFocus (false))
        giveAwayKeyboardFocus();
}

void dropStripEditorText (juce::Component* component)
{
    if (component == nullptr)
        return;
    auto* focused = dynamic_cast<EqStripField*> (juce::Component::getCurrentlyFocusedComponent());
    if (focused != nullptr && (focused == component || component->isParentOf (focused)))
        focused->dropPendingText();
}
