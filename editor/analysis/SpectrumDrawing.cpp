#include "editor/analysis/SpectrumDrawing.h"

#include "editor/analysis/DisplayRate.h"
#include "editor/look/FontOptions.h"
#include "editor/look/TolvanePalette.h"

#include <cmath>
#include <limits>

namespace
{
constexpr float dbSpan = 72.0f;

juce::Font dbLabelFont()
{
    return makeFont (10.5f);
}

// The pixel column of every bin of a spectrum for one geometry (-1: above the scale), kept per
// thread. Two geometries are kept, so the large panel and the EQ backdrop, painted in turn, do not
// rebuild each other's.
struct BinColumns
{
    int fftSize = 0;
    double rate = 0.0;
    float x0 = 0.0f, width = -1.0f, fTop = 0.0f;
    size_t gridSize = 0;
    std::vector<int> column;
    juce::uint32 lastUse = 0;

    bool matches (int n, double r, float x, float w, float top, size_t g) const
    {
        return fftSize == n && rate == r && x0 == x && width == w && fTop == top && gridSize == g;
    }
};

const std::vector<int>& binColumnsFor (int fftSize, double rate, float x0, float width, int columns,
                                       const FrequencyGrid& grid)
{
    thread_local std::array<BinColumns, 2> slots;
    thread_local juce::uint32 useCounter = 0;

    const float fTop = grid.back();
    const size_t gridCount = grid.size();
    ++useCounter;
    for (auto& s : slots)
    {
        if (s.matches (fftSize, rate, x0, width, fTop, gridCount))
        {
            s.lastUse = useCounter;
            return s.column;
        }
    }

    auto& s = slots[0].lastUse <= slots[1].lastUse ? slots[0] : slots[1];
    const int half = fftSize / 2;
    const float usable = width > 1.0f ? width - 1.0f : 0.0f;
    s.column.assign ((size_t) half, -1);
    for (int i = 1; i < half; ++i)
    {
        const float f = (float) ((double) i * rate / (double) fftSize);
        if (! (std::isfinite (f) && f > 0.0f && f <= fTop * 1.01f))
            continue;
        const float x = usable > 0.0f ? x0 + frequencyToGridIndex (f, grid) / (float) (gridCount - 1) * usable : x0;
        s.column[(size_t) i] = juce::jlimit (0, columns - 1, (int) std::floor (x - x0));
    }
    s.fftSize = fftSize;
    s.rate = rate;
    s.x0 = x0;
    s.width = width;
    s.fTop = fTop;
    s.gridSize = gridCount;
    s.lastUse = useCounter;
    return s.column;
}
} // namespace

//==============================================================================
float normaliseToRange (float x, float lo, float hi)
{
    const float r = hi - lo;
    if (std::isfinite (x) && r > 0.0f && r > juce::jmax (hi * 1e-4f, 1e-20f))
        return juce::jlimit (0.0f, 1.0f, (x - lo) / r);
    return 0.0f;
}

float spectrumValueToY (const SpectrumScale& scale, float magnitude)
{
    if (! scale.decibelScale)
        return normaliseToRange (magnitude, scale.minMagnitude, scale.maxMagnitude);

    if (! std::isfinite (magnitude) || magnitude <= 0.0f)
        return 0.0f;
    const float db = 20.0f * std::log10 (juce::jmax (magnitude, 1e-12f));
    return juce::jlimit (0.0f, 1.0f, (db - (scale.topDb - dbSpan)) / dbSpan);
}

