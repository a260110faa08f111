#pragma once

#include "editor/eq/EqStripField.h"

// The band strip's note field: the selected band's frequency as the nearest note.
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
