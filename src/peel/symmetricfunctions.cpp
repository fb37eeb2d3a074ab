/*
 * Computes elementary symmetric functions from power sums, without expanding the product of (1 +
 * x_i); the constructor fixes m and then runs calc.
 */
#include "peel/symmetricfunctions.h"

e_sym_func::e_sym_func(const std::vector<double>& x)
    : m(static_cast<int>(x.size())), e_(x.size() + 1, 0.0) {
  calc(x);
}

void e_sym_func::calc(const std::vector<double>& x) {
  // powers[k] = sum_i x_i^k
  std::vector<double> powers(m + 1, 0.0);
  powers[0] = m;
  std::vector<double> xi(x);
  for (int k = 1; k <= m; ++k) {
    double s = 0;
    for (double v : xi)
      s += v;
    powers[k] = s;
    for (int i = 0; i < m; ++i)
      xi[i] = x[i] * xi[i];
  }
  e_[0] = 1;
  // For x = {2, 3} the power sums 5 and 13 give e_1 = 5, e_2 = (25 - 13)/2 = 6.
  for (int k = 1; k <= m; ++k) {
    double sum = 0;
    for (int j = 0; j < k; ++j) {
      const double sign = (k - j) % 2 == 0 ? 1.0 : -1.0;
      sum += sign * powers[k - j] * e_[j];
    }
    e_[k] = -sum / k;
  }
}