//==============================================================================
void computeSpectrumPolyline (std::vector<juce::Point<float>>& points, juce::Rectangle<float> area,
                              const std::vector<float>& spectrum, int fftSize, double sampleRate, bool decibelScale,
                              const FrequencyGrid& grid)
{
    points.clear();
    const int half = fftSize / 2;
    if (fftSize < 4 || ! juce::isPowerOfTwo (fftSize) || (int) spectrum.size() < half)
        return;

    const double rate = validDisplayRate (sampleRate);

    float maxMagnitude = 1e-12f, minMagnitude = std::numeric_limits<float>::infinity();
    for (int i = 1; i < half; ++i)
    {
        const float v = spectrum[(size_t) i];
        if (std::isfinite (v))
        {
            maxMagnitude = juce::jmax (maxMagnitude, v);
            minMagnitude = juce::jmin (minMagnitude, v);
        }
    }
    if (std::isinf (minMagnitude) || maxMagnitude < minMagnitude)
        minMagnitude = maxMagnitude;

    const float x0 = area.getX(), top = area.getY(), bottom = area.getBottom();
    const float height = bottom - top;
    const float usable = area.getWidth() > 1.0f ? area.getWidth() - 1.0f : 0.0f;
    auto yOf = [&] (float v) { return juce::jlimit (top, bottom, (1.0f - v) * height + top); };

    const int gridCount = (int) grid.size();
    if (gridCount < 2)
    {
        // No frequency axis: bins spread linearly, every eighth one.
        for (int k = 0; k <= half / 8; ++k)
        {
            const int j = juce::jlimit (1, half - 1, 8 * k);
            points.emplace_back ((float) (8 * k) / (float) half * area.getWidth() + x0,
                                 yOf (normaliseToRange (spectrum[(size_t) j], minMagnitude, maxMagnitude)));
        }
        return;
    }

    const float topDb = juce::jmax (20.0f * std::log10 (juce::jmax (maxMagnitude, 1e-12f)), -48.0f);
    const SpectrumScale scale { decibelScale, topDb, minMagnitude, maxMagnitude };
    // Each pixel column keeps its loudest bin. The height is monotonic in the magnitude, so the
    // loudest finite magnitude of a column gives its height (a column of none but non-finite bins
    // lies at the bottom).
    const int columns = juce::jmax (1, (int) std::ceil (area.getWidth()));
    const auto& binColumn = binColumnsFor (fftSize, rate, x0, area.getWidth(), columns, grid);
    thread_local std::vector<float> colMax, colRaw, smoothed;
    colMax.assign ((size_t) columns, -1.0f);
    colRaw.assign ((size_t) columns, -std::numeric_limits<float>::infinity());
    smoothed.assign ((size_t) columns, -1.0f);

    for (int i = 1; i < half; ++i)
    {
        const int c = binColumn[(size_t) i];
        if (c < 0)
            continue;
        colMax[(size_t) c] = 0.0f;   // the column holds a bin
        const float v = spectrum[(size_t) i];
        if (v > colRaw[(size_t) c] && std::isfinite (v))
            colRaw[(size_t) c] = v;
    }
    for (int c = 0; c < columns; ++c)
    {
        if (colMax[(size_t) c] < 0.0f)
            continue;
        if (std::isinf (colRaw[(size_t) c]))
            colRaw[(size_t) c] = 0.0f;
        else
            colMax[(size_t) c] = spectrumValueToY (scale, colRaw[(size_t) c]);
    }

    // 1-2-1 smoothing over the columns that hold a bin. A peak keeps its own height: a local
    // maximum (at least as high as each neighbour that holds a bin) that stands clear of the
    // columns three away (peakClearance above the higher of them, or they hold no bin). Three, not
    // two: where the bins lie 1.5 to 2 px apart, a tone's neighbouring bin (-6 dB or less below it)
    // lands two columns away, and the tone would be averaged down by up to 19 dB. Averaged with
    // neighbours at the floor, a tone's column would be drawn up to 36 dB low, and the frame's
    // loudest bin would miss the top edge that the dB scale puts it on; the small local maxima of
    // noise stay smoothed, so a noise floor is drawn as smoothly as by the plain 1-2-1 average.
    const auto heightAt = [&] (int c) { return c >= 0 && c < columns ? colMax[(size_t) c] : -1.0f; };
    for (int c = 0; c < columns; ++c)
    {
        const float own = colMax[(size_t) c];
        if (own < 0.0f)
            continue;
        float sum = 2.0f * own, weight = 2.0f;
        bool localMaximum = true;
        for (int nb : { c - 1, c + 1 })
        {
            if (const float h = heightAt (nb); h >= 0.0f)
            {
                sum += h;
                weight += 1.0f;
                localMaximum = localMaximum && own >= h;
            }
        }
        const bool clear = own - juce::jmax (heightAt (c - peakClearanceDistance), heightAt (c + peakClearanceDistance)) >= spectrumPeakClearance;
        smoothed[(size_t) c] = localMaximum && clear ? own : sum / weight;
    }

    int lastDrawn = -1;
    for (int c = 0; c < columns; ++c)
    {
        if (smoothed[(size_t) c] >= 0.0f)
        {
            points.emplace_back (x0 + (float) c + 0.5f, yOf (smoothed[(size_t) c]));
            lastDrawn = c;
        }
    }

    if (lastDrawn >= 0)
    {
        const float xEnd = usable > 0.0f ? x0 + frequencyToGridIndex (grid.back(), grid) / (float) (gridCount - 1) * usable : x0;
        points.emplace_back (xEnd, yOf (spectrumValueToY (scale, colRaw[(size_t) lastDrawn])));
    }
}

