// What the processor can do beyond what the program is built for, asked once
// at run time. Code that uses it is compiled for it function by function
// (__attribute__((target(...)))) and chosen only where it answers yes.
#pragma once

// PCMTIDY_AVX2 is 1 where code for AVX2 can be built, else 0: test it with
// #if (the build warns of an undefined name), so that a file that forgets
// this header fails to build instead of silently losing that code.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PCMTIDY_AVX2 1

inline bool processor_has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#else
#define PCMTIDY_AVX2 0

inline bool processor_has_avx2() { return false; }
#endif
