#include "editor/eq/EqStripChoiceCombo.h"

void EqStripChoiceCombo::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! wheelCallback)
        juce::ComboBox::mouseWheelMove (e, wheel);
    else if (e.eventComponent == this)   // the same event also comes through the text label's listener
        wheelCallback (e, wheel);
}
