// Placement weights of one individual: where its lineage could attach to the forest.
//
// The weight of a position is the forest's prior and likelihood with the individual placed there
// over those without it. One pass over the generations carries, for every selfing history of the
// new lineage, the message its topmost new individual passes up and the prior weight of the
// history. A join multiplies by the tree's likelihood ratio, a new tree by its founder
// probability.
//
// The messages have a simple form. An outcrossed individual's message depends on its parent's
// genotype only through the allele the parent passes on: M{i, j} = (d_i + d_j) / 2, M{i, i} = d_i
// (the outcrossing form, given by its diagonal d). Selfing leaves that form unchanged: a selfed
// child passes on each of its parent's alleles with probability 1/2, as the parent itself would.
// So every history but the one selfed all the way up (history 0) passes the message of its
// topmost outcrossed individual, and outcrossing once more turns d into (Q d + sum_x q_x d_x) / 2,
// Q = sum_x q_x. History 0 keeps its full table, S^t of its leaf table.
//
// A join reads the joined node's join tables (snode::jointables, from the outside tables of its
// tree): the reduced ones for the histories of the outcrossing form, a few entries of the
// symmetric ones for history 0.
#ifndef VARNOW_FOREST_PLACEMENT_H
#define VARNOW_FOREST_PLACEMENT_H

#include <cstddef>
#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/snode.h"
#include "peel/founder.h"
#include "peel/peeltables.h"

// The placement weights and their working storage, sized by the first calls and reused. The
// forest's nodes come as its lists: available[t - 1] holds the nodes at time t, for t = 1 ... T,
// the last list the roots.
class placementWeights {
 public:
  // The weight of every attachment position of an individual of genotype g, in the order of
  // availableMap. Makes the outside tables of every tree whose tables are not current and the
  // roots' founder probabilities at self; the roots keep both until their tree changes.
  // Ntop > 0 is the size of generation T alone (the parents of the roots' generation are drawn
  // among Ntop individuals, those of the generations below among N); 0 gives every generation N.
  std::vector<double> calculate(const std::vector<std::vector<snode*>>& available,
                                const genotype& g, double self, double N, int T, const popFreq& pf,
                                double Ntop = 0);
  // The same weights by the straightforward computation: every join peels the lineage up to the
  // root of the tree it joins, every founder probability comes from a full table. Reads the
  // forest only. Kept to check calculate() and to measure it against.
  static std::vector<double> direct(const std::vector<std::vector<snode*>>& available,
                                    const genotype& g, double self, double N, int T,
                                    const popFreq& pf, double Ntop = 0);

 private:
  // The offsets of the loci in the diagonals and in the join tables, and the frequency sums.
  void layout(const popFreq& pf);
  // The individual's leaf tables, history 0's support and the diagonal of history 1.
  void leaves(const genotype& g, double self, const popFreq& pf);
  // The joins of every generation, each followed by the lineage's extension to the next.
  void generations(const std::vector<std::vector<snode*>>& available, int T, double self,
                   double Nround, double Ntopround, const popFreq& pf, std::vector<double>& p);
  // The new trees, after generations() has left generation T's histories in place.
  void newtrees(const std::vector<snode*>& roots, int T, double self, double Nround,
                const popFreq& pf, std::vector<double>& p);

  // Makes the diagonals of generation t's outcrossed histories (history0_ holding history 0's
  // table of generation t - 1).
  void newdiagonals(int t, const popFreq& pf);
  // The per-generation layout of the joins at time Time + 1.
  void generation(int Time, const popFreq& pf);
  // The weights of every join with the nodes at time Time + 1.
  void joins(const std::vector<snode*>& nodes, int Time, double self, double Nround,
             const popFreq& pf, std::vector<double>& p);
  // The full table of the message of index j of the current generation.
  const PeelVector& message(int index, const popFreq& pf);

  // Every weight's prior factor and likelihood factor (for weights below the range of a double),
  // at the weight's position: the new trees first, then the joins in order.
  std::vector<double> prior_;
  std::vector<scaled> ratio_;
  std::size_t nextjoin_ = 0;              // where the next node's join weights start
  std::vector<double> pcurrent_, plast_;  // the prior weight of each history, now and before

  // The layout of the loci: the alleles before each locus, the sum of each locus's frequencies,
  // where each locus's reduced and symmetric join tables start.
  std::vector<int> aoffset_;
  std::vector<double> qsum_;
  std::vector<std::size_t> joffset_, soffset_;

  // History 0's full table at the current generation (and the next), and the outcrossed leaf.
  PeelVector history0_, history0next_, outcrossedleaf_;
  // History 0's genotypes with a non-zero table, by locus (locus l from support0_[l]): the index
  // into a node's symmetric tables, the index into the table, and the table's entry there at this
  // generation.
  std::vector<int> support_, supportindex_, support0_;
  std::vector<double> supportvalue_;

  // The diagonals of the outcrossing-form messages, slot after slot (generation g's odd history
  // 2i + 1 at slot 2^g - 1 + i): locus l from aoffset_[l]; and their scales, one per locus.
  std::vector<double> diagonal_;
  std::vector<int> diagonalscale_;

  // One generation, by index (0 for history 0, 1 + slot for the others): the history of each
  // index, the slots' diagonals allele by allele, the messages' scales (index * loci + l).
  std::vector<int> history_;
  std::vector<double> transposed_;
  std::vector<int> messagescale_;
  // After a join: the reductions (U, V) at l * (histories) + index, the joined node's scale of
  // each locus, and the founder probabilities of the joined trees.
  std::vector<double> U_, V_;
  std::vector<int> joinscale_;
  std::vector<scaled> founders_;
  std::vector<founderStatus> status_;
  PeelVector fulltable_;  // a message written out in full
};

#endif
