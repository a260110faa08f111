// The band strip under each EQ graph: binding and refreshing it for the selected band, and the
// edits its fields and combos make.

#include "editor/eq/EqGraphPanel.h"

#include "editor/eq/EqStripText.h"
#include "editor/look/FontOptions.h"
#include "editor/look/TolvanePalette.h"
#include "editor/widgets/MainKnobs.h"

#include <cmath>

namespace
{
void setFieldText (juce::TextEditor& field, const juce::String& text)
{
    if (field.getText() != text)
        field.setText (text, false);
}

juce::NormalisableRange<float> rangeOf (const juce::RangedAudioParameter& p) { return p.getNormalisableRange(); }
} // namespace

//==============================================================================
void EqStripChoiceCombo::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! wheelCallback)
        juce::ComboBox::mouseWheelMove (e, wheel);
    else if (e.eventComponent == this)   // the same event also comes through the text label's listener
        wheelCallback (e, wheel);
}

void ScrubGesture::write (juce::RangedAudioParameter& p, float plainValue)
{
    if (! std::isfinite (plainValue))
        return;
    if (param != &p)
    {
        end();
        param = &p;
        param->beginChangeGesture();
    }
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

void ScrubGesture::end()
{
    if (auto* p = std::exchange (param, nullptr))
        p->endChangeGesture();
}

bool isSlopeOnlyBand (EqBandType type, juce::AudioProcessorValueTreeState& apvts, const juce::String& prefix, int band)
{
    if (! isLowOrHighPass (type))
        return false;
    auto* slope = findBandParameter (apvts, prefix, band, "SlopeOrder");
    return slope == nullptr || slopeChoiceToOrder (juce::roundToInt (plainValueOf (*slope))) < 2;
}

void releaseStripEditorFocus (juce::Component* component)
{
    if (component == nullptr)
        return;
    auto* top = component->getTopLevelComponent();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && (focused == top || top->isParentOf (focused)) && dynamic_cast<EqStripField*> (focused) != nullptr)
        focused->giveAwayKeyboardFocus();
}

//==============================================================================
bool EqGraphPanel::isSelectedBandSlopeOnly() const
{
    return isSlopeOnlyBand (getBandType (selectedBand), apvts, stripPrefix, selectedBand);
}

juce::RangedAudioParameter* EqGraphPanel::selectedBandParameter (EqBandField field) const
{
    return selectedBand >= 0 && selectedBand < eqBandsPerStrip ? bandParams[selectedBand][(int) field] : nullptr;
}

void EqGraphPanel::selectBand()
{
    selectedBand = juce::jlimit (0, eqBandsPerStrip - 1, selectedBand);
    for (int band = 0; band < eqBandsPerStrip; ++band)
        if (auto* slope = bandParams[band][(int) EqBandField::slopeOrder])
            cachedSlopeIndex[band] = juce::roundToInt (plainValueOf (*slope));

    refreshStrip();
    if (boundBand != selectedBand)
        bindStripAttachments();
    resized();
}

void EqGraphPanel::bindStripAttachments()
{
    // Set first: building an attachment reports the parameter's value to its combo at once.
    boundBand = selectedBand;
    slopeAttachment.reset();
    typeAttachment.reset();
    using Attachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    if (bandParams[selectedBand][(int) EqBandField::type] != nullptr)
        typeAttachment = std::make_unique<Attachment> (apvts, bandParameterId (stripPrefix, selectedBand, "Type"), typeCombo);
    if (bandParams[selectedBand][(int) EqBandField::slopeOrder] != nullptr)
        slopeAttachment = std::make_unique<Attachment> (apvts, bandParameterId (stripPrefix, selectedBand, "SlopeOrder"), slopeCombo);
}

void EqGraphPanel::refreshStrip()
{
    updateStripVisibility();
    refreshNoteText();
    refreshFrequencyText();
    refreshGainAndQTexts();
    resized();
}

