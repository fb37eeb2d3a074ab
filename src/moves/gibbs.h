// The Gibbs re-placements of one individual: taken out of the forest and placed again at a
// position drawn from its full conditional, at the chain's N or with N integrated out.
#ifndef VARNOW_MOVES_GIBBS_H
#define VARNOW_MOVES_GIBBS_H

#include "data/popFreq.h"
#include "forest/forestedit.h"
#include "forest/popsize.h"
#include "prob/random.h"

// The re-placement of one individual drawn uniformly from its full conditional at population
// size N: the weights of every position (mpforest::calculateP).
void gibbs_sample(forestedit f, double N, double self, const popFreq& pf, rng& r);
// The re-placement of one randomly chosen individual from its full conditional with the
// population size integrated out (forest/popsize.h): the weights of calculateP with the prior
// factors of N replaced by their expectations given the rest of the forest. The same draws as
// gibbs_sample; N must be drawn again before anything reads it.
void gibbs_marginal(forestedit f, popsizemarginal& M, double self, const popFreq& pf, rng& r);

#endif
