// How deep the genealogies must reach for the posterior of s. In a population that selfs much,
// selfing lines persist for many generations; genealogies of few generations cannot hold them, and
// read part of the selfing as something else, so that the posterior of s lies too low. The limits
// below say, for each T, from which posterior mean of s a run at that T reads s lower than a deep
// one on the same data: where its posterior mean lay more than 0.015 below that at T = 8 on
// average, or its 95% interval held the true s clearly less often than at T = 8 (at T = 5 from 0.85
// on). They were measured on 200 to 400 forward-simulated populations per T with the recommended
// run (docs/choosing-T.md, scripts/choose-T-study.sh). varnow's end-of-run summary, varnow-summary
// and varnow --T=auto all read them here.
#ifndef VARNOW_SUMMARY_DEPTH_H
#define VARNOW_SUMMARY_DEPTH_H

#include <string>
#include <vector>

#include "summary/mcmcstats.h"

namespace varnow::summary {

// One measured depth: a run at depth T whose posterior mean of s is at least `s_limit` reads s too
// low. The deepest measured depth has no limit (infinity): nothing deeper was measured.
struct DepthLimit {
  int T;
  double s_limit;
};

// The measured depths, T increasing, and their limits, increasing.
const std::vector<DepthLimit>& depth_limits();

// The limit that applies to a run at depth T: that of the deepest measured depth at most T (a
// depth between two measured ones is judged as the shallower; one below the first as the first).
double depth_limit(int T);

// How much higher the posterior mean of s may lie at a deeper T than at the run's: the largest mean
// rise from T = 1 to T = 8 in a class of the measurements (0.035, runs at T = 1 whose posterior
// mean lay in [0.7, 0.8)). The advice leaves room for it, so that a run at the T advised is not
// told to go deeper still.
constexpr double depth_rise = 0.035;

// The depth a run at depth T whose posterior mean of s is `mean_s` needs: T itself when mean_s lies
// below T's limit, else the shallowest measured depth above T whose limit lies above
// mean_s + depth_rise (the deepest measured depth when none does).
int advised_T(int T, double mean_s);

// The depth a short pilot run at T = 1 advises for its posterior mean of s (varnow --T=auto): 1
// when it lies below the limit of T = 1, else advised_T(1, mean_s).
inline int auto_T(double pilot_mean_s) {
  return advised_T(1, pilot_mean_s);
}

// The line that says a run at depth T is too short for its posterior of s and names the T to use;
// empty when T is deep enough, and for an s that never changed (fixed by its prior), which the
// genealogies cannot read too low.
std::string depth_warning(int T, const ParameterSummary& s);
// The same for T as a run's log lists it; empty when the text is not a whole number of at least 1.
std::string depth_warning(const std::string& T, const ParameterSummary& s);

}  // namespace varnow::summary

#endif
