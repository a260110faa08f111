#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The text box of every slider drawn with this look: a label that resets its slider on a
// double-click (also when the click lands on its open text editor) and ignores the wheel.
class SliderValueLabel : public juce::Label
{
public:
    explicit SliderValueLabel (juce::Slider* owner);
    ~SliderValueLabel() override;

    static const char* readoutTooltip();

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The owning slider copies its own tooltip onto its text box whenever it rebuilds the box;
    // the box keeps its readout hint instead.
    void setTooltip (const juce::String&) override {}

    juce::Slider* ownerSlider = nullptr;

protected:
    juce::TextEditor* createEditorComponent() override;

private:
    // A press on the open text editor goes to the editor, not to the label: this listener passes
    // its double-clicks back to the label.
    struct EditorClickForwarder : juce::MouseListener
    {
        explicit EditorClickForwarder (SliderValueLabel& l) : label (l) {}
        void mouseDoubleClick (const juce::MouseEvent& e) override { label.resetFromDoubleClick (e); }
        SliderValueLabel& label;
    };

    void resetFromDoubleClick (const juce::MouseEvent&);

    EditorClickForwarder forwarder { *this };
};
