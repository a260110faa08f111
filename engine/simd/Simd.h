#pragma once

// The engine's one layer over the processor's vector instructions.
//
// Kernels are written once, as templates over a sample type V, and instantiated for
//   float     one sample at a time (comparisons give bool),
//   simd::F4  four samples (SSE; a plain four-float record on other processors),
//   simd::F8  eight samples (AVX; only inside a TV_SIMD_AVX_BEGIN ... TV_SIMD_AVX_END region).
// Every operation works lane by lane with the same single-precision arithmetic as the scalar form,
// and nothing here fuses a multiply with an add, so every instantiation gives the same result, bit
// for bit, in every lane.
//
// Code for AVX: the functions that use F8 (and whatever kernels they call) are compiled inside an
// AVX region, in a namespace of their own, so that the same kernel source exists once for the
// baseline processor and once for AVX (see engine/ClipperPadStage.cpp). simd::cpuHasAvx() is the
// one run-time check that picks between them.

#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #define TV_SIMD_X86 1
 #include <immintrin.h>
#else
 #define TV_SIMD_X86 0
#endif

// Kernels run for every processing sample: keep them inside the caller's loop.
#if defined(_MSC_VER) && ! defined(__clang__)
 #define TV_FORCE_INLINE __forceinline
#elif defined(__GNUC__) || defined(__clang__)
 #define TV_FORCE_INLINE inline __attribute__ ((always_inline))
#else
 #define TV_FORCE_INLINE inline
#endif

// Asks the compiler to unroll the loop that follows n times.
#if defined(__GNUC__) || defined(__clang__)
 #define TV_SIMD_UNROLL_PRAGMA(text) _Pragma (#text)
 #define TV_SIMD_UNROLL(n) TV_SIMD_UNROLL_PRAGMA (GCC unroll n)
#else
 #define TV_SIMD_UNROLL(n)
#endif

// TV_SIMD_HAS_AVX: this build has the eight-wide code (x86 only). The region macros make every
// function defined between them an AVX function. MSVC compiles AVX intrinsics in any function, so
// there they mark nothing.
#if TV_SIMD_X86
 #define TV_SIMD_HAS_AVX 1
 #if defined(__clang__)
  #define TV_SIMD_AVX_BEGIN _Pragma ("clang attribute push (__attribute__ ((target (\"avx\"))), apply_to = function)")
  #define TV_SIMD_AVX_END _Pragma ("clang attribute pop")
 #elif defined(__GNUC__)
  #define TV_SIMD_AVX_BEGIN _Pragma ("GCC push_options") _Pragma ("GCC target (\"avx\")")
  #define TV_SIMD_AVX_END _Pragma ("GCC pop_options")
 #else
  #define TV_SIMD_AVX_BEGIN
  #define TV_SIMD_AVX_END
 #endif
#else
 #define TV_SIMD_HAS_AVX 0
#endif

