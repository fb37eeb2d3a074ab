/*
 * Proposes status flips by editing the forest in place and undoing the edit when the Metropolis
 * test fails. The candidate list is built once per call and stays good for every round, since a
 * flip neither adds nor moves nodes. Each round saves the tables from the drawn node upward while
 * recomputing them, so a rejection has to put back the status, the saved tables and the root's
 * outside flag together.
 */
#include "moves/flip.h"

#include <cmath>
#include <limits>
#include <utility>

#include "peel/founder.h"

namespace {

// Two or more sampled individuals below n.
bool shared(const snode* n) {
  // Single-descendant links lead to the same samples, so the walk stops at the first node that
  // branches or has no descendants.
  while (n->ndesc() == 1)
    n = n->desc(0);
  return n->ndesc() >= 2;
}

bool candidate(const snode* n, flipset set) {
  return set != flipset::shared || shared(n);
}

}  // namespace

std::vector<snode*> flipnodes(const mpforest& f, flipset set) {
  std::vector<snode*> nodes;
  if (set == flipset::all) nodes = f.samples();
  for (int t = 1; t < f.getT(); ++t) {
    for (snode* n : f.nodesat(t)) {
      if (candidate(n, set)) nodes.push_back(n);
    }
  }
  return nodes;
}

bool metro_flip(forestedit f, double self, const popFreq& pf, rng& r, flipset set) {
  return metro_flips(f, 1, self, pf, r, set) == 1;
}

int metro_flips(forestedit f, int times, double self, const popFreq& pf, rng& r, flipset set) {
  const std::vector<snode*> nodes = flipnodes(f.forest(), set);
  if (nodes.empty()) return 0;
  // With self = 0.2 this is log 0.25, about -1.39: added when an outcrossed node becomes selfed,
  // subtracted for the reverse.
  const double tolog = std::log(self) - std::log(1 - self);  // selfed over outcrossed
  int accepted = 0;
  // The tables on the path up, kept until the outcome is known (the storage reused).
  std::vector<std::pair<snode*, PeelVector>> kept(static_cast<std::size_t>(f.T()) + 1);
  for (int i = 0; i < times; ++i) {
    snode* v = nodes[r.rint(nodes.size())];
    snode* root = v->find_root();
    const bool outsidevalid = root->outsideValid();
    const double before = lpsample(self, root->peel(), pf);
    const bool wasout = v->outcrossed();
    v->set_outcross(!wasout);
    std::size_t count = 0;
    bool possible = true;
    for (snode* c = v; c != nullptr; c = c->up()) {
      kept[count].second = c->peel();
      // The count grows only after a successful retable, so the undo loop skips the node that
      // failed and relies on its old table still being in place.
      if (!c->retable(pf)) {
        possible = false;
        break;
      }
      kept[count++].first = c;
    }
    double delta = -std::numeric_limits<double>::infinity();
    if (possible) delta = lpsample(self, root->peel(), pf) - before + (wasout ? tolog : -tolog);
    const double a = std::exp(delta);
    if (a > 1 || r() < a) {
      ++accepted;
      continue;
    }
    v->set_outcross(wasout);
    for (std::size_t j = count; j-- > 0;)
      kept[j].first->swaptable(kept[j].second);
    root->outsideValid(outsidevalid);
  }
  return accepted;
}
