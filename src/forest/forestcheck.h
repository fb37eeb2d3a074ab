// Consistency check of a forest's structure, for tests and long-run diagnostics.
#ifndef VARNOW_FOREST_FORESTCHECK_H
#define VARNOW_FOREST_FORESTCHECK_H

#include <string>

#include "data/popFreq.h"

class mpforest;
class snode;

// Empty when the forest satisfies its invariants; otherwise a description of the first violation
// found. Checks: every ancestor is in `ancestors` once and in exactly one list, that of its time;
// the list sizes never increase with time and the first is at most the number of samples; the
// roots are exactly the nodes at time T; every node below T has an ancestor one generation older
// that lists it once among its descendants; every node above time 0 has a descendant; samples are
// at time 0 without descendants and carry the labels 1 ... n once each.
std::string checkforest(const mpforest& f);

// Empty when the tables every node stores are, up to rounding (a relative tolerance of the
// largest entry of each locus's table), those a full re-peel from the leaves with frequencies pf
// computes (snode::recursive_peel): the tables of the samples from their genotypes and statuses,
// of every other node from the product of its descendants' tables, through its status's
// transition below T. Computed beside the forest, which it leaves as it is (the outside tables'
// state included); otherwise names the first node whose tables differ.
std::string checktables(const mpforest& f, const popFreq& pf, double tolerance = 1e-9);

// Recomputes every table of root's tree from its statuses and genotypes, as
// snode::recursive_peel does, but returns false when the tree is impossible (its tables are then
// partly recomputed).
bool repeeltree(snode* root, const popFreq& pf);

#endif
