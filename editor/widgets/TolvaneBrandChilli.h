#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The shapes of the drawn chilli that stands in when the vector drawing is missing.
struct ChilliFallbackShapes
{
    juce::Rectangle<float> inner;
    juce::Point<float> pivot;
    juce::Rectangle<float> stem;
    float stemCorner = 0.0f;
    juce::Rectangle<float> body;       // before rotation about the pivot
    float outlineThickness = 0.0f;
};

ChilliFallbackShapes chilliFallbackShapes (juce::Rectangle<float> area);

// The brand-mark SVG text embedded in the plug-in.
juce::String getBrandMarkSvgText();

// The chilli in the header: a left click opens the product menu (or, without a menu handler,
// the product page).
class TolvaneBrandChilli : public juce::Component, public juce::SettableTooltipClient
{
public:
    TolvaneBrandChilli();
    // Builds the mark from other SVG text (an unreadable text leaves it with the drawn chilli).
    explicit TolvaneBrandChilli (const juce::String& svgText);

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    bool hasDrawable() const { return logoDrawable != nullptr; }

    std::function<void()> onClick;

private:
    std::unique_ptr<juce::Drawable> logoDrawable;

    JUCE_DECLARE_NON_COPYABLE (TolvaneBrandChilli)
};
