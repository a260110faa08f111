/*
 * Declares the band strip's frequency field. startFrequency holds the value captured at press,
 * 1000 Hz when no band parameter is found, and each scrub step is relative to it.
 */
#pragma once

#include "editor/eq/EqStripField.h"

// The band strip's frequency field.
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
