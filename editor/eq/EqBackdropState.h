#pragma once

// What the three EQ graphs of one tab strip share for the spectrum or waveform drawn behind their
// curves (a held spectrum, a frozen waveform, its window and level). The tab strip owns one and
// hands the graphs a pointer to it; the graph panel reaches it only through its backdrop methods
// (EqGraphBackdrop.cpp).
struct EqBackdropState
{
};
