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
// functionals themselves for history 0.
//
// Deep lineages by classes of histories (docs/placement.md). Since selfing keeps the outcrossing
// form and outcrossing maps its diagonal d to (Q d + sum_x q_x d_x) / 2, a history acts on the
// lineage's message only through j, the selfed individuals below its first outcrossed one, and
// k, the number of outcrossed ones: the diagonal is alpha_k d_j + beta_k (sum_x q_x d_x_j) with
// d_j the diagonal passed by the first outcrossed individual above j selfed ones. So the
// g (g + 1) / 2 + 1 classes (j, k) of the 2^g histories of generation g share one likelihood
// ratio each, made from g + 1 sums per locus and node (one per d_j, one of the functional
// itself) and one founder probability per class; each history keeps its own prior weight.
// From generation classesfrom() on (0: never) the weights come from the classes; below it, and
// at every generation when it is 0, from one evaluation per history as above.
#ifndef VARNOW_FOREST_PLACEMENT_H
#define VARNOW_FOREST_PLACEMENT_H

#include <cstddef>
#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/snode.h"
#include "peel/founder.h"
#include "peel/founderbatch.h"
#include "peel/outside.h"
#include "peel/peeltables.h"
#include "prob/util.h"

// Kernels of the two ways of weighing the histories (forest/placement.cpp).
namespace placementkernel {
// (U, V) of one locus for the n lineages whose messages have the outcrossing form with diagonals
// D (allele a of lineage i at D[a n + i]), joined at one node through its reduced functionals
// fu, fv (outside::reduce). Each lineage is summed on its own, in the order of the alleles.
VARNOW_KERNEL void joinlocus(double* U, double* V, const double* D, const double* fu,
                             const double* fv, int A, int n);
// Keeps a diagonal's largest entry within the range of a double, moving powers of two into its
// scale, as Peel does for its tables.
void rescalediagonal(double* d, int A, int* scale);
}  // namespace placementkernel

// The placement weights and their working storage, sized by the first calls and reused. The
// forest's nodes come as its lists: available[t - 1] holds the nodes at time t, for t = 1 ... T,
// the last list the roots.
class placementWeights {
 public:
  // The weight of every attachment position of an individual of genotype g, in the order of
  // availableMap. Makes the outside tables of every tree whose tables are not current and the
  // roots' founder probabilities at self; the roots keep both until their tree changes.
  std::vector<double> calculate(const std::vector<std::vector<snode*>>& available,
                                const genotype& g, double self, double N, int T, const popFreq& pf);
  // The same weights by the straightforward computation: every join peels the lineage up to the
  // root of the tree it joins, every founder probability comes from a full table. Reads the
  // forest only. Kept to check calculate() and to measure it against.
  static std::vector<double> direct(const std::vector<std::vector<snode*>>& available,
                                    const genotype& g, double self, double N, int T,
                                    const popFreq& pf);
  // The first generation whose histories are weighed by classes (0: none). The weights are the
  // same either way up to rounding; the classes cost far less where g is large.
  void classesfrom(int g) { classesfrom_ = g; }
  int classesfrom() const { return classesfrom_; }

 private:
  // The offsets of the loci in the diagonals and in the join tables, and the frequency sums.
  void layout(const popFreq& pf);
  // The individual's leaf tables, history 0's support and the diagonal of history 1.
  void leaves(const genotype& g, double self, const popFreq& pf);
  // The joins of every generation, each followed by the lineage's extension to the next.
  void generations(const std::vector<std::vector<snode*>>& available, int T, double self,
                   double Nround, const popFreq& pf, std::vector<double>& p);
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

  // Whether generation Time + 1 is weighed by classes.
  bool byclasses(int Time) const { return classesfrom_ > 0 && Time + 1 >= classesfrom_; }
  // The diagonal d_j passed by an outcrossed individual above j selfed ones (history0_ holding
  // the table of those j, for j >= 1), with the sum of its entries weighted by the frequencies.
  void firstoutcrossed(int j, const popFreq& pf);
  // The classes of generation Time + 1, the map of its histories onto them and the layout of
  // their joins.
  void classgeneration(int Time, const popFreq& pf);
  // The weights of every join with the nodes at time Time + 1, by classes.
  void classjoins(const std::vector<snode*>& nodes, int Time, double self, double Nround,
                  const popFreq& pf, std::vector<double>& p);
  // The new trees by classes.
  void classnewtrees(const std::vector<snode*>& roots, int T, double self, double Nround,
                     const popFreq& pf, std::vector<double>& p);
  // The full table of the message of class c of the current generation.
  const PeelVector& classmessage(int c, const popFreq& pf);

  int classesfrom_ = 0;  // the first generation weighed by classes; 0 for none
  int T_ = 0;            // the generations of the current call

  // Every weight's prior factor and likelihood factor (for weights below the range of a double),
  // at the weight's position: the new trees first, then the joins in order.
  std::vector<double> prior_;
  std::vector<scaled> ratio_;
  std::size_t nextjoin_ = 0;              // where the next node's join weights start
  std::vector<double> pcurrent_, plast_;  // the prior weight of each history, now and before

  // The layout of the loci: the alleles before each locus, the sum of each locus's frequencies,
  // where each locus's reduced join tables and functionals start.
  std::vector<int> aoffset_;
  std::vector<double> qsum_;
  std::vector<std::size_t> joffset_, soffset_;

  // History 0's full table at the current generation (and the next), and the outcrossed leaf.
  PeelVector history0_, history0next_, outcrossedleaf_;
  // History 0's genotypes with a non-zero table, by locus (locus l from support0_[l]): the index
  // into a node's functionals, the index into the table, and the table's entry there at this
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
  founderbatch founders_;
  outside::workspace outsidework_;  // the storage of the trees' outside passes
  PeelVector fulltable_;            // a message written out in full

  // Classes. The diagonals d_j (j at j * aoffset_[L]), their scales (j * loci + l) and their
  // frequency-weighted sums D_j (j * loci + l); alpha_k, beta_k of each locus (k * loci + l).
  std::vector<double> firstdiagonal_, firstsum_;
  std::vector<int> firstscale_;
  std::vector<double> alpha_, beta_;
  // Generation g: each class's j and k (class 0 is history 0, then j = 0 ... g - 1 with
  // k = 1 ... g - j), the class of each history, the diagonals d_0 ... d_{g-1} and a column of
  // ones allele by allele (locus l, allele a, lineage i at (g + 1) (aoffset_[l] + a) + i), and
  // the sums of one node's join (locus l at l * (g + 1)).
  std::vector<int> classj_, classk_, classof_, classfirst_;
  std::vector<double> classcolumns_, classsums_u_, classsums_v_;
  std::vector<scaled> classratio_;  // the likelihood ratio of each class at one node
  std::vector<double> classvalue_;  // and its value
};

#endif
