// The spectrum and frame drawing: scale mapping by hand, the column reduction against a brute-force
// reference (linear scan of the grid, loudest bin per column), label positions worked by hand,
// and pixel probes of the frame.
#include "editor/analysis/AnalyzerWorker.h"
#include "editor/analysis/SpectrumDrawing.h"
#include "editor/look/FontOptions.h"
#include "engine/AnalyzerTap.h"
#include "support/ImagePixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// Non-finite values that the scale maps to 0 and the range computation skips.
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// The reference column reduction, written plainly: each bin's grid index by a linear scan, the
// loudest bin per pixel column, 1-2-1 smoothing over the filled columns except at local maxima
// that stand 6 dB above the columns three away, a closing point.
std::vector<juce::Point<float>> referencePolyline (juce::Rectangle<float> area, const std::vector<float>& s, int n,
                                                   double rate, bool db, const FrequencyGrid& grid, bool keepPeaks = true)
{
    // Bin 0 (DC) is skipped everywhere: every bin loop runs from 1 to n/2 - 1.
    const int half = n / 2;
    // hi starts at 1e-12, so an all-zero spectrum still has a positive top. lo starts at infinity
    // and takes hi if no finite bin lowered it.
    float hi = 1e-12f, lo = inf;
    for (int i = 1; i < half; ++i)
        if (std::isfinite (s[(size_t) i]))
        {
            hi = std::max (hi, s[(size_t) i]);
            lo = std::min (lo, s[(size_t) i]);
        }
    if (std::isinf (lo) || hi < lo)
        lo = hi;
    // The dB scale spans 72 dB down from the loudest bin, with its top never below -48 dB. hi = 1
    // gives 0 to -72 dB; hi = 1e-6 (-120 dB) gives -48 to -120, so that bin sits at the bottom.
    const float topDb = std::max (20.0f * std::log10 (std::max (hi, 1e-12f)), -48.0f);
    auto value = [&] (float m) -> float
    {
        if (! db)
        {
            const float r = hi - lo;
            // Linear maps [lo, hi] to 0..1. A range no wider than hi x 1e-4 (or 1e-20) counts as
            // flat and maps to 0, so a flat spectrum lies on the bottom in this scale.
            return (std::isfinite (m) && r > 0 && r > std::max (hi * 1e-4f, 1e-20f)) ? juce::jlimit (0.0f, 1.0f, (m - lo) / r) : 0.0f;
        }
        if (! std::isfinite (m) || m <= 0)
            return 0.0f;
        // Non-finite or non-positive magnitudes go to 0. With hi = 1, a magnitude of 10^(-36/20)
        // gives (-36 + 72) / 72 = 0.5.
        return juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (m) - (topDb - 72.0f)) / 72.0f);
    };
    // Gives the fractional position of f on the grid. The ends clamp to 0 and size - 1; in between
    // it is the cell index plus the linear fraction across the cell, and the max guards a
    // zero-width cell.
    auto gridIndex = [&] (float f)
    {
        if (f <= grid.front())
            return 0.0f;
        if (f >= grid.back())
            return (float) grid.size() - 1.0f;
        size_t i = 0;
        while (grid[i + 1] <= f)   // linear scan
            ++i;
        return (float) i + (f - grid[i]) / std::max (grid[i + 1] - grid[i], 1e-12f);
    };

    // There is one column per started pixel: a width of 462 gives 462 columns, 462.5 would give
    // 463. U is the x span from the first to the last pixel.
    const int columns = std::max (1, (int) std::ceil (area.getWidth()));
    const float U = area.getWidth() - 1.0f;
    std::vector<float> best ((size_t) columns, -1.0f), raw ((size_t) columns, 0.0f);
    for (int i = 1; i < half; ++i)
    {
        // A bin's frequency is i x rate / n. Bins more than 1% above the grid's top are dropped.
        const float f = (float) (i * rate / n);
        if (f > grid.back() * 1.01f)
            continue;
        const float x = area.getX() + gridIndex (f) / (float) (grid.size() - 1) * U;
        // A bin's column is the floor of its x offset, clamped into range.
        const int c = juce::jlimit (0, columns - 1, (int) std::floor (x - area.getX()));
        const float v = value (s[(size_t) i]);
        // best starts at -1, so any bin fills its column. The strict > keeps the lower bin on
        // ties, and its raw magnitude is kept for the closing point.
        if (v > best[(size_t) c])
        {
            best[(size_t) c] = v;
            raw[(size_t) c] = s[(size_t) i];
        }
    }
    std::vector<juce::Point<float>> points;
    int last = -1;
    for (int c = 0; c < columns; ++c)
    {
        // Columns no bin reached get no point and take no part in their neighbours' smoothing.
        if (best[(size_t) c] < 0)
            continue;
        const float own = best[(size_t) c];
        // Uses 1-2-1 weights: the column counts twice and each filled neighbour once, so a column
        // with no filled neighbours keeps its own value.
        float sum = 2 * own, w = 2;
        bool peak = true;   // a local maximum keeps its height
        if (c > 0 && best[(size_t) c - 1] >= 0) { sum += best[(size_t) c - 1]; w += 1; peak = peak && own >= best[(size_t) c - 1]; }
        if (c + 1 < columns && best[(size_t) c + 1] >= 0) { sum += best[(size_t) c + 1]; w += 1; peak = peak && own >= best[(size_t) c + 1]; }
        const float farLeft = c >= 3 ? best[(size_t) c - 3] : -1.0f;
        const float farRight = c + 3 < columns ? best[(size_t) c + 3] : -1.0f;
        // 6 dB is 6/72 of the normalised dB scale. A missing far column counts as -1, so a column
        // with neither column three away always passes this test.
        peak = peak && own - std::max (farLeft, farRight) >= 6.0f / 72.0f;   // it stands 6 dB clear
        // With keepPeaks false, plain smoothing applies everywhere; the noise test below uses that
        // as its baseline.
        const float h = peak && keepPeaks ? own : sum / w;
        const float y = juce::jlimit (area.getY(), area.getBottom(), (1 - h) * area.getHeight() + area.getY());
        points.emplace_back (area.getX() + c + 0.5f, y);
        last = c;
    }
    // The closing point sits at the last pixel, X + U, at the unsmoothed height of the last filled
    // column's loudest bin.
    if (last >= 0)
        points.emplace_back (area.getX() + U, juce::jlimit (area.getY(), area.getBottom(),
                                                             (1 - value (raw[(size_t) last])) * area.getHeight() + area.getY()));
    return points;
}

