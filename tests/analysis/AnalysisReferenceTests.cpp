// The analysis displays' arithmetic against a second, independent transcription of the same rules,
// written here from the rules alone: the window clamp, the windowed-sinc table and interpolation,
// the window peak, the automatic level, the alignment search, the frequency grid, the spectrum's
// scale and column reduction, and the analyser's averaged spectrum. Both sides are compared bit for
// bit under random inputs (fixed seeds), edge sizes and non-finite or huge values; a tolerance is
// used only where the rules leave the order of the arithmetic open, and says so.
#include "editor/analysis/AnalyzerWorker.h"
#include "editor/analysis/DisplayClock.h"
#include "editor/analysis/EqBackdrop.h"
#include "editor/analysis/SpectrumDrawing.h"
#include "editor/analysis/Waveform.h"
#include "editor/eq/FrequencyGrid.h"
#include "engine/processor/PluginProcessor.h"
#include "support/TestMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{
// Shared special inputs for the tests below; 1.0e-40f lies below float's smallest normal value
// (about 1.18e-38), so it is stored as a subnormal.
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float infF = std::numeric_limits<float>::infinity();
constexpr float denormF = 1.0e-40f;
using testmath::pi;

// Compares object representations rather than values: unlike ==, it tells +0 from -0 and counts
// two NaNs with the same bits as equal, which is what "bit for bit" needs.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// A sample drawn from a mix of ordinary values, silence, denormals and huge values.
float wildSample (std::mt19937& rng, bool withNonFinite)
{
    // Kinds 4 to 8 all fall to the default ordinary value, so without non-finite values 5 of 9
    // draws are ordinary; with them, kinds 9 to 11 add NaN, +inf and -inf, 3 draws in 12.
    std::uniform_int_distribution<int> kind (0, withNonFinite ? 11 : 8);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    switch (kind (rng))
    {
        case 0: return 0.0f;
        // Scaling the subnormal by a value in (-1, 1) gives subnormals of either sign, or zero, to
        // exercise slow or flushed arithmetic.
        case 1: return denormF * u (rng);
        case 2: return 1.0e30f * u (rng);
        case 3: return 1.0e-30f * u (rng);
        case 9: return nanF;
        case 10: return infF;
        case 11: return -infF;
        default: return u (rng);
    }
}

//==============================================================================
// The reference transcriptions.
namespace ref
{
// Window clamp: lo = max(16, nearest(0.005 r)); below lo gives lo; else min(n, hi) with
// hi = min(131072, max(lo + 1, nearest(0.5 r))). Nearest is halves to even.
int clampWindowSamples (int n, double r)
{
    // The negated test also catches NaN, zero, negatives and exactly 1.0, all of which fall back
    // to 48000.
    if (! (r > 1.0))
        r = 48000.0;
    // At 48000 Hz lo = max(16, 240) = 240; at 3200 Hz 0.005 r is exactly 16, so lo is 16.
    const int lo = std::max (16, (int) std::nearbyint (r * 0.005));
    if (n < lo)
        return lo;
    // max(lo + 1, ...) keeps hi above lo even at tiny rates: at 3200 Hz hi = 1600, at 48000 Hz hi
    // = 24000, and from 262144 Hz up the 131072 cap applies.
    const int hi = std::min (131072, std::max (lo + 1, (int) std::nearbyint (r * 0.5)));
    return std::min (n, hi);
}

// Lanczos (a = 3) table: 512 phases x 6 taps, in double, each phase divided by its sum.
const std::vector<float>& sincTable()
{
    // Built once on first use by an immediately invoked lambda and then shared by every call to
    // interpolateSinc.
    static const std::vector<float> table = []
    {
        // Phase-major layout: phase j's six taps sit at indices j * 6 to j * 6 + 5.
        std::vector<float> t (512 * 6);
        // sin (pi x) / (pi x) is exactly 0 at the non-zero integers; the double formula would leave
        // about 1e-17 there, which an integer position would then mix in from its neighbours.
        auto sinc = [] (double x) { return x == std::floor (x) ? 0.0 : std::sin (pi * x) / (pi * x); };
        // Each phase j stands for a fractional position j / 512 between two samples.
        for (int j = 0; j < 512; ++j)
        {
            double taps[6];
            double sum = 0.0;
            for (int k = 0; k < 6; ++k)
            {
                // x is the distance from the interpolation point to tap k, which reads sample base
                // - 2 + k. At phase 0 the distances are -2, -1, 0, 1, 2, 3, so only tap 2 is
                // non-zero and the sample at base is returned unchanged; at phase 256 they are
                // -2.5 to 2.5.
                const double x = (double) (k - 2) - (double) j / 512.0;
                // Stored as float first; the normalising sum is that of the stored taps.
                taps[k] = (float) (std::abs (x) < 1.0e-9 ? 1.0 : (std::abs (x) >= 3.0 ? 0.0 : sinc (x) * sinc (x / 3.0)));
                // The sum adds the float-rounded taps in double, so each normalised phase sums to
                // one for the values actually stored.
                sum += taps[k];
            }
            // Dividing by the sum makes a constant signal come back at its own level; a sum within
            // 1e-12 of zero keeps the raw taps rather than blowing them up.
            for (int k = 0; k < 6; ++k)
                t[(size_t) (j * 6 + k)] = (float) (std::abs (sum) > 1.0e-12 ? taps[k] / sum : taps[k]);
        }
        return t;
    }();
    return table;
}

// For positions whose floor is an ordinary integer.
float interpolateSinc (const float* s, int lowest, int highest, float position)
{
    // Position 10.75 gives base 10 and phase (0.75 x 512) = 384, and the taps then read samples 8
    // to 13.
    const int base = (int) std::floor (position);
    // The clamp covers a fractional part that rounds to 1.0 in float, which would otherwise ask
    // for phase 512, one past the table.
    const int phase = juce::jlimit (0, 511, (int) ((position - (float) base) * 512.0f));
    // Points at the six taps of the chosen phase.
    const float* taps = sincTable().data() + phase * 6;
    float acc = 0.0f;
    for (int k = 0; k < 6; ++k)
        acc += s[juce::jlimit (lowest, highest, base - 2 + k)] * taps[k];
    return acc;
}

// Takes the largest magnitude in [start, start + length) cut to [0, count), then refines it with a
// parabola through the peak and its two neighbours. It returns 0 for a null buffer, a length of
// zero or less, or a range that misses the buffer.
float peakOfRange (const float* s, int count, int start, int length)
{
    if (s == nullptr || length <= 0)
        return 0.0f;
    const int from = std::max (start, 0);
    // The sum is formed in long long so that a start near INT_MAX plus a long length cannot wrap
    // before it is cut to count.
    const int to = (int) std::min ((long long) start + length, (long long) count);
    // best starts at -1 so the first sample wins even when it is 0. A NaN never compares greater,
    // so NaN samples are skipped, and a range of only NaNs leaves at at -1 and returns 0.
    float best = -1.0f;
    int at = -1;
    for (int i = from; i < to; ++i)
        if (std::abs (s[i]) > best)
        {
            best = std::abs (s[i]);
            at = i;
        }
    if (at < 0)
        return 0.0f;

    float estimate = 0.0f;
    // The neighbours must exist in the whole buffer, not only in the range, so they may lie just
    // outside [start, start + length).
    if (at >= 1 && at <= count - 2)
    {
        const float c = s[at], prev = s[at - 1], next = s[at + 1];
        // h is the second difference and d the difference of the outer samples; the parabola
        // through the three points has its vertex value at c - d * d / (8 h). Example: prev 1.9, c
        // 2.0, next 1.5 gives h = -0.6, d = 0.4 and a vertex of 2.0333.
        const float h = prev + next - 2.0f * c;
        const float d = prev - next;
        // A crest needs c to be at least as high as both neighbours (a NaN neighbour passes the
        // negated test) and a strictly negative curvature. The vertex is capped at 1.5 c, so a
        // near-flat curvature cannot run away.
        if (c >= 0.0f && ! (prev > c) && ! (next > c) && h < -1.0e-20f)
            estimate = std::min (c + 0.5f * std::abs (c), c - d * d / (8.0f * h));
        else if (c < 0.0f && ! (prev < c) && ! (next < c) && h > 1.0e-20f)
            estimate = std::max (c - 0.5f * std::abs (c), c - d * d / (8.0f * h));
    }
    // Taking the larger with best means the refinement can only raise the reported peak, never
    // lower it; abs turns a refined trough into a magnitude.
    return std::max (std::abs (estimate), best);
}

// The state is seeded on the first call, follows any rise at once, and falls only after a hold and
// only when the peak is more than 0.5 dB below. The time is passed as an argument here, while the
// tested function reads displayclock::now, which the tests set to the same value.
float followAutoLevel (AutoLevelState& st, float peak, double windowMs, juce::uint32 now)
{
    if (! st.started)
    {
        st.followedLevel = peak;
        st.riseTimeMs = st.lastTimeMs = now;
        st.started = true;
        return std::max (peak, 1.0e-9f);
    }
    // Unsigned subtraction keeps dt right across the 32-bit counter's wrap-around, e.g. from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    const juce::uint32 dt = now - st.lastTimeMs;
    st.lastTimeMs = now;
    // A NaN peak fails both this test and the fall test below, so it leaves the followed level as
    // it was, and only lastTimeMs moves.
    if (peak >= st.followedLevel)
    {
        st.followedLevel = peak;
        st.riseTimeMs = now;
        return std::max (peak, 1.0e-9f);
    }
    // 10 to the power -0.025 is the amplitude ratio of -0.5 dB, about 0.944, the dead band the
    // peak must fall below before the level follows it down.
    static const float halfDecibel = (float) std::pow (10.0, -0.025);
    // The hold runs at least 250 ms from the last rise, longer when the display window is longer.
    const double hold = std::max (windowMs, 250.0);
    if ((double) (juce::uint32) (now - st.riseTimeMs) > hold && peak < st.followedLevel * halfDecibel)
        // The fall factor is a coefficient: computed in double, stored as float, applied in float.
        st.followedLevel = std::max (st.followedLevel * (float) std::pow (10.0, dt * 0.001 * -12.0 / 20.0), peak);
    return std::max (st.followedLevel, 1.0e-9f);
}

// The alignment search, step by step as the rules give it.
struct Aligner
{
    // The sample buffer that candidates index into directly.
    const float* x;
    // The first and last candidate start positions; energies is indexed from lo.
    int lo, hi;
    // The energy of the 256 samples starting at each candidate, from lo to hi inclusive.
    std::vector<float> energies;
    // The 256-sample template being matched.
    const std::vector<float>* tmpl;