void EqGraphPanel::updateStripVisibility()
{
    const auto type = getBandType (selectedBand);
    slopeCombo.setVisible (isLowOrHighPass (type));
    if (! isLowOrHighPass (type))
        slopeLabel.setVisible (false);
    gainLabel.setVisible (! isLowOrHighPass (type));
    gainField.setVisible (! isLowOrHighPass (type));
    const bool slopeOnly = isSelectedBandSlopeOnly();
    qLabel.setVisible (! slopeOnly);
    qField.setVisible (! slopeOnly);
}

void EqGraphPanel::refreshFrequencyText()
{
    if (! freqField.hasKeyboardFocus (true))
        setFieldText (freqField, formatFrequencyText (getBandFrequency (selectedBand)));
}

void EqGraphPanel::refreshGainAndQTexts()
{
    if (! gainField.hasKeyboardFocus (true))
        setFieldText (gainField, formatGainText (getBandGain (selectedBand)));
    if (! qField.hasKeyboardFocus (true) && ! isSelectedBandSlopeOnly())
        setFieldText (qField, formatQText (getBandQ (selectedBand)));
}

namespace
{
juce::String noteTooltipFor (float hz)
{
    const auto cents = formatCentsOffset (hz);
    const juce::String hint ("Type a note like G#5 or Bb4. Scroll moves in semitones; drag to scrub.");
    return cents.isEmpty() ? hint : "(" + cents + "). " + hint;
}

juce::String noteTextFor (float hz)
{
    const auto name = formatNoteName (hz);
    return name.isEmpty() ? juce::String ("---") : name;
}
} // namespace

void EqGraphPanel::refreshNoteText()
{
    const float hz = getBandFrequency (selectedBand);
    const auto tip = noteTooltipFor (hz);
    if (noteField.getTooltip() != tip)
        noteField.setTooltip (tip);
    if (! noteField.hasKeyboardFocus (true))
        setFieldText (noteField, noteTextFor (hz));
}

void EqGraphPanel::refreshNoteFieldTooltip()
{
    const float hz = getBandFrequency (selectedBand);
    noteField.setTooltip (noteTooltipFor (hz));
    setFieldText (noteField, noteTextFor (hz));
    repaint();
}

//==============================================================================
void EqGraphPanel::resetNumericField (int mode)
{
    if (mode == 1)
    {
        if (isSelectedBandSlopeOnly())
            return;
        if (auto* q = selectedBandParameter (EqBandField::q))
            setParameterInGesture (*q, defaultBandQ);
        setFieldText (qField, formatQText (getBandQ (selectedBand)));
    }
    else
    {
        if (auto* gain = selectedBandParameter (EqBandField::gainDb))
            setParameterInGesture (*gain, 0.0f);
        setFieldText (gainField, formatGainText (getBandGain (selectedBand)));
    }
    refreshGainAndQTexts();
    repaint();
}

void EqGraphPanel::resetFrequencyField()
{
    if (auto* freq = selectedBandParameter (EqBandField::freqHz))
        setParameterInGesture (*freq, 1000.0f);
    refreshFrequencyText();
    refreshNoteText();
    repaint();
}

void EqGraphPanel::commitFrequencyText()
{
    auto* freq = selectedBandParameter (EqBandField::freqHz);
    const float v = parseFrequencyText (freqField.getText().trim());
    if (freq != nullptr && std::isfinite (v))
    {
        setParameterInGesture (*freq, v);
        refreshFrequencyText();
        refreshNoteText();
        repaint();
        return;
    }
    refreshFrequencyText();
}

void EqGraphPanel::commitNoteText()
{
    auto* freq = selectedBandParameter (EqBandField::freqHz);
    float hz = 0.0f;
    if (freq != nullptr && parseNoteText (noteField.getText().trim(), hz))
    {
        setParameterInGesture (*freq, hz);
        refreshNoteText();
        refreshFrequencyText();
        repaint();
        return;
    }
    refreshNoteText();
}

