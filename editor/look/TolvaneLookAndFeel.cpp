/*
 * Draws the editor's knobs, pill buttons, rounded labels and text editors, slider text boxes and
 * tab buttons. Knobs get a track and a value arc between the members arcStart and arcEnd. The knob
 * equal to ringKnob also shows a level disc, whose slices computeRingGeometry derives from
 * ringMax, ringMin and ringAverage. Buttons whose ID is pillComponentId get a pill, others the
 * framework style, and tabs ask tabBypassQuery, when set, for the dimmed style.
 */
#include "editor/look/TolvaneLookAndFeel.h"

#include "editor/look/FontOptions.h"
#include "editor/look/SliderValueLabel.h"
#include "editor/look/TolvanePalette.h"

#include <cmath>

namespace
{
// Clamps fraction to [0, 1] before scaling: with w = 20, 0.5 gives 10, -0.3 gives 0 and 1.4 gives
// 20.
int sliceHeight (int w, float fraction)
{
    return juce::roundToInt ((float) w * juce::jlimit (0.0f, 1.0f, fraction));
}

bool isLinearBar (const juce::Slider& s)
{
    return s.getSliderStyle() == juce::Slider::LinearBar || s.getSliderStyle() == juce::Slider::LinearBarVertical;
}
} // namespace

//==============================================================================
RingGeometry computeRingGeometry (float cx, float cy, float R, float ringMax, float ringMin, float ringAverage)
{
    RingGeometry g;
    // Disc radius: R - 4.25 is the arc radius A of drawRotarySlider, 3.5 half its 7-pixel stroke
    // and 1.5 a gap, so the disc stays inside the arc; R = 30 gives floor(20.75) = 20.
    g.w = (int) std::floor (R - 4.25f - 3.5f - 1.5f);
    g.u = juce::roundToInt (cx);
    g.v = juce::roundToInt (cy);

    // Negated test: a negative maximum draws no rise slices, and a NaN passes here but then fails
    // the 0.05 threshold.
    if (! (ringMax < 0.0f))
    {
        const float m = juce::jmin (ringMax, 24.0f);
        if (m >= 0.05f)
        {
            // The dark slice reaches the full radius at 12 and the light one only starts above 12:
            // w = 20 and m = 18 give 20 and 10 pixels.
            g.riseDark = sliceHeight (g.w, m / 12.0f);
            g.riseLight = sliceHeight (g.w, (m - 12.0f) / 12.0f);
        }
    }

    // The fall side uses the negated minimum the same way, so -6 with w = 20 gives a 10-pixel dark
    // slice below the centre.
    float n = -ringMin;
    if (! (n < 0.0f))
    {
        n = juce::jmin (n, 24.0f);
        if (n >= 0.05f)
        {
            g.fallDark = sliceHeight (g.w, n / 12.0f);
            g.fallLight = sliceHeight (g.w, (n - 12.0f) / 12.0f);
        }
    }

    const float a = juce::jlimit (-24.0f, 24.0f, ringAverage);
    const float mag = std::abs (a);
    if (mag >= 0.05f)
    {
        // Up to 12 the marker moves from the centre towards the edge, upward for positive values
        // since y grows downward: a = 6 with w = 20 gives k = 10 and markerY = v - 10.
        if (mag <= 12.0f)
        {
            const int k = juce::roundToInt (mag / 12.0f * (float) g.w);
            g.markerY = a >= 0.0f ? g.v - k : g.v + k;
            g.marker = RingGeometry::MarkerKind::plain;
        }
        else
        {
            // Beyond 12 a positive marker restarts at the bottom edge and climbs back towards the
            // centre, a negative one starts at the top edge and descends: a = 18 with w = 20 gives
            // v + 10, a = -18 gives v - 10.
            const int k = juce::roundToInt ((float) g.w * juce::jlimit (0.0f, 1.0f, (mag - 12.0f) / 12.0f));
            g.markerY = a > 0.0f ? g.v + g.w - k : g.v - g.w + k;
            g.marker = a > 0.0f ? RingGeometry::MarkerKind::riseMix : RingGeometry::MarkerKind::fallMix;
        }
    }
    return g;
}

