#pragma once

#include <cmath>

// The sample rate the analysis displays work at: a rate at or below 1 Hz, or one that is not finite,
// counts as 48000 Hz.
inline double validDisplayRate (double rate)
{
    return (rate > 1.0 && std::isfinite (rate)) ? rate : 48000.0;
}
