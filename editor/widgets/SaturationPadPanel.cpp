/*
 * Draws and edits the saturation pad: a node whose place in a square sets the saturation X and Y
 * parameters, and four corner names whose clicks step each corner's mute, flip or mode. The
 * constructor caches every shown parameter in atomics and registers as their listener;
 * parameterValueChanged refreshes those caches from any thread and asks for a repaint, while
 * paint, the hit tests and the shares read only the caches. Writes go straight to the parameters
 * and reach the display only through the listener. A drag holds one change gesture on X and Y from
 * press to release, with gesturesOpen keeping begin and end paired.
 */
#include "editor/widgets/SaturationPadPanel.h"

#include "editor/look/FontOptions.h"
#include "editor/look/TolvanePalette.h"
#include "engine/processor/ParameterIds.h"
#include "engine/SaturationPad.h"

#include <cmath>

// Linear has only a mute, JFET and TRANSFORMER a mute and a flip, and OPAMP a mode choice instead;
// the constructor and cycleCornerState pick their path from which ids are set. The positions put
// Linear top-left, JFET top-right, OPAMP bottom-left and TRANSFORMER bottom-right.
const SaturationCornerSpec saturationCorners[4] = {
    { "Linear", paramId::linearMute, nullptr, nullptr, 0.0f, 1.0f },
    { "JFET", paramId::jfetMute, paramId::jfetFlip, nullptr, 1.0f, 1.0f },
    { "OPAMP", nullptr, nullptr, paramId::opampMode, 0.0f, 0.0f },
    { "TRANSFORMER", paramId::xfmrMute, paramId::xfmrFlip, nullptr, 1.0f, 0.0f },
};

namespace
{
// A 12-pixel hit radius, kept squared so the test needs no square root; it reaches past the
// 9-pixel radius the node is drawn with.
constexpr float nodeHitRadiusSquared = 144.0f;

template <typename ParameterType>
ParameterType* find (juce::AudioProcessorValueTreeState& apvts, const char* id)
{
    // Null for a null id, an unknown id or a parameter of another type, so every caller checks the
    // result.
    return id != nullptr ? dynamic_cast<ParameterType*> (apvts.getParameter (id)) : nullptr;
}

void setInGesture (juce::RangedAudioParameter* p, float plainValue)
{
    if (p == nullptr)
        return;
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    p->endChangeGesture();
}
} // namespace

//==============================================================================
SaturationPadPanel::SaturationPadPanel (juce::AudioProcessorValueTreeState& state)
    : apvts (state), opampModeParam (find<juce::AudioParameterChoice> (state, paramId::opampMode))
{
    if (auto* x = find<juce::AudioParameterFloat> (apvts, paramId::saturationX))
        nodeX = juce::jlimit (0.0f, 1.0f, x->get());
    if (auto* y = find<juce::AudioParameterFloat> (apvts, paramId::saturationY))
        nodeY = juce::jlimit (0.0f, 1.0f, y->get());
    if (auto* bypass = find<juce::AudioParameterBool> (apvts, paramId::saturationBypass))
        padBypassed = bypass->get();

    for (int c = 0; c < 4; ++c)
    {
        const auto& cornerInfo = saturationCorners[c];
        // The OPAMP corner has no mute or flip; getOpampMode derives its two flags from the mode
        // choice.
        if (cornerInfo.modeId != nullptr)
            continue;
        auto* mute = find<juce::AudioParameterBool> (apvts, cornerInfo.muteId);
        auto* flip = find<juce::AudioParameterBool> (apvts, cornerInfo.flipId);
        cornerMuted[(size_t) c] = mute != nullptr && mute->get();
        cornerFlipped[(size_t) c] = flip != nullptr && flip->get();
    }
    getOpampMode();

    const std::pair<const char*, Role> roles[] = { { paramId::saturationX, Role::x }, { paramId::saturationY, Role::y },
                                                   { paramId::saturationBypass, Role::bypass }, { paramId::linearMute, Role::mute0 },
                                                   { paramId::jfetMute, Role::mute1 }, { paramId::jfetFlip, Role::flip1 },
                                                   { paramId::opampMode, Role::opampMode }, { paramId::xfmrMute, Role::mute3 },
                                                   { paramId::xfmrFlip, Role::flip3 } };
    // Only ids the state knows are kept; the index stored with each lets the listener find the
    // role from the parameter index alone.
    for (auto& [id, role] : roles)
        if (auto* p = apvts.getParameter (id))
            listened.push_back ({ p, p->getParameterIndex(), role });
    // From here on the listener may be called on any thread.
    for (auto& l : listened)
        l.param->addListener (this);

    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // A click on the pad keeps the keys with the host.
    setMouseClickGrabsKeyboardFocus (false);
}

