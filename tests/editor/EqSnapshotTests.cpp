#include "EqTestSupport.h"

// Pictures of each tab for a person to look at, with a few pixel probes that catch the gross
// faults (wrong background, a missing veil, a node in the wrong colour).

namespace
{
using eqtest::liveBand;

juce::Image snapshotOf (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}
} // namespace

class EqSnapshotTest : public EqEditorFixture
{
protected:
    void setSeveralBands (EqStrip eqStrip)
    {
        setBand (eqStrip, 0, liveBand (EqBandType::highPass, 40.0f, 0.0f, 3));
        setBand (eqStrip, 1, liveBand (EqBandType::lowShelf, 120.0f, 4.0f));
        setBand (eqStrip, 2, liveBand (EqBandType::bell, 450.0f, -6.0f, 0, 2.0f));
        setBand (eqStrip, 3, liveBand (EqBandType::bell, 2500.0f, 5.0f, 0, 1.2f));
        setBand (eqStrip, 4, liveBand (EqBandType::notch, 6000.0f, 0.0f, 0, 4.0f));
        setBand (eqStrip, 5, liveBand (EqBandType::highShelf, 9000.0f, -3.0f));
        setBand (eqStrip, 6, liveBand (EqBandType::bandPass, 1000.0f, 3.0f));
        auto b7 = liveBand (EqBandType::lowPass, 16000.0f, 0.0f, 1);
        b7.bypass = true;
        setBand (eqStrip, 7, b7);
    }
};

TEST_F (EqSnapshotTest, EqTabsFlatWithBandsAndBypassed)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";

    openOnScreen (0);
    auto& g0 = graph (0);
    const auto flat = snapshotOf (strip());
    edtest::saveSnapshot (flat, "eq_input_flat");

    // The strip's corners are painted out in the window's colour; far from any curve the graph
    // shows its own background.
    EXPECT_EQ (edtest::argb (flat, 0, 0), 0xff1c1c1eu);
    const auto probe = strip().getLocalPoint (&g0, juce::Point<int> (300, 60));
    EXPECT_EQ (edtest::argb (flat, probe.x, probe.y), 0xff2c2c2eu);
    // The flat response lies on the 0 dB row, in the accent colour at nearly full strength.
    const auto onCurve = strip().getLocalPoint (&g0, juce::Point<int> (300, juce::roundToInt (g0.plotGeometry().gainToY (0.0f))));
    const auto curve = flat.getPixelAt (onCurve.x, onCurve.y);
    for (auto [got, want] : { std::pair<int, int> { curve.getRed(), palette::accent.getRed() }, { curve.getGreen(), palette::accent.getGreen() },
                              { curve.getBlue(), palette::accent.getBlue() } })
        EXPECT_NEAR (got, want, 16) << curve.toDisplayString (true);

    setSeveralBands (EqStrip::input);
    graph (0).selectedBand = 3;
    graph (0).selectBand();
    edtest::pump (20);
    const auto bands = snapshotOf (strip());
    edtest::saveSnapshot (bands, "eq_input_bands");

    // A node's centre carries its band's hue; a bypassed band's node is dimmer than a live one.
    EqBandSettings s[eqBandsPerStrip];
    g0.snapshotBands (s);
    const auto grid = getFrequencyGrid (g0.getRate());
    const auto geo = g0.plotGeometry();
    auto nodeColour = [&] (int band)
    {
        const auto p = strip().getLocalPoint (&g0, geo.nodePosition (s[band], *grid).roundToInt());
        return bands.getPixelAt (p.x, p.y);
    };
    const auto liveNode = nodeColour (2);
    EXPECT_NEAR (liveNode.getHue(), palette::eqBand (2).getHue(), 0.03f);
    EXPECT_GT (liveNode.getBrightness(), 0.6f);
    EXPECT_LT (nodeColour (7).getBrightness(), liveNode.getBrightness());

    // Bypassed strip: the veil covers the band strip row as well.
    setPlain ("preBypass", 1.0f);
    edtest::pump (20);
    const auto veiled = snapshotOf (strip());
    edtest::saveSnapshot (veiled, "eq_input_bypassed");
    const auto stripRow = strip().getLocalPoint (&g0, juce::Point<int> (g0.getWidth() - 4, g0.getHeight() - 20));
    EXPECT_NE (edtest::argb (veiled, stripRow.x, stripRow.y), edtest::argb (bands, stripRow.x, stripRow.y));

    // The other two strips' tabs.
    setSeveralBands (EqStrip::delta);
    strip().setCurrentTabIndex (1);
    edtest::pump (20);
    edtest::saveSnapshot (snapshotOf (strip()), "eq_delta_bands");
    strip().setCurrentTabIndex (2);
    edtest::pump (20);
    edtest::saveSnapshot (snapshotOf (strip()), "eq_output_flat");
}