void expectSamePoints (const std::vector<juce::Point<float>>& a, const std::vector<juce::Point<float>>& b, const char* what)
{
    ASSERT_EQ (a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_NEAR (a[i].x, b[i].x, 1e-3f) << what << " point " << i;
        EXPECT_NEAR (a[i].y, b[i].y, 1e-3f) << what << " point " << i;
    }
}

// A plot 462 x 215 px at (49, 40); the first dB label case uses the same plot.
const juce::Rectangle<float> plotArea { 49.0f, 40.0f, 462.0f, 215.0f };
} // namespace

//==============================================================================
TEST (SpectrumScale, DecibelAndLinearMapping)
{
    // With the top at 0 dB, the 72 dB span maps -36 dB to 0.5 and -72 dB to 0, and -80 dB clamps
    // to 0.
    const SpectrumScale db { true, 0.0f, 0.0f, 1.0f };
    EXPECT_FLOAT_EQ (spectrumValueToY (db, 1.0f), 1.0f);
    EXPECT_NEAR (spectrumValueToY (db, std::pow (10.0f, -36.0f / 20.0f)), 0.5f, 1e-6f);
    EXPECT_NEAR (spectrumValueToY (db, std::pow (10.0f, -72.0f / 20.0f)), 0.0f, 1e-6f);
    EXPECT_EQ (spectrumValueToY (db, std::pow (10.0f, -80.0f / 20.0f)), 0.0f);
    for (float bad : { 0.0f, -1.0f, notANumber, inf })
        EXPECT_EQ (spectrumValueToY (db, bad), 0.0f) << bad;
    // A top of -12 dB moves the span to -12..-84, so -48 dB lies halfway.
    const SpectrumScale dbTop { true, -12.0f, 0.0f, 1.0f };
    EXPECT_NEAR (spectrumValueToY (dbTop, std::pow (10.0f, -48.0f / 20.0f)), 0.5f, 1e-6f);

    // Computes (v - lo) / (hi - lo), clamped to 0..1: 5 in [0, 10] gives 0.5 and 15 clamps to 1.
    EXPECT_FLOAT_EQ (normaliseToRange (5.0f, 0.0f, 10.0f), 0.5f);
    EXPECT_EQ (normaliseToRange (15.0f, 0.0f, 10.0f), 1.0f);
    EXPECT_EQ (normaliseToRange (10.0005f, 10.0f, 10.0009f), 0.0f);   // range within hi x 1e-4
    EXPECT_EQ (normaliseToRange (notANumber, 0.0f, 10.0f), 0.0f);
    EXPECT_EQ (normaliseToRange (1.0f, 2.0f, 2.0f), 0.0f);
    // Linear from 2 to 4, so 3 lies halfway.
    const SpectrumScale linear { false, 0.0f, 2.0f, 4.0f };
    EXPECT_FLOAT_EQ (spectrumValueToY (linear, 3.0f), 0.5f);
}