namespace simd
{
// True when the processor and the operating system run AVX instructions. Decided once, when the
// program (or plug-in) is loaded; false until then, which only ever selects the baseline code.
bool cpuHasAvx() noexcept;

// Lanes of a sample type.
template <typename V>
inline constexpr int width = 1;

//==============================================================================
// float: one sample.

TV_FORCE_INLINE float select (bool mask, float a, float b) noexcept { return mask ? a : b; }
TV_FORCE_INLINE bool either (bool a, bool b) noexcept { return a || b; }
TV_FORCE_INLINE float abs (float x) noexcept { return std::abs (x); }
TV_FORCE_INLINE float floor (float x) noexcept { return std::floor (x); }
TV_FORCE_INLINE float greaterOf (float a, float b) noexcept { return a > b ? a : b; }
TV_FORCE_INLINE bool both (bool a, bool b) noexcept { return a && b; }
TV_FORCE_INLINE bool allOf (bool m) noexcept { return m; }
TV_FORCE_INLINE float largestLane (float x) noexcept { return x; }

template <typename V>
TV_FORCE_INLINE V splat (float x) noexcept;
template <typename V>
TV_FORCE_INLINE V load (const float* p) noexcept;

template <>
TV_FORCE_INLINE float splat<float> (float x) noexcept { return x; }
template <>
TV_FORCE_INLINE float load<float> (const float* p) noexcept { return *p; }
TV_FORCE_INLINE void store (float* p, float x) noexcept { *p = x; }

//==============================================================================
// F4: four samples; M4: the lane mask of a comparison (all bits set where true).

#if TV_SIMD_X86
struct F4 { __m128 v; };
struct M4 { __m128 v; };

TV_FORCE_INLINE F4 operator+ (F4 a, F4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
TV_FORCE_INLINE F4 operator- (F4 a, F4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
TV_FORCE_INLINE F4 operator* (F4 a, F4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
TV_FORCE_INLINE F4 operator/ (F4 a, F4 b) noexcept { return { _mm_div_ps (a.v, b.v) }; }
TV_FORCE_INLINE F4 operator- (F4 a) noexcept { return { _mm_xor_ps (a.v, _mm_set1_ps (-0.0f)) }; }
TV_FORCE_INLINE M4 operator< (F4 a, F4 b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
TV_FORCE_INLINE M4 operator<= (F4 a, F4 b) noexcept { return { _mm_cmple_ps (a.v, b.v) }; }
TV_FORCE_INLINE M4 operator> (F4 a, F4 b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
TV_FORCE_INLINE M4 operator>= (F4 a, F4 b) noexcept { return { _mm_cmpge_ps (a.v, b.v) }; }
TV_FORCE_INLINE M4 either (M4 a, M4 b) noexcept { return { _mm_or_ps (a.v, b.v) }; }
TV_FORCE_INLINE F4 select (M4 m, F4 a, F4 b) noexcept
{
    return { _mm_or_ps (_mm_and_ps (m.v, a.v), _mm_andnot_ps (m.v, b.v)) };
}
TV_FORCE_INLINE F4 abs (F4 x) noexcept { return { _mm_andnot_ps (_mm_set1_ps (-0.0f), x.v) }; }

template <>
TV_FORCE_INLINE F4 splat<F4> (float x) noexcept { return { _mm_set1_ps (x) }; }
template <>
TV_FORCE_INLINE F4 load<F4> (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
TV_FORCE_INLINE void store (float* p, F4 x) noexcept { _mm_storeu_ps (p, x.v); }
// p on a 16-byte boundary.
TV_FORCE_INLINE F4 loadAligned (const float* p) noexcept { return { _mm_load_ps (p) }; }
TV_FORCE_INLINE void storeAligned (float* p, F4 x) noexcept { _mm_store_ps (p, x.v); }
// (a, b, c, d) in lanes 0..3.
TV_FORCE_INLINE F4 set4 (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
TV_FORCE_INLINE F4 truncateToWhole (F4 x) noexcept { return { _mm_cvtepi32_ps (_mm_cvttps_epi32 (x.v)) }; }
// Lanes 0 and 1 of a, then lanes 0 and 1 of b.
TV_FORCE_INLINE F4 lowHalves (F4 a, F4 b) noexcept { return { _mm_movelh_ps (a.v, b.v) }; }
// Lanes 2 and 3 of x into *a and *b.
TV_FORCE_INLINE void storeHighLanes (float* a, float* b, F4 x) noexcept
{
    _mm_store_ss (a, _mm_movehl_ps (x.v, x.v));
    _mm_store_ss (b, _mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (3, 3, 3, 3)));
}
// Rows to columns: lane j of row i becomes lane i of row j.
TV_FORCE_INLINE void transpose (F4& r0, F4& r1, F4& r2, F4& r3) noexcept { _MM_TRANSPOSE4_PS (r0.v, r1.v, r2.v, r3.v); }
// (a0, b0, a1, b1) and (a2, b2, a3, b3).
TV_FORCE_INLINE F4 interleaveLow (F4 a, F4 b) noexcept { return { _mm_unpacklo_ps (a.v, b.v) }; }
TV_FORCE_INLINE F4 interleaveHigh (F4 a, F4 b) noexcept { return { _mm_unpackhi_ps (a.v, b.v) }; }
// (x0, x1, x0, x1) and (x2, x3, x2, x3).
TV_FORCE_INLINE F4 lowPairTwice (F4 x) noexcept { return { _mm_movelh_ps (x.v, x.v) }; }
TV_FORCE_INLINE F4 highPairTwice (F4 x) noexcept { return { _mm_movehl_ps (x.v, x.v) }; }
// Lane 0, lane 1.
TV_FORCE_INLINE float lane0 (F4 x) noexcept { return _mm_cvtss_f32 (x.v); }
TV_FORCE_INLINE float lane1 (F4 x) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (1, 1, 1, 1))); }
// a where a > b, else b (so b where either is NaN), lane by lane: the scalar a > b ? a : b.
TV_FORCE_INLINE F4 greaterOf (F4 a, F4 b) noexcept { return { _mm_max_ps (a.v, b.v) }; }
TV_FORCE_INLINE M4 both (M4 a, M4 b) noexcept { return { _mm_and_ps (a.v, b.v) }; }
TV_FORCE_INLINE bool allOf (M4 m) noexcept { return _mm_movemask_ps (m.v) == 0xF; }
// The largest lane (of lanes that are not NaN; none is after greaterOf from 0).
TV_FORCE_INLINE float largestLane (F4 x) noexcept
{
    const __m128 h = _mm_max_ps (x.v, _mm_movehl_ps (x.v, x.v));
    return _mm_cvtss_f32 (_mm_max_ps (h, _mm_shuffle_ps (h, h, _MM_SHUFFLE (1, 1, 1, 1))));
}
#else
struct F4 { float v[4]; };
struct M4 { bool v[4]; };

TV_FORCE_INLINE F4 operator+ (F4 a, F4 b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } }; }
TV_FORCE_INLINE F4 operator- (F4 a, F4 b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } }; }
TV_FORCE_INLINE F4 operator* (F4 a, F4 b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } }; }
TV_FORCE_INLINE F4 operator/ (F4 a, F4 b) noexcept { return { { a.v[0] / b.v[0], a.v[1] / b.v[1], a.v[2] / b.v[2], a.v[3] / b.v[3] } }; }
TV_FORCE_INLINE F4 operator- (F4 a) noexcept { return { { -a.v[0], -a.v[1], -a.v[2], -a.v[3] } }; }
TV_FORCE_INLINE M4 operator< (F4 a, F4 b) noexcept { return { { a.v[0] < b.v[0], a.v[1] < b.v[1], a.v[2] < b.v[2], a.v[3] < b.v[3] } }; }
TV_FORCE_INLINE M4 operator<= (F4 a, F4 b) noexcept { return { { a.v[0] <= b.v[0], a.v[1] <= b.v[1], a.v[2] <= b.v[2], a.v[3] <= b.v[3] } }; }
TV_FORCE_INLINE M4 operator> (F4 a, F4 b) noexcept { return { { a.v[0] > b.v[0], a.v[1] > b.v[1], a.v[2] > b.v[2], a.v[3] > b.v[3] } }; }
TV_FORCE_INLINE M4 operator>= (F4 a, F4 b) noexcept { return { { a.v[0] >= b.v[0], a.v[1] >= b.v[1], a.v[2] >= b.v[2], a.v[3] >= b.v[3] } }; }
TV_FORCE_INLINE M4 either (M4 a, M4 b) noexcept { return { { a.v[0] || b.v[0], a.v[1] || b.v[1], a.v[2] || b.v[2], a.v[3] || b.v[3] } }; }
TV_FORCE_INLINE F4 select (M4 m, F4 a, F4 b) noexcept
{
    return { { m.v[0] ? a.v[0] : b.v[0], m.v[1] ? a.v[1] : b.v[1], m.v[2] ? a.v[2] : b.v[2], m.v[3] ? a.v[3] : b.v[3] } };
}
TV_FORCE_INLINE F4 abs (F4 x) noexcept { return { { std::abs (x.v[0]), std::abs (x.v[1]), std::abs (x.v[2]), std::abs (x.v[3]) } }; }

