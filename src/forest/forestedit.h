// What a move of the chain needs from the forest: its lists of nodes, new ancestors it owns from
// the start, the deletion of ancestors a move has emptied, the take-out and placement of one
// sampled individual, and those of a group of the last ones in the sample order. The moves
// (src/moves/) edit the forest only through this, so the forest's invariants (mpforest.h) are kept
// here: every node a move makes is in the list of its time and in the forest's ancestors, and every
// node it drops leaves both.
//
// A forestedit refers to its forest and holds nothing else: it is passed by value.
#ifndef VARNOW_FOREST_FORESTEDIT_H
#define VARNOW_FOREST_FORESTEDIT_H

#include <memory>
#include <vector>

#include "forest/mpforest.h"

class forestedit {
 public:
  explicit forestedit(mpforest& f) : f_(&f) {}

  const mpforest& forest() const { return *f_; }
  int T() const { return f_->getT(); }
  // The nodes at time t (1 ... T); those at T are the roots.
  const std::vector<snode*>& nodesat(int t) const { return f_->nodesat(t); }
  const std::vector<snode*>& samples() const { return f_->samples(); }
  // The counts k_0 = n, k_1, ..., k_T.
  std::vector<int> counts() const { return f_->counts(); }

  // A new ancestor at time t (1 ... T) above d, selfed unless outcross, owned by the forest and
  // last in the list of its time. d leaves its old ancestor's descendants only when the caller
  // erases it there.
  snode* newancestor(int t, snode* d, bool outcross);
  // Deletes the ancestors in `gone`, each taken out of the list of its time and of the forest's
  // ancestors (their relative order in both kept). Nothing may refer to them any more.
  void deleteancestors(const std::vector<snode*>& gone);

  // A sampled individual drawn uniformly, taken out of the forest with its private ancestors (its
  // tree re-peeled); the forest holds it again once placeat has put it back.
  std::unique_ptr<snode> takeoutsample(const popFreq& pf, rng& r);
  // The weights of every position for a sample of genotype g (mpforest::calculateP).
  std::vector<double> placementweights(const genotype& g, double self, double N,
                                       const popFreq& pf) {
    return f_->calculateP(g, self, N, T(), pf);
  }
  // Puts the sample back at the position numbered pos of the forest as it is now (availableMap)
  // and re-peels the path above it.
  void placeat(std::unique_ptr<snode> samp, int pos, const popFreq& pf);

  // A group of the last individuals in the sample order, taken out last first and put back first
  // last (the add/remove move). Between readytotakeout and the group's return, the individuals
  // taken out stay the caller's to put back: nothing else may change the forest.
  //
  // Orders the lists so that the group can be taken out from its last member to its first.
  void readytotakeout(const std::vector<snode*>& group) { f_->fixAvailable(group); }
  // Takes the last individual of the sample order out (its private ancestors deleted, the tree it
  // left peeled again from its leaves) and returns the position it held.
  availInfo takeoutlast(const popFreq& pf);
  // Attaches samp at the position a of the forest as it is now, last in the sample order, and
  // peels its tree again from its leaves.
  void putat(snode* samp, const availInfo& a, const popFreq& pf);
  // The position numbered pos of the forest as it is now (availableMap), and the number of a.
  availInfo position(int pos) const;
  int number(const availInfo& a) const;
  // The log-likelihood of the data from the roots' stored tables plus the log prior of the forest.
  double logjoint(double self, double N, const popFreq& pf) {
    return f_->peel(self, pf, false) + f_->lprobtrees(self, N, T());
  }

 private:
  mpforest* f_;
};

#endif
