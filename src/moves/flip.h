// The flip of one node's selfing status. A status is read by the tables of its own node only (the
// transition from its genotype to its parent's), so a flip changes the tables on the path from the
// node to its root and nothing else; every tree keeps its shape.
#ifndef VARNOW_MOVES_FLIP_H
#define VARNOW_MOVES_FLIP_H

#include <vector>

#include "data/popFreq.h"
#include "forest/forestedit.h"
#include "prob/random.h"

// Which nodes the status flip chooses among: the ancestors below T that have two or more sampled
// individuals below them (whose statuses a re-placement of one individual cannot change), every
// ancestor below T, or every node below T (the sampled individuals too).
enum class flipset { shared, ancestors, all };

// The nodes of the set, samples first, then time by time.
std::vector<snode*> flipnodes(const mpforest& f, flipset set);

// Metropolis flip of the selfing status of one node drawn uniformly from the chosen set: the
// tree's tables are recomputed along the path from the node to its root, and the flip is accepted
// with the likelihood ratio times s / (1 - s) or its inverse. The set does not depend on any
// status, so the proposal is symmetric. False when the set is empty.
bool metro_flip(forestedit f, double self, const popFreq& pf, rng& r, flipset set);
// `times` such flips in a row; returns how many were accepted.
int metro_flips(forestedit f, int times, double self, const popFreq& pf, rng& r, flipset set);

#endif
