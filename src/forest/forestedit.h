// What a move of the chain needs from the forest: its lists of nodes, new ancestors it owns from
// the start, the deletion of ancestors a move has emptied, and the take-out and placement of one
// sampled individual. The moves (src/moves/) edit the forest only through this, so the forest's
// invariants (mpforest.h) are kept here: every node a move makes is in the list of its time and in
// the forest's ancestors, and every node it drops leaves both.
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

 private:
  mpforest* f_;
};

#endif