SaturationPadPanel::~SaturationPadPanel()
{
    // Listeners are removed first so no callback can trigger a new async update after
    // cancelPendingUpdate has run.
    for (auto& l : listened)
        l.param->removeListener (this);
    cancelPendingUpdate();
    // A drag that never saw its release (the editor closed) still ends its gestures.
    endPadGestures();
}

//==============================================================================
juce::Rectangle<int> SaturationPadPanel::padBoundsFor (juce::Rectangle<int> local)
{
    // A 12-pixel margin on each side, then a centred square shrunk by m (at least 28). For a 300
    // by 200 panel at the origin: w 276, h 176, s 176, m 29, a square of side 147 at (76, 26).
    const int w = juce::jmax (0, local.getWidth() - 24);
    const int h = juce::jmax (0, local.getHeight() - 24);
    if (w == 0 || h == 0)
        return {};

    const int s = juce::jmin (w, h);
    const int m = juce::jmax (28, s / 6);
    return { local.getX() + 12 + (w - s) / 2 + m / 2, local.getY() + 12 + (h - s) / 2 + m / 2, s - m, s - m };
}

juce::Rectangle<int> SaturationPadPanel::nameBoxFor (juce::Rectangle<int> pad, int corner)
{
    const auto& cornerInfo = saturationCorners[corner];
    // Boxes sit outside the pad with a 4-pixel gap: left corners end 4 left of it (x - 100, width
    // 96), right ones start 4 right; top corners end 4 above, bottom ones start 4 below.
    const int x = cornerInfo.x < 0.5f ? pad.getX() - 100 : pad.getRight() + 4;
    const int y = cornerInfo.y > 0.5f ? pad.getY() - 22 : pad.getBottom() + 4;
    return { x, y, 96, 18 };
}

juce::Rectangle<int> SaturationPadPanel::shareBoxFor (juce::Rectangle<int> pad, int corner)
{
    const auto name = nameBoxFor (pad, corner);
    const bool top = saturationCorners[corner].y > 0.5f;
    // The share number goes on the name's outer side with a 1-pixel gap: above a top name, below a
    // bottom one.
    return { name.getX(), top ? name.getY() - 15 : name.getY() + 19, 96, 14 };
}

juce::Point<float> SaturationPadPanel::getNodePoint() const
{
    const auto pad = getPadBounds().toFloat();
    // Y is flipped so nodeY 1 is the top edge: on the pad (76, 26, 147), nodeX 0.5 and nodeY 1 put
    // the node at (149.5, 26).
    return { pad.getX() + pad.getWidth() * juce::jlimit (0.0f, 1.0f, nodeX.load()),
             pad.getY() + (1.0f - juce::jlimit (0.0f, 1.0f, nodeY.load())) * pad.getHeight() };
}

bool SaturationPadPanel::isInsidePad (juce::Point<float> p, juce::Rectangle<int> pad) const
{
    // Half-open: points on the right and bottom edges count as outside.
    return p.x >= (float) pad.getX() && p.y >= (float) pad.getY() && p.x < (float) pad.getRight() && p.y < (float) pad.getBottom();
}

bool SaturationPadPanel::isNearNode (juce::Point<float> p) const
{
    return p.getDistanceSquaredFrom (getNodePoint()) <= nodeHitRadiusSquared;
}

int SaturationPadPanel::findCornerLabelAt (juce::Point<float> point) const
{
    const auto pad = getPadBounds();
    if (pad.getWidth() <= 0 || pad.getHeight() <= 0)
        return -1;
    // The point is truncated to whole pixels, and the first corner whose box holds it wins.
    const juce::Point<int> p ((int) point.x, (int) point.y);
    for (int c = 0; c < 4; ++c)
        if (nameBoxFor (pad, c).contains (p))
            return c;
    return -1;
}

std::array<float, 4> SaturationPadPanel::computeCornerShares() const
{
    if (padBypassed)
        return {};
    const auto on = [this] (int c) { return cornerMuted[(size_t) c] ? 0.0f : 1.0f; };
    // A muted corner enters with weight 0; for OPAMP that is the bypass mode, through
    // cornerMuted[2]. Flips leave the shares unchanged.
    const auto s = computeSaturationShares (false, juce::jlimit (0.0f, 1.0f, nodeX.load()), juce::jlimit (0.0f, 1.0f, nodeY.load()),
                                            on (0), on (1), on (2), on (3));
    return { s.linear, s.jfet, s.opamp, s.transformer };
}

