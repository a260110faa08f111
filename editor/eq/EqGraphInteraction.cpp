// The EQ graph's mouse, wheel and menu editing of the bands, and how it follows parameter changes.

#include "editor/eq/EqGraphPanel.h"
#include "editor/eq/EqStripField.h"

#include "editor/look/PopupMenus.h"
#include "editor/widgets/MainKnobs.h"
#include "engine/processor/PluginProcessor.h"

#include <cmath>

namespace
{
// This is indexed by the EqBandType value; it labels the type submenu and is matched against the
// band's current type.
const char* const typeNames[] = { "Bell", "Low Shelf", "High Shelf", "Low-pass", "High-pass", "Notch", "Band-pass" };
// These are the add-menu labels, in the same order as the type values: item 400 + t adds type t.
const char* const addMenuNames[] = { "Bell", "Low Shelf", "High Shelf", "Low Pass", "High Pass", "Notch", "Band Pass" };

// A write inside a gesture opened elsewhere (a drag).
void writeWithoutGesture (juce::RangedAudioParameter* p, float plainValue)
{
    // A missing parameter or a non-finite value writes nothing; the plain value is converted to
    // the parameter's 0..1 scale first.
    if (p != nullptr && std::isfinite (plainValue))
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

// Returns the parameter so the caller can store it. A null stays null, which later means "no
// gesture open" for that field.
juce::RangedAudioParameter* beginGesture (juce::RangedAudioParameter* p)
{
    if (p != nullptr)
        p->beginChangeGesture();
    return p;
}
} // namespace

//==============================================================================
bool EqGraphPanel::isInsidePlot (juce::Point<float> p) const
{
    return plotArea.toNearestInt().contains (p.roundToInt());
}

int EqGraphPanel::findNodeAt (juce::Point<float> point, float limit) const
{
    // The grid depends on the processing rate, so hit testing follows the same axis as drawing.
    const auto grid = getFrequencyGrid (getRate());
    if (grid->size() < 2)
        return -1;

    const auto geo = plotGeometry();
    EqBandSettings bands[eqBandsPerStrip];
    for (auto& b : bands)
        b = EqBandSettings { EqBandType::bell, 700.0f, 0.0f, defaultBandQ, 1, false, false };
    snapshotBands (bands);

    int best = -1;
    float bestDistance = 0.0f;
    for (int band = 0; band < eqBandsPerStrip; ++band)
    {
        if (! bands[band].inUse)
            continue;
        const float d2 = point.getDistanceSquaredFrom (geo.nodeHitPosition (bands[band], *grid));
        // limit is a squared distance: 121 is an 11 px radius. The nearest in-use node wins, and
        // on a tie the lower band index is kept.
        if (d2 <= limit && (best < 0 || d2 < bestDistance))
        {
            best = band;
            bestDistance = d2;
        }
    }
    return best;
}

int EqGraphPanel::findFreeBandSlot() const
{
    // Returns the lowest unused band, or -1 when every band is in use.
    for (int band = 0; band < eqBandsPerStrip; ++band)
        if (! isBandInUse (band))
            return band;
    return -1;
}

//==============================================================================
void EqGraphPanel::mouseMove (const juce::MouseEvent& e)
{
    hoverPosition = e.position;
    setMouseCursor (isInDbScale (e.position) ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
}

void EqGraphPanel::mouseDown (const juce::MouseEvent& e)
{
    if (pendingClickAction >= 0)
    {
        // A pending backdrop click runs now unless this press is a second left click. Such a press
        // only stops the timer, and the release or the double-click decides what happens.
        if (e.getNumberOfClicks() < 2 || e.mods.isRightButtonDown())
            runPendingClickAction();
        else
        {
            stopTimer();
            secondClickPressed = true;
        }
    }

    // A press whose release never came (the window lost the mouse) closes its gestures first.
    endNodeDragGestures();
    // Selection and the drag start over on every press.
    dragBand = -1;

    if (! isInsidePlot (e.position))
        return;

    if (e.mods.isRightButtonDown())
    {
        // Typed text goes to the band it was typed for before the menu can add or pick another.
        releaseStripEditorFocus (this);
        showNodeMenu (e);
        return;
    }

    if (isInDbScale (e.position))
    {
        dbScaleDragging = true;
        dbDragStartY = e.position.y;
        // The range at the press is kept, so the drag sets the range from the total movement
        // rather than adding steps.
        dbRangeAtDragStart = dbRange;
        setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
        return;
    }

    // A node within 11 px takes the press; anything else goes to the backdrop.
    const int node = findNodeAt (e.position, 121.0f);
    if (node < 0)
    {
        if (pressBackdrop (e))
            repaint();
        return;
    }

    releaseStripEditorFocus (this);
    selectedBand = node;
    selectBand();
    dragBand = node;
    dragStartPosition = e.position;
    dragStartQ = getBandQ (node);
    // Gain and Q at the press are the base that dragNode offsets from, so the drag is relative to
    // the press point.
    dragStartGain = getBandGain (node);

    // Frequency always gets a gesture. Gain types add gain, and pass types that are not slope-only
    // add Q. dragNode writes only what is opened here.
    openDragGestures.freq = beginGesture (bandParams[node][(int) EqBandField::freqHz]);
    const auto type = getBandType (node);
    if (! isLowOrHighPass (type))
        openDragGestures.gain = beginGesture (bandParams[node][(int) EqBandField::gainDb]);
    else if (! isSlopeOnlyBand (type, apvts, strip, node))
        openDragGestures.q = beginGesture (bandParams[node][(int) EqBandField::q]);
    repaint();
}

void EqGraphPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (dbScaleDragging)
    {
        // Each 8 px of vertical drag changes the range by 1 dB, and dragging down widens it.
        // Example: from 12, a 24 px drag down gives 15; the result is rounded to whole dB and held
        // within 2..24.
        const float range = (float) juce::roundToInt (juce::jlimit (2.0f, 24.0f, (e.position.y - dbDragStartY) * 0.125f + dbRangeAtDragStart));
        if (range != dbRange)
        {
            dbRange = range;
            repaint();
        }
        return;
    }

    if (dragBand < 0)
    {
        dragBackdrop (e);
        return;
    }

    dragNode (dragBand, e.position, e.mods);
    repaint();
}

void EqGraphPanel::dragNode (int band, juce::Point<float> position, juce::ModifierKeys mods)
{
    // Ctrl and Alt together lock both axes, so nothing is written.
    if (mods.isCtrlDown() && mods.isAltDown())
        return;

    // Shift moves at a quarter of the pointer's speed; Alt below locks y and Ctrl locks x, both at
    // the press point.
    const float u = mods.isShiftDown() ? 0.25f : 1.0f;
    const auto start = dragStartPosition;
    const float y = mods.isAltDown() ? start.y : start.y + (position.y - start.y) * u;
    const float x = mods.isCtrlDown() ? start.x : start.x + (position.x - start.x) * u;

    // Only what the press opened a gesture for is written.
    if (openDragGestures.freq != nullptr)
        writeWithoutGesture (openDragGestures.freq, xToFrequency (x));

    const auto type = getBandType (band);
    if (! isLowOrHighPass (type))
    {
        const float R = plotGeometry().range();
        // The plot's height spans 2R dB. Example: with R 12 and a 240 px plot, moving 10 px up
        // adds 1 dB.
        writeWithoutGesture (openDragGestures.gain, dragStartGain + (start.y - y) * 2.0f * R / juce::jmax (plotArea.getHeight(), 1.0f));
    }
    else if (! isSlopeOnlyBand (type, apvts, strip, band))
    {
        // Q scales exponentially with height. Example: 60 px up multiplies it by exp(0.7), about
        // 2.01, and the same distance down halves it.
        writeWithoutGesture (openDragGestures.q, dragStartQ * std::exp ((start.y - y) * 0.011666667f));
    }

    // The strip texts follow the drag only for the band they show.
    if (band == selectedBand)
    {
        bandStrip.refreshNoteText();
        bandStrip.refreshFrequencyText();
        bandStrip.refreshGainAndQTexts();
    }
}

void EqGraphPanel::endNodeDragGestures()
{
    for (auto* p : { openDragGestures.freq, openDragGestures.gain, openDragGestures.q })
        if (p != nullptr)
            p->endChangeGesture();
    // Clearing the pointers means a second call, from mouseDown after a lost release, ends nothing
    // twice.
    openDragGestures = {};
}

void EqGraphPanel::mouseUp (const juce::MouseEvent& e)
{
    // A second press that was released without becoming a double-click lets the delayed single
    // click run now.
    if (pendingClickAction >= 0 && secondClickPressed && e.getNumberOfClicks() < 2)
        runPendingClickAction();

    if (dbScaleDragging)
    {
        dbScaleDragging = false;
        setMouseCursor (isInDbScale (e.position) ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
        repaint();
        return;
    }

    if (backdrop != nullptr)
    {
        const auto released = releaseBackdrop (e);
        // A frozen or held backdrop release ends the handling here, before any node gestures are
        // closed.
        if (released == BackdropRelease::frozen)
        {
            repaint();
            return;
        }
        if (released == BackdropRelease::held)
            return;
    }

    endNodeDragGestures();
    dragBand = -1;
    repaint();
}

void EqGraphPanel::mouseDoubleClick (const juce::MouseEvent& e)
{
    // A double-click cancels the pending single click, so the scale or level mode never also
    // flips.
    cancelPendingClick();

    if (! isInsidePlot (e.position) || e.mods.isRightButtonDown())
        return;

    releaseStripEditorFocus (this);
    const int node = findNodeAt (e.position, 121.0f);

    if (node >= 0)
    {
        resetBand (apvts, strip, node);
        selectedBand = node;
    }
    else if (const int slot = findFreeBandSlot(); slot >= 0 && ! isStripBypassed())
    {
        // The pointer's position within the plot, as 0..1 on each axis, chooses the new band's
        // type; an empty plot counts as the middle.
        const float nx = plotArea.getWidth() > 0.0f ? (e.position.x - plotArea.getX()) / plotArea.getWidth() : 0.5f;
        const float ny = plotArea.getHeight() > 0.0f ? (e.position.y - plotArea.getY()) / plotArea.getHeight() : 0.5f;
        const bool upper = ny < 0.5f;
        // The left fifth gives Low Shelf in the upper half and High-pass below. The right fifth
        // gives High Shelf above and Low-pass below. Anything else gives Bell. Example: nx 0.9, ny
        // 0.7 gives Low-pass.
        const auto type = nx < 0.2f ? (upper ? EqBandType::lowShelf : EqBandType::highPass)
                                   : (nx > 0.8f ? (upper ? EqBandType::highShelf : EqBandType::lowPass) : EqBandType::bell);

        auto write = [&] (EqBandField field, float value)
        {
            if (auto* p = bandParams[slot][(int) field])
                setParameterInGesture (*p, value);
        };
        write (EqBandField::type, (float) (int) type);
        write (EqBandField::freqHz, xToFrequency (e.position.x));
        write (EqBandField::bypass, 0.0f);
        write (EqBandField::gainDb, 0.0f);
        setTypeDefaults (apvts, strip, slot);
        // inUse is written last, after the type, frequency, bypass, gain and type defaults are in
        // place.
        write (EqBandField::inUse, 1.0f);
        selectedBand = slot;
    }

    selectBand();
    repaint();
}

void EqGraphPanel::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if ((wheel.deltaX == 0.0f && wheel.deltaY == 0.0f) || ! isInsidePlot (e.position))
        return;
    // A node or the dB scale being dragged keeps the wheel out.
    if (dragBand >= 0 || dbScaleDragging)
        return;

    releaseStripEditorFocus (this);
    // Only deltaY sets the direction, so a purely horizontal wheel counts as down.
    const bool up = wheel.deltaY > 0.0f;

    if (isInDbScale (e.position))
    {
        // Wheel up narrows the range by 1 dB and wheel down widens it; a step outside 2..24 is
        // dropped.
        const int range = juce::roundToInt (dbRange) + (up ? -1 : 1);
        if (range >= 2 && range <= 24)
            dbRange = (float) range;
        repaint();
        return;
    }

    // The wheel reaches nodes within 120 px (14400 squared), much farther than a press.
    const int node = findNodeAt (e.position, 14400.0f);
    if (node < 0)
    {
        wheelBackdrop (e, wheel);
        return;
    }

    if (isLowOrHighPass (getBandType (node)))
    {
        if (auto* slope = bandParams[node][(int) EqBandField::slopeOrder])
        {
            const int current = juce::jlimit (0, 7, juce::roundToInt (plainValueOf (*slope)));
            const float step = wheelStepWithAcceleration (e, 6.0f, 6.0f, 26.0f, wheel.isSmooth, 0.3f);
            // Slope index 0..7 stands for 6..48 dB/oct; the step in dB/oct is added to or taken
            // from the current slope.
            const float target = (float) (current + 1) * 6.0f + (up ? -step : step);
            // The nearest of 6, 12, .., 48 dB/oct; the lower one on a tie.
            const int order = juce::jlimit (1, 8, (int) std::ceil (target / 6.0f - 0.5f));
            if (order - 1 != current)
                setParameterInGesture (*slope, (float) (order - 1));
        }
    }
    else if (auto* q = bandParams[node][(int) EqBandField::q])
    {
        const auto& range = q->getNormalisableRange();
        const float value = plainValueOf (*q);
        const float s = qWheelStep (value, range.start, range.end, e, wheel);
        // Q moves multiplicatively and wheel up lowers it; the result is held within the
        // parameter's range and is written only when it changed.
        setParameterInGestureIfChanged (*q, juce::jlimit (range.start, range.end, value * std::exp (up ? -s : s)));
    }
    repaint();
}

//==============================================================================
juce::PopupMenu EqGraphPanel::buildPlotMenu (int node) const
{
    juce::PopupMenu menu;
    if (node >= 0 && node < eqBandsPerStrip)
    {
        auto* bypass = bandParams[node][(int) EqBandField::bypass];
        // The item reads "Bypass" when the band is active or has no bypass parameter, else
        // "Enable".
        menu.addItem (1, (bypass == nullptr || plainValueOf (*bypass) < 0.5f) ? "Bypass" : "Enable");
        menu.addItem (2, "Reset");
        menu.addSeparator();
        menu.addItem (3, "Delete");

        juce::PopupMenu types;
        const bool typeKnown = bandParams[node][(int) EqBandField::type] != nullptr;
        const juce::String current (typeNames[(int) getBandType (node)]);
        // The current type is left out of the submenu; when the type parameter is missing, all
        // seven are listed.
        for (int t = 0; t < 7; ++t)
            if (! typeKnown || current != typeNames[t])
                types.addItem (300 + t, typeNames[t]);
        menu.addSubMenu ("Filter type", types);
    }
    else if (! isStripBypassed() && findFreeBandSlot() >= 0)
    {
        for (int t = 0; t < 7; ++t)
            menu.addItem (400 + t, addMenuNames[t]);
    }
    return menu;
}

float EqGraphPanel::menuClickFrequency (float x, int node) const
{
    // The clicked frequency is held within the range of the node's frequency parameter, or the
    // selected band's on empty plot, else within 1..96000 Hz.
    const int band = node >= 0 ? node : juce::jlimit (0, eqBandsPerStrip - 1, selectedBand);
    const float f = xToFrequency (x);
    if (auto* p = bandParams[band][(int) EqBandField::freqHz])
        return juce::jlimit (p->getNormalisableRange().start, p->getNormalisableRange().end, f);
    return juce::jlimit (1.0f, 96000.0f, f);
}

void EqGraphPanel::showNodeMenu (const juce::MouseEvent& e)
{
    const int node = findNodeAt (e.position, 121.0f);
    // The frequency is taken at the press, so a band added from the menu lands where the click
    // was.
    const float frequency = menuClickFrequency (e.position.x, node);
    auto menu = buildPlotMenu (node);
    if (menu.getNumItems() == 0)
        return;

    // The menu opens at the event's own position (the pointer's may have moved on).
    const auto options = juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (
        juce::Rectangle<int> (1, 1).withPosition (e.getScreenPosition()));
    // The callback does nothing if the panel is gone before the menu returns.
    juce::Component::SafePointer<EqGraphPanel> safe (this);
    showMenuWithLook (std::move (menu), options, *this,
                      [safe, node, frequency] (int result) { nodeMenuResultCallback (safe, result, node, frequency); });
}

void EqGraphPanel::nodeMenuResultCallback (juce::Component::SafePointer<EqGraphPanel> panel, int result, int band, float frequency)
{
    if (auto* p = panel.getComponent())
        p->applyNodeMenuAction (result, band, frequency);
}

void EqGraphPanel::applyNodeMenuAction (int result, int band, float frequency)
{
    const bool bandValid = band >= 0 && band < eqBandsPerStrip;
    // A field that took the focus while the menu was open commits first, on its own band.
    if (result > 0)
        releaseStripEditorFocus (this);

    if (result == 1 && bandValid)
    {
        if (auto* bypass = bandParams[band][(int) EqBandField::bypass])
            setParameterInGesture (*bypass, plainValueOf (*bypass) < 0.5f ? 1.0f : 0.0f);
    }
    else if (result == 2 && bandValid)
    {
        resetBand (apvts, strip, band);
    }
    else if (result == 3 && bandValid)
    {
        clearBand (apvts, strip, band);
        // After a delete, the selection moves to the first band still in use, or to 0 when none
        // is.
        if (band == selectedBand || ! isBandInUse (selectedBand))
        {
            selectedBand = 0;
            for (int b = 0; b < eqBandsPerStrip; ++b)
                if (isBandInUse (b))
                {
                    selectedBand = b;
                    break;
                }
        }
    }
    else if (result >= 300 && result <= 306 && bandValid)
    {
        auto values = readBand (apvts, strip, band);
        values.type = eqBandTypeFromIndex (result - 300);
        // The type change keeps the band's other values, read and written back as a whole.
        writeBand (apvts, strip, band, values);
    }
    else if (result >= 400 && result <= 406)
    {
        const int slot = findFreeBandSlot();
        // The strip and free slots are checked again when the choice arrives, since they may have
        // changed while the menu was open.
        if (isStripBypassed() || slot < 0)
            return;
        writeBand (apvts, strip, slot, { eqBandTypeFromIndex (result - 400), frequency, 0.0f, defaultBandQ, 0, false, true });
        selectedBand = slot;
    }
    else
    {
        // A dismissed menu (0) or an invalid band changes nothing and skips the reselect.
        return;
    }

    selectBand();
    repaint();
}

//==============================================================================
const EqGraphPanel::ListenedParameter* EqGraphPanel::findListened (int parameterIndex) const
{
    for (auto& l : listened)
        if (l.index == parameterIndex)
            return &l;
    return nullptr;
}

void EqGraphPanel::parameterValueChanged (int parameterIndex, float)
{
    // Any thread: the audio thread under automation, a host thread, or the message thread.
    const auto* l = findListened (parameterIndex);
    if (l == nullptr)
        return;

    if (l->field == (int) EqBandField::slopeOrder)
    {
        // Whether a slope gesture is open is read now, at the moment of the change, and travels
        // with it.
        const bool insideGesture = slopeGestureCount.load() > 0;
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            handleSlopeChange (l->band, insideGesture);
        }
        else
        {
            // Off the message thread only atomic flags are set; handleAsyncUpdate picks them up
            // and clears them.
            if (insideGesture)
                slopeChangedInGesture[(size_t) l->band].store (true);
            slopeChanged[(size_t) l->band].store (true);
        }
    }

