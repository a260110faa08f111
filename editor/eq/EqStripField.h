#pragma once

#include "editor/eq/EqStripFieldOwner.h"
#include "editor/eq/ScrubGesture.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The window a field sits in counts the state restores that have begun, on whichever thread
// restored, at once (the editor does, as the processor's restore listener). Text first edited
// before the count moved was typed over values that are gone: the field drops it, whenever its
// focus loss comes.
class StateRestoreCount
{
public:
    virtual ~StateRestoreCount() = default;
    virtual unsigned getStateRestoresBegun() const noexcept = 0;
};

// What the three field kinds share. A left press clears the text so that the user can type a
// replacement; moving 4 px or more turns the press into a vertical scrub of the value; a release
// without movement takes the keyboard focus; losing the focus commits the typed text at once. Text
// the user has not changed since the field took the focus (a field tabbed through) commits
// nothing: the field shows the stored value again, and so does text typed before a state restore
// began (StateRestoreCount), even when the restore's own drop has not reached the field yet.
class EqStripField : public juce::TextEditor
{
public:
    explicit EqStripField (EqStripFieldOwner* owner);
    ~EqStripField() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    juce::MouseCursor getMouseCursor() override { return juce::MouseCursor::NormalCursor; }
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void insertTextAtCaret (const juce::String&) override;
    bool keyPressed (const juce::KeyPress&) override;

    // Lets go of the keyboard focus without committing: text typed but not committed is dropped,
    // and the strip shows the parameters' values again. For focus changes nobody asked for (the
    // host switches the tab, hides the field or restores a state).
    void dropPendingText();

    EqStripFieldOwner* const owner;
    bool pressed = false;
    bool dragging = false;
    ScrubGesture scrub;
    bool textEdited = false;   // the user changed the text since the field took the focus

protected:
    // The field's part of a left press; false when the press ends there (a double-click).
    virtual bool beginPress (const juce::MouseEvent&) = 0;
    virtual void beginScrub() {}
    virtual void scrubTo (float dragUp, bool slow) = 0;
    virtual void scrubEnded() = 0;
    virtual void clickedForTyping (const juce::MouseEvent&) {}
    virtual void stepByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&) = 0;
    virtual void commitText() = 0;

    // Settings shared by every field: one line, no scroll bars or menu, colours, font, indents.
    void applyFieldStyle (const juce::String& allowedCharacters, int maxLength);

private:
    // The first edit since the field took the focus: notes the restores begun by then.
    void markEdited();
    unsigned restoresBegunNow() const;

    bool droppingText = false;
    unsigned restoresBegunWhenEdited = 0;
};

// Makes a band-strip field that has the keyboard focus in component's window give it away, which
// commits its text.
void releaseStripEditorFocus (juce::Component* component);
// Makes a band-strip field that has the keyboard focus inside component (or is component) let go
// of it without committing (EqStripField::dropPendingText).
void dropStripEditorText (juce::Component* component);