void EqGraphPanel::commitGainText()
{
    const float v = parseStripNumberText (gainField.getText().trim());
    if (auto* gain = selectedBandParameter (EqBandField::gainDb); gain != nullptr && std::isfinite (v))
    {
        setParameterInGesture (*gain, v);
        refreshGainAndQTexts();
        repaint();
        return;
    }
    refreshGainAndQTexts();
}

void EqGraphPanel::commitQText()
{
    const float v = parseStripNumberText (qField.getText().trim());
    if (auto* q = selectedBandParameter (EqBandField::q); q != nullptr && ! isSelectedBandSlopeOnly() && std::isfinite (v))
    {
        setParameterInGesture (*q, v);
        refreshGainAndQTexts();
        repaint();
        return;
    }
    refreshGainAndQTexts();
}

//==============================================================================
void EqGraphPanel::scrubFrequency (float startFrequency, float dragUp, bool slow, ScrubGesture& gesture)
{
    auto* freq = selectedBandParameter (EqBandField::freqHz);
    if (freq == nullptr)
        return;
    const float v = juce::jlimit (rangeOf (*freq).start, rangeOf (*freq).end, startFrequency + (slow ? 0.25f : 1.0f) * 2.2f * dragUp);
    gesture.write (*freq, v);
    setFieldText (freqField, formatFrequencyText (v));
    refreshNoteText();
    repaint();
}

namespace
{
// A MIDI note kept within the frequency range, converted to Hz and kept there too.
float noteToFrequencyInRange (float midi, const juce::NormalisableRange<float>& range)
{
    const float lowHz = juce::jmax (range.start, 1.0f);
    midi = juce::jlimit (frequencyToMidi (lowHz), frequencyToMidi (range.end), midi);
    return juce::jlimit (lowHz, range.end, midiToFrequency (midi));
}
} // namespace

void EqGraphPanel::scrubNote (float startMidi, float dragUp, bool slow, ScrubGesture& gesture)
{
    auto* freq = selectedBandParameter (EqBandField::freqHz);
    if (freq == nullptr)
        return;
    const float m = startMidi + (slow ? 0.1125f : 0.45f) * dragUp;
    gesture.write (*freq, noteToFrequencyInRange (m, rangeOf (*freq)));
    setFieldText (noteField, noteTextFor (plainValueOf (*freq)));
    refreshFrequencyText();
    repaint();
}

void EqGraphPanel::scrubGainOrQ (int mode, float startValue, float dragUp, bool slow, ScrubGesture& gesture)
{
    const float k = slow ? 0.25f : 1.0f;
    auto* p = selectedBandParameter (mode == 1 ? EqBandField::q : EqBandField::gainDb);
    if (p == nullptr || (mode == 1 && isSelectedBandSlopeOnly()))
        return;
    const float v = startValue + k * (mode == 1 ? 0.025f : 0.08f) * dragUp;
    gesture.write (*p, juce::jlimit (rangeOf (*p).start, rangeOf (*p).end, v));
    refreshGainAndQTexts();
    repaint();
}

//==============================================================================
void EqGraphPanel::stepFrequencyByWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    releaseStripEditorFocus (this);
    auto* freq = selectedBandParameter (EqBandField::freqHz);
    if (freq == nullptr)
        return;

    float f = parseFrequencyText (freqField.getText().trim());
    if (! std::isfinite (f))
        f = plainValueOf (*freq);
    const float s = wheelStepWithAcceleration (e, 0.0076923077f, 0.5f, 40.0f, wheel.isSmooth, 0.3f);
    const float d = wheel.deltaY < 0.0f ? 1.0f : -1.0f;
    const float p = logPosition (f, rangeOf (*freq).start, rangeOf (*freq).end);
    float v = f * std::exp2 ((std::pow (std::abs (2.0f * p - 1.0f), 1.05f) * 0.92f + 0.48f) * s * d);
    if (std::abs (v - f) < 1.0f)
        v = f + d;
    setParameterInGestureIfChanged (*freq, v);
    setFieldText (freqField, formatFrequencyText (plainValueOf (*freq)));
    refreshNoteText();
    repaint();
}