int SaturationPadPanel::shareNumber (float share)
{
    // Clamped, then rounded: 0.125 prints 13 and 0.004 prints 0, which paint shows dimmed.
    return (int) std::lround (juce::jlimit (0.0f, 1.0f, share) * 100.0f);
}

juce::Font SaturationPadPanel::nameFont()
{
    return makeFont (11.0f, juce::Font::bold);
}

juce::Font SaturationPadPanel::mutedFont()
{
    return makeItalic (nameFont());
}

juce::Font SaturationPadPanel::flippedFont()
{
    return nameFont().withStyle (juce::Font::bold | juce::Font::underlined);
}

//==============================================================================
void SaturationPadPanel::paint (juce::Graphics& g)
{
    const auto pad = getPadBounds();
    if (pad.getWidth() <= 0 || pad.getHeight() <= 0)
        return;

    const auto padF = pad.toFloat();
    g.setColour (palette::face.withAlpha (0.85f));
    g.fillRoundedRectangle (padF, 12.0f);
    g.setColour (palette::outline.withAlpha (0.55f));
    g.drawRoundedRectangle (padF, 12.0f, 1.0f);

    const int cx = pad.getX() + pad.getWidth() / 2;
    const int cy = pad.getY() + pad.getHeight() / 2;
    g.setColour (palette::outline.withAlpha (0.35f));
    g.drawLine ((float) pad.getX() + 6.0f, (float) cy, (float) pad.getRight() - 6.0f, (float) cy, 1.0f);
    g.drawLine ((float) cx, (float) pad.getY() + 6.0f, (float) cx, (float) pad.getBottom() - 6.0f, 1.0f);

    const auto shares = computeCornerShares();
    for (int c = 0; c < 4; ++c)
    {
        const auto& cornerInfo = saturationCorners[c];
        const auto box = nameBoxFor (pad, c);
        // Muted wins over flipped, so a name shows at most one of the two styles.
        if (cornerMuted[(size_t) c])
        {
            g.setFont (mutedFont());
            g.setColour (palette::greyText.withAlpha (0.5f));
            g.drawText (cornerInfo.label, box, juce::Justification::centred, false);
        }
        else if (cornerFlipped[(size_t) c])
        {
            const auto font = flippedFont();
            g.setFont (font);
            g.setColour (palette::greyText);
            g.drawText (cornerInfo.label, box, juce::Justification::centred, false);
            const float tw = font.getStringWidthFloat (cornerInfo.label);
            g.setColour (palette::accent.withAlpha (0.85f));
            // A 3-pixel accent bar under the name, centred on the box's middle (48 is half its
            // width of 96, 9 half its height of 18) and lowered by part of the font's ascent.
            g.fillRect ((float) box.getX() + 48.0f - tw / 2.0f, (float) box.getY() + 9.0f + 0.38f * font.getAscent() + 1.0f, tw, 3.0f);
        }
        else
        {
            g.setFont (nameFont());
            g.setColour (palette::greyText);
            g.drawText (cornerInfo.label, box, juce::Justification::centred, false);
        }

        const int n = shareNumber (shares[(size_t) c]);
        g.setFont (makeFont (10.0f));
        // Only shares that print as at least 1 take the accent colour.
        g.setColour (n >= 1 ? palette::accent.withAlpha (0.95f) : palette::greyText.withAlpha (0.45f));
        g.drawText (juce::String (n), shareBoxFor (pad, c), juce::Justification::centred, false);
    }

    const auto node = getNodePoint();
    g.setColour (palette::accent.withAlpha (0.95f));
    // An 18-pixel accent disc with an 8.1-pixel bright centre, drawn last so nothing covers it.
    g.fillEllipse (node.x - 9.0f, node.y - 9.0f, 18.0f, 18.0f);
    g.setColour (palette::brightText);
    g.fillEllipse (node.x - 4.05f, node.y - 4.05f, 8.1f, 8.1f);
}

//==============================================================================
void SaturationPadPanel::mouseMove (const juce::MouseEvent& e)
{
    // Kept for getTooltip, which receives no event.
    hoverPosition = e.position;
}

