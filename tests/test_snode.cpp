// Nodes of the genealogies: links and walks, peeling whole trees, the likelihood ratio of joining
// a new lineage (pjoin) and the repair of tables after a removal (fixProbVector).
//
// Reference values come from peeling the same trees by brute force in long double: every table
// is a sum over the transmitted gametes, and a root's founder probability is summed over the
// founder's genotypes for each number t of past selfing generations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/nodelists.h"
#include "forest/snode.h"
#include "peel/founder.h"
#include "peel/peeltables.h"
#include "prob/random.h"
#include "support/testutil.h"

using testutil::drawallele;
using testutil::frequencies;
using testutil::genotypeof;
using testutil::randomfrequencies;

namespace {

// Owns the nodes of hand-built trees.
class Nodes {
 public:
  Nodes() = default;
  Nodes(const Nodes&) = delete;
  Nodes& operator=(const Nodes&) = delete;
  ~Nodes() { std::for_each(all_.begin(), all_.end(), DeleteObject()); }
  snode* sample(const genotype& g, int label, bool oc) {
    snode* n = keep(new snode(g, label));
    n->set_outcross(oc);
    return n;
  }
  snode* above(int t, snode* d, bool oc) { return keep(new snode(t, d, oc)); }

 private:
  snode* keep(snode* n) {
    all_.push_back(n);
    return n;
  }
  std::vector<snode*> all_;
};

// ---- Random trees with genotypes simulated down from the root ------------------------------

struct Shape {
  bool oc = false;          // outcrossed (never for the root)
  genotype g;               // the individual's genotype; observed for the samples
  std::vector<Shape> kids;  // descendants, in order of attachment
};

genotype founder(rng& gen, const popFreq& pf) {
  genotype g(pf.nloci());
  for (int l = 0; l < pf.nloci(); ++l) {
    g(l, 0) = static_cast<gtype>(drawallele(gen, pf[l]));
    g(l, 1) = static_cast<gtype>(drawallele(gen, pf[l]));
  }
  return g;
}

genotype offspring(rng& gen, const genotype& parent, bool oc, const popFreq& pf) {
  genotype g(pf.nloci());
  for (int l = 0; l < pf.nloci(); ++l) {
    g(l, 0) = parent(l, static_cast<int>(gen.rint(2)));
    g(l, 1) =
        oc ? static_cast<gtype>(drawallele(gen, pf[l])) : parent(l, static_cast<int>(gen.rint(2)));
  }
  return g;
}

// Children of a node at time t: 1 ... maxkids, or `wide` samples below every time-1 node when
// wide > 0.
void growkids(rng& gen, Shape& s, int t, int maxkids, int wide, const popFreq& pf) {
  if (t == 0) return;
  const int k = t == 1 && wide > 0 ? wide : 1 + static_cast<int>(gen.rint(maxkids));
  for (int i = 0; i < k; ++i) {
    Shape c;
    c.oc = gen.rint(2) == 0;
    c.g = offspring(gen, s.g, c.oc, pf);
    growkids(gen, c, t - 1, maxkids, wide, pf);
    s.kids.push_back(c);
  }
}

Shape randomtree(rng& gen, int T, int maxkids, int wide, const popFreq& pf) {
  Shape root;
  root.g = founder(gen, pf);
  growkids(gen, root, T, maxkids, wide, pf);
  return root;
}

// Builds the nodes of a shape at time t; `order` receives them in preorder.
snode* build(Nodes& nodes, const Shape& s, int t, std::vector<snode*>& order, int& label) {
  if (t == 0) {
    snode* n = nodes.sample(s.g, ++label, s.oc);
    order.push_back(n);
    return n;
  }
  const std::size_t at = order.size();
  order.push_back(nullptr);
  snode* n = nodes.above(t, build(nodes, s.kids[0], t - 1, order, label), s.oc);
  for (std::size_t i = 1; i < s.kids.size(); ++i)
    n->add(build(nodes, s.kids[i], t - 1, order, label));
  order[at] = n;
  return n;
}

snode* build(Nodes& nodes, const Shape& s, int T, std::vector<snode*>* order = nullptr) {
  std::vector<snode*> local;
  int label = 0;
  return build(nodes, s, T, order != nullptr ? *order : local, label);
}

// ---- Brute-force peeling in long double -----------------------------------------------------

typedef std::vector<long double> Full;  // full symmetric A x A table of one locus
typedef std::vector<Full> Tables;       // one per locus

long double transmit(int i, int j, int ci, int cj, bool oc, const std::vector<double>& q) {
  // P(child {ci, cj} | parent {i, j}): the parent gives each of its alleles with probability 1/2,
  // the other gamete comes from the parent again (selfing) or from the population.
  const int g[2] = {i, j};
  long double p = 0;
  for (int a : g) {
    if (oc) {
      if (a == ci) p += 0.5L * q[cj];
      if (a == cj && ci != cj) p += 0.5L * q[ci];
    } else {
      for (int b : g) {
        if ((a == ci && b == cj) || (ci != cj && a == cj && b == ci)) p += 0.25L;
      }
    }
  }
  return p;
}

Full parenttable(const Full& child, int A, bool oc, const std::vector<double>& q) {
  Full r(A * A, 0.0L);
  for (int i = 0; i < A; ++i) {
    for (int j = 0; j < A; ++j) {
      for (int ci = 0; ci < A; ++ci) {
        for (int cj = ci; cj < A; ++cj)
          r[A * i + j] += transmit(i, j, ci, cj, oc, q) * child[A * ci + cj];
      }
    }
  }
  return r;
}

// The tables of the data model: a root's over its own genotype, any other node's over its
// ancestor's genotype.
Tables brutepeel(const Shape& s, bool root, const popFreq& pf) {
  Tables below(pf.nloci());
  for (int l = 0; l < pf.nloci(); ++l) {
    const int A = pf.alleles(l);
    Full& t = below[l];
    t.assign(A * A, 1.0L);
    if (s.kids.empty()) {
      std::fill(t.begin(), t.end(), 0.0L);
      t[A * s.g(l, 0) + s.g(l, 1)] = t[A * s.g(l, 1) + s.g(l, 0)] = 1;
    }
  }
  for (const Shape& k : s.kids) {
    const Tables c = brutepeel(k, false, pf);
    for (int l = 0; l < pf.nloci(); ++l) {
      for (std::size_t e = 0; e < below[l].size(); ++e)
        below[l][e] *= c[l][e];
    }
  }
  if (root) return below;
  Tables up(pf.nloci());
  for (int l = 0; l < pf.nloci(); ++l)
    up[l] = parenttable(below[l], pf.alleles(l), s.oc, pf[l]);
  return up;
}

// sum_t (1 - s) s^t prod_l sum_g P_t(g) T_l(g), P_t the genotype frequencies of a founder after
// t generations of selfing (inbreeding coefficient 1 - 2^-t).
long double brutefounder(double s, const Tables& root, const popFreq& pf) {
  long double sum = 0, st = 1;
  const int tcut = 300;
  for (int t = 0; t <= tcut + 1; ++t) {
    // Beyond tcut the founder is fully inbred to within 2^-300: the rest of the series, s^t, in
    // closed form.
    const long double F = t > tcut ? 1 : 1 - std::ldexp(1.0L, -t);
    long double term = t > tcut ? st : (1 - static_cast<long double>(s)) * st;
    for (int l = 0; l < pf.nloci(); ++l) {
      const int A = pf.alleles(l);
      const std::vector<double>& q = pf[l];
      long double locus = 0;
      for (int i = 0; i < A; ++i) {
        locus += (F * q[i] + (1 - F) * q[i] * q[i]) * root[l][A * i + i];
        for (int j = i + 1; j < A; ++j)
          locus += 2 * (1 - F) * q[i] * q[j] * root[l][A * i + j];
      }
      term *= locus;
    }
    sum += term;
    st *= s;
  }
  return sum;
}

// Every stored table of the tree below n against the brute-force tables of its shape.
void expectpeeled(const snode* n, const Shape& s, bool root, const popFreq& pf) {
  const Tables want = brutepeel(s, root, pf);
  const PeelVector& got = n->peel();
  ASSERT_EQ(got.nloci(), pf.nloci());
  for (int l = 0; l < pf.nloci(); ++l) {
    const Peel& t = got.pv[l];
    const int A = pf.alleles(l);
    ASSERT_EQ(t.alleles(), A);
    const long double mx = *std::max_element(want[l].begin(), want[l].end());
    for (int i = 0; i < A; ++i) {
      for (int j = i; j < A; ++j) {
        const long double g = std::ldexp(static_cast<long double>(t.at(i, j)), t.scale());
        const long double w = want[l][A * i + j];
        EXPECT_LE(std::fabs(g - w), 1e-12L * w + std::ldexp(mx, -1000))
            << "time " << n->time() << " locus " << l << " entry {" << i << "," << j << "}";
      }
    }
  }
  ASSERT_EQ(n->ndesc(), static_cast<int>(s.kids.size()));
  for (int i = 0; i < n->ndesc(); ++i)
    expectpeeled(n->desc(i), s.kids[i], false, pf);
}

// Same tables, bit for bit, in two trees of the same shape.
void expectsametables(const snode* a, const snode* b) {
  ASSERT_EQ(a->ndesc(), b->ndesc());
  const PeelVector& pa = a->peel();
  const PeelVector& pb = b->peel();
  ASSERT_EQ(pa.nloci(), pb.nloci());
  for (int l = 0; l < pa.nloci(); ++l) {
    const int A = pa.pv[l].alleles();
    EXPECT_EQ(pa.pv[l].scale(), pb.pv[l].scale());
    for (int i = 0; i < A; ++i) {
      for (int j = i; j < A; ++j)
        EXPECT_EQ(pa.pv[l].at(i, j), pb.pv[l].at(i, j)) << "time " << a->time() << " locus " << l;
    }
  }
  for (int i = 0; i < a->ndesc(); ++i)
    expectsametables(a->desc(i), b->desc(i));
}

const std::vector<double> kQ = {0.3, 0.7};

}  // namespace

