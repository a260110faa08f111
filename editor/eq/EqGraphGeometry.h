#pragma once

// Geometry of one EQ graph panel, as pure functions: the plot and band-strip areas, the mapping of
// gain and frequency to pixels, node positions, the dB rows and the band strip's controls.

#include "editor/eq/FrequencyGrid.h"
#include "engine/EqFilters.h"

#include <juce_graphics/juce_graphics.h>

// The plot: a dB scale 38 px wide at its left, the curves to its right.
struct EqPlotGeometry
{
    juce::Rectangle<float> plot;
    float dbRange = 12.0f;   // clamped to 2..24 by every reader

    static constexpr float dbScaleWidth = 38.0f;

    float right() const { return plot.getRight(); }
    float bottom() const { return plot.getBottom(); }
    float range() const { return juce::jlimit (2.0f, 24.0f, dbRange); }
    float span() const { return juce::jmax (2.0f * range(), 1e-6f); }

    float curveLeft() const { return juce::jmin (plot.getX() + dbScaleWidth, right() - 32.0f); }
    float usableWidth() const
    {
        const float d = right() - curveLeft();
        return d > 1.0f ? d - 1.0f : 0.0f;
    }

    // +range at the top edge of the plot, -range at its bottom edge; not clamped.
    float gainToY (float gainDb) const { return bottom() - (gainDb + range()) / span() * plot.getHeight(); }

    float frequencyToX (float f, const FrequencyGrid& grid) const;
    float xToFrequency (float x, const FrequencyGrid& grid) const;

    // Where a band's node is drawn: gain types at their gain (kept between 1 px below the plot top and
    // 16 px above its bottom), Low-pass and High-pass on the 0 dB line.
    juce::Point<float> nodePosition (const EqBandSettings& band, const FrequencyGrid& grid) const;
    // Where a band's node is hit: as drawn, every type kept inside the same band.
    juce::Point<float> nodeHitPosition (const EqBandSettings& band, const FrequencyGrid& grid) const;

    bool isInDbScale (juce::Point<float> p) const
    {
        return plot.contains (p) && p.x - plot.getX() < dbScaleWidth;
    }
};

// The levels of the dB grid and labels: a step of 1 dB up to a range of 5, 2 dB up to 9, else 3 dB;
// y is the pixel row of each level.
struct EqDbRow
{
    float level;
    int y;
    bool line;    // a grid line is drawn (rows 7 px below the top to 17 px above the bottom)
    bool label;   // a label is drawn (7 px from either edge)
};
float dbGridStep (float range);
// Calls fn (row) for each level from -range to +range; lines only when the dB scale is 14 px or wider.
template <typename Fn>
void forEachDbRow (const EqPlotGeometry& geo, Fn&& fn)
{
    const float R = geo.range();
    const float step = dbGridStep (R);
    const int iy = juce::roundToInt (geo.plot.getY());
    const int ih = juce::roundToInt (geo.plot.getHeight());
    const bool linesFit = juce::roundToInt (geo.curveLeft() - geo.plot.getX()) >= 14;

    for (float m = std::ceil (-R / step) * step; m <= R + 1e-4f; m += step)
    {
        const int y = juce::roundToInt (geo.bottom() - juce::jlimit (0.0f, 1.0f, (m + R) / geo.span()) * geo.plot.getHeight());
        fn (EqDbRow { m, y, linesFit && y >= iy + 7 && y <= iy + ih - 17, y >= iy + 7 && y <= iy + ih - 7 });
    }
}

// The panel's two areas for its size: the plot above, the band strip (29 px) below.
struct EqPanelAreas
{
    juce::Rectangle<float> plot;
    juce::Rectangle<int> strip;
};
EqPanelAreas computeEqPanelAreas (juce::Rectangle<int> bounds);

// The band strip's controls for the selected band's type. Bounds of controls that do not apply are
// empty, except the gain pair, which keeps its old bounds (gainShown false) while hidden.
struct EqStripLayout
{
    juce::Rectangle<int> typeCombo, freqLabel, freqField, noteLabel, noteField, gainLabel, gainField, qLabel, qField,
        slopeCombo, slopeLabel;
    bool gainShown = false;
    bool slopeLabelShown = false;
};
EqStripLayout computeEqStripLayout (juce::Rectangle<int> strip, EqBandType type, bool slopeOnly);