void SaturationPadPanel::mouseDown (const juce::MouseEvent& e)
{
    // A drag whose release never came closes its gestures first.
    endPadGestures();

    const int corner = findCornerLabelAt (e.position);
    if (corner >= 0)
    {
        // Right button or Shift steps backwards; a label click never starts a drag.
        cycleCornerState (corner, (e.mods.isRightButtonDown() || e.mods.isShiftDown()) ? -1 : 1);
        dragging = false;
        return;
    }

    const auto pad = getPadBounds();
    if (pad.getWidth() <= 0 || pad.getHeight() <= 0)
    {
        dragging = false;
        return;
    }

    // Being near the node also counts, so a node at an edge can be grabbed on the part of its disc
    // outside the pad; either way the node jumps to the click, clamped to the pad.
    dragging = isNearNode (e.position) || isInsidePad (e.position, pad);
    if (dragging)
    {
        beginPadGestures();
        setPadFromPoint (e.position);
    }
}

void SaturationPadPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging)
        setPadFromPoint (e.position);
}

void SaturationPadPanel::mouseUp (const juce::MouseEvent&)
{
    // Gestures close only when this press opened them; a press on a label or off the pad leaves
    // dragging false.
    if (dragging)
        endPadGestures();
    dragging = false;
}

void SaturationPadPanel::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto pad = getPadBounds();
    if (findCornerLabelAt (e.position) >= 0 || pad.getWidth() < 1 || pad.getHeight() < 1 || ! isInsidePad (e.position, pad))
        return;

    // beginPadGestures does nothing when a press already opened the gestures, and endPadGestures
    // then closes them, so a following release ends nothing twice.
    beginPadGestures();
    if (auto* x = find<juce::AudioParameterFloat> (apvts, paramId::saturationX))
        x->setValueNotifyingHost (x->convertTo0to1 (0.0f));
    if (auto* y = find<juce::AudioParameterFloat> (apvts, paramId::saturationY))
        y->setValueNotifyingHost (y->convertTo0to1 (1.0f));
    endPadGestures();

    // Each mute and flip goes to 0 in its own gesture; corners without one pass null, which
    // setInGesture skips, and the mode returns to index 0.
    for (const auto& cornerInfo : saturationCorners)
    {
        setInGesture (find<juce::AudioParameterBool> (apvts, cornerInfo.muteId), 0.0f);
        setInGesture (find<juce::AudioParameterBool> (apvts, cornerInfo.flipId), 0.0f);
    }
    setInGesture (find<juce::AudioParameterChoice> (apvts, paramId::opampMode), 0.0f);
}

void SaturationPadPanel::setPadFromPoint (juce::Point<float> point)
{
    const auto pad = getPadBounds().toFloat();
    if (pad.getWidth() <= 0.0f || pad.getHeight() <= 0.0f)
        return;

    const float x = juce::jlimit (0.0f, 1.0f, (point.x - pad.getX()) / pad.getWidth());
    // Screen y grows downward, so it is inverted: the pad's bottom-right gives x 1, y 0, the
    // TRANSFORMER corner. The cached node moves only when the listener reports the write.
    const float y = 1.0f - juce::jlimit (0.0f, 1.0f, (point.y - pad.getY()) / pad.getHeight());
    if (auto* px = find<juce::AudioParameterFloat> (apvts, paramId::saturationX))
        px->setValueNotifyingHost (px->convertTo0to1 (x));
    if (auto* py = find<juce::AudioParameterFloat> (apvts, paramId::saturationY))
        py->setValueNotifyingHost (py->convertTo0to1 (y));
}

void SaturationPadPanel::beginPadGestures()
{
    // One gesture spans both X and Y; the flag stops a second begin from nesting and an end from
    // being sent without a begin.
    if (gesturesOpen)
        return;
    gesturesOpen = true;
    for (auto* id : { paramId::saturationX, paramId::saturationY })
        if (auto* p = find<juce::AudioParameterFloat> (apvts, id))
            p->beginChangeGesture();
}

void SaturationPadPanel::endPadGestures()
{
    if (! gesturesOpen)
        return;
    gesturesOpen = false;
    for (auto* id : { paramId::saturationX, paramId::saturationY })
        if (auto* p = find<juce::AudioParameterFloat> (apvts, id))
            p->endChangeGesture();
}

