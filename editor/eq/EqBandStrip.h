#pragma once

#include "editor/eq/EqBandStripHost.h"
#include "editor/eq/EqStripChoiceCombo.h"
#include "editor/eq/EqStripFieldOwner.h"
#include "editor/eq/TolvaneEqFreqNoteEditor.h"
#include "editor/eq/TolvaneEqFreqStripEditor.h"
#include "editor/eq/TolvaneEqStripNumericEditor.h"
#include "engine/EqFilters.h"
#include "engine/processor/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The band strip under an EQ graph: the type and slope lists, the frequency, note, gain and Q fields
// and their labels, all for the graph's selected band. The controls are children of the graph,
// which places the strip; the strip binds and refreshes them for the selected band and makes the
// edits they ask for.
class EqBandStrip : public EqStripFieldOwner
{
public:
    EqBandStrip (EqBandStripHost& host, juce::AudioProcessorValueTreeState& apvts, EqStrip strip);
    ~EqBandStrip() override;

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
    void refreshFrequencyText() override;
    void refreshGainAndQTexts() override;
    void refreshNoteText() override;
    void refreshNoteFieldTooltip() override;

    // The selected band's gain (false) or Q (true) as the field shows it; the parameter when the
    // field is empty or holds no finite number.
    float getFieldValue (bool q) const override;

    // The edits the fields and lists make.
    void resetNumericField (int mode) override;
    void resetFrequencyField() override;
    void commitFrequencyText() override;
    void commitNoteText() override;
    void commitGainText() override;
    void commitQText() override;
    void scrubFrequency (float startFrequency, float dragUp, bool slow, ScrubGesture&) override;
    void scrubNote (float startMidi, float dragUp, bool slow, ScrubGesture&) override;
    void scrubGainOrQ (int mode, float startValue, float dragUp, bool slow, ScrubGesture&) override;
    void stepTypeByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&);
    void stepSlopeByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&);
    void stepFrequencyByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void stepNoteByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void stepGainOrQByWheel (int mode, const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool isSelectedBandSlopeOnly() const;
    // A frequency kept within the FreqHz range and below the processing rate's limit, as a node drag
    // keeps it.
    float limitFrequency (const juce::RangedAudioParameter& freq, float hz) const;
    // The top of that: the processing rate's limit within the FreqHz range, or the range's top
    // before the rate is known (the processor limits nothing before its first prepare either).
    float frequencyCeiling (const juce::RangedAudioParameter& freq) const;
    juce::RangedAudioParameter* selectedBandParameter (EqBandField field) const override;

    juce::Component& getStripParent() override { return host.getStripParent(); }

    EqBandStripHost& host;
    juce::AudioProcessorValueTreeState& apvts;
    const EqStrip strip;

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
