// The per-block path allocates nothing once a host block is no longer than any since the last
// prepare: every heap call made inside processBlock is counted (operator new and the C allocator).
#include "chain/ChainFixture.h"

#include <malloc.h>
#include <new>

// Counts the heap calls made on the test thread while a flag is set. It does this by replacing the
// C allocation functions and the global operator new and delete with versions that bump a counter
// and then call the C library's own entry points. countedProcess wraps a single processBlock call
// in that counting. The tests check three things: that the counter sees the allocators the chain
// uses, that only a block longer than any since prepare grows the work buffers, and that random
// block sizes under random automation at every factor allocate nothing.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
// Thread-local, so heap calls made on other threads while one test counts are never added.
thread_local bool counting = false;
std::atomic<long> heapCalls { 0 };

inline void note() noexcept
{
    if (counting)
        heapCalls.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
void* malloc (size_t n) { note(); return __libc_malloc (n); }
void* calloc (size_t a, size_t b) { note(); return __libc_calloc (a, b); }
void* realloc (void* p, size_t n) { note(); return __libc_realloc (p, n); }
// Freeing null is not counted, so deleting a null pointer adds nothing.
void free (void* p) { if (p != nullptr) note(); __libc_free (p); }
void* memalign (size_t a, size_t n) { note(); return __libc_memalign (a, n); }
// Forwarded to memalign, so a call lands on the same counted path as memalign itself.
void* aligned_alloc (size_t a, size_t n) { note(); return __libc_memalign (a, n); }
int posix_memalign (void** out, size_t a, size_t n)
{
    note();
    *out = __libc_memalign (a, n);
    return *out != nullptr ? 0 : ENOMEM;
}
}

// A zero-size request asks malloc for one byte; going through the replaced malloc makes every new
// count once.
void* operator new (size_t n) { void* p = malloc (n == 0 ? 1 : n); if (p == nullptr) throw std::bad_alloc(); return p; }
void* operator new[] (size_t n) { return operator new (n); }
void* operator new (size_t n, std::align_val_t a)
{
    void* p = memalign ((size_t) a, n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[] (size_t n, std::align_val_t a) { return operator new (n, a); }
// Every delete form ends in free, so each non-null delete counts exactly once.
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }
void operator delete (void* p, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { free (p); }

using namespace chaintest;

namespace
{
long countedProcess (Processor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    // The counter is reset before counting starts and counting stops before the load. The
    // MidiBuffer is built before counting starts and freed after it stops, so only calls made
    // inside processBlock are returned.
    heapCalls = 0;
    counting = true;
    p.processBlock (buffer, midi);
    counting = false;
    return heapCalls.load();
}

TEST (Allocation, CounterSeesTheAllocatorsTheChainUses)
{
    counting = true;
    heapCalls = 0;
    // The vector object, its storage of 10 floats, the HeapBlock and the two frees from delete all
    // count, which is well over three. h is freed only after counting stops.
    auto* v = new std::vector<float> (10);
    juce::HeapBlock<float> h (100);
    delete v;
    counting = false;
    EXPECT_GE (heapCalls.load(), 3);
}

TEST (Allocation, OnlyABlockLongerThanAnyBeforeAllocates)
{
    // Indices 3 and 1 are 8x and 2x, both prepared for 512-sample blocks.
    for (int index : { 3, 1 })
    {
        auto p = makeProcessor();
        setFactorIndex (*p, index);
        p->captureEnabled = true;
        p->prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> big (2, 1024);
        big.clear();
        big.setSample (0, 5, 0.5f);
        EXPECT_GT (countedProcess (*p, big), 0) << "the first 1024 block grows the work buffers";
        EXPECT_EQ ((size_t) Access::controls (*p).getCapacity(), 1024u);
        // A second block of the same 1024 length finds every buffer already large enough.
        EXPECT_EQ (countedProcess (*p, big), 0) << "index " << index;
        if (index == 3)
        {
            // At 8x a 1024 block needs 8 x 1024 = 8192 samples, more than the 4096 prepared.
            EXPECT_EQ (Access::stage (*p).getCapacity(), 8192);
            EXPECT_EQ ((size_t) Access::tap (*p).getCaptureCapacity(), 8192u);
        }
        else
        {
            EXPECT_EQ (Access::stage (*p).getCapacity(), 4096);   // 2 x 1024 fits the 8 x 512 prepared
        }
    }
}

TEST (Allocation, NoneInSteadyStateWithRandomAutomationAtEveryFactor)
{
    auto p = makeProcessor();
    p->captureEnabled = true;
    p->prepareToPlay (48000.0, 1024);

    std::vector<juce::RangedAudioParameter*> automated;
    for (auto* prm : p->getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (prm);
        const auto id = r->paramID;
        // The factor is set by the loop below, so it and the bypass are left out of the random
        // writes.
        if (id != "oversampling" && id != "pluginBypass")
            automated.push_back (r);
    }

    std::mt19937 rng (17);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    // No size exceeds the 1024 prepared, so no block should need to grow a buffer.
    std::uniform_int_distribution<int> sizes (1, 1024);
    std::uniform_int_distribution<size_t> pick (0, automated.size() - 1);
    const auto sig = makeSignal (2, 1024, 1.5f);

    long total = 0, blocks = 0;
    for (int round = 0; round < 2; ++round)
        for (int index : { 0, 1, 2, 3 })
        {
            setFactorIndex (*p, index);
            for (int b = 0; b < 400; ++b)
            {
                for (int k = 0; k < 12; ++k)
                    automated[pick (rng)]->setValueNotifyingHost (unit (rng));
                // Switch bands on now and then so the EQ engines carry sections of every kind.
                if (b % 50 == 0)
                    for (const char* strip : { "preBand", "clipBand", "outBand" })
                        for (int band = 0; band < 8; ++band)
                            set (*p, juce::String (strip) + juce::String (band) + "InUse", unit (rng) < 0.7f ? 1.0f : 0.0f);

                const int n = sizes (rng);
                // The buffer is allocated before countedProcess turns counting on, so it is not
                // counted.
                juce::AudioBuffer<float> buffer (2, n);
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, sig[(size_t) c].data(), n);
                const long calls = countedProcess (*p, buffer);
                total += calls;
                ++blocks;
                ASSERT_EQ (calls, 0) << "block " << b << " of " << n << " samples at index " << index;
                ASSERT_TRUE (std::isfinite (buffer.getMagnitude (0, n)));
            }
        }
    EXPECT_EQ (total, 0);
    // 2 rounds x 4 factors x 400 blocks gives 3200 blocks.
    EXPECT_EQ (blocks, 3200);
}
} // namespace
