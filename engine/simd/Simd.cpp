#include "engine/simd/Simd.h"

#include <cstdlib>

#if TV_SIMD_X86 && defined(_MSC_VER) && ! defined(__clang__)
 #include <intrin.h>
#endif

namespace simd
{
namespace
{
bool detectAvx() noexcept
{
    // TV_SIMD_BASELINE=1 in the environment keeps to the baseline code, so that the tests can check
    // that both give the same results on a processor with AVX.
    if (const char* baseline = std::getenv ("TV_SIMD_BASELINE"); baseline != nullptr && baseline[0] != '\0' && baseline[0] != '0')
        return false;
#if ! TV_SIMD_X86
    return false;
#elif defined(_MSC_VER) && ! defined(__clang__)
    // CPUID leaf 1: AVX (ECX bit 28) and OSXSAVE (ECX bit 27); then the operating system must save
    // the SSE and AVX registers (XCR0 bits 1 and 2).
    int info[4] {};
    __cpuid (info, 1);
    const bool cpu = (info[2] & (1 << 28)) != 0 && (info[2] & (1 << 27)) != 0;
    return cpu && (_xgetbv (0) & 6) == 6;
#else
    // The compiler's check covers both the processor and the operating system's support.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
#endif
}

// Decided while the program or plug-in file is loaded. Until then it reads false, which only selects
// the baseline code.
const bool avxAvailable = detectAvx();
} // namespace

bool cpuHasAvx() noexcept
{
    return avxAvailable;
}
} // namespace simd