    // The rules leave the accumulation open; it runs in double here (as in the product), which
    // keeps near-equal candidates apart.
    float score (int p) const
    {
        // Score is the dot product with the template over the window's own norm, so a louder copy
        // of the same shape scores no higher; the 1e-12 keeps silence from dividing by zero.
        double dot = 0.0;
        for (int k = 0; k < 256; ++k)
            dot += (double) (*tmpl)[(size_t) k] * (double) x[p + k];
        return (float) (dot / std::sqrt ((double) energies[(size_t) (p - lo)] + 1.0e-12));
    }
};

// Picks where the displayed window ends so that successive frames line up. With a usable template
// it searches for the best normalised match; otherwise it falls back to the newest rising zero
// crossing. In both cases it replaces the template when the match scores below 0.85.
void findAlignedStart (AlignmentState& st, AlignedWindow& out, const float* x, int n, int w, double rate)
{
    // These defaults, the newest sample with no shift, stand when the fallback finds no crossing.
    out.endIndex = n;
    out.fraction = 0.0f;
    float score = 0.0f;
    // The search span is 50 ms of samples kept within 2048 to 8192: 2400 at 48 kHz, capped at 8192
    // at 384 kHz.
    const int span = juce::jlimit (2048, 8192, (int) (rate / 20.0));
    // The latest start at which the 256-sample match ends two samples before the newest, so
    // endIndex = start + 256 is at most n - 2.
    const int hiStart = n - 258;
    // No earlier than w - 256, so the window ending at start + 256 still fits, and no more than
    // span before hiStart. Example: n 131072, w 480 at 48 kHz gives hiStart 130814 and loStart
    // 128414, a range of 2400.
    const int loStart = std::max ({ 1, w - 256, hiStart - span });

    // The template must be valid, 256 samples long and not near silent, and the buffer must hold
    // the window plus a template length with room to spare.
    if (st.templateValid && st.alignTemplate.size() == 256 && st.templateEnergy > 1.0e-6f && n >= w + 260
        && hiStart > loStart)
    {
        Aligner a { x, loStart, hiStart, {}, &st.alignTemplate };
        const int m = hiStart - loStart;
        // m + 1 energies, one for each candidate from loStart to hiStart inclusive.
        a.energies.resize ((size_t) m + 1);
        double e = 0.0;
        for (int k = 0; k < 256; ++k)
            e += (double) x[loStart + k] * (double) x[loStart + k];
        a.energies[0] = (float) e;
        for (int j = 1; j <= m; ++j)
        {
            // Sliding the window by one adds the sample entering at j + 255 and removes the one
            // leaving at j - 1.
            const double in = x[loStart + j + 255], gone = x[loStart + j - 1];
            // Clamping at zero stops rounding in the running sum from making an energy negative,
            // which would turn the square root in score into NaN.
            e = std::max (0.0, e + in * in - gone * gone);
            a.energies[(size_t) j] = (float) e;
        }

        // Counts sign changes between neighbouring template samples to estimate the template's
        // period.
        int z = 0;
        for (int k = 0; k < 255; ++k)
            z += (st.alignTemplate[(size_t) k] < 0.0f) != (st.alignTemplate[(size_t) k + 1] < 0.0f) ? 1 : 0;
        // Two crossings per period over 255 intervals give a period of about 510 / z: z = 10 means
        // about 51 samples. With no crossings 512 is assumed.
        const double period = z > 0 ? 510.0 / z : 512.0;
        // lowStep keeps the coarse pass to about 1024 scores or fewer: for m = 2400 it is 3.
        const int lowStep = std::max (1, m / 1024 + 1);
        const int q = (int) (period * 0.25);
        // The step is a quarter period, bounded below by lowStep and above by max(lowStep, 8).
        // Example: a period of 51 gives q = 12 and a step of 8; a period of 10 gives q = 2, below
        // 3, so the step is 3.
        const int step = q < lowStep ? lowStep : std::min (q, std::max (lowStep, 8));

        std::vector<float> coarse;
        int bestIndex = 0;
        // Only a strictly greater score moves bestIndex, so ties keep the earliest candidate.
        for (int p = loStart; p <= hiStart; p += step)
        {
            coarse.push_back (a.score (p));
            if (coarse.back() > coarse[(size_t) bestIndex])
                bestIndex = (int) coarse.size() - 1;
        }
        const float best = coarse[(size_t) bestIndex];

        int chosen = bestIndex;
        // A later, nearly equal peak may be preferred. Each run of scores that follows a dip below
        // 75% of the best, and is closed by another such dip, replaces the choice when its maximum
        // reaches 98% of the best, so the last such run wins. A run still open at the end is
        // ignored.
        if (best > 0.0f)
        {
            bool armed = false, open = false;
            float runMax = 0.0f;
            int runIndex = -1;
            for (int i = bestIndex + 1; i < (int) coarse.size(); ++i)
            {
                const float s = coarse[(size_t) i];
                if (s < 0.75f * best)
                {
                    if (open && runMax >= 0.98f * best)
                        chosen = runIndex;
                    armed = true;
                    open = false;
                }
                else if (armed)
                {
                    // A new run starts from its first score; within an open run only a higher
                    // score moves runIndex.
                    if (! open || s > runMax)
                    {
                        runMax = s;
                        runIndex = i;
                    }
                    open = true;
                }
            }
        }

        // Example: best 1.0, then scores 0.5, 0.99, 0.6. The 0.5 arms, 0.99 opens a run, and 0.6
        // closes it at or above 0.98, so the 0.99 candidate is chosen.
        int pos = loStart + step * chosen;
        float sBest = coarse[(size_t) chosen];
        // The fine pass covers every start strictly between the chosen coarse point's neighbours,
        // clamped to the search range.
        const int fineLo = std::max (loStart, pos - step + 1), fineHi = std::min (hiStart, pos + step - 1);
        const int centre = pos;
        for (int p = fineLo; p <= fineHi; ++p)
        {
            // The centre already has its coarse score in sBest, so it is not scored again.
            if (p == centre)
                continue;
            const float s = a.score (p);
            if (s > sBest)
            {
                sBest = s;
                pos = p;
            }
        }

        // d doubles while the score d to the left stays within 0.2% of the best, ending at 1, 2,
        // 4, 8, 16 or 32, so a broad, flat peak is fitted over a wider base. Each doubling first
        // checks that pos plus or minus 2d is still in range.
        int d = 1;
        for (;;)
        {
            if (pos - 2 * d < loStart || pos + 2 * d > hiStart)
                break;
            if (sBest - a.score (pos - d) >= 0.002f * std::abs (sBest))
                break;
            d *= 2;
            if (d >= 32)
                break;
        }
        double posF = pos;
        // A three-point parabola at spacing d, used only when both outer points are in range.
        if (pos - d >= loStart && pos + d <= hiStart)
        {
            // The curvature's precision is left open too: double, as the product has it.
            const double sL = a.score (pos - d), sR = a.score (pos + d);
            // c is the second difference. The vertex offset 0.5 d (sL - sR) / c is clamped to plus
            // or minus d. Example: d 1, sL 0.9, sBest 1.0, sR 0.8 gives c -0.3 and an offset of
            // -0.167.
            const double c = sL + sR - 2.0 * sBest;
            if (c < -1.0e-20)
                posF = pos + juce::jlimit ((double) -d, (double) d, 0.5 * d * (sL - sR) / c);
        }
        // The integer start is the nearest to posF, and the remainder, clamped to plus or minus
        // 0.5, becomes the sub-sample fraction.
        const int ipos = juce::jlimit (loStart, hiStart, (int) std::nearbyint (posF));
        out.endIndex = ipos + 256;
        out.fraction = (float) juce::jlimit (-0.5, 0.5, posF - ipos);
        // Dividing by the template's norm as well makes the score a normalised correlation, so a
        // perfect match scores about 1.
        score = (float) (sBest / std::sqrt ((double) st.templateEnergy + 1.0e-12));
    }
    else
    {
        // The crossing search looks back at most 4096 samples and never so far that fewer than the
        // window's samples would lie behind the crossing.
        const int depth = std::min (n - w - 2, 4096);
        if (depth > 0)
            for (int i = n - 2; i >= std::max (1, n - 1 - depth); --i)
                if (x[i - 1] < 0.0f && 0.0f <= x[i])
                {
                    // The window ends just after the first sample at or above zero.
                    out.endIndex = i + 1;
                    const float rise = x[i] - x[i - 1];
                    // t is where the straight line between the two samples crosses zero. Example:
                    // -0.25 then 0.75 gives t 0.25 and a fraction of -0.75.
                    const float t = rise > 1.0e-20f ? -x[i - 1] / rise : 0.0f;
                    out.fraction = juce::jlimit (0.0f, 1.0f, t) - 1.0f;
                    break;
                }
    }

    // The end is clamped into [max(2, w), n], so a full window always lies before it.
    out.endIndex = juce::jlimit (std::max (2, w), n, out.endIndex);
    out.score = score;
    // A weak match, which includes the fallback's score of 0, refreshes the template from the 256
    // samples ending at the chosen end.
    if (score < 0.85f && out.endIndex >= 256)
    {
        st.alignTemplate.assign (x + out.endIndex - 256, x + out.endIndex);
        double e = 0.0;
        for (float v : st.alignTemplate)
            e += (double) v * (double) v;
        st.templateEnergy = (float) e;
        // A template of near silence is kept but marked invalid, so the next frame uses the
        // fallback again.
        st.templateValid = st.templateEnergy > 1.0e-6f;
    }
}

// The frequency axis: 1..10 Hz linear, then 48 points per octave from 10 Hz to the top.
std::vector<float> buildFrequencyGrid (double rate)
{
    // The negated test catches NaN, zero and negative rates.
    if (! (rate > 0.0))
        rate = 48000.0;
    // Example: at 48 kHz Nyquist is 24000, so top is 23999 Hz; the 96000 cap only matters above
    // 192 kHz.
    const float nyquist = (float) (std::max (rate, 1.0) * 0.5);
    float top = std::min (96000.0f, nyquist - 1.0f);
    // Low rates leave top below 10 Hz, and top is then Nyquist itself, up to 100 Hz. At 19 Hz top
    // becomes 9.5, at 20 Hz exactly 10 (both take the linear branch), and at 21 Hz 10.5 (the
    // logarithmic branch, with 4 points).
    if (! std::isfinite (top) || top < 10.0f)
        top = std::min (100.0f, nyquist);
    std::vector<float> grid;
    if (top > 10.0f)
    {
        // 48 points per octave from 10 Hz to top: at 48 kHz, log2(2399.9) x 48 = 538.98, so 539
        // points.
        const int count = std::max (2, (int) std::ceil (std::log2 (top / 10.0) * 48.0));
        std::vector<float> logPart ((size_t) count);
        for (int i = 0; i < count; ++i)
            logPart[(size_t) i] = (float) std::pow (10.0, std::log10 (10.0)
                                                             + (std::log10 ((double) top) - std::log10 (10.0)) * i
                                                                   / (count - 1));
        // The first logarithmic spacing sets the linear part's density: at 48 kHz it is about
        // 0.146 Hz, so ceil(10 / 0.146) = 69 points run from 1 to 10 Hz. Both parts meet at 10 Hz,
        // which appears twice.
        const double step = (double) logPart[1] - (double) logPart[0];
        const int n = std::max (2, (int) std::ceil (10.0 / step));
        for (int j = 0; j < n; ++j)
            grid.push_back ((float) (1.0 + 9.0 * j / (n - 1)));
        grid.insert (grid.end(), logPart.begin(), logPart.end());
    }
    else
    {
        // Linear from 1 Hz to top, as many points as 48 per octave above 1 Hz would give, at least
        // 8: top 9.5 gives 156 points.
        const int count = std::max (8, (int) std::ceil (std::log (std::max (1.01, (double) top)) * 48.0 / std::log (2.0)));
        for (int i = 0; i < count; ++i)
            grid.push_back ((float) (1.0 + ((double) top - 1.0) * i / (count - 1)));
    }
    return grid;
}

// Returns a fractional index by binary search and linear interpolation between the two bracketing
// points, clamped to 0 and count - 1. Example on the 48 kHz grid: 5.5 Hz sits at (5.5 - 1) x 68 /
// 9 = index 34.
float frequencyToGridIndex (float f, const std::vector<float>& g)
{
    const int count = (int) g.size();
    if (count < 2 || f <= g[0])
        return 0.0f;
    int hi = count - 1;
    if (f >= g[(size_t) hi])
        return (float) hi;
    int lo = 0;
    // The loop keeps g[lo] <= f < g[hi] until the two are neighbours.
    while (hi - lo > 1)
    {
        const int mid = (lo + hi) / 2;
        if (f >= g[(size_t) mid])
            lo = mid;
        else
            hi = mid;
    }
    // The minimum spacing guards a zero gap, such as the repeated 10 Hz point.
    return (float) lo + (f - g[(size_t) lo]) / std::max (g[(size_t) hi] - g[(size_t) lo], 1.0e-12f);
}

// The inverse of frequencyToGridIndex: clamps the index and interpolates linearly. An empty grid
// gives 1 Hz and a one-point grid that point.
float gridIndexToFrequency (float index, const std::vector<float>& g)
{
    const int count = (int) g.size();
    if (count == 0)
        return 1.0f;
    if (count == 1)
        return g[0];
    index = juce::jlimit (0.0f, (float) (count - 1), index);
    const int i = (int) std::floor (index);
    if (i >= count - 1)
        return g.back();
    return g[(size_t) i] + (g[(size_t) i + 1] - g[(size_t) i]) * (index - (float) i);
}

// Maps x linearly onto 0 to 1 over [lo, hi]. Non-finite x, or a range narrower than 1e-4 of hi or
// than 1e-20, gives 0. Example: lo 1, hi 3, x 2.5 gives 0.75.
float normaliseToRange (float x, float lo, float hi)
{
    const float r = hi - lo;
    if (std::isfinite (x) && r > 0.0f && r > std::max (hi * 1.0e-4f, 1.0e-20f))
        return juce::jlimit (0.0f, 1.0f, (x - lo) / r);
    return 0.0f;
}

// In decibels the plot covers the 72 dB below topDb. Example: topDb 0 and x 0.01 (-40 dB) give
// (-40 + 72) / 72 = 0.444.
float spectrumValueToY (const SpectrumScale& s, float x)
{
    if (! s.decibelScale)
        return normaliseToRange (x, s.minMagnitude, s.maxMagnitude);
    // Zero, negative and non-finite magnitudes all sit on the floor.
    if (! std::isfinite (x) || x <= 0.0f)
        return 0.0f;
    return juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (std::max (x, 1.0e-12f)) - (s.topDb - 72.0f)) / 72.0f);
}

