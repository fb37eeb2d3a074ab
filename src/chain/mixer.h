// The mixing sweep: the chain's updates in the proportions that make a run converge fastest per
// unit of computing time, and the adaptation of their proposal scales during burn-in.
//
// Every update is a Metropolis-Hastings or Gibbs update of the same posterior, so any sequence
// of them leaves it invariant. The scales change only while adapting (burn-in); once frozen, the
// sweep is one fixed Markov kernel, so the recorded draws are those of a homogeneous chain.
#ifndef VARNOW_CHAIN_MIXER_H
#define VARNOW_CHAIN_MIXER_H

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "forest/mpforest.h"
#include "forest/popsize.h"
#include "moves/flip.h"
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

// Counts of each update per sweep and the proposal scales to start from. Made by default, the
// users' sweep: each setting of mixoptions() at its default, gibbs and k the numbers "bet" and
// "k" take with mix unless given.
struct mixsettings {
  mixsettings();
  // No update at all: every count 0, the node sets shared, one pass over the frequencies, the
  // scales as by default. The start of a sweep made of chosen updates.
  static mixsettings noupdates();

  int gibbs = 10;     // Gibbs re-placements of one individual
  int k = 0;          // individuals of the add/remove move
  int supdates;       // updates of s
  int Nupdates;       // updates of N on the log scale
  int flips;          // status flips
  int coupled;        // joint updates of s and the statuses of the nodes of coupledset
  int stems;          // updates of s with the trees' stems summed out (then the stems drawn)
  int merges;         // merges or splits of trees at their roots
  int lineagemerges;  // merges or splits of lineages below T
  ::flipset coupledset;
  ::flipset flipset;
  int pfpasses;         // passes over the loci, one frequency update of each locus per pass
  bool marginalN;       // integrate N out of the Gibbs re-placements where its prior allows
  double steps = 0.2;   // step of s
  double stepN = 0.3;   // step of log N (without logN, whose step is tuneN)
  double conc = 100;    // concentration of the frequency proposal
  bool adapt = false;   // adapt the scales until freeze()
  bool szero = false;   // a point mass at 0 in the prior of s: jumps to and from it too
  bool sfixed = false;  // s has a constant prior: its steps move nothing and are not reported
  bool Nfixed = false;  // N has a constant prior: likewise
};

// Where in the sweep a move of the forest runs: right after the Gibbs re-placements (before N is
// drawn given the forest, when it is integrated out of them: the move is given the marginal), or
// after the add/remove move (at the chain's N, the marginal not given).
enum class movephase { none, afterplacements, afteraddremove };

// One whole-number setting of the mixing sweep: the option that gives it, its help, its default
// and range, and the field of mixsettings it fills. The option table, the range checks, the
// defaults of mixsettings, the sweep's forest moves with their acceptance rates, and the tests
// all read mixoptions(): a new move of the forest is a file in src/moves/ and a row here.
struct mixoption {
  const char* name;    // the option
  const char* help;    // its help text
  int value;           // its default
  int low, high;       // the values it may take, both ends included
  const char* within;  // what the range is, after "it must"; null: "be at least <low>"
  void (*set)(mixsettings&, int);
  int (*get)(const mixsettings&);
  // For the count of a move of the forest: where it runs, the move (`times` in a row, N
  // integrated out with M or at the chain's N when M is null; returns how many were accepted)
  // and the name of its acceptance rate in the report. movephase::none for the other settings.
  movephase phase = movephase::none;
  int (*move)(chain& c, int times, popsizemarginal* M, const mixsettings& set) = nullptr;
  const char* rate = nullptr;
};
// The settings in the order of the option table.
const std::vector<mixoption>& mixoptions();
// The users' sweep with values[i] for the setting of mixoptions()[i] (each within its range).
mixsettings mixsettingsfrom(const std::vector<int>& values);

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
  adaptivescale s_, N_, coupled_, stems_;
  zeroscale zero_;
  zerojumps jumps_;
  std::vector<adaptivescale> pf_;              // one per locus
  std::unique_ptr<popsizemarginal> marginal_;  // when N is integrated out
  double addremove_ok_ = 0, addremove_trials_ = 0;
  // The forest moves of mixoptions(), row by row: accepted and tried.
  std::vector<double> move_ok_, move_trials_;
  // Runs the forest moves of mixoptions() that run at `phase`.
  void moves(chain& c, movephase phase, popsizemarginal* M);
  // Their acceptance rates, as words for the final report.
  void moverates(std::ostream& o, movephase phase) const;
};

#endif