//==============================================================================
TEST (SpectrumColumns, MatchABruteForceReduction)
{
    // At 48 kHz and n = 16384, bins are 2.93 Hz apart.
    const int n = 16384;
    const double rate = 48000.0;
    const auto grid = getFrequencyGrid (rate);
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> dist (0.0f, 1.0f);

    struct Case { const char* what; std::vector<float> spectrum; };
    std::vector<Case> cases;
    {
        std::vector<float> s ((size_t) n / 2, 1e-7f);
        s[341] = 1.0f;   // about 1 kHz
        cases.push_back ({ "single loud bin", s });
    }
    cases.push_back ({ "flat", std::vector<float> ((size_t) n / 2, 1.0f) });
    cases.push_back ({ "zeros", std::vector<float> ((size_t) n / 2, 0.0f) });
    {
        std::vector<float> s ((size_t) n / 2);
        for (auto& v : s)
            v = std::pow (10.0f, -4.0f * dist (rng));
        // A NaN and an infinity must be left out of the range and mapped to 0 in both scales, as
        // the reference does.
        s[77] = notANumber;
        s[900] = inf;
        cases.push_back ({ "random with non-finite bins", s });
    }

    std::vector<juce::Point<float>> points;
    for (bool db : { true, false })
    {
        for (const auto& c : cases)
        {
            // points is reused across calls, so matching the reference's count proves the function
            // replaces the points rather than appending.
            computeSpectrumPolyline (points, plotArea, c.spectrum, n, rate, db, *grid);
            expectSamePoints (points, referencePolyline (plotArea, c.spectrum, n, rate, db, *grid), c.what);
        }
    }
}

