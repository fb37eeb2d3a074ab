// Posterior summaries and convergence diagnostics of Markov chain draws: moments, quantiles, the
// highest-density interval, effective sample sizes and the rank-normalised split R-hat of
// Vehtari, Gelman, Simpson, Carpenter and Buerkner (2021), computed as Stan and ArviZ do.
#ifndef VARNOW_SUMMARY_MCMCSTATS_H
#define VARNOW_SUMMARY_MCMCSTATS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace varnow::summary {

// Draws of one quantity: one vector per chain. The diagnostics need chains of equal length.
using Chains = std::vector<std::vector<double>>;

// All draws of all chains, chain after chain.
std::vector<double> pooled(const Chains& chains);

double mean(const std::vector<double>& x);
// Sample standard deviation (divisor n - 1); 0 for fewer than two values.
double sd(const std::vector<double>& x);

// The p-quantile of values sorted ascending, by linear interpolation between order statistics
// (Hyndman and Fan type 7, the default of R and NumPy): with h = (n - 1) p, the value
// x[floor h] + (h - floor h) (x[floor h + 1] - x[floor h]). Needs n >= 1 and 0 <= p <= 1.
double quantile_sorted(const std::vector<double>& sorted, double p);
double quantile(std::vector<double> x, double p);

struct Interval {
  double low = 0;
  double high = 0;
};

// The narrowest interval [x(i), x(i + m)] of the sorted draws with m = floor(prob n) that holds
// a fraction prob of them (the empirical highest-density interval for a unimodal posterior);
// the first such interval when several are equally narrow. Needs n >= 1 and 0 < prob < 1.
Interval hdi(std::vector<double> x, double prob);

// The range a bounded parameter's values are confined to (s to [0, 1], a null allele frequency
// to [0, the upper end of its prior]); either end may be open.
struct Bounds {
  std::optional<double> low, high;
};

// The highest-density interval of a bounded parameter. The empirical interval above can only
// start at the smallest draw; when the posterior piles up at a bound, its highest-density
// interval starts at the bound itself. With n draws, m = floor(prob n), the unbounded interval
// [x(i), x(i + m)], k = max(1, floor(n / 20)) (the draws in 5% of the mass: wide enough that
// the choice of the narrowest interval, which favours dense edges, hardly biases the span at its
// edge) and c = 1 + 3 / sqrt(k) (a span of k draws is known to about 1 / sqrt(k) of itself):
// - the draws pile up at the lower bound L when the k lowest draws span no more than c times the
//   k draws just inside the interval's upper end, x(k - 1) - L <= c (x(i + m) - x(i + m - k)):
//   the density at L is then at least that at the upper end, within the draws' noise, so L
//   belongs to the interval, which becomes [L, x(m)] (the lowest m + 1 draws);
// - likewise at the upper bound U when U - x(n - k) <= c (x(i + k) - x(i)), and the interval
//   becomes [x(n - 1 - m), U];
// - when both hold, the lower bound unless the upper bound's k draws span less than 1 / c of the
//   lower one's (so a flat posterior mostly starts at the lower bound: in 90 to 95% of samples of
//   1000 to 12000 independent draws).
// Otherwise the unbounded interval. Draws outside the bounds are refused.
// @throw std::invalid_argument as hdi, or for a draw outside the bounds.
Interval hdi(std::vector<double> x, double prob, const Bounds& bounds);

// The bounds of a parameter whose values lie in [low, high], narrowed by its prior when the
// prior's text is uniform(a,b) (as varnow's settings write it); the bounds of s are
// prior_bounds(<the setting "self">, 0, 1). The one rule for the summaries of varnow-summary and
// of a run's end.
Bounds prior_bounds(const std::string& prior, double low, double high);

// The fraction of the draws below t.
double fraction_below(const std::vector<double>& x, double t);

// Autocovariances of x at lags 0 ... n - 1 with divisor n (the biased estimate), by FFT.
std::vector<double> autocovariance(const std::vector<double>& x);

// Each chain cut into its first and its last half; with an odd length the middle draw is left
// out. Chains of fewer than two draws are dropped.
Chains split_chains(const Chains& chains);

// The draws replaced by the normal scores of their ranks among all draws of all chains:
// Phi^-1((r - 3/8) / (S + 1/4)) for rank r (ties get their average rank) among S draws.
Chains rank_normalise(const Chains& chains);

// Classic potential scale reduction of chains of equal length (at least two chains of at least
// two draws): sqrt(((n - 1) / n W + B / n) / W).
double rhat_basic(const Chains& chains);

// Effective sample size of chains of equal length from the autocorrelations pooled over the
// chains, summed with Geyer's initial positive and monotone sequence rules. Not a number for
// chains of fewer than four draws; the number of draws when every draw is the same.
double ess_basic(const Chains& chains);

// Bulk ESS: ess_basic of the rank-normalised split chains.
double ess_bulk(const Chains& chains);
// Tail ESS: the smaller ESS of the split indicators of draw <= 5% and draw <= 95% quantile.
double ess_tail(const Chains& chains);
// Rank-normalised split R-hat: the larger of the R-hat of the rank-normalised split chains and
// that of the rank-normalised split chains folded about the median.
double rhat_rank(const Chains& chains);

struct ParameterSummary {
  std::size_t chains = 0;
  std::size_t draws = 0;  // all chains together
  bool constant = false;  // every draw has the same value
  double mean = 0;
  double sd = 0;
  double median = 0;
  double q025 = 0;
  double q975 = 0;
  Interval hdi95;  // with the bounds' rule when the summary was given bounds
  // With a lower bound of 0: the posterior probabilities of a value below 0.01 and below 0.05.
  std::optional<double> below001, below005;
  double ess_bulk = 0;
  double ess_tail = 0;
  double rhat = 0;  // not a number with fewer than two chains or for a constant quantity
};

// Everything above for chains of equal length (at least four draws each); the bounds, when
// given, make the highest-density interval that of a bounded parameter.
ParameterSummary summarise(const Chains& chains, const Bounds& bounds = Bounds());

}  // namespace varnow::summary

#endif
