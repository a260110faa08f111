// After prepare the engine never allocates: band edits, type and slope changes, bypasses, rate
// changes, resets and processing at every factor all run on preallocated memory.

#include "engine/EqStripEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

namespace
{
// The global operators below count only while this is true, so allocations from gtest and from the
// test's own setup are left out.
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };

// A size of 0 is raised to 1 because malloc may return null for 0, which would otherwise throw
// bad_alloc.
void* countedAllocate (std::size_t size)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAllocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    const auto a = (std::size_t) alignment;
    // aligned_alloc needs a size that is a multiple of the alignment, so it is rounded up: 40
    // bytes at alignment 32 becomes 64.
    if (auto* p = std::aligned_alloc (a, ((size + a - 1) / a) * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Replacing the global operators routes every allocation in the test binary through the counter.
void* operator new (std::size_t size) { return countedAllocate (size); }
void* operator new[] (std::size_t size) { return countedAllocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { try { return countedAllocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return countedAllocate (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
// Both malloc and aligned_alloc memory is released with free, so every delete form uses it.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

TEST (EqEngineAllocation, LongAutomatedRunNeverAllocatesAfterPrepare)
{
    constexpr int baseBlock = 128;
    EqStripEngine engine;
    // Sized for factor 8 and a block of 8 x 128, the largest the loop below uses.
    engine.prepare (48000.0 * 8, 2, baseBlock * 8, 48000.0, baseBlock);
    engine.setSampleRate (48000.0);

    juce::AudioBuffer<float> buffer (2, baseBlock * 8);
    std::mt19937 rng (21);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    // Counting starts only after the engine, buffer and random source exist.
    counting = true;
    int factor = 1;
    for (int block = 0; block < 3000; ++block)
    {
        // The oversampling factor changes now and then.
        if (block % 250 == 0)
        {
            // The factor cycles 1, 2, 4, 8 every 250 blocks: block 0 gives 1, 250 gives 2, 750
            // gives 8 and 1000 starts over at 1.
            factor = 1 << ((block / 250) % 4);
            engine.setSampleRate (48000.0 * factor);
        }
        // Resets fall on blocks 0, 777, 1554 and 2331, between rate changes.
        if (block % 777 == 0)
            engine.reset();

        engine.setStripBypassed (block % 400 == 399);
        for (int b = 0; b < 8; ++b)
        {
            const auto phase = (float) ((block + 37 * b) % 200) / 200.0f;
            engine.setBandBypassed (b, (block / 60 + b) % 7 == 0);
            engine.setBandType (b, (EqBandType) ((block / 90 + b) % 8));   // includes one value outside the types
            engine.setBandFrequency (b, 20.0f * std::pow (4000.0f, phase) * (b % 2 == 0 ? 1.0f : 4.0f));
            engine.setBandGain (b, -18.0f + 36.0f * unit (rng));
            engine.setBandQ (b, 0.1f + 10.0f * phase);
            // Slope orders run through 1 to 8.
            engine.setBandSlopeOrder (b, 1 + (block / 45 + b) % 8);
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < baseBlock * factor; ++i)
                buffer.setSample (c, i, unit (rng) * 2.0f - 1.0f);
        // Only baseBlock * factor samples per channel are filled, matching the block length and
        // factor passed in.
        engine.process (buffer, baseBlock, factor);
    }
    counting = false;

    EXPECT_EQ (allocations.load(), 0);
    // The first base block must be finite, so the run also checks that the output stays defined.
    EXPECT_TRUE (std::isfinite (buffer.getMagnitude (0, baseBlock)));
}
