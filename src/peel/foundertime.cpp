#include "peel/foundertime.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace {

// Beyond this relative size 2^-t U_l changes V_l + 2^-t U_l by less than the rounding of a
// double.
const double kNegligible = 0x1p-60;

}  // namespace

foundertime::foundertime(const std::vector<double>& U, const std::vector<double>& V, double s) {
  if (!(s >= 0 && s < 1)) {
    std::ostringstream msg;
    msg << "the past selfing generations of a founder need a selfing rate in [0, 1), not " << s;
    throw std::domain_error(msg.str());
  }
  // Each locus scaled to its larger magnitude (a locus's scale is shared by its U and V); the
  // loci with V_l = 0 contribute 2^-t U_l, and the first t from which every other locus has
  // reached V_l.
  std::vector<double> u, v;
  long start = 0;
  int z = 0;
  for (std::size_t l = 0; l < U.size() && l < V.size(); ++l) {
    const double m = std::max(std::fabs(U[l]), std::fabs(V[l]));
    if (!(m > 0) || !std::isfinite(m)) {
      throw std::domain_error("a founder's table gives its data probability 0 at every t");
    }
    u.push_back(U[l] / m);
    v.push_back(V[l] / m);
    if (v.back() > 0) {
      const double ratio = std::fabs(u.back()) / v.back();
      if (ratio > 0) {
        start = std::max(start, static_cast<long>(std::ceil(std::log2(ratio / kNegligible))));
      }
    } else {
      ++z;
    }
  }
  first_ = start;
  r_ = s * std::ldexp(1.0, -z);
  // log P(t) up to a constant, for t = 0 ... first_: each locus's log (V_l + 2^-t U_l), which is
  // log U_l - t ln 2 at a locus with V_l = 0.
  auto logterm = [&](long t) {
    const double minus = -std::numeric_limits<double>::infinity();
    if (t > 0 && s == 0) return minus;
    double lw = t > 0 ? static_cast<double>(t) * std::log(s) : 0.0;
    for (std::size_t l = 0; l < u.size(); ++l) {
      if (v[l] > 0) {
        const double x = v[l] + std::ldexp(u[l], static_cast<int>(-t));
        lw += x > 0 ? std::log(x) : minus;
      } else {
        lw += u[l] > 0 ? std::log(u[l]) - static_cast<double>(t) * M_LN2 : minus;
      }
    }
    return lw;
  };
  std::vector<double> lw;
  lw.reserve(static_cast<std::size_t>(first_) + 1);
  for (long t = 0; t <= first_; ++t)
    lw.push_back(logterm(t));
  const double top = *std::max_element(lw.begin(), lw.end());
  if (!std::isfinite(top)) {
    throw std::domain_error("a founder's table gives its data probability 0 at every t");
  }
  double total = 0;
  p_.resize(static_cast<std::size_t>(first_));
  for (long t = 0; t < first_; ++t) {
    p_[static_cast<std::size_t>(t)] = std::exp(lw[static_cast<std::size_t>(t)] - top);
    total += p_[static_cast<std::size_t>(t)];
  }
  pfirst_ = std::exp(lw.back() - top);
  total += pfirst_ / (1 - r_);
  for (double& p : p_)
    p /= total;
  pfirst_ /= total;
}

double foundertime::probability(long t) const {
  if (t < 0) return 0;
  if (t < first_) return p_[static_cast<std::size_t>(t)];
  return pfirst_ * std::pow(r_, static_cast<double>(t - first_));
}

double foundertime::tail(long k) const {
  if (k <= first_) {
    double below = 0;
    for (long t = 0; t < std::max(k, 0L); ++t)
      below += p_[static_cast<std::size_t>(t)];
    return std::max(0.0, 1 - below);
  }
  return pfirst_ * std::pow(r_, static_cast<double>(k - first_)) / (1 - r_);
}

double foundertime::mean() const {
  double m = 0;
  for (long t = 0; t < first_; ++t)
    m += static_cast<double>(t) * p_[static_cast<std::size_t>(t)];
  // sum over t >= first of t pfirst r^(t - first) = pfirst (first / (1 - r) + r / (1 - r)^2)
  m += pfirst_ * (static_cast<double>(first_) / (1 - r_) + r_ / ((1 - r_) * (1 - r_)));
  return m;
}

long foundertime::draw(rng& r) const {
  double u = r();
  for (long t = 0; t < first_; ++t) {
    u -= p_[static_cast<std::size_t>(t)];
    if (u < 0) return t;
  }
  if (r_ <= 0) return first_;
  // In the tail: first_ + k with P(k) = (1 - r) r^k.
  const double v = 1.0 - r();  // in (0, 1]
  return first_ + static_cast<long>(std::floor(std::log(v) / std::log(r_)));
}