void SaturationPadPanel::cycleCornerState (int corner, int step)
{
    if (corner < 0 || corner > 3)
        return;
    const auto& cornerInfo = saturationCorners[corner];

    if (cornerInfo.modeId != nullptr)
    {
        if (auto* mode = find<juce::AudioParameterChoice> (apvts, cornerInfo.modeId))
        {
            const int current = juce::jlimit (0, 2, mode->getIndex());
            // Wraps into 0..2 for negative steps too: index 0 with step -1 gives -1 % 3 = -1, then
            // +3 and % 3 give 2.
            setInGesture (mode, (float) ((((step + current) % 3) + 3) % 3));
        }
        return;
    }

    auto* mute = find<juce::AudioParameterBool> (apvts, cornerInfo.muteId);
    if (mute == nullptr)
        return;
    // on is true when the corner currently plays; a mute-only corner (Linear) just toggles its
    // mute, whatever the step's sign.
    const bool on = ! mute->get();

    if (cornerInfo.flipId == nullptr)
    {
        setInGesture (mute, on ? 1.0f : 0.0f);
        return;
    }

    auto* flip = find<juce::AudioParameterBool> (apvts, cornerInfo.flipId);
    if (flip == nullptr)
        return;
    // States in click order: 0 normal, 1 flipped, 2 muted. From muted, step 1 gives 0 (flip off,
    // mute off) and step -1 gives 1 (flip on, unmuted); entering muted always writes the flip off.
    const int state = on ? (flip->get() ? 1 : 0) : 2;
    const int next = (((state + step) % 3) + 3) % 3;

    // Two edits, each in a gesture of its own, the flip's closed before the mute's opens: a host
    // takes a write outside its own parameter's gesture for no edit of the user's.
    setInGesture (flip, next == 1 ? 1.0f : 0.0f);
    setInGesture (mute, next == 2 ? 1.0f : 0.0f);
}

void SaturationPadPanel::getOpampMode()
{
    // Also called by the listener on any thread: no lookup by name (that would allocate).
    if (auto* mode = opampModeParam)
    {
        // The index is clamped to 0..2 before the cast, so an index out of range maps to an end of
        // the three modes.
        const auto opamp = (OpampMode) juce::jlimit (0, 2, mode->getIndex());
        cornerMuted[2] = opamp == OpampMode::bypass;
        cornerFlipped[2] = opamp == OpampMode::retro;
    }
}

//==============================================================================
juce::String SaturationPadPanel::getTooltip()
{
    // In corner order, indexed by the result of findCornerLabelAt.
    static const char* const cornerTexts[] = {
        "Clean signal from the clipper stage, no extra saturation applied.",
        "JFET style saturation. Click for the next state (normal -> flipped asymmetry -> off), right-click for previous.",
        "OpAmp style saturation. Click for the next state (On -> \"Retro\" -> off), right-click for previous.",
        "Authentic Transformer emulation. Click for the next state (normal -> flipped asymmetry -> off), right-click for previous."
    };

    const int corner = findCornerLabelAt (hoverPosition);
    if (corner >= 0)
        return cornerTexts[corner];

    const auto pad = getPadBounds();
    if (pad.getWidth() <= 0 || pad.getHeight() <= 0)
        return {};
    // The node is tested before the pad so its part outside the pad still gets the node's text.
    if (isNearNode (hoverPosition))
        return "Saturation node. Drag to blend the four corners - the numbers show each corner's share. Double-click resets the pad.";
    if (isInsidePad (hoverPosition, pad))
        return "Drag the node to blend the four saturation flavours. Click a corner name to change its state. Double-click resets the pad.";
    return {};
}

//==============================================================================
void SaturationPadPanel::parameterValueChanged (int parameterIndex, float newValue)
{
    // Any thread: only the cached values change here; painting happens on the message thread.
    const Listened* l = nullptr;
    // A plain scan of the few listened entries, which neither allocates nor locks on whatever
    // thread calls it.
    for (auto& candidate : listened)
        if (candidate.index == parameterIndex)
            l = &candidate;
    if (l == nullptr)
        return;

    // newValue is normalised: X and Y are converted to plain values, booleans read as set from 0.5
    // up, and the opamp role rereads the choice itself.
    const bool on = newValue >= 0.5f;
    switch (l->role)
    {
        case Role::x:         nodeX = juce::jlimit (0.0f, 1.0f, l->param->convertFrom0to1 (newValue)); break;
        case Role::y:         nodeY = juce::jlimit (0.0f, 1.0f, l->param->convertFrom0to1 (newValue)); break;
        case Role::bypass:    padBypassed = on; break;
        case Role::opampMode: getOpampMode(); break;
        case Role::mute0:     cornerMuted[0] = on; break;
        case Role::mute1:     cornerMuted[1] = on; break;
        case Role::mute3:     cornerMuted[3] = on; break;
        case Role::flip1:     cornerFlipped[1] = on; break;
        case Role::flip3:     cornerFlipped[3] = on; break;
    }

    // Off the message thread the repaint is left to the async update, which runs on the message
    // thread; several triggers before it runs give one repaint.
    if (juce::MessageManager::existsAndIsCurrentThread())
        repaint();
    else
        triggerAsyncUpdate();
}
