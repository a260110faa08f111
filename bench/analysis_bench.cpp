// Analysis displays benchmark. Prints:
//  1. the analyser's CPU time per pass (copy of both capture rings, two averaged spectra, publishing)
//     at FFT sizes 16384 and 131072, and its ratio to a bare pass of the framework's FFT doing the
//     same work (two signals, two Hann-windowed frames each, averaged) in the same run;
//  2. the whole editor window at 1080 x 750 (analyser, spectrum, oscilloscope and the EQ tab with
//     its backdrop) on a running signal: one analyser pass plus one paint of the window per 30 Hz
//     frame, as a share of the 33.3 ms frame;
//  3. the time from closing the editor to the analyser thread's end at the largest FFT size,
//     against the time of one transform of that size.
// Run it with a display (xvfb-run) for part 3; parts 1 and 2 need none.
#include "editor/TolvaneVintreyClipperEditor.h"
#include "editor/analysis/AnalyzerWorker.h"
#include "engine/processor/ParameterIds.h"
#include "engine/processor/PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point t)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - t).count();
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

void setPlain (TolvaneVintreyClipperProcessor& p, const char* id, float value)
{
    auto* r = p.apvts.getParameter (id);
    r->setValueNotifyingHost (r->convertTo0to1 (value));
}

// Host blocks of a drum-like loop with a sine and noise under it, driven into the clipper.
void feed (TolvaneVintreyClipperProcessor& p, int hostSamples, int& position)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    std::mt19937 rng ((unsigned) position);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int done = 0; done < hostSamples; done += 512)
    {
        for (int i = 0; i < 512; ++i, ++position)
        {
            const double t = position / 48000.0, u = std::fmod (t, 0.25);
            const double kick = std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 + 120.0 * std::exp (-u * 30.0)) * u)
                                * std::exp (-u * 12.0);
            const float v = (float) (1.4 * kick + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t)) + 0.05f * noise (rng);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, 0.9f * v);
        }
        p.processBlock (buffer, midi);
    }
}

std::unique_ptr<TolvaneVintreyClipperProcessor> makeProcessor (int factorIndex, int& position)
{
    auto p = std::make_unique<TolvaneVintreyClipperProcessor>();
    setPlain (*p, paramId::oversampling, (float) factorIndex);
    p->prepareToPlay (48000.0, 512);
    p->captureEnabled = true;
    feed (*p, 40000, position);
    return p;
}

// The same work with nothing but the framework's FFT: two signals, each two windowed frames
// transformed and averaged, from buffers prepared once.
struct BarePass
{
    explicit BarePass (int n) : fft ((int) std::lround (std::log2 (n))), size (n)
    {
        for (auto* v : { &dry, &processed })
        {
            v->resize ((size_t) (n + n / 2));
            for (size_t i = 0; i < v->size(); ++i)
                (*v)[i] = std::sin (0.01f * (float) i);
        }
        window.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (n - 1)));
        a.resize ((size_t) 2 * n);
        b.resize ((size_t) 2 * n);
        out.resize ((size_t) n / 2);
    }

    void run()
    {
        for (auto* signal : { &dry, &processed })
        {
            const float* x = signal->data();
            for (int i = 0; i < size; ++i)
            {
                a[(size_t) i] = x[size / 2 + i] * window[(size_t) i];
                b[(size_t) i] = x[i] * window[(size_t) i];
            }
            fft.performFrequencyOnlyForwardTransform (a.data(), true);
            fft.performFrequencyOnlyForwardTransform (b.data(), true);
            for (int k = 0; k < size / 2; ++k)
                out[(size_t) k] = (a[(size_t) k] + b[(size_t) k]) * 0.5f;
        }
    }

    juce::dsp::FFT fft;
    int size;
    std::vector<float> dry, processed, window, a, b, out;
};

