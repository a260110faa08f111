/*
 * Maps frequency to x through the frequency grid's index scale, places band nodes, picks the dB
 * grid step, and splits a panel into its plot and band strip and the strip into control bounds. A
 * frequency becomes a fractional grid index, and the indexes are spread evenly over the usable
 * width, so the axis follows whatever spacing the grid has. The strip layout takes the slope list
 * from the right first. It then fills the left from the same remaining width, so on a narrow strip
 * the last controls, Q first, shrink to nothing.
 */
#include "editor/eq/EqGraphGeometry.h"

namespace
{
// Like jlimit, but a band narrower than nothing (lo above hi) gives lo instead of asserting.
float keepWithin (float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}
} // namespace

float EqPlotGeometry::frequencyToX (float f, const FrequencyGrid& grid) const
{
    const int count = (int) grid.size();
    const float usable = usableWidth();
    // With fewer than two grid points, or no usable width, there is nothing to interpolate, so
    // every frequency lands on the curve's left edge.
    if (count < 2 || usable <= 0.0f)
        return curveLeft();

    f = keepWithin (f, grid.front(), grid.back());
    // Example: with 5 grid points and 400 px usable, a frequency at grid index 2 lands at
    // curveLeft + 2 / 4 * 400 = curveLeft + 200.
    return curveLeft() + frequencyToGridIndex (f, grid) / (float) (count - 1) * usable;
}

float EqPlotGeometry::xToFrequency (float x, const FrequencyGrid& grid) const
{
    const int count = (int) grid.size();
    // Without at least two grid points there is no scale, and 1000 Hz is returned for any x.
    if (count < 2)
        return 1000.0f;

    const float usable = usableWidth();
    if (usable <= 0.0f)
        return gridIndexToFrequency (0.0f, grid);
    // This is the inverse of frequencyToX: curveLeft gives index 0, and curveLeft + usable gives
    // index count - 1.
    return gridIndexToFrequency ((x - curveLeft()) / usable * (float) (count - 1), grid);
}

juce::Point<float> EqPlotGeometry::nodePosition (const EqBandSettings& band, const FrequencyGrid& grid) const
{
    const float x = frequencyToX (band.freqHz, grid);
    if (isLowOrHighPass (band.type))
        return { x, bottom() - juce::jlimit (0.0f, 1.0f, range() / span()) * plot.getHeight() };
    // A gain beyond ±range is still drawn inside the plot, because gainToY itself is unclamped.
    return { x, keepWithin (gainToY (band.gainDb), plot.getY() + 1.0f, bottom() - 16.0f) };
}

juce::Point<float> EqPlotGeometry::nodeHitPosition (const EqBandSettings& band, const FrequencyGrid& grid) const
{
    // Pass types are hit at 0 dB, where they are drawn, and go through the same clamp as gain
    // types.
    const float g = isLowOrHighPass (band.type) ? 0.0f : band.gainDb;
    return { frequencyToX (band.freqHz, grid), keepWithin (gainToY (g), plot.getY() + 1.0f, bottom() - 16.0f) };
}

float dbGridStep (float range)
{
    // Example: a range of 6 gives 2 dB rows, and a range of 12 gives 3 dB rows.
    return range <= 5.0f ? 1.0f : (range <= 9.0f ? 2.0f : 3.0f);
}

EqPanelAreas computeEqPanelAreas (juce::Rectangle<int> bounds)
{
    auto r = bounds;
    r.removeFromLeft (8);
    r.removeFromRight (11);
    r.removeFromTop (2);
    r.removeFromBottom (6);
    EqPanelAreas a;
    // Example: 400 x 200 bounds lose the margins to 381 x 192; the bottom 29 px become the strip
    // and the plot keeps 163 px.
    a.strip = r.removeFromBottom (29);
    a.plot = r.toFloat();
    return a;
}

EqStripLayout computeEqStripLayout (juce::Rectangle<int> strip, EqBandType type, bool slopeOnly)
{
    EqStripLayout L;
    L.gainShown = ! isLowOrHighPass (type);

    const int y = strip.getY() + 3;
    // The controls are inset 3 px top and bottom, and the height never goes negative on a very
    // short strip.
    const int h = juce::jmax (0, strip.getHeight() - 6);
    int rest = strip.getWidth();
    int right = strip.getRight();

    // Each piece is clamped to the width still left, so once that runs out the following pieces
    // get zero width.
    const auto takeRight = [&] (int width)
    {
        const int w = juce::jmax (0, juce::jmin (rest, width));
        rest -= w;
        right -= w;
        return juce::Rectangle<int> (right, y, w, h);
    };

    // Only Low-pass and High-pass get a slope list, placed after a 5 px right margin.
    if (isLowOrHighPass (type) && strip.getWidth() > 5)
    {
        takeRight (5);
        // Example: a 600 px strip gives W = 100, and any width is held within 86..122.
        const int W = juce::jlimit (86, 122, strip.getWidth() / 6);
        // The label is shown only on a wide strip that still leaves at least 50 px beside the
        // list.
        const bool wide = strip.getWidth() >= (L.gainShown ? 615 : 530) && rest >= W + 50;
        if (wide)
        {
            L.slopeCombo = takeRight (W);
            takeRight (5);
            L.slopeLabel = takeRight (40);
            L.slopeLabelShown = true;
        }
        else
        {
            // Without a label the list still asks for at least 60 px, but takeRight cuts it to the
            // width left.
            L.slopeCombo = takeRight (juce::jmax (60, juce::jmin (W, juce::jmax (1, rest))));
        }
    }

    int x = strip.getX();
    const auto takeLeft = [&] (int width)
    {
        const int w = juce::jmax (0, juce::jmin (rest, width));
        rest -= w;
        x += w;
        return juce::Rectangle<int> (x - w, y, w, h);
    };

    // These take from the same remaining width as the slope list, in this left-to-right order.
    L.typeCombo = takeLeft (118);
    takeLeft (5);
    L.freqLabel = takeLeft (38);
    L.freqField = takeLeft (64);
    takeLeft (5);
    L.noteLabel = takeLeft (42);
    L.noteField = takeLeft (54);
    takeLeft (5);
    if (L.gainShown)
    {
        L.gainLabel = takeLeft (34);
        L.gainField = takeLeft (52);
        takeLeft (5);
    }
    // Slope-only bands get no Q pair.
    if (! slopeOnly)
    {
        L.qLabel = takeLeft (20);
        L.qField = takeLeft (62);
    }
    return L;
}
