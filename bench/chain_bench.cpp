// Cost of the whole signal chain: stereo, 48 kHz, 512-sample blocks of -6 dBFS noise, against a bare
// up/down round trip of the same oversampler, all measured in one run. The cases take turns in
// rounds of about one second of audio each (twenty rounds), so that a change in the machine's load
// falls on all of them alike; each round is timed in CPU time of the benchmark's thread. Prints
// per case the median and the fastest round in ns per host sample (one stereo frame), the real-time
// factor of the median, and the ratios of the medians.
//
//   chain_bench                    every case, with the ratios
//   chain_bench <case> [<case>...] only those (for a profiler); a ratio is printed when both of its
//                                  cases ran
//   --rounds <n>                   n rounds instead of twenty (a longer run for a profiler)
#include "engine/processor/PluginProcessor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <time.h>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int blocksPerRound = 94;   // about one second
constexpr int noiseBlocks = 20 * (int) rate / block;   // 20 s of noise, used round after round

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

std::vector<float> makeNoise (unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);   // -6 dBFS peak
    std::vector<float> v ((size_t) (noiseBlocks * block));
    for (auto& x : v)
        x = d (rng);
    return v;
}

void set (TolvaneVintreyClipperProcessor& p, const juce::String& id, float plain)
{
    auto* r = p.apvts.getParameter (id);
    r->setValueNotifyingHost (r->convertTo0to1 (plain));
}

const EqStrip strips[] = { EqStrip::input, EqStrip::delta, EqStrip::output };

// What "typical" and "worst" share: 8x, Phat 2, clipping 6 dB into the threshold, pad centred.
void setLoudEightTimesCase (TolvaneVintreyClipperProcessor& p)
{
    set (p, paramId::oversampling, 3);
    set (p, paramId::foldMode, (float) FoldMode::phat2);
    set (p, paramId::threshold, -6.0f);
    set (p, paramId::delta, 6.0f);
    set (p, paramId::saturationX, 0.5f);
    set (p, paramId::saturationY, 0.5f);
}

// One case: makes (only when it is selected) a way to process one block of the noise, block index b,
// which the caller times.
struct Case
{
    const char* name;
    const char* title;
    std::function<std::function<void (int b)>()> make;
    std::function<void (int b)> processBlock;
    std::vector<double> nsPerSample;   // per round

    double median() const
    {
        auto v = nsPerSample;
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : (v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]));
    }
    double fastest() const { return nsPerSample.empty() ? 0.0 : *std::min_element (nsPerSample.begin(), nsPerSample.end()); }
};

class Bench
{
public:
    Bench() : left (makeNoise (1)), right (makeNoise (2)), buffer (2, block) {}

