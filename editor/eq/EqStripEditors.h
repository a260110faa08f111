#pragma once

// The controls of the band strip under each EQ graph: the two choice combos and the three kinds of
// text field (frequency, note, gain or Q). The strip owns them and does the edits; these classes
// turn the mouse, wheel and focus into calls on it.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/EqFilters.h"
#include "engine/processor/ParameterIds.h"

#include <functional>

// A combo whose wheel is handled by its owner when a callback is set.
class EqStripChoiceCombo : public juce::ComboBox
{
public:
    EqStripChoiceCombo() = default;
    ~EqStripChoiceCombo() override = default;

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    std::function<void (const juce::MouseEvent&, const juce::MouseWheelDetails&)> wheelCallback;
};

// The change gesture a scrub holds open: opened by its first write, ended on release (or when the
// field goes away), always on the parameter it was opened on.
class ScrubGesture
{
public:
    ~ScrubGesture() { end(); }

    juce::RangedAudioParameter* parameter() const { return param; }
    // Writes a plain value (clamped to the range) inside the gesture, opening it first.
    void write (juce::RangedAudioParameter& p, float plainValue);
    void end();

private:
    juce::RangedAudioParameter* param = nullptr;
};

// What the fields ask of the band strip they belong to.
class EqStripFieldOwner
{
public:
    virtual ~EqStripFieldOwner() = default;

    // The component the fields sit in.
    virtual juce::Component& getStripParent() = 0;
    virtual juce::RangedAudioParameter* selectedBandParameter (EqBandField field) const = 0;
    virtual float getFieldValue (bool q) const = 0;
    virtual void refreshFrequencyText() = 0;
    virtual void refreshGainAndQTexts() = 0;
    virtual void refreshNoteText() = 0;
    virtual void refreshNoteFieldTooltip() = 0;
    virtual void resetNumericField (int mode) = 0;
    virtual void resetFrequencyField() = 0;
    virtual void commitFrequencyText() = 0;
    virtual void commitNoteText() = 0;
    virtual void commitGainText() = 0;
    virtual void commitQText() = 0;
    virtual void scrubFrequency (float startFrequency, float dragUp, bool slow, ScrubGesture&) = 0;
    virtual void scrubNote (float startMidi, float dragUp, bool slow, ScrubGesture&) = 0;
    virtual void scrubGainOrQ (int mode, float startValue, float dragUp, bool slow, ScrubGesture&) = 0;
    virtual void stepFrequencyByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&) = 0;
    virtual void stepNoteByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&) = 0;
    virtual void stepGainOrQByWheel (int mode, const juce::MouseEvent&, const juce::MouseWheelDetails&) = 0;
};

// What the three field kinds share. A left press clears the text so that the user can type a
// replacement; moving 4 px or more turns the press into a vertical scrub of the value; a release
// without movement takes the keyboard focus; losing the focus commits the typed text at once.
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
    void focusLost (FocusChangeType) override;

    EqStripFieldOwner* const owner;
    bool pressed = false;
    bool dragging = false;
    ScrubGesture scrub;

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
};

class TolvaneEqFreqStripEditor : public EqStripField
{
public:
    explicit TolvaneEqFreqStripEditor (EqStripFieldOwner* owner);
    ~TolvaneEqFreqStripEditor() override = default;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    float startFrequency = 1000.0f;

protected:
    bool beginPress (const juce::MouseEvent&) override;
    void scrubTo (float dragUp, bool slow) override;
    void scrubEnded() override;
    void stepByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void commitText() override;
};

class TolvaneEqFreqNoteEditor : public EqStripField
{
public:
    explicit TolvaneEqFreqNoteEditor (EqStripFieldOwner* owner);
    ~TolvaneEqFreqNoteEditor() override = default;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    float startMidi = 69.0f;

protected:
    bool beginPress (const juce::MouseEvent&) override;
    void scrubTo (float dragUp, bool slow) override;
    void scrubEnded() override {}
    void stepByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void commitText() override;
};

// The gain field (mode 0) or the Q field (mode 1). A second press within 250 ms of a click's
// release counts as a double-click, whatever the framework counts.
class TolvaneEqStripNumericEditor : public EqStripField
{
public:
    TolvaneEqStripNumericEditor (EqStripFieldOwner* owner, int mode);
    ~TolvaneEqStripNumericEditor() override = default;

    const int mode;
    float startValue = 0.0f;
    juce::int64 doubleClickDeadline = 0;   // event time in ms; 0 = none

protected:
    bool beginPress (const juce::MouseEvent&) override;
    void beginScrub() override { doubleClickDeadline = 0; }
    void scrubTo (float dragUp, bool slow) override;
    void scrubEnded() override;
    void clickedForTyping (const juce::MouseEvent&) override;
    void stepByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void commitText() override;
};

// Makes a band-strip field that has the keyboard focus in component's window give it away, which
// commits its text.
void releaseStripEditorFocus (juce::Component* component);

// True for a Low-pass or High-pass band at 6 dB/oct (its Q does not apply), or whose slope is missing.
bool isSlopeOnlyBand (EqBandType type, juce::AudioProcessorValueTreeState&, EqStrip, int band);
