// The waveform functions of the scope displays against independent references: the analytic sine
// for interpolation, alignment and peaks, brute-force searches and column extremes, and the
// window and level rules worked by hand.
#include "editor/analysis/DisplayClock.h"
#include "editor/analysis/Waveform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr int historyLength = 131072;

// sin (2 pi (f i + phase)) for i = 0 .. n-1, f in cycles per sample.
std::vector<float> sine (int n, double f, double phase, float amplitude = 1.0f)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (twoPi * (f * i + phase));
    return x;
}

// Circular distance of two phases in cycles.
double cycleDistance (double a, double b)
{
    const double d = std::fmod (std::abs (a - b), 1.0);
    return juce::jmin (d, 1.0 - d);
}

// The position of the last drawn sample of a window (its end, shifted).
double windowEndPosition (const AlignedWindow& w)
{
    return (double) w.endIndex - 1.0 + (double) w.fraction;
}

struct FakeClock
{
    FakeClock() { displayclock::now = [] { return current; }; }
    ~FakeClock() { displayclock::now = displayclock::systemNow; }
    static inline juce::uint32 current = 0;
};

// The points of a path (every start, line and close counts one).
int countPathElements (const juce::Path& path, std::vector<juce::Point<float>>* points = nullptr)
{
    int n = 0;
    for (juce::Path::Iterator it (path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
        {
            ++n;
            if (points != nullptr)
                points->emplace_back (it.x1, it.y1);
        }
    }
    return n;
}
} // namespace

