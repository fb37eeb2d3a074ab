// Pairwise co-assignment: over the recorded sweeps of one or more runs, the fraction of sweeps in
// which two individuals carry the same group number (the same tree in the partition file, the
// same most recent outcrossed ancestor in the MROA file), an estimate of the posterior
// probability that they share it.
#ifndef VARNOW_SUMMARY_COASSIGN_H
#define VARNOW_SUMMARY_COASSIGN_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace varnow::summary {

struct SharedPair {
  std::size_t first = 0;  // individuals counted from 1 in data order, first < second
  std::size_t second = 0;
  double probability = 0;
};

class coassignment {
 public:
  explicit coassignment(std::size_t individuals);

  std::size_t individuals() const { return n_; }
  std::size_t sweeps() const { return sweeps_; }

  // One sweep's group numbers, one per individual in data order; the numbers themselves carry
  // no meaning beyond equality within the sweep.
  // @throw std::invalid_argument when the count differs from individuals().
  void add(const std::vector<int>& groups);

  // Fraction of the added sweeps in which individuals i and j (counted from 0) share a group;
  // 1 for i == j; not a number before any sweep was added.
  double probability(std::size_t i, std::size_t j) const;

  // Average number of distinct groups per sweep.
  double mean_groups() const;

  // The pairs with the highest probabilities, at most `count`, highest first (ties in data
  // order), leaving out pairs whose probability is below `at_least`.
  std::vector<SharedPair> top_pairs(std::size_t count, double at_least) const;

  // The full square table: a header row "individual", 1, ..., n, then one row per individual
  // with its number and its probabilities, separated by tabs, each row ending in a line feed;
  // with names, the individuals by name (their number where names is shorter).
  void write_tsv(std::ostream& o, const std::vector<std::string>& names = {}) const;

 private:
  std::size_t n_;
  std::size_t sweeps_ = 0;
  std::size_t group_count_total_ = 0;
  std::vector<std::size_t> together_;  // upper triangle, row by row, i < j
  std::size_t index(std::size_t i, std::size_t j) const;
};

}  // namespace varnow::summary

#endif