template <>
TV_FORCE_INLINE F4 splat<F4> (float x) noexcept { return { { x, x, x, x } }; }
template <>
TV_FORCE_INLINE F4 load<F4> (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
TV_FORCE_INLINE void store (float* p, F4 x) noexcept { for (int l = 0; l < 4; ++l) p[l] = x.v[l]; }
TV_FORCE_INLINE F4 loadAligned (const float* p) noexcept { return load<F4> (p); }
TV_FORCE_INLINE void storeAligned (float* p, F4 x) noexcept { store (p, x); }
TV_FORCE_INLINE F4 set4 (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
TV_FORCE_INLINE F4 truncateToWhole (F4 x) noexcept
{
    F4 r;
    for (int l = 0; l < 4; ++l)
        r.v[l] = std::abs (x.v[l]) < 2147483648.0f ? (float) (int32_t) x.v[l] : -2147483648.0f;
    return r;
}
TV_FORCE_INLINE F4 lowHalves (F4 a, F4 b) noexcept { return { { a.v[0], a.v[1], b.v[0], b.v[1] } }; }
TV_FORCE_INLINE void storeHighLanes (float* a, float* b, F4 x) noexcept { *a = x.v[2]; *b = x.v[3]; }
TV_FORCE_INLINE void transpose (F4& r0, F4& r1, F4& r2, F4& r3) noexcept
{
    const F4 c0 { { r0.v[0], r1.v[0], r2.v[0], r3.v[0] } }, c1 { { r0.v[1], r1.v[1], r2.v[1], r3.v[1] } };
    const F4 c2 { { r0.v[2], r1.v[2], r2.v[2], r3.v[2] } }, c3 { { r0.v[3], r1.v[3], r2.v[3], r3.v[3] } };
    r0 = c0; r1 = c1; r2 = c2; r3 = c3;
}
TV_FORCE_INLINE F4 interleaveLow (F4 a, F4 b) noexcept { return { { a.v[0], b.v[0], a.v[1], b.v[1] } }; }
TV_FORCE_INLINE F4 interleaveHigh (F4 a, F4 b) noexcept { return { { a.v[2], b.v[2], a.v[3], b.v[3] } }; }
TV_FORCE_INLINE F4 lowPairTwice (F4 x) noexcept { return { { x.v[0], x.v[1], x.v[0], x.v[1] } }; }
TV_FORCE_INLINE F4 highPairTwice (F4 x) noexcept { return { { x.v[2], x.v[3], x.v[2], x.v[3] } }; }
TV_FORCE_INLINE float lane0 (F4 x) noexcept { return x.v[0]; }
TV_FORCE_INLINE float lane1 (F4 x) noexcept { return x.v[1]; }
TV_FORCE_INLINE F4 greaterOf (F4 a, F4 b) noexcept
{
    F4 r;
    for (int l = 0; l < 4; ++l)
        r.v[l] = a.v[l] > b.v[l] ? a.v[l] : b.v[l];
    return r;
}
TV_FORCE_INLINE M4 both (M4 a, M4 b) noexcept { return { { a.v[0] && b.v[0], a.v[1] && b.v[1], a.v[2] && b.v[2], a.v[3] && b.v[3] } }; }
TV_FORCE_INLINE bool allOf (M4 m) noexcept { return m.v[0] && m.v[1] && m.v[2] && m.v[3]; }
TV_FORCE_INLINE float largestLane (F4 x) noexcept
{
    const float a = x.v[0] > x.v[2] ? x.v[0] : x.v[2], b = x.v[1] > x.v[3] ? x.v[1] : x.v[3];
    return a > b ? a : b;
}
#endif

template <>
inline constexpr int width<F4> = 4;

// Mixed forms: a float operand stands for four equal lanes.
TV_FORCE_INLINE F4 operator+ (F4 a, float b) noexcept { return a + splat<F4> (b); }
TV_FORCE_INLINE F4 operator+ (float a, F4 b) noexcept { return splat<F4> (a) + b; }
TV_FORCE_INLINE F4 operator- (F4 a, float b) noexcept { return a - splat<F4> (b); }
TV_FORCE_INLINE F4 operator- (float a, F4 b) noexcept { return splat<F4> (a) - b; }
TV_FORCE_INLINE F4 operator* (F4 a, float b) noexcept { return a * splat<F4> (b); }
TV_FORCE_INLINE F4 operator* (float a, F4 b) noexcept { return splat<F4> (a) * b; }
TV_FORCE_INLINE F4 operator/ (float a, F4 b) noexcept { return splat<F4> (a) / b; }
TV_FORCE_INLINE M4 operator< (F4 a, float b) noexcept { return a < splat<F4> (b); }
TV_FORCE_INLINE M4 operator<= (F4 a, float b) noexcept { return a <= splat<F4> (b); }
TV_FORCE_INLINE M4 operator> (F4 a, float b) noexcept { return a > splat<F4> (b); }
TV_FORCE_INLINE M4 operator>= (F4 a, float b) noexcept { return a >= splat<F4> (b); }

// floor of every lane, exact for every float: values of 2^23 and more (which are whole already),
// infinities and NaN come back as they are.
TV_FORCE_INLINE F4 floor (F4 x) noexcept
{
    const F4 t = truncateToWhole (x);
    const F4 down = select (t > x, t - 1.0f, t);
    return select (abs (x) < 8388608.0f, down, x);
}
} // namespace simd

//==============================================================================
// F8: eight samples, AVX only.
#if TV_SIMD_HAS_AVX
TV_SIMD_AVX_BEGIN
namespace simd
{
struct F8 { __m256 v; };
struct M8 { __m256 v; };

template <>
inline constexpr int width<F8> = 8;

TV_FORCE_INLINE F8 operator+ (F8 a, F8 b) noexcept { return { _mm256_add_ps (a.v, b.v) }; }
TV_FORCE_INLINE F8 operator- (F8 a, F8 b) noexcept { return { _mm256_sub_ps (a.v, b.v) }; }
TV_FORCE_INLINE F8 operator* (F8 a, F8 b) noexcept { return { _mm256_mul_ps (a.v, b.v) }; }
TV_FORCE_INLINE M8 operator< (F8 a, F8 b) noexcept { return { _mm256_cmp_ps (a.v, b.v, _CMP_LT_OS) }; }
TV_FORCE_INLINE M8 operator<= (F8 a, F8 b) noexcept { return { _mm256_cmp_ps (a.v, b.v, _CMP_LE_OS) }; }
TV_FORCE_INLINE M8 operator> (F8 a, F8 b) noexcept { return { _mm256_cmp_ps (a.v, b.v, _CMP_GT_OS) }; }
TV_FORCE_INLINE M8 operator>= (F8 a, F8 b) noexcept { return { _mm256_cmp_ps (a.v, b.v, _CMP_GE_OS) }; }
TV_FORCE_INLINE M8 either (M8 a, M8 b) noexcept { return { _mm256_or_ps (a.v, b.v) }; }
// (Not blendv: GCC turns nested blends of comparisons into per-lane branches.)
TV_FORCE_INLINE F8 select (M8 m, F8 a, F8 b) noexcept
{
    return { _mm256_or_ps (_mm256_and_ps (m.v, a.v), _mm256_andnot_ps (m.v, b.v)) };
}
TV_FORCE_INLINE F8 abs (F8 x) noexcept { return { _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x.v) }; }

template <>
TV_FORCE_INLINE F8 splat<F8> (float x) noexcept { return { _mm256_set1_ps (x) }; }
template <>
TV_FORCE_INLINE F8 load<F8> (const float* p) noexcept { return { _mm256_loadu_ps (p) }; }
TV_FORCE_INLINE void store (float* p, F8 x) noexcept { _mm256_storeu_ps (p, x.v); }
TV_FORCE_INLINE F8 truncateToWhole (F8 x) noexcept { return { _mm256_cvtepi32_ps (_mm256_cvttps_epi32 (x.v)) }; }
// Lanes 0..3 and 4..7.
TV_FORCE_INLINE F4 lowHalf (F8 x) noexcept { return { _mm256_castps256_ps128 (x.v) }; }
TV_FORCE_INLINE F4 highHalf (F8 x) noexcept { return { _mm256_extractf128_ps (x.v, 1) }; }
TV_FORCE_INLINE F8 greaterOf (F8 a, F8 b) noexcept { return { _mm256_max_ps (a.v, b.v) }; }
TV_FORCE_INLINE M8 both (M8 a, M8 b) noexcept { return { _mm256_and_ps (a.v, b.v) }; }
TV_FORCE_INLINE bool allOf (M8 m) noexcept { return _mm256_movemask_ps (m.v) == 0xFF; }
TV_FORCE_INLINE float largestLane (F8 x) noexcept { return largestLane (greaterOf (lowHalf (x), highHalf (x))); }

TV_FORCE_INLINE F8 operator+ (F8 a, float b) noexcept { return a + splat<F8> (b); }
TV_FORCE_INLINE F8 operator+ (float a, F8 b) noexcept { return splat<F8> (a) + b; }
TV_FORCE_INLINE F8 operator- (F8 a, float b) noexcept { return a - splat<F8> (b); }
TV_FORCE_INLINE F8 operator- (float a, F8 b) noexcept { return splat<F8> (a) - b; }
TV_FORCE_INLINE F8 operator* (F8 a, float b) noexcept { return a * splat<F8> (b); }
TV_FORCE_INLINE F8 operator* (float a, F8 b) noexcept { return splat<F8> (a) * b; }
TV_FORCE_INLINE M8 operator< (F8 a, float b) noexcept { return a < splat<F8> (b); }
TV_FORCE_INLINE M8 operator<= (F8 a, float b) noexcept { return a <= splat<F8> (b); }
TV_FORCE_INLINE M8 operator> (F8 a, float b) noexcept { return a > splat<F8> (b); }
TV_FORCE_INLINE M8 operator>= (F8 a, float b) noexcept { return a >= splat<F8> (b); }

TV_FORCE_INLINE F8 floor (F8 x) noexcept
{
    const F8 t = truncateToWhole (x);
    const F8 down = select (t > x, t - 1.0f, t);
    return select (abs (x) < 8388608.0f, down, x);
}
} // namespace simd
TV_SIMD_AVX_END
#endif
