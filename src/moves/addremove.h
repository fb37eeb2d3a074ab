// The add/remove move: the last k individuals of the sample order are taken out of the forest,
// last first, and placed again, first last, each at a position drawn from its placement weights
// given the forest as it then is (as the starting forest places them). The weights the old
// positions would have had on the way out make the reverse proposal; the move is accepted by the
// Metropolis-Hastings rule, else the group is taken out again and put back where it was.
#ifndef VARNOW_MOVES_ADDREMOVE_H
#define VARNOW_MOVES_ADDREMOVE_H

#include "data/popFreq.h"
#include "forest/forestedit.h"
#include "prob/random.h"

// The move of the last k individuals (0 <= k <= n) at population size N; returns whether it was
// accepted. A placement that finds no position of positive weight rejects the move.
bool metro_addremove(forestedit f, int k, double N, double self, const popFreq& pf, rng& r);

#endif