TEST_F (EqSnapshotTest, CurvesFollowABandChangeAsAFreshDrawingShowsThem)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";

    // The curves come from a layer drawn once and blended only where it holds a curve: after the
    // flat response, bands far from the 0 dB row must show wherever they now lie.
    openOnScreen (0);
    auto& g0 = graph (0);
    snapshotOf (g0);
    setSeveralBands (EqStrip::input);
    edtest::pump (20);
    const auto changed = snapshotOf (g0);

    // The same bands from a layer drawn afresh: a resize and back draws it twice anew.
    const auto size = g0.getBounds();
    g0.setBounds (size.withWidth (size.getWidth() + 1));
    snapshotOf (g0);
    g0.setBounds (size);
    const auto fresh = snapshotOf (g0);

    ASSERT_EQ (changed.getBounds(), fresh.getBounds());
    int differing = 0;
    for (int y = 0; y < fresh.getHeight(); ++y)
        for (int x = 0; x < fresh.getWidth(); ++x)
            differing += edtest::argb (changed, x, y) != edtest::argb (fresh, x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

TEST_F (EqSnapshotTest, PlotMatchesAFreshPanelAfterRangeRateDensityAndSizeChanges)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";

    // The grid, dB strip and frequency labels are kept as an image: after each change the plot
    // must look as a panel that never drew before draws it.
    setPlain (paramId::scopeDisplayMode, 3.0f);   // no backdrop: the fresh panel has none
    openOnScreen (0);
    auto& g0 = graph (0);
    setBand (EqStrip::input, 2, eqtest::liveBand (EqBandType::bell, 450.0f, -6.0f, 0, 2.0f));
    edtest::pump (20);

    auto differingPlotPixels = [&] (float scale)
    {
        EqGraphPanel fresh (processor->apvts, *processor, EqStrip::input, nullptr, nullptr);
        fresh.setLookAndFeel (&g0.getLookAndFeel());
        fresh.dbRange = g0.dbRange;
        fresh.setBounds (g0.getLocalBounds());
        const auto kept = g0.createComponentSnapshot (g0.getLocalBounds(), true, scale);
        const auto drawn = fresh.createComponentSnapshot (fresh.getLocalBounds(), true, scale);
        fresh.setLookAndFeel (nullptr);
        const auto plot = (g0.plotArea * scale).getSmallestIntegerContainer().getIntersection (kept.getBounds());
        int differing = 0;
        for (int y = plot.getY(); y < plot.getBottom(); ++y)
            for (int x = plot.getX(); x < plot.getRight(); ++x)
                differing += edtest::argb (kept, x, y) != edtest::argb (drawn, x, y) ? 1 : 0;
        return differing;
    };

    EXPECT_EQ (differingPlotPixels (1.0f), 0);
    g0.dbRange = 24.0f;   // as a drag on the dB scale sets it
    EXPECT_EQ (differingPlotPixels (1.0f), 0) << "gain range";
    setPlain (paramId::oversampling, 2.0f);   // the frequency grid follows the processing rate
    edtest::pump (20);
    EXPECT_EQ (differingPlotPixels (1.0f), 0) << "rate";
    g0.setBounds (g0.getBounds().withWidth (g0.getWidth() - 40));
    EXPECT_EQ (differingPlotPixels (1.0f), 0) << "size";
    EXPECT_EQ (differingPlotPixels (2.0f), 0) << "pixel density";
}

TEST_F (EqSnapshotTest, SaturationPadAtACornerAndCentred)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";

    openOnScreen (3);
    auto& p = pad();
    ASSERT_EQ (p.getLocalBounds(), juce::Rectangle<int> (0, 0, 528, 375));
    const auto corner = snapshotOf (strip());
    edtest::saveSnapshot (corner, "pad_corner");

    // Node at the top-left corner of the pad: its centre is white.
    const auto nodeCentre = strip().getLocalPoint (&p, p.getNodePoint().roundToInt());
    EXPECT_EQ (edtest::argb (corner, nodeCentre.x, nodeCentre.y), 0xfff5f5f7u);

    setPlain ("saturationX", 0.5f);
    setPlain ("saturationY", 0.5f);
    setPlain ("linearMute", 1.0f);
    setPlain ("opampMode", 1.0f);   // "Retro": the lavender bar under the name
    setPlain ("jfetFlip", 1.0f);
    edtest::pump (20);
    const auto centred = snapshotOf (strip());
    edtest::saveSnapshot (centred, "pad_centred_states");

    const auto pad = p.getPadBounds();
    const auto box = SaturationPadPanel::nameBoxFor (pad, 2);
    const auto font = SaturationPadPanel::flippedFont();
    const float tw = font.getStringWidthFloat ("OPAMP");
    const auto barCentre = strip().getLocalPoint (&p, juce::Point<float> ((float) box.getX() + 48.0f,
                                                                          (float) box.getY() + 9.0f + 0.38f * font.getAscent() + 2.5f))
                               .roundToInt();
    const auto bar = centred.getPixelAt (barCentre.x, barCentre.y);
    EXPECT_GT (bar.getBlue(), bar.getGreen() + 40) << "lavender expected under a flipped name";
    EXPECT_GT (tw, 20.0f);

    // Bypassed: every share box holds grey pixels only (all shares 0).
    setPlain ("saturationBypass", 1.0f);
    edtest::pump (20);
    const auto bypassed = snapshotOf (strip());
    edtest::saveSnapshot (bypassed, "pad_bypassed");
    for (int c = 0; c < 4; ++c)
    {
        const auto shareBox = SaturationPadPanel::shareBoxFor (pad, c);
        for (int y = shareBox.getY(); y < shareBox.getBottom(); ++y)
            for (int x = shareBox.getX(); x < shareBox.getRight(); ++x)
            {
                const auto pos = strip().getLocalPoint (&p, juce::Point<int> (x, y));
                const auto px = bypassed.getPixelAt (pos.x, pos.y);
                ASSERT_LE (std::abs ((int) px.getRed() - (int) px.getBlue()), 12) << "corner " << c << " at " << x << "," << y;
            }
    }
}
