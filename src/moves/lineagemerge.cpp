#include "moves/lineagemerge.h"

#include <cmath>
#include <utility>
#include <vector>

#include "moves/bipartition.h"
#include "peel/founder.h"

namespace {

// The node's table for its parent when its descendants' tables are those of `children`, as
// retable computes it; false when their product is zero at some locus.
bool messagefrom(const snode* n, const std::vector<const PeelVector*>& children, const popFreq& pf,
                 PeelVector& out) {
  PeelVector P(*children[0]);
  for (std::size_t i = 1; i < children.size(); ++i)
    P.multiply(*children[i]);
  if (P.is_zero(0.0)) return false;
  if (n->outcrossed()) {
    out.OutcrossNode(P, pf);
  } else {
    out.SelfingNode(P);
  }
  return true;
}

// The root table of n's tree when n's table is replaced by msg: up the path, each ancestor's
// product of its descendants' tables with the changed one replaced, carried through its
// transition. False when a product is zero.
bool roottablewith(const snode* n, const PeelVector& msg, const popFreq& pf, PeelVector& root) {
  PeelVector cur(msg);
  const snode* child = n;
  for (const snode* a = n->up(); a != nullptr; child = a, a = a->up()) {
    PeelVector P(a->desc(0) == child ? cur : a->desc(0)->peel());
    for (int i = 1; i < a->ndesc(); ++i)
      P.multiply(a->desc(i) == child ? cur : a->desc(i)->peel());
    if (P.is_zero(0.0)) return false;
    if (a->up() == nullptr) {
      root = std::move(P);
      return true;
    }
    PeelVector next;
    if (a->outcrossed()) {
      next.OutcrossNode(P, pf);
    } else {
      next.SelfingNode(P);
    }
    cur = std::move(next);
  }
  return false;  // n was a root
}

// Every ancestor of n up to its root has n's lineage as its only descendant.
bool lonely(const snode* n) {
  for (const snode* a = n->up(); a != nullptr; a = a->up()) {
    if (a->ndesc() != 1) return false;
  }
  return true;
}

}  // namespace

