#pragma once
// The one place that says which SIMD forms of the per-picture loops are compiled, and which of
// them the processor runs. Every kernel has a plain form too; LUMATRAK_PLAIN_LOOPS (the CMake
// option of that name) compiles only those, as on a processor without SSE2.
//
// LUMATRAK_SSE2: the SSE2 forms. Every x86-64 processor has SSE2; GCC and Clang say so with
//   __SSE2__, MSVC never defines that, only _M_X64 (and _M_IX86_FP >= 2 for 32-bit code built
//   for SSE2).
// LUMATRAK_SSSE3_KERNELS: functions built for SSSE3 (byte shuffles), run where cpu::hasSsse3().
// LUMATRAK_AVX2_KERNELS: functions built for AVX2, run where cpu::hasAvx2(). Not for 64-bit
//   Windows: GCC there keeps the stack 16-byte aligned, so a 32-byte register spilled by an AVX2
//   function may be stored misaligned.
// LUMATRAK_WIDE_LOOPS: plain loops the compiler also builds in an AVX2 form, picked at load time.
#if !defined(LUMATRAK_PLAIN_LOOPS)
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define LUMATRAK_SSE2 1
#include <emmintrin.h>
#endif
#if defined(LUMATRAK_SSE2) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LUMATRAK_SSSE3_KERNELS 1
#if !defined(_WIN32)
#define LUMATRAK_AVX2_KERNELS 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__)
#define LUMATRAK_WIDE_LOOPS [[gnu::target_clones("avx2", "default")]]
#endif
#endif

#if !defined(LUMATRAK_WIDE_LOOPS)
#define LUMATRAK_WIDE_LOOPS
#endif

namespace imaging::cpu {

// Asked once per program.
#if defined(LUMATRAK_SSSE3_KERNELS)
inline bool hasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif
#if defined(LUMATRAK_AVX2_KERNELS)
inline bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace imaging::cpu
