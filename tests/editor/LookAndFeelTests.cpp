#include "EditorTestSupport.h"
#include "support/ImagePixels.h"

#include <cmath>

namespace
{
using Kind = RingGeometry::MarkerKind;

// Source-over blending of a colour onto an opaque background, the textbook formula.
juce::Colour blend (juce::Colour background, juce::Colour over)
{
    const float a = over.getFloatAlpha();
    auto mix = [a] (juce::uint8 b, juce::uint8 o) { return (juce::uint8) std::lround (o * a + b * (1.0f - a)); };
    return juce::Colour (mix (background.getRed(), over.getRed()), mix (background.getGreen(), over.getGreen()),
                         mix (background.getBlue(), over.getBlue()));
}

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    const int d = std::max ({ std::abs (actual.getRed() - expected.getRed()), std::abs (actual.getGreen() - expected.getGreen()),
                              std::abs (actual.getBlue() - expected.getBlue()), std::abs (actual.getAlpha() - expected.getAlpha()) });
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (true) << " expected " << expected.toDisplayString (true);
}

const juce::Colour face (0xff323234);
const juce::Colour lavender (0xff9b6ec6);

} // namespace

class LookAndFeelTest : public EditorFixture
{
protected:
    TolvaneLookAndFeel lnf;

    // A knob of the given size drawn by drawRotarySlider alone, on a black background.
    juce::Image drawKnob (juce::Slider& slider, int w, int h, double proportion)
    {
        juce::Image img (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
        juce::Graphics g (img);
        g.fillAll (juce::Colours::black);
        lnf.drawRotarySlider (g, 0, 0, w, h, (float) proportion, 0.0f, 1.0f, slider);
        return img;
    }

    static juce::Image snapshot (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }
};

// The level-change display: w = floor(R - 9.25); slices R(w * fraction) high; marker per the dB rule.
TEST (RingGeometry, SlicesAndMarkerFollowTheLevelChange)
{
    struct Row { float max, min, avg; int riseDark, riseLight, fallDark, fallLight; Kind kind; int markerY; };
    // Face radius 60 at (100.3, 99.6): w = 50, u = 100, v = 100.
    const Row rows[] = {
        { 6.0f, 0.0f, 0.0f, 25, 0, 0, 0, Kind::none, 0 },
        { 18.0f, 0.0f, 0.0f, 50, 25, 0, 0, Kind::none, 0 },
        { 30.0f, 0.0f, 0.0f, 50, 50, 0, 0, Kind::none, 0 },     // drawn as 24
        { 0.04f, 0.0f, 0.0f, 0, 0, 0, 0, Kind::none, 0 },
        { -3.0f, 3.0f, 0.0f, 0, 0, 0, 0, Kind::none, 0 },       // wrong-signed holds draw nothing
        { 0.0f, -6.0f, 0.0f, 0, 0, 25, 0, Kind::none, 0 },
        { 0.0f, -20.0f, 0.0f, 0, 0, 50, 33, Kind::none, 0 },
        { 0.0f, 0.0f, 6.0f, 0, 0, 0, 0, Kind::plain, 75 },
        { 0.0f, 0.0f, -6.0f, 0, 0, 0, 0, Kind::plain, 125 },
        { 0.0f, 0.0f, 18.0f, 0, 0, 0, 0, Kind::riseMix, 125 },  // wraps in from the bottom edge
        { 0.0f, 0.0f, -24.0f, 0, 0, 0, 0, Kind::fallMix, 100 },
        { 0.0f, 0.0f, -40.0f, 0, 0, 0, 0, Kind::fallMix, 100 },
        { 0.0f, 0.0f, 0.04f, 0, 0, 0, 0, Kind::none, 0 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String::formatted ("max %g min %g avg %g", r.max, r.min, r.avg).toStdString());
        const auto g = computeRingGeometry (100.3f, 99.6f, 60.0f, r.max, r.min, r.avg);
        EXPECT_EQ (g.w, 50);
        EXPECT_EQ (g.u, 100);
        EXPECT_EQ (g.v, 100);
        EXPECT_EQ (g.riseDark, r.riseDark);
        EXPECT_EQ (g.riseLight, r.riseLight);
        EXPECT_EQ (g.fallDark, r.fallDark);
        EXPECT_EQ (g.fallLight, r.fallLight);
        EXPECT_EQ (g.marker, r.kind);
        if (r.kind != Kind::none)
        {
            EXPECT_EQ (g.markerY, r.markerY);
        }
    }

    // A face too small for a disc never fills a slice.
    const auto tiny = computeRingGeometry (5.0f, 5.0f, 10.0f, 24.0f, -24.0f, 0.0f);
    EXPECT_EQ (tiny.w, 0);
    EXPECT_EQ (tiny.riseDark + tiny.riseLight + tiny.fallDark + tiny.fallLight, 0);
}

TEST (RingGeometry, MarkerColours)
{
    EXPECT_EQ (ringMarkerColour (Kind::plain), juce::Colour (0xfff5f5f7).withAlpha (0.95f));
    const auto rise = ringMarkerColour (Kind::riseMix);
    const auto fall = ringMarkerColour (Kind::fallMix);
    EXPECT_GT (rise.getGreen(), rise.getRed());
    EXPECT_GT (fall.getRed(), fall.getGreen());
    EXPECT_TRUE (rise.isOpaque() && fall.isOpaque());
}

// The threshold knob (157 x 185) with its level-change display, one picture per case.
TEST_F (LookAndFeelTest, LevelChangeDisplayPaintsTheDisc)
{
    juce::Slider knob;
    lnf.ringKnob = &knob;
    // Face: d = 149, R = 74.5, centre (78.5, 92.5); disc w = 65 around (78, 92).
    struct Row { const char* name; float max, min, avg; int probeY; juce::Colour expected; };
    const Row rows[] = {
        { "ring_rise6", 6.0f, 0.0f, 0.0f, 80, blend (face, juce::Colour (0xff3f9e5f).withAlpha (0.55f)) },
        { "ring_rise18", 18.0f, 0.0f, 0.0f, 80, blend (blend (face, juce::Colour (0xff3f9e5f).withAlpha (0.55f)), juce::Colour (0xffa5e8ba).withAlpha (0.8f)) },
        { "ring_fall6", 0.0f, -6.0f, 0.0f, 104, blend (face, juce::Colour (0xffb84a44).withAlpha (0.55f)) },
        { "ring_avg6", 0.0f, 0.0f, 6.0f, 92 - 32, blend (face, juce::Colour (0xfff5f5f7).withAlpha (0.95f)) },
        { "ring_none", 0.04f, -0.04f, 0.04f, 80, face },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        lnf.ringMax = r.max;
        lnf.ringMin = r.min;
        lnf.ringAverage = r.avg;
        const auto img = drawKnob (knob, 157, 185, 0.5);
        edtest::saveSnapshot (img, r.name);
        EXPECT_TRUE (near (img.getPixelAt (78, r.probeY), r.expected));
        // Beyond a half-filled rise the face stays plain.
        if (r.max < 12.0f)
        {
            EXPECT_TRUE (near (img.getPixelAt (78, 40), face));
        }
    }
}

TEST_F (LookAndFeelTest, RotaryArcsFollowTheProportion)
{
    juce::Slider knob;
    // 157 x 157: d = 149, R = 74.5, centre (78.5, 78.5), arc radius 70.25.
    const float cx = 78.5f, cy = 78.5f, A = 70.25f;
    auto probe = [&] (const juce::Image& img, float angle) // clockwise from 12 o'clock
    {
        return img.getPixelAt ((int) std::floor (cx + A * std::sin (angle)), (int) std::floor (cy - A * std::cos (angle)));
    };
    const float twoPi = juce::MathConstants<float>::twoPi;
    const float eightPx = 8.0f / A;

    // A zero-centred knob at 0 ends its value arc at 12 o'clock.
    auto atZero = drawKnob (knob, 157, 157, zeroCentredProportion);
    edtest::saveSnapshot (atZero, "knob_zero");
    EXPECT_TRUE (near (probe (atZero, twoPi - eightPx), lavender));
    EXPECT_TRUE (near (probe (atZero, eightPx), blend (face, juce::Colour (0xff38383a).withAlpha (0.52f))));

    // At the maximum the value arc covers the whole track.
    auto atMax = drawKnob (knob, 157, 157, 1.0);
    for (float angle : { 3.1447344f + 0.2f, 1.5f * juce::MathConstants<float>::pi, 0.0f, 0.8f })
        EXPECT_TRUE (near (probe (atMax, angle), lavender));

    // Disabled: both arcs fade.
    knob.setEnabled (false);
    auto disabled = drawKnob (knob, 157, 157, zeroCentredProportion);
    EXPECT_TRUE (near (probe (disabled, twoPi - eightPx), blend (face, lavender.withAlpha (0.35f))));
    EXPECT_TRUE (near (probe (disabled, eightPx), blend (face, juce::Colour (0xff38383a).withAlpha (0.28f))));

    // A tiny area still gets a face of diameter 8 and nothing breaks.
    knob.setEnabled (true);
    auto tiny = drawKnob (knob, 4, 4, 0.3);
    EXPECT_EQ (tiny.getWidth(), 4);
}

TEST_F (LookAndFeelTest, OnlyThePillDiffersFromTheStandardButton)
{
    juce::LookAndFeel_V4 plainLnf;
    auto render = [] (juce::LookAndFeel& l, const juce::String& id)
    {
        juce::TextButton b ("Update available");
        b.setComponentID (id);
        b.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffd60a));
        b.setLookAndFeel (&l);
        b.setBounds (0, 0, 130, 22);
        auto img = snapshot (b);
        b.setLookAndFeel (nullptr);
        return img;
    };

    EXPECT_TRUE (tvtest::samePixels (render (lnf, "other"), render (plainLnf, "other")));

    const auto pill = render (lnf, TolvaneLookAndFeel::pillComponentId);
    edtest::saveSnapshot (pill, "pill");
    EXPECT_FALSE (tvtest::samePixels (pill, render (plainLnf, TolvaneLookAndFeel::pillComponentId)));
    // Inside the left half-circle, clear of the text: the amber fill at alpha 0.12.
    const auto fill = pill.getPixelAt (8, 11);
    EXPECT_TRUE (near (fill, juce::Colour (255, 159, 10).withAlpha (0.12f), 4)) << fill.toDisplayString (true);
}

