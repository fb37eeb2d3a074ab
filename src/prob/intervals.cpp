// Probabilities of intervals under the priors, and draws restricted to an interval: what the exact
// draw of the population size given the forest needs (the forest depends on N only through N
// rounded, so N given the forest is the prior restricted to one interval of width one).
#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "prob/priors.h"

double ctsdistribution::cdf(double) const {
  return std::numeric_limits<double>::quiet_NaN();
}

double ctsdistribution::ccdf(double) const {
  return std::numeric_limits<double>::quiet_NaN();
}

double ctsdistribution::sampleinterval(double, double, rng&) const {
  throw std::logic_error("this prior cannot be drawn from within an interval");
}

namespace {

// The x in [lo, hi) with P(lo <= X < x) = u P(lo <= X < hi), by bisection on the distribution
// function, from the lower tail or, where that is the smaller, the upper tail, so that tiny
// probabilities keep their precision. Continuous distributions only.
double bisect(const ctsdistribution& d, double lo, double hi, double u) {
  const bool lower = d.cdf(lo) <= d.ccdf(lo);
  const double base = lower ? d.cdf(lo) : d.ccdf(lo);
  const double width = lower ? d.cdf(hi) - base : base - d.ccdf(hi);
  const double target = u * width;
  double a = lo, b = hi;
  for (int i = 0; i < 200 && b - a > 0; ++i) {
    const double mid = a + 0.5 * (b - a);
    if (mid <= a || mid >= b) break;
    const double below = lower ? d.cdf(mid) - base : base - d.ccdf(mid);
    if (below < target) {
      a = mid;
    } else {
      b = mid;
    }
  }
  return a;
}

}  // namespace

double uniform::cdf(double x) const {
  return std::min(1.0, std::max(0.0, (x - _p[0]) / (_p[1] - _p[0])));
}

double uniform::ccdf(double x) const {
  return std::min(1.0, std::max(0.0, (_p[1] - x) / (_p[1] - _p[0])));
}

double uniform::sampleinterval(double lo, double hi, rng& r) const {
  const double a = std::max(lo, _p[0]), b = std::min(hi, _p[1]);
  return std::min(std::max(a, r(a, b)), std::nextafter(hi, lo));
}

double normal::cdf(double x) const {
  return gsl_cdf_gaussian_P(x - _p[0], _p[1]);
}

double normal::ccdf(double x) const {
  return gsl_cdf_gaussian_Q(x - _p[0], _p[1]);
}

double normal::sampleinterval(double lo, double hi, rng& r) const {
  return bisect(*this, lo, hi, r());
}

double Gamma::cdf(double x) const {
  return x <= 0 ? 0.0 : gsl_cdf_gamma_P(x, _p[0], _p[1]);
}

double Gamma::ccdf(double x) const {
  return x <= 0 ? 1.0 : gsl_cdf_gamma_Q(x, _p[0], _p[1]);
}

double Gamma::sampleinterval(double lo, double hi, rng& r) const {
  return bisect(*this, lo, hi, r());
}

double Beta::cdf(double x) const {
  if (x <= 0) return 0.0;
  if (x >= 1) return 1.0;
  return gsl_cdf_beta_P(x, _p[0], _p[1]);
}

double Beta::ccdf(double x) const {
  if (x <= 0) return 1.0;
  if (x >= 1) return 0.0;
  return gsl_cdf_beta_Q(x, _p[0], _p[1]);
}

double Beta::sampleinterval(double lo, double hi, rng& r) const {
  return bisect(*this, lo, hi, r());
}
