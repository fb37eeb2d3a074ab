// The run's one random source and the discrete samplers built on it.
//
// Every draw of a run comes from one rng over GSL's Mersenne Twister, passed by reference and
// never copied, so a seed reproduces a run.
#ifndef VARNOW_PROB_RANDOM_H
#define VARNOW_PROB_RANDOM_H

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

class rng {
 public:
  explicit rng(unsigned long seed) : _r(gsl_rng_alloc(gsl_rng_mt19937)) { gsl_rng_set(_r, seed); }
  ~rng() { gsl_rng_free(_r); }
  rng(const rng&) = delete;
  rng& operator=(const rng&) = delete;

  // Uniform on [0, 1).
  double operator()() { return gsl_rng_uniform(_r); }
  // a + (b - a) u with u uniform on [0, 1).
  double operator()(double a, double b) { return a + (b - a) * gsl_rng_uniform(_r); }
  // Uniform on 0 ... n-1; n must be at least 1.
  unsigned long rint(unsigned long n) { return gsl_rng_uniform_int(_r, n); }
  double normal() { return gsl_ran_ugaussian(_r); }
  // Poisson variate of mean mu >= 0.
  unsigned int poisson(double mu) { return gsl_ran_poisson(_r, mu); }
  // Gamma variate with shape a and scale b.
  double rgamma(double a, double b) { return gsl_ran_gamma(_r, a, b); }
  // Two different integers of 0 ... n-1 (n >= 2): both drawn from 0 ... n-2, the first moved up
  // by one when it is not below the second.
  std::pair<int, int> sample2int(int n) {
    int first = static_cast<int>(rint(static_cast<unsigned long>(n - 1)));
    const int second = static_cast<int>(rint(static_cast<unsigned long>(n - 1)));
    if (first >= second) ++first;
    return std::make_pair(first, second);
  }

 private:
  gsl_rng* _r;
};

// Running total: each call adds x and returns the sum so far.
template <class T>
struct cumsum {
  T sum = T();
  T operator()(T x) { return sum += x; }
};

// Index i drawn from running totals cp: the smallest i with cp[i] >= u * total.
// @throw std::underflow_error when the total is not positive.
inline unsigned gen_from_cump(const std::vector<double>& cp, rng& r) {
  const double total = cp.back();
  if (!(total > 0))
    throw std::underflow_error("sum of probabilities is equal to zero in  gen_from_cump");
  const double target = r() * total;
  const std::size_t last = cp.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    if (cp[i] >= target) return static_cast<unsigned>(i);
  }
  return static_cast<unsigned>(last);
}

// Index drawn with probability proportional to the non-negative weights p.
// @throw std::underflow_error when every weight is zero.
inline int gen_from_p(const std::vector<double>& p, rng& r) {
  std::vector<double> cp(p.size());
  std::transform(p.begin(), p.end(), cp.begin(), cumsum<double>());
  return static_cast<int>(gen_from_cump(cp, r));
}

// Shuffles x in place; position i is swapped with a position drawn from all n.
template <class X>
void permute(std::vector<X>& x, rng& r) {
  const std::size_t n = x.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = r.rint(n);
    std::swap(x[i], x[j]);
  }
}

// Accepts a Metropolis-Hastings proposal of log ratio delta with probability min(1, exp(delta));
// draws a uniform only when exp(delta) <= 1.
inline bool acceptlogratio(rng& r, double delta) {
  const double a = std::exp(delta);
  if (a > 1) return true;
  return r() < a;
}

#endif
