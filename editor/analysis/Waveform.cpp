/*
 * Helpers for the oscilloscope: window lengths clamped to the rate, band-limited interpolation
 * from a windowed-sinc table, peak estimates refined by parabolas, an automatic level follower,
 * trigger alignment by template matching, and drawing of the waveform as a line or a min/max
 * envelope. findAlignedStart picks the end index and sub-sample shift of the window, peakOfRange
 * and followAutoLevel give the level, and drawWaveform draws with both. AlignmentState carries the
 * template across frames and AutoLevelState carries the followed level, timed by the display
 * clock.
 */
#include "editor/analysis/Waveform.h"

#include "editor/analysis/DisplayClock.h"
#include "editor/analysis/DisplayRate.h"

#include <array>
#include <cmath>
#include <limits>

namespace
{
// The template is 256 samples; the table holds 512 fractional phases of 6 taps, covering samples
// base - 2 .. base + 3.
constexpr int templateLength = 256;
constexpr int sincPhases = 512;
constexpr int sincTaps = 6;

// sin (pi x) / (pi x), exactly 0 at the non-zero integers.
double sinc (double x)
{
    // Non-zero integers return an exact 0, which sin (pi x) would only give with rounding error.
    if (x == 0.0)
        return 1.0;
    if (x == std::floor (x))
        return 0.0;
    const double px = juce::MathConstants<double>::pi * x;
    return std::sin (px) / px;
}

// The parabolic vertex through a maximum c and its neighbours, at most half of |c| beyond c.
float refineMaximum (float prev, float c, float next)
{
    // h is the second difference; only a concave shape (h < 0) has a vertex above c. Example: prev
    // 0, c 1, next 0.8 gives h = -1.2 and 1 + 0.64 / 9.6, about 1.067, under the 1.5 cap.
    const float h = prev + next - 2.0f * c;
    if (h < -1e-20f)
        return juce::jmin (c + 0.5f * std::abs (c), c - (prev - next) * (prev - next) / (8.0f * h));
    return c;
}

float refineMinimum (float prev, float c, float next)
{
    // Mirror of refineMaximum: only a convex shape (h > 0) lowers c, by at most half of |c|.
    const float h = prev + next - 2.0f * c;
    if (h > 1e-20f)
        return juce::jmax (c - 0.5f * std::abs (c), c - (prev - next) * (prev - next) / (8.0f * h));
    return c;
}

// One candidate search over the candidates loStart..hiStart of samples.
struct SearchContext
{
    const float* samples;
    const float* alignTemplate;
    const float* energies;   // energies[p - loStart]
    int loStart;
};

// The template's correlation with the 256 samples from position, over their own energy.
float normalisedCrossCorrelation (const SearchContext& c, int position)
{
    const float* x = c.samples + position;
    double dot = 0.0;
    for (int k = 0; k < templateLength; ++k)
        dot += (double) c.alignTemplate[k] * (double) x[k];
    // Divides only by the candidate's own energy; the template's energy is divided out once the
    // best match is known, which does not change which candidate wins. The 1e-12 keeps a silent
    // stretch from dividing by zero.
    return (float) (dot / std::sqrt ((double) c.energies[position - c.loStart] + 1e-12));
}

// Index into scores of the match to take: the best, or the newest closed run of scores close to it.
int preferNewerMatch (const std::vector<float>& scores, int bestIndex)
{
    // A later run qualifies only after a drop below 0.75 of best arms the scan and the run closes
    // with another drop. Example: best 1.0, then 0.5, 0.99, 0.9, 0.4 chooses the 0.99. A run still
    // open at the end is not taken, and a best of zero or less keeps bestIndex.
    const float best = scores[(size_t) bestIndex];
    int chosen = bestIndex;
    if (! (best > 0.0f))
        return chosen;

    bool armed = false, inRun = false;
    float runMax = 0.0f;
    int runIndex = -1;
    for (int i = bestIndex + 1; i < (int) scores.size(); ++i)
    {
        const float s = scores[(size_t) i];
        if (s < 0.75f * best)
        {
            if (armed && inRun && runMax >= 0.98f * best)
                chosen = runIndex;
            armed = true;
            inRun = false;
        }
        else if (armed)
        {
            if (! inRun || s > runMax)
            {
                runMax = s;
                runIndex = i;
            }
            inRun = true;
        }
    }
    return chosen;
}

std::array<float, sincPhases * sincTaps> buildSincTable()
{
    std::array<float, sincPhases * sincTaps> table {};
    for (int j = 0; j < sincPhases; ++j)
    {
        double sum = 0.0;
        for (int k = 0; k < sincTaps; ++k)
        {
            // Phase j places the taps at offsets k - 2 - j/512; inside |t| < 3 each tap is sinc
            // (t) times the wider sinc (t / 3), a Lanczos window of 3 lobes.
            const double t = (double) (k - 2) - (double) j / sincPhases;
            double tap;
            if (std::abs (t) < 1e-9)
                tap = 1.0;
            else if (std::abs (t) >= 3.0)
                tap = 0.0;
            else
                tap = sinc (t) * sinc (t / 3.0);
            table[(size_t) (j * sincTaps + k)] = (float) tap;
            sum += (float) tap;
        }
        // Each row is scaled to sum to 1, so a constant signal keeps its value at every phase.
        if (std::abs (sum) > 1e-12)
            for (int k = 0; k < sincTaps; ++k)
                table[(size_t) (j * sincTaps + k)] = (float) ((double) table[(size_t) (j * sincTaps + k)] / sum);
    }
    return table;
}
} // namespace