// Reduces an FFT magnitude spectrum to one point per filled pixel column on the frequency grid,
// smoothed except at clear peaks, plus a closing point at the grid's top frequency.
std::vector<juce::Point<float>> spectrumPolyline (juce::Rectangle<float> area, const std::vector<float>& magnitudes,
                                                  int fftSize, double rate, bool dB, const std::vector<float>& grid)
{
    std::vector<juce::Point<float>> pts;
    const int half = fftSize / 2;
    // Sizes below 4, sizes that are not powers of two, and spectra shorter than half the size give
    // no points.
    if (fftSize < 4 || ! juce::isPowerOfTwo (fftSize) || (int) magnitudes.size() < half)
        return pts;
    float maxM = 1.0e-12f, minM = infF;
    // The range skips bin 0 (DC) and every non-finite bin; maxM never falls below 1e-12.
    for (int i = 1; i < half; ++i)
        if (std::isfinite (magnitudes[(size_t) i]))
        {
            maxM = std::max (maxM, magnitudes[(size_t) i]);
            minM = std::min (minM, magnitudes[(size_t) i]);
        }
    // With no finite bins, or only bins below the 1e-12 floor, the range collapses to maxM, which
    // normaliseToRange maps to 0.
    if (std::isinf (minM) || maxM < minM)
        minM = maxM;
    const float x0 = area.getX(), top = area.getY(), bottom = area.getY() + area.getHeight();
    const float height = bottom - top;
    // u is the horizontal extent from the first to the last column; at widths of 1 or less every
    // point sits at x0.
    const float u = area.getWidth() > 1.0f ? area.getWidth() - 1.0f : 0.0f;
    // v = 1 lands on the top edge and v = 0 on the bottom, clamped to the area.
    auto yOf = [&] (float v) { return juce::jlimit (top, bottom, (1.0f - v) * height + top); };

    if (grid.size() < 2)
    {
        // Without a usable grid the axis is linear, with one point per 8 bins. Example: fftSize
        // 1024 gives half 512 and k from 0 to 64, 65 points from x0 to x0 + width; j is clamped to
        // 1 to half - 1, so DC and bin 512 are never read.
        for (int k = 0; k <= half / 8; ++k)
        {
            const int j = juce::jlimit (1, half - 1, 8 * k);
            pts.emplace_back ((float) (8 * k) / (float) half * area.getWidth() + x0,
                              yOf (normaliseToRange (magnitudes[(size_t) j], minM, maxM)));
        }
        return pts;
    }
    // topDb follows the loudest bin but is never below -48 dB: maxM 3000 gives about 69.5 dB.
    const SpectrumScale scale { dB, std::max (20.0f * std::log10 (std::max (maxM, 1.0e-12f)), -48.0f), minM, maxM };
    const float fTop = grid.back();
    const float last = (float) (grid.size() - 1);

    // One column per started pixel, at least one; -1 in colMax marks a column no bin reached.
    const int columns = std::max (1, (int) std::ceil (area.getWidth()));
    std::vector<float> colMax ((size_t) columns, -1.0f), colRaw ((size_t) columns, 0.0f);
    for (int i = 1; i < half; ++i)
    {
        // Bin i lies at i x rate / fftSize Hz; bins above 1% past the grid's top are skipped.
        const float f = (float) (i * rate / fftSize);
        if (! (std::isfinite (f) && f > 0.0f && f <= fTop * 1.01f))
            continue;
        // Example: on the 48 kHz grid (608 points, last 607) a 10 Hz bin sits at index 68, i.e. at
        // x0 + 68 / 607 x u.
        const float bx = u > 0.0f ? x0 + frequencyToGridIndex (f, grid) / last * u : x0;
        const int c = juce::jlimit (0, columns - 1, (int) std::floor (bx - x0));
        const float v = ref::spectrumValueToY (scale, magnitudes[(size_t) i]);
        // Each column keeps its highest bin and that bin's raw magnitude, which the closing point
        // uses.
        if (v > colMax[(size_t) c])
        {
            colMax[(size_t) c] = v;
            colRaw[(size_t) c] = magnitudes[(size_t) i];
        }
    }
    int lastDrawn = -1;
    for (int c = 0; c < columns; ++c)
    {
        if (colMax[(size_t) c] < 0.0f)
            continue;
        // The column counts twice and each filled neighbour once. Example: 0.5 between 0.4 and 0.3
        // becomes (1.0 + 0.4 + 0.3) / 4 = 0.425, unless it is a peak.
        float sum = 2.0f * colMax[(size_t) c];
        float weight = 2.0f;
        bool peak = true;   // at least as high as each filled neighbour
        if (c > 0 && colMax[(size_t) c - 1] >= 0.0f)
        {
            sum += colMax[(size_t) c - 1];
            weight += 1.0f;
            peak = peak && colMax[(size_t) c] >= colMax[(size_t) c - 1];
        }
        if (c + 1 < columns && colMax[(size_t) c + 1] >= 0.0f)
        {
            sum += colMax[(size_t) c + 1];
            weight += 1.0f;
            peak = peak && colMax[(size_t) c] >= colMax[(size_t) c + 1];
        }
        // A peak keeps its height when it stands 6 dB (of the 72-dB plot) above the columns three away.
        const float farLeft = c >= 3 ? colMax[(size_t) c - 3] : -1.0f;
        // A missing or empty column three away counts as -1, so a peak near either end passes the
        // 6 dB test easily. The threshold is in plot units, so in linear mode it is 6 / 72 of the
        // height.
        const float farRight = c + 3 < columns ? colMax[(size_t) c + 3] : -1.0f;
        peak = peak && colMax[(size_t) c] - std::max (farLeft, farRight) >= 6.0f / 72.0f;
        // Points sit at column centres.
        pts.emplace_back (x0 + (float) c + 0.5f, yOf (peak ? colMax[(size_t) c] : sum / weight));
        lastDrawn = c;
    }
    // The closing point is at the grid's top frequency, i.e. x0 + u, with the unsmoothed height of
    // the last drawn column's loudest bin.
    if (lastDrawn >= 0)
        pts.emplace_back (u > 0.0f ? x0 + frequencyToGridIndex (fTop, grid) / last * u : x0,
                          yOf (ref::spectrumValueToY (scale, colRaw[(size_t) lastDrawn])));
    return pts;
}

