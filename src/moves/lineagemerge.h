// The merge or split of lineages below T: changes the number of nodes at every time from t on by
// one, where the merge or split of trees (moves/treemerge.h) changes only the roots.
#ifndef VARNOW_MOVES_LINEAGEMERGE_H
#define VARNOW_MOVES_LINEAGEMERGE_H

#include "data/popFreq.h"
#include "forest/forestedit.h"
#include "forest/popsize.h"
#include "prob/random.h"

// Metropolis-Hastings merge or split of lineages at a time t drawn uniformly from 1 ... T - 1.
// Merge (probability 1/2): a node b at time t whose tree has no other node at time t, drawn
// uniformly among such nodes, hands its descendants to a node a drawn uniformly among the other
// nodes at time t, and b's lineage above (b up to its root) is deleted. Split: a node drawn
// uniformly among those at time t with two or more descendants gives the descendants of a
// uniformly drawn non-trivial bipartition (the side without its first descendant) to a new node b
// at time t with a new lineage up to a new root, the statuses of b and of its new ancestors drawn
// from their prior. The prior probability of those statuses is the proposal's, so it cancels; the
// ratio has the likelihood, the ancestry term (N integrated out with M, or at N rounded) and the
// selection probabilities of both directions.
bool metro_lineagemerge(forestedit f, double self, double N, popsizemarginal* M, const popFreq& pf,
                        rng& r);

#endif
