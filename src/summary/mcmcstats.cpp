#include "summary/mcmcstats.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_fft_complex.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace varnow::summary {

namespace {

const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Chains without a single draw also count as equal, because both extremes then stay 0.
bool all_equal(const Chains& chains) {
  bool first = true;
  double lo = 0;
  double hi = 0;
  for (const auto& c : chains) {
    for (double v : c) {
      if (first) {
        lo = hi = v;
        first = false;
      }
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // The same test as ArviZ: a spread below the resolution of a double counts as none.
  return hi - lo < 1e-15;
}

// Guards the diagnostics, which index all chains with one common lag or draw count. Chains that
// are all empty pass and give 0, so callers test for a minimum length themselves.
std::size_t common_length(const Chains& chains) {
  if (chains.empty()) throw std::invalid_argument("no chains");
  const std::size_t n = chains.front().size();
  for (const auto& c : chains) {
    if (c.size() != n) throw std::invalid_argument("chains of different lengths");
  }
  return n;
}

std::size_t total_draws(const Chains& chains) {
  std::size_t n = 0;
  for (const auto& c : chains)
    n += c.size();
  return n;
}

}  // namespace

std::vector<double> pooled(const Chains& chains) {
  std::vector<double> all;
  all.reserve(total_draws(chains));
  for (const auto& c : chains)
    all.insert(all.end(), c.begin(), c.end());
  return all;
}

double mean(const std::vector<double>& x) {
  if (x.empty()) return not_a_number;
  // The start value must be 0.0: std::accumulate sums in the type of that argument, and an integer
  // 0 would truncate each partial sum.
  return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

double sd(const std::vector<double>& x) {
  if (x.size() < 2) return 0;
  const double m = mean(x);
  double ss = 0;
  for (double v : x)
    ss += (v - m) * (v - m);
  return std::sqrt(ss / static_cast<double>(x.size() - 1));
}

double quantile_sorted(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) throw std::invalid_argument("quantile of no values");
  // Written as a negation so that a NaN probability is refused too, as it fails both comparisons.
  if (!(p >= 0 && p <= 1)) throw std::invalid_argument("quantile probability outside [0, 1]");
  const double h = static_cast<double>(sorted.size() - 1) * p;
  const std::size_t lo = static_cast<std::size_t>(std::floor(h));
  // With p = 1, or a single value, there is no right-hand neighbour to interpolate towards, so the
  // last value is returned. Otherwise, five values and p = 0.375 give h = 1.5 and the point
  // halfway between sorted[1] and sorted[2].
  if (lo + 1 >= sorted.size()) return sorted.back();
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[lo + 1] - sorted[lo]);
}

double quantile(std::vector<double> x, double p) {
  std::sort(x.begin(), x.end());
  return quantile_sorted(x, p);
}

Interval hdi(std::vector<double> x, double prob) {
  if (x.empty()) throw std::invalid_argument("interval of no values");
  if (!(prob > 0 && prob < 1)) throw std::invalid_argument("interval probability outside (0, 1)");
  std::sort(x.begin(), x.end());
  const std::size_t n = x.size();
  // An interval runs over m steps and so holds m + 1 draws. For the sorted draws 0, 1, 2, 10 and
  // prob = 0.5, m is 2; the candidates are [0, 2] and [1, 10], and the first wins.
  const std::size_t m = static_cast<std::size_t>(std::floor(prob * static_cast<double>(n)));
  std::size_t best = 0;
  for (std::size_t i = 1; i + m < n; ++i) {
    // The strict comparison keeps the first of equally narrow intervals. The overload with bounds
    // relies on this when it looks up the start again.
    if (x[i + m] - x[i] < x[best + m] - x[best]) best = i;
  }
  return Interval{x[best], x[std::min(best + m, n - 1)]};
}

Interval hdi(std::vector<double> x, double prob, const Bounds& bounds) {
  // This call also rejects an empty x and a bad prob, so the code below may use front() and
  // back(). It sorts its own copy, which is why x is sorted again here.
  const Interval free = hdi(x, prob);
  if (!bounds.low && !bounds.high) return free;
  std::sort(x.begin(), x.end());
  const std::size_t n = x.size();
  if ((bounds.low && x.front() < *bounds.low) || (bounds.high && x.back() > *bounds.high)) {
    throw std::invalid_argument("a draw outside the bounds of its parameter");
  }
  // Must stay the same formula as in the unbounded hdi, or the index recovered below would belong
  // to a different interval.
  const std::size_t m = static_cast<std::size_t>(std::floor(prob * static_cast<double>(n)));
  const std::size_t k = std::max<std::size_t>(1, n / 20);
  // Where the unbounded interval starts (the first of equally narrow ones, as hdi finds it).
  std::size_t i = 0;
  // The interval carries values, not indices, so its start is searched for. Stopping at the first
  // equal value is right even with repeated draws: an earlier start of the same value would give
  // an interval no wider, and hdi would have chosen it.
  while (i + m < n && x[i] != free.low)
    ++i;
  const std::size_t top = std::min(i + m, n - 1);
  // Distance from the bound to the k-th draw counted from it. The infinite value for an open end
  // takes no part in a decision, because atlow and athigh test for the bound first.
  const double lowspan = bounds.low ? x[std::min(k, n) - 1] - *bounds.low : HUGE_VAL;
  const double highspan = bounds.high ? *bounds.high - x[n - std::min(k, n)] : HUGE_VAL;
  // Spans of k draws are known to about 1 / sqrt(k) of themselves: a bound counts as dense when
  // its span is within three times that of the span at the interval's edge, and on a tie the
  // lower bound is taken (a flat posterior, as a null allele frequency that the data say nothing
  // about, then does not "exclude 0").
  const double noise = 1 + 3 / std::sqrt(static_cast<double>(k));
  const bool atlow = bounds.low && lowspan <= noise * (x[top] - x[top >= k ? top - k : 0]);
  const bool athigh = bounds.high && highspan <= noise * (x[std::min(i + k, n - 1)] - x[i]);
  // The upper bound wins over a dense lower one only when its span is clearly shorter. With n =
  // 2000, k is 100 and noise 1.3: if both ends are dense, a low span of 0.05 against a high span
  // of 0.04 keeps the lower bound (0.05 <= 0.052), but against 0.03 it does not (0.05 > 0.039).
  if (atlow && (!athigh || lowspan <= noise * highspan))
    return Interval{*bounds.low, x[std::min(m, n - 1)]};
  if (athigh) return Interval{x[n - 1 - std::min(m, n - 1)], *bounds.high};
  return free;
}

Bounds prior_bounds(const std::string& prior, double low, double high) {
  Bounds b;
  b.low = low;
  b.high = high;
  double lo = 0, hi = 0;
  char close = 0;
  // All three conversions must succeed and the character after the second number must be the
  // closing bracket; any other text leaves [low, high] as given. The prior can only narrow the
  // range: with low = 0 and high = 1, uniform(0,0.5) gives [0, 0.5], while uniform(-1,2) gives [0,
  // 1].
  if (std::sscanf(prior.c_str(), "uniform(%lf,%lf%c", &lo, &hi, &close) == 3 && close == ')' &&
      lo < hi) {
    b.low = std::max(low, lo);
    b.high = std::min(high, hi);
  }
  return b;
}

double fraction_below(const std::vector<double>& x, double t) {
  if (x.empty()) return not_a_number;
  std::size_t below = 0;
  for (double v : x)
    below += v < t ? 1 : 0;
  return static_cast<double>(below) / static_cast<double>(x.size());
}

std::vector<double> autocovariance(const std::vector<double>& x) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  const double m = mean(x);
  // The radix-2 transform accepts only powers of two; five values, for example, are padded to 16.
  std::size_t size = 1;
  while (size < 2 * n)
    size *= 2;
  // Complex values packed as (real, imaginary) pairs; zero padding to twice the length keeps
  // the circular correlation from wrapping around.
  std::vector<double> z(2 * size, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    z[2 * i] = x[i] - m;
  gsl_fft_complex_radix2_forward(z.data(), 1, size);
  for (std::size_t i = 0; i < size; ++i) {
    const double re = z[2 * i];
    const double im = z[2 * i + 1];
    // The squared modulus of the transform is the transform of the autocorrelation sums, so the
    // inverse yields the sums for all lags at once, in O(n log n) steps instead of O(n^2).
    z[2 * i] = re * re + im * im;
    z[2 * i + 1] = 0;
  }
  // GSL's inverse, unlike its backward transform, already divides by size; only the division by n
  // remains to be done below.
  gsl_fft_complex_radix2_inverse(z.data(), 1, size);
  std::vector<double> acov(n);
  for (std::size_t k = 0; k < n; ++k)
    acov[k] = z[2 * k] / static_cast<double>(n);
  return acov;
}

Chains split_chains(const Chains& chains) {
  Chains halves;
  for (const auto& c : chains) {
    // Both pieces have the same length, so equal chains still pass common_length after the split.
    // A chain of five draws gives draws 1-2 and 4-5.
    const std::size_t half = c.size() / 2;
    if (half == 0) continue;
    halves.emplace_back(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(half));
    halves.emplace_back(c.end() - static_cast<std::ptrdiff_t>(half), c.end());
  }
  return halves;
}

Chains rank_normalise(const Chains& chains) {
  // Remembers where a draw came from, so that its score can be put back in its place after
  // sorting; ess_basic needs the original order within a chain.
  struct Draw {
    double value;
    std::size_t chain;
    std::size_t index;
  };
  std::vector<Draw> draws;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    for (std::size_t i = 0; i < chains[c].size(); ++i)
      draws.push_back(Draw{chains[c][i], c, i});
  }
  std::sort(draws.begin(), draws.end(),
            [](const Draw& a, const Draw& b) { return a.value < b.value; });
  Chains z(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c)
    z[c].resize(chains[c].size());
  const double total = static_cast<double>(draws.size());
  for (std::size_t first = 0; first < draws.size();) {
    std::size_t last = first;
    while (last + 1 < draws.size() && draws[last + 1].value == draws[first].value)
      ++last;
    // Ranks count from 1; tied draws share the average of their ranks.
    const double rank = 0.5 * static_cast<double>(first + last) + 1.0;
    const double score = gsl_cdf_ugaussian_Pinv((rank - 0.375) / (total + 0.25));
    for (std::size_t k = first; k <= last; ++k)
      z[draws[k].chain][draws[k].index] = score;
    first = last + 1;
  }
  return z;
}

