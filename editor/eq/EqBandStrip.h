#pragma once

#include "editor/eq/EqStripEditors.h"
#include "engine/EqFilters.h"
#include "engine/processor/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class EqGraphPanel;

// The band strip under an EQ graph: the type and slope lists, the frequency, note, gain and Q fields
// and their labels, all for the graph's selected band. The controls are children of the graph,
// which places the strip; the strip binds and refreshes them for the selected band and makes the
// edits they ask for.
class EqBandStrip
{
public:
    explicit EqBandStrip (EqGraphPanel& owner);
    ~EqBandStrip();

    // Styles the controls and adds them to the graph.
    void addControls();
    // Lays the controls out over the strip's area.
    void layOut (juce::Rectangle<int> area);
    // Lets go of the two list attachments (before the graph goes away).
    void releaseAttachments();

    // Binds the two lists to the selected band.
    void bindAttachments();
    // Visibility, texts and layout for the selected band.
    void refresh();
    void updateVisibility();
    void refreshFrequencyText();
    void refreshGainAndQTexts();
    void refreshNoteText();
    void refreshNoteFieldTooltip();

    // The selected band's gain (false) or Q (true) as the field shows it; the parameter when the
    // field is empty or holds no finite number.
    float getFieldValue (bool q) const;

    // The edits the fields and lists make.
    void resetNumericField (int mode);
    void resetFrequencyField();
    void commitFrequencyText();
    void commitNoteText();
    void commitGainText();
    void commitQText();
    void scrubFrequency (float startFrequency, float dragUp, bool slow, ScrubGesture&);
    void scrubNote (float startMidi, float dragUp, bool slow, ScrubGesture&);
    void scrubGainOrQ (int mode, float startValue, float dragUp, bool slow, ScrubGesture&);
    void stepTypeByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&);
    void stepSlopeByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&);
    void stepFrequencyByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&);
    void stepNoteByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&);
    void stepGainOrQByWheel (int mode, const juce::MouseEvent&, const juce::MouseWheelDetails&);
    bool isSelectedBandSlopeOnly() const;
    juce::RangedAudioParameter* selectedBandParameter (EqBandField field) const;

    EqGraphPanel& panel;

    EqStripChoiceCombo typeCombo, slopeCombo;
    juce::Label slopeLabel, gainLabel, qLabel, freqLabel, noteLabel;
    TolvaneEqStripNumericEditor gainField { this, 0 };
    TolvaneEqStripNumericEditor qField { this, 1 };
    TolvaneEqFreqStripEditor freqField { this };
    TolvaneEqFreqNoteEditor noteField { this };

    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> typeAttachment, slopeAttachment;
    int boundBand = -1;   // the band the two list attachments are bound to

private:
    JUCE_DECLARE_NON_COPYABLE (EqBandStrip)
};