//==============================================================================
int clampWindowSamples (int samples, double rate)
{
    // Both bounds stay within the history, whatever the rate: beyond about 26 MHz 5 ms would be
    // longer than it.
    const double r = validDisplayRate (rate);
    // The lower bound is 5 ms of the rate, 240 samples at 48000, limited to 16 ..
    // maxWindowSamples; the upper bound is half a second, at most maxWindowSamples and at least
    // one above the lower bound.
    const int lo = juce::roundToInt (juce::jlimit (16.0, (double) maxWindowSamples, r * 0.005));
    if (samples < lo)
        return lo;
    const int half = juce::roundToInt (juce::jmin (r * 0.5, (double) maxWindowSamples));
    const int hi = juce::jmin (maxWindowSamples, juce::jmax (lo + 1, half));
    return juce::jmin (samples, hi);
}

int clampScaledWindow (double samples, double rate)
{
    // Negative and NaN sizes become 0, which then rises to the lower bound; large ones are capped
    // before roundToInt, so the int conversion stays in range.
    const double fitting = samples >= 0.0 ? juce::jmin (samples, (double) maxWindowSamples) : 0.0;
    return clampWindowSamples (juce::roundToInt (fitting), rate);
}

juce::String formatWindowLength (int windowSamples, double rate)
{
    const float ms = (float) windowSamples * 1000.0f / (float) validDisplayRate (rate);
    // Two decimals under 10 ms, one above: 240 samples at 48000 gives "5.00 ms".
    return juce::String (ms, ms >= 10.0f ? 1 : 2) + " ms";
}

//==============================================================================
const float* getSincTable()
{
    // The table is built once, on the first call.
    static const auto table = buildSincTable();
    return table.data();
}

float interpolateSinc (const float* samples, int lowest, int highest, float position)
{
    // Far beyond any range (or not a number) the edge sample repeats, as the taps would give it;
    // this also keeps the conversion to an index defined.
    if (! (std::abs (position) < 1.0e9f))
        return samples[position > 0.0f ? highest : lowest];

    const float* table = getSincTable();
    // Example: position 10.3 gives base 10 and phase 153, weighting samples 8 .. 13; indices
    // outside lowest..highest repeat the edge sample.
    const int base = (int) std::floor (position);
    const int phase = juce::jlimit (0, sincPhases - 1, (int) ((position - (float) base) * (float) sincPhases));
    const float* taps = table + phase * sincTaps;
    float sum = 0.0f;
    for (int k = 0; k < sincTaps; ++k)
        sum += samples[juce::jlimit (lowest, highest, base - 2 + k)] * taps[k];
    return sum;
}

