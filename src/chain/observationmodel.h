// The chain's side of the observation model: how the sampled genotypes are read, beyond what the
// leaves' tables take from them (peel/observation.h is the leaf side).
//
// A model may have parameters of its own, drawn with the chain's other parameters. It adds its
// terms to the log-likelihood (a factor the leaves leave out) and to the log posterior (its
// priors), updates its parameters in a pass of its own, and names its parameters for the output.
// A model without parameters (genotype calls, genotype likelihoods: the leaves read both) is the
// base class as it stands. The chain holds one model, chosen where the chain is built
// (chain/chain.cpp, observationmodelof).
#ifndef VARNOW_CHAIN_OBSERVATIONMODEL_H
#define VARNOW_CHAIN_OBSERVATIONMODEL_H

#include <string>
#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "prob/priors.h"
#include "prob/random.h"
#include "prob/reflect.h"

class mpforest;

// The files of a model's parameters, one word each: kind k of observationmodel::parameters is
// written to <stem>.<word k>, one line of its values (one per locus) for each recorded sweep, and
// the log names the acceptance rate of its updates by the same word.
using parameterfiles = std::vector<std::string>;

// Proposals between 0 and the values above it (a point-mass prior, zero(w, PRIOR)): made and
// accepted.
struct zerojumps {
  int tried = 0;
  int accepted = 0;
};

// Accepted proposals of one update pass of a model's parameters: for each kind of parameter
// (observationmodel::parameters, in its order) how many of its one proposal per locus; and the
// jumps between 0 and above it of a point-mass prior.
struct observationacceptance {
  std::vector<int> accepted;
  zerojumps zero;
};

// The chain's state that an update of the model's parameters reads and changes: the forest's
// tables of a locus are made again for a changed parameter of that locus.
struct observationstate {
  mpforest& forest;
  popFreq& pf;  // the chain's frequencies, which hold the model's parameters
  double s;     // selfing rate
  int T;        // generations of the genealogies
  rng& r;
};

class observationmodel {
 public:
  virtual ~observationmodel() = default;
  // Whether the model has parameters to draw (and files of them to write).
  virtual bool hasparameters() const { return false; }
  // peeled (the log-likelihood of the leaves' tables) with the model's own factor.
  virtual double loglikelihood(const popFreq&, double peeled) const { return peeled; }
  // lp (the log posterior of everything else) with the model's factor and its priors.
  virtual double logposterior(const popFreq&, double lp) const { return lp; }
  // A pass of updates of the model's parameters; the tables of the forest stay current.
  virtual observationacceptance update(observationstate&) { return {}; }
  // The current value of each of the model's parameters, a vector of one per locus for each kind.
  virtual std::vector<std::vector<double>> parameters(const popFreq&) const { return {}; }
  // The files of the parameters, in their order: none without parameters.
  virtual const parameterfiles& files() const;
};

// The models the program knows, as the files of their parameters, which is all the driver reads
// of a model before its chain is built (what it writes, clears and reports).
//
// The files of the model of a chain with null alleles (nulls) or without (observationmodelof,
// chain/chain.cpp).
const parameterfiles& observationfiles(bool nulls);
// The files of every model, those of an earlier run under the same stem among them.
const parameterfiles& everyobservationfile();

// The priors and proposal step of the null-allele model (chain/nullalleles.h). The priors must
// outlive the chain.
struct nullmodel {
  ctsdistribution* beta = nullptr;     // prior of each locus's null allele frequency
  ctsdistribution* missing = nullptr;  // prior of each locus's rate of other missing genotypes
  double tune = 0.05;                  // standard deviation of the proposal steps of both
};

#endif
