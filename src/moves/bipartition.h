// What the merge and split moves share: the counts of bipartitions of a node's descendants, the
// uniform draw of one, and the ancestry term's log ratio when lineages are added or taken away.
#ifndef VARNOW_MOVES_BIPARTITION_H
#define VARNOW_MOVES_BIPARTITION_H

#include <vector>

#include "forest/popsize.h"
#include "prob/random.h"

// log (2^(c - 1) - 1): the number of non-trivial bipartitions of c >= 2 descendants.
double lbipartitions(int c);
// log (2^c - 2): the ways to choose which of c >= 2 descendants move, neither none nor all.
double lorderedbipartitions(int c);
// A bipartition of n >= 2 items drawn uniformly among the non-trivial ones: each item's side
// (0 or 1) at random, drawn again until both sides are used.
std::vector<char> randombipartition(rng& r, int n);
// The log ratio of the forest prior's ancestry term when k_from ... k_T of the counts k change by
// `by` (+1 or -1: one lineage from time `from` up to T more or fewer): with N integrated out (M
// given) or at N rounded (M null), where each lineage below T also has its parent choices,
// 1/N per generation.
double ancestryratio(const std::vector<int>& k, int from, int by, double N, popsizemarginal* M);

#endif