TEST (SpectrumColumns, ShapeOfTheCurve)
{
    const int n = 16384;
    const auto grid = getFrequencyGrid (48000.0);
    std::vector<juce::Point<float>> points;

    // Flat in dB: a line along the top. Zeros: along the bottom, in both scales.
    computeSpectrumPolyline (points, plotArea, std::vector<float> ((size_t) n / 2, 1.0f), n, 48000.0, true, *grid);
    for (auto p : points)
        EXPECT_EQ (p.y, plotArea.getY());
    for (bool db : { true, false })
    {
        // Zeros: the dB scale gives 0 for m <= 0, and linear maps them to lo of the range [0,
        // 1e-12], which is also the bottom.
        computeSpectrumPolyline (points, plotArea, std::vector<float> ((size_t) n / 2, 0.0f), n, 48000.0, db, *grid);
        ASSERT_FALSE (points.empty());
        for (auto p : points)
            EXPECT_EQ (p.y, plotArea.getBottom());
    }

    // The loud bin's column is the highest point; the curve ends at the right end of the scale.
    std::vector<float> s ((size_t) n / 2, 1e-7f);
    s[341] = 1.0f;
    computeSpectrumPolyline (points, plotArea, s, n, 48000.0, true, *grid);
    // Bin 341 is about 999 Hz. Its x is computed by the same mapping the columns use, then snapped
    // to the centre of its column.
    const float x1k = plotArea.getX() + frequencyToGridIndex (341.0f * 48000.0f / n, *grid) / (float) (grid->size() - 1)
                                            * (plotArea.getWidth() - 1.0f);
    // end() - 1 leaves out the closing point, which stands at the last pixel rather than at a
    // column centre.
    auto highest = std::min_element (points.begin(), points.end() - 1, [] (auto a, auto b) { return a.y < b.y; });
    EXPECT_EQ (highest->x, std::floor (x1k - plotArea.getX()) + plotArea.getX() + 0.5f);
    // getRight() - 1 is X + (width - 1), the closing point's x.
    EXPECT_EQ (points.back().x, plotArea.getRight() - 1.0f);

    // At the low end the bins are sparser than the pixel columns: columns are skipped, and every
    // point keeps its column's centre.
    int skipped = 0;
    // A gap of more than 1.5 px between neighbouring points means at least one unfilled column
    // lies between them.
    for (size_t i = 1; i + 1 < points.size(); ++i)
        skipped += points[i].x - points[i - 1].x > 1.5f ? 1 : 0;
    EXPECT_GT (skipped, 10);
}

namespace
{
// What the analyser makes of a capture of sines (frequency, amplitude) at a processing rate: the
// averaged spectrum at the FFT length of that rate.
std::vector<float> analysedTones (std::initializer_list<std::pair<double, double>> tones, double rate, int& n)
{
    // n is returned through the reference so callers know the bin spacing. The capture is exactly
    // n + n/2 long, the least the averaged spectrum accepts.
    n = analyzerFftSizeForRate (rate);
    std::vector<float> samples ((size_t) (n + n / 2));
    for (size_t i = 0; i < samples.size(); ++i)
    {
        double v = 0.0;
        for (auto [f, a] : tones)
            v += a * std::sin (2.0 * juce::MathConstants<double>::pi * f * (double) i / rate + 0.3);
        samples[i] = (float) v;
    }
    std::vector<float> spectrum;
    computeAveragedSpectrum (samples.data(), (int) samples.size(), n, spectrum, nullptr, nullptr, nullptr);
    return spectrum;
}

// The height of the curve's point in the pixel column of frequency f.
float curveYAt (const std::vector<juce::Point<float>>& points, juce::Rectangle<float> area, const FrequencyGrid& grid, double f)
{
    // Uses the same mapping as the drawing: grid index to x, then the centre of that pixel column.
    // The search stops before the closing point.
    const float x = area.getX() + frequencyToGridIndex ((float) f, grid) / (float) (grid.size() - 1) * (area.getWidth() - 1.0f);
    const float centre = std::floor (x - area.getX()) + area.getX() + 0.5f;
    for (size_t i = 0; i + 1 < points.size(); ++i)
        if (points[i].x == centre)
            return points[i].y;
    // A missing column fails the test and returns the bottom edge.
    ADD_FAILURE() << "no point in the column of " << f << " Hz";
    return area.getBottom();
}

// How jagged a curve is: the mean height step from one point to the next.
float meanStep (const std::vector<juce::Point<float>>& points)
{
    // Takes the mean absolute y change between consecutive points, leaving the closing point out.
    // jmax keeps the divisor at least 1 when there are fewer than three points.
    double sum = 0.0;
    for (size_t i = 1; i + 1 < points.size(); ++i)
        sum += std::abs (points[i].y - points[i - 1].y);
    return (float) (sum / (double) juce::jmax<size_t> (1, points.size() - 2));
}
} // namespace