//==============================================================================
float peakOfRange (const float* samples, int count, int start, int length)
{
    if (samples == nullptr || length <= 0 || count <= 0)
        return 0.0f;

    const int first = juce::jlimit (0, count, start);
    // The end is worked out in 64 bits so a large start plus length cannot overflow before the
    // clamp to count.
    const int end = (int) juce::jlimit ((juce::int64) first, (juce::int64) count, (juce::int64) start + length);
    float best = -1.0f;
    int index = -1;
    for (int i = first; i < end; ++i)
    {
        const float a = std::abs (samples[i]);
        if (a > best)
        {
            best = a;
            index = i;
        }
    }
    if (index < 0)
        return 0.0f;

    float estimate = samples[index];
    // The refinement may read one neighbour outside the range but stays inside the buffer, and
    // jmax with best keeps it from lowering the result.
    if (index >= 1 && index <= count - 2)
    {
        const float c = samples[index], prev = samples[index - 1], next = samples[index + 1];
        if (c >= 0.0f && prev <= c && next <= c)
            estimate = refineMaximum (prev, c, next);
        else if (c < 0.0f && prev >= c && next >= c)
            estimate = refineMinimum (prev, c, next);
    }
    return juce::jmax (std::abs (estimate), best);
}

//==============================================================================
float followAutoLevel (AutoLevelState& state, float peak, double windowMs)
{
    // The factor of a 0.5 dB drop.
    static const float halfDecibelDown = std::pow (10.0f, -0.025f);
    const juce::uint32 now = displayclock::now();

    // A peak that is not a number or infinite carries no level: followed, it would hold the level
    // there for good (nothing compares below NaN, and infinity never falls).
    if (! std::isfinite (peak))
        peak = 0.0f;
    if (! std::isfinite (windowMs))
        windowMs = 0.0;

    // The first call takes the peak as the level.
    if (! state.started)
    {
        state.followedLevel = peak;
        state.riseTimeMs = state.lastTimeMs = now;
        state.started = true;
        return juce::jmax (peak, 1e-9f);
    }

    // Unsigned subtraction keeps dt right across a clock wrap.
    const juce::uint32 dt = now - state.lastTimeMs;
    state.lastTimeMs = now;

    // Rises are followed at once and restart the hold.
    if (peak >= state.followedLevel)
    {
        state.followedLevel = peak;
        state.riseTimeMs = now;
        return juce::jmax (peak, 1e-9f);
    }

    // The level falls only after a hold of the window length (at least 250 ms) since the last
    // rise, and only when the peak is more than 0.5 dB lower. It then falls at 12 dB per second,
    // never below the peak: 100 ms scales it by about 0.87.
    const double holdMs = juce::jmax (windowMs, 250.0);
    if ((double) (juce::uint32) (now - state.riseTimeMs) > holdMs && peak < state.followedLevel * halfDecibelDown)
    {
        const float fall = (float) std::pow (10.0, (double) dt * 0.001 * -12.0 / 20.0);
        state.followedLevel = juce::jmax (state.followedLevel * fall, peak);
    }
    return juce::jmax (state.followedLevel, 1e-9f);
}

