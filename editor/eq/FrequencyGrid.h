#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

// The frequency axis of every EQ graph and spectrum drawing: 1..10 Hz on a linear part, then 48
// points per octave from 10 Hz up to half the rate less 1 Hz (at most 96 kHz). The axis is linear
// in grid index. Grids are immutable once built: a painter holds the shared pointer for the whole
// paint, so a grid built meanwhile for another rate never changes what it is reading.
using FrequencyGrid = std::vector<float>;
using FrequencyGridRef = std::shared_ptr<const FrequencyGrid>;

// A rate at or below 0, or one that is not finite, counts as 48000 Hz.
FrequencyGrid buildFrequencyGrid (double rate);

// The grid for a rate from a small cache of the rates used last (message thread). A cached grid
// serves every rate within 5e-4 Hz of the one it was built for.
FrequencyGridRef getFrequencyGrid (double rate);

// Fractional index of f: 0 at or below the first point, the last index at or above the last point,
// linear between neighbours (their distance floored at 1e-12).
float frequencyToGridIndex (float f, const FrequencyGrid& grid);

// Frequency at a fractional index (clamped to the grid); 1 for an empty grid.
float gridIndexToFrequency (float index, const FrequencyGrid& grid);

// Vertical lines at the decades and their multiples over area, and the labels "10", "20", "100",
// "1k", "10k", "20k" at labelBottomOffset px above the bottom of labelArea.
void drawFrequencyAxisLabels (juce::Graphics& g, juce::Rectangle<float> area, juce::Rectangle<int> labelArea,
                              const FrequencyGrid& grid, int labelBottomOffset);
