// The observation model of the sampled individuals: what a leaf's tables read from the data. Every
// leaf table of the forest and of the placement weights is made here, so that what the data are
// taken to mean lives in one place.
//
// An individual's observation at a locus is its genotype's call (a certain genotype, or missing),
// or, where a genotype likelihood file gives them (data/likelihoods.h), the likelihood of each of
// its possible true genotypes. With null alleles (popFreq::nulls) the locus's last allele never
// amplifies and every genotype reads as missing at the locus's rate of other missing genotypes:
// a heterozygote with the null reads as the homozygote of its other allele (so its likelihood is
// that homozygote's) and the null homozygote as missing (so, having no reads, it has likelihood 0
// wherever there are likelihoods). An observed genotype is seen with probability 1 - missing
// whatever it is; the leaves leave that common factor out and the chain accounts for it (observed).
//
// A leaf's table is the selfing or outcrossing transition (Peel::SelfingNode, OutcrossNode) of the
// observation's table E, E{i, j} = P(observation | the individual's own genotype {i, j}); for a
// call and for the null model's calls the written-out leaves of peel/peeltables.h give the same
// numbers without making E.
#ifndef VARNOW_PEEL_OBSERVATION_H
#define VARNOW_PEEL_OBSERVATION_H

#include "data/genotype.h"
#include "data/popFreq.h"
#include "peel/peeltables.h"

// t becomes the leaf table of locus l of a sampled individual with observation g, selfed or
// outcrossed: the probability of the observation given the genotype of the individual's parent.
void leaftable(Peel& t, const genotype& g, int l, bool outcrossed, const popFreq& pf);
// The same for every locus.
void leaftables(PeelVector& p, const genotype& g, bool outcrossed, const popFreq& pf);

// e becomes the observation's table of locus l, over the individual's own genotype.
void observationtable(Peel& e, const genotype& g, int l, const popFreq& pf);

// Whether the leaf of locus l reads the null model's rate of other missing genotypes: only that
// of a missing observation, ?/? (a word of likelihoods holds its most likely genotype as codes).
inline bool readsmissingrate(const genotype& g, int l) {
  return g(l, 0) == -1 && g(l, 1) == -1;
}

// Whether the null model counts the observation at l as seen (with probability 1 - missing): a
// call of two alleles, or likelihoods. A half-missing call (A/?) is neither seen nor missing: it
// says nothing whatever the model.
inline bool seenobservation(const genotype& g, int l) {
  return g(l, 0) != -1 && g(l, 1) != -1;
}

#endif