//==============================================================================
TEST (WindowClamp, FiveToFiveHundredMillisecondsWithinTheHistory)
{
    struct Case { double rate; int samples; int expected; };
    const Case cases[] = {
        { 48000, 100, 240 }, { 48000, 480, 480 }, { 48000, 30000, 24000 }, { 768000, 200000, 131072 },
        { 768000, 1000, 3840 }, { 8000, 10, 40 }, { 8000, 5000, 4000 }, { 100, 1, 16 }, { 100, 100, 50 },
        { 44100, 1, 220 }, { 44100, 100000, 22050 }, { 96000, 100, 480 }, { 96000, 60000, 48000 },
        { 0, 480, 480 },   // a panel that has seen no rate yet passes 48000
        { 1, 100, 240 }, { std::nan (""), 100000, 24000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (clampWindowSamples (c.samples, c.rate), c.expected) << c.rate << " Hz, " << c.samples;
}

TEST (WindowClamp, LabelsShowOneDecimalFromTenMilliseconds)
{
    EXPECT_EQ (formatWindowLength (480, 48000), "10.0 ms");
    EXPECT_EQ (formatWindowLength (240, 48000), "5.00 ms");
    EXPECT_EQ (formatWindowLength (131072, 768000), "170.7 ms");
    EXPECT_EQ (formatWindowLength (600, 48000), "12.5 ms");
}

//==============================================================================
TEST (Sinc, EveryPhaseSumsToOne)
{
    const float* table = getSincTable();
    for (int phase = 0; phase < 512; ++phase)
    {
        double sum = 0.0;
        for (int k = 0; k < 6; ++k)
            sum += table[phase * 6 + k];
        EXPECT_NEAR (sum, 1.0, 1e-6) << "phase " << phase;
    }
}

TEST (Sinc, IntegerPositionsReturnTheSampleItself)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (64);
    for (auto& v : x)
        v = dist (rng);
    x[20] = 0.0f;
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (interpolateSinc (x.data(), 0, 63, (float) i), x[(size_t) i]) << i;
}

TEST (Sinc, FractionalPositionsFollowASlowSine)
{
    // Six-tap Lanczos (a = 3) is within 5.3e-3 of a sine at 0.05 of the rate (worked in double over
    // all 512 phases); the phase step of 1/512 sample adds up to 2 pi 0.05 / 512 = 6.1e-4.
    const double f = 0.05;
    const auto x = sine (200, f, 0.1);
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> where (10.0, 190.0);
    for (int i = 0; i < 500; ++i)
    {
        const double p = where (rng);
        EXPECT_NEAR (interpolateSinc (x.data(), 0, 199, (float) p), std::sin (twoPi * (f * p + 0.1)), 6e-3) << p;
    }
}

TEST (Sinc, EdgesRepeatTheEdgeSample)
{
    const std::vector<float> x { 0.7f, -0.2f, 0.4f, 0.9f, -0.5f, 0.3f };
    // The same samples with the first one written out twice more in front: no clamping needed.
    const std::vector<float> padded { 0.7f, 0.7f, 0.7f, -0.2f, 0.4f, 0.9f, -0.5f, 0.3f };
    EXPECT_FLOAT_EQ (interpolateSinc (x.data(), 0, 5, 0.5f), interpolateSinc (padded.data(), 0, 7, 2.5f));
    const std::vector<float> paddedEnd { 0.7f, -0.2f, 0.4f, 0.9f, -0.5f, 0.3f, 0.3f, 0.3f, 0.3f };
    EXPECT_FLOAT_EQ (interpolateSinc (x.data(), 0, 5, 4.25f), interpolateSinc (paddedEnd.data(), 0, 8, 4.25f));
}

//==============================================================================
TEST (PeakOfRange, CrestBetweenSamplesIsFoundOnBothSides)
{
    // A crest half-way between two samples: the plain maximum is cos (pi f) below it.
    const double f = 0.02;
    for (float sign : { 1.0f, -1.0f })
    {
        auto x = sine (400, f, 0.25 - 100.5 * f, 0.8f);   // crest at i = 100.5
        for (auto& v : x)
            v *= sign;
        float plain = 0.0f;
        for (int i = 80; i < 120; ++i)
            plain = juce::jmax (plain, std::abs (x[(size_t) i]));
        const float peak = peakOfRange (x.data(), 400, 80, 40);
        EXPECT_NEAR (peak, 0.8f, 1e-3f) << sign;
        EXPECT_GE (peak, plain);
        EXPECT_LT (plain, 0.8f - 1e-4f);   // the crest really lies between samples
    }
}

TEST (PeakOfRange, VertexOfTheParabolaAndItsLimits)
{
    struct Case { std::vector<float> x; int start, length; float expected; const char* what; };
    const Case cases[] = {
        { { 0.1f, 1.0f, 0.1f }, 0, 3, 1.0f, "symmetric neighbours: the vertex is the sample" },
        { { 1.0f, 1.0f, -1.0f }, 1, 1, 1.25f, "parabola through (-1, 1), (0, 1), (1, -1)" },
        { { 1.0f, 1.0f, -9.0f }, 1, 1, 1.5f, "a neighbour outside the range: at most half more" },
        { { -0.1f, -1.0f, -0.1f }, 0, 3, 1.0f, "negative side" },
        { { -1.0f, -1.0f, 1.0f }, 1, 1, 1.25f, "negative parabola" },
        { { 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f }, 0, 6, 0.5f, "square wave: the plain maximum" },
        { { 1.0f, 0.5f, 0.2f }, 0, 3, 1.0f, "maximum at index 0 is not refined" },
        { { 0.2f, 0.5f, 1.0f }, 0, 3, 1.0f, "maximum at the last index is not refined" },
        { { 0.2f, 0.9f, 0.2f }, 0, 0, 0.0f, "length 0" },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (peakOfRange (c.x.data(), (int) c.x.size(), c.start, c.length), c.expected) << c.what;
    EXPECT_EQ (peakOfRange (nullptr, 10, 0, 10), 0.0f);
}

//==============================================================================
TEST (Alignment, FirstFrameEndsOnTheNewestRisingZeroCrossing)
{
    const double f = 997.0 / 48000.0;
    const double phase = 0.3;
    const auto x = sine (historyLength, f, phase);
    AlignmentState state;
    AlignedWindow w;
    findAlignedStart (state, w, x.data(), historyLength, 480, 48000.0);

    // The newest k with f i + phase = k, i <= the last sample.
    const double lastCrossing = (std::floor (f * (historyLength - 1) + phase) - phase) / f;
    EXPECT_NEAR (windowEndPosition (w), lastCrossing, 0.01);
    EXPECT_EQ (w.score, 0.0f);
    EXPECT_TRUE (state.templateValid);
    EXPECT_EQ ((int) state.alignTemplate.size(), 256);
}

TEST (Alignment, ASteadySineStaysInPlaceAndKeepsItsTemplate)
{
    const double f = 997.0 / 48000.0;
    std::mt19937 rng (11);
    std::uniform_int_distribution<int> advance (100, 3000);
    AlignmentState state;
    AlignedWindow w;
    double time = 0.0, firstPhase = 0.0;
    float templateEnergy = 0.0f;
    std::vector<float> firstTemplate;
    for (int frame = 0; frame < 50; ++frame, time += advance (rng))
    {
        const auto x = sine (historyLength, f, f * time);
        findAlignedStart (state, w, x.data(), historyLength, 480, 48000.0);
        const double endPhase = f * (time + windowEndPosition (w));
        // The first frame ends on the zero crossing itself; from the second on the window ends on
        // the template's last sample, the first one after that crossing.
        if (frame == 0)
        {
            EXPECT_LT (cycleDistance (endPhase, 0.0), 1e-3);
            continue;
        }
        EXPECT_GT (w.score, 0.85f) << "frame " << frame;
        EXPECT_LE (w.score, 1.0f + 1e-6f) << "frame " << frame;
        if (frame == 1)
        {
            firstPhase = endPhase;
            templateEnergy = state.templateEnergy;
            firstTemplate = state.alignTemplate;
            continue;
        }
        EXPECT_LT (cycleDistance (endPhase, firstPhase), 0.01) << "frame " << frame;
        EXPECT_EQ (state.templateEnergy, templateEnergy) << "frame " << frame;
        EXPECT_EQ (state.alignTemplate, firstTemplate) << "frame " << frame;
    }
}

TEST (Alignment, ANewFrequencyRenewsTheTemplateOnTheNextFrame)
{
    AlignmentState state;
    AlignedWindow w;
    const auto a = sine (historyLength, 997.0 / 48000.0, 0.1);
    findAlignedStart (state, w, a.data(), historyLength, 480, 48000.0);
    findAlignedStart (state, w, a.data(), historyLength, 480, 48000.0);
    const auto kept = state.alignTemplate;
    EXPECT_GT (w.score, 0.85f);

    const auto b = sine (historyLength, 2311.0 / 48000.0, 0.4);
    findAlignedStart (state, w, b.data(), historyLength, 480, 48000.0);
    EXPECT_LT (w.score, 0.85f);
    EXPECT_NE (state.alignTemplate, kept);
    // The new template is the newest 256 samples of the new signal's window.
    EXPECT_TRUE (std::equal (state.alignTemplate.begin(), state.alignTemplate.end(), b.begin() + (w.endIndex - 256)));
}

TEST (Alignment, AWindowAsLongAsTheHistoryEndsAtTheNewestSample)
{
    const auto x = sine (historyLength, 0.013, 0.2);
    AlignmentState state;
    AlignedWindow w;
    findAlignedStart (state, w, x.data(), historyLength, historyLength, 768000.0);
    EXPECT_EQ (w.endIndex, historyLength);
    EXPECT_EQ (w.fraction, 0.0f);
    findAlignedStart (state, w, x.data(), historyLength, historyLength, 768000.0);
    EXPECT_EQ (w.endIndex, historyLength);
    EXPECT_EQ (w.fraction, 0.0f);
}

TEST (Alignment, ScoresNeverExceedOneOnNoise)
{
    // Noise with loud and very quiet stretches: the normalised score is a correlation coefficient.
    std::mt19937 rng (5);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    AlignmentState state;
    AlignedWindow w;
    for (int frame = 0; frame < 30; ++frame)
    {
        std::vector<float> x ((size_t) historyLength);
        for (int i = 0; i < historyLength; ++i)
        {
            const bool quiet = ((i + frame * 977) / 1500) % 2 == 1;
            x[(size_t) i] = noise (rng) * (quiet ? 1e-4f : 0.5f);
        }
        findAlignedStart (state, w, x.data(), historyLength, 480, 48000.0);
        EXPECT_LE (w.score, 1.0f + 1e-6f) << "frame " << frame;
    }
}

TEST (Alignment, AQuietStretchAfterALoudOneKeepsItsTrueScore)
{
    // A template from a loud sine; the newest 1200 samples are the same sine 80 dB down.
    const double f = 997.0 / 48000.0;
    auto x = sine (historyLength, f, 0.0, 0.9f);
    for (int i = historyLength - 1200; i < historyLength; ++i)
        x[(size_t) i] *= 1e-4f;

    AlignmentState state;
    const auto loud = sine (256, f, 0.37, 0.9f);
    state.alignTemplate = loud;
    double e = 0.0;
    for (float v : loud)
        e += (double) v * v;
    state.templateEnergy = (float) e;
    state.templateValid = true;

    AlignedWindow w;
    findAlignedStart (state, w, x.data(), historyLength, 480, 48000.0);

    // Brute force: the true correlation coefficient of candidates, their energies summed directly.
    auto correlation = [&] (int p)
    {
        double dot = 0.0, energy = 0.0;
        for (int k = 0; k < 256; ++k)
        {
            dot += (double) loud[(size_t) k] * x[(size_t) (p + k)];
            energy += (double) x[(size_t) (p + k)] * x[(size_t) (p + k)];
        }
        return dot / std::sqrt ((energy + 1e-12) * (e + 1e-12));
    };
    const int hiStart = historyLength - 258, loStart = hiStart - 2400;
    double bruteBest = -1.0;
    for (int p = loStart; p <= hiStart; ++p)
        bruteBest = juce::jmax (bruteBest, correlation (p));

    EXPECT_LE (w.score, 1.0f + 1e-3f);
    EXPECT_GE (w.score, 0.98 * bruteBest);   // the newest match close to the best is preferred
    const int p = w.endIndex - 256;
    double nearest = 10.0;
    for (int q : { p - 1, p, p + 1 })
        nearest = juce::jmin (nearest, std::abs (correlation (q) - (double) w.score));
    EXPECT_LT (nearest, 1e-4);
    EXPECT_EQ (state.alignTemplate, loud);   // it matched, so it stays
}

//==============================================================================
TEST (DrawWaveform, LineOrEnvelopeByWindowAndWidth)
{
    struct Case { int window; float width; bool envelope; int points; };
    const Case cases[] = {
        { 480, 760, false, 1520 },    // 0.63 samples per column: 2 points per column
        { 24000, 760, true, 2 * 760 },
        { 1928, 482, false, 3856 },   // 4 samples per column: the most points, 8 per column
        { 16, 482, false, 482 },      // k = 1
    };
    const auto x = sine (historyLength, 0.01, 0.0, 0.7f);
    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::ARGB, (int) c.width + 20, 120, true);
        juce::Graphics g (image);
        juce::Path path;
        drawWaveform (g, { 10.0f, 10.0f, c.width, 100.0f }, x.data(), historyLength, c.window, juce::Colours::white, 1.5f,
                      1.0f, path, 0.0f);
        EXPECT_EQ (countPathElements (path), c.points) << c.window << " on " << c.width;
        EXPECT_EQ (path.isEmpty(), false);
        bool closed = false;
        for (juce::Path::Iterator it (path); it.next();)
            closed = closed || it.elementType == juce::Path::Iterator::closePath;
        EXPECT_EQ (closed, c.envelope) << c.window;
    }
}