// The top edge is the frame's loudest bin: a pure tone's column reaches it, at every frequency
// (a sixth-octave sweep, so the tone meets every spacing of bins to pixel columns), rate, plot width
// and scale.
TEST (SpectrumColumns, APureToneReachesTheTopEdge)
{
    // The second plot has a fractional x and a smaller size, which shifts the columns against the
    // bins.
    const juce::Rectangle<float> plots[] = { plotArea, { 10.3f, 5.0f, 257.0f, 120.0f } };
    for (const double rate : { 44100.0, 384000.0 })
    {
        const auto grid = getFrequencyGrid (rate);
        // Steps a sixth of an octave from 30 Hz to below 16 kHz, 55 tones in all.
        for (double f = 30.0; f < 16000.0; f *= std::pow (2.0, 1.0 / 6.0))
        {
            int n = 0;
            const auto spectrum = analysedTones ({ { f, 0.25 } }, rate, n);
            for (const auto& plot : plots)
                for (const bool db : { true, false })
                {
                    std::vector<juce::Point<float>> points;
                    computeSpectrumPolyline (points, plot, spectrum, n, rate, db, *grid);
                    ASSERT_GT (points.size(), 2u);
                    float highest = plot.getBottom();   // the closing point aside
                    for (size_t i = 0; i + 1 < points.size(); ++i)
                        highest = std::min (highest, points[i].y);
                    // Allows one pixel of slack at the top edge.
                    EXPECT_LE (highest, plot.getY() + 1.0f)
                        << f << " Hz at " << rate << " Hz, " << plot.getWidth() << " px, " << (db ? "dB" : "linear");
                }
        }
    }
}

// Two tones 20 dB apart (each on a bin, so the window costs both the same) read 20 dB apart.
TEST (SpectrumColumns, TwoTonesReadTheirLevelDifference)
{
    // Factors 1 and 8 cover 48 kHz and 384 kHz. The tones go on bins 341 and 1707 of whatever FFT
    // size that rate gets.
    for (const double factor : { 1.0, 8.0 })
    {
        const double rate = 48000.0 * factor;
        const double binHz = rate / analyzerFftSizeForRate (rate);
        const double loud = 341.0 * binHz, soft = 1707.0 * binHz;   // about 1 kHz and 5 kHz
        int n = 0;
        const auto spectrum = analysedTones ({ { loud, 0.5 }, { soft, 0.05 } }, rate, n);
        const auto grid = getFrequencyGrid (rate);
        std::vector<juce::Point<float>> points;
        computeSpectrumPolyline (points, plotArea, spectrum, n, rate, true, *grid);
        // 72 dB over 215 px is 0.335 dB per pixel, so 20 dB is about 60 px, with 1.5 dB of slack.
        const float dbPerPixel = 72.0f / plotArea.getHeight();
        const float apart = (curveYAt (points, plotArea, *grid, soft) - curveYAt (points, plotArea, *grid, loud)) * dbPerPixel;
        EXPECT_NEAR (apart, 20.0f, 1.5f) << factor << "x";
    }
}

// A flat spectrum stays a straight line, and the noise floor stays smoothed: the curve of white
// noise is about as even as with the plain 1-2-1 smoothing everywhere.
TEST (SpectrumColumns, FlatAndNoisySpectraStaySmooth)
{
    const double rate = 48000.0;
    const int n = analyzerFftSizeForRate (rate);
    const auto grid = getFrequencyGrid (rate);
    std::vector<juce::Point<float>> points;
    // 0.01 (-40 dB) everywhere is itself the loudest bin, so every point, the closing one
    // included, sits on the top edge.
    computeSpectrumPolyline (points, plotArea, std::vector<float> ((size_t) n / 2, 0.01f), n, rate, true, *grid);
    for (auto p : points)
        EXPECT_EQ (p.y, plotArea.getY());

    std::mt19937 rng (11);
    std::normal_distribution<float> normal (0.0f, 0.3f);
    std::vector<float> noise ((size_t) (n + n / 2));
    for (auto& v : noise)
        v = normal (rng);
    std::vector<float> spectrum;
    computeAveragedSpectrum (noise.data(), (int) noise.size(), n, spectrum, nullptr, nullptr, nullptr);
    computeSpectrumPolyline (points, plotArea, spectrum, n, rate, true, *grid);
    // Keeping peaks at their height must not make the noise curve more than 5% more jagged than
    // the plain 1-2-1 reference.
    const float drawn = meanStep (points);
    const float plain = meanStep (referencePolyline (plotArea, spectrum, n, rate, true, *grid, false));
    std::printf ("white noise: mean step %.3f px drawn, %.3f px with plain smoothing\n", drawn, plain);
    EXPECT_LE (drawn, 1.05f * plain);
}

