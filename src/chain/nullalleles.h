// The null-allele model: each locus l has a null allele of frequency beta_l, one that never
// amplifies, and a rate m_l at which a genotype reads as missing for any other reason. The leaves
// read the data through them (peel/observation.h); this unit holds the rest: their start values,
// the factor (1 - m_l) of every genotype seen, their priors and their updates.
//
// The parameters live in the chain's frequencies (popFreq::withnulls): beta_l as the frequency of
// locus l's last allele, m_l as pf.missing(l). The other alleles' frequencies are scaled by
// 1 - beta_l, so that a change of beta_l keeps their proportions.
#ifndef VARNOW_CHAIN_NULLALLELES_H
#define VARNOW_CHAIN_NULLALLELES_H

#include <vector>

#include "chain/observationmodel.h"
#include "chain/rootreductions.h"
#include "forest/snode.h"

class nullallelemodel : public observationmodel {
 public:
  // Draws each locus's beta and then its missing rate from their priors, locus by locus, and
  // makes pf the frequencies ppf (of the alleles that amplify) with them; counts the genotypes
  // seen at each locus.
  // @throw std::domain_error when the priors give no start value within (0, 1) in 1000 draws.
  nullallelemodel(const nullmodel& settings, const std::vector<genotype>& gg, const popFreq& ppf,
                  rng& r, popFreq& pf);

  bool hasparameters() const override { return true; }
  double loglikelihood(const popFreq& pf, double peeled) const override {
    return peeled + observedterm(pf);
  }
  double logposterior(const popFreq& pf, double lp) const override;
  // For each locus in turn, a Metropolis update of its null allele frequency, with a point mass
  // at 0 in its prior the reversible jump between 0 and above it, and then an update of its
  // missing rate; each a reflected normal step (tune) and a re-peel of that locus. accepted holds
  // the null allele frequencies' count, then the missing rates'.
  observationacceptance update(observationstate& st) override;
  // The null allele frequencies, then the missing rates.
  std::vector<std::vector<double>> parameters(const popFreq& pf) const override;
  // "nulls" and "missing", the files of the null allele frequencies and of the missing rates.
  const parameterfiles& files() const override { return leaves(); }
  static const parameterfiles& leaves();

 private:
  // sum over the loci of observed_[l] log(1 - missing rate of l).
  double observedterm(const popFreq& pf) const;
  // One update of locus l's missing rate (missing set) or of its null allele frequency. loglik is
  // the current log-likelihood of the roots' tables, kept up to date.
  bool step(observationstate& st, int l, bool missing, double& loglik);
  // Locus l's null allele frequency or missing rate set to `proposed` (tables, roots' reductions
  // and founder probabilities made again), accepted with the log-likelihood ratio plus lprior
  // minus lcurrent (the prior and proposal terms of the two values), else put back.
  bool move(observationstate& st, int l, bool missing, double proposed, double lprior,
            double lcurrent, double& loglik);
  // Puts back locus l's parameter (current; saved the locus's frequencies) and the tables that
  // move replaced.
  void putback(observationstate& st, int l, bool missing, double current,
               const std::vector<double>& saved);
  // With a point mass at 0 in the prior of the null allele frequencies: the reversible-jump
  // update of locus l's between 0 and above it, proposals as chain::metro_s_zero's with the step
  // of the model (docs/zero.md). Adds to jumps.
  void jump(observationstate& st, int l, double& loglik, zerojumps& jumps);

  nullmodel settings_;
  // The genotypes observed at each locus (not missing, not half-missing): each one is seen with
  // probability 1 - missing, a factor the leaves leave out.
  std::vector<int> observed_;
  // Working storage of a pass: the roots (in the forest's order), their reductions and founder
  // probabilities' logarithms; the roots an update changed, their old logarithms and the tables
  // the update replaced, for a rejection.
  std::vector<snode*> roots_;
  rootReductions red_;
  std::vector<double> rootlog_, saved_;
  std::vector<int> changed_;
  keptlocus kept_;
};

#endif
