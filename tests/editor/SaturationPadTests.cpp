#include "EqTestSupport.h"

#include "engine/SaturationPad.h"

#include <thread>

// The saturation pad: its shares against the engine's own weighting, the corner states, the drag
// and the double-click through the real window, tooltips and changes from other threads.

class SaturationPadTest : public EqEditorFixture
{
protected:
    void setPad (float x, float y, bool linearMute = false, bool jfetMute = false, int opampMode = 0, bool xfmrMute = false,
                 bool bypass = false)
    {
        setPlain ("saturationX", x);
        setPlain ("saturationY", y);
        setPlain ("linearMute", linearMute ? 1.0f : 0.0f);
        setPlain ("jfetMute", jfetMute ? 1.0f : 0.0f);
        setPlain ("opampMode", (float) opampMode);
        setPlain ("xfmrMute", xfmrMute ? 1.0f : 0.0f);
        setPlain ("saturationBypass", bypass ? 1.0f : 0.0f);
        gestures.clear();
    }

    std::array<int, 4> printed()
    {
        const auto shares = pad().computeCornerShares();
        return { SaturationPadPanel::shareNumber (shares[0]), SaturationPadPanel::shareNumber (shares[1]),
                 SaturationPadPanel::shareNumber (shares[2]), SaturationPadPanel::shareNumber (shares[3]) };
    }
};

TEST_F (SaturationPadTest, SharesAsPrinted)
{
    openHeadless (3);
    struct Row { float x, y; bool lm, jm; int mode; bool xm, bypass; std::array<int, 4> shares; };
    // Written by hand from the corner weights (1-x)y, xy, (1-x)(1-y), x(1-y): a corner that is off
    // hands its weight to its two neighbours as far as they are on.
    const Row rows[] = {
        { 0.0f, 1.0f, false, false, 0, false, false, { 100, 0, 0, 0 } },
        { 0.0f, 1.0f, true, false, 0, false, false, { 0, 50, 50, 0 } },
        { 0.5f, 0.5f, false, false, 0, false, false, { 25, 25, 25, 25 } },
        { 0.5f, 0.5f, true, false, 0, false, false, { 0, 38, 38, 25 } },
        { 0.5f, 0.25f, false, false, 0, false, false, { 13, 13, 38, 38 } },
        { 1.0f, 0.0f, false, false, 1, false, false, { 0, 0, 0, 100 } },   // "Retro" is on
        { 0.5f, 0.5f, false, false, 2, false, false, { 38, 25, 0, 38 } },   // "Bypass" switches the corner off
        { 0.3f, 0.6f, false, false, 0, false, true, { 0, 0, 0, 0 } },
        { 0.3f, 0.6f, true, true, 2, true, false, { 0, 0, 0, 0 } },
    };
    for (const auto& r : rows)
    {
        setPad (r.x, r.y, r.lm, r.jm, r.mode, r.xm, r.bypass);
        EXPECT_EQ (printed(), r.shares) << r.x << "," << r.y << " mutes " << r.lm << r.jm << r.mode << r.xm << " bypass " << r.bypass;

        // The panel's shares are the engine's, computed by the same function.
        const auto s = computeSaturationShares (r.bypass, r.x, r.y, r.lm ? 0.0f : 1.0f, r.jm ? 0.0f : 1.0f, r.mode == 2 ? 0.0f : 1.0f,
                                                r.xm ? 0.0f : 1.0f);
        const auto panel = pad().computeCornerShares();
        EXPECT_EQ (panel[0], s.linear);
        EXPECT_EQ (panel[1], s.jfet);
        EXPECT_EQ (panel[2], s.opamp);
        EXPECT_EQ (panel[3], s.transformer);
    }
}

TEST_F (SaturationPadTest, CornerLabelHits)
{
    openHeadless (3);
    auto& p = pad();
    struct Row { juce::Point<float> at; int corner; };
    for (const auto& r : { Row { { 17, 19 }, 0 }, Row { { 112.9f, 36.9f }, 0 }, Row { { 113, 19 }, -1 }, Row { { 17, 37 }, -1 },
                           Row { { 414, 338 }, 3 }, Row { { 414, 19 }, 1 }, Row { { 20, 340 }, 2 }, Row { { -1, -1 }, -1 } })
        EXPECT_EQ (p.findCornerLabelAt (r.at), r.corner) << r.at.toString();
}

