// The forest of selfing genealogies over the sample: the model state of the sampler.
//
// Invariants:
// - every ancestor (time 1 ... T) is in `ancestors` and, once, in the list of its time
//   (available[t - 1]); the last list holds exactly the roots, all at time T;
// - a node below T has one ancestor one generation older; a node above 0 has at least one
//   descendant, so the list sizes never increase with time;
// - the lists are stacks: new nodes are appended, and remove_last_sample drops the last elements
//   of the lists it passes, so the private ancestors of the last sample must be last in their lists
//   (fixAvailable arranges this before another individual or a group is removed).
#ifndef VARNOW_FOREST_MPFOREST_H
#define VARNOW_FOREST_MPFOREST_H

#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/popsize.h"
#include "forest/snode.h"
#include "peel/founder.h"
#include "prob/random.h"

class mpforest {
 public:
  // An empty forest of T generations.
  explicit mpforest(int T);
  // The starting forest: the individuals of gg placed one after another, each at a position drawn
  // from its placement weights given the earlier ones.
  mpforest(const std::vector<genotype>& gg, double self, int N, int T, const popFreq& pf, rng& r);
  ~mpforest();
  mpforest(const mpforest&) = delete;
  mpforest& operator=(const mpforest&) = delete;

  // Attaches the sample node samp at the position a and returns the root of its tree.
  snode* insertsample(snode* samp, const availInfo& a);
  // Detaches the last sample, deletes its private ancestors and records in AI the position it
  // occupied; returns the root it was detached from, or null if its whole tree was deleted.
  snode* remove_last_sample(availInfo& AI);
  // Removes the last NR.size() samples, last first, and re-peels each tree that lost one.
  void removeNodesReverse(const std::vector<snode*>& NR, const popFreq& pf);
  // Orders the lists so that tofix's private ancestors are last in their lists.
  void fixAvailable(snode* tofix);
  // Orders the lists so that the group can be removed from its last member to its first.
  void fixAvailable(const std::vector<snode*>& tofix);
  void matchLast(int Tim, const std::vector<snode*>& lines);

  // Log probability of the selfing statuses of the samples and the ancestors below T.
  double lpselfing(double self) const;
  // Log prior of the forest: random parent choice among N individuals and the statuses; -inf
  // when N (rounded) is below minN(), the most parents a generation needs.
  double lprobtrees(double s, double N, int T) const;
  // For each individual in data order, the 1-based index of its ancestor at time gen + 1 within
  // available[gen]; gen = -1 gives the tree each individual belongs to.
  std::vector<int> partition(int gen) const;
  // For each individual in data order, the group of individuals sharing its most recent
  // outcrossed ancestor, numbered by first appearance in the sample order.
  std::vector<int> partitionMROA() const;
  // Log-likelihood of the data given the forest, from the roots' tables (re-peeled first when
  // repeel is set).
  double peel(double self, const popFreq& pf, bool repeel);
  // @throw std::domain_error if a is not in available[gen].
  int whichavailable(const snode* a, int gen) const;

  // The weight of every attachment position of an individual of genotype g (the forest prior
  // and likelihood with it placed there over those without it), in the order of availableMap.
  std::vector<double> calculateP(const genotype& g, double self, double N, int T,
                                 const popFreq& pf) const;
  // The same weights by the straightforward computation: every join peels the lineage up to the
  // root of the tree it joins. Kept to check calculateP and to measure it against.
  std::vector<double> calculateP_direct(const genotype& g, double self, double N, int T,
                                        const popFreq& pf) const;
  // One Gibbs re-placement of a randomly chosen individual.
  void gibbs_sample(int T, double N, double self, const popFreq& pf, rng& r);
  // Metropolis-Hastings move of the last kk individuals of the sample order (0 <= kk <= n).
  bool metro_addremove_k(int kk, int T, double N, double self, const popFreq& pf, rng& r);

  int nsamples() const { return static_cast<int>(sample.size()); }
  int nroots() const { return static_cast<int>(available.back().size()); }
  int nleft(int i) const { return static_cast<int>(available[i].size()); }
  int getT() const { return static_cast<int>(available.size()); }
  int minN() const { return static_cast<int>(available[0].size()); }
  void swaplast(int i);
  void reorder(rng& r);
  void removeanclist(const std::vector<snode*>& ancs);

