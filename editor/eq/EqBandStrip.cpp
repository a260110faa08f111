// The band strip under each EQ graph: binding and refreshing it for the selected band, and the
// edits its fields and lists make.

#include "editor/eq/EqBandStrip.h"

#include "editor/eq/EqBandEdits.h"
#include "editor/eq/EqGraphGeometry.h"
#include "editor/eq/EqStripText.h"
#include "editor/look/FontOptions.h"
#include "editor/look/TolvanePalette.h"
#include "editor/widgets/MainKnobs.h"

#include <cmath>

namespace
{
// The text is written only when it differs, and with no change message, so repeated refreshes send
// the field no change notifications.
void setFieldText (juce::TextEditor& field, const juce::String& text)
{
    if (field.getText() != text)
        field.setText (text, false);
}

juce::NormalisableRange<float> rangeOf (const juce::RangedAudioParameter& p) { return p.getNormalisableRange(); }
} // namespace

//==============================================================================
EqBandStrip::EqBandStrip (EqBandStripHost& owner, juce::AudioProcessorValueTreeState& state, EqStrip eqStrip)
    : host (owner), apvts (state), strip (eqStrip)
{
}

EqBandStrip::~EqBandStrip() = default;

void EqBandStrip::addControls()
{
    // The controls become children of the host's strip parent rather than of this object, so
    // layOut places them in that parent's coordinates.
    noteField.setTooltip ("Type a note like G#5 or Bb4. Scroll moves in semitones; drag to scrub the pitch (Shift = slow). "
                          "Double-click restores the label.");
    // The two lists never hold the keys.
    typeCombo.setWantsKeyboardFocus (false);
    slopeCombo.setWantsKeyboardFocus (false);

    static const juce::StringArray typeNames { "Bell", "Low Shelf", "High Shelf", "Low-pass", "High-pass", "Notch", "Band-pass" };
    static const juce::StringArray slopeNames { "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct",
                                                "30 dB/oct", "36 dB/oct", "42 dB/oct", "48 dB/oct" };
    // Item IDs start at 1. stepTypeByWheel writes the list position straight into the type
    // parameter, so position i stands for type value i.
    typeCombo.addItemList (typeNames, 1);
    typeCombo.setTooltip ("Filter shape for this band. Scroll to flip through the shapes.");
    slopeCombo.addItemList (slopeNames, 1);
    slopeCombo.setTooltip ("Scroll or click to change.");

    // A type change of the selected band (a pick, the wheel, a host write) only refreshes the strip:
    // the attachment that reports it must stay alive while it does.
    typeCombo.onChange = [this]
    {
        // The strip is refreshed first, because a type change can hide or show the gain, Q and
        // slope controls; the parent is then repainted.
        refresh();
        host.getStripParent().repaint();
    };
    typeCombo.wheelCallback = [this] (const juce::MouseEvent& e, const juce::MouseWheelDetails& w) { stepTypeByWheel (e, w); };
    slopeCombo.wheelCallback = [this] (const juce::MouseEvent& e, const juce::MouseWheelDetails& w) { stepSlopeByWheel (e, w); };

    const std::pair<juce::Label*, const char*> labels[] = { { &gainLabel, "Gain:" }, { &qLabel, "Q:" }, { &freqLabel, "Freq:" },
                                                            { &noteLabel, "Note:" }, { &slopeLabel, "Slope:" } };
    for (auto& [label, text] : labels)
    {
        label->setJustificationType (juce::Justification::centredLeft);
        label->setFont (makeFont (11.0f));
        label->setColour (juce::Label::textColourId, palette::greyText.withAlpha (0.9f));
        label->setText (text, juce::dontSendNotification);
    }

    // Return only gives the focus away; no value is handled in this callback.
    for (EqStripField* field : { static_cast<EqStripField*> (&gainField), static_cast<EqStripField*> (&qField),
                                 static_cast<EqStripField*> (&noteField), static_cast<EqStripField*> (&freqField) })
        field->onReturnKey = [field] { field->giveAwayKeyboardFocus(); };

    for (juce::Component* c : std::initializer_list<juce::Component*> { &typeCombo, &slopeCombo, &freqLabel, &freqField, &noteLabel,
                                                                        &noteField, &gainLabel, &gainField, &qLabel, &qField, &slopeLabel })
        host.getStripParent().addAndMakeVisible (c);
}

