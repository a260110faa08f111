// Paint cost of the tabbed section: each EQ tab with eight bands in use, and the saturation pad,
// drawn offscreen at scale 1 and 2 (the window's 528 x 375 content, its children included), as a
// share of the 33 ms frame of the editor's 30 Hz timer. Three EQ cases: nothing changed since the
// last frame (the timer's repaint), one band moving (a node drag), and all eight bands moving
// (automation of every band). Goal: an EQ tab with eight bands at most 5 % of the frame at scale 1.

#include "editor/eq/EqGraphPanel.h"
#include "editor/eq/TolvaneEqTabStrip.h"
#include "editor/widgets/SaturationPadPanel.h"
#include "engine/processor/PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
constexpr double frameMs = 1000.0 / 30.0;
constexpr int framesPerRun = 60;
constexpr int runs = 7;

// The median over runs of the mean time of one frame, in ms.
double msPerFrame (juce::Component& c, float scale, const std::function<void (int)>& beforeFrame)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * scale), juce::roundToInt ((float) c.getHeight() * scale), true);
    std::vector<double> means;
    int frame = 0;
    for (int r = 0; r < runs; ++r)
    {
        double total = 0.0;
        for (int i = 0; i < framesPerRun; ++i)
        {
            beforeFrame (frame++);
            const auto t0 = std::chrono::steady_clock::now();
            {
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale (scale));
                c.paintEntireComponent (g, true);
            }
            total += std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
        }
        means.push_back (total / framesPerRun);
    }
    std::sort (means.begin(), means.end());
    return means[means.size() / 2];
}

void print (const char* what, float scale, double ms)
{
    std::printf ("%-44s scale %.0f  %7.3f ms  %5.1f %% of the frame\n", what, (double) scale, ms, 100.0 * ms / frameMs);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI gui;
    TolvaneVintreyClipperProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto& apvts = processor.apvts;

    TolvaneEqTabStrip strip (processor, nullptr);
    strip.setSize (528, 407);

    const EqBandType types[] = { EqBandType::highPass, EqBandType::lowShelf, EqBandType::bell, EqBandType::bell,
                                 EqBandType::notch,    EqBandType::highShelf, EqBandType::bandPass, EqBandType::lowPass };
    const float frequencies[] = { 40.0f, 120.0f, 450.0f, 2500.0f, 6000.0f, 9000.0f, 1000.0f, 16000.0f };
    const char* names[] = { "Input", "Delta", "Output" };

    std::printf ("Tabbed section, 528 x 375 content, %d frames x %d runs (median of the run means)\n", framesPerRun, runs);
    for (int tab = 0; tab < 3; ++tab)
    {
        auto& graph = *strip.getGraph (tab);
        graph.setSize (528, 375);
        for (int b = 0; b < eqBandsPerStrip; ++b)
            writeBand (apvts, graph.strip, b, { types[b], frequencies[b], (float) (b % 3) * 2.0f - 2.0f, 1.2f, 3, false, true });
        graph.selectedBand = 3;
        graph.selectBand();

        auto gainOf = [&] (int band) { return findBandParameter (apvts, graph.strip, band, EqBandField::gainDb); };
        auto nudge = [&] (int band, int frame)
        {
            auto* p = gainOf (band);
            p->setValueNotifyingHost (p->convertTo0to1 ((float) (frame % 20) * 0.2f - 2.0f));
        };

        for (float scale : { 1.0f, 2.0f })
        {
            const juce::String base = juce::String (names[tab]) + " EQ, 8 bands, ";
            print ((base + "steady").toRawUTF8(), scale, msPerFrame (graph, scale, [] (int) {}));
            print ((base + "one band moving").toRawUTF8(), scale, msPerFrame (graph, scale, [&] (int f) { nudge (3, f); }));
            print ((base + "all bands moving").toRawUTF8(), scale, msPerFrame (graph, scale, [&] (int f) {
                for (int b = 0; b < eqBandsPerStrip; ++b)
                    nudge (b, f + b);
            }));
        }
    }

    auto& pad = *strip.getPad();
    pad.setSize (528, 375);
    apvts.getParameter (paramId::saturationX)->setValueNotifyingHost (0.5f);
    apvts.getParameter (paramId::saturationY)->setValueNotifyingHost (0.5f);
    for (float scale : { 1.0f, 2.0f })
        print ("Saturation pad, node centred", scale, msPerFrame (pad, scale, [] (int) {}));
    return 0;
}