TEST (SpectrumColumns, BinsAboveTheScaleLeaveNoPoint)
{
    // At 8 kHz the grid stops at 3999 Hz; a 256-point frame at 16 kHz has bins up to 8 kHz.
    const auto grid = getFrequencyGrid (8000.0);
    std::vector<float> s (128, 0.0f);
    for (int i = 65; i < 128; ++i)   // above 1.01 x 3999 Hz
        s[(size_t) i] = 1.0f;
    std::vector<juce::Point<float>> points;
    // n = 256 at 16 kHz gives bins 62.5 Hz apart. Bin 64 (4000 Hz) is still under 1.01 x 3999 =
    // 4039 Hz, and bin 65 (4062.5 Hz) is the first dropped, so only zeros remain and the curve
    // lies on the bottom.
    computeSpectrumPolyline (points, plotArea, s, 256, 16000.0, true, *grid);
    ASSERT_FALSE (points.empty());
    for (auto p : points)
        EXPECT_EQ (p.y, plotArea.getBottom());
}

// n = 3 and n = 4095 are rejected, as is a 2047-value spectrum for n = 4096, which needs n/2 =
// 2048. The valid render shows the image can be drawn at all.
TEST (DrawSpectrum, DrawsNothingForInvalidFramesAndTreatsNoRateAs48k)
{
    auto render = [] (const std::vector<float>& s, int n, double rate)
    {
        juce::Image image (juce::Image::ARGB, 300, 120, true);
        juce::Graphics g (image);
        drawSpectrum (g, { 10, 10, 280, 100 }, s, n, rate, juce::Colours::white, true, 1.5f);
        return image;
    };
    std::vector<float> s (4096, 0.1f);
    s[100] = 1.0f;
    EXPECT_TRUE (tvtest::isBlank (render (s, 3, 48000)));
    EXPECT_TRUE (tvtest::isBlank (render (s, 4095, 48000)));
    EXPECT_TRUE (tvtest::isBlank (render (std::vector<float> (2047, 0.5f), 4096, 48000)));
    EXPECT_FALSE (tvtest::isBlank (render (s, 4096, 48000)));

    // A rate of 0 must draw exactly what 48 kHz draws, pixel for pixel.
    const auto atRate = render (s, 4096, 48000), noRate = render (s, 4096, 0);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ (atRate.getPixelAt (x, y).getARGB(), noRate.getPixelAt (x, y).getARGB()) << x << "," << y;
}

//==============================================================================
TEST (SpectrumDbLabels, PositionsAndSpacing)
{
    struct Case { juce::Rectangle<float> strip, plot; bool db; std::vector<std::pair<int, int>> expected; };
    // In dB a level sits at plot top + height x level / 72, rounded: 40 + 215 x 12/72 = 75.8 gives
    // 76, and -60 gives 219.2, so 219. In linear it sits at top + height x (1 - 10^(level/20)):
    // -12 dB is 0.251, giving 201.
    const Case cases[] = {
        { { 17, 40, 32, 232 }, { 49, 40, 462, 215 }, true, { { -12, 76 }, { -24, 112 }, { -36, 148 }, { -48, 183 }, { -60, 219 } } },
        { { 17, 40, 32, 232 }, { 49, 40, 462, 215 }, false, { { -12, 201 }, { -24, 241 } } },
        { { 0, 0, 32, 36 }, { 32, 0, 100, 36 }, true, { { -12, 6 }, { -48, 24 } } },
        { { 0, 0, 32, 9 }, { 32, 0, 100, 9 }, true, {} },
        { { 0, 0, 5, 200 }, { 5, 0, 100, 200 }, true, {} },
    };
    for (const auto& c : cases)
    {
        const auto labels = computeSpectrumDbLabels (c.strip, c.plot, c.db);
        ASSERT_EQ (labels.count, (int) c.expected.size()) << c.plot.toString() << " db " << c.db;
        for (int i = 0; i < labels.count; ++i)
        {
            EXPECT_EQ (labels.items[(size_t) i].level, c.expected[(size_t) i].first);
            EXPECT_EQ (labels.items[(size_t) i].y, c.expected[(size_t) i].second);
        }
    }
}

