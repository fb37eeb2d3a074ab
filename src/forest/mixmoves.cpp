// Moves that change the forest's statuses or its tables in place, keeping every tree's shape: the
// flip of one node's selfing status and the re-peel of one locus after its frequencies changed.
//
// A status is read by the tables of its own node only (the transition from its genotype to its
// parent's), so a flip changes the tables on the path from the node to its root and nothing else;
// a locus's frequencies are read by the tables of that locus only.
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "forest/availableMap.h"
#include "forest/mpforest.h"
#include "peel/founder.h"
#include "peel/observation.h"
#include "prob/util.h"

namespace {

// Two or more sampled individuals below n.
bool shared(const snode* n) {
  while (n->ndesc() == 1)
    n = n->desc(0);
  return n->ndesc() >= 2;
}

bool candidate(const snode* n, mpforest::flipset set) {
  return set != mpforest::flipset::shared || shared(n);
}

}  // namespace

int mpforest::flipcandidates(flipset set) const {
  int count = set == flipset::all ? nsamples() : 0;
  for (int t = 0; t + 1 < getT(); ++t) {
    for (const snode* n : available[t])
      count += candidate(n, set) ? 1 : 0;
  }
  return count;
}

bool mpforest::metro_flip(double self, const popFreq& pf, rng& r, flipset set) {
  return metro_flips(1, self, pf, r, set) == 1;
}

