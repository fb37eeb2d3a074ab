// What varnow-summary advises: a warning for each parameter that the convergence rule finds short,
// saying what to run instead (in the terms of the sweep the run used), hints for acceptance rates
// outside their range, and the line that says all is well, true to every rate it names.
#ifndef VARNOW_SUMMARY_ADVICE_H
#define VARNOW_SUMMARY_ADVICE_H

#include <cstddef>
#include <string>
#include <vector>

#include "summary/convergence.h"
#include "summary/report.h"

namespace varnow::summary {

// What a run was, as its log lists it: its sweep and its stop rule.
struct RunPlan {
  bool mix = false;    // the mixing sweep
  double ess = 0;      // the stop rule's target ESS, 0 without the stop rule
  std::string cap;     // the stop rule's cap of recorded sweeps per chain, as listed
  std::string burnin;  // burn-in sweeps, as listed
};
RunPlan plan_of(const Settings& settings);

// The convergence target a run is judged by: the ESS its stop rule asked for, or ess_minimum for a
// run without one; R-hat at most rhat_maximum.
ConvergenceTarget target_of(const RunPlan& plan);

// Warnings for the parameters the verdict finds short (the null allele frequencies together, by
// locus), each saying what to do: `sweeps_per_chain` (recorded sweeps per run) is the base for
// saying how much longer a run of the default sweep would need to be; a run of the mixing sweep is
// pointed to the stop rule (a larger cap, a longer burn-in, or the rule itself for a run of fixed
// length). With a single chain a note that R-hat needs two or more; constant quantities get a note
// instead of a warning; a run whose stop rule asked for fewer than ess_minimum a note that
// ess_minimum gives dependable 95% intervals.
std::vector<std::string> diagnostic_warnings(const ConvergenceVerdict& verdict,
                                             const ConvergenceTarget& target,
                                             std::size_t sweeps_per_chain,
                                             const Settings& settings);

// The warning on the null allele frequencies that the verdict finds short, naming their loci;
// empty when none is.
std::string null_warning(const ConvergenceVerdict& verdict, const ConvergenceTarget& target);

// Hints for acceptance rates outside [acceptance_low, acceptance_high], naming the setting to
// change. `s_constant` / `N_constant` tell that the quantity never changed in the draws (a
// point-mass prior), when a rate of 0 needs no hint. A suggested "k" is at most the run's number
// of individuals, which varnow allows. Runs of the mixing sweep (the setting "mix" true) get
// none: their rates answer to their own steps (acceptance_exceptions names them).
std::vector<std::string> acceptance_hints(const std::vector<RunRates>& runs,
                                          const std::vector<Settings>& settings, bool s_constant,
                                          bool N_constant);

// The rates outside [acceptance_low, acceptance_high] that no hint speaks of: those of runs of the
// mixing sweep, each with why it needs no change where that is known ("N 1.000 in run1, run2: the
// mixing sweep draws N exactly"). Empty when there are none.
std::vector<std::string> acceptance_exceptions(const std::vector<RunRates>& runs,
                                               const std::vector<Settings>& settings,
                                               bool s_constant, bool N_constant);

// The line printed when there is no warning: every ESS at least the target, every R-hat at most
// its target, and every acceptance rate between acceptance_low and acceptance_high, but for the
// exceptions, named.
// With the note of a low target (low_target_note) after it.
std::string all_well(const ConvergenceTarget& target, const std::vector<std::string>& exceptions,
                     const RunPlan& plan);

// For a run whose stop rule asked for an ESS below ess_minimum: that the summary judges it by
// that target, and that ess_minimum gives dependable intervals. Empty for other runs.
std::string low_target_note(const RunPlan& plan);

}  // namespace varnow::summary

#endif
