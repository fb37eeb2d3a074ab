#include "prob/reflect.h"

double reflectedpdf(double y, double sigma) {
  if (sigma >= 1) {
    // By Poisson summation 1 + 2 sum_m exp(-(pi m sigma)^2 / 2) cos(pi m y): its terms fall
    // fastest for a wide normal.
    double q = 1;
    for (int m = 1; m <= 6; ++m) {
      q += 2 * std::exp(-0.5 * (M_PI * m * sigma) * (M_PI * m * sigma)) * std::cos(M_PI * m * y);
    }
    return q;
  }
  // Below sigma = 1 the terms of |y + 2k| > 40 sigma are below exp(-800).
  double q = 0;
  for (int k = -21; k <= 21; ++k) {
    const double x = (y + 2 * k) / sigma;
    q += std::exp(-0.5 * x * x);
  }
  return 2 * q / (sigma * std::sqrt(2 * M_PI));
}
