// The chain's results pinned by checksums: for the benchmark's settings (the defaults, a near-hard
// clip, a typical and a worst case) and a few neighbours, at every oversampling factor, in host
// blocks of odd lengths, with the input and output gains and the threshold ramping in the middle of
// the run. Each checksum covers every output sample, the meters and the level change after every
// block, and at the end the analyser rings, the output history and the states the clipper and pad
// stage carries to the next block. Some cases feed hostile input (-0, denormals, samples at exactly
// the threshold, the largest float, infinities, NaN in one channel) through the paths that skip work
// for quiet or in-range blocks.
//
// The checksums were taken from the chain as it stood before its vector rewrites (those of the
// hostile-input cases from the chain before the work on its fixed cost, where the others hold too;
// those of the overloaded near-hard clip from the chain before its clipper, output meters and
// captures ran in one pass).
// Work on the chain's speed must leave every one of them as it is: the same output, meters, captures
// and state, bit for bit. (They hold for this toolchain: Debian 12's C library and JUCE 7.0.5. The vector and scalar
// forms of every kernel agree bit for bit, so they do not depend on the instruction set.)
#include "chain/ChainFixture.h"

#include <cstdint>
#include <iterator>
#include <limits>

using namespace chaintest;

namespace
{
// FNV-1a over the bits of the values added.
struct Checksum
{
    std::uint64_t value = 1469598103934665603ull;

    void addBytes (const void* data, size_t bytes)
    {
        const auto* b = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < bytes; ++i)
            value = (value ^ b[i]) * 1099511628211ull;
    }
    void add (const float* x, int n) { addBytes (x, (size_t) n * sizeof (float)); }
    void add (float x) { addBytes (&x, sizeof (float)); }
};

const char* const strips[] = { "preBand", "clipBand", "outBand" };

// The settings of the benchmark's "typical" and "worst" cases: 8x in the benchmark, here every factor.
void loudCase (Processor& p)
{
    set (p, "foldMode", 2.0f);
    set (p, "threshold", -6.0f);
    set (p, "delta", 6.0f);
    set (p, "saturationX", 0.5f);
    set (p, "saturationY", 0.5f);
}

void typicalCase (Processor& p)
{
    loudCase (p);
    const float freqs[] = { 120.0f, 700.0f, 2500.0f, 9000.0f };
    for (auto* s : strips)
        for (int b = 0; b < 4; ++b)
        {
            const auto base = juce::String (s) + juce::String (b);
            set (p, base + "Type", 0.0f);
            set (p, base + "FreqHz", freqs[b]);
            set (p, base + "GainDb", b % 2 == 0 ? 4.0f : -3.0f);
            set (p, base + "Q", 1.2f);
            set (p, base + "Bypass", 0.0f);
            set (p, base + "InUse", 1.0f);
        }
}

void worstCase (Processor& p)
{
    loudCase (p);
    for (auto* s : strips)
        for (int b = 0; b < 8; ++b)
        {
            const auto base = juce::String (s) + juce::String (b);
            set (p, base + "Type", b % 2 == 0 ? 3.0f : 4.0f);   // Low-pass / High-pass
            set (p, base + "SlopeOrder", 7.0f);                 // 48 dB/oct
            set (p, base + "Bypass", 0.0f);
            set (p, base + "InUse", 1.0f);
        }
}

// Every frequency of the worst case moves every block: low-passes sweep high, high-passes low.
void automateWorst (Processor& p, int block)
{
    const float phase = 0.5f + 0.5f * std::sin (0.05f * (float) block);
    int i = 0;
    for (auto* s : strips)
        for (int b = 0; b < 8; ++b, ++i)
            set (p, juce::String (s) + juce::String (b) + "FreqHz",
                 i % 2 == 0 ? 8000.0f + 8000.0f * phase : 20.0f + 60.0f * phase);
}

// No EQ band, fold "Linear", the delta at its lowest (-60 dB), the pad clean: nearly a bare hard clip.
void nearHardClipCase (Processor& p)
{
    set (p, "threshold", -6.0f);
    set (p, "delta", -60.0f);
}

enum class Input
{
    noise,
    overload,   // a few input samples near the largest float, so that inf and NaN run through the chain
    hostile     // -0, denormals, samples at exactly the threshold, the largest float, infinities and NaN in
                // one channel
};