bool metro_lineagemerge(forestedit f, double self, double N, popsizemarginal* M, const popFreq& pf,
                        rng& r) {
  const int T = f.T();
  if (T < 2) return false;
  const int t = 1 + static_cast<int>(r.rint(static_cast<unsigned long>(T - 1)));
  const std::vector<snode*>& level = f.nodesat(t);
  const int kt = static_cast<int>(level.size());
  std::vector<snode*> alone, many;  // lonely nodes at t; nodes at t with two or more descendants
  for (snode* n : level) {
    if (lonely(n)) alone.push_back(n);
    if (n->ndesc() >= 2) many.push_back(n);
  }
  const std::vector<int> k = f.counts();
  if (r() < 0.5) {
    // Merge b into a.
    if (alone.empty() || kt < 2) return false;
    snode* b = alone[r.rint(alone.size())];
    int pick = static_cast<int>(r.rint(static_cast<unsigned long>(kt - 1)));
    snode* a = nullptr;
    for (snode* n : level) {
      if (n != b && pick-- == 0) {
        a = n;
        break;
      }
    }
    std::vector<const PeelVector*> children;
    for (const snode* d : a->descendents())
      children.push_back(&d->peel());
    for (const snode* d : b->descendents())
      children.push_back(&d->peel());
    PeelVector msg, root;
    double delta = -INFINITY;
    if (messagefrom(a, children, pf, msg) && roottablewith(a, msg, pf, root)) {
      const int c = static_cast<int>(children.size());
      const int manyafter =
          static_cast<int>(many.size()) + (a->ndesc() >= 2 ? 0 : 1) - (b->ndesc() >= 2 ? 1 : 0);
      // The reverse split moves exactly b's descendants: one of 2^c - 2 ordered bipartitions.
      const double lq = std::log(static_cast<double>(alone.size())) + std::log(kt - 1.0) -
                        std::log(manyafter) - lorderedbipartitions(c);
      delta = lpsample(self, root, pf) - lpsample(self, a->find_root()->peel(), pf) -
              lpsample(self, b->find_root()->peel(), pf) + ancestryratio(k, t, -1, N, M) + lq;
    }
    const double u = std::exp(delta);
    if (!(u > 1 || r() < u)) return false;
    for (snode* d : std::vector<snode*>(b->descendents()))
      a->add(d);
    std::vector<snode*> gone;
    for (snode* n = b; n != nullptr; n = n->up())
      gone.push_back(n);
    f.deleteancestors(gone);
    for (snode* n = a; n != nullptr; n = n->up())
      n->retable(pf);
    return true;
  }
  // Split a.
  if (many.empty()) return false;
  snode* a = many[r.rint(many.size())];
  const std::vector<snode*>& desc = a->descendents();
  const int n = static_cast<int>(desc.size());
  const std::vector<char> side = randombipartition(r, n);
  // The marked side moves: the kept side keeps a's lineage, so which side moves matters.
  std::vector<snode*> stay, move;
  for (int i = 0; i < n; ++i)
    (side[i] == 1 ? move : stay).push_back(desc[i]);
  // The new lineage's statuses from their prior: b at t, then times t + 1 ... T - 1.
  std::vector<bool> z(static_cast<std::size_t>(T - t));
  for (std::size_t i = 0; i < z.size(); ++i)
    z[i] = !(r() < self);
  std::vector<const PeelVector*> keep, moved;
  for (const snode* d : stay)
    keep.push_back(&d->peel());
  for (const snode* d : move)
    moved.push_back(&d->peel());
  double delta = -INFINITY;
  PeelVector msg, root;
  // The new lineage's root table: the moved descendants' product carried up through z.
  PeelVector up(*moved[0]);
  for (std::size_t i = 1; i < moved.size(); ++i)
    up.multiply(*moved[i]);
  bool possible = !up.is_zero(0.0);
  for (std::size_t i = 0; possible && i < z.size(); ++i) {
    PeelVector next;
    if (z[i]) {
      next.OutcrossNode(up, pf);
    } else {
      next.SelfingNode(up);
    }
    up = std::move(next);
  }
  if (possible && messagefrom(a, keep, pf, msg) && roottablewith(a, msg, pf, root)) {
    // The reverse merge: b among the lonely nodes after the split, a among the others at t.
    // When a is lonely too with b's statuses, a second merge (a into b) and a second split (a's
    // other side moving) give the same forests; the two doublings cancel.
    const int aloneafter = static_cast<int>(alone.size()) + 1;
    const double lq = std::log(static_cast<double>(many.size())) + lorderedbipartitions(n) -
                      std::log(static_cast<double>(aloneafter)) - std::log(static_cast<double>(kt));
    // The statuses' prior probability is their proposal probability: it cancels.
    delta = lpsample(self, root, pf) + lpsample(self, up, pf) -
            lpsample(self, a->find_root()->peel(), pf) + ancestryratio(k, t, +1, N, M) + lq;
  }
  const double u = std::exp(delta);
  if (!(u > 1 || r() < u)) return false;
  snode* b = f.newancestor(t, move[0], z[0]);
  a->erasedescendent(move[0]);
  for (std::size_t i = 1; i < move.size(); ++i) {
    a->erasedescendent(move[i]);
    b->add(move[i]);
  }
  snode* prev = b;
  for (int u2 = t + 1; u2 <= T; ++u2)
    prev = f.newancestor(u2, prev, u2 < T ? static_cast<bool>(z[u2 - t]) : false);
  for (snode* x = b; x != nullptr; x = x->up())
    x->retable(pf);
  for (snode* x = a; x != nullptr; x = x->up())
    x->retable(pf);
  return true;
}