TEST_F (SaturationPadTest, CornerStatesStepThroughTheirCycles)
{
    openHeadless (3);
    auto& p = pad();

    // JFET and TRANSFORMER: normal -> flipped -> off -> normal on a click, the other way on a
    // right-click. Each step writes the flip, then the mute, each in a gesture of its own that
    // closes before the next one opens.
    struct State { float mute, flip; };
    struct Row { int corner; const char* muteId; const char* flipId; int step; State states[3]; };
    const Row rows[] = {
        { 1, "jfetMute", "jfetFlip", 1, { { 0, 1 }, { 1, 0 }, { 0, 0 } } },
        { 1, "jfetMute", "jfetFlip", -1, { { 1, 0 }, { 0, 1 }, { 0, 0 } } },
        { 3, "xfmrMute", "xfmrFlip", 1, { { 0, 1 }, { 1, 0 }, { 0, 0 } } },
        { 3, "xfmrMute", "xfmrFlip", -1, { { 1, 0 }, { 0, 1 }, { 0, 0 } } },
    };
    for (const auto& r : rows)
    {
        for (const auto& expected : r.states)
        {
            SCOPED_TRACE (juce::String (r.muteId) + " step " + juce::String (r.step));
            gestures.clear();
            p.cycleCornerState (r.corner, r.step);
            EXPECT_EQ (plain (r.muteId), expected.mute);
            EXPECT_EQ (plain (r.flipId), expected.flip);
            EXPECT_EQ (gestures.sequence ({ &param (r.flipId), &param (r.muteId) }), juce::String ("0B0S0E1B1S1E"));
        }
    }

    // Linear toggles whatever the direction.
    p.cycleCornerState (0, 1);
    EXPECT_EQ (plain ("linearMute"), 1.0f);
    p.cycleCornerState (0, -1);
    EXPECT_EQ (plain ("linearMute"), 0.0f);

    // OpAmp: On -> Retro -> Bypass -> On, backwards from On to Bypass.
    for (float mode : { 1.0f, 2.0f, 0.0f })
    {
        p.cycleCornerState (2, 1);
        EXPECT_EQ (plain ("opampMode"), mode);
    }
    p.cycleCornerState (2, -1);
    EXPECT_EQ (plain ("opampMode"), 2.0f);
    EXPECT_TRUE (p.cornerMuted[2].load());
    EXPECT_FALSE (p.cornerFlipped[2].load());

    // Out of range: nothing.
    gestures.clear();
    p.cycleCornerState (4, 1);
    p.cycleCornerState (-1, 1);
    EXPECT_EQ (gestures.numGestureEvents(), 0);
}

TEST_F (SaturationPadTest, TooltipsByPosition)
{
    openHeadless (3);
    auto& p = pad();
    struct Row { juce::Point<float> at; juce::String startsWith; };
    for (const auto& r : { Row { { -1, -1 }, "" }, Row { { 20, 20 }, "Clean signal" }, Row { { 420, 20 }, "JFET style" },
                           Row { { 20, 340 }, "OpAmp style" }, Row { { 420, 340 }, "Authentic Transformer" },
                           Row { { 125, 45 }, "Saturation node." }, Row { { 300, 200 }, "Drag the node" }, Row { { 60, 200 }, "" } })
    {
        p.hoverPosition = r.at;
        if (r.startsWith.isEmpty())
            EXPECT_TRUE (p.getTooltip().isEmpty()) << r.at.toString();
        else
            EXPECT_TRUE (p.getTooltip().startsWith (r.startsWith)) << r.at.toString() << ": " << p.getTooltip();
    }
    p.hoverPosition = { 20, 340 };
    EXPECT_EQ (p.getTooltip().length(), 98);

    // A pad too small to draw has no tooltip and takes no press.
    p.setSize (52, 200);
    p.hoverPosition = { 26, 100 };
    EXPECT_TRUE (p.getTooltip().isEmpty());
    p.setPadFromPoint ({ 26, 100 });
    EXPECT_EQ (gestures.numGestureEvents(), 0);
    EXPECT_EQ (plain ("saturationX"), 0.0f);
}

//==============================================================================
TEST_F (SaturationPadTest, DragMovesTheNodeInsideItsGestures)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (3);
    auto& p = pad();
    const auto padArea = p.getPadBounds().toFloat();
    auto& x = param ("saturationX");
    auto& y = param ("saturationY");

    // A press away from the node jumps it there; a drag past the edges pins it to them.
    dragIn (p, padArea.getCentre(), { padArea.getRight() + 40.0f, padArea.getY() - 40.0f });
    EXPECT_EQ (plain ("saturationX"), 1.0f);
    EXPECT_EQ (plain ("saturationY"), 1.0f);
    for (auto* param : { &x, &y })
    {
        const auto seq = gestures.sequence (param);
        EXPECT_TRUE (seq.startsWith ("BS") && seq.endsWith ("SE") && seq.removeCharacters ("S") == "BE") << seq;
    }

    // A press 8 px outside the pad next to a node lying on its edge starts a drag too.
    setPlain ("saturationX", 1.0f);
    setPlain ("saturationY", 0.5f);
    edtest::pump (5);
    gestures.clear();
    const juce::Point<float> outside (padArea.getRight() + 8.0f, padArea.getCentreY());
    dragIn (p, outside, outside + juce::Point<float> (-30.0f, 0.0f));
    EXPECT_LT (plain ("saturationX"), 1.0f);
    EXPECT_EQ (gestures.sequence (&x).removeCharacters ("S"), "BE");
    EXPECT_EQ (p.nodeX.load(), plain ("saturationX"));
}