    // The strip texts follow on the message thread; "oversampling" changes the frequency axis.
    triggerAsyncUpdate();
}

void EqGraphPanel::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    const auto* l = findListened (parameterIndex);
    if (l == nullptr || l->field != (int) EqBandField::slopeOrder)
        return;

    if (gestureIsStarting)
    {
        ++slopeGestureCount;
        return;
    }
    int count = slopeGestureCount.load();
    // The count drops by one but never below zero, so a gesture end without a start leaves it at
    // 0.
    while (count > 0 && ! slopeGestureCount.compare_exchange_weak (count, count - 1))
    {
    }
}

void EqGraphPanel::handleAsyncUpdate()
{
    for (int band = 0; band < eqBandsPerStrip; ++band)
        if (slopeChanged[(size_t) band].exchange (false))
            handleSlopeChange (band, slopeChangedInGesture[(size_t) band].exchange (false));

    bandStrip.refreshNoteText();
    bandStrip.refreshFrequencyText();
    bandStrip.refreshGainAndQTexts();
    repaint();
}

void EqGraphPanel::handleSlopeChange (int band, bool insideGesture)
{
    auto* slope = bandParams[band][(int) EqBandField::slopeOrder];
    if (slope == nullptr)
        return;

    const int newIndex = juce::roundToInt (plainValueOf (*slope));
    const int oldIndex = cachedSlopeIndex[band];
    // An unchanged index, or repeated notifications of the same value, does nothing.
    if (newIndex == oldIndex)
        return;

    const auto type = getBandType (band);
    if (isLowOrHighPass (type))
    {
        const int oldOrder = slopeChoiceToOrder (oldIndex);
        const int newOrder = slopeChoiceToOrder (newIndex);
        auto* q = bandParams[band][(int) EqBandField::q];
        // Q is matched only inside a gesture, only when both orders are at least 2, and only when
        // they differ.
        if (insideGesture && q != nullptr && oldOrder >= 2 && newOrder >= 2 && oldOrder != newOrder)
        {
            auto* freq = bandParams[band][(int) EqBandField::freqHz];
            const float f = freq != nullptr ? plainValueOf (*freq) : 1000.0f;
            setParameterInGesture (*q, matchQForSlopeChange (getRate(), type, f, oldOrder, newOrder, plainValueOf (*q)));
        }

        cachedSlopeIndex[band] = newIndex;
        if (band == selectedBand)
        {
            // The selected band's strip is relaid, since its slope can change which controls
            // apply.
            bandStrip.updateVisibility();
            resized();
        }
    }
    else
    {
        // Other types only track the index, so a later switch to a pass type starts from the right
        // value.
        cachedSlopeIndex[band] = newIndex;
    }
    repaint();
}
