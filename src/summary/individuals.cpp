/*
 * Gathers, sweep by sweep, how often each individual had each number of selfing generations and
 * how large its MROA group was, then reduces these tallies to table rows and a short text. add and
 * merge only sum, so histories kept apart and merged later give the same counts as one history fed
 * all the sweeps. rows computes the means, quantiles and probabilities on demand, and the two
 * output functions work from those rows alone.
 */
#include "summary/individuals.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <stdexcept>

namespace varnow::summary {

namespace {

// The smallest count whose cumulative fraction reaches p.
long quantile_count(const std::map<long, std::size_t>& counts, std::size_t total, double p) {
  std::size_t cumulative = 0;
  for (const auto& [g, k] : counts) {
    cumulative += k;
    // The map runs by increasing generations. With counts 30, 50 and 20 for 0, 1 and 2
    // generations, p = 0.025 needs 2.5 draws and gives 0, while p = 0.975 needs 97.5 and gives 2.
    // The total must equal the sum of the counts.
    if (static_cast<double>(cumulative) >= p * static_cast<double>(total)) return g;
  }
  return counts.empty() ? 0 : counts.rbegin()->first;
}

std::string clean(std::string s) {
  for (char& c : s) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

individualhistory::individualhistory(std::size_t individuals)
    : counts_(individuals), mroa_total_(individuals, 0.0) {}

void individualhistory::add(const std::vector<int>& generations, const std::vector<int>& mroa) {
  const std::size_t n = counts_.size();
  // Both sizes are checked before anything is counted, so a rejected sweep leaves the history as
  // it was.
  if (generations.size() != n || (!mroa.empty() && mroa.size() != n)) {
    throw std::invalid_argument("a sweep of another number of individuals");
  }
  for (std::size_t i = 0; i < n; ++i) {
    // A negative number is counted as 0 generations, that is, as outcrossed.
    ++counts_[i][std::max(generations[i], 0)];
  }
  ++sweeps_;
  // Sweeps without groups count in sweeps_ but not in mroa_sweeps_, so they do not pull down the
  // mean group size.
  if (mroa.empty()) return;
  std::map<int, std::size_t> size;
  for (int group : mroa)
    ++size[group];
  // Each individual is credited with the size of its own group: groups 4, 4, 9 add 2, 2 and 1.
  for (std::size_t i = 0; i < n; ++i)
    mroa_total_[i] += static_cast<double>(size[mroa[i]]);
  ++mroa_sweeps_;
}

void individualhistory::merge(const individualhistory& other) {
  if (other.counts_.size() != counts_.size()) {
    throw std::invalid_argument("histories of another number of individuals");
  }
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    for (const auto& [g, k] : other.counts_[i])
      counts_[i][g] += k;
    mroa_total_[i] += other.mroa_total_[i];
  }
  sweeps_ += other.sweeps_;
  mroa_sweeps_ += other.mroa_sweeps_;
}

std::vector<IndividualRow> individualhistory::rows(const std::vector<std::string>& names) const {
  std::vector<IndividualRow> rows;
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    IndividualRow r;
    r.name = i < names.size() ? names[i] : std::to_string(i + 1);
    const std::map<long, std::size_t>& c = counts_[i];
    const double total = static_cast<double>(sweeps_);
    double sum = 0;
    for (const auto& [g, k] : c)
      sum += static_cast<double>(g) * static_cast<double>(k);
    r.mean = sweeps_ > 0 ? sum / total : 0;
    const auto zero = c.find(0);
    const double outcrossed = zero == c.end() ? 0.0 : static_cast<double>(zero->second);
    // Whatever is not at 0 generations counts as selfed: 30 of 100 draws at 0 give 0.7. With no
    // sweeps the row shows 0 rather than dividing by zero.
    r.p_selfed = sweeps_ > 0 ? 1 - outcrossed / total : 0;
    r.low = quantile_count(c, sweeps_, 0.025);
    r.high = quantile_count(c, sweeps_, 0.975);
    r.mroa_size = mroa_sweeps_ > 0 ? mroa_total_[i] / static_cast<double>(mroa_sweeps_) : 0;
    rows.push_back(r);
  }
  return rows;
}

void write_individuals_tsv(std::ostream& o, const std::vector<IndividualRow>& rows) {
  o << "individual\tp_selfed\tgenerations_mean\tgenerations_q2.5\tgenerations_q97.5\t"
       "mroa_group_size\n";
  for (const IndividualRow& r : rows) {
    // The buffer takes only the numbers; the name is streamed separately, so its length does not
    // matter here.
    char line[256];
    std::snprintf(line, sizeof line, "\t%.4f\t%.4f\t%ld\t%ld\t%.4f\n", r.p_selfed, r.mean, r.low,
                  r.high, r.mroa_size);
    o << clean(r.name) << line;
  }
}

std::string inbred_text(const std::vector<IndividualRow>& rows) {
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rows[a].mean != rows[b].mean) return rows[a].mean > rows[b].mean;
    return rows[a].p_selfed > rows[b].p_selfed;
  });
  // Half the rows at most, so the two lists cannot overlap: five rows give two each and leave the
  // middle one out, and a single row gives an empty text.
  const std::size_t each = std::min<std::size_t>(3, rows.size() / 2);
  if (each == 0) return "";
  auto named = [&](std::size_t i) {
    const IndividualRow& r = rows[i];
    const bool number =
        !r.name.empty() && r.name.find_first_not_of("0123456789") == std::string::npos;
    return (number ? "individual " + r.name : r.name) + " (" + fixed(r.p_selfed, 2) + " selfed, " +
           fixed(r.mean, 1) + " generations)";
  };
  std::string most, least;
  for (std::size_t k = 0; k < each; ++k) {
    most += (k ? ", " : "") + named(order[k]);
    // Taken from the end of the order, so the least inbred individual comes first.
    least += (k ? ", " : "") + named(order[order.size() - 1 - k]);
  }
  return "most inbred: " + most + "; least inbred: " + least + ".";
}

}  // namespace varnow::summary
