/*
 * Tests the clickable brand mark and its drawing. The first test checks that the embedded SVG text
 * is exact and parses. The second traces the geometry of the hand-drawn fallback, which is used
 * when the text is not SVG. The fixture's tests send synthetic releases to check which clicks
 * reach `onClick`, and that without a handler the product page URL reaches the recording browser
 * hook. They also measure the opaque area of snapshots, so the size checks depend on pixel extents
 * rather than exact images.
 */
#include "EditorTestSupport.h"

#include "services/ProductLinks.h"

class BrandMarkTest : public EditorFixture
{
protected:
    // A release on the mark as the mouse source reports it.
    static juce::MouseEvent release (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods, int clicks)
    {
        // Event time and mouse-down time are the same instant, and the mouse-down point is fixed
        // at (10, 10). So only position, modifiers and click count vary, and the position may lie
        // outside the component.
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &c, &c, now, { 10.0f, 10.0f }, now, clicks, false);
    }

    // Bounding box of the pixels that are not transparent.
    static juce::Rectangle<int> inkBounds (const juce::Image& img)
    {
        int x0 = img.getWidth(), y0 = img.getHeight(), x1 = -1, y1 = -1;
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                if (img.getPixelAt (x, y).getAlpha() > 0)
                {
                    x0 = std::min (x0, x); y0 = std::min (y0, y);
                    x1 = std::max (x1, x); y1 = std::max (y1, y);
                }
        return x1 < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    }
};