//==============================================================================
void findAlignedStart (AlignmentState& state, AlignedWindow& out, const float* x, int count, int windowSamples,
                       double rate)
{
    const int N = count, W = windowSamples;
    // These defaults (newest end, no shift, zero score) stand when there is no data to search.
    out.endIndex = juce::jmax (0, N);
    out.fraction = 0.0f;
    out.score = 0.0f;
    if (x == nullptr || N < 2)
        return;

    float score = 0.0f;
    // The candidate starts cover at most rate / 20 samples (2048 .. 8192) before hiStart, which
    // leaves 2 samples after the template's end. None starts before W - 256, so a window ending at
    // a match never begins before sample 0.
    const int span = (int) juce::jlimit (2048.0, 8192.0, validDisplayRate (rate) / 20.0);
    const int hiStart = N - (templateLength + 2);
    const int loStart = juce::jmax (1, W - templateLength, hiStart - span);

    const bool searchTemplate = state.templateValid && (int) state.alignTemplate.size() == templateLength
                                && state.templateEnergy > 1e-6f && N >= W + templateLength + 4 && hiStart > loStart;
    if (searchTemplate)
    {
        // Sliding energies of every candidate: one running sum, in double so that a quiet stretch
        // after a loud one keeps its energy.
        const int M = hiStart - loStart;
        state.windowEnergies.resize ((size_t) M + 1);
        double e = 0.0;
        for (int k = 0; k < templateLength; ++k)
            e += (double) x[loStart + k] * (double) x[loStart + k];
        state.windowEnergies[0] = (float) e;
        for (int j = 1; j <= M; ++j)
        {
            const double in = x[loStart + j + templateLength - 1], outgoing = x[loStart + j - 1];
            // jmax keeps rounding from pushing the running sum below zero.
            e = juce::jmax (0.0, e + in * in - outgoing * outgoing);
            state.windowEnergies[(size_t) j] = (float) e;
        }

        const SearchContext ctx { x, state.alignTemplate.data(), state.windowEnergies.data(), loStart };
        auto scoreAt = [&ctx] (int p) { return normalisedCrossCorrelation (ctx, p); };

        // Step from the template's period: about a quarter of it.
        int crossings = 0;
        for (int k = 0; k < templateLength - 1; ++k)
            crossings += (state.alignTemplate[(size_t) k] < 0.0f) != (state.alignTemplate[(size_t) k + 1] < 0.0f) ? 1 : 0;
        // A period holds two crossings among the 255 adjacent pairs, hence 510 / crossings.
        // Example: 8 crossings give 63.75 samples and q = 15; the step is then held between lo and
        // max (lo, 8), and lo keeps the coarse pass near 1024 candidates.
        const double period = crossings > 0 ? 510.0 / crossings : 512.0;
        const int lo = juce::jmax (1, M / 1024 + 1);
        const int q = (int) (period * 0.25);
        const int step = q < lo ? lo : juce::jmin (q, juce::jmax (lo, 8));

        // Coarse search.
        state.coarseScores.clear();
        int bestIndex = 0;
        for (int p = loStart; p <= hiStart; p += step)
        {
            const float s = scoreAt (p);
            // Strictly greater, so on ties the earlier candidate stays best.
            if (state.coarseScores.empty() || s > state.coarseScores[(size_t) bestIndex])
                bestIndex = (int) state.coarseScores.size();
            state.coarseScores.push_back (s);
        }
        const int chosen = preferNewerMatch (state.coarseScores, bestIndex);

        // Fine search around the chosen coarse position.
        const int coarsePos = loStart + step * chosen;
        int pos = coarsePos;
        float sBest = state.coarseScores[(size_t) chosen];
        // The fine pass scores each position strictly between the neighbouring coarse points.
        for (int p = juce::jmax (loStart, coarsePos - step + 1); p <= juce::jmin (hiStart, coarsePos + step - 1); ++p)
        {
            if (p == coarsePos)
                continue;
            const float s = scoreAt (p);
            if (s > sBest)
            {
                sBest = s;
                pos = p;
            }
        }

        // Sub-sample position from a parabola over a width where the score is no longer flat.
        int d = 1;
        for (;;)
        {
            if (pos - 2 * d < loStart || pos + 2 * d > hiStart)
                break;
            if (sBest - scoreAt (pos - d) >= 0.002f * std::abs (sBest))
                break;
            d *= 2;
            if (d >= 32)
                break;
        }
        double posF = pos;
        if (pos - d >= loStart && pos + d <= hiStart)
        {
            const double sL = scoreAt (pos - d), sR = scoreAt (pos + d);
            const double c = sL + sR - 2.0 * (double) sBest;
            if (c < -1e-20)
                posF = pos + juce::jlimit ((double) -d, (double) d, 0.5 * d * (sL - sR) / c);
        }
        const int ipos = juce::jlimit (loStart, hiStart, juce::roundToInt (posF));
        out.endIndex = ipos + templateLength;
        out.fraction = (float) juce::jlimit (-0.5, 0.5, posF - ipos);
        // Divided by the template's energy as well, the score is a full normalised correlation, 1
        // for a match of identical shape.
        score = (float) ((double) sBest / std::sqrt ((double) state.templateEnergy + 1e-12));
    }
    else
    {
        // No template yet (or no room to search): end on the newest rising zero crossing.
        const int depth = juce::jmin (N - W - 2, 4096);
        if (depth > 0)
        {
            for (int i = N - 2; i >= juce::jmax (1, N - 1 - depth); --i)
            {
                if (x[i - 1] < 0.0f && 0.0f <= x[i])
                {
                    const float rise = x[i] - x[i - 1];
                    // An infinite sample leaves no position between the two (infinity over infinity).
                    const float t = rise > 1e-20f && std::isfinite (rise) ? -x[i - 1] / rise : 0.0f;
                    out.endIndex = i + 1;
                    // The crossing lies at i - 1 + t, so the window ends one sample after it.
                    // Example: -0.2 then 0.6 gives t = 0.25 and fraction -0.75.
                    out.fraction = juce::jlimit (0.0f, 1.0f, t) - 1.0f;
                    break;
                }
            }
        }
    }

    // The end stays within N and at least min (max (2, W), N).
    out.endIndex = juce::jlimit (juce::jmin (juce::jmax (2, W), N), N, out.endIndex);
    out.score = score;

    // A template that still matches stays, so successive frames lock onto the same feature.
    if (score < 0.85f && out.endIndex >= templateLength)
    {
        state.alignTemplate.assign (x + out.endIndex - templateLength, x + out.endIndex);
        double energy = 0.0;
        for (float v : state.alignTemplate)
            energy += (double) v * (double) v;
        state.templateEnergy = (float) energy;
        state.templateValid = state.templateEnergy > 1e-6f;
    }
}

