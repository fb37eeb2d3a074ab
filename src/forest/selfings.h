// Each sampled individual's consecutive selfing generations back to its last outcrossed ancestor,
// read off the forest: the quantity a study of inbreeding asks of each individual.
#ifndef VARNOW_FOREST_SELFINGS_H
#define VARNOW_FOREST_SELFINGS_H

#include <vector>

#include "data/popFreq.h"
#include "forest/mpforest.h"
#include "forest/snode.h"
#include "prob/random.h"

// The selfed generations in a row from a sampled individual up its lineage, itself first: 0 when
// it is outcrossed; c when it and the c - 1 ancestors above it are selfed and the next one is
// outcrossed; T when its whole lineage below T is selfed, and it reaches its root `*root` (null
// otherwise) selfed.
int lineageselfings(const snode* sample, const snode** root);

// For each individual in data order its consecutive selfing generations: lineageselfings, and
// for an individual that reaches its root selfed, T + t with t the founder's past selfing
// generations drawn from their posterior given the root (peel/foundertime.h) at selfing rate s.
// One draw per root, shared by every individual that reaches it selfed (they descend from the same
// founder), roots drawn in the order in which the individuals reach them.
std::vector<long> selfinggenerations(const mpforest& f, double s, const popFreq& pf, rng& r);

#endif
