#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
