/*
 * Slider text box that resets its slider on a double-click, whether it lands on the label or on
 * its open text editor, whose double-clicks the forwarder routes back to the same reset.
 */
#include "editor/look/SliderValueLabel.h"

SliderValueLabel::SliderValueLabel (juce::Slider* owner) : juce::Label ({}, {}), ownerSlider (owner)
{
    // Qualified call, because this class's own setTooltip override drops every text it is given.
    juce::SettableTooltipClient::setTooltip (readoutTooltip());
}

SliderValueLabel::~SliderValueLabel()
{
    // The forwarder is a member, destroyed before the base label and its editor, so it is detached
    // from an open editor first.
    if (auto* ed = getCurrentTextEditor())
        ed->removeMouseListener (&forwarder);
}

const char* SliderValueLabel::readoutTooltip()
{
    return "Readout. Click to type an exact value; double-click resets.";
}

void SliderValueLabel::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (ownerSlider != nullptr && ownerSlider->isDoubleClickReturnEnabled())
        resetFromDoubleClick (e);
    else
        juce::Label::mouseDoubleClick (e);
}

void SliderValueLabel::resetFromDoubleClick (const juce::MouseEvent& e)
{
    // Checked again because the editor's forwarder calls this directly.
    if (ownerSlider == nullptr || ! ownerSlider->isDoubleClickReturnEnabled())
        return;

    ownerSlider->mouseDoubleClick (e.getEventRelativeTo (ownerSlider));
    // True discards the typed text, so closing the editor does not overwrite the slider's reset
    // value.
    hideEditor (true);
}

std::unique_ptr<juce::AccessibilityHandler> SliderValueLabel::createAccessibilityHandler()
{
    return juce::Component::createIgnoredAccessibilityHandler (*this);
}

juce::TextEditor* SliderValueLabel::createEditorComponent()
{
    auto* ed = juce::Label::createEditorComponent();
    ed->setJustification (juce::Justification::centred);
    ed->setIndents (0, 0);
    ed->addMouseListener (&forwarder, false);
    return ed;
}