void drawSpectrum (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<float>& spectrum, int fftSize,
                   double sampleRate, juce::Colour colour, bool decibelScale, float thickness)
{
    drawSpectrum (g, area, spectrum, fftSize, sampleRate, sampleRate, colour, decibelScale, thickness);
}

void drawSpectrum (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<float>& spectrum, int fftSize,
                   double sampleRate, double axisRate, juce::Colour colour, bool decibelScale, float thickness)
{
    const double rate = validDisplayRate (sampleRate);
    const FrequencyGridRef grid = getFrequencyGrid (validDisplayRate (axisRate));   // held for the whole drawing

    thread_local std::vector<juce::Point<float>> points;
    thread_local juce::Path path;
    computeSpectrumPolyline (points, area, spectrum, fftSize, rate, decibelScale, *grid);
    if (points.empty())
        return;

    path.clear();
    path.preallocateSpace (3 * ((int) points.size() + 1));
    path.startNewSubPath (points.front());
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo (points[i]);

    g.setColour (colour);
    // Bevelled joints: at these thicknesses they look like rounded ones, and on a jagged trace
    // (noise, a dense spectrum) they cost a quarter of the time.
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::beveled, juce::PathStrokeType::rounded));
}

//==============================================================================
SpectrumDbLabels computeSpectrumDbLabels (juce::Rectangle<float> labelStrip, juce::Rectangle<float> plot,
                                          bool decibelScale)
{
    SpectrumDbLabels labels;
    if (labelStrip.getWidth() < 6.0f || plot.getHeight() < 10.0f)
        return labels;

    const int topLimit = juce::roundToInt (plot.getY()) + 6;
    const int bottomLimit = juce::roundToInt (plot.getBottom()) - 6;
    int lastY = 0;
    for (int level = 0; level >= -72; level -= 12)
    {
        const float p = decibelScale ? juce::jlimit (0.0f, 1.0f, 1.0f - (float) level / -dbSpan)
                                     : std::pow (10.0f, (float) level / 20.0f);
        const int y = juce::roundToInt ((1.0f - p) * plot.getHeight() + plot.getY());
        if (y < topLimit || y > bottomLimit)
            continue;
        if (labels.count > 0 && y - lastY <= 14)
            continue;
        labels.items[(size_t) labels.count++] = { level, y };
        lastY = y;
    }
    return labels;
}

int spectrumDbLabelStripWidth()
{
    const auto font = dbLabelFont();
    float widest = 0.0f;
    for (int level = 0; level >= -72; level -= 12)
        widest = juce::jmax (widest, font.getStringWidthFloat (juce::String (level) + " dB"));
    return (int) std::ceil (widest) + 2;
}

void drawSpectrumDbGrid (juce::Graphics& g, juce::Rectangle<float> labelStrip, juce::Rectangle<float> plot,
                         bool decibelScale)
{
    const auto labels = computeSpectrumDbLabels (labelStrip, plot, decibelScale);
    if (labels.count == 0)
        return;

    g.setFont (dbLabelFont());
    g.setColour (palette::greyText.withAlpha (0.76f));
    const int x = juce::roundToInt (labelStrip.getX());
    const int w = juce::jmax (1, juce::roundToInt (labelStrip.getWidth()));
    for (int i = 0; i < labels.count; ++i)
    {
        const auto& l = labels.items[(size_t) i];
        g.drawText (juce::String (l.level) + " dB", juce::Rectangle<int> (x, l.y - 6, w, 12),
                    juce::Justification::centredRight, true);
    }
}