void EqBandStrip::layOut (juce::Rectangle<int> area)
{
    // The layout depends on the selected band's type and on whether it is slope-only, so refresh
    // calls resized after updateVisibility.
    const auto L = computeEqStripLayout (area, host.getBandType (host.getSelectedBand()), isSelectedBandSlopeOnly());

    // The slope label is hidden and given empty bounds first, so it stays hidden whenever the
    // layout does not show it. The slope combo is always placed, and updateVisibility decides
    // whether it is shown.
    slopeLabel.setVisible (false);
    slopeLabel.setBounds ({});
    slopeCombo.setBounds (L.slopeCombo);
    if (L.slopeLabelShown)
    {
        slopeLabel.setBounds (L.slopeLabel);
        slopeLabel.setVisible (true);
    }

    typeCombo.setBounds (L.typeCombo);
    freqLabel.setBounds (L.freqLabel);
    freqField.setBounds (L.freqField);
    noteLabel.setBounds (L.noteLabel);
    noteField.setBounds (L.noteField);
    // Gain bounds are set only when the layout shows gain, so a hidden gain label and field keep
    // their previous bounds.
    if (L.gainShown)
    {
        gainLabel.setBounds (L.gainLabel);
        gainField.setBounds (L.gainField);
    }
    qLabel.setBounds (L.qLabel);
    qField.setBounds (L.qField);
}

void EqBandStrip::releaseAttachments()
{
    // Both attachments are destroyed, so the combos stop following the band parameters until
    // bindAttachments runs again.
    slopeAttachment.reset();
    typeAttachment.reset();
}

float EqBandStrip::getFieldValue (bool q) const
{
    // Only a float parameter is read. When it is missing, Q gives 1 and gain gives 0.
    auto* p = dynamic_cast<juce::AudioParameterFloat*> (selectedBandParameter (q ? EqBandField::q : EqBandField::gainDb));
    if (p == nullptr)
        return q ? 1.0f : 0.0f;

    const auto text = (q ? qField : gainField).getText().trim();
    const float v = text.getFloatValue();
    // Non-empty text that converts to a finite number wins over the stored value, so a wheel step
    // starts from what the field shows.
    return text.isNotEmpty() && std::isfinite (v) ? v : p->get();
}

//==============================================================================
float EqBandStrip::limitFrequency (const juce::RangedAudioParameter& freq, float hz) const
{
    // The frequency is kept between the parameter's start and the ceiling; bandFrequencyCeiling
    // never returns less than the start.
    return juce::jlimit (rangeOf (freq).start, frequencyCeiling (freq), hz);
}

float EqBandStrip::frequencyCeiling (const juce::RangedAudioParameter& freq) const
{
    // Until the host knows the rate, the ceiling is simply the parameter's range end.
    return host.isRateKnown() ? bandFrequencyCeiling (freq, host.getRate()) : rangeOf (freq).end;
}

bool EqBandStrip::isSelectedBandSlopeOnly() const
{
    return isSlopeOnlyBand (host.getBandType (host.getSelectedBand()), apvts, strip, host.getSelectedBand());
}

juce::RangedAudioParameter* EqBandStrip::selectedBandParameter (EqBandField field) const
{
    return host.getBandParameter (host.getSelectedBand(), field);
}

void EqBandStrip::bindAttachments()
{
    // Set first: building an attachment reports the parameter's value to its combo at once.
    boundBand = host.getSelectedBand();
    // The old attachments are destroyed before the new ones are built. When the selected band
    // lacks a type or slope parameter, that combo is left unattached.
    slopeAttachment.reset();
    typeAttachment.reset();
    using Attachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    if (selectedBandParameter (EqBandField::type) != nullptr)
        typeAttachment = std::make_unique<Attachment> (apvts, paramId::band (strip, host.getSelectedBand(), EqBandField::type), typeCombo);
    if (selectedBandParameter (EqBandField::slopeOrder) != nullptr)
        slopeAttachment = std::make_unique<Attachment> (apvts, paramId::band (strip, host.getSelectedBand(), EqBandField::slopeOrder), slopeCombo);
}

