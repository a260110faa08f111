/*
 * The header's brand mark shows the embedded SVG when that parses. Otherwise it draws a chilli
 * from rectangles that chilliFallbackShapes derives from the component's bounds. A single left
 * click calls onClick when one is set, and otherwise opens the product page.
 */
#include "editor/widgets/TolvaneBrandChilli.h"

#include "editor/look/TolvanePalette.h"

#include "services/ProductLinks.h"

#include "BrandMarkData.h"

ChilliFallbackShapes chilliFallbackShapes (juce::Rectangle<float> area)
{
    ChilliFallbackShapes s;
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // Every side is inset by 12% of the width, the top and bottom included. Example: a 100 x 100
    // area gives k = 12 and inner (12, 12, 76, 76).
    const float k = 0.12f * w;
    const float aw = juce::jmax (0.0f, w - 2.0f * k);
    const float ah = juce::jmax (0.0f, h - 2.0f * k);
    s.inner = { x + k, y + k, aw, ah };

    const float cx = x + k + aw / 2.0f;
    // The pivot sits 6% of the inner height below the inner centre; for 100 x 100 that is (50,
    // 54.56).
    const float cy = y + k + ah / 2.0f + 0.06f * ah;
    s.pivot = { cx, cy };

    const float bw = 0.38f * aw, bh = 0.62f * ah, sw = 0.12f * aw;
    // For 100 x 100 the stem is (40.88, 15.92, 18.24, 13.68).
    s.stem = { cx - sw, cy - 0.82f * bh, 2.0f * sw, 0.18f * ah };
    s.stemCorner = 0.4f * sw;
    // For 100 x 100 the unrotated body is (35.56, 38.07, 28.88, 47.12) and the outline is max(1,
    // 3.5) = 3.5.
    s.body = { cx - bw / 2.0f, cy - 0.35f * bh, bw, bh };
    s.outlineThickness = juce::jmax (1.0f, 0.035f * h);
    return s;
}

juce::String getBrandMarkSvgText()
{
    return juce::String::fromUTF8 (TolvaneVintreyResources::brandMark_svg, TolvaneVintreyResources::brandMark_svgSize);
}

TolvaneBrandChilli::TolvaneBrandChilli() : TolvaneBrandChilli (getBrandMarkSvgText()) {}

TolvaneBrandChilli::TolvaneBrandChilli (const juce::String& svgText)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("Tolvane's Vintrey menu: website, tooltips, large scopes, version info.");

    // Text that does not parse leaves logoDrawable null, so paint falls back to the drawn chilli
    // and hasDrawable returns false.
    if (auto xml = juce::XmlDocument::parse (svgText))
        logoDrawable = juce::Drawable::createFromSVG (*xml);
}

void TolvaneBrandChilli::mouseUp (const juce::MouseEvent& e)
{
    // A release with the right button, or any multi-click event, does nothing; only a plain single
    // click acts.
    if (e.mods.isRightButtonDown() || e.getNumberOfClicks() != 1)
        return;

    if (onClick)
        onClick();
    else
        openProductPage();
}

void TolvaneBrandChilli::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();

    if (logoDrawable != nullptr)
    {
        // The mark is centred and shrunk to fit a smaller component, but never enlarged beyond its
        // own size.
        logoDrawable->drawWithin (g, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        return;
    }

    const auto s = chilliFallbackShapes (area);

    // Painted back to front: the stem, then the rotated body with its outline, then the highlight
    // on top.
    juce::Path stem;
    stem.addRoundedRectangle (s.stem, s.stemCorner);
    g.setColour (palette::brandStem);
    g.fillPath (stem);

    juce::Path body;
    body.addEllipse (s.body);
    // The body is rotated about the pivot, so the bounds used below for the highlight are those of
    // the rotated shape.
    body.applyTransform (juce::AffineTransform::rotation (0.37699112f, s.pivot.x, s.pivot.y));
    g.setColour (palette::brandBody);
    g.fillPath (body);
    g.setColour (palette::brandEdge);
    g.strokePath (body, juce::PathStrokeType (s.outlineThickness));

    const auto b = body.getBounds();
    // The highlight box is the rotated body's bounds inset by 22% of their width on every side;
    // the shine ellipse is 42% x 38% of that box, centred in it.
    const float r = 0.22f * b.getWidth();
    const juce::Rectangle<float> innerBox (b.getX() + r, b.getY() + r,
                                           juce::jmax (0.0f, b.getWidth() - 2.0f * r), juce::jmax (0.0f, b.getHeight() - 2.0f * r));
    g.setColour (palette::brandShine);
    g.fillEllipse (innerBox.withSizeKeepingCentre (innerBox.getWidth() * 0.42f, innerBox.getHeight() * 0.38f));
}
