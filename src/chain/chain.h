// State of the Markov chain: the selfing rate s, the population size N, the allele frequencies and
// the forest of genealogies, with the Metropolis updates of s, N and the frequencies.
#ifndef VARNOW_CHAIN_CHAIN_H
#define VARNOW_CHAIN_CHAIN_H

#include <cmath>
#include <memory>
#include <vector>

#include "chain/observationmodel.h"
#include "chain/rootreductions.h"
#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/forestedit.h"
#include "forest/mpforest.h"
#include "moves/flip.h"
#include "moves/gibbs.h"
#include "prob/priors.h"
#include "prob/random.h"
#include "prob/reflect.h"

// Accepted proposals of one pass of metro_nulls, of pf.nloci() each; with a point mass at 0 in
// the prior of the null allele frequencies, the jumps between 0 and above it too.
// The standard deviations of the proposal steps of s and N of the updates that take no step of
// their own (metro_s(), metro_N(); the mixing sweep's updates are given theirs).
struct proposalsteps {
  double s = 0;
  double N = 0;
};

struct nullacceptance {
  int beta = 0;
  int missing = 0;
  zerojumps zero;
};

class chain {
 public:
  // Chooses the start values of s and N and builds the forest from the data.
  // @throw std::domain_error when the start value of s lies outside [0, 1], or that of N is not a
  //        usable population size.
  //
  // With nulls, every locus gets a null allele (chain/nullalleles.h): the frequencies ppf are those
  // of the alleles that amplify, the chain's own frequencies pf hold them scaled by 1 - beta and
  // the null allele's beta, and each locus's beta and rate of other missing genotypes start from a
  // draw of their priors, locus by locus (beta, then the rate), after the start values of s and N.
  //
  // progress, when given, is told how far the building of the first forest has come.
  chain(const std::vector<genotype>& gend, const popFreq& ppf, ctsdistribution& sp,
        ctsdistribution& Np, int TT, rng& rnd, double tuneN, double tunes, double startN,
        double starts, const nullmodel* nulls = nullptr,
        const placementprogress* progress = nullptr);
  chain(const chain&) = delete;
  chain& operator=(const chain&) = delete;

  // Log-likelihood + forest prior + priors of N and s + the observation model's priors (with
  // nulls those of every locus's null allele frequency and rate of other missing genotypes).
  double lposterior(bool repeel);
  // Log-likelihood of the data given the forest from the stored tables; with repeel every tree is
  // first peeled again from its leaves, which checks that the stored tables are current.
  double loglikelihood(bool repeel) {
    return observations_->loglikelihood(pf, x->peel(s, pf, repeel));
  }
  int nroots() const { return x->nroots(); }
  std::vector<int> rootpartition() const { return x->partition(-1); }
  std::vector<int> MROApartition() const { return x->partitionMROA(); }
  // Puts the sampled individuals into a new random order; the add/remove move takes the last k.
  void reorder() { x->reorder(r); }
  // A random-walk update of s. With a point mass at 0 in the prior of s it moves s above 0 only:
  // at s = 0 it makes no proposal (metro_s_zero leaves 0), and a proposal of exactly 0 is refused.
  bool metro_s();
  bool metro_N(bool logarithm);
  bool metro_pf();
  // A pass of updates of the observation model's parameters (nullallelemodel::update); without
  // parameters nothing is drawn.
  observationacceptance metro_observations() {
    observationstate st{*x, pf, s, T, r};
    return observations_->update(st);
  }
  // With nulls, metro_observations with its counts named.
  nullacceptance metro_nulls();
  bool nulls() const { return observations_->hasparameters(); }
  // The observation model's parameters (observationmodel::parameters), one vector per file.
  std::vector<std::vector<double>> observationparameters() const {
    return observations_->parameters(pf);
  }
  // With nulls: each locus's null allele frequency, and its rate of other missing genotypes.
  std::vector<double> nullfrequencies() const { return parameter(0); }
  std::vector<double> missingrates() const { return parameter(1); }

