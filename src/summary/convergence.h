// When a run's chains have converged: the parameter rows of varnow-summary's table for s, N, the
// number of trees, the log posterior and the null allele frequencies, and the one rule that judges
// them. varnow's stop rule and varnow-summary's warnings both ask this rule, so a run that stopped
// because the rule was met is one whose summary finds it met, and the other way round.
#ifndef VARNOW_SUMMARY_CONVERGENCE_H
#define VARNOW_SUMMARY_CONVERGENCE_H

#include <cstddef>
#include <string>
#include <vector>

#include "summary/mcmcstats.h"
#include "summary/report.h"

namespace varnow::summary {

// The draws of a run, chain by chain, all chains of equal length; with null alleles, nulls[l] the
// draws of locus l's null allele frequency (empty without them).
struct RunDraws {
  Chains s, N, trees, lposterior;
  std::vector<Chains> nulls;
};

// Fewest draws per chain for which ESS and R-hat can be computed.
constexpr std::size_t min_draws_for_diagnostics = 4;

// The rows of the parameter table (at least four draws per chain); sbounds, the bounds of s
// (prior_bounds of its prior), make its interval that of a bounded parameter and add
// P(s < 0.01) and P(s < 0.05). varnow-summary's table and a run's own summary both come from
// here. The null allele frequencies are not among them (null_frequency_rows).
std::vector<ParameterRow> parameter_rows(const RunDraws& d, const Bounds& sbounds = Bounds());

// The rows of the null allele frequencies, "null <name>" (key null1, null2, ...), one per locus;
// names[l] names locus l + 1 (its number when names is shorter).
std::vector<ParameterRow> null_frequency_rows(const std::vector<Chains>& nulls,
                                              const Bounds& bounds,
                                              const std::vector<std::string>& names = {});

// What converged means: for every parameter, the smaller of bulk and tail ESS at least `ess` and,
// with two or more chains, R-hat at most `rhat`.
struct ConvergenceTarget {
  double ess = ess_minimum;
  double rhat = rhat_maximum;
};

// The rule's finding on one parameter. A quantity that never changed (a point-mass prior) has
// nothing to converge and passes; a diagnostic that cannot be computed (too few draws) fails.
struct ParameterVerdict {
  const ParameterRow* row = nullptr;
  bool constant = false;
  bool computable = true;  // ESS (and R-hat, with two or more chains) are numbers
  bool few = false;        // ESS below the target
  bool apart = false;      // R-hat above the target
  bool passes() const { return constant || (computable && !few && !apart); }
};

struct ConvergenceVerdict {
  bool met = false;
  std::vector<ParameterVerdict> parameters;  // one per row, in the order of the rows
  std::size_t draws_per_chain = 0;
  std::size_t chains = 0;
};

// Judges every row (the parameter rows and, with null alleles, the null allele frequencies'),
// comparing the diagnostics as computed, before any rounding for display.
ConvergenceVerdict judge(const std::vector<ParameterRow>& rows, const ConvergenceTarget& target);

// The rows of a run's draws and their verdict; with fewer than min_draws_for_diagnostics draws
// per chain no row can be made and the verdict is not met.
struct Convergence {
  std::vector<ParameterRow> rows;
  ConvergenceVerdict verdict;
};
Convergence check_convergence(const RunDraws& d, const ConvergenceTarget& target,
                              const Bounds& sbounds = Bounds(), const Bounds& nullbounds = Bounds(),
                              const std::vector<std::string>& locus_names = {});

// An ESS as a whole number, and an R-hat to three decimals, each shown with as many more
// decimals as it takes to fall on the same side of the target as the value itself: an ESS of
// 399.6 against 400 is "399.6", not "400"; an R-hat of 1.0104 against 1.01 is "1.0104", not
// "1.010". "not computable" for a value that is not a number.
std::string ess_display(double ess, double target);
std::string rhat_display(double rhat, double target);

// One line on the state of the rule, for the progress display: "ESS s 412, N 389, trees 300,
// log posterior 250; R-hat s 1.002, N 1.004, trees 1.006, log posterior 1.003" (R-hat left out
// with one chain), with null alleles followed by the smallest ESS and largest R-hat of their
// frequencies and the loci they belong to.
std::string convergence_text(const Convergence& c, const ConvergenceTarget& target);

// The sentence that ends a run of the stop rule: that the rule was met, or which parameters fall
// short and by how much ("N (ESS 212, wanted 400), log posterior (R-hat 1.031, wanted at most
// 1.01)"); `sweeps` recorded sweeps per chain, `stopped` when a signal ended the run before the
// cap.
std::string verdict_sentence(const Convergence& c, const ConvergenceTarget& target, int sweeps,
                             bool stopped);

// The parameters that fall short, as "N (ESS 212 of 400)" phrases joined by ", "; empty when the
// rule is met.
std::string shortfall_text(const ConvergenceVerdict& v, const ConvergenceTarget& target);

}  // namespace varnow::summary

#endif