int mpforest::metro_flips(int times, double self, const popFreq& pf, rng& r, flipset set) {
  const std::vector<snode*> nodes = flipnodes(set);
  if (nodes.empty()) return 0;
  const double tolog = std::log(self) - std::log(1 - self);  // selfed over outcrossed
  int accepted = 0;
  // The tables on the path up, kept until the outcome is known (the storage reused).
  std::vector<std::pair<snode*, PeelVector>> kept(static_cast<std::size_t>(getT()) + 1);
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

std::vector<snode*> mpforest::flipnodes(flipset set) const {
  std::vector<snode*> nodes;
  if (set == flipset::all) nodes = sample;
  for (int t = 0; t + 1 < getT(); ++t) {
    for (snode* n : available[t]) {
      if (candidate(n, set)) nodes.push_back(n);
    }
  }
  return nodes;
}

namespace {

bool retree(snode* n, const popFreq& pf) {
  for (snode* d : n->descendents()) {
    if (!retree(d, pf)) return false;
  }
  return n->retable(pf);
}

}  // namespace

bool mpforest::repeel_checked(snode* root, const popFreq& pf) {
  return retree(root, pf);
}

std::vector<int> mpforest::counts() const {
  std::vector<int> k(available.size() + 1);
  k[0] = nsamples();
  for (std::size_t t = 0; t < available.size(); ++t)
    k[t + 1] = static_cast<int>(available[t].size());
  return k;
}

namespace {

// calculateP's population size while the marginal factors are put in: large enough that no
// prior factor of a position is zero, and a power of two, so that dividing by it is exact.
const double kPlacementN = 1099511627776.0;  // 2^40

}  // namespace

void mpforest::gibbs_sample_marginal(int T, popsizemarginal& M, double self, const popFreq& pf,
                                     rng& r) {
  snode* remove = takeoutrandomsample(pf, r);

  const std::vector<int> k = counts();
  std::vector<double> factor;
  M.placementfactors(k, factor);
  std::vector<double> p = calculateP(remove->geno(), self, kPlacementN, T, pf);
  // Each position's prior factor at kPlacementN, by generation, replaced by its expectation.
  std::vector<double> fixed(static_cast<std::size_t>(T) + 2);
  double prod = 1;
  for (int g = 1; g <= T; ++g) {
    fixed[g] = prod / kPlacementN;
    prod *= 1 - k[g] / kPlacementN;
  }
  fixed[T + 1] = prod;
  std::size_t begin = 0, end = static_cast<std::size_t>(pow2d(T));
  for (std::size_t q = begin; q < end; ++q)
    p[q] *= factor[T + 1] / fixed[T + 1];
  for (int g = 1; g <= T; ++g) {
    begin = end;
    end = begin + static_cast<std::size_t>(pow2d(g)) * available[g - 1].size();
    const double c = factor[g] / fixed[g];
    for (std::size_t q = begin; q < end; ++q)
      p[q] *= c;
  }
  int add;
  try {
    add = gen_from_p(p, r);
  } catch (...) {
    delete remove;
    throw;
  }
  const availableMap am(*this);
  insertsample(remove, am.at(add));
  remove->peelpath(pf);
}

namespace {

// log (2^(c - 1) - 1): the number of non-trivial bipartitions of c >= 2 descendants.
double lbipartitions(int c) {
  return (c - 1) * std::log(2.0) + std::log1p(-std::ldexp(1.0, 1 - c));
}

// The product of the tables of the nodes, in order: the table of a root with those descendants.
PeelVector product(const std::vector<snode*>& nodes) {
  PeelVector P(nodes[0]->peel());
  for (std::size_t i = 1; i < nodes.size(); ++i)
    P.multiply(nodes[i]->peel());
  return P;
}

// A bipartition of n >= 2 items drawn uniformly among the non-trivial ones: each item's side
// (0 or 1) at random, drawn again until both sides are used.
std::vector<char> randombipartition(rng& r, int n) {
  std::vector<char> side(static_cast<std::size_t>(n));
  for (;;) {
    int ones = 0;
    for (int i = 0; i < n; ++i) {
      side[i] = r() < 0.5 ? 1 : 0;
      ones += side[i];
    }
    if (ones > 0 && ones < n) return side;
  }
}

}  // namespace

bool mpforest::metro_rootmerge(double self, double N, popsizemarginal* M, const popFreq& pf,
                               rng& r) {
  std::vector<snode*>& roots = available.back();
  const int R = static_cast<int>(roots.size());
  int R2 = 0;  // roots with two or more descendants
  for (const snode* root : roots)
    R2 += root->ndesc() >= 2 ? 1 : 0;
  const bool merge = r() < 0.5;
  std::vector<int> k = counts();
  const int T = getT();
  // The log prior ratio of the ancestry term for k_T changed by `by`.
  auto ancestry = [&](int by) {
    std::vector<int> kk(k);
    kk[T] += by;
    if (M != nullptr) return M->logmarginal(kk) - M->logmarginal(k);
    const double m = std::floor(N + 0.5);
    // (m)_{k_T} changes by the factor m - k_T (one more root) or its inverse.
    return by > 0 ? std::log(m - k[T]) : -std::log(m - k[T] + 1);
  };
  if (merge) {
    if (R < 2) return false;
    // Two different roots, every pair equally likely whatever their places in the list.
    const int i = static_cast<int>(r.rint(static_cast<unsigned long>(R)));
    int j = static_cast<int>(r.rint(static_cast<unsigned long>(R - 1)));
    if (j >= i) ++j;
    snode* a = roots[i];
    snode* b = roots[j];
    std::vector<snode*> all(a->descendents());
    all.insert(all.end(), b->descendents().begin(), b->descendents().end());
    const PeelVector P = product(all);
    double delta = -INFINITY;
    if (!P.is_zero(0.0)) {
      const int R2after = R2 - (a->ndesc() >= 2) - (b->ndesc() >= 2) + 1;
      // Forward: 1/2 * 1 / (R (R - 1) / 2); backward: 1/2 * 1/R2after / bipartitions.
      const double lq = std::log(R * (R - 1) / 2.0) - std::log(R2after) -
                        lbipartitions(static_cast<int>(all.size()));
      delta = lpsample(self, P, pf) - lpsample(self, a->peel(), pf) -
              lpsample(self, b->peel(), pf) + ancestry(-1) + lq;
    }
    const double u = std::exp(delta);
    if (!(u > 1 || r() < u)) return false;
    for (snode* d : std::vector<snode*>(b->descendents()))
      a->add(d);
    roots.erase(std::find(roots.begin(), roots.end(), b));
    removeanclist({b});
    delete b;
    a->retable(pf);
    return true;
  }
  if (R2 == 0) return false;
  int pick = static_cast<int>(r.rint(static_cast<unsigned long>(R2)));
  snode* c = nullptr;
  for (snode* root : roots) {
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
  for (int i = 0; i < n; ++i)
    (side[i] == side[0] ? stay : move).push_back(desc[i]);
  const PeelVector P1 = product(stay), P2 = product(move);
  double delta = -INFINITY;
  if (!P1.is_zero(0.0) && !P2.is_zero(0.0)) {
    // Forward: 1/2 * 1/R2 / bipartitions; backward: 1/2 * 1 / ((R + 1) R / 2).
    const double lq = std::log(R2) + lbipartitions(n) - std::log((R + 1) * R / 2.0);
    delta = lpsample(self, P1, pf) + lpsample(self, P2, pf) - lpsample(self, c->peel(), pf) +
            ancestry(+1) + lq;
  }
  const double u = std::exp(delta);
  if (!(u > 1 || r() < u)) return false;
  snode* b = new snode(T, move[0], false);
  c->erasedescendent(move[0]);
  for (std::size_t i = 1; i < move.size(); ++i) {
    c->erasedescendent(move[i]);
    b->add(move[i]);
  }
  roots.push_back(b);
  ancestors.push_back(b);
  c->retable(pf);
  b->retable(pf);
  return true;
}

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

// log (2^c - 2): the ways to choose which of c >= 2 descendants move, neither none nor all.
double lorderedbipartitions(int c) {
  return std::log(2.0) + lbipartitions(c);
}

// Every ancestor of n up to its root has n's lineage as its only descendant.
bool lonely(const snode* n) {
  for (const snode* a = n->up(); a != nullptr; a = a->up()) {
    if (a->ndesc() != 1) return false;
  }
  return true;
}

}  // namespace

bool mpforest::metro_lineagemerge(double self, double N, popsizemarginal* M, const popFreq& pf,
                                  rng& r) {
  const int T = getT();
  if (T < 2) return false;
  const int t = 1 + static_cast<int>(r.rint(static_cast<unsigned long>(T - 1)));
  std::vector<snode*>& level = available[t - 1];
  const int kt = static_cast<int>(level.size());
  std::vector<snode*> alone, many;  // lonely nodes at t; nodes at t with two or more descendants
  for (snode* n : level) {
    if (lonely(n)) alone.push_back(n);
    if (n->ndesc() >= 2) many.push_back(n);
  }
  const std::vector<int> k = counts();
  // The log ratio of the ancestry term when k_t ... k_T change by `by` (one lineage from t up).
  auto ancestry = [&](int by) {
    if (M != nullptr) {
      std::vector<int> kk(k);
      for (int u = t; u <= T; ++u)
        kk[u] += by;
      return M->logmarginal(kk) - M->logmarginal(k);
    }
    const double m = std::floor(N + 0.5);
    double d = 0;
    for (int u = t; u <= T; ++u)
      d += by > 0 ? std::log(m - k[u]) : -std::log(m - k[u] + 1);
    return d + (by > 0 ? -1 : 1) * (T - t) * std::log(m);
  };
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
              lpsample(self, b->find_root()->peel(), pf) + ancestry(-1) + lq;
    }
    const double u = std::exp(delta);
    if (!(u > 1 || r() < u)) return false;
    for (snode* d : std::vector<snode*>(b->descendents()))
      a->add(d);
    std::vector<snode*> gone;
    for (snode* n = b; n != nullptr; n = n->up())
      gone.push_back(n);
    for (std::size_t i = 0; i < gone.size(); ++i) {
      std::vector<snode*>& list = available[t - 1 + i];
      list.erase(std::find(list.begin(), list.end(), gone[i]));
    }
    removeanclist(gone);
    for (snode* n : gone)
      delete n;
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
            lpsample(self, a->find_root()->peel(), pf) + ancestry(+1) + lq;
  }
  const double u = std::exp(delta);
  if (!(u > 1 || r() < u)) return false;
  snode* b = new snode(t, move[0], z[0]);
  a->erasedescendent(move[0]);
  for (std::size_t i = 1; i < move.size(); ++i) {
    a->erasedescendent(move[i]);
    b->add(move[i]);
  }
  available[t - 1].push_back(b);
  ancestors.push_back(b);
  snode* prev = b;
  for (int u2 = t + 1; u2 <= T; ++u2) {
    snode* node = new snode(u2, prev, u2 < T ? static_cast<bool>(z[u2 - t]) : false);
    available[u2 - 1].push_back(node);
    ancestors.push_back(node);
    prev = node;
  }
  for (snode* x = b; x != nullptr; x = x->up())
    x->retable(pf);
  for (snode* x = a; x != nullptr; x = x->up())
    x->retable(pf);
  return true;
}