void EqBandStrip::refresh()
{
    // Visibility is updated before the texts, since refreshGainAndQTexts skips Q for a slope-only
    // band. resized then lays the strip out for the new set of controls.
    updateVisibility();
    refreshNoteText();
    refreshFrequencyText();
    refreshGainAndQTexts();
    host.getStripParent().resized();
}

void EqBandStrip::updateVisibility()
{
    // A field is hidden while it holds the focus only by a change the user did not make here (a
    // press anywhere in the window commits first): the host's, maybe inside its own call. Its
    // text is dropped rather than written.
    auto show = [] (EqStripField& field, bool shown)
    {
        if (! shown && field.hasKeyboardFocus (true))
            field.dropPendingText();
        field.setVisible (shown);
    };

    const auto type = host.getBandType (host.getSelectedBand());
    // The slope combo shows only for low-pass and high-pass. Its label is hidden together with it,
    // and only layOut shows the label again.
    slopeCombo.setVisible (isLowOrHighPass (type));
    if (! isLowOrHighPass (type))
        slopeLabel.setVisible (false);
    gainLabel.setVisible (! isLowOrHighPass (type));
    show (gainField, ! isLowOrHighPass (type));
    // Q is hidden for a slope-only band, that is, low-pass or high-pass at first order, or one
    // with no slope parameter.
    const bool slopeOnly = isSelectedBandSlopeOnly();
    qLabel.setVisible (! slopeOnly);
    show (qField, ! slopeOnly);
}

void EqBandStrip::refreshFrequencyText()
{
    // A focused field keeps the user's typing; only an unfocused one is overwritten with the
    // stored value.
    if (! freqField.hasKeyboardFocus (true))
        setFieldText (freqField, formatFrequencyText (host.getBandFrequency (host.getSelectedBand())));
}

void EqBandStrip::refreshGainAndQTexts()
{
    if (! gainField.hasKeyboardFocus (true))
        setFieldText (gainField, formatGainText (host.getBandGain (host.getSelectedBand())));
    // A slope-only band's Q text is left as it is, because the Q field is hidden.
    if (! qField.hasKeyboardFocus (true) && ! isSelectedBandSlopeOnly())
        setFieldText (qField, formatQText (host.getBandQ (host.getSelectedBand())));
}

namespace
{
juce::String noteTooltipFor (float hz)
{
    const auto cents = formatCentsOffset (hz);
    const juce::String hint ("Type a note like G#5 or Bb4. Scroll moves in semitones; drag to scrub.");
    // Without a cents offset the tooltip is the hint alone; otherwise the offset in brackets comes
    // first.
    return cents.isEmpty() ? hint : "(" + cents + "). " + hint;
}

juce::String noteTextFor (float hz)
{
    const auto name = formatNoteName (hz);
    // "---" is shown when no note name can be formed for the frequency.
    return name.isEmpty() ? juce::String ("---") : name;
}
} // namespace

void EqBandStrip::refreshNoteText()
{
    const float hz = host.getBandFrequency (host.getSelectedBand());
    const auto tip = noteTooltipFor (hz);
    // The tooltip is compared first so it is set only on a change. It is updated even while the
    // field is focused, unlike the text.
    if (noteField.getTooltip() != tip)
        noteField.setTooltip (tip);
    if (! noteField.hasKeyboardFocus (true))
        setFieldText (noteField, noteTextFor (hz));
}

void EqBandStrip::refreshNoteFieldTooltip()
{
    const float hz = host.getBandFrequency (host.getSelectedBand());
    // Unlike refreshNoteText, this writes the note text even while the field holds the focus.
    noteField.setTooltip (noteTooltipFor (hz));
    setFieldText (noteField, noteTextFor (hz));
    host.getStripParent().repaint();
}

