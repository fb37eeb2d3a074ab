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

#include <functional>
#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/placement.h"
#include "forest/popsize.h"
#include "forest/snode.h"
#include "prob/random.h"

// Told, while the starting forest is built, how many of the individuals have been placed.
typedef std::function<void(int placed, int total)> placementprogress;

class mpforest {
 public:
  // An empty forest of T generations.
  explicit mpforest(int T);
  // The starting forest: the individuals of gg placed one after another, each at a position drawn
  // from its placement weights given the earlier ones. Without every, each individual founds a
  // tree of its own instead, its selfing history drawn from the weights of the new trees (for
  // data sets so large that weighing every position would take minutes: the moves of the chain
  // then join the trees). progress, when given, is told after each individual.
  mpforest(const std::vector<genotype>& gg, double self, int N, int T, const popFreq& pf, rng& r,
           const placementprogress* progress = nullptr, bool every = true);
  // Whether the starting forest of n individuals at nloci loci is to weigh every position: false
  // when that would take more than about half a minute.
  static bool weighseverypositionatstart(int n, int T, int nloci);
  ~mpforest();
  mpforest(const mpforest&) = delete;
  mpforest& operator=(const mpforest&) = delete;

  // Attaches the sample node samp at the position a and returns the root of its tree.
  snode* insertsample(snode* samp, const availInfo& a);
  // Detaches the last sample, deletes its private ancestors and records in AI the position it
  // occupied; returns the root it was detached from, or null if its whole tree was deleted.
  snode* remove_last_sample(availInfo& AI);
  // Orders the lists so that tofix's private ancestors are last in their lists.
  void fixAvailable(snode* tofix);
  // Orders the lists so that the group can be removed from its last member to its first.
  void fixAvailable(const std::vector<snode*>& tofix);
  void matchLast(int Tim, const std::vector<snode*>& lines);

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
  // Re-peels the table of locus l of every tree (snode::repeellocus; with missingonly only the
  // trees with a leaf missing at l), the tables it replaces kept in kept when given. Returns false
  // when a tree is impossible at l: the re-peel stops there, and the tables replaced up to then
  // are in kept.
  bool repeellocus(int l, const popFreq& pf, keptlocus* kept = nullptr, bool missingonly = false);
  // Puts back the tables of locus l that repeellocus kept; the forest must not have changed since.
  void restorelocus(int l, keptlocus& kept) { ::restorelocus(kept, l); }

  // The weight of every attachment position of an individual of genotype g (the forest prior
  // and likelihood with it placed there over those without it), in the order of availableMap
  // (forest/placement.h). Not const: it makes the outside tables and founder probabilities that
  // the roots keep until their tree changes, and reuses the forest's working storage.
  std::vector<double> calculateP(const genotype& g, double self, double N, int T,
                                 const popFreq& pf);
  // The same weights by the straightforward computation: every join peels the lineage up to the
  // root of the tree it joins. Kept to check calculateP and to measure it against.
  std::vector<double> calculateP_direct(const genotype& g, double self, double N, int T,
                                        const popFreq& pf) const;
  // From generation g on (0: never) calculateP weighs the histories of a lineage by classes
  // (forest/placement.h): the same weights up to rounding, far faster at large g.
  void placeclassesfrom(int g) { placement_.classesfrom(g); }
  int placeclassesfrom() const { return placement_.classesfrom(); }

  int nsamples() const { return static_cast<int>(sample.size()); }
  int nroots() const { return static_cast<int>(available.back().size()); }
  int nleft(int i) const { return static_cast<int>(available[i].size()); }
  int getT() const { return static_cast<int>(available.size()); }
  int minN() const { return static_cast<int>(available[0].size()); }
  void swaplast(int i);
  void reorder(rng& r);

  // The counts k_0 = n, k_1, ..., k_T of the forest (popsizemarginal's argument).
  std::vector<int> counts() const;

  // Read access for checks and summaries.
  const std::vector<snode*>& samples() const { return sample; }
  const std::vector<snode*>& ancestorlist() const { return ancestors; }
  const std::vector<snode*>& nodesat(int t) const { return available[t - 1]; }

 private:
  // The moves of the chain (src/moves/) edit the forest through forestedit.
  friend class forestedit;
  void removeanclist(const std::vector<snode*>& ancs);
  // Takes one sample, drawn uniformly, out of the forest (the first step of a Gibbs
  // re-placement), re-peels the tree it left and returns it, ready to be placed again.
  snode* takeoutrandomsample(const popFreq& pf, rng& r);
  // Log probability of the selfing statuses of the samples and the ancestors below T.
  double lpselfing(double self) const;
  // @throw std::domain_error if a is not in available[gen].
  int whichavailable(const snode* a, int gen) const;
  // Draws a position for samp from its weights, inserts it there and re-peels its tree.
  void place(snode* samp, double self, double N, int T, const popFreq& pf, rng& r);
  // The same among the positions that found a new tree.
  void placeastree(snode* samp, double self, double N, int T, const popFreq& pf, rng& r);
  void destroy();

  std::vector<snode*> ancestors;               // every ancestor node, owned
  std::vector<snode*> sample;                  // the sampled individuals in sample order, owned
  std::vector<std::vector<snode*>> available;  // available[t - 1]: the nodes at time t
  placementWeights placement_;                 // calculateP's working storage
};

#endif