// The analyser: two Hann frames (double-computed window), transform, average; no scaling.
std::vector<float> averagedSpectrum (const float* s, int total, int n)
{
    std::vector<float> out;
    // Both frames must fit: total must reach 1.5 n; n must be a power of two of at least 4.
    if (s == nullptr || n < 4 || ! juce::isPowerOfTwo (n) || total < n + n / 2)
        return out;
    std::vector<float> w ((size_t) n);
    for (int i = 0; i < n; ++i)
        w[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / (n - 1)));
    // The transform order is log2 n, rounded to guard the double result.
    juce::dsp::FFT fft ((int) std::lround (std::log2 ((double) n)));
    // JUCE's frequency-only transform works in place on 2 n floats.
    std::vector<float> a ((size_t) (2 * n), 0.0f), b ((size_t) (2 * n), 0.0f);
    for (int i = 0; i < n; ++i)
    {
        // Example: total 6144, n 4096: the newest frame starts at 2048 and the older one at 0.
        a[(size_t) i] = s[total - n + i] * w[(size_t) i];
        b[(size_t) i] = s[total - n / 2 - n + i] * w[(size_t) i];
    }
    // true asks JUCE for the non-negative frequencies only; the magnitudes land in the first half
    // of each buffer.
    fft.performFrequencyOnlyForwardTransform (a.data(), true);
    fft.performFrequencyOnlyForwardTransform (b.data(), true);
    out.resize ((size_t) n / 2);
    // Bins 0 to n / 2 - 1, averaged without any scaling.
    for (int k = 0; k < n / 2; ++k)
        out[(size_t) k] = (a[(size_t) k] + b[(size_t) k]) * 0.5f;
    return out;
}
// The waveform's points: an interpolated line up to 4 samples per column, else the tops and then
// the bottoms of a min/max envelope. (Samples per column in double: the rules leave it open.)
std::vector<juce::Point<float>> waveformPoints (juce::Rectangle<float> area, const float* x, int endIndex, int window,
                                                float thickness, float level, float fraction)
{
    std::vector<juce::Point<float>> pts;
    // The window is cut at endIndex. Indices up to last may be read, so interpolation near start
    // can draw on samples before the window.
    const int n = std::min (endIndex, window), start = endIndex - n, last = endIndex - 1;
    const float centreY = area.getY() + area.getHeight() * 0.5f;
    // The amplitude leaves 4 px above and below and a further 8% of headroom.
    const float amp = (area.getHeight() * 0.5f - 4.0f) * 0.92f;
    // At least 2 columns. u is samples per column: width 482 with a window of 1928 gives exactly 4
    // and a line, while 1929 gives an envelope.
    const int columns = std::max (2, juce::roundToInt (area.getWidth()));
    const float columnWidth = area.getWidth() / (float) columns;
    const double u = (double) n / columns;
    // v x level is clamped to plus or minus 1, so loud samples sit on the amplitude's edge.
    auto y = [&] (float v) { return centreY - amp * juce::jlimit (-1.0f, 1.0f, v * level); };
    if (u <= 4.0)
    {
        // Points per column are ceil(2u) within 1 to 8: u = 1 gives 2, u = 4 gives 8.
        const int k = juce::jlimit (1, 8, (int) std::ceil (2.0 * u));
        const int count = columns * k;
        const float span = (float) std::max (n - 1, 1);
        for (int j = 0; j < count; ++j)
        {
            // b is the centre of the j-th slot across the width, mapped onto n - 1 samples from
            // start and shifted by the alignment fraction.
            const float b = ((float) j + 0.5f) / (float) count;
            const float position = juce::jlimit (0.0f, (float) last, b * span + (float) start + fraction);
            pts.emplace_back (area.getX() + b * area.getWidth(), y (interpolateSinc (x, 0, last, position)));
        }
        return pts;
    }
    std::vector<float> tops ((size_t) columns), bottoms ((size_t) columns);
    const float minHeight = std::max (thickness, 1.0f);
    for (int c = 0; c < columns; ++c)
    {
        // Column c spans floor(c u + fraction) to ceil((c + 1) u + fraction) past start, clamped,
        // so neighbouring columns share their boundary sample.
        const int i0 = juce::jlimit (0, last, start + (int) std::floor (c * u + fraction));
        const int i1 = juce::jlimit (0, last, start + (int) std::ceil ((c + 1) * u + fraction));
        int gi = i0, fi = i0;
        // Strict comparisons keep the first maximum and minimum, and NaN samples never win.
        for (int i = i0; i <= i1; ++i)
        {
            if (x[i] > x[gi]) gi = i;
            if (x[i] < x[fi]) fi = i;
        }
        float g = x[gi], f = x[fi];
        // The same crest and trough refinement as peakOfRange, with the neighbours limited to 0 to
        // last.
        if (gi >= 1 && gi <= last - 1 && ! (x[gi - 1] > g) && ! (x[gi + 1] > g))
        {
            const float h = x[gi - 1] + x[gi + 1] - 2.0f * g, d = x[gi - 1] - x[gi + 1];
            if (h < -1.0e-20f)
                g = std::min (g + 0.5f * std::abs (g), g - d * d / (8.0f * h));
        }
        if (fi >= 1 && fi <= last - 1 && ! (x[fi - 1] < f) && ! (x[fi + 1] < f))
        {
            const float h = x[fi - 1] + x[fi + 1] - 2.0f * f, d = x[fi - 1] - x[fi + 1];
            if (h > 1.0e-20f)
                f = std::max (f - 0.5f * std::abs (f), f - d * d / (8.0f * h));
        }
        float top = y (g), bottom = y (f);
        // A column thinner than the stroke, or than 1 px, is widened about its middle.
        if (bottom - top < minHeight)
        {
            const float mid = (top + bottom) * 0.5f;
            top = mid - minHeight * 0.5f;
            bottom = mid + minHeight * 0.5f;
        }
        tops[(size_t) c] = top;
        bottoms[(size_t) c] = bottom;
    }
    // Tops run left to right and bottoms back right to left, so the points trace one closed
    // outline.
    for (int c = 0; c < columns; ++c)
        pts.emplace_back (area.getX() + ((float) c + 0.5f) * columnWidth, tops[(size_t) c]);
    for (int c = columns - 1; c >= 0; --c)
        pts.emplace_back (area.getX() + ((float) c + 0.5f) * columnWidth, bottoms[(size_t) c]);
    return pts;
}
} // namespace ref

// Installs a clock returning current for its lifetime and restores the system clock on
// destruction; current is static, so the capture-free lambda can read it.
struct FakeDisplayClock
{
    FakeDisplayClock() { displayclock::now = [] { return current; }; }
    ~FakeDisplayClock() { displayclock::now = displayclock::systemNow; }
    static inline juce::uint32 current = 0;
};
} // namespace

//==============================================================================
TEST (ReferenceWindowClamp, MatchesAtEveryRateAndLength)
{
    // Each test seeds its own generator so its inputs repeat from run to run.
    std::mt19937 rng (11);
    const double rates[] = { 0.0, -5.0, 1.0, 1.5, 100.0, 3199.0, 3200.0, 3300.0, 8000.0, 22050.0, 44100.0, 48000.0,
                             48100.0, 88200.0, 96000.0, 192000.0, 262144.0, 384000.0, 768000.0, 6144000.0 };
    for (double r : rates)
    {
        // Fixed lengths cover both int extremes and the edges of the 16 minimum and the 131072
        // cap.
        std::vector<int> lengths { std::numeric_limits<int>::min(), -1, 0, 1, 2, 3, 15, 16, 17, 255, 257, 131071,
                                   131072, 131073, std::numeric_limits<int>::max() };
        for (int i = 0; i < 200; ++i)
            lengths.push_back (std::uniform_int_distribution<int> (0, 300000) (rng));
        // Every fixed and random length is compared at every rate, including rates the clamp
        // replaces.
        for (int n : lengths)
            ASSERT_EQ (clampWindowSamples (n, r), ref::clampWindowSamples (n, r)) << "rate " << r << ", n " << n;
    }
    // Halves go to even: 44100 x 0.005 = 220.5 gives 220, not 221.
    EXPECT_EQ (clampWindowSamples (1, 44100.0), 220);
}