//==============================================================================
void EqBandStrip::resetNumericField (int mode)
{
    // Mode 1 is Q and any other mode is gain. A slope-only band's Q is left untouched.
    if (mode == 1)
    {
        if (isSelectedBandSlopeOnly())
            return;
        if (auto* q = selectedBandParameter (EqBandField::q))
            setParameterInGesture (*q, defaultBandQ);
        // The field is written directly, even while focused, so it shows the reset value at once;
        // refreshGainAndQTexts then updates the other field.
        setFieldText (qField, formatQText (host.getBandQ (host.getSelectedBand())));
    }
    else
    {
        if (auto* gain = selectedBandParameter (EqBandField::gainDb))
            setParameterInGesture (*gain, 0.0f);
        setFieldText (gainField, formatGainText (host.getBandGain (host.getSelectedBand())));
    }
    refreshGainAndQTexts();
    host.getStripParent().repaint();
}

void EqBandStrip::resetFrequencyField()
{
    if (auto* freq = selectedBandParameter (EqBandField::freqHz))
        setParameterInGesture (*freq, limitFrequency (*freq, 1000.0f));
    refreshFrequencyText();
    refreshNoteText();
    host.getStripParent().repaint();
}

void EqBandStrip::commitFrequencyText()
{
    auto* freq = selectedBandParameter (EqBandField::freqHz);
    const float v = parseFrequencyText (freqField.getText().trim());
    // If the parameter is missing or the text does not parse, nothing is written.
    // refreshFrequencyText then puts back the stored value, but only once the field has lost the
    // focus.
    if (freq != nullptr && std::isfinite (v))
    {
        setParameterInGesture (*freq, limitFrequency (*freq, v));
        refreshFrequencyText();
        refreshNoteText();
        host.getStripParent().repaint();
        return;
    }
    refreshFrequencyText();
}

void EqBandStrip::commitNoteText()
{
    auto* freq = selectedBandParameter (EqBandField::freqHz);
    float hz = 0.0f;
    // parseNoteText reports success and writes the frequency into hz. Text that fails to parse
    // leaves the parameter unchanged.
    if (freq != nullptr && parseNoteText (noteField.getText().trim(), hz))
    {
        setParameterInGesture (*freq, limitFrequency (*freq, hz));
        refreshNoteText();
        refreshFrequencyText();
        host.getStripParent().repaint();
        return;
    }
    refreshNoteText();
}

void EqBandStrip::commitGainText()
{
    const float v = parseStripNumberText (gainField.getText().trim());
    // A parse that is not finite, or a missing gain parameter, writes nothing and only refreshes
    // the texts.
    if (auto* gain = selectedBandParameter (EqBandField::gainDb); gain != nullptr && std::isfinite (v))
    {
        setParameterInGesture (*gain, v);
        refreshGainAndQTexts();
        host.getStripParent().repaint();
        return;
    }
    refreshGainAndQTexts();
}

void EqBandStrip::commitQText()
{
    const float v = parseStripNumberText (qField.getText().trim());
    // A slope-only band rejects a typed Q, in the same way as a scrub or a wheel step.
    if (auto* q = selectedBandParameter (EqBandField::q); q != nullptr && ! isSelectedBandSlopeOnly() && std::isfinite (v))
    {
        setParameterInGesture (*q, v);
        refreshGainAndQTexts();
        host.getStripParent().repaint();
        return;
    }
    refreshGainAndQTexts();
}

//==============================================================================
void EqBandStrip::scrubFrequency (float startFrequency, float dragUp, bool slow, ScrubGesture& gesture)
{
    auto* freq = selectedBandParameter (EqBandField::freqHz);
    if (freq == nullptr)
        return;
    // The scrub is linear in hertz: 2.2 Hz per unit of dragUp, or 0.55 Hz with slow. Starting at
    // 1000 Hz, a dragUp of 10 gives 1022 Hz.
    const float v = limitFrequency (*freq, startFrequency + (slow ? 0.25f : 1.0f) * 2.2f * dragUp);
    gesture.write (*freq, v);
    // The field shows the clamped value that was written, even if it has the focus.
    setFieldText (freqField, formatFrequencyText (v));
    refreshNoteText();
    host.getStripParent().repaint();
}

