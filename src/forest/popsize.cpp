#include "forest/popsize.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/errors.h"

namespace {

// Where the neglected terms stop counting: 2^-60 of the sum.
const double kNegligible = -60 * std::log(2.0);
// Most whole numbers the prior's range may hold.
const int kMaxRange = 1 << 22;
// Count vectors whose distributions are kept.
const std::size_t kCached = 64;
// Count vectors whose log marginals are kept.
const std::size_t kLogsums = 1 << 14;

// The smallest m whose interval [m - 1/2, m + 1/2) lies above the prior's 1 - 1e-18 quantile,
// or -1 when that is beyond kMaxRange.
int range(const ctsdistribution& prior) {
  for (int m = 1; m <= kMaxRange; m *= 2) {
    if (prior.ccdf(m + 0.5) < 1e-18) {
      int lo = m / 2, hi = m;  // ccdf(lo + 1/2) >= 1e-18 or lo = 0
      while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (prior.ccdf(mid + 0.5) < 1e-18) {
          hi = mid;
        } else {
          lo = mid;
        }
      }
      return hi;
    }
  }
  return -1;
}

}  // namespace

bool popsizemarginal::usable(const ctsdistribution& prior) {
  return prior.intervals() && prior.proper() && !prior.isconstant() && range(prior) > 0;
}

popsizemarginal::popsizemarginal(const ctsdistribution& prior) : prior_(prior) {
  last_ = range(prior);
  if (last_ <= 0) {
    throw std::logic_error("the prior of N cannot be integrated out of the forest prior");
  }
  logfact_.push_back(0.0);
}

void popsizemarginal::extend(int m) {
  m = std::min(m, last_);
  while (static_cast<int>(logw_.size()) <= m) {
    const double x = static_cast<double>(logw_.size());
    const double hi = prior_.cdf(x + 0.5);
    // The interval's probability from the tail where it is the smaller number.
    const double w =
        hi <= 0.5 ? hi - prior_.cdf(x - 0.5) : prior_.ccdf(x - 0.5) - prior_.ccdf(x + 0.5);
    logw_.push_back(w > 0 ? std::log(w) : -INFINITY);
    logtail_.push_back(std::log(prior_.ccdf(x + 0.5)));
    logm_.push_back(std::log(x));
    invm_.push_back(1 / x);
  }
  while (static_cast<int>(logfact_.size()) <= m) {
    logfact_.push_back(logfact_.back() + std::log(static_cast<double>(logfact_.size())));
  }
}

void popsizemarginal::compute(entry& e) {
  const std::vector<int>& k = e.k;
  const int T = static_cast<int>(k.size()) - 1;
  const int C = k[0] - k[static_cast<std::size_t>(T)];  // coalescences: A_k(m) <= m^-C
  const int first = std::max(1, T >= 1 ? k[1] : 1);
  // Lineages only meet going back in time: no time holds more nodes than time 1 (the terms read
  // m! / (m - k_t)! from m = k_1 on).
  for (int t = 2; t <= T; ++t)
    VARNOW_CHECK(k[static_cast<std::size_t>(t)] <= first, "more lineages at an older time");
  int K = 0;  // k_0 + ... + k_{T-1}
  for (int t = 0; t < T; ++t)
    K += k[static_cast<std::size_t>(t)];
  std::vector<double>& lt = work_;
  lt.clear();
  double lmax = -INFINITY;
  for (int m = first; m <= last_; ++m) {
    if (m >= static_cast<int>(logw_.size())) extend(m + 1024);
    const std::size_t um = static_cast<std::size_t>(m);
    const double logm = logm_[um];
    double la = logw_[um] + T * logfact_[um] - K * logm;
    for (int t = 1; t <= T; ++t)
      la -= logfact_[um - static_cast<std::size_t>(k[static_cast<std::size_t>(t)])];
    lt.push_back(la);
    lmax = std::max(lmax, la);
    // Every later term is at most m^-C times the prior's probability above m's interval, and
    // the sum is at least the largest term.
    if ((m & 15) == 15 && lmax > -INFINITY && logtail_[um] - C * logm < lmax + kNegligible) break;
  }
  if (!(lmax > -INFINITY)) {
    throw std::domain_error(
        "the forest has probability zero under every population size the prior of N allows");
  }
  // Terms more than this far below the largest add nothing to a sum in double precision.
  const double kIgnored = -50;
  std::size_t lo = 0, hi = lt.size();
  while (lo < hi && lt[lo] - lmax < kIgnored)
    ++lo;
  while (hi > lo && lt[hi - 1] - lmax < kIgnored)
    --hi;
  e.first = first + static_cast<int>(lo);
  e.weight.resize(hi - lo);
  double sum = 0;
  for (std::size_t i = lo; i < hi; ++i) {
    e.weight[i - lo] = std::exp(lt[i] - lmax);
    sum += e.weight[i - lo];
  }
  for (double& w : e.weight)
    w /= sum;
  e.logsum = lmax + std::log(sum);
  e.factors.clear();
}

void popsizemarginal::makefactors(entry& e) const {
  const std::vector<int>& k = e.k;
  const int T = static_cast<int>(k.size()) - 1;
  e.factors.assign(static_cast<std::size_t>(T) + 2, 0.0);
  for (std::size_t i = 0; i < e.weight.size(); ++i) {
    const double invm = invm_[static_cast<std::size_t>(e.first) + i];
    double prod = e.weight[i];
    for (int t = 1; t <= T; ++t) {
      e.factors[static_cast<std::size_t>(t)] += prod * invm;
      prod *= 1 - k[static_cast<std::size_t>(t)] * invm;
    }
    e.factors[static_cast<std::size_t>(T) + 1] += prod;
  }
}

popsizemarginal::entry& popsizemarginal::find(const std::vector<int>& k) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->k == k) {
      cache_.splice(cache_.begin(), cache_, it);
      return cache_.front();
    }
  }
  entry e;
  e.k = k;
  compute(e);
  if (logsums_.size() >= kLogsums) logsums_.clear();
  logsums_[k].logsum = e.logsum;
  cache_.push_front(std::move(e));
  if (cache_.size() > kCached) cache_.pop_back();
  return cache_.front();
}

std::size_t popsizemarginal::counthash::operator()(const std::vector<int>& k) const {
  std::size_t h = k.size();
  for (const int c : k)
    h = h * 1000003u + static_cast<std::size_t>(c);
  return h;
}

double popsizemarginal::logmarginal(const std::vector<int>& k) {
  const auto it = logsums_.find(k);
  if (it != logsums_.end()) return it->second.logsum;
  return find(k).logsum;
}

void popsizemarginal::placementfactors(const std::vector<int>& k, std::vector<double>& out) {
  const auto it = logsums_.find(k);
  if (it != logsums_.end() && !it->second.factors.empty()) {
    out = it->second.factors;
    return;
  }
  entry& e = find(k);
  if (e.factors.empty()) makefactors(e);
  if (logsums_.size() >= kLogsums) logsums_.clear();
  kept& kk = logsums_[k];
  kk.logsum = e.logsum;
  kk.factors = e.factors;
  out = e.factors;
}

double popsizemarginal::drawN(const std::vector<int>& k, rng& r) {
  const entry& e = find(k);
  const double u = r();
  double c = 0;
  std::size_t i = 0;
  for (; i + 1 < e.weight.size(); ++i) {
    c += e.weight[i];
    if (u < c) break;
  }
  const double m = static_cast<double>(e.first + static_cast<int>(i));
  return prior_.sampleinterval(m - 0.5, m + 0.5, r);
}