void EqGraphPanel::stepNoteByWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    releaseStripEditorFocus (this);
    auto* freq = selectedBandParameter (EqBandField::freqHz);
    if (freq == nullptr)
        return;

    float b = 0.0f;
    if (! parseNoteText (noteField.getText().trim(), b))
        b = plainValueOf (*freq);
    float m = frequencyToMidi (juce::jmax (b, 1e-6f));
    const float s = wheelStepWithAcceleration (e, 1.0f, 12.0f, 40.0f, wheel.isSmooth, 0.3f);
    m += wheel.deltaY < 0.0f ? s : -s;
    setParameterInGestureIfChanged (*freq, noteToFrequencyInRange (m, rangeOf (*freq)));
    setFieldText (noteField, noteTextFor (plainValueOf (*freq)));
    refreshFrequencyText();
    repaint();
}

void EqGraphPanel::stepGainOrQByWheel (int mode, const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    releaseStripEditorFocus (this);
    if (mode == 1)
    {
        auto* q = selectedBandParameter (EqBandField::q);
        if (q == nullptr || isSelectedBandSlopeOnly())
            return;
        const float value = getStripFieldValue (true);
        const float t = qWheelStep (value, rangeOf (*q).start, rangeOf (*q).end, e, wheel);
        setParameterInGestureIfChanged (*q, value * std::exp (wheel.deltaY > 0.0f ? -t : t));
    }
    else
    {
        auto* gain = selectedBandParameter (EqBandField::gainDb);
        if (gain == nullptr)
            return;
        const float value = getStripFieldValue (false);
        const float s = wheelStepWithAcceleration (e, 0.02f, 0.85f, 26.0f, wheel.isSmooth, 0.3f);
        setParameterInGestureIfChanged (*gain, wheel.deltaY < 0.0f ? value + s : value - s);
    }
    refreshGainAndQTexts();
    repaint();
}

void EqGraphPanel::stepTypeByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    auto* type = selectedBandParameter (EqBandField::type);
    if ((wheel.deltaX == 0.0f && wheel.deltaY == 0.0f) || type == nullptr || typeCombo.getNumItems() < 2)
        return;

    releaseStripEditorFocus (this);
    const int n = typeCombo.getNumItems() - 1;
    const int c = juce::jlimit (0, n, typeCombo.getSelectedItemIndex());
    const int next = juce::jlimit (0, n, wheel.deltaY > 0.0f ? c - 1 : c + 1);
    if (next == c)
        return;
    setParameterInGesture (*type, (float) next);
    selectBand();
    repaint();
}

void EqGraphPanel::stepSlopeByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    auto* slope = selectedBandParameter (EqBandField::slopeOrder);
    if ((wheel.deltaX == 0.0f && wheel.deltaY == 0.0f) || ! isLowOrHighPass (getBandType (selectedBand))
        || ! slopeCombo.isVisible() || slope == nullptr)
        return;

    releaseStripEditorFocus (this);
    const int c = juce::jlimit (0, 7, juce::roundToInt (plainValueOf (*slope)));
    const int next = juce::jlimit (0, 7, wheel.deltaY > 0.0f ? c - 1 : c + 1);
    if (next == c)
        return;
    setParameterInGesture (*slope, (float) next);
    updateStripVisibility();
    resized();
    repaint();
}

//==============================================================================
EqStripField::EqStripField (EqGraphPanel* ownerPanel) : juce::TextEditor ({}, 0), owner (ownerPanel)
{
}

EqStripField::~EqStripField() = default;

void EqStripField::applyFieldStyle (const juce::String& allowedCharacters, int maxLength)
{
    setFont (makeFont (12.5f));   // before any text: the font applies to text added later
    setMultiLine (false, true);
    setScrollbarsShown (false);
    setCaretVisible (true);
    setPopupMenuEnabled (false);
    setInputRestrictions (maxLength, allowedCharacters);
    setJustification (juce::Justification::centredLeft);
    setIndents (6, 0);
    setColour (juce::TextEditor::textColourId, palette::brightText);
    setColour (juce::TextEditor::backgroundColourId, palette::face);
    setColour (juce::TextEditor::outlineColourId, palette::outline.withAlpha (0.7f));
    setColour (juce::TextEditor::focusedOutlineColourId, palette::accent.withAlpha (0.55f));
}