TEST (SpectrumDbLabels, TheStripFitsTheWidestLabel)
{
    const auto font = makeFont (10.5f);
    const int width = spectrumDbLabelStripWidth();
    // The strip is 2 to 3 px wider than the widest label, "-72 dB", at font size 10.5.
    EXPECT_GE ((float) width, font.getStringWidthFloat ("-72 dB") + 2.0f);
    EXPECT_LE ((float) width, font.getStringWidthFloat ("-72 dB") + 3.0f);

    // Drawn in that strip, "-12 dB" is the whole text, exactly as without an ellipsis.
    const juce::Rectangle<float> strip (0, 0, (float) width, 215), plot ((float) width, 0, 300, 215);
    juce::Image drawn (juce::Image::ARGB, width, 215, true), plain (juce::Image::ARGB, width, 215, true);
    {
        juce::Graphics g (drawn);
        drawSpectrumDbGrid (g, strip, plot, true);
    }
    {
        juce::Graphics g (plain);
        g.setFont (font);
        // The reference draws each label by hand, right-aligned in a 12 px band centred on its y
        // with no ellipsis. Any clipping in the real drawing would make the pixels differ.
        g.setColour (juce::Colour (0xff98989d).withAlpha (0.76f));
        const auto labels = computeSpectrumDbLabels (strip, plot, true);
        for (int i = 0; i < labels.count; ++i)
            g.drawText (juce::String (labels.items[(size_t) i].level) + " dB",
                        juce::Rectangle<int> (0, labels.items[(size_t) i].y - 6, width, 12), juce::Justification::centredRight, false);
    }
    int inked = 0;
    for (int y = 0; y < 215; ++y)
        for (int x = 0; x < width; ++x)
        {
            ASSERT_EQ (drawn.getPixelAt (x, y).getARGB(), plain.getPixelAt (x, y).getARGB()) << x << "," << y;
            inked += drawn.getPixelAt (x, y).isTransparent() ? 0 : 1;
        }
    // More than 50 inked pixels shows that labels were drawn at all.
    EXPECT_GT (inked, 50);
}

//==============================================================================
TEST (ScopeFrame, GeometryAndColours)
{
    struct Case { juce::Rectangle<float> area; float reserve; juce::Rectangle<float> inner, title; };
    // The inner area keeps an 11 px margin at the sides and bottom and starts 34 px down, below
    // the 18 px title band at y 11. Heights are 289 - 34 - 11 = 244 and 407 - 34 - 11 - 24 = 338
    // with the reserve.
    const Case cases[] = {
        { { 0, 0, 528, 289 }, 0, { 11, 34, 506, 244 }, { 11, 11, 506, 18 } },
        { { 0, 0, 528, 407 }, 24, { 11, 34, 506, 338 }, { 11, 11, 506, 18 } },
    };
    for (const auto& c : cases)
    {
        juce::Rectangle<float> title;
        EXPECT_EQ (scopeFrameInnerArea (c.area, title, c.reserve), c.inner);
        EXPECT_EQ (title, c.title);
    }
    juce::Rectangle<float> title;
    // An area smaller than the margins must still give sizes that are not negative.
    const auto tiny = scopeFrameInnerArea ({ 0, 0, 20, 20 }, title, 24);
    EXPECT_GE (tiny.getWidth(), 0.0f);
    EXPECT_GE (tiny.getHeight(), 0.0f);
    EXPECT_GE (title.getWidth(), 0.0f);
    EXPECT_GE (title.getHeight(), 0.0f);

    juce::Image image (juce::Image::ARGB, 528, 289, true);
    {
        juce::Graphics g (image);
        drawScopeFrame (g, { 0, 0, 528, 289 }, title, 0);
    }
    EXPECT_NE (image.getPixelAt (0, 0).getARGB(), 0xff2c2c2eu);   // rounded corner
    // (264, 150) lies in the inner area and (5, 150) in the 11 px margin; each has its own fixed
    // colour.
    EXPECT_EQ (image.getPixelAt (264, 150).getARGB(), 0xff1c1c1eu);
    EXPECT_EQ (image.getPixelAt (5, 150).getARGB(), 0xff2c2c2eu);
}

