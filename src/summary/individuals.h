// Each individual's selfing history over the draws of one or more runs of varnow --selfings: the
// posterior probability that it is the offspring of a selfing, its consecutive selfing generations
// back to its last outcrossed ancestor (posterior mean and 95% interval, the founder's generations
// above T included), and the size of the group sharing its most recent outcrossed ancestor.
#ifndef VARNOW_SUMMARY_INDIVIDUALS_H
#define VARNOW_SUMMARY_INDIVIDUALS_H

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace varnow::summary {

struct IndividualRow {
  std::string name;
  double p_selfed = 0;   // fraction of the draws in which its generations are 1 or more
  double mean = 0;       // posterior mean of its consecutive selfing generations
  long low = 0;          // 95% interval: the 2.5% and 97.5% quantiles of those generations
  long high = 0;         //   (the smallest count whose cumulative fraction reaches them)
  double mroa_size = 0;  // posterior mean of the number of individuals sharing its MROA
};

// Accumulates the draws, sweep by sweep.
class individualhistory {
 public:
  explicit individualhistory(std::size_t individuals);
  std::size_t individuals() const { return counts_.size(); }
  // One sweep: each individual's consecutive selfing generations and its MROA group number (an
  // empty mroa leaves the group sizes out).
  // @throw std::invalid_argument when a line has another number of individuals.
  void add(const std::vector<int>& generations, const std::vector<int>& mroa);
  std::size_t sweeps() const { return sweeps_; }
  // The draws of another history of the same individuals added to these.
  // @throw std::invalid_argument for another number of individuals.
  void merge(const individualhistory& other);
  // One row per individual in data order, named by names (its number from 1 where names is
  // shorter).
  std::vector<IndividualRow> rows(const std::vector<std::string>& names) const;

 private:
  // counts_[i][g]: draws in which individual i has g generations (sparse: with s near 1 a
  // founder's generations reach far)
  std::vector<std::map<long, std::size_t>> counts_;
  std::vector<double> mroa_total_;
  std::size_t sweeps_ = 0, mroa_sweeps_ = 0;
};

// The table, tab-separated with a header line: individual, p_selfed, generations_mean,
// generations_q2.5, generations_q97.5, mroa_group_size; tabs and line ends in names made blanks.
void write_individuals_tsv(std::ostream& o, const std::vector<IndividualRow>& rows);

// "most inbred: A (0.98 selfed, 4.1 generations), B (...), C (...); least inbred: ..." by the
// posterior mean of the generations (then p_selfed, then data order): up to three each, fewer
// for samples of fewer than six, so that no individual is named twice.
std::string inbred_text(const std::vector<IndividualRow>& rows);

}  // namespace varnow::summary

#endif
