/*
 * Builds and caches the EQ frequency axis: a short linear run from 1 to 10 Hz, then logarithmic
 * points up to a top derived from the rate. It maps frequencies to fractional grid indices and
 * back by interpolating between neighbouring points. getFrequencyGrid hands out shared const grids
 * from a four-slot cache, so a caller keeps reading the vector it was given even after its slot is
 * reused. drawFrequencyAxisLabels puts decade lines and labels at the grid index of each
 * frequency, so they line up with where the graph draws it.
 */
#include "editor/eq/FrequencyGrid.h"

#include "editor/look/FontOptions.h"
#include "editor/look/TolvanePalette.h"
#include "engine/EqFilters.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// A non-finite or non-positive rate falls back to 48 kHz, so a NaN rate never reaches the log
// maths below.
double effectiveRate (double rate)
{
    return (std::isfinite (rate) && rate > 0.0) ? rate : 48000.0;
}

// Index of the first grid value not below f, at most the last index.
int lowerBoundIndex (const FrequencyGrid& grid, float f)
{
    const auto it = std::lower_bound (grid.begin(), grid.end(), f);
    // A frequency above the last point is clamped to the last index instead of end().
    return juce::jmin ((int) (it - grid.begin()), (int) grid.size() - 1);
}
} // namespace

FrequencyGrid buildFrequencyGrid (double rate)
{
    rate = effectiveRate (rate);
    const float nyquist = (float) (juce::jmax (rate, 1.0) * 0.5);

    // A node drag reaches the same top as the band strip's edits.
    float top = juce::jmin (96000.0f, eqBandFrequencyLimit (rate));
    // A non-finite limit or one under 10 Hz falls back to 100 Hz or the Nyquist, whichever is
    // lower.
    if (! std::isfinite (top) || top < 10.0f)
        top = juce::jmin (100.0f, nyquist);

    FrequencyGrid grid;

    if (top > 10.0f)
    {
        const double logTop = std::log10 ((double) top);
        // 48 points per octave above 10 Hz: a top of 20480 Hz spans 11 octaves, which gives 528
        // points.
        const int count = juce::jmax (2, (int) std::ceil (std::log2 ((double) top / 10.0) * 48.0));
        // logPoint spaces the points evenly in log10, from 10 Hz at i = 0 to top at i = count - 1.
        const auto logPoint = [&] (int i) { return std::pow (10.0, 1.0 + (logTop - 1.0) * (double) i / (double) (count - 1)); };

        const double step = logPoint (1) - logPoint (0);
        // The linear run's spacing matches the first log gap, so point density does not jump at 10
        // Hz.
        const int linearCount = juce::jmax (2, (int) std::ceil (10.0 / step));

        grid.reserve ((size_t) (linearCount + count));
        for (int j = 0; j < linearCount; ++j)
            grid.push_back ((float) (1.0 + 9.0 * (double) j / (double) (linearCount - 1)));
        for (int i = 0; i < count; ++i)
            grid.push_back ((float) logPoint (i));
    }
    else
    {
        // Reached only when top is at most 10 Hz: a single linear run from 1 Hz to top with at
        // least 8 points; jmax with 1.01 keeps the log positive.
        const int count = juce::jmax (8, (int) std::ceil (std::log (juce::jmax (1.01, (double) top)) * 48.0 / std::log (2.0)));
        grid.reserve ((size_t) count);
        for (int i = 0; i < count; ++i)
            grid.push_back ((float) (1.0 + ((double) top - 1.0) * (double) i / (double) (count - 1)));
    }
    return grid;
}

FrequencyGridRef getFrequencyGrid (double rate)
{
    struct Entry
    {
        double rate = 0.0;
        FrequencyGridRef grid;
    };
    // Four slots are replaced in turn, and an evicted grid lives on while any caller still holds
    // its pointer. The cache is plain statics, so it is used from one thread.
    static std::array<Entry, 4> cache;
    static size_t nextSlot = 0;

    rate = effectiveRate (rate);
    for (auto& e : cache)
        if (e.grid != nullptr && std::abs (e.rate - rate) <= 5e-4)
            return e.grid;

    auto& slot = cache[nextSlot];
    nextSlot = (nextSlot + 1) % cache.size();
    slot.rate = rate;
    slot.grid = std::make_shared<const FrequencyGrid> (buildFrequencyGrid (rate));
    return slot.grid;
}