namespace
{
// A MIDI note kept within the frequencies lowest..highest, converted to Hz and kept there too.
float noteToFrequencyInRange (float midi, float lowest, float highest)
{
    // The floor of 1 Hz keeps frequencyToMidi finite, and raising highHz to at least lowHz keeps
    // the clamp bounds in order.
    const float lowHz = juce::jmax (lowest, 1.0f);
    const float highHz = juce::jmax (highest, lowHz);
    midi = juce::jlimit (frequencyToMidi (lowHz), frequencyToMidi (highHz), midi);
    // Hz is clamped again after the conversion, so the round trip through MIDI cannot move the
    // result outside lowHz..highHz.
    return juce::jlimit (lowHz, highHz, midiToFrequency (midi));
}
} // namespace

void EqBandStrip::scrubNote (float startMidi, float dragUp, bool slow, ScrubGesture& gesture)
{
    auto* freq = selectedBandParameter (EqBandField::freqHz);
    if (freq == nullptr)
        return;
    // The scrub moves 0.45 semitones per unit of dragUp, or a quarter of that (0.1125) with slow.
    const float m = startMidi + (slow ? 0.1125f : 0.45f) * dragUp;
    gesture.write (*freq, noteToFrequencyInRange (m, rangeOf (*freq).start, frequencyCeiling (*freq)));
    // The note text is built from the value the parameter holds after the write, not from the
    // requested note.
    setFieldText (noteField, noteTextFor (plainValueOf (*freq)));
    refreshFrequencyText();
    host.getStripParent().repaint();
}

void EqBandStrip::scrubGainOrQ (int mode, float startValue, float dragUp, bool slow, ScrubGesture& gesture)
{
    const float k = slow ? 0.25f : 1.0f;
    auto* p = selectedBandParameter (mode == 1 ? EqBandField::q : EqBandField::gainDb);
    if (p == nullptr || (mode == 1 && isSelectedBandSlopeOnly()))
        return;
    // The scrub is linear: 0.025 per unit for Q and 0.08 dB per unit for gain, each a quarter with
    // slow. The result is clamped to the parameter's range.
    const float v = startValue + k * (mode == 1 ? 0.025f : 0.08f) * dragUp;
    gesture.write (*p, juce::jlimit (rangeOf (*p).start, rangeOf (*p).end, v));
    refreshGainAndQTexts();
    host.getStripParent().repaint();
}

//==============================================================================
void EqBandStrip::stepFrequencyByWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    releaseStripEditorFocus (&host.getStripParent());
    auto* freq = selectedBandParameter (EqBandField::freqHz);
    if (freq == nullptr)
        return;

    // The step starts from the field's text when it parses, so the wheel follows what the user
    // sees; otherwise it starts from the stored value.
    float f = parseFrequencyText (freqField.getText().trim());
    if (! std::isfinite (f))
        f = plainValueOf (*freq);
    const float s = wheelStepWithAcceleration (e, 0.0076923077f, 0.5f, 40.0f, wheel.isSmooth, 0.3f);
    // A negative deltaY raises the frequency and any other value lowers it.
    const float d = wheel.deltaY < 0.0f ? 1.0f : -1.0f;
    const float p = logPosition (f, rangeOf (*freq).start, rangeOf (*freq).end);
    // The step is in octaves. Its scale is 0.48 at the middle of the log range and 1.40 at either
    // end, about 2.9 times larger at the ends.
    float v = f * std::exp2 ((std::pow (std::abs (2.0f * p - 1.0f), 1.05f) * 0.92f + 0.48f) * s * d);
    // A step is at least 1 Hz. At 20 Hz a step that would move only 0.1 Hz moves the band to 21 Hz
    // or 19 Hz instead.
    if (std::abs (v - f) < 1.0f)
        v = f + d;
    setParameterInGestureIfChanged (*freq, limitFrequency (*freq, v));
    setFieldText (freqField, formatFrequencyText (plainValueOf (*freq)));
    refreshNoteText();
    host.getStripParent().repaint();
}