  // Updates of the mixing sweep (chain/mixing.cpp). Each takes its proposal scale from the caller,
  // which may adapt it during burn-in.
  //
  // `times` Metropolis updates of s in a row, each with a normal step of standard deviation step
  // reflected into [0, 1]; returns how many were accepted. With a point mass at 0, as metro_s().
  int metro_s(int times, double step);
  // With a point mass at 0 in the prior of s (zero(w, PRIOR)): how many of `times` random-walk
  // updates of s (either form, or the joint updates with the statuses) propose a value now: none
  // at s = 0 or when the prior above 0 is a fixed value. Without a point mass, `times`.
  int walksofs(int times) const;
  bool pointmass() const { return zero_ != nullptr; }
  // `times` reversible-jump updates between s = 0 and s > 0 (chain/zero.cpp), for a point mass at
  // 0 in the prior of s; without one nothing is drawn. At s = 0 no node is selfed (a selfed
  // status has probability s), so the move changes the statuses with s: from s = 0 it proposes
  // s' from the reflected normal of standard deviation step (the fixed value of a constant prior
  // above 0) and makes each node below T selfed with probability s'; from s > 0 it proposes
  // s = 0 with every node outcrossed, with probability q(s) / q(0) (q the density of that
  // proposal), so that it is tried only where the jump from 0 lands. docs/zero.md derives the
  // acceptance ratio: the statuses' prior cancels with their proposal.
  zerojumps metro_s_zero(int times, double step);
  // `times` Metropolis updates of N in a row on the log scale with a normal step of standard
  // deviation step; returns how many were accepted.
  int metro_logN(int times, double step);
  // Metropolis-Hastings updates of all frequencies of one locus at once, for the loci in turn:
  // a Dirichlet proposal with parameters c q_a + 1 around the current frequencies q (the added
  // one keeps rare alleles from being proposed at vanishing frequencies), c[i] for loci[i]; only
  // that locus's tables are recomputed. Returns the outcome of each; a locus of one allele is
  // passed over without a draw.
  std::vector<bool> metro_pf_loci(const std::vector<int>& loci, const std::vector<double>& c);
  // `times` joint updates of s and the statuses of the nodes of `set`: s' from a normal step
  // reflected into [0, 1]; when s' > s each outcrossed node of the set becomes selfed with
  // probability (s' - s) / (1 - s), when s' < s each selfed one outcrossed with probability
  // (s - s') / s. The statuses so proposed are distributed under s' as they were under s, so the
  // status term of the set's nodes and the proposal cancel, and the move is accepted with the
  // likelihood ratio times the status term of the other nodes times the prior ratio of s.
  // Returns how many were accepted.
  int metro_s_coupled(int times, double step, flipset set);
  // `times` Metropolis updates of s with the statuses of every tree's stem summed out, followed
  // by a draw of the stems' statuses from their conditional given s (chain/mixing.cpp derives
  // it): the stem is the lineage from the tree's oldest branching node, or its sampled
  // individual, up to T - 1. With a point mass at 0, as metro_s(); with a constant prior of s
  // only the stems are drawn. Returns how many of the updates of s were accepted.
  int metro_s_stems(int times, double step);
  // The forest as the moves of the chain (src/moves/) edit it: each re-peels what it changes, so
  // the stored tables stay those of the chain's frequencies.
  forestedit edit() { return forestedit(*x); }
  // N from its exact conditional given the forest.
  void drawN(popsizemarginal& M) { N = M.drawN(x->counts(), r); }

  // The forest, for checks and summaries; it changes only through the chain's updates.
  const mpforest& forest() const { return *x; }
  // Puts f in place of the chain's forest and returns the one it held, for tests that start an
  // update from a chosen state: f must hold the chain's individuals at its T, with every table
  // peeled with the chain's frequencies pf (its placement settings, placeclassesfrom, are f's).
  std::unique_ptr<mpforest> swapforest(std::unique_ptr<mpforest> f) {
    x.swap(f);
    return f;
  }
  // The placements weigh the histories by classes from generation g on (0: never).
  void placeclassesfrom(int g) { x->placeclassesfrom(g); }

  // The steps of metro_s() and metro_N(): those of the constructor until set (by the tuning of
  // the burn-in).
  const proposalsteps& steps() const { return steps_; }
  void setsteps(const proposalsteps& p) { steps_ = p; }

  // What the chain was made with.
  const std::vector<genotype>& genotypes() const { return gg; }  // the sampled individuals
  rng& random() { return r; }                                    // the run's random source
  const ctsdistribution& sprior() const { return sPrior; }
  const ctsdistribution& Nprior() const { return NPrior; }

  // The state, which the updates change (and tests set, to start an update from a chosen state).
  double s;     // selfing rate
  double N;     // population size (rounded where a count is needed)
  popFreq pf;   // the chain's own allele frequencies
  const int T;  // generations of the genealogies

 private:
  const std::vector<genotype>& gg;  // the sampled individuals; not owned
  rng& r;                           // the run's random source
  ctsdistribution& sPrior;          // prior of s
  ctsdistribution& NPrior;          // prior of N
  proposalsteps steps_;             // of metro_s() and metro_N()
  std::unique_ptr<mpforest> x;      // the forest of genealogies
  // Every stored peel table was computed with the chain's frequencies pf: the forest re-peels each
  // tree it changes, and the frequency updates re-peel the locus they change.
  bool tables_current = true;
  // Accepts with probability min(1, exp(delta)); draws a uniform only when exp(delta) <= 1.
  bool accept(double delta) { return acceptlogratio(r, delta); }
  // The observation model's parameters of kind k, empty when it has none.
  std::vector<double> parameter(std::size_t k) const;
  // The roots' reductions of the forest as it stands, made again for each update that reads them
  // (their storage kept from one to the next).
  rootReductions& rootreductions() {
    reductions_.make(x->nodesat(T), pf);
    return reductions_;
  }
  rootReductions reductions_;
  // metro_s_stems: each tree's stem (its lowest node and length), the tables its founder
  // probability is read from (the root's own, or those made in stemP_), their reductions, and the
  // founder probabilities of the stems' histories selfed throughout.
  std::vector<snode*> stembase_;
  std::vector<int> stemlength_;
  std::vector<const PeelVector*> stemtables_;
  std::vector<PeelVector> stemP_;
  rootReductions stemreductions_;
  std::vector<double> stemU_, stemV_;
  std::vector<int> stemscale_;
  founderbatch stemtails_;
  // `times` random-walk Metropolis updates of s (as metro_s(times, step)) on the log posterior
  // of the founder probabilities of red, the status term of selfed and outcrossed nodes and the
  // prior of s; returns how many were accepted.
  int walks_s(const rootReductions& red, int selfed, int outcrossed, int times, double step);
  // The stems' statuses drawn given s, from the reductions metro_s_stems made.
  void drawstems();
  std::unique_ptr<observationmodel> observations_;  // how the genotypes are read
  keptlocus pfkept_;                                // the tables metro_pf replaced, for a rejection
  const zeromixture* zero_ = nullptr;               // the point mass at 0 of the prior of s, if any
};

#endif