void EqStripField::mouseDown (const juce::MouseEvent& e)
{
    pressed = false;
    if (! e.mods.isLeftButtonDown() || e.mods.isRightButtonDown() || e.mods.isMiddleButtonDown())
    {
        juce::TextEditor::mouseDown (e);
        return;
    }
    if (! beginPress (e))
        return;
    clear();
}

void EqStripField::mouseDrag (const juce::MouseEvent& e)
{
    if (! pressed || owner == nullptr || ! e.mods.isLeftButtonDown())
    {
        juce::TextEditor::mouseDrag (e);
        return;
    }

    if (! dragging)
    {
        const int dx = e.getDistanceFromDragStartX();
        const int dy = e.getDistanceFromDragStartY();
        if (dx * dx + dy * dy < 16)
            return;
        dragging = true;
        releaseStripEditorFocus (owner);
        scrub.end();
        beginScrub();
    }
    scrubTo (e.mouseDownPosition.y - e.position.y, e.mods.isShiftDown());
}

void EqStripField::mouseUp (const juce::MouseEvent& e)
{
    if (pressed)
    {
        pressed = false;
        if (owner != nullptr)
        {
            if (dragging)
            {
                scrub.end();
                dragging = false;
                scrubEnded();
                owner->repaint();
                return;
            }
            if (e.getNumberOfClicks() < 2)
            {
                grabKeyboardFocus();
                clickedForTyping (e);
                return;
            }
        }
    }
    juce::TextEditor::mouseUp (e);
}

void EqStripField::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // While the field is pressed (or scrubbing) the press owns the value: a wheel step would open
    // a second gesture on the same parameter inside the scrub's.
    if (pressed || dragging)
        return;
    if (owner == nullptr || (wheel.deltaX == 0.0f && wheel.deltaY == 0.0f))
        juce::TextEditor::mouseWheelMove (e, wheel);
    else
        stepByWheel (e, wheel);
}

void EqStripField::focusLost (FocusChangeType cause)
{
    // Committed here and now: the framework's own focus-loss callback comes later through the
    // message queue, after a press elsewhere may already have rewritten the text.
    juce::TextEditor::focusLost (cause);
    if (owner != nullptr)
        commitText();
}

//==============================================================================
TolvaneEqFreqStripEditor::TolvaneEqFreqStripEditor (EqGraphPanel* ownerPanel) : EqStripField (ownerPanel)
{
    applyFieldStyle ("0123456789.kKhHzZ, ", 32);
    setTooltip ("Type 2200, 2.2k or 2.2 kHz. Drag or scroll. Double-click to reset.");
}

bool TolvaneEqFreqStripEditor::beginPress (const juce::MouseEvent& e)
{
    pressed = true;
    dragging = false;
    if (e.getNumberOfClicks() >= 2)
        return false;
    if (owner != nullptr)
    {
        auto* freq = owner->selectedBandParameter (EqBandField::freqHz);
        startFrequency = freq != nullptr ? plainValueOf (*freq) : 1000.0f;
        const float typed = parseFrequencyText (getText().trim());
        if (std::isfinite (typed))
            startFrequency = typed;
    }
    return true;
}

void TolvaneEqFreqStripEditor::scrubTo (float dragUp, bool slow)
{
    owner->scrubFrequency (startFrequency, dragUp, slow, scrub);
}

void TolvaneEqFreqStripEditor::scrubEnded()
{
    owner->refreshFrequencyText();
    owner->refreshNoteText();
}

void TolvaneEqFreqStripEditor::stepByWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    owner->stepFrequencyByWheel (e, wheel);
}

void TolvaneEqFreqStripEditor::commitText()
{
    owner->commitFrequencyText();
}