// ---- Links and walks ------------------------------------------------------------------------

// time 3:           r                 r2
//                   |                 |
// time 2:           a2 (S)            b2 (S)
//                   |                 |
// time 1:           a1 (O)            b1 (S)
//                  /  \               |
// time 0:   s1 (S)    s2 (O)          s3 (S)
TEST(SnodeWalks, UpNMroaAndFindRoot) {
  Nodes nodes;
  const genotype g = genotypeof({{0, 1}});
  snode* s1 = nodes.sample(g, 1, false);
  snode* s2 = nodes.sample(g, 2, true);
  snode* a1 = nodes.above(1, s1, true);
  a1->add(s2);
  snode* a2 = nodes.above(2, a1, false);
  snode* r = nodes.above(3, a2, false);
  snode* s3 = nodes.sample(g, 3, false);
  snode* r2 = nodes.above(3, nodes.above(2, nodes.above(1, s3, false), false), false);

  EXPECT_EQ(s1->label(), 1);
  EXPECT_EQ(a1->label(), -1);
  EXPECT_EQ(a1->time(), 1);
  EXPECT_EQ(s1->up(), a1);
  EXPECT_EQ(s2->up(), a1);
  ASSERT_EQ(a1->ndesc(), 2);
  EXPECT_EQ(a1->desc(0), s1);
  EXPECT_EQ(a1->desc(1), s2);
  EXPECT_EQ(r->up(), nullptr);

  EXPECT_EQ(s1->up_n(0), s1);
  EXPECT_EQ(s1->up_n(1), a1);
  EXPECT_EQ(s1->up_n(2), a2);
  EXPECT_EQ(s1->up_n(3), r);
  EXPECT_EQ(a1->up_n(2), r);
  for (snode* n : {s1, a1, r}) {
    const int beyond = 3 - n->time() + 1;
    try {
      n->up_n(beyond);
      ADD_FAILURE() << "up_n(" << beyond << ") from time " << n->time() << " did not throw";
    } catch (const std::domain_error& e) {
      EXPECT_STREQ(e.what(), "Cannot go up here in up_n");
    }
  }

  EXPECT_EQ(s1->find_root(), r);
  EXPECT_EQ(r->find_root(), r);
  EXPECT_EQ(s3->find_root(), r2);

  EXPECT_EQ(s1->MROA(), a1);  // first outcrossed individual on the way up
  EXPECT_EQ(s2->MROA(), s2);  // an outcrossed sample is its own
  EXPECT_EQ(a2->MROA(), r);
  EXPECT_EQ(s3->MROA(), r2);  // selfed all the way: the root
}

