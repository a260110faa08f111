#pragma once

#include "editor/eq/FrequencyGrid.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

// Drawing shared by the spectrum panel, the oscilloscope panel and the EQ graph's backdrop: the
// spectrum curve over the logarithmic frequency grid (dB or linear scale), its dB labels, and the
// rounded panel frame with its coloured title row. Message thread only.

// One coloured piece of a panel title.
struct LegendItem
{
    juce::String text;
    juce::Colour colour;
};

// How a magnitude maps to a height: dB (topDb at the top, 72 dB below it at the bottom) or linear
// between the frame's smallest and largest magnitude.
struct SpectrumScale
{
    bool decibelScale = true;
    float topDb = 0.0f;
    float minMagnitude = 0.0f;
    float maxMagnitude = 0.0f;
};

// (x - lo) / (hi - lo) clamped to 0..1; 0 when x is not finite or the range is too narrow.
float normaliseToRange (float x, float lo, float hi);

// Height of a magnitude in 0..1 (0 = bottom of the plot, 1 = top). Non-finite magnitudes give 0.
float spectrumValueToY (const SpectrumScale& scale, float magnitude);

// How far (as a fraction of the plot's height: 6 dB of the dB scale) a local maximum of the columns must
// stand above the columns peakClearanceDistance away to keep its own height through the smoothing.
inline constexpr float spectrumPeakClearance = 6.0f / 72.0f;
inline constexpr int peakClearanceDistance = 3;

// The curve of one spectrum (fftSize / 2 magnitudes at sampleRate) in area: one point per pixel
// column that holds a bin (its loudest, lightly smoothed with its neighbours unless it is a peak
// that stands clear of them, which keeps its height) and a closing point at
// the right end of the scale. Empty when nothing can be drawn.
void computeSpectrumPolyline (std::vector<juce::Point<float>>& points, juce::Rectangle<float> area,
                              const std::vector<float>& spectrum, int fftSize, double sampleRate, bool decibelScale,
                              const FrequencyGrid& grid);

// Strokes that curve in colour. A rate of 1 or less counts as 48000.
void drawSpectrum (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<float>& spectrum, int fftSize,
                   double sampleRate, juce::Colour colour, bool decibelScale, float thickness);
// The same over the frequency axis of another rate (a graph whose axis follows the processing rate,
// behind which a spectrum captured at an earlier rate is drawn): the bins are placed by the
// frequencies they hold at sampleRate, on the grid of axisRate.
void drawSpectrum (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<float>& spectrum, int fftSize,
                   double sampleRate, double axisRate, juce::Colour colour, bool decibelScale, float thickness);

// The dB labels of a spectrum plot: which of 0, -12 .. -72 dB are drawn, and at which y.
struct SpectrumDbLabel
{
    int level = 0;
    int y = 0;
};

struct SpectrumDbLabels
{
    std::array<SpectrumDbLabel, 7> items {};
    int count = 0;
};

SpectrumDbLabels computeSpectrumDbLabels (juce::Rectangle<float> labelStrip, juce::Rectangle<float> plot,
                                          bool decibelScale);

// Width that the widest dB label needs in its font, plus 2 px.
int spectrumDbLabelStripWidth();

void drawSpectrumDbGrid (juce::Graphics& g, juce::Rectangle<float> labelStrip, juce::Rectangle<float> plot,
                         bool decibelScale);

// Geometry of a scope frame in area: the inner display area (returned) and the title row above it.
juce::Rectangle<float> scopeFrameInnerArea (juce::Rectangle<float> area, juce::Rectangle<float>& titleArea,
                                            float bottomReserve);

// Fills the panel and its inner display area with their frames; returns the inner area.
juce::Rectangle<float> drawScopeFrame (juce::Graphics& g, juce::Rectangle<float> area, juce::Rectangle<float>& titleArea,
                                       float bottomReserve);

// The title row: each item upper-cased in its colour, letter by letter with 1.3 px extra advance.
// Returns the x after the last letter.
float drawLegend (juce::Graphics& g, juce::Rectangle<float> titleArea, const std::vector<LegendItem>& items);

// A title row's letters as placed, kept by a panel that draws the same title every frame; laid out
// again when the area or the items change.
struct LegendLayout
{
    juce::Rectangle<float> area;
    std::vector<LegendItem> items;
    std::vector<juce::GlyphArrangement> letters;   // one arrangement per item
    float end = 0.0f;
};

float drawLegend (juce::Graphics& g, juce::Rectangle<float> titleArea, const std::vector<LegendItem>& items,
                  LegendLayout& layout);

// The font of the legend's letters.
juce::Font legendFont();

// Text given as UTF-8 bytes (titles with an em dash): a plain char literal would be read as ASCII.
inline juce::String utf8Text (const char* utf8)
{
    return juce::String (juce::CharPointer_UTF8 (utf8));
}
