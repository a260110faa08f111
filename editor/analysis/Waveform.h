#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <vector>

// The output waveform as the oscilloscope panel and the EQ graph's scope backdrop draw it: a search
// that lines successive frames up on the same waveform feature, a renderer (windowed-sinc line or
// min/max envelope), the window peak, the automatic level and the window-length clamp. Everything
// here runs on the message thread on data its caller owns.

// What the alignment search keeps from frame to frame (one per display).
struct AlignmentState
{
    std::vector<float> alignTemplate;    // the 256 samples that ended the window when last taken
    std::vector<float> windowEnergies;   // work buffer: sliding 256-sample energies per candidate
    std::vector<float> coarseScores;     // work buffer: the coarse search's scores
    float templateEnergy = 0.0f;         // sum of squares of alignTemplate
    bool templateValid = false;          // templateEnergy > 1e-6
};

// The displayed window: it ends (exclusive) at endIndex, shifted by fraction of a sample (-1..0.5).
// score is how well the template matched there (a correlation coefficient; 0 without a search).
struct AlignedWindow
{
    int endIndex = 0;
    float fraction = 0.0f;
    float score = 0.0f;
};

// The automatic level's follower (one per display).
struct AutoLevelState
{
    float followedLevel = 0.0f;
    juce::uint32 riseTimeMs = 0;   // millisecond counter at the last rise
    juce::uint32 lastTimeMs = 0;   // millisecond counter at the previous call
    bool started = false;
};

// Largest window the displays show: the length of the processor's output history.
inline constexpr int maxWindowSamples = 131072;
// Range of a display level factor: -48 dB .. +48 dB.
inline constexpr float minDisplayLevel = 0.0039810715f;
inline constexpr float maxDisplayLevel = 251.18864f;
// A level factor within that range; one that is not a number (a host may set the level parameter to
// anything) counts as unity.
inline float clampDisplayLevel (float level)
{
    return std::isnan (level) ? 1.0f : juce::jlimit (minDisplayLevel, maxDisplayLevel, level);
}

// The window length for rate r clamped to 5 ms (at least 16 samples) .. 500 ms (at most the
// history). A rate of 1 or less (or not a number) counts as 48000.
int clampWindowSamples (int samples, double rate);
// A window length computed in floating point (a zoom, a time at a rate), rounded to the nearest
// sample and clamped as above. Lengths beyond the history count as the longest, so a long drag never
// wraps around to the shortest window; a length that is not a number counts as the shortest.
int clampScaledWindow (double samples, double rate);

// Aligns the window of windowSamples within samples[0..count) (the newest at the end) on the
// state's template, renewing the template when it no longer matches; writes the window's end.
void findAlignedStart (AlignmentState& state, AlignedWindow& out, const float* samples, int count, int windowSamples,
                       double rate);

// Draws the window ending at endIndex (shifted by fraction) into area, scaled by level: a sinc-
// interpolated line up to 4 samples per pixel column, else a filled min/max envelope per column.
// The path is the caller's, reused from frame to frame.
void drawWaveform (juce::Graphics& g, juce::Rectangle<float> area, const float* samples, int endIndex,
                   int windowSamples, juce::Colour colour, float thickness, float level, juce::Path& path,
                   float fraction);

// Windowed-sinc (Lanczos, a = 3) value at a fractional position; indices outside lowest..highest
// repeat the edge sample (so does a position that is not a number: the lowest).
float interpolateSinc (const float* samples, int lowest, int highest, float position);

// The shared table: 512 phases x 6 taps, each phase summing to 1. Built once, then read only.
const float* getSincTable();

// Peak magnitude of samples[start .. start + length), raised (by at most half) to the parabolic
// vertex through the loudest sample and its neighbours. 0 for no samples.
float peakOfRange (const float* samples, int count, int start, int length);

// The automatic level: follows a rise at once; after a hold of max(windowMs, 250) ms and a drop of
// more than 0.5 dB it falls by 12 dB per second, never below the current peak. Never below 1e-9.
// A peak or window that is not finite counts as 0.
float followAutoLevel (AutoLevelState& state, float peak, double windowMs);

// "12.5 ms" (one decimal from 10 ms on) or "5.00 ms" for a window of samples at rate.
juce::String formatWindowLength (int windowSamples, double rate);