juce::Colour ringMarkerColour (RingGeometry::MarkerKind kind)
{
    // Plain markers are almost opaque bright text; the mixed ones are white blended 72% towards
    // the light rise or fall colour, then darkened and saturated.
    if (kind == RingGeometry::MarkerKind::plain)
        return palette::brightText.withAlpha (0.95f);

    const auto target = kind == RingGeometry::MarkerKind::riseMix ? palette::riseLight : palette::fallLight;
    return juce::Colours::white.interpolatedWith (target, 0.72f)
        .withMultipliedBrightness (0.86f)
        .withMultipliedSaturation (1.3f);
}

//==============================================================================
TolvaneLookAndFeel::TolvaneLookAndFeel()
{
    setColour (juce::Slider::thumbColourId, palette::accent);
    setColour (juce::Slider::rotarySliderFillColourId, palette::sliderFill);
    setColour (juce::Slider::rotarySliderOutlineColourId, palette::outline);
    setColour (juce::PopupMenu::backgroundColourId, palette::face);
    setColour (juce::PopupMenu::textColourId, palette::brightText);
    setColour (juce::PopupMenu::headerTextColourId, palette::greyText);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, palette::accent.withAlpha (0.32f));
    setColour (juce::PopupMenu::highlightedTextColourId, palette::brightText);
}

void TolvaneLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                               bool shouldDrawAsHighlighted, bool shouldDrawAsDown)
{
    // Only a button whose component ID equals pillComponentId gets the pill; every other one keeps
    // the V4 background.
    if (button.getComponentID() != pillComponentId)
    {
        juce::LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, shouldDrawAsHighlighted, shouldDrawAsDown);
        return;
    }

    const auto b = button.getLocalBounds().toFloat();
    // Inset by half a pixel so the 1-pixel outline falls on pixel centres; jmax keeps a tiny
    // button from giving a negative size.
    const juce::Rectangle<float> r (b.getX() + 0.5f, b.getY() + 0.5f,
                                    juce::jmax (0.0f, b.getWidth() - 1.0f), juce::jmax (0.0f, b.getHeight() - 1.0f));
    // Half the height turns the short ends into full semicircles.
    const float corner = r.getHeight() * 0.5f;
    const auto amber = palette::updatePill;

    auto fill = amber.withAlpha (0.12f);
    if (shouldDrawAsHighlighted || shouldDrawAsDown)
        fill = fill.withMultipliedBrightness (1.12f);

    g.setColour (fill);
    g.fillRoundedRectangle (r, corner);
    g.setColour (amber.withAlpha (0.35f));
    g.drawRoundedRectangle (r, corner, 1.0f);
}

juce::Font TolvaneLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    if (button.getComponentID() == pillComponentId)
        return makeFont (12.0f, juce::Font::bold);
    return juce::LookAndFeel_V4::getTextButtonFont (button, buttonHeight);
}

void TolvaneLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& ed)
{
    g.setColour (ed.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 3.0f);
}

void TolvaneLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& ed)
{
    if (! ed.isEnabled())
        return;

    // Focus held by a child counts too; a read-only editor never shows the focused outline, which
    // is 2 pixels wide instead of 1.
    const bool focused = ed.hasKeyboardFocus (true) && ! ed.isReadOnly();
    g.setColour (ed.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, (float) width - 1.0f), juce::jmax (0.0f, (float) height - 1.0f),
                            3.0f, focused ? 2.0f : 1.0f);
}

void TolvaneLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const auto background = label.findColour (juce::Label::backgroundColourId);
    auto outline = label.findColour (juce::Label::outlineColourId);

    // With neither background nor outline set, the label falls back to the plain V2 drawing, so
    // only labels with one of these colours get rounded corners.
    if (background.isTransparent() && outline.isTransparent())
    {
        juce::LookAndFeel_V2::drawLabel (g, label);
        return;
    }

    const auto bounds = label.getLocalBounds().toFloat();
    g.setColour (background);
    g.fillRoundedRectangle (bounds, 3.0f);

    // While editing, the text editor shows the text, so none is drawn underneath.
    if (! label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);

        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        // The line count is how many font heights fit, at least one: a 30-pixel area with a
        // 14-pixel font allows 2 lines.
        g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                          juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());

        // A disabled label not being edited halves its outline as well as its text.
        outline = outline.withMultipliedAlpha (alpha);
    }
    // An enabled label being edited keeps its outline colour unchanged; a disabled one too.

    if (! outline.isTransparent())
    {
        g.setColour (outline);
        g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                juce::jmax (0.0f, bounds.getWidth() - 1.0f), juce::jmax (0.0f, bounds.getHeight() - 1.0f),
                                3.0f, 1.0f);
    }
}

void TolvaneLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float, float, juce::Slider& slider)
{
    // Two pixels of margin per side, then the smaller side less 4 more, at least 8, sets the
    // diameter, centred: 80 by 100 gives d = 72, R = 36, left = x + 4 and top = y + 14.
    const float fw = juce::jmax (0.0f, (float) width - 4.0f);
    const float fh = juce::jmax (0.0f, (float) height - 4.0f);
    const float d = juce::jmax (8.0f, juce::jmin (fw, fh) - 4.0f);
    const float R = d / 2.0f;
    const float left = (float) x + 2.0f + fw / 2.0f - R;
    const float top = (float) y + 2.0f + fh / 2.0f - R;
    const float cx = left + R, cy = top + R;

    g.setColour (palette::face);
    g.fillEllipse (left, top, d, d);

    // With the 7-pixel stroke, the arc's outer edge lies 0.75 pixels inside the disc edge.
    const float A = R - 3.5f - 0.75f;

    // The level disc is painted over the face and under the arcs.
    if (&slider == ringKnob)
        drawLevelChangeDisplay (g, cx, cy, R);

    const juce::PathStrokeType stroke (7.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const bool enabled = slider.isEnabled();

    juce::Path track;
    // The angles come from arcStart and arcEnd, not from the slider's own rotary parameters.
    track.addCentredArc (cx, cy, A, A, 0.0f, arcStart, arcEnd, true);
    g.setColour (palette::outline.withAlpha (enabled ? 0.52f : 0.28f));
    g.strokePath (track, stroke);

    juce::Path value;
    // sliderPos is a 0-to-1 proportion, so the value arc covers that fraction of arcSpan from
    // arcStart.
    value.addCentredArc (cx, cy, A, A, 0.0f, arcStart, arcStart + sliderPos * arcSpan, true);
    g.setColour (enabled ? palette::accent : palette::accent.withAlpha (0.35f));
    g.strokePath (value, stroke);
}

void TolvaneLookAndFeel::drawLevelChangeDisplay (juce::Graphics& g, float cx, float cy, float R)
{
    const auto ring = computeRingGeometry (cx, cy, R, ringMax, ringMin, ringAverage);
    const int w = ring.w, u = ring.u, v = ring.v;

    // The centre line is drawn even when no slice or marker is.
    g.setColour (palette::outline.withAlpha (0.65f));
    g.drawLine ((float) (u - w), (float) v, (float) (u + w), (float) v, 1.0f);

    const auto disc = juce::Rectangle<float> ((float) (u - w), (float) (v - w), (float) (2 * w), (float) (2 * w));
    // Clipping the whole disc to a strip c pixels tall above or below the centre leaves a circular
    // segment; c under 1 draws nothing, and the saved state restores the clip.
    auto fillSlice = [&] (int c, bool up, juce::Colour colour)
    {
        if (c < 1)
            return;
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (up ? juce::Rectangle<int> (u - w, v - c, 2 * w, c) : juce::Rectangle<int> (u - w, v, 2 * w, c));
        g.setColour (colour);
        g.fillEllipse (disc);
    };

    // Each light slice is never taller than its dark one and paints over it, so the light colour
    // marks the part beyond 12.
    fillSlice (ring.riseDark, true, palette::riseDark.withAlpha (0.55f));
    fillSlice (ring.riseLight, true, palette::riseLight.withAlpha (0.8f));
    fillSlice (ring.fallDark, false, palette::fallDark.withAlpha (0.55f));
    fillSlice (ring.fallLight, false, palette::fallLight.withAlpha (0.8f));

    if (ring.marker != RingGeometry::MarkerKind::none)
    {
        juce::Graphics::ScopedSaveState save (g);
        // The 3-pixel marker line spans the disc's bounding square, so it is clipped to the circle
        // to stay inside the rim.
        juce::Path clip;
        clip.addEllipse (disc);
        g.reduceClipRegion (clip, juce::AffineTransform());
        g.setColour (ringMarkerColour (ring.marker));
        g.drawLine ((float) (u - w), (float) ring.markerY, (float) (u + w), (float) ring.markerY, 3.0f);
    }
}

juce::Label* TolvaneLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The slider takes ownership of the returned label.
    auto* l = new SliderValueLabel (&slider);
    l->setJustificationType (juce::Justification::centred);
    l->setKeyboardType (juce::TextInputTarget::decimalKeyboard);

    // The label's own colour lookups do not see colours set on the slider, so each text box colour
    // is copied onto it once, when the box is built.
    const bool bar = isLinearBar (slider);
    l->setColour (juce::Label::textColourId, slider.findColour (juce::Slider::textBoxTextColourId));
    // On a linear bar the text sits over the bar, so the label has no background and its editor
    // only a 70% opaque one.
    l->setColour (juce::Label::backgroundColourId,
                  bar ? palette::transparent : slider.findColour (juce::Slider::textBoxBackgroundColourId));
    l->setColour (juce::Label::outlineColourId, slider.findColour (juce::Slider::textBoxOutlineColourId));
    l->setColour (juce::TextEditor::textColourId, slider.findColour (juce::Slider::textBoxTextColourId));
    l->setColour (juce::TextEditor::backgroundColourId,
                  slider.findColour (juce::Slider::textBoxBackgroundColourId).withAlpha (bar ? 0.7f : 1.0f));
    l->setColour (juce::TextEditor::outlineColourId, slider.findColour (juce::Slider::textBoxOutlineColourId));
    l->setColour (juce::TextEditor::highlightColourId, slider.findColour (juce::Slider::textBoxHighlightColourId));

    if (getCurrentColourScheme() == getGreyColourScheme() && bar)
        l->setColour (juce::Label::textColourId, juce::Colours::black.withAlpha (0.7f));

    return l;
}

void TolvaneLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    const auto area = button.getActiveArea();
    const auto o = button.getTabbedButtonBar().getOrientation();
    const bool front = button.getToggleState();
    const bool active = isMouseOver || isMouseDown;
    const bool enabled = button.isEnabled();
    // Without an installed query no tab is drawn bypassed.
    const bool bypassed = tabBypassQuery != nullptr && tabBypassQuery (button.getIndex());

    // One-pixel lines on the tab's outer edge and on its trailing edge, right for horizontal tabs
    // and bottom for vertical ones, separating neighbours; jmin keeps an empty area empty.
    auto fillEdges = [&] (juce::Colour colour)
    {
        auto r = area;
        juce::Rectangle<int> outer, trailing;
        switch (o)
        {
            case juce::TabbedButtonBar::TabsAtTop:    outer = r.removeFromTop (juce::jmin (1, r.getHeight())); break;
            case juce::TabbedButtonBar::TabsAtBottom: outer = r.removeFromBottom (juce::jmin (1, r.getHeight())); break;
            case juce::TabbedButtonBar::TabsAtLeft:   outer = r.removeFromLeft (juce::jmin (1, r.getWidth())); break;
            case juce::TabbedButtonBar::TabsAtRight:  outer = r.removeFromRight (juce::jmin (1, r.getWidth())); break;
        }
        if (o == juce::TabbedButtonBar::TabsAtTop || o == juce::TabbedButtonBar::TabsAtBottom)
            trailing = r.removeFromRight (juce::jmin (1, r.getWidth()));
        else
            trailing = r.removeFromBottom (juce::jmin (1, r.getHeight()));

        g.setColour (colour);
        g.fillRect (outer);
        g.fillRect (trailing);
    };

    // A 2-pixel accent bar on the edge facing the content, opposite the outer edge.
    auto fillAccent = [&] (juce::Colour colour)
    {
        auto r = area;
        juce::Rectangle<int> bar;
        switch (o)
        {
            case juce::TabbedButtonBar::TabsAtTop:    bar = r.removeFromBottom (juce::jmin (2, r.getHeight())); break;
            case juce::TabbedButtonBar::TabsAtBottom: bar = r.removeFromTop (juce::jmin (2, r.getHeight())); break;
            case juce::TabbedButtonBar::TabsAtLeft:   bar = r.removeFromRight (juce::jmin (2, r.getWidth())); break;
            case juce::TabbedButtonBar::TabsAtRight:  bar = r.removeFromLeft (juce::jmin (2, r.getWidth())); break;
        }
        g.setColour (colour);
        g.fillRect (bar);
    };

    const auto textArea = button.getTextArea().toFloat();
    const bool sideways = o == juce::TabbedButtonBar::TabsAtLeft || o == juce::TabbedButtonBar::TabsAtRight;
    const float length = sideways ? textArea.getHeight() : textArea.getWidth();
    const float depth = sideways ? textArea.getWidth() : textArea.getHeight();

    // Text is laid out horizontally in a length-by-depth box at the origin, then moved onto the
    // tab; sideways tabs turn a quarter, left ones reading bottom to top from the bottom-left
    // corner.
    juce::AffineTransform t;
    if (o == juce::TabbedButtonBar::TabsAtLeft)
        t = juce::AffineTransform::rotation (-1.5707964f).translated (textArea.getX(), textArea.getBottom());
    else if (o == juce::TabbedButtonBar::TabsAtRight)
        t = juce::AffineTransform::rotation (1.5707964f).translated (textArea.getRight(), textArea.getY());
    else
        t = juce::AffineTransform::translation (textArea.getX(), textArea.getY());

    juce::TextLayout layout;

    if (! bypassed)
    {
        const auto bkg = button.getTabBackgroundColour();
        // The front tab is tinted 18% towards the accent and brightened; back tabs are half
        // transparent and brighten slightly on hover.
        auto fill = front ? bkg.interpolatedWith (palette::accent, 0.18f).brighter (0.1f) : bkg.withMultipliedAlpha (0.5f);
        if (! front && active)
            fill = fill.brighter (0.06f);
        g.setColour (fill);
        g.fillRect (area);

        fillEdges (button.findColour (juce::TabbedButtonBar::tabOutlineColourId));
        if (front)
            fillAccent (palette::accent);

        // Text alpha goes by state, disabled first, then hover, then front; a text colour set on
        // the bar overrides it, failing that one set on this look-and-feel.
        auto col = bkg.contrasting (1.0f).withMultipliedAlpha (! enabled ? 0.3f : active ? 1.0f : front ? 0.95f : 0.6f);
        const int colourId = front ? juce::TabbedButtonBar::frontTextColourId : juce::TabbedButtonBar::tabTextColourId;
        auto& bar = button.getTabbedButtonBar();
        if (bar.isColourSpecified (colourId))
            col = bar.findColour (colourId);
        else if (isColourSpecified (colourId))
            col = findColour (colourId);

        juce::LookAndFeel_V3::createTabTextLayout (button, length, depth, col, layout);
    }
    else
    {
        // Bypassed tabs ignore the tab's background colour and mix face, outline and window
        // colours, the front tab a little more opaque.
        const auto c1 = palette::face.withAlpha (front ? 0.52f : 0.4f).interpolatedWith (palette::outline.withAlpha (0.1f), 0.25f);
        const auto c2 = palette::window.withAlpha (0.92f).interpolatedWith (c1, front ? 0.38f : 0.58f);
        auto fill = c1.interpolatedWith (c2, front ? 0.18f : 0.42f);
        if (active)
            fill = fill.brighter (0.05f);
        g.setColour (fill);
        g.fillRect (area);

        fillEdges (palette::outline.withAlpha (! enabled ? 0.2f : front ? 0.5f : 0.38f));
        if (front)
            fillAccent (palette::accent.withAlpha (enabled ? 0.55f : 0.35f));

        float alpha = ! enabled ? 0.28f : front ? 0.68f : 0.48f;
        if (active)
            alpha = juce::jmin (1.0f, alpha + 0.2f);

        // Italic at 54% of the text depth, trimmed, centred and grey, unlike the normal tab text
        // layout.
        auto font = makeFont (depth * 0.54f, juce::Font::italic);
        font.setUnderline (false);

        juce::AttributedString s;
        s.setJustification (juce::Justification::centred);
        s.append (button.getButtonText().trim(), font, palette::greyText.withMultipliedAlpha (alpha));
        layout.createLayout (s, length);
    }

    juce::Graphics::ScopedSaveState save (g);
    g.addTransform (t);
    layout.draw (g, juce::Rectangle<float> (length, depth));
}