TEST (ReferenceWindowClamp, ScaledLengthsRoundThenClampWithoutWrappingAround)
{
    // A zoom far beyond the history is the longest window (mathematically, rounding then clamping).
    std::mt19937 rng (21);
    // v spans 480 x 2^-40 to 480 x 2^80. Values at or above the longest window expect it directly,
    // since they cannot be rounded into an int; the rest round to even and then clamp.
    for (double r : { 8000.0, 44100.0, 48000.0, 768000.0 })
        for (int i = 0; i < 2000; ++i)
        {
            const double v = std::pow (2.0, std::uniform_real_distribution<double> (-40.0, 80.0) (rng)) * 480.0;
            const int hi = ref::clampWindowSamples (std::numeric_limits<int>::max(), r);
            const int want = v >= hi ? hi : ref::clampWindowSamples ((int) std::nearbyint (v), r);
            ASSERT_EQ (clampScaledWindow (v, r), want) << v << " at " << r;
        }
    // 24000 is the longest window at 48 kHz; NaN and huge negative values give the shortest, 240.
    EXPECT_EQ (clampScaledWindow (std::numeric_limits<double>::infinity(), 48000.0), 24000);
    EXPECT_EQ (clampScaledWindow (std::numeric_limits<double>::quiet_NaN(), 48000.0), 240);
    EXPECT_EQ (clampScaledWindow (-1.0e30, 48000.0), 240);
    EXPECT_EQ (clampScaledWindow (480.5, 48000.0), 480);   // halves to even
}

TEST (ReferenceWindowClamp, NonFiniteAndHugeRatesStayInsideTheHistory)
{
    // Rates the clamp cannot use as they stand, including denorm_min, must still give a window
    // inside 16 to maxWindowSamples.
    const double rates[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1.0e30, 1.0e300, 4.0e7,
                             std::numeric_limits<double>::denorm_min() };
    for (double r : rates)
        for (int n : { std::numeric_limits<int>::min(), 0, 480, 131072, std::numeric_limits<int>::max() })
        {
            const int w = clampWindowSamples (n, r);
            EXPECT_GE (w, 16) << r;
            EXPECT_LE (w, maxWindowSamples) << r;
        }
}

TEST (ReferenceSinc, TableIsTheNormalisedLanczosKernel)
{
    // All 3072 entries must agree bit for bit.
    const float* table = getSincTable();
    const auto& mine = ref::sincTable();
    int different = 0;
    for (int i = 0; i < 512 * 6; ++i)
        different += sameBits (table[i], mine[(size_t) i]) ? 0 : 1;
    EXPECT_EQ (different, 0);
}

TEST (ReferenceSinc, InterpolationMatchesForAnyPositionAndRange)
{
    std::mt19937 rng (12);
    // Sizes from 1 sample up, so clamped ranges and sizes near 256 are covered.
    for (int size : { 1, 2, 3, 6, 255, 257, 4096 })
    {
        std::vector<float> s ((size_t) size);
        for (auto& v : s)
            v = wildSample (rng, false);
        std::uniform_real_distribution<float> where (-8.0f, (float) size + 8.0f);
        for (int i = 0; i < 2000; ++i)
        {
            // Random sub-ranges, including single-sample ones, exercise the index clamp.
            const int lowest = std::uniform_int_distribution<int> (0, size - 1) (rng);
            const int highest = std::uniform_int_distribution<int> (lowest, size - 1) (rng);
            // Positions up to 8 samples past either end.
            float p = where (rng);
            if (i % 7 == 0)
                p = std::floor (p);   // integer positions
            const float got = interpolateSinc (s.data(), lowest, highest, p);
            const float want = ref::interpolateSinc (s.data(), lowest, highest, p);
            // Two NaNs are accepted whatever their payloads.
            ASSERT_TRUE (sameBits (got, want) || (std::isnan (got) && std::isnan (want)))
                << "size " << size << " position " << p << ": " << got << " vs " << want;
        }
    }
}

TEST (ReferenceSinc, NonFiniteAndHugePositionsGiveASampleOfTheRange)
{
    const std::vector<float> s { 0.25f, -0.5f, 0.75f, 0.125f };
    // 2147483520 is the largest float below 2^31, so its floor still fits an int.
    const float positions[] = { nanF, infF, -infF, 1.0e30f, -1.0e30f, 3.0e9f, -3.0e9f, 2147483520.0f };
    for (float p : positions)
    {
        const float v = interpolateSinc (s.data(), 0, 3, p);
        EXPECT_TRUE (std::isfinite (v)) << p;
        // 1.5 bounds any mix of the samples here, whose largest magnitude is 0.75, by the kernel's
        // overshoot.
        EXPECT_LE (std::abs (v), 1.5f) << p;
    }
    // Far beyond either end the edge sample repeats.
    EXPECT_FLOAT_EQ (interpolateSinc (s.data(), 0, 3, 1.0e30f), 0.125f);
    EXPECT_FLOAT_EQ (interpolateSinc (s.data(), 0, 3, -1.0e30f), 0.25f);
}

TEST (ReferencePeak, MatchesOnRandomAndWildRanges)
{
    std::mt19937 rng (13);
    for (int count : { 1, 2, 3, 255, 257, 4096 })
    {
        std::vector<float> s ((size_t) count);
        for (int round = 0; round < 300; ++round)
        {
            const bool wild = round % 3 == 0;
            for (auto& v : s)
                v = wild ? wildSample (rng, round % 6 == 0) : std::uniform_real_distribution<float> (-1.0f, 1.0f) (rng);
            // A crest planted mid-buffer, higher than both neighbours, takes the parabolic
            // refinement path.
            if (round % 5 == 1 && count >= 3)   // a crest between samples somewhere inside
            {
                const int at = std::uniform_int_distribution<int> (1, count - 2) (rng);
                s[(size_t) at] = 2.0f;
                s[(size_t) at - 1] = 1.9f;
                s[(size_t) at + 1] = std::uniform_real_distribution<float> (1.0f, 2.0f) (rng);
            }
            // Starts before 0 and lengths of zero, negative or past the end reach every cut and
            // empty case.
            const int start = std::uniform_int_distribution<int> (-3, count) (rng);
            const int length = std::uniform_int_distribution<int> (-1, count + 3) (rng);
            const float got = peakOfRange (s.data(), count, start, length);
            const float want = ref::peakOfRange (s.data(), count, start, length);
            ASSERT_TRUE (sameBits (got, want)) << "count " << count << " start " << start << " length " << length
                                               << ": " << got << " vs " << want;
        }
    }
    EXPECT_EQ (peakOfRange (nullptr, 10, 0, 10), 0.0f);
    // Ranges whose end does not fit an int.
    const std::vector<float> s { 0.1f, -0.7f, 0.3f, 0.2f };
    // start 2 plus INT_MAX overflows an int, so both sides must widen before cutting to count.
    EXPECT_EQ (peakOfRange (s.data(), 4, 2, std::numeric_limits<int>::max()), ref::peakOfRange (s.data(), 4, 2, std::numeric_limits<int>::max()));
    EXPECT_EQ (peakOfRange (s.data(), 4, std::numeric_limits<int>::max(), 5), 0.0f);
}

TEST (ReferenceAutoLevel, MatchesOverARandomWalkOfPeaksAndTimes)
{
    FakeDisplayClock clock;
    std::mt19937 rng (14);
    for (int run = 0; run < 20; ++run)
    {
        AutoLevelState got, want;
        // Run 3 starts 4096 ms before the 32-bit counter wraps.
        juce::uint32 now = run == 3 ? 0xFFFFF000u : std::uniform_int_distribution<juce::uint32> (0, 1u << 31) (rng);
        const double windowMs = std::uniform_real_distribution<double> (5.0, 600.0) (rng);
        float peak = 0.5f;
        for (int i = 0; i < 400; ++i)
        {
            now += std::uniform_int_distribution<juce::uint32> (0, 120) (rng);
            // One step in ten each sets a fresh peak, decays it by 3% or replaces it with a
            // subnormal; the rest leave it unchanged.
            const int move = std::uniform_int_distribution<int> (0, 9) (rng);
            if (move == 0)
                peak = std::uniform_real_distribution<float> (0.0f, 1.5f) (rng);
            else if (move == 1)
                peak *= 0.97f;
            else if (move == 2)
                peak = denormF;
            FakeDisplayClock::current = now;
            const float a = followAutoLevel (got, peak, windowMs);
            const float b = ref::followAutoLevel (want, peak, windowMs, now);
            ASSERT_TRUE (sameBits (a, b)) << "run " << run << " step " << i << ": " << a << " vs " << b;
            // The stored level is compared too, not only the return value.
            ASSERT_TRUE (sameBits (got.followedLevel, want.followedLevel));
        }
    }
}

TEST (ReferenceAutoLevel, NonFiniteInputNeverLatches)
{
    FakeDisplayClock clock;
    const double nanD = std::numeric_limits<double>::quiet_NaN(), infD = std::numeric_limits<double>::infinity();
    // A burst of peaks (from the first call on, or after a finite start), then finite peaks 24 dB
    // below the start, with the window the follower is given meanwhile.
    struct Case { const char* what; float burst; bool burstFirst; double windowMs; };
    const Case cases[] = { { "NaN peaks", nanF, false, 10.0 },         { "NaN on the first call", nanF, true, 10.0 },
                           { "infinite peaks", infF, false, 10.0 },    { "infinite first peak", infF, true, 10.0 },
                           { "huge peaks", 1.0e30f, false, 10.0 },     { "NaN window", 0.5f, false, nanD },
                           { "infinite window", 0.5f, false, infD },   { "negative window", 0.5f, false, -infD } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AutoLevelState st;
        FakeDisplayClock::current = 0xFFFFFF00u;   // across the counter's wrap-around as well
        if (! c.burstFirst)
            followAutoLevel (st, 0.5f, c.windowMs);
        for (int i = 0; i < 5; ++i)
        {
            FakeDisplayClock::current += 33;
            followAutoLevel (st, c.burst, c.windowMs);
        }
        // A real 1e30 needs 12 dB/s for its 620 dB: only the non-finite cases must be back here.
        if (c.burst == 1.0e30f)
            continue;
        float level = 0.0f;
        for (int i = 0; i < 100; ++i)   // hold, then 24 dB at 12 dB/s, within 3.3 s
        {
            FakeDisplayClock::current += 33;
            level = followAutoLevel (st, 0.03f, c.windowMs);
        }
        EXPECT_TRUE (std::isfinite (level));
        // The fall stops within 0.5 dB above the peak.
        EXPECT_GE (level, 0.03f);
        // 10 to the power 0.025 is the 0.5 dB dead band, so the level must settle inside it above
        // the final peak.
        EXPECT_LE (level, 0.03f * std::pow (10.0f, 0.025f));
    }
}

