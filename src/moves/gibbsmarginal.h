// The Gibbs re-placement of one individual with the population size integrated out.
#ifndef VARNOW_MOVES_GIBBSMARGINAL_H
#define VARNOW_MOVES_GIBBSMARGINAL_H

#include "data/popFreq.h"
#include "forest/forestedit.h"
#include "forest/popsize.h"
#include "prob/random.h"

// The re-placement of one randomly chosen individual from its full conditional with the
// population size integrated out (forest/popsize.h): the weights of calculateP with the prior
// factors of N replaced by their expectations given the rest of the forest. The same draws as
// mpforest::gibbs_sample; N must be drawn again before anything reads it.
void gibbs_marginal(forestedit f, popsizemarginal& M, double self, const popFreq& pf, rng& r);

#endif
