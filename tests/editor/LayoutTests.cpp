#include "EditorTestSupport.h"

#include <cmath>

namespace
{
using Rect = juce::Rectangle<int>;

// Text widths as DejaVu Sans measures them; the rectangles checked against the worked example do
// not depend on them.
EditorTextMeasures someMeasures()
{
    EditorTextMeasures m;
    m.title = 175;
    m.oversamplingLabel = 76;
    m.pillText = 99;
    m.deltaCaption = 38;
    return m;
}

EditorLayout layoutFor (int w, int h, bool scopes, bool tooltips, bool pill = true, EditorTextMeasures m = someMeasures())
{
    return computeEditorLayout ({ 0, 0, w, h }, scopes, tooltips, pill, m, 15);
}
} // namespace

// The worked example of the 544 x 720 window, the same left column in all four sizes, and the
// right column of the large-scopes layout.
TEST (EditorLayout, FourSizesShareTheLeftColumn)
{
    struct Size { int w, h; bool scopes, tooltips; };
    for (const auto& s : { Size { 544, 720, false, false }, Size { 1080, 720, true, false }, Size { 544, 750, false, true }, Size { 1080, 750, true, true } })
    {
        SCOPED_TRACE (juce::String (s.w) + "x" + juce::String (s.h));
        const auto L = layoutFor (s.w, s.h, s.scopes, s.tooltips);
        EXPECT_EQ (L.topPanel, Rect (8, 8, 528, 289));
        EXPECT_EQ (L.bigKnob, 141);
        EXPECT_EQ (L.smallKnob, 87);
        EXPECT_EQ (L.inputKnob, Rect (66, 99, 103, 125));
        EXPECT_EQ (L.thresholdKnob, Rect (177, 99, 157, 185));
        EXPECT_EQ (L.outputKnob, Rect (374, 99, 103, 125));
        EXPECT_EQ (L.deltaKnob, Rect (330, 204, 59, 77));     // 330.5 and 204.5 round to even
        EXPECT_EQ (L.foldButton, Rect (78, 264, 78, 20));
        EXPECT_EQ (L.foldCaption, Rect (78, 242, 78, 18));
        EXPECT_EQ (L.inputCaption, Rect (66, 75, 103, 18));
        EXPECT_EQ (L.thresholdCaption, Rect (177, 75, 157, 18));
        EXPECT_EQ (L.outputCaption, Rect (374, 75, 103, 18));
        EXPECT_EQ (L.inputMeter, Rect (21, 99, 22, 185));
        EXPECT_EQ (L.outputMeter, Rect (501, 99, 22, 185));
        EXPECT_EQ (L.oversamplingBox, Rect (459, 28, 58, 22));
        EXPECT_EQ (L.brandMark.getY(), 20);
        EXPECT_EQ (L.brandMark.getWidth(), 44);
        EXPECT_EQ (L.brandMark.getHeight(), 44);
        EXPECT_EQ (L.tabStrip, Rect (8, 305, 528, 407));
        EXPECT_EQ (L.scopeModeButton, Rect (454, 309, 76, 24));
        EXPECT_EQ (L.spectrumPanel, s.scopes ? Rect (544, 8, 528, 289) : Rect());
        EXPECT_EQ (L.scopePanel, s.scopes ? Rect (544, 305, 528, 407) : Rect());
    }
}

TEST (EditorLayout, HeaderFollowsTheTextWidths)
{
    const auto m = someMeasures();
    const auto L = layoutFor (544, 720, false, false, true, m);
    // hw = 490 from x 27; title width = text + 4; brand mark after a 6 px gap; a 48 px slot.
    const int titleW = m.title + 4;
    EXPECT_EQ (L.title, Rect (27, 19, titleW, 40));
    EXPECT_EQ (L.byline, Rect (27, 59, 490, 14));
    EXPECT_EQ (L.brandMark.getX(), 27 + titleW + 6);
    const int afterBrand = 27 + titleW + 6 + 48;
    const int ow = m.oversamplingLabel + 2;
    const int labelX = 517 - ow - 64;
    EXPECT_EQ (L.oversamplingLabel, Rect (labelX, 28, ow, 22));
    const int avail = labelX - afterBrand;
    const int pw = std::min (avail, m.pillText + 20);
    EXPECT_EQ (L.updatePill, Rect (afterBrand + (avail - pw) / 2, 28, pw, 22));
    EXPECT_LE (L.updatePill.getRight(), L.oversamplingLabel.getX());

    // The delta caption sits 30 degrees below the delta knob's centre (360, 243), 18 px right.
    const int sw = m.deltaCaption + 12;
    const double radius = 59 * 0.5 + 10;
    EXPECT_EQ (L.deltaCaption, Rect ((int) std::lround (std::cos (juce::MathConstants<double>::pi / 6) * radius + 360 + 18 - sw * 0.5),
                                     (int) std::lround (std::sin (juce::MathConstants<double>::pi / 6) * radius + 243 - 9), sw, 18));
}