TEST_F (SaturationPadTest, DoubleClicksResetThePadOrStepACorner)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (3);
    auto& p = pad();
    setPad (0.6f, 0.3f, true, true, 1, true, true);
    setPlain ("jfetFlip", 1.0f);
    setPlain ("xfmrFlip", 1.0f);
    gestures.clear();

    doubleClickIn (p, p.getPadBounds().toFloat().getCentre());
    EXPECT_EQ (plain ("saturationX"), 0.0f);
    EXPECT_EQ (plain ("saturationY"), 1.0f);
    for (auto* id : { "linearMute", "jfetMute", "jfetFlip", "xfmrMute", "xfmrFlip", "opampMode" })
        EXPECT_EQ (plain (id), 0.0f) << id;
    EXPECT_EQ (plain ("saturationBypass"), 1.0f);
    // Two presses each open and close the position gestures, then the reset has its own.
    EXPECT_EQ (gestures.sequence (&param ("saturationX")).removeCharacters ("S"), "BEBEBE");
    EXPECT_EQ (gestures.sequence (&param ("linearMute")), "BSE");
    // The corners' writes one after the other, none inside another's gesture.
    EXPECT_EQ (gestures.sequence ({ &param ("linearMute"), &param ("jfetMute"), &param ("jfetFlip"), &param ("xfmrMute"),
                                    &param ("xfmrFlip"), &param ("opampMode") }),
               juce::String ("0B0S0E1B1S1E2B2S2E3B3S3E4B4S4E5B5S5E"));

    // On a corner name the two presses step the corner twice and nothing is reset.
    setPlain ("saturationX", 0.5f);
    doubleClickIn (p, SaturationPadPanel::nameBoxFor (p.getPadBounds(), 1).getCentre().toFloat());
    EXPECT_EQ (plain ("jfetMute"), 1.0f);   // normal -> flipped -> off
    EXPECT_EQ (plain ("saturationX"), 0.5f);
}

TEST_F (SaturationPadTest, ClosingMidDragEndsTheGestures)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (3);
    auto& p = pad();
    const auto centre = p.getPadBounds().toFloat().getCentre();
    separate();
    mouse().move (at (p, centre));
    mouse().press (at (p, centre), juce::ModifierKeys::leftButtonModifier);
    mouse().press (at (p, centre + juce::Point<float> (20.0f, 0.0f)), juce::ModifierKeys::leftButtonModifier);
    peerMouse.reset();
    closeEditor();
    for (auto* id : { "saturationX", "saturationY" })
        EXPECT_EQ (gestures.sequence (&param (id)).removeCharacters ("S"), "BE") << id;
}

TEST_F (SaturationPadTest, ChangesFromAnotherThreadReachThePaint)
{
    openHeadless (3);
    auto& p = pad();
    auto& x = param ("saturationX");
    auto& jfet = param ("jfetMute");
    std::thread host ([&] {
        for (int i = 0; i < 1000; ++i)
        {
            x.setValueNotifyingHost ((float) (i % 100) / 100.0f);
            jfet.setValueNotifyingHost ((i & 1) != 0 ? 1.0f : 0.0f);
        }
        x.setValueNotifyingHost (0.25f);
    });
    host.join();
    edtest::pump (20);
    EXPECT_EQ (p.nodeX.load(), 0.25f);
    EXPECT_TRUE (p.cornerMuted[1].load());
}

// A muted corner's name is drawn slanted: where the family has no italic face but an oblique one
// (DejaVu here), the oblique face itself, not the upright face the framework would fall back to.
TEST (SaturationPadFonts, MutedNameIsSlanted)
{
    const auto muted = SaturationPadPanel::mutedFont();
    EXPECT_TRUE (muted.isItalic());
    EXPECT_TRUE (muted.isBold());
    EXPECT_TRUE (SaturationPadPanel::flippedFont().isUnderlined());

    const auto family = SaturationPadPanel::nameFont().getTypefacePtr()->getName();
    const auto styles = juce::Font::findAllTypefaceStyles (family);
    if (styles.contains ("Bold Italic"))
        EXPECT_TRUE (muted.getTypefacePtr()->getStyle().containsIgnoreCase ("Italic")) << family;
    else if (styles.contains ("Bold Oblique"))
        EXPECT_EQ (muted.getTypefacePtr()->getStyle(), "Bold Oblique") << family;
    else   // the family has no slanted bold face installed: the name is drawn upright in its family
        EXPECT_EQ (muted.getTypefacePtr()->getName(), family);
}