TEST(SnodeWalks, EraseDescendent) {
  Nodes nodes;
  const genotype g = genotypeof({{0, 0}});
  snode* x = nodes.sample(g, 1, false);
  snode* y = nodes.sample(g, 2, false);
  snode* z = nodes.sample(g, 3, false);
  snode* w = nodes.sample(g, 4, false);
  snode* p = nodes.above(1, x, false);
  p->add(y);
  p->add(z);
  p->erasedescendent(w);  // not a descendant: nothing changes
  EXPECT_EQ(p->descendents(), (std::vector<snode*>{x, y, z}));
  p->add(y);
  p->erasedescendent(y);  // every occurrence goes, the others keep their order
  EXPECT_EQ(p->descendents(), (std::vector<snode*>{x, z}));
  EXPECT_EQ(y->up(), p);  // the removed node's link is left to the caller
  p->erasedescendent(x);
  EXPECT_EQ(p->descendents(), (std::vector<snode*>{z}));
}

// ---- Peeling ----------------------------------------------------------------------------

// time 1:      r                r
//              |               / \      (second tree: two samples)
// time 0:   s (S, A/B)   (S, A/B) (S, C/D)
TEST(SnodePeelWorked, PjoinImpossibleAndNeutral) {
  const popFreq pf = frequencies({{0.1, 0.2, 0.3, 0.4}});
  Nodes nodes;
  snode* s = nodes.sample(genotypeof({{0, 1}}), 1, false);
  snode* r = nodes.above(1, s, false);
  r->recursive_peel(pf);
  PeelVector cd(pf.alleles());
  cd.SelfingLeaf(genotypeof({{2, 3}}));
  EXPECT_EQ(r->pjoin(0.5, pf, cd), 0.0);
  EXPECT_EQ(r->lpjoin(0.5, pf, cd), -std::numeric_limits<double>::infinity());
  PeelVector ones;
  ones.allocate(pf.alleles(), 1.0);
  EXPECT_EQ(r->pjoin(0.5, pf, ones), 1.0);
  EXPECT_EQ(r->lpjoin(0.5, pf, ones), 0.0);
}

