#pragma once

// Independent references for the EQ tests, in double precision: the audio-EQ-cookbook biquads,
// the Butterworth closed form and a plain DFT. Nothing here uses the engine's own code.

#include <cmath>
#include <complex>
#include <vector>

namespace eqref
{
constexpr double pi = 3.14159265358979323846;

struct Biquad
{
    double b0, b1, b2, a0, a1, a2;

    double magnitude (double fs, double f) const
    {
        const auto w = 2.0 * pi * f / fs;
        const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
        return std::abs ((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
    }
};

enum class Cookbook { lowPass, highPass, bandPass0dB, notch, peaking, lowShelf, highShelf };

// The cookbook's designs, shelves in their Q form.
inline Biquad cookbook (Cookbook type, double fs, double f0, double q, double dB)
{
    const auto w0 = 2.0 * pi * f0 / fs;
    const auto cw = std::cos (w0);
    const auto alpha = std::sin (w0) / (2.0 * q);
    const auto A = std::pow (10.0, dB / 40.0);
    const auto sa = 2.0 * std::sqrt (A) * alpha;

    switch (type)
    {
        case Cookbook::lowPass:     return { (1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha };
        case Cookbook::highPass:    return { (1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha };
        case Cookbook::bandPass0dB: return { alpha, 0, -alpha, 1 + alpha, -2 * cw, 1 - alpha };
        case Cookbook::notch:       return { 1, -2 * cw, 1, 1 + alpha, -2 * cw, 1 - alpha };
        case Cookbook::peaking:     return { 1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A };
        case Cookbook::lowShelf:
            return { A * ((A + 1) - (A - 1) * cw + sa), 2 * A * ((A - 1) - (A + 1) * cw), A * ((A + 1) - (A - 1) * cw - sa),
                     (A + 1) + (A - 1) * cw + sa, -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - sa };
        case Cookbook::highShelf:
            return { A * ((A + 1) + (A - 1) * cw + sa), -2 * A * ((A - 1) + (A + 1) * cw), A * ((A + 1) + (A - 1) * cw - sa),
                     (A + 1) - (A - 1) * cw + sa, 2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - sa };
    }
    return { 1, 0, 0, 1, 0, 0 };
}

inline double toDb (double magnitude) { return 20.0 * std::log10 (magnitude); }

// Butterworth low-pass (or high-pass) of order n after the bilinear transform prewarped at fc.
inline double butterworthMagnitude (bool lowPass, int order, double fs, double fc, double f)
{
    const auto omega = std::tan (pi * f / fs) / std::tan (pi * fc / fs);
    const auto p = std::pow (omega, (lowPass ? 2.0 : -2.0) * order);
    return 1.0 / std::sqrt (1.0 + p);
}

// Magnitude of the discrete-time Fourier transform of a finite sequence at frequency f.
inline double dftMagnitude (const std::vector<float>& h, double fs, double f)
{
    std::complex<double> sum = 0.0;
    const auto w = -2.0 * pi * f / fs;
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double) h[n] * std::polar (1.0, w * (double) n);
    return std::abs (sum);
}

inline std::vector<double> logGrid (double from, double to, int points)
{
    std::vector<double> grid;
    for (int i = 0; i < points; ++i)
        grid.push_back (from * std::pow (to / from, (double) i / (points - 1)));
    return grid;
}
} // namespace eqref