double rhat_basic(const Chains& chains) {
  const std::size_t n = common_length(chains);
  if (chains.size() < 2 || n < 2) return not_a_number;
  std::vector<double> means;
  double within = 0;
  for (const auto& c : chains) {
    means.push_back(mean(c));
    // A chain of one value has no spread at all (its computed sd may be a rounding error).
    if (std::adjacent_find(c.begin(), c.end(), std::not_equal_to<double>()) == c.end()) continue;
    const double s = sd(c);
    within += s * s;
  }
  within /= static_cast<double>(chains.size());
  const double between_over_n = sd(means) * sd(means);  // B / n
  // Chains that each stay at one value: infinite when they stay at different values (they have
  // not mixed at all), not a number for a constant quantity.
  if (within == 0) return between_over_n > 0 ? HUGE_VAL : not_a_number;
  const double dn = static_cast<double>(n);
  return std::sqrt(((dn - 1) / dn * within + between_over_n) / within);
}

double ess_basic(const Chains& chains) {
  const std::size_t n = common_length(chains);
  if (n < 4) return not_a_number;
  const std::size_t m = chains.size();
  const double size = static_cast<double>(n * m);
  // Must come before the autocorrelations, which would divide by a variance of zero.
  if (all_equal(chains)) return size;

  const double dn = static_cast<double>(n);
  std::vector<double> acov_mean(n, 0.0);
  std::vector<double> means;
  for (const auto& c : chains) {
    const std::vector<double> a = autocovariance(c);
    for (std::size_t k = 0; k < n; ++k)
      acov_mean[k] += a[k] / static_cast<double>(m);
    means.push_back(mean(c));
  }
  // The autocovariance at lag 0 has divisor n; the factor n / (n - 1) turns it into the sample
  // variance. Adding the variance of the chain means below makes chains that disagree look more
  // autocorrelated, which lowers the result.
  const double mean_var = acov_mean[0] * dn / (dn - 1);  // W
  double var_plus = mean_var * (dn - 1) / dn;
  if (m > 1) var_plus += sd(means) * sd(means);
  auto rho = [&](std::size_t lag) { return 1.0 - (mean_var - acov_mean[lag]) / var_plus; };

  // Signed lags: when the first pair sum is already negative the sequence is empty and max_t is
  // -1, as in the reference implementation.
  const long last = static_cast<long>(n);
  std::vector<double> rho_hat(n, 0.0);
  auto at = [&](long lag) -> double& { return rho_hat[static_cast<std::size_t>(lag)]; };
  double rho_even = 1.0;
  double rho_odd = rho(1);
  at(0) = rho_even;
  at(1) = rho_odd;
  // Geyer's initial positive sequence: sums of adjacent pairs of autocorrelations are used while
  // they stay positive.
  long t = 1;
  // The bound keeps t + 2 below n. If the pair (2, 3) is positive and the pair (4, 5) negative,
  // the latter is not stored, t ends at 5 and max_t is 3, so lags 0 to 3 are summed in full.
  while (t < last - 3 && rho_even + rho_odd > 0) {
    rho_even = rho(static_cast<std::size_t>(t + 1));
    rho_odd = rho(static_cast<std::size_t>(t + 2));
    if (rho_even + rho_odd >= 0) {
      at(t + 1) = rho_even;
      at(t + 2) = rho_odd;
    }
    t += 2;
  }
  const long max_t = t - 2;
  // The last even lag improves the estimate when it is still positive.
  if (rho_even > 0) at(max_t + 1) = rho_even;
  // Geyer's initial monotone sequence: the pair sums may not increase.
  for (t = 1; t <= max_t - 2; t += 2) {
    if (at(t + 1) + at(t + 2) > at(t - 1) + at(t)) {
      // A pair that exceeds its predecessor is replaced by two equal values with the predecessor's
      // sum: after a pair summing to 0.7, the pair 0.5, 0.4 becomes 0.35, 0.35.
      at(t + 1) = 0.5 * (at(t - 1) + at(t));
      at(t + 2) = at(t + 1);
    }
  }
  // Lag 0 must count once, though the loop below doubles it, hence the -1. The even lag after
  // max_t is also counted once.
  double tau = -1.0 + at(max_t + 1);
  for (long k = 0; k <= max_t; ++k)
    tau += 2.0 * at(k);
  // Keeps tau positive when negative autocorrelations cancel the sum, and caps the result at size
  // * log10(size): 1000 draws can yield at most 3000.
  tau = std::max(tau, 1.0 / std::log10(size));
  for (double r : rho_hat) {
    if (std::isnan(r)) return not_a_number;
  }
  return size / tau;
}

