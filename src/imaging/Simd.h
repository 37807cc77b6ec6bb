#pragma once
// Whether the SSE2 forms of the per-picture loops are compiled. Every x86-64 processor has SSE2;
// GCC and Clang say so with __SSE2__, MSVC never defines that, only _M_X64 (and _M_IX86_FP >= 2
// for 32-bit code built for SSE2).
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define LUMATRAK_SSE2 1
#include <emmintrin.h>
#endif