// Overwrites stretches of the first third of the signal (the input gain is still 1 there) with
// awkward values, the non-finite ones last: at 2x and above they leave the oversamplers' filters
// non-finite for the rest of the run. t: the threshold.
void makeHostile (std::vector<std::vector<float>>& in, float t)
{
    auto& l = in.front();
    auto& r = in.back();
    for (int i = 200; i < 700; ++i)
        l[(size_t) i] = r[(size_t) i] = i % 3 == 0 ? -0.0f : 0.0f;
    for (int i = 800; i < 1100; ++i)
        l[(size_t) i] = r[(size_t) i] = (i % 2 == 0 ? 1.0f : -1.0f) * 1.0e-40f;
    const float atThreshold[] = { t, -t, std::nextafter (t, 0.0f), -std::nextafter (t, 2.0f), 1.0f, -1.0f };
    for (int i = 1200; i < 1800; ++i)
        l[(size_t) i] = r[(size_t) i] = atThreshold[(i / 7) % 6];
    l[2000] = -std::numeric_limits<float>::max();
    r[2000] = 1.0e30f;
    l[2300] = std::numeric_limits<float>::infinity();
    r[2301] = -std::numeric_limits<float>::infinity();
    for (int i = 2600; i < 2605; ++i)
        l[(size_t) i] = std::numeric_limits<float>::quiet_NaN();
}

// The clean pad with one band on the delta: the delta path, the pad passing the clipper's output on.
void cleanPadDeltaEqCase (Processor& p)
{
    set (p, "threshold", -6.0f);
    set (p, "delta", 6.0f);
    set (p, "clipBand2Type", 0.0f);
    set (p, "clipBand2FreqHz", 3000.0f);
    set (p, "clipBand2GainDb", 6.0f);
    set (p, "clipBand2Bypass", 0.0f);
    set (p, "clipBand2InUse", 1.0f);
}

struct Case
{
    const char* name;
    int channels;
    void (*setUp) (Processor&);
    void (*automate) (Processor&, int block);
    Input input;
};

const Case cases[] = {
    { "defaults", 2, [] (Processor&) {}, nullptr, Input::noise },
    { "near-hard clip", 2, nearHardClipCase, nullptr, Input::noise },
    { "near-hard clip, pad bypassed", 2, [] (Processor& p) { nearHardClipCase (p); set (p, "saturationBypass", 1.0f); }, nullptr, Input::noise },
    { "near-hard clip, mono", 1, nearHardClipCase, nullptr, Input::noise },
    { "typical", 2, typicalCase, nullptr, Input::noise },
    { "typical, mono", 1, typicalCase, nullptr, Input::noise },
    { "worst", 2, worstCase, automateWorst, Input::noise },
    { "typical, overload", 2, [] (Processor& p) { typicalCase (p); set (p, "inputGainDb", 20.0f); }, nullptr, Input::overload },
    { "near-hard clip, overload", 2, [] (Processor& p) { nearHardClipCase (p); set (p, "inputGainDb", 20.0f); }, nullptr, Input::overload },
    { "near-hard clip, hostile input", 2, nearHardClipCase, nullptr, Input::hostile },
    { "near-hard clip, hostile input, mono", 1, nearHardClipCase, nullptr, Input::hostile },
    { "clean pad, delta EQ, hostile input", 2, cleanPadDeltaEqCase, nullptr, Input::hostile },
    { "typical, hostile input", 2, typicalCase, nullptr, Input::hostile },
};