// The embedded drawing must arrive byte for byte: line-end or trailing-newline damage shows here.
TEST (BrandMarkResource, IsTheExactSvgText)
{
    const auto text = getBrandMarkSvgText();
    // This counts UTF-8 bytes, so an added carriage return or trailing newline also shifts the
    // count, besides tripping the direct checks below.
    EXPECT_EQ (text.getNumBytesAsUTF8(), (size_t) 1621);
    EXPECT_FALSE (text.containsChar ('\r'));
    EXPECT_FALSE (text.endsWithChar ('\n'));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg"));
    EXPECT_TRUE (text.endsWith ("</svg>"));

    auto xml = juce::XmlDocument::parse (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_NE (juce::Drawable::createFromSVG (*xml), nullptr);
    // The default-constructed mark uses the embedded text; a string that does not parse as SVG
    // leaves it without a drawable, which is the fallback path.
    EXPECT_TRUE (TolvaneBrandChilli().hasDrawable());
    EXPECT_FALSE (TolvaneBrandChilli ("<html/>").hasDrawable());
}

TEST (BrandMarkFallback, ShapesOfTheDrawnChilli)
{
    // In a 100-pixel box the inner square is inset 12 on each side (76 wide), and the pivot sits
    // on the horizontal centre, 50.
    const auto s = chilliFallbackShapes ({ 0.0f, 0.0f, 100.0f, 100.0f });
    EXPECT_EQ (s.inner, juce::Rectangle<float> (12.0f, 12.0f, 76.0f, 76.0f));
    EXPECT_FLOAT_EQ (s.pivot.x, 50.0f);
    EXPECT_FLOAT_EQ (s.pivot.y, 54.56f);
    EXPECT_NEAR (s.stem.getX(), 40.88f, 1e-4f);
    EXPECT_NEAR (s.stem.getY(), 15.9216f, 1e-4f);
    EXPECT_NEAR (s.stem.getWidth(), 18.24f, 1e-4f);
    EXPECT_NEAR (s.stem.getHeight(), 13.68f, 1e-4f);
    EXPECT_NEAR (s.stemCorner, 3.648f, 1e-4f);
    EXPECT_NEAR (s.body.getX(), 35.56f, 1e-4f);
    EXPECT_NEAR (s.body.getY(), 38.068f, 1e-4f);
    EXPECT_NEAR (s.body.getWidth(), 28.88f, 1e-4f);
    EXPECT_NEAR (s.body.getHeight(), 47.12f, 1e-4f);
    EXPECT_FLOAT_EQ (s.outlineThickness, 3.5f);

    // An empty box must still give empty shapes and a 1-pixel outline.
    const auto empty = chilliFallbackShapes ({});
    EXPECT_TRUE (empty.inner.isEmpty() && empty.stem.isEmpty() && empty.body.isEmpty());
    EXPECT_FLOAT_EQ (empty.outlineThickness, 1.0f);
}

TEST_F (BrandMarkTest, OnlyASingleLeftReleaseActs)
{
    TolvaneBrandChilli mark;
    mark.setBounds (0, 0, 44, 44);
    int clicks = 0;
    mark.onClick = [&clicks] { ++clicks; };

    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    struct Row { juce::Point<float> pos; juce::ModifierKeys mods; int clickCount; int expected; };
    // The last row releases far outside the 44x44 bounds and still fires, so a release is not
    // hit-tested against the mark.
    const Row rows[] = {
        { { 20.0f, 20.0f }, left, 1, 1 },
        { { 20.0f, 20.0f }, right, 1, 0 },
        { { 20.0f, 20.0f }, left, 2, 0 },       // the second click of a double-click
        { { 200.0f, -50.0f }, left, 1, 1 },     // released elsewhere still fires
    };
    for (const auto& r : rows)
    {
        // Reset for each row, so every expected count stands on its own.
        clicks = 0;
        mark.mouseUp (release (mark, r.pos, r.mods, r.clickCount));
        EXPECT_EQ (clicks, r.expected);
    }

    // Without a menu handler the product page opens.
    mark.onClick = nullptr;
    mark.mouseUp (release (mark, { 20.0f, 20.0f }, left, 1));
    // The fixture's SetUp cleared the recorders, so this release is the only launch.
    ASSERT_EQ (edtest::recorders().launchedUrls.size(), 1);
    EXPECT_EQ (edtest::recorders().launchedUrls[0], juce::String (getProductPageUrl()));
}

TEST_F (BrandMarkTest, DrawingKeepsItsNaturalSizeAndShrinksToFit)
{
    TolvaneBrandChilli mark;
    mark.setBounds (0, 0, 300, 300);
    // Scale 1 makes snapshot pixels equal component units.
    const auto big = mark.createComponentSnapshot (mark.getLocalBounds(), true, 1.0f);
    edtest::saveSnapshot (big, "brandmark_300");
    const auto ink = inkBounds (big);
    // At 300x300 the drawing is not enlarged: it keeps about 88x149 and stays centred.
    EXPECT_NEAR (ink.getWidth(), 88, 3);
    EXPECT_NEAR (ink.getHeight(), 149, 3);
    EXPECT_NEAR (ink.getCentreX(), 150, 2);
    EXPECT_NEAR (ink.getCentreY(), 150, 2);

    mark.setBounds (0, 0, 44, 44);
    const auto small = mark.createComponentSnapshot (mark.getLocalBounds(), true, 1.0f);
    edtest::saveSnapshot (small, "brandmark_44");
    const auto smallInk = inkBounds (small);
    // Height is the limiting side at 44: 44/149 is about 0.295, and 88 times that is about 26.
    EXPECT_NEAR (smallInk.getHeight(), 44, 1);
    EXPECT_NEAR (smallInk.getWidth(), 26, 2);
    EXPECT_NEAR (smallInk.getCentreX(), 22, 1);

    // The drawn chilli: its stem is a flat green.
    TolvaneBrandChilli fallback ("not svg");
    fallback.setBounds (0, 0, 100, 100);
    const auto drawn = fallback.createComponentSnapshot (fallback.getLocalBounds(), true, 1.0f);
    edtest::saveSnapshot (drawn, "brandmark_fallback");
    // In a 100 box the stem spans x 40.88–59.12 and y 15.92–29.6, so (50, 20) must be the stem's
    // flat fill. Point (2, 2) lies in the 12-pixel margin outside the inner square.
    EXPECT_EQ (drawn.getPixelAt (50, 20), juce::Colour (0xff2e7d32));
    EXPECT_TRUE (drawn.getPixelAt (2, 2).isTransparent());
}