//==============================================================================
void drawWaveform (juce::Graphics& g, juce::Rectangle<float> area, const float* samples, int endIndex,
                   int windowSamples, juce::Colour colour, float thickness, float level, juce::Path& path,
                   float fraction)
{
    if (samples == nullptr || endIndex < 2 || windowSamples <= 0)
        return;
    // A shift or level that is not finite (a non-finite sample, a level parameter set to NaN) draws
    // the plain window at unit level rather than no path at all.
    if (! std::isfinite (fraction))
        fraction = 0.0f;
    if (! std::isfinite (level))
        level = 1.0f;

    // At most windowSamples samples ending at endIndex are drawn, start .. last.
    const int n = juce::jmin (endIndex, windowSamples);
    const int start = endIndex - n;
    const int last = endIndex - 1;
    const float centreY = area.getY() + area.getHeight() * 0.5f;
    // 4 px of margin and 92 % of the half height; the level scales the samples and values beyond
    // plus or minus 1 are clipped.
    const float amplitude = (area.getHeight() * 0.5f - 4.0f) * 0.92f;
    const int columns = juce::jmax (2, juce::roundToInt (area.getWidth()));
    const float columnWidth = area.getWidth() / (float) columns;
    const double perColumn = (double) n / (double) columns;
    auto yFor = [&] (float v) { return centreY - amplitude * juce::jlimit (-1.0f, 1.0f, v * level); };

    g.setColour (colour);

    // At most 4 samples per column get an interpolated line of ceil (2 perColumn) points per
    // column (1 .. 8). Example: 300 samples over 200 columns give 1.5 per column, 3 points each,
    // 600 points.
    if (perColumn <= 4.0)
    {
        const int k = juce::jlimit (1, 8, (int) std::ceil (2.0 * perColumn));
        const int points = columns * k;
        const float span = (float) juce::jmax (n - 1, 1);
        path.clear();
        path.preallocateSpace (3 * (points + 1));
        for (int j = 0; j < points; ++j)
        {
            const float b = ((float) j + 0.5f) / (float) points;
            // The points run across the width over start .. last, shifted by the alignment
            // fraction and kept inside the samples.
            const float position = juce::jlimit (0.0f, (float) last, b * span + (float) start + fraction);
            const juce::Point<float> p (area.getX() + b * area.getWidth(), yFor (interpolateSinc (samples, 0, last, position)));
            if (j == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        // Bevelled joints: at these thicknesses they look like rounded ones, and on a jagged trace
        // (noise, a dense spectrum) they cost a quarter of the time.
        g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::beveled, juce::PathStrokeType::rounded));
        return;
    }

    // Denser windows draw a filled min/max envelope; the per-thread buffers are kept between calls
    // and only resized.
    thread_local std::vector<float> tops, bottoms;
    tops.resize ((size_t) columns);
    bottoms.resize ((size_t) columns);
    const float minHeight = juce::jmax (thickness, 1.0f);

    for (int c = 0; c < columns; ++c)
    {
        // Each column's range shares its edge sample with the next, so the envelope has no gaps.
        const int i0 = juce::jlimit (0, last, start + (int) std::floor ((double) c * perColumn + fraction));
        const int i1 = juce::jlimit (0, last, start + (int) std::ceil ((double) (c + 1) * perColumn + fraction));
        int maxIndex = i0, minIndex = i0;
        for (int i = i0 + 1; i <= i1; ++i)
        {
            if (samples[i] > samples[maxIndex])
                maxIndex = i;
            if (samples[i] < samples[minIndex])
                minIndex = i;
        }

        float hiValue = samples[maxIndex], loValue = samples[minIndex];
        if (maxIndex >= 1 && maxIndex <= last - 1 && samples[maxIndex - 1] <= hiValue && samples[maxIndex + 1] <= hiValue)
            hiValue = refineMaximum (samples[maxIndex - 1], hiValue, samples[maxIndex + 1]);
        if (minIndex >= 1 && minIndex <= last - 1 && samples[minIndex - 1] >= loValue && samples[minIndex + 1] >= loValue)
            loValue = refineMinimum (samples[minIndex - 1], loValue, samples[minIndex + 1]);

        float yTop = yFor (hiValue), yBottom = yFor (loValue);
        // A column is at least the stroke thickness (or 1 px) tall, so a flat stretch stays
        // visible.
        if (yBottom - yTop < minHeight)
        {
            const float mid = (yTop + yBottom) * 0.5f;
            yTop = mid - minHeight * 0.5f;
            yBottom = mid + minHeight * 0.5f;
        }
        tops[(size_t) c] = yTop;
        bottoms[(size_t) c] = yBottom;
    }

    // One closed outline: the tops left to right, then the bottoms right to left.
    path.clear();
    path.preallocateSpace (6 * (columns + 1));
    auto columnX = [&] (int c) { return area.getX() + ((float) c + 0.5f) * columnWidth; };
    path.startNewSubPath (columnX (0), tops[0]);
    for (int c = 1; c < columns; ++c)
        path.lineTo (columnX (c), tops[(size_t) c]);
    for (int c = columns - 1; c >= 0; --c)
        path.lineTo (columnX (c), bottoms[(size_t) c]);
    path.closeSubPath();
    g.fillPath (path);
}
