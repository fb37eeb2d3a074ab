// What the draws of a parameter with a point mass at 0 in its prior (zero(w, PRIOR)) say about
// 0: its posterior probability, the Bayes factor against it and the parameter given that it is
// above 0; for the selfing rate s (does the population self at all?) and for each locus's null
// allele frequency (does the locus carry a null allele?), with the rule that calls a null.
#ifndef VARNOW_SUMMARY_POINTMASS_H
#define VARNOW_SUMMARY_POINTMASS_H

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "summary/convergence.h"
#include "summary/mcmcstats.h"

namespace varnow::summary {

// The weight w of the point mass of a prior text zero(w, PRIOR) (as varnow's log writes the
// setting); nothing for a prior without one, or a text that is not a prior.
std::optional<double> zero_weight(const std::string& prior);

struct ZeroSummary {
  double weight = 0;  // the prior probability of 0, w
  std::size_t draws = 0;
  std::size_t at_zero = 0;  // draws at 0
  double p_zero = 0;        // the posterior probability of 0: the fraction of the draws at 0
  // The bulk ESS of the indicator of 0 and the Monte Carlo standard error of p_zero from it,
  // sqrt(p (1 - p) / ESS); not a number when every draw is on the same side of 0.
  double ess = 0;
  double mcse = 0;
  // Against 0: the posterior odds of a value above 0 over their prior odds (1 - w) / w. It does
  // not depend on w; infinite when no draw is at 0, and 0 when every draw is.
  double bayes_factor = 0;
  // The Bayes factor had one more draw been at 0 (above) and one more above 0 (below): the
  // resolution of the estimate at its ends.
  double bayes_factor_low = 0, bayes_factor_high = 0;
  // The draws above 0: their mean and 95% highest-density interval (with the bounds' rule, so
  // that it starts at 0 when they pile up there); not numbers without such draws.
  double mean_above = 0;
  Interval hdi_above;
};

// The summary of chains of draws of a parameter whose prior has the point mass weight at 0;
// bounds as for the parameter's own interval.
ZeroSummary summarise_zero(const Chains& chains, double weight, const Bounds& bounds);

// A locus is called a null when the Bayes factor for a null allele is at least this: posterior
// odds ten times the prior odds (strong evidence on Jeffreys' scale). A locus without data keeps
// its prior, a Bayes factor near 1, and so is never called, whatever the prior weight.
constexpr double null_call_bayes_factor = 10;
bool null_called(const ZeroSummary& z);

// The pieces of its text: three decimals; "%g"; the Bayes factor ("> x" when no draw is at 0,
// "< x" when every draw is); an interval "[low, high]".
std::string fixed3(double v);
std::string plain_number(double v);
std::string factor_text(const ZeroSummary& z);
std::string interval_text(const Interval& i);

// The lines on s of a run whose prior of s is zero(w, PRIOR): "P(s = 0 | data) = ...", the Bayes
// factor against s = 0 and s given s > 0.
void write_zero(std::ostream& o, const ZeroSummary& z);

// The indicator of s = 0 as one more parameter of the rule of convergence (a row "s = 0", key
// s_zero, after the others; c judged again): its ESS and R-hat are those of P(s = 0 | data). A
// run whose draws are all on one side of 0 has a constant indicator, which passes. Nothing is
// added to a convergence without rows (too few draws).
void add_zero_row(Convergence& c, const Chains& s, const ConvergenceTarget& target);

// A warning when the probability of 0 rests on an ESS of its indicator below `minimum`, for s
// and for the null allele frequencies (locus l + 1 for nulls[l]); empty otherwise.
std::vector<std::string> zero_warnings(const std::optional<ZeroSummary>& s,
                                       const std::vector<ZeroSummary>& nulls, double minimum);

// The tab-separated table `tsv` (write_tsv's) with the columns of the point mass added to every
// row: p_zero, p_zero_mcse, bayes_factor, mean_above_0, hdi95_low_above_0, hdi95_high_above_0 and
// null_call (1 or 0 for a null allele frequency, NA for s), NA for rows whose key is not in
// `zeros`. Infinite Bayes factors are written Inf.
std::string with_zero_columns(const std::string& tsv,
                              const std::map<std::string, ZeroSummary>& zeros);

}  // namespace varnow::summary

#endif
