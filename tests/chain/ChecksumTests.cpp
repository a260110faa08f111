// The chain's results pinned by checksums: for the benchmark's settings (the defaults, a near-hard
// clip, a typical and a worst case) and a few neighbours, at every oversampling factor, in host
// blocks of odd lengths, with the input and output gains and the threshold ramping in the middle of
// the run. Each checksum covers every output sample, the meters and the level change after every
// block, and at the end the analyser rings, the output history and the states the clipper and pad
// stage carries to the next block.
//
// The checksums were taken from the chain as it stood before its vector rewrites. Work on the chain's
// speed must leave every one of them as it is: the same output, meters, captures and state, bit for
// bit. (They hold for this toolchain: Debian 12's C library and JUCE 7.0.5. The vector and scalar
// forms of every kernel agree bit for bit, so they do not depend on the instruction set.)
#include "chain/ChainFixture.h"

#include <cstdint>
#include <iterator>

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

struct Case
{
    const char* name;
    int channels;
    void (*setUp) (Processor&);
    void (*automate) (Processor&, int block);
    bool overload;   // a few input samples near the largest float, so that inf and NaN run through the chain
};

const Case cases[] = {
    { "defaults", 2, [] (Processor&) {}, nullptr, false },
    { "near-hard clip", 2, nearHardClipCase, nullptr, false },
    { "near-hard clip, pad bypassed", 2, [] (Processor& p) { nearHardClipCase (p); set (p, "saturationBypass", 1.0f); }, nullptr, false },
    { "near-hard clip, mono", 1, nearHardClipCase, nullptr, false },
    { "typical", 2, typicalCase, nullptr, false },
    { "typical, mono", 1, typicalCase, nullptr, false },
    { "worst", 2, worstCase, automateWorst, false },
    { "typical, overload", 2, [] (Processor& p) { typicalCase (p); set (p, "inputGainDb", 20.0f); }, nullptr, true },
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
    if (c.overload)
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