// One locus, q = (0.3, 0.7), a selfed sample under its root at time 1.
TEST(SnodePeelWorked, SelfedSampleUnderItsRoot) {
  const popFreq pf = frequencies({kQ});
  for (const auto& c :
       {std::make_pair(std::make_pair(0, 1), 0.14), std::make_pair(std::make_pair(1, 1), 0.63)}) {
    Nodes nodes;
    snode* r = nodes.above(1, nodes.sample(genotypeof({c.first}), 1, false), false);
    r->recursive_peel(pf);
    EXPECT_NEAR(psample(0.5, r->peel(), pf), c.second, 1e-15);
  }
}

// Selfed children that no parent genotype fits at locus 1 of two. The placement never lets
// incompatible lineages meet, so the full and the path peels call a zero product a fault of the
// code; the status and frequency moves, which may propose such a tree, are told it is impossible,
// at that locus only.
TEST(SnodePeel, IncompatibleChildrenAreAnInternalErrorOrAnImpossibleTree) {
  const popFreq pf = frequencies({{0.1, 0.2, 0.3, 0.4}, {0.5, 0.5}});
  Nodes nodes;
  snode* a = nodes.sample(genotypeof({{0, 1}, {0, 0}}), 1, false);
  snode* r = nodes.above(1, a, false);
  r->add(nodes.sample(genotypeof({{2, 3}, {0, 1}}), 2, false));
  auto internal = [](const std::function<void()>& peel) {
    try {
      peel();
      ADD_FAILURE() << "no exception";
    } catch (const internal_error& e) {
      EXPECT_NE(std::string(e.what()).find("(src/forest/snode.cpp:"), std::string::npos)
          << e.what();
    }
  };
  internal([&] { r->recursive_peel(pf); });
  internal([&] { a->peelpath(pf); });
  EXPECT_FALSE(r->retable(pf));
  EXPECT_FALSE(r->repeellocus(0, pf));
  EXPECT_TRUE(r->repeellocus(1, pf));
}

