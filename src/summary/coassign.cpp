/*
 * Counts, over the sweeps given to add, how often two individuals carry the same group label, and
 * turns the counts into probabilities. Only pairs with i < j are stored, in one flat array
 * addressed by index; probability restores the symmetry and the diagonal for top_pairs and
 * write_tsv.
 */
#include "summary/coassign.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

namespace varnow::summary {

namespace {

// Probabilities are fractions of sweeps; six decimals keep them exact for up to a million sweeps
// to the precision anyone reads them.
std::string fixed6(double p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", p);
  return buf;
}

}  // namespace

// One counter per unordered pair, so four individuals need 6. The inner test keeps the unsigned 0
// - 1 from wrapping.
coassignment::coassignment(std::size_t individuals)
    : n_(individuals), together_(individuals * (individuals > 0 ? individuals - 1 : 0) / 2, 0) {}

// Needs i < j < n. For n = 4 the pair (1, 2) gives 1 * 6 / 2 + 0 = 3, the first place after row
// 0's three.
std::size_t coassignment::index(std::size_t i, std::size_t j) const {
  // Row i of the upper triangle starts after the rows 0 ... i - 1, which hold
  // (n - 1) + (n - 2) + ... + (n - i) entries.
  return i * (2 * n_ - i - 1) / 2 + (j - i - 1);
}

void coassignment::add(const std::vector<int>& groups) {
  // Checked before anything is counted, so a rejected sweep leaves the totals unchanged.
  if (groups.size() != n_) {
    throw std::invalid_argument("a sweep of " + std::to_string(groups.size()) +
                                " individuals where " + std::to_string(n_) + " were expected");
  }
  for (std::size_t i = 0; i < n_; ++i) {
    for (std::size_t j = i + 1; j < n_; ++j) {
      if (groups[i] == groups[j]) ++together_[index(i, j)];
    }
  }
  // Labels are compared within one sweep only, so they may be numbered differently in the next.
  group_count_total_ += std::set<int>(groups.begin(), groups.end()).size();
  ++sweeps_;
}

double coassignment::probability(std::size_t i, std::size_t j) const {
  if (i >= n_ || j >= n_) throw std::out_of_range("no such individual");
  // Comes before the diagonal case, so without sweeps even i == j gives NaN.
  if (sweeps_ == 0) return std::numeric_limits<double>::quiet_NaN();
  if (i == j) return 1.0;
  if (i > j) std::swap(i, j);
  return static_cast<double>(together_[index(i, j)]) / static_cast<double>(sweeps_);
}

double coassignment::mean_groups() const {
  if (sweeps_ == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(group_count_total_) / static_cast<double>(sweeps_);
}

std::vector<SharedPair> coassignment::top_pairs(std::size_t count, double at_least) const {
  std::vector<SharedPair> pairs;
  if (sweeps_ == 0) return pairs;
  for (std::size_t i = 0; i < n_; ++i) {
    for (std::size_t j = i + 1; j < n_; ++j) {
      const double p = probability(i, j);
      if (p >= at_least) pairs.push_back(SharedPair{i + 1, j + 1, p});
    }
  }
  // The sort is stable, so equal probabilities keep the order of i, then j, and the cut below is
  // reproducible.
  std::stable_sort(pairs.begin(), pairs.end(), [](const SharedPair& a, const SharedPair& b) {
    return a.probability > b.probability;
  });
  if (pairs.size() > count) pairs.resize(count);
  return pairs;
}

void coassignment::write_tsv(std::ostream& o, const std::vector<std::string>& names) const {
  // Individuals beyond the end of names are shown by their 1-based number.
  auto name = [&](std::size_t i) { return i < names.size() ? names[i] : std::to_string(i + 1); };
  o << "individual";
  for (std::size_t j = 0; j < n_; ++j)
    o << '\t' << name(j);
  o << '\n';
  for (std::size_t i = 0; i < n_; ++i) {
    o << name(i);
    for (std::size_t j = 0; j < n_; ++j)
      o << '\t' << fixed6(probability(i, j));
    o << '\n';
  }
}

}  // namespace varnow::summary