//==============================================================================
namespace
{
// A tone of f cycles per sample, a weaker partial at 2.7 f and Gaussian noise: f = 0.013 repeats
// about every 77 samples.
std::vector<float> toneWithNoise (std::mt19937& rng, int n, double f, double phase, float noise)
{
    std::vector<float> x ((size_t) n);
    std::normal_distribution<float> g (0.0f, 1.0f);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = 0.6f * (float) std::sin (2.0 * pi * (f * i + phase))
                        + 0.25f * (float) std::sin (2.0 * pi * (2.7 * f * i + 0.3)) + noise * g (rng);
    return x;
}
} // namespace

TEST (ReferenceAlignment, MatchesFrameAfterFrame)
{
    std::mt19937 rng (15);
    // Cases reach the template search, a window as long as the buffer, and buffers too short for a
    // template, which force the zero-crossing fallback.
    struct Case { int count, window; double rate; };
    const Case cases[] = { { 131072, 480, 48000.0 },  { 131072, 24000, 48000.0 }, { 131072, 2000, 384000.0 },
                           { 20000, 257, 44100.0 },   { 9000, 255, 22050.0 },     { 131072, 131072, 48000.0 },
                           { 131072, 130900, 48000.0 }, { 600, 16, 8000.0 },      { 300, 16, 8000.0 },
                           { 260, 3, 48000.0 },       { 3, 2, 48000.0 } };
    for (const auto& c : cases)
    {
        AlignmentState got, want;
        for (int frame = 0; frame < 12; ++frame)
        {
            const double f = frame < 6 ? 0.013 : 0.0071;   // a change of signal half way
            auto x = toneWithNoise (rng, c.count, f, std::uniform_real_distribution<double> (0.0, 1.0) (rng),
                                    frame % 4 == 3 ? 0.5f : 0.01f);
            if (frame == 9)
                for (size_t i = x.size() / 2; i < x.size(); ++i)
                    x[i] *= 1.0e-4f;   // loud, then quiet
            AlignedWindow a, b;
            // Both sides keep their state across all 12 frames, so a template replaced in one
            // frame steers the next.
            findAlignedStart (got, a, x.data(), c.count, c.window, c.rate);
            ref::findAlignedStart (want, b, x.data(), c.count, c.window, c.rate);
            ASSERT_EQ (a.endIndex, b.endIndex) << "count " << c.count << " window " << c.window << " frame " << frame;
            ASSERT_TRUE (sameBits (a.fraction, b.fraction)) << a.fraction << " vs " << b.fraction;
            ASSERT_TRUE (sameBits (a.score, b.score)) << a.score << " vs " << b.score;
            ASSERT_EQ (got.templateValid, want.templateValid);
            ASSERT_TRUE (sameBits (got.templateEnergy, want.templateEnergy));
        }
    }
}

TEST (ReferenceAlignment, ANonFiniteBurstLeavesTheSearchSaneOnceTheSignalIsFinite)
{
    std::mt19937 rng (16);
    const int n = 131072, window = 480;
    for (float bad : { nanF, infF, -infF, 1.0e30f })
    {
        SCOPED_TRACE (bad);
        AlignmentState st;
        AlignedWindow w;
        auto x = toneWithNoise (rng, n, 0.01, 0.1, 0.0f);
        findAlignedStart (st, w, x.data(), n, window, 48000.0);
        // A burst across the newest samples, twice, so it reaches the template.
        for (int frame = 0; frame < 2; ++frame)
        {
            for (int i = n - 2000; i < n; i += 3)
                x[(size_t) i] = bad;
            findAlignedStart (st, w, x.data(), n, window, 48000.0);
            // The end stays within the window and buffer even while the template holds non-finite
            // samples.
            EXPECT_GE (w.endIndex, window);
            EXPECT_LE (w.endIndex, n);
            EXPECT_TRUE (std::isfinite (w.fraction));
        }
        // Finite again: within two frames the template matches the steady sine again.
        x = toneWithNoise (rng, n, 0.01, 0.4, 0.0f);
        for (int frame = 0; frame < 3; ++frame)
            findAlignedStart (st, w, x.data(), n, window, 48000.0);
        EXPECT_TRUE (std::isfinite (st.templateEnergy));
        EXPECT_GT (w.score, 0.85f);
    }
}

//==============================================================================
TEST (ReferenceFrequencyGrid, MatchesAtEveryRate)
{
    // Rates around 20 Hz change branch, and rates near 40 kHz meet the 96000 cap.
    const double rates[] = { 0.0, -1.0, 1.0, 2.0, 19.0, 20.0, 21.0, 22.0, 40.0, 1000.0, 2000.0, 8000.0,
                             39990.0, 40000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 768000.0, 6144000.0 };
    for (double r : rates)
    {
        const auto got = buildFrequencyGrid (r);
        const auto want = ref::buildFrequencyGrid (r);
        ASSERT_EQ (got.size(), want.size()) << r;
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE (sameBits (got[i], want[i])) << "rate " << r << " point " << i << ": " << got[i] << " vs "
                                                     << want[i];
    }
    const auto g48 = buildFrequencyGrid (48000.0);
    // 69 linear points from 1 to 10 Hz, then 539 logarithmic ones to 23999 Hz.
    EXPECT_EQ (g48.size(), (size_t) (69 + 539));
}

TEST (ReferenceFrequencyGrid, IndexMappingsMatchBothWays)
{
    std::mt19937 rng (17);
    for (double r : { 2000.0, 48000.0, 768000.0 })
    {
        const auto grid = buildFrequencyGrid (r);
        std::uniform_real_distribution<float> f (-10.0f, (float) r);
        std::uniform_real_distribution<float> index (-5.0f, (float) grid.size() + 5.0f);
        for (int i = 0; i < 5000; ++i)
        {
            // Every tenth frequency is exactly a grid point, where the search must land on a whole
            // index.
            const float hz = i % 10 == 0 ? grid[(size_t) (i / 10) % grid.size()] : f (rng);
            ASSERT_TRUE (sameBits (frequencyToGridIndex (hz, grid), ref::frequencyToGridIndex (hz, grid))) << hz;
            const float t = index (rng);
            ASSERT_TRUE (sameBits (gridIndexToFrequency (t, grid), ref::gridIndexToFrequency (t, grid))) << t;
        }
        // Empty and one-point grids take the early returns.
        for (const std::vector<float>& tiny : { std::vector<float> {}, std::vector<float> { 5.0f } })
        {
            EXPECT_EQ (frequencyToGridIndex (100.0f, tiny), 0.0f);
            EXPECT_EQ (gridIndexToFrequency (0.5f, tiny), ref::gridIndexToFrequency (0.5f, tiny));
        }
    }
}

TEST (ReferenceFrequencyGrid, NonFiniteIndicesAndFrequenciesStayOnTheAxis)
{
    const auto grid = buildFrequencyGrid (48000.0);
    // NaN is checked only as an index: it has no place on the frequency axis.
    for (float v : { nanF, infF, -infF, 1.0e30f, -1.0e30f })
    {
        const float hz = gridIndexToFrequency (v, grid);
        EXPECT_TRUE (hz >= grid.front() && hz <= grid.back()) << v;
        if (! std::isnan (v))
        {
            const float t = frequencyToGridIndex (v, grid);
            EXPECT_TRUE (t >= 0.0f && t <= (float) (grid.size() - 1)) << v;
        }
    }
}

//==============================================================================
TEST (ReferenceSpectrumScale, MatchesForEveryKindOfMagnitude)
{
    std::mt19937 rng (18);
    for (int i = 0; i < 20000; ++i)
    {
        // Half the magnitudes are negative, to exercise the floor of the decibel scale.
        const float x = i % 2 == 0 ? wildSample (rng, true) : std::abs (wildSample (rng, true));
        // hi is at least lo, and the two are often equal or close, which exercises the width test.
        const float lo = std::abs (wildSample (rng, false)), hi = lo + std::abs (wildSample (rng, false));
        ASSERT_TRUE (sameBits (normaliseToRange (x, lo, hi), ref::normaliseToRange (x, lo, hi)))
            << x << " in " << lo << ".." << hi;
        for (bool dB : { true, false })
        {
            // topDb spans the -48 dB floor and far above it.
            const SpectrumScale s { dB, std::uniform_real_distribution<float> (-48.0f, 200.0f) (rng), lo, hi };
            ASSERT_TRUE (sameBits (spectrumValueToY (s, x), ref::spectrumValueToY (s, x))) << x;
        }
    }
}

