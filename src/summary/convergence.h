// The summary of a run's chains while it runs: the parameter rows of varnow-summary's table for
// s, N, the number of trees and the log posterior, and the rule that stops a run once its chains
// together have converged.
#ifndef VARNOW_SUMMARY_CONVERGENCE_H
#define VARNOW_SUMMARY_CONVERGENCE_H

#include <string>
#include <vector>

#include "summary/mcmcstats.h"
#include "summary/report.h"

namespace varnow::summary {

// The draws of a run, chain by chain, all chains of equal length.
struct RunDraws {
  Chains s, N, trees, lposterior;
};

// The rows of the parameter table (at least four draws per chain).
std::vector<ParameterRow> parameter_rows(const RunDraws& d);

// The stop rule: the smaller of bulk and tail ESS at least `ess` for s and N, and, with two or
// more chains, R-hat at most rhat_maximum for s, N and the number of trees. A quantity that never
// changed (a point-mass prior) has nothing to converge and passes.
bool converged(const std::vector<ParameterRow>& rows, double ess);

// One line on the state of the stop rule: "ESS s 412, N 389; R-hat s 1.002, N 1.004, trees
// 1.006" (R-hat left out with one chain).
std::string convergence_text(const std::vector<ParameterRow>& rows);

}  // namespace varnow::summary

#endif
