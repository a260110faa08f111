/*
 * Draws the dry and processed spectra in a framed panel, reading the newest analyzer snapshot on
 * each paint unless a press has frozen a copy. mouseDown copies the latest snapshot into
 * heldSnapshot and sets spectrumHeld, so paint draws that copy instead of the live one. mouseUp
 * clears the hold and, after a short, still click, flips decibelScale. computePlotLayout splits
 * the frame's inner area into a dB label strip on the left, a frequency label row at the bottom
 * and the plot, and paint places every element with it.
 */
#include "editor/analysis/SpectrumPanel.h"

#include "editor/analysis/DisplayClock.h"
#include "editor/analysis/SpectrumDrawing.h"
#include "editor/look/FontOptions.h"
#include "editor/look/TolvanePalette.h"

SpectrumPanel::SpectrumPanel (TolvaneVintreyClipperProcessor& p, AnalyzerWorker* w) : processor (p), worker (w)
{
    setTooltip ("Click hold to freeze; click to flip between dB and linear scale.");
    setOpaque (false);
    setInterceptsMouseClicks (true, false);
    setMouseClickGrabsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

SpectrumPanel::PlotLayout SpectrumPanel::computePlotLayout() const
{
    PlotLayout l;
    juce::Rectangle<float> title;
    l.inner = scopeFrameInnerArea (getLocalBounds().toFloat(), title, 0.0f);

    auto area = l.inner.reduced (6.0f);
    // Clamped to zero so the removeFrom calls below never work on a negative extent when the panel
    // is under 12 px.
    area.setSize (juce::jmax (0.0f, area.getWidth()), juce::jmax (0.0f, area.getHeight()));
    // The dB labels get the width of the widest one, taken from the plot.
    l.labelStrip = area.removeFromLeft (juce::jmin (area.getWidth(), (float) spectrumDbLabelStripWidth()));
    l.labelRow = area.removeFromBottom (juce::jmin (area.getHeight(), 17.0f));
    l.plot = area;
    return l;
}

void SpectrumPanel::paint (juce::Graphics& g)
{
    juce::Rectangle<float> title;
    drawScopeFrame (g, getLocalBounds().toFloat(), title, 0.0f);
    drawLegend (g, title, { { utf8Text ("Spectrum \xe2\x80\x94 "), palette::greyText }, { "Dry", palette::traceGreen },
                            { " / ", palette::greyText }, { "Processed", palette::traceRed } }, legend);

    // The held copy is the default; the live copy is fetched only when not holding, and no worker
    // or a failed copy leaves just the frame and title.
    const AnalyzerSnapshot* snapshot = &heldSnapshot;
    if (! spectrumHeld)
    {
        if (worker == nullptr || ! worker->copyLatestSnapshot (liveSnapshot))
            return;
        snapshot = &liveSnapshot;
    }
    // A snapshot without an FFT size has nothing to place on the axis, so nothing beyond the frame
    // is drawn.
    if (snapshot->fftSize <= 0)
        return;

    const auto l = computePlotLayout();
    const double rate = snapshot->sampleRate > 0.0 ? snapshot->sampleRate : 48000.0;
    const FrequencyGridRef grid = getFrequencyGrid (rate);
    // The frequency labels span the plot and the label row below it.
    const auto axisArea = l.plot.withBottom (l.labelRow.getBottom());
    drawFrequencyAxisLabels (g, axisArea, axisArea.toNearestInt(), *grid, 8);
    drawSpectrumDbGrid (g, l.labelStrip, l.plot, decibelScale);

    // Dry first, so the processed curve is drawn over it.
    drawSpectrum (g, l.plot, snapshot->drySpectrum, snapshot->fftSize, rate,
                  palette::window.interpolatedWith (palette::traceGreen, 0.9f), decibelScale, 1.9f);
    drawSpectrum (g, l.plot, snapshot->processedSpectrum, snapshot->fftSize, rate,
                  palette::window.interpolatedWith (palette::traceRed, 0.92f), decibelScale, 1.9f);

    if (spectrumHeld)
    {
        g.setColour (palette::greyText.withAlpha (0.85f));
        g.setFont (makeFont (10.5f));
        g.drawText ("HOLD",
                    juce::Rectangle<int> (juce::roundToInt (l.plot.getX() + 6.0f), juce::roundToInt (l.plot.getY()),
                                          juce::roundToInt (juce::jmax (l.plot.getWidth() - 12.0f, 0.0f)),
                                          juce::roundToInt (juce::jmin (l.plot.getHeight(), 16.0f))),
                    juce::Justification::topRight, true);
    }
}

void SpectrumPanel::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;

    // The hold is set even when nothing is copied; the panel then draws whatever heldSnapshot kept
    // from an earlier press.
    if (worker != nullptr)
        worker->copyLatestSnapshot (heldSnapshot);
    spectrumHeld = true;
    pressTimeMs = displayclock::now();
    pressPosition = e.position;
    repaint();
}

void SpectrumPanel::mouseUp (const juce::MouseEvent& e)
{
    const bool wasHeld = spectrumHeld;
    spectrumHeld = false;
    // The unsigned cast keeps the elapsed time right across a clock wrap; 16 is 4 px squared, so a
    // press of at most 250 ms that moved at most 4 px counts as a click.
    if (wasHeld && (juce::uint32) (displayclock::now() - pressTimeMs) <= 250u
        && pressPosition.getDistanceSquaredFrom (e.position) <= 16.0f)
        decibelScale = ! decibelScale;
    repaint();
}