TEST_F (LookAndFeelTest, LabelsAndTextEditors)
{
    juce::LookAndFeel_V4 plainLnf;
    auto render = [] (juce::LookAndFeel& l, juce::Colour bg, juce::Colour outline)
    {
        juce::Label label ({}, "Text");
        label.setColour (juce::Label::backgroundColourId, bg);
        label.setColour (juce::Label::outlineColourId, outline);
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setLookAndFeel (&l);
        label.setBounds (0, 0, 80, 20);
        auto img = snapshot (label);
        label.setLookAndFeel (nullptr);
        return img;
    };

    // Transparent background and outline: the standard drawing.
    EXPECT_TRUE (tvtest::samePixels (render (lnf, {}, {}), render (plainLnf, {}, {})));

    // Opaque background, no outline: the edge is background; with an outline it is not.
    const juce::Colour bg (0xff204060);
    EXPECT_EQ (render (lnf, bg, {}).getPixelAt (40, 0), bg);
    EXPECT_NE (render (lnf, bg, juce::Colours::red).getPixelAt (40, 0), bg);

    // Text editors: no outline while disabled; a 1 px outline when not focused.
    auto outlineOf = [this] (bool enabled)
    {
        juce::TextEditor ed;
        ed.setEnabled (enabled);
        ed.setColour (juce::TextEditor::outlineColourId, juce::Colours::red);
        juce::Image img (juce::Image::ARGB, 60, 20, true);
        juce::Graphics g (img);
        lnf.drawTextEditorOutline (g, 60, 20, ed);
        return img;
    };
    const auto disabled = outlineOf (false);
    for (int x = 0; x < 60; ++x)
        ASSERT_TRUE (disabled.getPixelAt (x, 0).isTransparent());
    const auto enabled = outlineOf (true);
    EXPECT_TRUE (near (enabled.getPixelAt (30, 0), juce::Colours::red));
    EXPECT_TRUE (enabled.getPixelAt (30, 2).isTransparent());
}