TEST (ReferenceSpectrumColumns, MatchOnRandomSpectraSizesAndGeometries)
{
    std::mt19937 rng (19);
    struct Case { int fftSize; double rate; juce::Rectangle<float> area; };
    // Geometries include a zero height, widths of 1 or less, fractional offsets and sizes near
    // 256.
    const Case cases[] = { { 4, 48000.0, { 33.0f, 40.0f, 478.0f, 215.0f } },
                           { 8, 48000.0, { 33.0f, 40.0f, 478.0f, 215.0f } },
                           { 4096, 8000.0, { 0.0f, 0.0f, 1.0f, 10.0f } },
                           { 16384, 48000.0, { 33.0f, 40.0f, 478.0f, 215.0f } },
                           { 16384, 44100.0, { 46.5f, 2.0f, 470.5f, 322.0f } },
                           { 131072, 384000.0, { 10.0f, 5.0f, 1000.0f, 300.0f } },
                           { 131072, 768000.0, { 10.0f, 5.0f, 0.5f, 0.0f } },
                           { 65536, 2000.0, { 3.0f, 3.0f, 255.0f, 257.0f } },
                           { 1024, 48000.0, { 7.0f, 1.0f, 2.0f, 50.0f } },
                           { 2048, 44100.0, { 7.25f, 1.0f, 3.0f, 50.0f } },
                           { 16384, 48000.0, { 12.25f, 4.0f, 257.0f, 120.0f } } };
    for (const auto& c : cases)
    {
        const auto grid = getFrequencyGrid (c.rate);
        for (int round = 0; round < 6; ++round)
        {
            // Odd rounds carry one magnitude more than half, which must be ignored.
            std::vector<float> magnitudes ((size_t) c.fftSize / 2 + (size_t) (round % 2));
            for (auto& v : magnitudes)
                v = round < 2 ? std::abs (std::uniform_real_distribution<float> (0.0f, 3000.0f) (rng))
                              : wildSample (rng, round >= 4);
            for (bool dB : { true, false })
            {
                std::vector<juce::Point<float>> got;
                // The tested function fills got in place.
                computeSpectrumPolyline (got, c.area, magnitudes, c.fftSize, c.rate, dB, *grid);
                const auto want = ref::spectrumPolyline (c.area, magnitudes, c.fftSize, c.rate, dB, *grid);
                ASSERT_EQ (got.size(), want.size()) << "size " << c.fftSize << " rate " << c.rate;
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_TRUE (sameBits (got[i].x, want[i].x) && sameBits (got[i].y, want[i].y))
                        << "size " << c.fftSize << " rate " << c.rate << " width " << c.area.getWidth() << " round " << round << " dB " << dB << " point " << i << ": (" << got[i].x << ", "
                        << got[i].y << ") vs (" << want[i].x << ", " << want[i].y << ")";
            }
        }
    }
    // The linear fallback of a grid below two points.
    for (const std::vector<float>& tiny : { std::vector<float> {}, std::vector<float> { 20.0f } })
    {
        // One bin stands above a flat spectrum, so the linear fallback has something to place.
        std::vector<float> magnitudes (512, 1.0f);
        magnitudes[100] = 4.0f;
        std::vector<juce::Point<float>> got;
        computeSpectrumPolyline (got, { 0.0f, 0.0f, 100.0f, 50.0f }, magnitudes, 1024, 48000.0, true, tiny);
        const auto want = ref::spectrumPolyline ({ 0.0f, 0.0f, 100.0f, 50.0f }, magnitudes, 1024, 48000.0, true, tiny);
        ASSERT_EQ (got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE (sameBits (got[i].x, want[i].x) && sameBits (got[i].y, want[i].y)) << i;
    }
}

TEST (ReferenceSpectrumColumns, InvalidSizesDrawNothing)
{
    const auto grid = getFrequencyGrid (48000.0);
    // Sizes that are not powers of two or are below 4; pts starts non-empty to show it is cleared
    // rather than left alone.
    for (int n : { -4, 0, 1, 2, 3, 6, 255, 257, 4095 })
    {
        std::vector<float> magnitudes ((size_t) std::max (n, 1) * 2, 1.0f);
        std::vector<juce::Point<float>> pts { { 1.0f, 1.0f } };
        computeSpectrumPolyline (pts, { 0.0f, 0.0f, 100.0f, 50.0f }, magnitudes, n, 48000.0, true, *grid);
        EXPECT_TRUE (pts.empty()) << n;
    }
}

//==============================================================================
TEST (ReferenceAnalyser, WindowAndAveragedSpectrumMatchAtEverySize)
{
    std::mt19937 rng (20);
    for (int n : { 4, 8, 256, 4096, 16384, 131072 })
    {
        std::vector<float> w ((size_t) n);
        // The expected window is rebuilt the same way and compared bit for bit.
        for (int i = 0; i < n; ++i)
            w[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / (n - 1)));
        const auto& window = getAnalyzerWindow (n);
        ASSERT_EQ (window.size(), w.size());
        int different = 0;
        for (int i = 0; i < n; ++i)
            different += sameBits (window[(size_t) i], w[(size_t) i]) ? 0 : 1;
        EXPECT_EQ (different, 0) << n;

        // 0, 1 and 255 spare samples shift both frames to the buffer's end.
        for (int extra : { 0, 1, 255 })
        {
            std::vector<float> s ((size_t) (n + n / 2 + extra));
            for (auto& v : s)
                v = std::uniform_real_distribution<float> (-1.0f, 1.0f) (rng);
            std::vector<float> got;
            // The trailing arguments are left null.
            computeAveragedSpectrum (s.data(), (int) s.size(), n, got, nullptr, nullptr, nullptr);
            const auto want = ref::averagedSpectrum (s.data(), (int) s.size(), n);
            ASSERT_EQ (got.size(), want.size());
            different = 0;
            for (size_t k = 0; k < got.size(); ++k)
                different += sameBits (got[k], want[k]) ? 0 : 1;
            EXPECT_EQ (different, 0) << "n " << n << " extra " << extra;
        }
    }
}

TEST (ReferenceAnalyser, EdgeSizesGiveNothingAndNonFiniteInputDoesNotOutliveItsFrames)
{
    std::vector<float> s (8192, 0.5f);
    // Each pair breaks a rule: n not a power of two or below 4, or a count below 1.5 n (6143 is
    // one short of 6144).
    for (auto [count, n] : { std::pair { 8192, 1 }, { 8192, 2 }, { 8192, 3 }, { 8192, 255 }, { 8192, 257 },
                             { 8192, 0 }, { 8192, -4 }, { 6143, 4096 }, { 5, 4 }, { 1, 4 } })
    {
        std::vector<float> out (3, 1.0f);
        computeAveragedSpectrum (s.data(), count, n, out, nullptr, nullptr, nullptr);
        EXPECT_TRUE (out.empty()) << count << " " << n;
    }

    // Non-finite and huge samples in the older frame only: the spectrum is what the reference says
    // (the newest frame does not see them), and a call on finite samples afterwards is untouched.
    const int n = 4096;
    // Exactly 1.5 n samples: the newest frame starts at n / 2 = 2048, so samples 10 to 40 reach
    // the older frame only.
    std::vector<float> x ((size_t) (n + n / 2));
    for (int i = 0; i < (int) x.size(); ++i)
        x[(size_t) i] = (float) std::sin (0.1 * i);
    const auto clean = ref::averagedSpectrum (x.data(), (int) x.size(), n);
    auto dirty = x;
    dirty[10] = nanF;
    dirty[20] = infF;
    dirty[30] = 1.0e30f;
    dirty[40] = denormF;
    std::vector<float> out;
    computeAveragedSpectrum (dirty.data(), (int) dirty.size(), n, out, nullptr, nullptr, nullptr);
    ASSERT_EQ (out.size(), (size_t) n / 2);
    // A call on clean samples straight afterwards must match the reference bit for bit.
    computeAveragedSpectrum (x.data(), (int) x.size(), n, out, nullptr, nullptr, nullptr);
    for (int k = 0; k < n / 2; ++k)
        ASSERT_TRUE (sameBits (out[(size_t) k], clean[(size_t) k])) << k;
}

//==============================================================================
TEST (ReferenceClickTiming, SingleClickWaitsForTheRestOfTheDoubleClickTime)
{
    struct Case { int timeout, press, wait; };
    // The expected waits follow max(timeout - press, 1) + 30: 280 and 100 give 210, and any press
    // of 279 or more gives 31.
    const Case cases[] = { { 280, 100, 210 }, { 280, 1, 309 }, { 280, 0, 310 }, { 280, 279, 31 }, { 280, 280, 31 },
                           { 280, 5000, 31 }, { 400, 100, 330 } };
    for (const auto& c : cases)
        EXPECT_EQ (pendingClickDelayMs (c.timeout, c.press), c.wait) << c.timeout << " " << c.press;
}

//==============================================================================
TEST (ReferenceAlignment, ZeroCrossingFallbackOverAnInfiniteSample)
{
    // The newest rising crossing runs from minus infinity to 0.5: no position between the two can be
    // interpolated, so the window ends on the sample after it, unshifted by a NaN.
    std::vector<float> x (4096, 0.5f);
    x[4093] = -infF;
    AlignmentState st;
    AlignedWindow w;
    findAlignedStart (st, w, x.data(), 4096, 480, 48000.0);
    // x[4094] = 0.5 is the first sample at or above zero after the crossing, so the window ends at
    // 4095.
    EXPECT_EQ (w.endIndex, 4095);
    // -1 is a crossing point of 0 minus one, which keeps the shift finite.
    EXPECT_EQ (w.fraction, -1.0f);
}

TEST (ReferenceWaveform, NonFiniteShiftOrLevelStillDrawsAFinitePath)
{
    juce::Image image (juce::Image::ARGB, 300, 120, true);
    juce::Graphics g (image);
    std::vector<float> x (8192);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * (float) std::sin (0.05 * (double) i);
    struct Case { int window; float fraction, level; };
    // On a 280-pixel width, 480 samples draw a line and 6000 draw an envelope.
    const Case cases[] = { { 480, nanF, 1.0f }, { 480, 0.0f, nanF }, { 480, infF, infF },
                           { 6000, nanF, 1.0f }, { 6000, -infF, nanF } };
    for (const auto& c : cases)
    {
        juce::Path path;
        drawWaveform (g, { 10.0f, 10.0f, 280.0f, 100.0f }, x.data(), 8192, c.window, juce::Colours::white, 1.5f, c.level,
                      path, c.fraction);
        const auto b = path.getBounds();
        EXPECT_FALSE (path.isEmpty()) << c.window;
        EXPECT_TRUE (std::isfinite (b.getX()) && std::isfinite (b.getY()) && std::isfinite (b.getWidth())
                     && std::isfinite (b.getHeight()))
            << c.window << " " << c.fraction << " " << c.level;
        // The path must also stay inside the area it was given.
        EXPECT_TRUE (juce::Rectangle<float> (10.0f, 10.0f, 280.0f, 100.0f).contains (b)) << c.window;
    }
}

