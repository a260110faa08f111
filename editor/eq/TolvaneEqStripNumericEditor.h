#pragma once

#include "editor/eq/EqStripField.h"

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
