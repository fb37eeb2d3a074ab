// Numeric helpers: the program's own log-gamma and powers of two.
#ifndef VARNOW_PROB_UTIL_H
#define VARNOW_PROB_UTIL_H

#include <cstdint>
#include <cstring>

namespace varnow {

// ln Gamma(xx) for xx > 0 by the six-term Lanczos approximation. Every log-gamma of the program
// goes through this function so that the forest prior is the same on every platform.
double lgamma(double xx);

}  // namespace varnow

// 2^x for 0 <= x <= 30.
// @throw internal_error for any other x.
int pow2(int x);

// 2^k as a double, built from its bits, for -1022 <= k <= 1023 (exact).
inline double pow2d(int k) {
  const std::uint64_t bits = static_cast<std::uint64_t>(k + 1023) << 52;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Kernels compiled twice, for AVX2 and for the baseline instruction set, the version chosen when
// the program starts. They are written so that their results do not depend on the width of the
// vector instructions (no fused multiply-add, each lane computed on its own).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VARNOW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VARNOW_KERNEL
#endif

#endif