    void addBare (const char* name, const char* title, int index)
    {
        cases.push_back ({ name, title, [this, index]() -> std::function<void (int)> {
            auto os = std::make_shared<juce::dsp::Oversampling<float>> (
                2, (size_t) index, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
            os->initProcessing (block);
            return [this, os] (int b) {
                fill (b);
                juce::dsp::AudioBlock<float> io (buffer);
                os->processSamplesUp (io);
                os->processSamplesDown (io);
            };
        }, {}, {} });
    }

    // setUp sets the parameters; automate (may be empty) runs before every block, inside the timing.
    void addChain (const char* name, const char* title, std::function<void (TolvaneVintreyClipperProcessor&)> setUp,
                   std::function<void (TolvaneVintreyClipperProcessor&, int)> automate = {})
    {
        cases.push_back ({ name, title, [this, setUp, automate]() -> std::function<void (int)> {
            std::shared_ptr<TolvaneVintreyClipperProcessor> p = std::make_unique<TolvaneVintreyClipperProcessor>();
            setUp (*p);
            p->captureEnabled = true;   // as with the editor open
            p->prepareToPlay (rate, block);
            return [this, p, automate] (int b) {
                if (automate)
                    automate (*p, b);
                fill (b);
                juce::MidiBuffer midi;
                p->processBlock (buffer, midi);
            };
        }, {}, {} });
    }

    std::vector<Case> cases;

    // Every case runs one round in turn, rounds times over.
    void run (const std::vector<Case*>& selected, int rounds)
    {
        for (auto* c : selected)
            c->processBlock = c->make();
        int next = 0;
        for (int r = 0; r < rounds; ++r)
        {
            for (auto* c : selected)
            {
                const double t0 = threadSeconds();
                for (int b = 0; b < blocksPerRound; ++b)
                    c->processBlock (next + b);
                const double taken = threadSeconds() - t0;
                c->nsPerSample.push_back (taken * 1e9 / ((double) blocksPerRound * block));
            }
            next += blocksPerRound;
        }
    }

private:
    void fill (int b)
    {
        const int k = b % noiseBlocks;
        buffer.copyFrom (0, 0, left.data() + k * block, block);
        buffer.copyFrom (1, 0, right.data() + k * block, block);
    }

    std::vector<float> left, right;
    juce::AudioBuffer<float> buffer;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    Bench bench;

    bench.addBare ("bare2", "bare 2x oversampling round trip", 1);
    bench.addBare ("bare8", "bare 8x oversampling round trip", 3);
    bench.addChain ("defaults", "defaults at 1x", [] (TolvaneVintreyClipperProcessor&) {});
    bench.addChain ("near-hard-clip", "near-hard clip at 8x", [] (TolvaneVintreyClipperProcessor& p) {
        // No EQ band, the pad clean, fold "Linear", the delta at its lowest: nearly a bare clip.
        set (p, paramId::oversampling, 3);
        set (p, paramId::threshold, -6.0f);
        set (p, paramId::delta, -60.0f);
    });
    bench.addChain ("typical", "typical at 8x", [] (TolvaneVintreyClipperProcessor& p) {
        setLoudEightTimesCase (p);
        const float freqs[] = { 120.0f, 700.0f, 2500.0f, 9000.0f };
        for (auto s : strips)
            for (int b = 0; b < 4; ++b)
            {
                set (p, paramId::band (s, b, EqBandField::type), (float) EqBandType::bell);
                set (p, paramId::band (s, b, EqBandField::freqHz), freqs[b]);
                set (p, paramId::band (s, b, EqBandField::gainDb), b % 2 == 0 ? 4.0f : -3.0f);
                set (p, paramId::band (s, b, EqBandField::q), 1.2f);
                set (p, paramId::band (s, b, EqBandField::bypass), 0);
                set (p, paramId::band (s, b, EqBandField::inUse), 1);
            }
    });
    bench.addChain ("worst", "worst at 8x", [] (TolvaneVintreyClipperProcessor& p) {
        setLoudEightTimesCase (p);
        for (auto s : strips)
            for (int b = 0; b < 8; ++b)
            {
                set (p, paramId::band (s, b, EqBandField::type), (float) (b % 2 == 0 ? EqBandType::lowPass : EqBandType::highPass));
                set (p, paramId::band (s, b, EqBandField::slopeOrder), 7);             // 48 dB/oct
                set (p, paramId::band (s, b, EqBandField::bypass), 0);
                set (p, paramId::band (s, b, EqBandField::inUse), 1);
            }
    }, [] (TolvaneVintreyClipperProcessor& p, int b) {
        // Every frequency moves every block: low-passes sweep high, high-passes low.
        const float phase = 0.5f + 0.5f * std::sin (0.01f * (float) b);
        int i = 0;
        for (auto s : strips)
            for (int n = 0; n < 8; ++n, ++i)
                set (p, paramId::band (s, n, EqBandField::freqHz), i % 2 == 0 ? 8000.0f + 8000.0f * phase : 20.0f + 60.0f * phase);
    });

    std::vector<Case*> selected;
    int rounds = 20;
    for (int a = 1; a < argc; ++a)
    {
        if (std::strcmp (argv[a], "--rounds") == 0)
        {
            rounds = a + 1 < argc ? std::atoi (argv[++a]) : 0;
            if (rounds < 1)
            {
                std::fprintf (stderr, "chain_bench: --rounds needs a number of rounds, 1 or more\n");
                return 2;
            }
            continue;
        }
        auto found = std::find_if (bench.cases.begin(), bench.cases.end(),
                                   [&] (const Case& c) { return std::strcmp (c.name, argv[a]) == 0; });
        if (found == bench.cases.end())
        {
            std::fprintf (stderr, "chain_bench: no case \"%s\"; the cases are:", argv[a]);
            for (const auto& c : bench.cases)
                std::fprintf (stderr, " %s", c.name);
            std::fprintf (stderr, "\n");
            return 2;
        }
        if (std::find (selected.begin(), selected.end(), &*found) == selected.end())
            selected.push_back (&*found);
    }
    if (selected.empty())
        for (auto& c : bench.cases)
            selected.push_back (&c);

    std::printf ("Chain benchmark: stereo, %.0f Hz, %d-sample blocks of -6 dBFS noise; %d interleaved rounds of %d blocks;\n"
                 "thread CPU time, ns per host sample\n\n", rate, block, rounds, blocksPerRound);
    bench.run (selected, rounds);

    std::printf ("%-34s %9s %9s %12s\n", "case", "median", "fastest", "real time");
    for (auto* c : selected)
        std::printf ("%-34s %9.1f %9.1f %11.1fx\n", c->title, c->median(), c->fastest(), 1e9 / rate / c->median());

    const auto find = [&] (const char* name) -> const Case* {
        for (auto* c : selected)
            if (std::strcmp (c->name, name) == 0)
                return c;
        return nullptr;
    };
    struct Ratio { const char* chainCase; const char* bareCase; const char* label; double goal; };
    const Ratio ratios[] = {
        { "defaults", "bare2", "defaults 1x       / bare 2x", 0.7 },
        { "near-hard-clip", "bare8", "near-hard clip 8x / bare 8x", 1.25 },
        { "typical", "bare8", "typical 8x        / bare 8x", 3.4 },
        { "worst", "bare8", "worst 8x          / bare 8x", 12.0 },
    };
    bool header = false;
    for (const auto& r : ratios)
    {
        const Case* a = find (r.chainCase);
        const Case* b = find (r.bareCase);
        if (a == nullptr || b == nullptr)
            continue;
        if (! header)
            std::printf ("\nratios of the medians (goal in brackets)\n");
        header = true;
        const double x = a->median() / b->median();
        std::printf ("  %s  %6.2f  [<= %.2f]  %s\n", r.label, x, r.goal, x <= r.goal ? "met" : "NOT met");
    }
    return 0;
}
