#pragma once

#include <juce_graphics/juce_graphics.h>

// Every colour of the editor. The look-and-feel and each component take their colours from here,
// so one change re-colours the whole window; no component keeps a colour value of its own.
namespace palette
{
// Surfaces, from the back to the front.
inline const juce::Colour window { 0xff1c1c1e };    // the editor's background
inline const juce::Colour panel { 0xff2c2c2e };     // the top panel, buttons and boxes at rest
inline const juce::Colour face { 0xff323234 };      // knob faces, meter wells, pressed buttons, menus
inline const juce::Colour outline { 0xff38383a };   // edges, knob tracks, separators

// Text.
inline const juce::Colour brightText { 0xfff5f5f7 };
inline const juce::Colour greyText { 0xff98989d };   // captions, the byline, inactive tab names

// Accents.
inline const juce::Colour accent { 0xff9b6ec6 };       // knob values, the front tab, menu highlight
inline const juce::Colour sliderFill { 0xff3b6fa0 };   // the fill of sliders drawn by the stock look
inline const juce::Colour transparent { 0x00000000 };

// The "Update available" pill.
inline const juce::Colour updatePill { 0xffff9f0a };   // its fill and edge, drawn translucent
inline const juce::Colour updateText { 0xffffd60a };

// The level-change display inside the threshold knob: level rises above the zero line, falls below.
inline const juce::Colour riseDark { 0xff3f9e5f };
inline const juce::Colour riseLight { 0xffa5e8ba };
inline const juce::Colour fallDark { 0xffb84a44 };
inline const juce::Colour fallLight { 0xffff5f52 };

// The input and output meters: a green gradient up to 0 dB, a red one above it.
inline const juce::Colour meterLowBottom { 0xff14532d };
inline const juce::Colour meterLowTop { 0xff86efac };
inline const juce::Colour meterOverBottom { 0xffb04242 };
inline const juce::Colour meterOverTop { 0xffffcdd2 };

// The EQ graphs: the 0 dB line and label, and one hue per band (saturation 0.58, brightness 0.93).
inline const juce::Colour eqZeroLine { 0xff3b6fa0 };
inline juce::Colour eqBand (int band)
{
    constexpr float hues[8] = { 0.92f, 0.62f, 0.52f, 0.76f, 0.42f, 0.56f, 0.82f, 0.97f };
    return juce::Colour::fromHSV (hues[band < 0 ? 0 : (band > 7 ? 7 : band)], 0.58f, 0.93f, 1.0f);
}

// The brand mark's drawn stand-in, used when its drawing cannot be read.
inline const juce::Colour brandStem { 0xff2e7d32 };
inline const juce::Colour brandBody { 0xffe53935 };
inline const juce::Colour brandEdge { 0xffb71c1c };
inline const juce::Colour brandShine { 0xfff48fb1 };
} // namespace palette