//==============================================================================
TEST (ReferencePipeline, ABurstOfBadInputLeavesBothDisplaysSaneOnceTheSignalIsFiniteAgain)
{
    FakeDisplayClock clock;
    // The bursts include float's largest finite value.
    const float bursts[] = { nanF, infF, -infF, std::numeric_limits<float>::max(), 1.0e30f };
    for (float burst : bursts)
    {
        SCOPED_TRACE (burst);
        TolvaneVintreyClipperProcessor p;
        p.prepareToPlay (48000.0, 512);
        p.captureEnabled = true;
        auto* out = p.apvts.getParameter ("outputGainDb");
        ASSERT_NE (out, nullptr);
        out->setValueNotifyingHost (1.0f);   // the end of its range: the loudest the chain gets

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        AlignmentState align;
        AutoLevelState level;
        AnalyzerWorker worker (p);
        // Histories as long as the longest window.
        std::vector<float> left ((size_t) maxWindowSamples), right ((size_t) maxWindowSamples);
        int sample = 0;
        float followed = 0.0f;
        AlignedWindow w;
        // 2 s of a 0.05 sine with a burst in the first blocks, and the displays' work on each block.
        for (int block = 0; block < 190; ++block)
        {
            for (int i = 0; i < 512; ++i, ++sample)
            {
                const float v = 0.05f * (float) std::sin (2.0 * pi * 441.0 * sample / 48000.0);
                // The burst lands on every fifth left and every seventh right sample during the
                // first four blocks.
                buffer.setSample (0, i, block < 4 && i % 5 == 0 ? burst : v);
                buffer.setSample (1, i, block < 4 && i % 7 == 0 ? burst : v);
            }
            p.processBlock (buffer, midi);
            p.copyOutputHistory (left.data(), right.data(), maxWindowSamples);
            findAlignedStart (align, w, left.data(), maxWindowSamples, 480, 48000.0);
            // The level follower sees the larger peak of both channels over the aligned 480-sample
            // window, floored at 1e-9.
            const int start = std::max (w.endIndex - 480, 0);
            const float peak = std::max ({ peakOfRange (left.data(), maxWindowSamples, start, 480),
                                           peakOfRange (right.data(), maxWindowSamples, start, 480), 1.0e-9f });
            // 11 ms per block approximates 512 samples at 48 kHz.
            FakeDisplayClock::current += 11;
            followed = followAutoLevel (level, peak, 10.0);
            // The worker runs every eighth block and once more at the end.
            if (block % 8 == 0)
                worker.runPass();
        }
        ASSERT_TRUE (worker.runPass());
        AnalyzerSnapshot snap;
        ASSERT_TRUE (worker.copyLatestSnapshot (snap));
        for (const auto* spectrum : { &snap.drySpectrum, &snap.processedSpectrum })
            for (float v : *spectrum)
                ASSERT_TRUE (std::isfinite (v));
        EXPECT_TRUE (std::isfinite (followed));
        // The followed level must return to near the sine's level; it cannot remain latched at the
        // burst.
        EXPECT_LT (followed, 1.01f);
        EXPECT_GT (w.score, 0.85f);
        EXPECT_TRUE (std::isfinite (w.fraction));
    }
}

TEST (ReferencePipeline, TheSpectrumCarriesTheRateOfItsSamplesWhileAFactorChangeWaitsForABlock)
{
    // The oversampling choice changes while no block runs (a stopped transport): the rings still
    // hold 48 kHz samples, and every pass until the next block analyses them as such.
    TolvaneVintreyClipperProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.captureEnabled = true;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0, sample = 0; block < 60; ++block)
    {
        for (int i = 0; i < 512; ++i, ++sample)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.5f * (float) std::sin (2.0 * pi * 1000.0 * sample / 48000.0));
        p.processBlock (buffer, midi);
    }
    auto* os = p.apvts.getParameter ("oversampling");
    os->setValueNotifyingHost (os->convertTo0to1 (3.0f));   // 8x

    AnalyzerWorker worker (p);
    ASSERT_TRUE (worker.runPass());
    AnalyzerSnapshot s;
    ASSERT_TRUE (worker.copyLatestSnapshot (s));
    // 16384 is the transform size seen here at 48 kHz.
    EXPECT_EQ (s.fftSize, 16384);
    EXPECT_EQ (s.sampleRate, 48000.0);
    const auto peakBin = std::max_element (s.drySpectrum.begin() + 1, s.drySpectrum.end()) - s.drySpectrum.begin();
    // A bin is 48000 / 16384, about 2.93 Hz wide, so the 1 kHz tone's peak must land within 3 Hz.
    EXPECT_NEAR ((double) peakBin * s.sampleRate / s.fftSize, 1000.0, 3.0);

    // The next block applies the factor and restarts the rings at 384 kHz.
    p.processBlock (buffer, midi);
    for (int i = 0; i < 40; ++i)
        p.processBlock (buffer, midi);
    ASSERT_TRUE (worker.runPass());
    ASSERT_TRUE (worker.copyLatestSnapshot (s));
    // 384 kHz is 8 x 48 kHz, with the larger transform to match.
    EXPECT_EQ (s.fftSize, 131072);
    EXPECT_EQ (s.sampleRate, 384000.0);
}

TEST (ReferenceWaveform, LineAndEnvelopePointsMatch)
{
    std::mt19937 rng (22);
    juce::Image image (juce::Image::ARGB, 800, 400, true);
    juce::Graphics g (image);
    const int count = 20000;
    std::vector<float> x ((size_t) count);
    struct Case { juce::Rectangle<float> area; int window; };
    // Windows of 1928 and 1929 on 482 columns sit either side of the 4-samples-per-column switch;
    // widths of 1 pixel still give 2 columns.
    const Case cases[] = { { { 23.0f, 46.0f, 482.0f, 314.0f }, 480 },  { { 23.0f, 46.0f, 482.0f, 314.0f }, 1928 },
                           { { 23.0f, 46.0f, 482.0f, 314.0f }, 1929 }, { { 23.0f, 46.0f, 482.0f, 314.0f }, 16 },
                           { { 46.5f, 4.0f, 760.0f, 300.0f }, 24000 }, { { 0.0f, 0.0f, 1.0f, 3.0f }, 3 },
                           { { 5.0f, 5.0f, 255.0f, 257.0f }, 257 },   { { 5.0f, 5.0f, 255.0f, 100.0f }, 2 } };
    for (const auto& c : cases)
        for (int round = 0; round < 4; ++round)
        {
            for (auto& v : x)
                v = round == 3 ? wildSample (rng, false) : std::uniform_real_distribution<float> (-1.2f, 1.2f) (rng);
            // Random ends and fractions make windows longer than the samples before them, and
            // shifts of either sign.
            const int end = std::uniform_int_distribution<int> (2, count) (rng);
            const float fraction = std::uniform_real_distribution<float> (-1.0f, 0.5f) (rng);
            const float level = round == 2 ? 251.18864f : std::uniform_real_distribution<float> (0.5f, 3.0f) (rng);
            juce::Path path;
            drawWaveform (g, c.area, x.data(), end, c.window, juce::Colours::white, 1.5f, level, path, fraction);
            std::vector<juce::Point<float>> got;
            // Only move-to and line-to points are collected, since the reference lists just those.
            for (juce::Path::Iterator it (path); it.next();)
                if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
                    got.emplace_back (it.x1, it.y1);
            const auto want = ref::waveformPoints (c.area, x.data(), end, c.window, 1.5f, level, fraction);
            ASSERT_EQ (got.size(), want.size()) << "window " << c.window;
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_TRUE (sameBits (got[i].x, want[i].x) && sameBits (got[i].y, want[i].y))
                    << "window " << c.window << " point " << i << ": (" << got[i].x << ", " << got[i].y << ") vs ("
                    << want[i].x << ", " << want[i].y << ")";
        }
}

TEST (ReferenceSpectrumScale, DecibelLabelPositionsMatch)
{
    std::mt19937 rng (24);
    std::uniform_real_distribution<float> u (-20.0f, 400.0f);
    for (int i = 0; i < 3000; ++i)
    {
        const juce::Rectangle<float> strip (u (rng), u (rng), i % 5 == 0 ? 5.9f : std::abs (u (rng)), 10.0f);
        const juce::Rectangle<float> plot (u (rng), u (rng), 300.0f, i % 7 == 0 ? 9.9f : std::abs (u (rng)));
        for (bool dB : { true, false })
        {
            // Levels 0 .. -72 in 12 dB steps at their rounded heights, at least 6 px from both edges
            // and more than 14 px below the previous label.
            std::vector<std::pair<int, int>> want;
            // A strip narrower than 6 px or a plot shorter than 10 px has no labels.
            if (strip.getWidth() >= 6.0f && plot.getHeight() >= 10.0f)
                for (int level = 0; level >= -72; level -= 12)
                {
                    // In decibels the height is 1 + level / 72; otherwise it is the amplitude 10
                    // to the power level / 20. Example: -12 dB gives 0.833 or 0.251.
                    const float p = dB ? juce::jlimit (0.0f, 1.0f, 1.0f - (float) level / -72.0f) : std::pow (10.0f, (float) level / 20.0f);
                    const int y = juce::roundToInt ((1.0f - p) * plot.getHeight() + plot.getY());
                    if (y >= juce::roundToInt (plot.getY()) + 6 && y <= juce::roundToInt (plot.getBottom()) - 6
                        && (want.empty() || y > want.back().second + 14))
                        want.emplace_back (level, y);
                }
            const auto got = computeSpectrumDbLabels (strip, plot, dB);
            ASSERT_EQ (got.count, (int) want.size()) << plot.toString() << " dB " << dB;
            for (int k = 0; k < got.count; ++k)
            {
                EXPECT_EQ (got.items[(size_t) k].level, want[(size_t) k].first);
                EXPECT_EQ (got.items[(size_t) k].y, want[(size_t) k].second);
            }
        }
    }
}