// Random trees of 1 to 4 generations against brute-force peeling: every node's tables and the
// root's founder probability.
TEST(SnodePeel, RandomTreesMatchBruteForce) {
  rng gen(31);
  for (int rep = 0; rep < 60; ++rep) {
    const popFreq pf = randomfrequencies(gen, 1 + rep % 5, 1, 1 + rep % 5);
    const int T = 1 + rep % 4;
    const Shape shape = randomtree(gen, T, 3, 0, pf);
    SCOPED_TRACE(testing::Message() << "rep " << rep << " T " << T);
    Nodes nodes;
    snode* root = build(nodes, shape, T);
    root->recursive_peel(pf);
    expectpeeled(root, shape, true, pf);
    for (double s : {0.0, 0.4, 0.95}) {
      const long double want = brutefounder(s, brutepeel(shape, true, pf), pf);
      EXPECT_NEAR(psample(s, root->peel(), pf), static_cast<double>(want),
                  1e-12 * static_cast<double>(want));
      EXPECT_NEAR(lpsample(s, root->peel(), pf), std::log(static_cast<double>(want)), 1e-12);
    }
  }
}

// Trees of a few hundred samples, whose tables fall far below the range of a double, keep their
// values through products and transitions.
// time 3:                r
//                      /   \         (1-2 nodes at time 2)
// time 2:        (1-2 nodes)  ...
// time 1:         ...   (1-3 nodes each)
// time 0:   150 samples under every time-1 node
TEST(SnodePeel, WideTreesKeepTheirValues) {
  rng gen(32);
  for (int rep = 0; rep < 4; ++rep) {
    const popFreq pf = randomfrequencies(gen, 10, 2, 4);
    const Shape shape = randomtree(gen, 3, 2, 150, pf);
    SCOPED_TRACE(testing::Message() << "rep " << rep);
    Nodes nodes;
    snode* root = build(nodes, shape, 3);
    root->recursive_peel(pf);
    expectpeeled(root, shape, true, pf);
    const long double want = brutefounder(0.6, brutepeel(shape, true, pf), pf);
    ASSERT_LT(want, 1e-308L);  // below the range of a double
    EXPECT_NEAR(lpsample(0.6, root->peel(), pf), static_cast<double>(std::log(want)),
                1e-12 * std::fabs(static_cast<double>(std::log(want))));
  }
}

// n selfed samples under one root at time 1:
// time 1:           r
//              /  / | \  \     (n samples)
// time 0:   s1 s2  ...   sn
// against a computation in log space: for each t a sum, per locus, over the root's genotype of
// its founder probability times the samples' probabilities, and a log-sum over t.
TEST(SnodePeel, StarTreeLogLikelihood) {
  rng gen(33);
  const int nloci = 10;
  for (int n : {60, 300}) {
    const popFreq pf = randomfrequencies(gen, nloci, 1, 4);
    Shape shape;
    shape.g = founder(gen, pf);
    for (int i = 0; i < n; ++i) {
      Shape c;
      c.g = offspring(gen, shape.g, false, pf);
      shape.kids.push_back(c);
    }
    Nodes nodes;
    snode* root = build(nodes, shape, 1);
    root->recursive_peel(pf);
    // Per locus and genotype g of the root: the samples' log probability and probability.
    std::vector<std::vector<double>> lkids(nloci), pkids(nloci);
    for (int l = 0; l < nloci; ++l) {
      const int A = pf.alleles(l);
      for (int i = 0; i < A; ++i) {
        for (int j = i; j < A; ++j) {
          double lp = 0, pp = 1;
          for (const Shape& c : shape.kids) {
            const double tr =
                static_cast<double>(transmit(i, j, c.g(l, 0), c.g(l, 1), false, pf[l]));
            lp += std::log(tr);
            pp *= tr;
          }
          lkids[l].push_back(lp);
          pkids[l].push_back(pp);
        }
      }
    }
    for (double s : {0.0, 0.3, 0.9}) {
      SCOPED_TRACE(testing::Message() << n << " samples, s " << s);
      std::vector<double> terms;  // log of the term of each t
      double plain = 0;           // the straightforward computation in doubles
      for (int t = 0; t <= 2000; ++t) {
        if (s == 0 && t > 0) break;
        const double y = std::ldexp(1.0, -t);  // 1 - F, F the founder's inbreeding
        double lterm = std::log(1 - s) + (t > 0 ? t * std::log(s) : 0.0);
        double pterm = (1 - s) * std::pow(s, t);
        for (int l = 0; l < nloci; ++l) {
          const std::vector<double>& q = pf[l];
          const int A = pf.alleles(l);
          std::vector<double> lg;  // log of P_t(g) prod_samples P(sample | g)
          double plocus = 0;
          int k = 0;
          for (int i = 0; i < A; ++i) {
            for (int j = i; j < A; ++j, ++k) {
              const double lprior = i == j ? std::log(q[i]) + std::log1p(-y * (1 - q[i]))
                                           : std::log(2 * q[i] * q[j]) - t * std::log(2.0);
              const double lp = lprior + lkids[l][k];
              if (lp > -std::numeric_limits<double>::infinity()) lg.push_back(lp);
              plocus += std::exp(lprior) * pkids[l][k];
            }
          }
          ASSERT_FALSE(lg.empty());
          const double mx = *std::max_element(lg.begin(), lg.end());
          double sum = 0;
          for (double v : lg)
            sum += std::exp(v - mx);
          lterm += mx + std::log(sum);
          pterm *= plocus;
        }
        terms.push_back(lterm);
        plain += pterm;
      }
      const double mx = *std::max_element(terms.begin(), terms.end());
      double sum = 0;
      for (double v : terms)
        sum += std::exp(v - mx);
      const double want = mx + std::log(sum);
      const double got = lpsample(s, root->peel(), pf);
      ASSERT_TRUE(std::isfinite(got));
      EXPECT_NEAR(got, want, 1e-12 * std::fabs(want));
      if (n == 300) {
        EXPECT_EQ(plain, 0.0);  // the straightforward product underflows
      }
    }
  }
}