  // Moves that change statuses or frequencies in place, without changing any tree's shape
  // (forest/mixmoves.cpp).
  //
  // Which nodes the status flip chooses among: the ancestors below T that have two or more
  // sampled individuals below them (whose statuses a re-placement of one individual cannot
  // change), every ancestor below T, or every node below T (the sampled individuals too).
  enum class flipset { shared, ancestors, all };
  // Metropolis flip of the selfing status of one node drawn uniformly from the chosen set: the
  // tree's tables are recomputed along the path from the node to its root, and the flip is
  // accepted with the likelihood ratio times s / (1 - s) or its inverse. The set does not depend
  // on any status, so the proposal is symmetric. False when the set is empty.
  bool metro_flip(double self, const popFreq& pf, rng& r, flipset set);
  // `times` such flips in a row; returns how many were accepted.
  int metro_flips(int times, double self, const popFreq& pf, rng& r, flipset set);
  // The number of nodes the flip chooses among.
  int flipcandidates(flipset set) const;
  // The nodes of the set, samples first, then time by time.
  std::vector<snode*> flipnodes(flipset set) const;
  // Recomputes every table of root's tree from its statuses and genotypes, as recursive_peel
  // does, but returns false instead of ending the program when the tree is impossible (its
  // tables are then partly recomputed).
  bool repeel_checked(snode* root, const popFreq& pf);
  // Recomputes locus l of every tree's tables (after locus l's frequencies changed). Returns
  // false when some tree is impossible at that locus.
  bool peel_locus(const popFreq& pf, int l);
  // The Gibbs re-placement of one randomly chosen individual from its full conditional with the
  // population size integrated out (forest/popsize.h): the weights of calculateP with the prior
  // factors of N replaced by their expectations given the rest of the forest. The same draws as
  // gibbs_sample.
  void gibbs_sample_marginal(int T, popsizemarginal& M, double self, const popFreq& pf, rng& r);
  // The counts k_0 = n, k_1, ..., k_T of the forest (popsizemarginal's argument).
  std::vector<int> counts() const;
  // Metropolis-Hastings merge or split of trees at their roots: with probability 1/2 two roots
  // drawn uniformly among all pairs become one (their descendants the new root's), otherwise a
  // root drawn uniformly among those with two or more descendants is split in two, its
  // descendants divided by a bipartition drawn uniformly among all non-trivial ones. Changes the
  // number of trees by one without breaking any lineage below T. The forest prior's ancestry term
  // is that with N integrated out (M given) or at N rounded (M null).
  bool metro_rootmerge(double self, double N, popsizemarginal* M, const popFreq& pf, rng& r);

  // Read access for checks and summaries.
  const std::vector<snode*>& samples() const { return sample; }
  const std::vector<snode*>& ancestorlist() const { return ancestors; }
  const std::vector<snode*>& nodesat(int t) const { return available[t - 1]; }

 private:
  // Working storage of calculateP, sized once and reused by every call.
  struct placementWork {
    std::vector<double> pcurrent, plast;  // prior weights of each history
    std::vector<double> prior;            // each weight's prior factor
    std::vector<double> rm;               // and its likelihood factor, rm 2^re
    std::vector<long> re;
    std::size_t next = 0;  // where the next node's join weights start
    // History 0's full table at the current generation (and the next), and the outcrossed leaf.
    PeelVector chain, chainnext, leaf1;
    // The diagonals of the outcrossing-form messages, slot after slot (generation g's odd history
    // 2i + 1 at slot 2^g - 1 + i): locus l from aoffset[l]; and their scales, one per locus.
    std::vector<double> dslot;
    std::vector<int> dscale;
    std::vector<int> aoffset;  // alleles of the loci before each locus
    std::vector<double> qsum;  // the sum of each locus's frequencies
    // One generation: the history of each index (0 for history 0, 1 + slot for the others, -1
    // for padding), the slots' diagonals allele by allele, the scales by index (index * loci + l).
    std::vector<int> history;
    std::vector<double> transposed;
    std::vector<int> mscale;
    std::vector<double> U, V;  // reductions after a join, at l * stride + index
    // History 0's genotypes with a non-zero table, by locus: the index into a node's symmetric
    // tables, the index into the table, and the table's entry there at this generation.
    std::vector<int> support, supportindex, support0;
    std::vector<double> supportvalue;
    std::vector<std::size_t> joffset, soffset;  // where each locus's join tables start
    std::vector<int> wscale;                    // the scale of each locus's join tables at a node
    PeelVector table;                           // a message written out in full
  };

  // Makes the diagonals of generation t's outcrossed histories (w.chain holding history 0's
  // table of generation t - 1).
  void newdiagonals(placementWork& w, int t, const popFreq& pf) const;
  // The per-generation layout of the joins at time Time + 1.
  void generation(placementWork& w, int Time, const popFreq& pf) const;
  // The full table of the message of index j of the current generation.
  const PeelVector& message(placementWork& w, int j, const popFreq& pf) const;
  // The weights of every join at time Time + 1.
  void joins(placementWork& w, int Time, double self, double Nround, const popFreq& pf,
             std::vector<double>& p) const;
  // Draws a position for samp from its weights, inserts it there and re-peels its tree.
  void place(snode* samp, double self, double N, int T, const popFreq& pf, rng& r);
  void destroy();

  std::vector<snode*> ancestors;               // every ancestor node, owned
  std::vector<snode*> sample;                  // the sampled individuals in sample order, owned
  std::vector<std::vector<snode*>> available;  // available[t - 1]: the nodes at time t
  mutable placementWork work_;
};

#endif