void analyserPass()
{
    std::printf ("1. Analyser pass (copy, two averaged spectra, publish) vs a bare JUCE FFT pass of the same work\n");
    std::printf ("   %-8s %12s %12s %8s   goal <= 1.5x\n", "FFT", "pass ms", "bare ms", "ratio");
    for (int factorIndex : { 0, 3 })
    {
        int position = 0;
        auto p = makeProcessor (factorIndex, position);
        const int n = p->analyzerFftSize.load();
        AnalyzerWorker worker (*p);
        BarePass bare (n);
        const int rounds = n > 20000 ? 40 : 200;
        std::vector<double> passTimes, bareTimes;
        worker.runPass();
        bare.run();
        for (int r = 0; r < rounds; ++r)
        {
            // Interleaved, so that both see the same machine load.
            auto t = Clock::now();
            worker.runPass();
            passTimes.push_back (msSince (t));
            t = Clock::now();
            bare.run();
            bareTimes.push_back (msSince (t));
        }
        const double pass = median (passTimes), ref = median (bareTimes);
        std::printf ("   %-8d %12.3f %12.3f %7.2fx   (%s)\n", n, pass, ref, pass / ref, pass / ref <= 1.5 ? "met" : "NOT met");
    }
}

void windowFrame()
{
    std::printf ("\n2. Whole window 1080 x 750 (analyser, spectrum, scope, EQ tab with backdrop), per 30 Hz frame\n");
    std::printf ("   %-8s %12s %12s %12s %10s   goal <= 15 %% at the default size\n", "FFT", "worker ms", "repaint ms", "frame ms", "of 33.3 ms");
    for (int factorIndex : { 0, 3 })
    {
        int position = 0;
        auto p = makeProcessor (factorIndex, position);
        setPlain (*p, paramId::showScopes, 1.0f);
        setPlain (*p, paramId::showTooltips, 1.0f);
        setPlain (*p, paramId::scopeDisplayMode, 0.0f);
        const int n = p->analyzerFftSize.load();

        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
        std::this_thread::sleep_for (std::chrono::milliseconds (200));   // its analyser publishes a first result
        // Off screen, the editor's tick switches its own analyser off; this loop runs the passes.
        if (auto* e = dynamic_cast<TolvaneVintreyClipperEditor*> (editor.get()))
            e->timerCallback();
        AnalyzerWorker worker (*p);
        juce::Image window (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);

        // What the editor's tick repaints: the two large panels and the current EQ tab. The peer
        // paints the window into its backing image, clipped to those areas.
        juce::RectangleList<int> live;
        for (auto* child : editor->getChildren())
            if (dynamic_cast<SpectrumPanel*> (child) != nullptr || dynamic_cast<ScopePanel*> (child) != nullptr
                || child->getBounds().getY() > 300)   // the tab strip below the top panel
                live.add (child->getBounds());

        std::vector<double> workerTimes, frameTimes, fullTimes;
        const int frames = 60;
        for (int f = 0; f < frames + 5; ++f)
        {
            feed (*p, 1600, position);   // one frame of audio at 48 kHz
            auto t = Clock::now();
            worker.runPass();
            const double w = msSince (t);
            {
                juce::Graphics g (window);
                g.reduceClipRegion (live);
                t = Clock::now();
                editor->paintEntireComponent (g, true);
            }
            const double paint = msSince (t);
            {
                juce::Graphics g (window);
                t = Clock::now();
                editor->paintEntireComponent (g, true);
            }
            const double full = msSince (t);
            if (f >= 5)   // past the first paints, which fill the font and glyph caches
            {
                workerTimes.push_back (w);
                frameTimes.push_back (paint);
                fullTimes.push_back (full);
            }
        }
        const double w = median (workerTimes), paint = median (frameTimes), frame = w + paint;
        std::printf ("   %-8d %12.3f %12.3f %12.3f %9.1f %%%s   (a repaint of the whole window: %.2f ms)\n", n, w, paint, frame,
                     100.0 * frame / (1000.0 / 30.0),
                     factorIndex == 0 ? (frame <= 0.15 * 1000.0 / 30.0 ? "   met" : "   NOT met") : "", median (fullTimes));
        p->editorBeingDeleted (editor.get());
        editor.reset();
    }
}

