// The mixing sweep: the chain's updates in the proportions that make a run converge fastest per
// unit of computing time, and the adaptation of their proposal scales during burn-in.
//
// Every update is a Metropolis-Hastings or Gibbs update of the same posterior, so any sequence
// of them leaves it invariant. The scales change only while adapting (burn-in); once frozen, the
// sweep is one fixed Markov kernel, so the recorded draws are those of a homogeneous chain.
#ifndef VARNOW_CHAIN_MIXER_H
#define VARNOW_CHAIN_MIXER_H

#include <memory>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "forest/mpforest.h"
#include "forest/popsize.h"
#include "prob/priors.h"

// A proposal scale tuned toward a target acceptance rate: after each batch of proposals its
// logarithm moves by g_n (rate - target) (or the opposite, for a scale where larger values make
// smaller proposals), with g_n = n^-0.6 for the n-th batch (a Robbins-Monro sequence, Andrieu and
// Thoms 2008), within [lowest, highest].
class adaptivescale {
 public:
  adaptivescale() = default;
  // grows: larger values make larger proposals (a step), false for a concentration.
  adaptivescale(double initial, double target, bool grows, double lowest, double highest);
  double value() const { return value_; }
  // Counts a batch of proposals; adapts the scale unless frozen.
  void record(int accepted, int trials);
  void freeze() { frozen_ = true; }
  bool frozen() const { return frozen_; }
  // Proposals and acceptances counted since construction.
  double rate() const { return trials_ > 0 ? accepted_ / trials_ : 0.0; }
  double trials() const { return trials_; }

 private:
  double value_ = 1, target_ = 0.3;
  bool grows_ = true;
  double lowest_ = 0, highest_ = 0;
  bool frozen_ = true;
  long batches_ = 0;
  double accepted_ = 0, trials_ = 0;
};

// The step of the jump from s = 0 (chain::metro_s_zero), for a point mass at 0 in the prior of
// s. The jump proposes s' from a normal reflected into [0, 1]; its best width is that of the
// posterior above 0. While adapting, the step is the root of a running mean of s^2 over the
// sweeps that end above 0 (the second moment of a half-normal is its width squared), each sweep
// with the weight n^-0.6 of the n-th, so that the start is forgotten; the sweeps at s = 0 say
// nothing about the width and leave it. Until the first such sweep, and without adapting, the
// initial step.
class zeroscale {
 public:
  zeroscale() = default;
  zeroscale(double initial, bool adapt) : initial_(initial), frozen_(!adapt) {}
  double value() const;
  // The value of s after a sweep.
  void observe(double s);
  void freeze() { frozen_ = true; }

 private:
  double initial_ = 0.2;
  double m2_ = 0;  // running mean of s^2 over the sweeps above 0
  long count_ = 0;
  bool frozen_ = true;
};

// The jumps between s = 0 and s > 0 per mixing sweep for `supdates` updates of s: a fifth of them,
// at least one. A jump re-peels the trees whose statuses it changes, and far above 0 its jumps
// to 0 are tried and refused; ten per sweep cost up to 45% of a sweep at T = 5 and s = 0.6 and
// mixed the answer to s = 0 no better per second than two.
int zerojumpsper(int supdates);

// Counts of each update per sweep and the proposal scales to start from.
struct mixsettings {
  int gibbs = 20;         // Gibbs re-placements of one individual
  int k = 5;              // individuals of the add/remove move
  int supdates = 10;      // updates of s
  int Nupdates = 10;      // updates of N on the log scale
  int flips = 0;          // status flips
  int coupled = 0;        // joint updates of s and the statuses of the nodes of coupledset
  int merges = 0;         // merges or splits of trees at their roots
  int lineagemerges = 0;  // merges or splits of lineages below T
  mpforest::flipset coupledset = mpforest::flipset::shared;
  mpforest::flipset flipset = mpforest::flipset::shared;
  int pfpasses = 1;       // passes over the loci, one frequency update of each locus per pass
  double steps = 0.2;     // step of s
  double stepN = 0.3;     // step of log N
  double conc = 100;      // concentration of the frequency proposal
  bool adapt = false;     // adapt the scales until freeze()
  bool marginalN = true;  // integrate N out of the Gibbs re-placements where its prior allows
  bool szero = false;     // a point mass at 0 in the prior of s: jumps to and from it too
  bool sfixed = false;    // s has a constant prior: its steps move nothing and are not reported
  bool Nfixed = false;    // N has a constant prior: likewise
};

class mixer {
 public:
  mixer(const mixsettings& set, int nloci, const ctsdistribution& Nprior);
  // One sweep of the chain.
  void sweep(chain& c, bool varf);
  // Ends the adaptation: every scale keeps its current value from now on.
  void freeze();
  const mixsettings& settings() const { return set_; }
  // The scales now, as "name value" words for the log (with varf those of the frequencies too);
  // those of fixed parameters are left out.
  std::string scales(bool varf) const;
  // The acceptance rates, as words for the final report.
  std::string rates(bool varf) const;
  // The rates of the updates the default sweep also has: of s, of N (1 when N is drawn exactly
  // given the forest), of the add/remove move and of the frequencies.
  double rate_s() const { return s_.rate(); }
  double rate_N() const { return marginal_ ? 1.0 : N_.rate(); }
  double rate_addremove() const {
    return addremove_trials_ > 0 ? addremove_ok_ / addremove_trials_ : 0.0;
  }
  double rate_pf() const;
  // With a point mass at 0 in the prior of s: the jumps between s = 0 and s > 0.
  const zerojumps& jumps() const { return jumps_; }

 private:
  mixsettings set_;
  adaptivescale s_, N_, coupled_;
  zeroscale zero_;
  zerojumps jumps_;
  std::vector<adaptivescale> pf_;              // one per locus
  std::unique_ptr<popsizemarginal> marginal_;  // when N is integrated out
  double addremove_ok_ = 0, addremove_trials_ = 0;
  double flip_ok_ = 0, flip_trials_ = 0;
  double merge_ok_ = 0, merge_trials_ = 0;
  double lineage_ok_ = 0, lineage_trials_ = 0;
};

#endif
