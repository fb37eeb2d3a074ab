/*
 * Counts and draws splits of a set into two non-empty sides, and gives the log prior ratio when
 * node counts shift by one over a range of times.
 */
#include "moves/bipartition.h"

#include <cmath>

double lbipartitions(int c) {
  // For c = 3 this is log(4) + log(3/4) = log 3.
  return (c - 1) * std::log(2.0) + std::log1p(-std::ldexp(1.0, 1 - c));
}

double lorderedbipartitions(int c) {
  return std::log(2.0) + lbipartitions(c);
}

std::vector<char> randombipartition(rng& r, int n) {
  std::vector<char> side(static_cast<std::size_t>(n));
  // Redrawing one-sided results keeps the rest equally likely; n must be at least 2.
  for (;;) {
    int ones = 0;
    for (int i = 0; i < n; ++i) {
      side[i] = r() < 0.5 ? 1 : 0;
      ones += side[i];
    }
    if (ones > 0 && ones < n) return side;
  }
}

double ancestryratio(const std::vector<int>& k, int from, int by, double N, popsizemarginal* M) {
  const int T = static_cast<int>(k.size()) - 1;
  if (M != nullptr) {
    std::vector<int> kk(k);
    for (int u = from; u <= T; ++u)
      kk[u] += by;
    return M->logmarginal(kk) - M->logmarginal(k);
  }
  const double m = std::floor(N + 0.5);
  // (m)_{k_u} changes by the factor m - k_u (one more node at u) or its inverse.
  double d = 0;
  // Here just the sign of by counts, so it must be 1 or -1.
  for (int u = from; u <= T; ++u)
    d += by > 0 ? std::log(m - k[u]) : -std::log(m - k[u] + 1);
  return d + (by > 0 ? -1 : 1) * (T - from) * std::log(m);
}