//==============================================================================
juce::Rectangle<float> scopeFrameInnerArea (juce::Rectangle<float> area, juce::Rectangle<float>& titleArea,
                                            float bottomReserve)
{
    auto inner = area.reduced (11.0f);
    inner.setSize (juce::jmax (0.0f, inner.getWidth()), juce::jmax (0.0f, inner.getHeight()));
    titleArea = inner.removeFromTop (juce::jmin (inner.getHeight(), 18.0f));
    inner.removeFromTop (juce::jmin (inner.getHeight(), 5.0f));
    if (bottomReserve > 0.0f)
        inner.removeFromBottom (juce::jmin (inner.getHeight(), bottomReserve));
    return inner;
}

juce::Rectangle<float> drawScopeFrame (juce::Graphics& g, juce::Rectangle<float> area, juce::Rectangle<float>& titleArea,
                                       float bottomReserve)
{
    const auto inner = scopeFrameInnerArea (area, titleArea, bottomReserve);

    // The panel's colour only around the inner area, which is filled next: painted 30 times a
    // second, the overdraw of a full fill is most of a frame's cost.
    thread_local juce::Path ring;
    ring.clear();
    ring.addRoundedRectangle (area, 10.0f);
    ring.addRoundedRectangle (inner, 7.0f);
    ring.setUsingNonZeroWinding (false);
    g.setColour (palette::panel);
    g.fillPath (ring);
    g.setColour (palette::outline);
    g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, juce::jmax (area.getWidth() - 1.0f, 0.0f),
                            juce::jmax (area.getHeight() - 1.0f, 0.0f), 10.0f, 1.0f);

    g.setColour (palette::window);
    g.fillRoundedRectangle (inner, 7.0f);
    g.setColour (palette::displayEdge);
    g.drawRoundedRectangle (inner, 7.0f, 1.0f);
    return inner;
}

juce::Font legendFont()
{
    return makeFont (10.0f);
}

float drawLegend (juce::Graphics& g, juce::Rectangle<float> titleArea, const std::vector<LegendItem>& items)
{
    LegendLayout layout;
    return drawLegend (g, titleArea, items, layout);
}

float drawLegend (juce::Graphics& g, juce::Rectangle<float> titleArea, const std::vector<LegendItem>& items,
                  LegendLayout& layout)
{
    const auto font = legendFont();
    const auto sameItems = [&]
    {
        if (layout.items.size() != items.size())
            return false;
        for (size_t i = 0; i < items.size(); ++i)
            if (layout.items[i].text != items[i].text || layout.items[i].colour != items[i].colour)
                return false;
        return true;
    };
    if (layout.letters.size() != items.size() || layout.area != titleArea || ! sameItems())
    {
        // Each letter placed as a left-centred text in a box 2 px wider than the letter.
        layout.area = titleArea;
        layout.items = items;
        layout.letters.assign (items.size(), {});
        float x = titleArea.getX();
        for (size_t i = 0; i < items.size(); ++i)
        {
            const auto text = items[i].text.toUpperCase();
            for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            {
                const auto letter = juce::String::charToString (*p);
                const float w = font.getStringWidthFloat (letter);
                juce::GlyphArrangement placed;
                placed.addCurtailedLineOfText (font, letter, 0.0f, 0.0f, w + 2.0f, false);
                placed.justifyGlyphs (0, placed.getNumGlyphs(), x, titleArea.getY(), w + 2.0f, titleArea.getHeight(),
                                      juce::Justification::centredLeft);
                layout.letters[i].addGlyphArrangement (placed);
                x += w + 1.3f;
            }
        }
        layout.end = x;
    }

    g.setFont (font);
    for (size_t i = 0; i < items.size(); ++i)
    {
        g.setColour (items[i].colour);
        layout.letters[i].draw (g);
    }
    return layout.end;
}
