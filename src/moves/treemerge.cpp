/*
 * Joins two roots at time T into one, or divides one root's descendants between two. Either way
 * the candidate root tables are first computed on the side from the descendants' tables, and the
 * forest is edited only after acceptance, so a rejected proposal needs no undoing. The counts of
 * roots, of splittable roots and of lineages are therefore those before the move, and the reverse
 * move's counts are derived from them.
 */
#include "moves/treemerge.h"

#include <cmath>
#include <vector>

#include "moves/bipartition.h"
#include "peel/founder.h"

namespace {

// The product of the tables of the nodes, in order: the table of a root with those descendants.
PeelVector product(const std::vector<snode*>& nodes) {
  PeelVector P(nodes[0]->peel());
  for (std::size_t i = 1; i < nodes.size(); ++i)
    P.multiply(nodes[i]->peel());
  return P;
}

}  // namespace

bool metro_rootmerge(forestedit f, double self, double N, popsizemarginal* M, const popFreq& pf,
                     rng& r) {
  const int T = f.T();
  const std::vector<snode*>& roots = f.nodesat(T);
  const int R = static_cast<int>(roots.size());
  int R2 = 0;  // roots with two or more descendants
  for (const snode* root : roots)
    R2 += root->ndesc() >= 2 ? 1 : 0;
  const bool merge = r() < 0.5;
  const std::vector<int> k = f.counts();
  if (merge) {
    if (R < 2) return false;
    // Two different roots, every pair equally likely whatever their places in the list.
    const int i = static_cast<int>(r.rint(static_cast<unsigned long>(R)));
    int j = static_cast<int>(r.rint(static_cast<unsigned long>(R - 1)));
    // Skips i without a redraw: with R = 3 and i = 1, a draw of 0 stays 0 and a draw of 1 becomes
    // 2.
    if (j >= i) ++j;
    snode* a = roots[i];
    snode* b = roots[j];
    std::vector<snode*> all(a->descendents());
    all.insert(all.end(), b->descendents().begin(), b->descendents().end());
    const PeelVector P = product(all);
    double delta = -INFINITY;
    if (!P.is_zero(0.0)) {
      // The merged root has at least two descendants, hence the + 1, which also keeps the
      // logarithm finite. With R2 = 2, merging roots of 3 and 1 descendants gives 2 - 1 - 0 + 1 =
      // 2.
      const int R2after = R2 - (a->ndesc() >= 2) - (b->ndesc() >= 2) + 1;
      // Forward: 1/2 * 1 / (R (R - 1) / 2); backward: 1/2 * 1/R2after / bipartitions.
      const double lq = std::log(R * (R - 1) / 2.0) - std::log(R2after) -
                        lbipartitions(static_cast<int>(all.size()));
      delta = lpsample(self, P, pf) - lpsample(self, a->peel(), pf) -
              lpsample(self, b->peel(), pf) + ancestryratio(k, T, -1, N, M) + lq;
    }
    const double u = std::exp(delta);
    // Written as a negation so that a ratio that is not a number is rejected too.
    if (!(u > 1 || r() < u)) return false;
    // Loops over a copy, so the walk does not depend on b's own list while its descendants are
    // handed over.
    for (snode* d : std::vector<snode*>(b->descendents()))
      a->add(d);
    f.deleteancestors({b});
    a->retable(pf);
    return true;
  }
  if (R2 == 0) return false;
  int pick = static_cast<int>(r.rint(static_cast<unsigned long>(R2)));
  snode* c = nullptr;
  for (snode* root : roots) {
    // The count goes down only at roots that can be split, because && skips the decrement for the
    // others.
    if (root->ndesc() >= 2 && pick-- == 0) {
      c = root;
      break;
    }
  }
  const std::vector<snode*>& desc = c->descendents();
  const int n = static_cast<int>(desc.size());
  const std::vector<char> side = randombipartition(r, n);
  // The side without the first descendant moves to the new root.
  std::vector<snode*> stay, move;
  // A side vector and its complement give the same split: for n = 3, six vectors make three
  // bipartitions, the number lbipartitions counts.
  for (int i = 0; i < n; ++i)
    (side[i] == side[0] ? stay : move).push_back(desc[i]);
  const PeelVector P1 = product(stay), P2 = product(move);
  double delta = -INFINITY;
  if (!P1.is_zero(0.0) && !P2.is_zero(0.0)) {
    // Forward: 1/2 * 1/R2 / bipartitions; backward: 1/2 * 1 / ((R + 1) R / 2).
    const double lq = std::log(R2) + lbipartitions(n) - std::log((R + 1) * R / 2.0);
    delta = lpsample(self, P1, pf) + lpsample(self, P2, pf) - lpsample(self, c->peel(), pf) +
            ancestryratio(k, T, +1, N, M) + lq;
  }
  const double u = std::exp(delta);
  if (!(u > 1 || r() < u)) return false;
  snode* b = f.newancestor(T, move[0], false);
  c->erasedescendent(move[0]);
  for (std::size_t i = 1; i < move.size(); ++i) {
    c->erasedescendent(move[i]);
    b->add(move[i]);
  }
  c->retable(pf);
  b->retable(pf);
  return true;
}