// pjoin against the tree re-peeled with the new lineage actually attached: the ratio of the two
// founder probabilities.
//
//          node (time t)                         node
//          /  |                                 /  |   \     (h: the statuses)
//       ...  ...          + lineage =>       ...  ...  a_{t-1} (h)
//                                                        |
//                                                       ...
//                                                        |
//                                                      sample (h)
TEST(SnodePjoin, MatchesRepeelingWithTheLineageAttached) {
  rng gen(34);
  int checked = 0, underflowing = 0;
  for (int rep = 0; rep < 40; ++rep) {
    const bool wide = rep % 4 == 3;
    const popFreq pf =
        wide ? randomfrequencies(gen, 10, 2, 4) : randomfrequencies(gen, 1 + rep % 5, 1, 4);
    const int T = wide ? 3 : 1 + rep % 4;
    const Shape shape = randomtree(gen, T, wide ? 2 : 3, wide ? 150 : 0, pf);
    Nodes nodes;
    std::vector<snode*> order;
    build(nodes, shape, T, &order)->recursive_peel(pf);
    // The shapes in preorder, with their times.
    std::vector<std::pair<const Shape*, int>> shapes;
    std::vector<std::pair<const Shape*, int>> stack = {{&shape, T}};
    while (!stack.empty()) {
      const std::pair<const Shape*, int> top = stack.back();
      stack.pop_back();
      shapes.push_back(top);
      for (auto it = top.first->kids.rbegin(); it != top.first->kids.rend(); ++it)
        stack.push_back({&*it, top.second - 1});
    }
    ASSERT_EQ(shapes.size(), order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      const int t = shapes[k].second;
      if (t == 0 || (wide && gen.rint(4) != 0)) continue;
      const double s = 0.15 + 0.7 * (gen.rint(2));
      // The lineage: statuses from the sample (time 0) up to time t - 1, genotypes simulated
      // down from the joined individual.
      std::vector<bool> oc(t);
      for (int i = 0; i < t; ++i)
        oc[i] = gen.rint(2) == 0;
      std::vector<genotype> g(t + 1);
      g[t] = shapes[k].first->g;
      for (int i = t - 1; i >= 0; --i)
        g[i] = offspring(gen, g[i + 1], oc[i], pf);
      PeelVector pv(pf.alleles());
      if (oc[0]) {
        pv.OutcrossLeaf(g[0], pf);
      } else {
        pv.SelfingLeaf(g[0]);
      }
      for (int i = 1; i < t; ++i) {
        PeelVector below(pv);
        if (oc[i]) {
          pv.OutcrossNode(below, pf);
        } else {
          pv.SelfingNode(below);
        }
      }
      const double got = order[k]->pjoin(s, pf, pv);
      const double lgot = order[k]->lpjoin(s, pf, pv);

      Nodes copy;
      std::vector<snode*> corder;
      snode* croot = build(copy, shape, T, &corder);
      croot->recursive_peel(pf);
      const double before = lpsample(s, croot->peel(), pf);
      const double pbefore = psample(s, croot->peel(), pf);
      snode* top = copy.sample(g[0], 1000, oc[0]);
      for (int i = 1; i < t; ++i)
        top = copy.above(i, top, oc[i]);
      corder[k]->add(top);
      croot->recursive_peel(pf);
      const double after = lpsample(s, croot->peel(), pf);
      SCOPED_TRACE(testing::Message() << "rep " << rep << " node " << k << " time " << t);
      EXPECT_NEAR(lgot, after - before, 1e-11 * std::max(1.0, std::fabs(before)));
      if (!wide) {
        const double ratio = psample(s, croot->peel(), pf) / pbefore;
        EXPECT_NEAR(got, ratio, 1e-11 * ratio);
      } else {
        EXPECT_NEAR(got, std::exp(after - before), 1e-9 * std::exp(after - before));
        underflowing += pbefore == 0;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
  EXPECT_GT(underflowing, 3);  // trees whose founder probability is below the range of a double
}

// After a sample is detached, fixProbVector makes every table on the way up the product of its
// descendants' tables, and re-peeling the root gives the tree as if freshly built without it.
//
// time 3:         r                         r
//               / ...                     / ...
// time 2:     a2                        a2
//            / ...         =>          / ...
// time 1:   a1                        a1
//          / | \                     /  \     (a1 at time 1)
// time 0:  x  y  z                   x   z      (y detached)
TEST(SnodeFixProbVector, ProductsUpToTheRootThenRepeel) {
  rng gen(35);
  for (int rep = 0; rep < 30; ++rep) {
    const popFreq pf = randomfrequencies(gen, 1 + rep % 4, 1, 4);
    const int T = 1 + rep % 4;
    Shape shape = randomtree(gen, T, 3, 0, pf);
    // Leftmost path down to time 1; that node gets at least two samples.
    Shape* low = &shape;
    for (int t = T; t > 1; --t)
      low = &low->kids[0];
    while (low->kids.size() < 2) {
      Shape c;
      c.oc = gen.rint(2) == 0;
      c.g = offspring(gen, low->g, c.oc, pf);
      low->kids.push_back(c);
    }
    const std::size_t gone = gen.rint(low->kids.size());
    SCOPED_TRACE(testing::Message() << "rep " << rep << " T " << T << " removing " << gone);

    Nodes nodes;
    snode* root = build(nodes, shape, T);
    root->recursive_peel(pf);
    snode* a1 = root;
    for (int t = T; t > 1; --t)
      a1 = a1->desc(0);
    a1->erasedescendent(a1->desc(static_cast<int>(gone)));
    a1->fixProbVector();
    for (snode* n = a1; n != nullptr; n = n->up()) {
      PeelVector want(n->desc(0)->peel());
      for (int i = 1; i < n->ndesc(); ++i)
        want.multiply(n->desc(i)->peel());
      for (int l = 0; l < pf.nloci(); ++l) {
        const int A = pf.alleles(l);
        for (int i = 0; i < A; ++i) {
          for (int j = i; j < A; ++j)
            EXPECT_EQ(n->peel().pv[l].value(i, j), want.pv[l].value(i, j)) << "time " << n->time();
        }
      }
    }
    root->recursive_peel(pf);

    low->kids.erase(low->kids.begin() + static_cast<long>(gone));
    Nodes fresh;
    snode* froot = build(fresh, shape, T);
    froot->recursive_peel(pf);
    expectsametables(root, froot);
    EXPECT_EQ(lpsample(0.5, root->peel(), pf), lpsample(0.5, froot->peel(), pf));
  }
}