//==============================================================================
TEST (Legend, LettersAdvanceByTheirWidthPlusAnExtra)
{
    // A title read as ASCII would also make JUCE assert, which fails the test.
    const auto title = utf8Text ("Spectrum \xe2\x80\x94 ");
    // The three UTF-8 bytes must become the one character 0x2014: eight letters, space, dash and
    // space make 11.
    EXPECT_EQ (title.length(), 11);
    int dashes = 0, mojibake = 0;
    for (auto p = title.getCharPointer(); ! p.isEmpty(); ++p)
    {
        dashes += *p == 0x2014 ? 1 : 0;
        mojibake += *p == 0xe2 ? 1 : 0;
    }
    EXPECT_EQ (dashes, 1);
    EXPECT_EQ (mojibake, 0);

    const std::vector<LegendItem> items { { title, juce::Colours::grey }, { "Dry", juce::Colours::green },
                                          { " / ", juce::Colours::grey }, { "Processed", juce::Colours::red } };
    juce::Image image (juce::Image::ARGB, 300, 18, true);
    juce::Graphics g (image);
    // drawLegend returns the x at which drawing ended.
    const float end = drawLegend (g, { 11, 0, 280, 18 }, items);

    const auto font = makeFont (10.0f);
    // The expected end starts at 11 and adds each upper-cased character's own width at size 10
    // plus 1.3 px, character by character.
    float expected = 11.0f;
    for (const auto& item : items)
    {
        const auto upper = item.text.toUpperCase();
        for (int i = 0; i < upper.length(); ++i)
            expected += font.getStringWidthFloat (upper.substring (i, i + 1)) + 1.3f;
    }
    EXPECT_NEAR (end, expected, 1e-3f);
}

// A kept layout reused across calls must draw exactly what a fresh draw does after the area moves
// or an item's text, colour or count changes.
TEST (Legend, AKeptLayoutFollowsItsAreaAndItems)
{
    auto draw = [] (juce::Rectangle<float> area, const std::vector<LegendItem>& items, LegendLayout* kept)
    {
        juce::Image image (juce::Image::ARGB, 300, 40, true);
        juce::Graphics g (image);
        if (kept != nullptr)
            drawLegend (g, area, items, *kept);
        else
            drawLegend (g, area, items);
        return image;
    };
    LegendLayout kept;
    std::vector<LegendItem> items { { "Spectrum ", juce::Colours::grey }, { "Dry", juce::Colours::green } };
    juce::Rectangle<float> area (11, 0, 280, 18);
    // The first draw fills the kept layout for the original area and items.
    draw (area, items, &kept);

    area = { 30, 14, 250, 18 };
    EXPECT_TRUE (tvtest::samePixels (draw (area, items, &kept), draw (area, items, nullptr))) << "moved";
    items[1].text = "Wet";
    EXPECT_TRUE (tvtest::samePixels (draw (area, items, &kept), draw (area, items, nullptr))) << "new text";
    items[1].colour = juce::Colours::red;
    EXPECT_TRUE (tvtest::samePixels (draw (area, items, &kept), draw (area, items, nullptr))) << "new colour";
    items.push_back ({ " / L", juce::Colours::grey });
    EXPECT_TRUE (tvtest::samePixels (draw (area, items, &kept), draw (area, items, nullptr))) << "one more item";
}
