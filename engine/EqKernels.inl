// The state-variable section kernel of the EQ strips over four lanes (simd::F4). No include
// guard: included once per instruction set (see engine/EqStripLanes.cpp).

// Filters a chunk of four lanes through N consecutive state-variable sections, each sample
// through all N before the next, so that the sections' dependency chains overlap. Section s
// filters run k (samplesPerStep samples) with the coefficient record coefs[s] + k * strides[s]
// (24 floats: g, a1, a2, m0, m1, m2, four lanes each) and keeps its states in states[s]
// (z1 then z2, four lanes each). Per lane: bp = a1 z1 + a2 (x - z2), lp = z2 + g bp,
// y = m0 x + m1 bp + m2 lp, z1 = 2 bp - z1, z2 = 2 lp - z2.
template <int N>
void svfLaneGroup (const float* const* coefs, const int* strides, int numSteps, int samplesPerStep,
                   float (*lane)[4], float* const* states) noexcept
{
    using simd::F4;
    const F4 two = simd::splat<F4> (2.0f);
    F4 z1[N], z2[N];
    TV_SIMD_UNROLL (4)
    for (int s = 0; s < N; ++s)
    {
        z1[s] = simd::loadAligned (states[s]);
        z2[s] = simd::loadAligned (states[s] + 4);
    }

    for (int k = 0; k < numSteps; ++k)
    {
        F4 g[N], a1[N], a2[N], m0[N], m1[N], m2[N];
        TV_SIMD_UNROLL (4)
        for (int s = 0; s < N; ++s)
        {
            const auto* c = coefs[s] + (size_t) (k * strides[s]);
            g[s] = simd::loadAligned (c);
            a1[s] = simd::loadAligned (c + 4);
            a2[s] = simd::loadAligned (c + 8);
            m0[s] = simd::loadAligned (c + 12);
            m1[s] = simd::loadAligned (c + 16);
            m2[s] = simd::loadAligned (c + 20);
        }
        auto* run = lane + k * samplesPerStep;

        for (int i = 0; i < samplesPerStep; ++i)
        {
            F4 x = simd::loadAligned (run[i]);
            TV_SIMD_UNROLL (4)
            for (int s = 0; s < N; ++s)
            {
                const F4 bp = a1[s] * z1[s] + a2[s] * (x - z2[s]);
                const F4 lp = z2[s] + g[s] * bp;
                const F4 y = m0[s] * x + m1[s] * bp + m2[s] * lp;
                z1[s] = two * bp - z1[s];
                z2[s] = two * lp - z2[s];
                x = y;
            }
            simd::storeAligned (run[i], x);
        }
    }

    TV_SIMD_UNROLL (4)
    for (int s = 0; s < N; ++s)
    {
        simd::storeAligned (states[s], z1[s]);
        simd::storeAligned (states[s] + 4, z2[s]);
    }
}