double ess_bulk(const Chains& chains) {
  return ess_basic(rank_normalise(split_chains(chains)));
}

double ess_tail(const Chains& chains) {
  const std::vector<double> all = pooled(chains);
  if (all.empty()) return not_a_number;
  double smallest = std::numeric_limits<double>::infinity();
  for (double p : {0.05, 0.95}) {
    // One threshold from all chains together, so that a chain sitting in a different region shows
    // up as a different share of ones.
    const double q = quantile(all, p);
    Chains indicator;
    for (const auto& c : chains) {
      std::vector<double> ind;
      ind.reserve(c.size());
      for (double v : c)
        ind.push_back(v <= q ? 1.0 : 0.0);
      indicator.push_back(std::move(ind));
    }
    // An indicator that is 1 for every draw, as when the largest value is repeated in more than 5%
    // of them, makes ess_basic return its number of draws.
    const double e = ess_basic(split_chains(indicator));
    if (std::isnan(e)) return not_a_number;
    smallest = std::min(smallest, e);
  }
  return smallest;
}

double rhat_rank(const Chains& chains) {
  const Chains halves = split_chains(chains);
  // A single chain of two or more draws still yields two halves, so this function works on one
  // chain; it is summarise that asks for two.
  if (halves.size() < 2) return not_a_number;
  const double bulk = rhat_basic(rank_normalise(halves));
  const double med = quantile(pooled(chains), 0.5);
  // Folding turns a difference in spread into one in location: chains with the same centre but
  // different widths agree in the bulk R-hat and differ in this one.
  Chains folded = chains;
  for (auto& c : folded) {
    for (double& v : c)
      v = std::fabs(v - med);
  }
  const double tail = rhat_basic(rank_normalise(split_chains(folded)));
  // Draws that all lie at the same distance from the median (two values in equal numbers, say)
  // fold to a constant, which has no R-hat of its own; the bulk R-hat then stands alone.
  if (std::isnan(tail)) return bulk;
  if (std::isnan(bulk)) return tail;
  return std::max(bulk, tail);
}

ParameterSummary summarise(const Chains& chains, const Bounds& bounds) {
  // Called only for its exception when the chains are missing or unequal in length.
  common_length(chains);
  ParameterSummary r;
  std::vector<double> all = pooled(chains);
  if (all.empty()) throw std::invalid_argument("summary of no draws");
  std::sort(all.begin(), all.end());
  r.chains = chains.size();
  r.draws = all.size();
  r.constant = all_equal(chains);
  r.mean = mean(all);
  r.sd = sd(all);
  r.median = quantile_sorted(all, 0.5);
  r.q025 = quantile_sorted(all, 0.025);
  r.q975 = quantile_sorted(all, 0.975);
  r.hdi95 = hdi(all, 0.95, bounds);
  // The two probabilities stay unset unless the lower bound is exactly 0.
  if (bounds.low && *bounds.low == 0) {
    r.below001 = fraction_below(all, 0.01);
    r.below005 = fraction_below(all, 0.05);
  }
  r.ess_bulk = ess_bulk(chains);
  r.ess_tail = ess_tail(chains);
  r.rhat = (chains.size() >= 2 && !r.constant) ? rhat_rank(chains) : not_a_number;
  return r;
}

}  // namespace varnow::summary