TEST (DrawWaveform, EnvelopeHoldsTheExtremesOfEachColumn)
{
    // A triangle wave with its corners on samples: each column's extremes are plain samples (at a
    // column's ends, or a corner whose neighbours are equal), so no parabola changes them.
    const int end = historyLength, window = 24000, columns = 600;
    std::vector<float> x ((size_t) historyLength);
    for (int i = 0; i < historyLength; ++i)
        x[(size_t) i] = 0.8f * (1.0f - 4.0f * std::abs ((float) (i % 200) / 200.0f - 0.5f));

    juce::Image image (juce::Image::ARGB, columns, 100, true);
    juce::Graphics g (image);
    juce::Path path;
    const juce::Rectangle<float> area (0.0f, 0.0f, (float) columns, 100.0f);
    const float level = 1.0f;
    drawWaveform (g, area, x.data(), end, window, juce::Colours::white, 1.0f, level, path, 0.0f);

    std::vector<juce::Point<float>> points;
    ASSERT_EQ (countPathElements (path, &points), 2 * columns);
    const float centre = 50.0f, amplitude = (50.0f - 4.0f) * 0.92f;
    const double perColumn = (double) window / columns;
    for (int c = 0; c < columns; ++c)
    {
        const int first = end - window + (int) std::floor (c * perColumn);
        const int last = juce::jmin (end - 1, end - window + (int) std::ceil ((c + 1) * perColumn));
        float hi = -1e9f, lo = 1e9f;
        for (int i = first; i <= last; ++i)
        {
            hi = juce::jmax (hi, x[(size_t) i]);
            lo = juce::jmin (lo, x[(size_t) i]);
        }
        EXPECT_NEAR (points[(size_t) c].y, centre - amplitude * hi, 1e-3f) << c;
        EXPECT_NEAR (points[(size_t) (2 * columns - 1 - c)].y, centre - amplitude * lo, 1e-3f) << c;
    }
}

