#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor describes its fonts by height and style, the way newer framework versions do with
// their font options. With this framework version a font's height is its pixel height (the
// classic metrics), so a plain juce::Font of the same height and style draws the same text.
// Every font of the editor is made here.
inline juce::Font makeFont (float height, int styleFlags = juce::Font::plain)
{
    return juce::Font (height, styleFlags);
}

// Width of a text in a font, rounded up to whole pixels as the layout needs it.
inline int textWidth (const juce::Font& font, const juce::String& text)
{
    return font.getStringWidth (text);
}

// The font slanted. Where its family has no italic face but an oblique one (DejaVu, the usual
// default on Linux), the oblique face is asked for by its style name: the framework would otherwise
// fall back to the upright face.
inline juce::Font makeItalic (const juce::Font& font)
{
    const auto italic = font.italicised();
    if (auto face = font.getTypefacePtr())
    {
        const auto styles = juce::Font::findAllTypefaceStyles (face->getName());
        const juce::String weight (font.isBold() ? "Bold " : "");
        if (! styles.contains (weight + "Italic", true) && styles.contains (weight + "Oblique", true))
            return italic.withTypefaceStyle (weight + "Oblique");
    }
    return italic;
}