// Tabs at the top: a top line and a right line, no left or bottom line; the front tab's accent.
TEST_F (LookAndFeelTest, TabButtons)
{
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    lnf.setColour (juce::TabbedButtonBar::tabOutlineColourId, juce::Colours::red);
    bar.setLookAndFeel (&lnf);
    bar.addTab ("Input", juce::Colour (0xff2c2c2e), -1);
    bar.addTab ("Delta", juce::Colour (0xff2c2c2e), -1);
    bar.setBounds (0, 0, 200, 32);
    bar.setCurrentTabIndex (0, false);

    auto img = snapshot (bar);
    edtest::saveSnapshot (img, "tabs");
    auto* front = bar.getTabButton (0);
    const auto a = front->getActiveArea() + front->getPosition();
    EXPECT_EQ (img.getPixelAt (a.getX() + 20, a.getY()), juce::Colours::red);           // top line
    EXPECT_EQ (img.getPixelAt (a.getRight() - 1, a.getY() + 10), juce::Colours::red);   // right line
    EXPECT_NE (img.getPixelAt (a.getX(), a.getY() + 10), juce::Colours::red);           // no left line
    EXPECT_EQ (img.getPixelAt (a.getX() + 20, a.getBottom() - 1), lavender);             // accent
    EXPECT_EQ (img.getPixelAt (a.getX() + 20, a.getBottom() - 2), lavender);
    EXPECT_NE (img.getPixelAt (a.getX() + 20, a.getBottom() - 3), lavender);
    const auto other = bar.getTabButton (1)->getActiveArea() + bar.getTabButton (1)->getPosition();
    EXPECT_NE (img.getPixelAt (other.getX() + 20, other.getBottom() - 1), lavender);

    // Bypassed: the accent is the lavender at alpha 0.55 over the tab's own fill.
    lnf.tabBypassQuery = [] (int) { return true; };
    bar.repaint();
    auto bypassed = snapshot (bar);
    edtest::saveSnapshot (bypassed, "tabs_bypassed");
    const auto accent = bypassed.getPixelAt (a.getX() + 20, a.getBottom() - 1);
    EXPECT_NE (accent, lavender);
    EXPECT_GT (accent.getBlue(), accent.getGreen());
    lnf.tabBypassQuery = nullptr;
    bar.setLookAndFeel (nullptr);
}