// The checksum of one case at one factor index.
std::uint64_t checksumOf (const Case& c, int factorIndex)
{
    constexpr int length = 9000;
    auto p = makeProcessor (c.channels);
    setFactorIndex (*p, factorIndex);
    c.setUp (*p);
    p->captureEnabled = true;
    p->prepareToPlay (48000.0, 512);

    auto in = makeSignal (c.channels, length, 1.2f, 7);
    if (c.input == Input::hostile)
        makeHostile (in, std::pow (10.0f, 0.05f * get (*p, "threshold")));
    if (c.input == Input::overload)
        for (int i : { 8100, 8101, 8400 })
            in[0][(size_t) i] = in[(size_t) c.channels - 1][(size_t) i + 1] = (i % 2 == 0 ? 1.0f : -1.0f) * 3.0e38f;

    const float inputDb = get (*p, "inputGainDb"), thresholdDb = get (*p, "threshold");
    const int cuts[] = { 509, 13, 3, 100, 1, 255, 77 };
    Checksum sum;
    int phase = 0;
    for (int pos = 0, block = 0; pos < length; ++block)
    {
        // A third of the way in the gains and the threshold start to ramp; two thirds in they ramp back.
        if (phase < 2 && pos >= (phase + 1) * length / 3)
        {
            const bool away = phase++ == 0;
            set (*p, "inputGainDb", away ? juce::jmin (20.0f, inputDb + 6.0f) : inputDb);
            set (*p, "outputGainDb", away ? 9.0f : 0.0f);
            set (*p, "threshold", away ? thresholdDb - 3.0f : thresholdDb);
        }
        if (c.automate != nullptr)
            c.automate (*p, block);

        const int n = std::min (cuts[block % 7], length - pos);
        juce::AudioBuffer<float> buffer (c.channels, n);
        for (int ch = 0; ch < c.channels; ++ch)
            buffer.copyFrom (ch, 0, in[(size_t) ch].data() + pos, n);
        process (*p, buffer);
        pos += n;

        for (int ch = 0; ch < c.channels; ++ch)
            sum.add (buffer.getReadPointer (ch), n);
        float m[4];
        p->getMeterLevels (m[0], m[1], m[2], m[3]);
        sum.add (m, 4);
        for (const auto& v : p->levelChangeRing)
            sum.add (v.load());
    }

    const int readLength = p->analyzerReadLength.load();
    std::vector<float> dry ((size_t) readLength), processed ((size_t) readLength);
    float peak = 0.0f;
    p->readAnalyzerFifo (dry.data(), processed.data(), nullptr, nullptr, readLength, &peak);
    sum.add (dry.data(), readLength);
    sum.add (processed.data(), readLength);
    sum.add (peak);

    std::vector<float> left ((size_t) Processor::historySize), right ((size_t) Processor::historySize);
    p->copyOutputHistory (left.data(), right.data(), Processor::historySize);
    sum.add (left.data(), Processor::historySize);
    sum.add (right.data(), Processor::historySize);

    for (float s : Access::stageStates (*p))
        sum.add (s);
    return sum.value;
}

// Checksums by case (in the order of cases) and factor index 0..3.
const std::uint64_t expected[std::size (cases)][4] = {
    { 0xe5fdbf4bdcdec67dull, 0x63fcee4f2f81b928ull, 0x8653347e37da7376ull, 0xf9716566a4caaee3ull },
    { 0x76ba151fcf80d2b1ull, 0x158eb72873468124ull, 0x81dbcf37fa6a61e9ull, 0xe248a7294a1f2a2cull },
    { 0x76ba151fcf80d2b1ull, 0x158eb72873468124ull, 0x81dbcf37fa6a61e9ull, 0xe248a7294a1f2a2cull },
    { 0xaef136c51312a9cfull, 0xede9326e573716f1ull, 0xa16a6980d5ce9525ull, 0x4940678ec55cf98cull },
    { 0xfd358f7502a4f8c3ull, 0x3d4c6c4c483eb1bull, 0x5af2260f747ca92bull, 0x51a2c1231f323eddull },
    { 0x3e53f8c06f1d171full, 0xe746d1a36b1a1161ull, 0x2e2a91bc490bad62ull, 0xbacd4f61b593b944ull },
    { 0x74181495e250488eull, 0x488ec9f8bc72981eull, 0xca385f7a33d8d0eaull, 0x3ec8daca8a1a9089ull },
    { 0x4bebfe71674354d3ull, 0x3b14591d209e623ull, 0x8c7f6c52d6886bc1ull, 0xa6c73f89db276340ull },
    { 0x96c2c9ec168de2ebull, 0xb73f8bb575fe2217ull, 0x401a11e2a0bacf2aull, 0x863fbac58aaf4c1bull },
    { 0x80ef6b2ed4891bbaull, 0xdd520af850f0a5ebull, 0x8c117cc95a7bf11bull, 0x39fa94d8fb3689abull },
    { 0x7cb23f9f0b2108e9ull, 0x27b8aaa2df13bd34ull, 0x94d740200135b07eull, 0x3613b695f309291dull },
    { 0xbb5c32e0ad1d63a3ull, 0xd47d6b0adc113401ull, 0x93e402ca10b38674ull, 0xbe43183fa71ed7c4ull },
    { 0x4adc49c89291df77ull, 0x52dbd8ed01aadb54ull, 0xba8b5be7d3d70e8ull, 0x9ea3e12051ffbbc8ull },
};

TEST (ChainChecksums, OutputMetersCapturesAndStateStayTheSame)
{
    for (size_t k = 0; k < std::size (cases); ++k)
        for (int index = 0; index < 4; ++index)
        {
            const auto got = checksumOf (cases[k], index);
            EXPECT_EQ (got, expected[k][index])
                << cases[k].name << " at " << (1 << index) << "x: 0x" << std::hex << got << "ull";
        }
}
} // namespace