void EqBandStrip::stepNoteByWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    releaseStripEditorFocus (&host.getStripParent());
    auto* freq = selectedBandParameter (EqBandField::freqHz);
    if (freq == nullptr)
        return;

    float b = 0.0f;
    if (! parseNoteText (noteField.getText().trim(), b))
        b = plainValueOf (*freq);
    // The floor of 1e-6 keeps the log behind frequencyToMidi finite when the text or the value is
    // zero or negative.
    float m = frequencyToMidi (juce::jmax (b, 1e-6f));
    const float s = wheelStepWithAcceleration (e, 1.0f, 12.0f, 40.0f, wheel.isSmooth, 0.3f);
    // The step is in semitones; a negative deltaY raises the note.
    m += wheel.deltaY < 0.0f ? s : -s;
    setParameterInGestureIfChanged (*freq, noteToFrequencyInRange (m, rangeOf (*freq).start, frequencyCeiling (*freq)));
    setFieldText (noteField, noteTextFor (plainValueOf (*freq)));
    refreshFrequencyText();
    host.getStripParent().repaint();
}

void EqBandStrip::stepGainOrQByWheel (int mode, const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    releaseStripEditorFocus (&host.getStripParent());
    if (mode == 1)
    {
        auto* q = selectedBandParameter (EqBandField::q);
        if (q == nullptr || isSelectedBandSlopeOnly())
            return;
        const float value = getFieldValue (true);
        const float t = qWheelStep (value, rangeOf (*q).start, rangeOf (*q).end, e, wheel);
        // The Q step is multiplicative, value × e^±t, and a positive deltaY lowers Q. No clamp is
        // applied here.
        setParameterInGestureIfChanged (*q, value * std::exp (wheel.deltaY > 0.0f ? -t : t));
    }
    else
    {
        auto* gain = selectedBandParameter (EqBandField::gainDb);
        if (gain == nullptr)
            return;
        const float value = getFieldValue (false);
        const float s = wheelStepWithAcceleration (e, 0.02f, 0.85f, 26.0f, wheel.isSmooth, 0.3f);
        // The gain step is additive in dB; a negative deltaY raises the gain.
        setParameterInGestureIfChanged (*gain, wheel.deltaY < 0.0f ? value + s : value - s);
    }
    refreshGainAndQTexts();
    host.getStripParent().repaint();
}

void EqBandStrip::stepTypeByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    auto* type = selectedBandParameter (EqBandField::type);
    // Wheel events with no movement, a missing type parameter or fewer than two list items are
    // ignored.
    if ((wheel.deltaX == 0.0f && wheel.deltaY == 0.0f) || type == nullptr || typeCombo.getNumItems() < 2)
        return;

    releaseStripEditorFocus (&host.getStripParent());
    const int n = typeCombo.getNumItems() - 1;
    const int c = juce::jlimit (0, n, typeCombo.getSelectedItemIndex());
    // A positive deltaY moves to the previous item. The ends do not wrap, and a step that cannot
    // move writes nothing.
    const int next = juce::jlimit (0, n, wheel.deltaY > 0.0f ? c - 1 : c + 1);
    if (next == c)
        return;
    setParameterInGesture (*type, (float) next);
    host.selectBand();
    host.getStripParent().repaint();
}

void EqBandStrip::stepSlopeByWheel (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    auto* slope = selectedBandParameter (EqBandField::slopeOrder);
    // Slope steps apply only to a low-pass or high-pass band whose slope combo is visible and
    // whose slope parameter exists.
    if ((wheel.deltaX == 0.0f && wheel.deltaY == 0.0f) || ! isLowOrHighPass (host.getBandType (host.getSelectedBand()))
        || ! slopeCombo.isVisible() || slope == nullptr)
        return;

    releaseStripEditorFocus (&host.getStripParent());
    // The current slope is taken from the parameter rather than from the combo, rounded and
    // clamped to 0..7.
    const int c = juce::jlimit (0, 7, juce::roundToInt (plainValueOf (*slope)));
    const int next = juce::jlimit (0, 7, wheel.deltaY > 0.0f ? c - 1 : c + 1);
    if (next == c)
        return;
    setParameterInGesture (*slope, (float) next);
    // A slope change can switch the band into or out of slope-only, so the Q field's visibility
    // and the layout are redone.
    updateVisibility();
    host.getStripParent().resized();
    host.getStripParent().repaint();
}
