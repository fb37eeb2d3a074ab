/*
 * Evaluates log-gamma in logarithms, so large arguments do not overflow, and powers of two by a
 * range-checked shift.
 */
#include "prob/util.h"

#include <cmath>
#include <string>

#include "core/errors.h"

namespace varnow {

double lgamma(double xx) {
  static const double cof[6] = {76.18009172947146,  -86.50532032941678,   24.01409824083091,
                                -1.231739572450155, 0.001208650973866179, -5.395239384953e-6};
  double tmp = xx + 5.5;
  tmp -= (xx + 0.5) * std::log(tmp);
  double ser = 1.000000000190015;
  double y = xx;
  for (int j = 0; j < 6; ++j)
    ser += cof[j] / ++y;
  // The series approximates Gamma(xx + 1); dividing by xx brings it down to Gamma(xx).
  return std::log(2.5066282746310007 * ser / xx) - tmp;
}

}  // namespace varnow

// The unsigned cast turns a negative x into a huge value, so one comparison rejects both ends.
int pow2(int x) {
  // Every caller's x is bounded by T, at most 16.
  VARNOW_CHECK(static_cast<unsigned>(x) <= 30u,
               "pow2(" + std::to_string(x) + "): only 2^0 ... 2^30 fit an int");
  return 1 << x;
}