TEST (DrawWaveform, AConstantSignalStillDrawsColumnsOfTheLineThickness)
{
    const std::vector<float> x ((size_t) 50000, 0.25f);
    juce::Image image (juce::Image::ARGB, 300, 100, true);
    juce::Graphics g (image);
    juce::Path path;
    drawWaveform (g, { 0.0f, 0.0f, 300.0f, 100.0f }, x.data(), 50000, 20000, juce::Colours::white, 1.5f, 1.0f, path, 0.0f);
    std::vector<juce::Point<float>> points;
    ASSERT_EQ (countPathElements (path, &points), 600);
    for (int c = 0; c < 300; ++c)
        EXPECT_NEAR (points[(size_t) (599 - c)].y - points[(size_t) c].y, 1.5f, 1e-4f) << c;
}

TEST (DrawWaveform, NothingWithoutSamplesOrWindow)
{
    const std::vector<float> x (100, 0.5f);
    juce::Image image (juce::Image::ARGB, 50, 50, true);
    juce::Graphics g (image);
    juce::Path path;
    path.addRectangle (0, 0, 1, 1);
    drawWaveform (g, { 0, 0, 50, 50 }, nullptr, 100, 50, juce::Colours::white, 1.0f, 1.0f, path, 0.0f);
    drawWaveform (g, { 0, 0, 50, 50 }, x.data(), 1, 50, juce::Colours::white, 1.0f, 1.0f, path, 0.0f);
    drawWaveform (g, { 0, 0, 50, 50 }, x.data(), 100, 0, juce::Colours::white, 1.0f, 1.0f, path, 0.0f);
    EXPECT_EQ (countPathElements (path), 4);   // untouched
    EXPECT_TRUE (image.getPixelAt (25, 25).isTransparent());
}