float frequencyToGridIndex (float f, const FrequencyGrid& grid)
{
    const int count = (int) grid.size();
    // Writing ! (f > grid[0]) also sends NaN to index 0.
    if (count < 2 || ! (f > grid[0]))
        return 0.0f;

    int hi = count - 1;
    if (f >= grid[(size_t) hi])
        return (float) hi;

    int lo = 0;
    // Binary search for the lo and hi with grid[lo] <= f < grid[hi].
    while (hi - lo > 1)
    {
        const int mid = (lo + hi) / 2;
        if (f >= grid[(size_t) mid])
            lo = mid;
        else
            hi = mid;
    }
    // Neighbouring points can be equal, since 10 Hz ends the linear run and also starts the log
    // run; the floor keeps the division finite.
    const float gap = juce::jmax (grid[(size_t) hi] - grid[(size_t) lo], 1e-12f);
    // Between points 100 and 110, f = 105 gives lo + 0.5.
    return (float) lo + (f - grid[(size_t) lo]) / gap;
}

float gridIndexToFrequency (float index, const FrequencyGrid& grid)
{
    const int count = (int) grid.size();
    if (count == 0)
        return 1.0f;
    if (count == 1)
        return grid[0];

    if (std::isnan (index))
        index = 0.0f;   // an infinite index lies beyond an end and is clamped to it
    index = juce::jlimit (0.0f, (float) (count - 1), index);
    const int i = (int) std::floor (index);
    // After the clamp, only index count - 1 reaches here, so below this i + 1 is always a valid
    // neighbour.
    if (i >= count - 1)
        return grid[(size_t) (count - 1)];

    const float t = index - (float) i;
    return grid[(size_t) i] + (grid[(size_t) i + 1] - grid[(size_t) i]) * t;
}

void drawFrequencyAxisLabels (juce::Graphics& g, juce::Rectangle<float> area, juce::Rectangle<int> labelArea,
                              const FrequencyGrid& grid, int labelBottomOffset)
{
    const int count = (int) grid.size();
    if (count < 2)
        return;

    const float x0 = area.getX();
    // U is the drawable width; points are spread evenly by index, so the axis is linear in index
    // and not in frequency.
    const float U = area.getWidth() > 1.0f ? area.getWidth() - 1.0f : 0.0f;
    const float lineTop = area.getY() + 1.0f;
    const float lineBottom = area.getY() + area.getHeight() - 16.0f;
    const float fTop = grid.back();

    const auto xOfIndex = [&] (int i) { return U > 0.0f ? x0 + (float) i / (float) (count - 1) * U : x0; };
    const auto drawLine = [&] (float x)
    {
        if (lineBottom > lineTop)
            g.drawVerticalLine (juce::roundToInt (x), lineTop, lineBottom);
    };

    struct Major { float f; const char* text; };
    static constexpr Major majors[] = { { 10.0f, "10" }, { 20.0f, "20" }, { 100.0f, "100" },
                                        { 1000.0f, "1k" }, { 10000.0f, "10k" }, { 20000.0f, "20k" } };

    // Room for the six majors plus 8 multiples in each of four decades, so numUsed cannot pass the
    // array's end.
    std::array<int, 6 + 4 * 8> usedIndices {};
    size_t numUsed = 0;
    const auto used = [&] (int i) { return std::find (usedIndices.begin(), usedIndices.begin() + (long) numUsed, i) != usedIndices.begin() + (long) numUsed; };

    g.setFont (makeFont (11.0f));
    const auto textColour = palette::greyText.withAlpha (0.58f);
    const auto majorLine = palette::outline.withAlpha (0.32f);
    const int labelY = labelArea.getY() + labelArea.getHeight() - labelBottomOffset;

    for (const auto& m : majors)
    {
        // A major above the grid's top is skipped, for example 20k on a grid that stops near 16
        // kHz.
        if (m.f > fTop + 1.0f)
            continue;
        // Each major is drawn at the first grid point not below its frequency.
        const int i = lowerBoundIndex (grid, m.f);
        usedIndices[numUsed++] = i;
        const float x = xOfIndex (i);
        g.setColour (textColour);
        g.drawText (m.text, juce::Rectangle<int> (juce::roundToInt (x - 18.0f), labelY, 36, 12),
                    juce::Justification::centredBottom, true);
        g.setColour (majorLine);
        drawLine (x);
    }

    g.setColour (palette::greyText.withAlpha (0.14f));
    for (float base : { 10.0f, 100.0f, 1000.0f, 10000.0f })
    {
        for (int mult = 2; mult <= 9; ++mult)
        {
            const float f = (float) mult * base;
            if (! (f > 0.0f && f <= fTop + 1.0f))
                continue;

            bool nearMajor = false;
            for (const auto& m : majors)
                nearMajor = nearMajor || std::abs (f - m.f) <= (m.f < 50.0f ? 0.05f : m.f * 1e-4f);
            if (nearMajor)
                continue;

            const int i = lowerBoundIndex (grid, f);
            // A minor line landing on an index already drawn, as at the crowded low end, is not
            // drawn again.
            if (used (i))
                continue;
            usedIndices[numUsed++] = i;
            drawLine (xOfIndex (i));
        }
    }
}
