/*
 * Defines the calls a band strip must answer so its text fields can reach the selected band's
 * parameters and hand off all value work. A field reads the value, refreshes, commits, scrubs and
 * wheel-steps through the strip and never writes a parameter itself. Each scrub call carries the
 * field's ScrubGesture, so one change gesture spans a whole drag.
 */
#pragma once

#include "editor/eq/ScrubGesture.h"
#include "engine/processor/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// What the fields ask of the band strip they belong to.
class EqStripFieldOwner
{
public:
    virtual ~EqStripFieldOwner() = default;

    // The component the fields sit in.
    virtual juce::Component& getStripParent() = 0;
    virtual juce::RangedAudioParameter* selectedBandParameter (EqBandField field) const = 0;
    // The flag picks between the two numeric values; the numeric field passes true when it is in
    // its Q mode.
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