void shutdown()
{
    std::printf ("\n3. Closing the editor to the analyser thread's end, FFT 131072 (the editor on screen, analysing)\n");
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::printf ("   skipped: needs a display (run under xvfb-run)\n");
        return;
    }

    int position = 0;
    auto p = makeProcessor (3, position);
    setPlain (*p, paramId::showScopes, 1.0f);
    const int n = p->analyzerFftSize.load();

    // One transform of that size, for the goal.
    juce::dsp::FFT fft ((int) std::lround (std::log2 (n)));
    std::vector<juce::dsp::Complex<float>> in ((size_t) n), out ((size_t) n);
    for (int i = 0; i < n; ++i)
        in[(size_t) i] = { std::sin (0.01f * (float) i), 0.0f };
    std::vector<double> transformTimes;
    for (int r = 0; r < 20; ++r)
    {
        const auto t = Clock::now();
        fft.perform (in.data(), out.data(), false);
        transformTimes.push_back (msSince (t));
    }
    const double transform = median (transformTimes);

    // The analyser as the editor runs it (woken 30 times a second), stopped 0.6 to 0.7 s after its
    // start: past its first pass (which makes its buffers), at a random point of its passes.
    std::mt19937 rng (8);
    std::uniform_int_distribution<int> delayMs (600, 700);
    std::vector<double> stopTimes;
    for (int round = 0; round < 30; ++round)
    {
        AnalyzerWorker worker (*p);
        worker.startThread (juce::Thread::Priority::low);
        const auto until = Clock::now() + std::chrono::milliseconds (delayMs (rng));
        while (Clock::now() < until)
        {
            worker.notify();
            std::this_thread::sleep_for (std::chrono::milliseconds (33));
        }
        const auto t = Clock::now();
        const bool stopped = worker.stopThread (2000);
        stopTimes.push_back (stopped ? msSince (t) : 1.0e9);
    }

    // The whole editor, closed the same way (the window and its children go too). The message loop
    // runs the editor's timer, which wakes the analyser every tick; a message closes each editor after
    // its time, as a host's close arrives, opens the next, and after the last one ends the loop. (One
    // run of the loop: the build of the installed plug-in has no modal loops to run it for a while.)
    std::vector<double> closeTimes;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::function<void()> openNext = [&] {
        editor.reset (p->createEditor());
        editor->addToDesktop (0);
        editor->setVisible (true);
        juce::Timer::callAfterDelay (delayMs (rng), [&] {
            const auto t = Clock::now();
            p->editorBeingDeleted (editor.get());
            editor.reset();
            closeTimes.push_back (msSince (t));
            if (closeTimes.size() < 10)
                openNext();
            else
                juce::MessageManager::getInstance()->stopDispatchLoop();
        });
    };
    openNext();
    juce::MessageManager::getInstance()->runDispatchLoop();

    std::sort (stopTimes.begin(), stopTimes.end());
    std::sort (closeTimes.begin(), closeTimes.end());
    const double goal = transform + 5.0;
    std::printf ("   one transform %.2f ms; the analyser's stop: median %.2f ms, max %.2f ms over %zu stops; goal < %.2f ms (%s)\n",
                 transform, stopTimes[stopTimes.size() / 2], stopTimes.back(), stopTimes.size(), goal,
                 stopTimes.back() < goal ? "met" : "NOT met");
    std::printf ("   the whole editor's close (window, children and analyser): median %.2f ms, max %.2f ms\n",
                 closeTimes[closeTimes.size() / 2], closeTimes.back());
}
} // namespace

void installIgnoringXErrorHandler();

int main (int argc, char** argv)
{
    installIgnoringXErrorHandler();
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::String only = argc > 1 ? juce::String (argv[1]) : juce::String();
    if (only.isEmpty() || only == "pass")
        analyserPass();
    if (only.isEmpty() || only == "window")
        windowFrame();
    if (only.isEmpty() || only == "shutdown")
        shutdown();
    return 0;
}
