// The merge or split of trees at their roots: changes the number of trees by one without breaking
// any lineage below T.
#ifndef VARNOW_MOVES_TREEMERGE_H
#define VARNOW_MOVES_TREEMERGE_H

#include "data/popFreq.h"
#include "forest/forestedit.h"
#include "forest/popsize.h"
#include "prob/random.h"

// Metropolis-Hastings merge or split of trees at their roots: with probability 1/2 two roots drawn
// uniformly among all pairs become one (their descendants the new root's), otherwise a root drawn
// uniformly among those with two or more descendants is split in two, its descendants divided by
// a bipartition drawn uniformly among all non-trivial ones. The forest prior's ancestry term is
// that with N integrated out (M given) or at N rounded (M null).
bool metro_rootmerge(forestedit f, double self, double N, popsizemarginal* M, const popFreq& pf,
                     rng& r);

#endif