TEST (EditorLayout, PillNeedsThreeFreePixels)
{
    // With no label text, the room for the pill is 366 - title width.
    struct Row { int title; bool visible; Rect expected; };
    const Row rows[] = {
        { 364, true, Rect() },                         // 2 px free
        { 363, true, Rect (27 + 367 + 6 + 48, 28, 3, 22) }, // 3 px free: squeezed
        { 100, false, Rect() },                        // hidden
    };
    for (const auto& r : rows)
    {
        EditorTextMeasures m;
        m.title = r.title;
        m.pillText = 50;
        EXPECT_EQ (layoutFor (544, 720, false, false, r.visible, m).updatePill, r.expected) << r.title;
    }

    EditorTextMeasures centred;
    centred.title = 100;
    centred.oversamplingLabel = 80;
    centred.pillText = 50;
    // avail 186, pill 70 wide, centred: 58 px on its left.
    EXPECT_EQ (layoutFor (544, 720, false, false, true, centred).updatePill, Rect (27 + 104 + 6 + 48 + 58, 28, 70, 22));
}

TEST (EditorLayout, TitleFillingTheHeaderLeavesNoRoom)
{
    EditorTextMeasures m;
    m.title = 5000;
    m.oversamplingLabel = 76;
    m.pillText = 99;
    const auto L = layoutFor (544, 720, false, false, true, m);
    EXPECT_EQ (L.title.getWidth(), 490);
    EXPECT_EQ (L.brandMark, Rect (27 + 490, 20, 44, 44));   // right after the title, keeping its size
    EXPECT_EQ (L.updatePill, Rect());
}

TEST (EditorLayout, KnobSearchStopsAndNeverShrinksBelow32)
{
    struct Size { int w, h; };
    for (const auto& s : { Size { 200, 300 }, Size { 120, 200 }, Size { 300, 400 }, Size { 0, 0 }, Size { 544, 500 } })
    {
        const auto L = layoutFor (s.w, s.h, false, false);
        EXPECT_LE (L.searchSteps, 120) << s.w << "x" << s.h;
        if (L.searchSteps > 1)
        {
            EXPECT_GE (L.bigKnob, 32) << s.w << "x" << s.h;
        }
    }
    EXPECT_EQ (layoutFor (200, 300, false, false).searchSteps, 120);
}

// With the editor's real fonts: nothing in the header overlaps.
TEST_F (EditorFixture, HeaderWithThisMachinesFonts)
{
    auto& ed = openEditor();
    const auto m = EditorTestAccess::measures (ed);
    const auto L = computeEditorLayout ({ 0, 0, 544, 720 }, false, false, true, m, 15);
    EXPECT_EQ (L.brandMark.getX(), 27 + std::min (490, m.title + 4) + 6);
    EXPECT_LE (L.brandMark.getRight() + 4, L.updatePill.getX() + 1);
    EXPECT_FALSE (L.updatePill.isEmpty());
    EXPECT_LE (L.updatePill.getRight(), L.oversamplingLabel.getX());
    EXPECT_LE (L.oversamplingLabel.getRight(), L.oversamplingBox.getX());

    // The editor applies exactly this layout.
    EXPECT_EQ (EditorTestAccess::knob (ed, "delta").getBounds(), Rect (330, 204, 59, 77));
    EXPECT_EQ (EditorTestAccess::deltaCaption (ed).getBounds(), L.deltaCaption);
    EXPECT_EQ (EditorTestAccess::oversamplingLabel (ed).getBounds(), L.oversamplingLabel);
    EXPECT_EQ (EditorTestAccess::brandMark (ed).getBounds(), L.brandMark);
}