//==============================================================================
TEST (AutoLevel, FollowsRisesAtOnceAndFallsAfterTheHold)
{
    FakeClock clock;
    AutoLevelState s;
    auto at = [&] (juce::uint32 t, float peak, double windowMs = 10.0)
    {
        FakeClock::current = t;
        return followAutoLevel (s, peak, windowMs);
    };

    EXPECT_FLOAT_EQ (at (1000, 0.5f), 0.5f);              // first call: the peak
    EXPECT_FLOAT_EQ (at (1010, 1.0f), 1.0f);              // a rise: at once
    EXPECT_FLOAT_EQ (at (1200, 0.25f), 1.0f);             // a drop within the 250 ms hold
    EXPECT_FLOAT_EQ (at (1270, 0.96f), 1.0f);             // 0.35 dB down after the hold: no fall
    EXPECT_FLOAT_EQ (at (1300, 0.25f), std::pow (10.0f, -12.0f * 0.030f / 20.0f));   // 12 dB/s over 30 ms
    const float before = s.followedLevel;
    EXPECT_NEAR (at (1800, 0.25f), before * std::pow (10.0f, -0.3f), 1e-6f);         // 500 ms: 6 dB down
    EXPECT_FLOAT_EQ (at (3800, 0.25f), 0.25f);            // the fall stops at the current peak
    EXPECT_FLOAT_EQ (at (3900, 0.0f), 0.25f * std::pow (10.0f, -12.0f * 0.1f / 20.0f));
}

TEST (AutoLevel, TheHoldIsTheWindowWhenLonger)
{
    FakeClock clock;
    AutoLevelState s;
    FakeClock::current = 0;
    followAutoLevel (s, 1.0f, 400.0);
    FakeClock::current = 399;
    EXPECT_FLOAT_EQ (followAutoLevel (s, 0.1f, 400.0), 1.0f);
    FakeClock::current = 401;
    EXPECT_LT (followAutoLevel (s, 0.1f, 400.0), 1.0f);
}

TEST (AutoLevel, SurvivesTheCounterWrapping)
{
    FakeClock clock;
    AutoLevelState s;
    FakeClock::current = 0xffffff00u;   // 256 ms before the wrap
    followAutoLevel (s, 1.0f, 10.0);
    FakeClock::current = 0xfffffff0u;
    EXPECT_FLOAT_EQ (followAutoLevel (s, 0.1f, 10.0), 1.0f);      // still within the hold
    FakeClock::current = 244;                                        // 500 ms after the rise
    EXPECT_NEAR (followAutoLevel (s, 0.1f, 10.0), std::pow (10.0f, -12.0f * 0.260f / 20.0f), 1e-6f);
    EXPECT_EQ (followAutoLevel (s, 0.0f, 10.0) >= 1e-9f, true);
}