void TolvaneEqFreqStripEditor::mouseDoubleClick (const juce::MouseEvent&)
{
    if (owner != nullptr)
        owner->resetFrequencyField();
    giveAwayKeyboardFocus();
}

//==============================================================================
TolvaneEqFreqNoteEditor::TolvaneEqFreqNoteEditor (EqGraphPanel* ownerPanel) : EqStripField (ownerPanel)
{
    applyFieldStyle ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ#0123456789-+ ", 12);
}

bool TolvaneEqFreqNoteEditor::beginPress (const juce::MouseEvent& e)
{
    pressed = true;
    dragging = false;
    if (e.getNumberOfClicks() >= 2)
        return false;
    if (owner != nullptr)
    {
        if (auto* freq = owner->selectedBandParameter (EqBandField::freqHz))
        {
            float b = plainValueOf (*freq);
            parseNoteText (getText().trim(), b);
            startMidi = frequencyToMidi (juce::jmax (b, 1e-6f));
        }
        else
        {
            startMidi = 69.0f;
        }
    }
    return true;
}

void TolvaneEqFreqNoteEditor::scrubTo (float dragUp, bool slow)
{
    owner->scrubNote (startMidi, dragUp, slow, scrub);
}

void TolvaneEqFreqNoteEditor::stepByWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    owner->stepNoteByWheel (e, wheel);
}

void TolvaneEqFreqNoteEditor::commitText()
{
    owner->commitNoteText();
}

void TolvaneEqFreqNoteEditor::mouseDoubleClick (const juce::MouseEvent&)
{
    // Letting go first: the field is still empty from the first click, so nothing is committed,
    // and the restored name is not read back as a note to tune to.
    giveAwayKeyboardFocus();
    if (owner != nullptr)
        owner->refreshNoteFieldTooltip();
}

//==============================================================================
TolvaneEqStripNumericEditor::TolvaneEqStripNumericEditor (EqGraphPanel* ownerPanel, int fieldMode)
    : EqStripField (ownerPanel), mode (fieldMode)
{
    applyFieldStyle ("0123456789.-+", 16);
    setTooltip (mode == 1 ? "Click to type, or drag up/down on the caption to scrub (Shift = slow). Double-click resets to 0.707."
                          : "Click and type to replace the value, or drag up/down on the caption to scrub (Shift = slow). "
                            "Double-click resets to 0 dB.");
}

bool TolvaneEqStripNumericEditor::beginPress (const juce::MouseEvent& e)
{
    const auto now = e.eventTime.toMilliseconds();
    bool isDoubleClick = e.getNumberOfClicks() >= 2;
    if (doubleClickDeadline != 0)
    {
        isDoubleClick = isDoubleClick || now < doubleClickDeadline;
        doubleClickDeadline = 0;
    }
    if (isDoubleClick)
    {
        // The first click left the field empty and focused: letting go first commits nothing.
        giveAwayKeyboardFocus();
        if (owner != nullptr)
            owner->resetNumericField (mode);
        return false;
    }

    pressed = true;
    dragging = false;
    if (owner != nullptr)
        startValue = owner->getStripFieldValue (mode == 1);
    return true;
}

void TolvaneEqStripNumericEditor::scrubTo (float dragUp, bool slow)
{
    owner->scrubGainOrQ (mode, startValue, dragUp, slow, scrub);
}

void TolvaneEqStripNumericEditor::scrubEnded()
{
    owner->refreshGainAndQTexts();
}

void TolvaneEqStripNumericEditor::clickedForTyping (const juce::MouseEvent& e)
{
    if (e.getNumberOfClicks() == 1)
        doubleClickDeadline = e.eventTime.toMilliseconds() + 250;
}

void TolvaneEqStripNumericEditor::stepByWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    owner->stepGainOrQByWheel (mode, e, wheel);
}

void TolvaneEqStripNumericEditor::commitText()
{
    if (mode == 1)
        owner->commitQText();
    else
        owner->commitGainText();
}