// The focus branch of the text-editor outline: 2 px while focused and editable, 1 px read-only.
TEST_F (LookAndFeelTest, FocusedTextEditorOutline)
{
    if (! edtest::hasDisplay())
        GTEST_SKIP() << "needs a display";

    juce::TextEditor ed;
    ed.setColour (juce::TextEditor::outlineColourId, juce::Colours::red);
    ed.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::blue);
    ed.setBounds (0, 0, 60, 20);
    ed.addToDesktop (0);
    ed.setVisible (true);
    edtest::pump (100);
    ed.grabKeyboardFocus();
    edtest::pump (50);
    if (! ed.hasKeyboardFocus (true))
        GTEST_SKIP() << "the display gave no keyboard focus";

    auto outline = [this, &ed]
    {
        juce::Image img (juce::Image::ARGB, 60, 20, true);
        juce::Graphics g (img);
        lnf.drawTextEditorOutline (g, 60, 20, ed);
        return img;
    };

    const auto editable = outline();
    EXPECT_TRUE (near (editable.getPixelAt (30, 0), juce::Colours::blue));
    EXPECT_GT (editable.getPixelAt (30, 1).getAlpha(), 0);       // 2 px line from y 0.5: into row 1

    ed.setReadOnly (true);
    const auto readOnly = outline();
    EXPECT_TRUE (near (readOnly.getPixelAt (30, 0), juce::Colours::red));
    EXPECT_TRUE (readOnly.getPixelAt (30, 2).isTransparent());
    ed.removeFromDesktop();
}
