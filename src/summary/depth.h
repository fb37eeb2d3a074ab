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

// A sample of many relatives: the ancestry its members share lies within a few generations, and
// genealogies of one or two generations hold only the nearest of it, so that they read s too low
// even where s is low. A run at T below kin_T says its sample holds many relatives when the
// posterior mean number of trees lies below kin_share of its individuals. Measured on 42 snail
// populations of 22 to 32 individuals (docs/choosing-T.md): the three whose posterior mean of s
// rose by 0.02 to 0.05 from T = 1 to T = 5 had 0.52 to 0.77 trees per individual at T = 1 (0.41 to
// 0.52 at T = 2); of the other 39, whose s moved by at most 0.007, one had 0.77 and the rest 0.89
// to 0.97 at T = 1 (0.82 to 0.91 at T = 2, on the eight measured there).
constexpr int kin_T = 3;
constexpr double kin_share = 0.8;

// Whether a run at depth T with a posterior mean of `mean_trees` trees for `individuals`
// individuals holds many relatives for its T (never when the number of individuals is unknown, 0).
// Callers pass 0 for runs on genotype likelihoods: at low depth their genealogies read the
// uncertainty of the genotypes as kinship (a population simulated with 35 trees of 40 at depth 4
// gave 28 at T = 1, the true genotypes 34), and deeper genealogies over hundreds of loci mix worse.
bool many_relatives(int T, double mean_trees, int individuals);

// The depth a run needs for its posterior of s and for its sample: the deeper of advised_T(T,
// mean_s) and, for a sample of many relatives, kin_T.
int advised_T(int T, double mean_s, double mean_trees, int individuals);

// The depth a short pilot run at T = 1 advises (varnow --T=auto): advised_T at T = 1 of the
// pilot's posterior means of s and of the number of trees.
inline int auto_T(double pilot_mean_s, double pilot_mean_trees, int individuals) {
  return advised_T(1, pilot_mean_s, pilot_mean_trees, individuals);
}

// The line that says a run at depth T is too short for its posterior of s and names the T to use;
// empty when T is deep enough, and for an s that never changed (fixed by its prior), which the
// genealogies cannot read too low.
std::string depth_warning(int T, const ParameterSummary& s);
// The line for the posterior of s and the sample together: that of the posterior of s when it
// asks for at least as deep a T as the sample does, else the line that the sample holds many
// relatives, naming kin_T.
std::string depth_warning(int T, const ParameterSummary& s, const ParameterSummary& trees,
                          int individuals);
// The same for T as a run's log lists it; empty when the text is not a whole number of at least 1.
std::string depth_warning(const std::string& T, const ParameterSummary& s);
std::string depth_warning(const std::string& T, const ParameterSummary& s,
                          const ParameterSummary& trees, int individuals);

}  // namespace varnow::summary

#endif
