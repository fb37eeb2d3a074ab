// The fast placement weights (outside tables, joins over all histories at once, the O(A^2)
// outcrossing transition) against the straightforward computation that peels every joined
// lineage up to its root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/mpforest.h"
#include "moves/gibbs.h"
#include "peel/founder.h"
#include "prob/random.h"

namespace {

popFreq randomfreqs(int loci, int maxalleles, rng& r) {
  std::ostringstream text;
  text.precision(17);
  for (int l = 0; l < loci; ++l) {
    const int A = 1 + static_cast<int>(r.rint(maxalleles));
    std::vector<double> q(A);
    double sum = 0;
    for (double& x : q)
      sum += x = 0.05 + r();
    // Sums a little off one, as the frequencies file allows.
    for (double x : q)
      text << x / sum * (1 + 1e-9 * (r() - 0.5)) << " ";
    text << "\n";
  }
  std::istringstream in(text.str());
  return popFreq(in);
}

// Genotypes of related individuals: a few families, each a parent genotype copied with
// occasional changes, some loci missing.
std::vector<genotype> families(int n, const popFreq& pf, rng& r) {
  std::vector<genotype> d;
  genotype parent(pf.nloci());
  for (int i = 0; i < n; ++i) {
    if (i % 4 == 0) {
      for (int l = 0; l < pf.nloci(); ++l) {
        parent(l, 0) = static_cast<gtype>(r.rint(pf.alleles(l)));
        parent(l, 1) = static_cast<gtype>(r.rint(pf.alleles(l)));
      }
    }
    genotype g = parent;
    for (int l = 0; l < pf.nloci(); ++l) {
      if (r() < 0.2) g(l, static_cast<int>(r.rint(2))) = static_cast<gtype>(r.rint(pf.alleles(l)));
      if (r() < 0.05) g(l, 0) = -1;
    }
    d.push_back(g);
  }
  return d;
}

// Every weight of calculateP against calculateP_direct: zero where it is zero, else within 1e-12
// relative. Returns the number of positive weights.
int expectsameweights(const std::vector<double>& fast, const std::vector<double>& direct) {
  EXPECT_EQ(fast.size(), direct.size());
  int positive = 0;
  for (std::size_t q = 0; q < fast.size() && q < direct.size(); ++q) {
    if (direct[q] == 0) {
      EXPECT_EQ(fast[q], 0.0) << "position " << q;
    } else {
      ++positive;
      EXPECT_NEAR(fast[q] / direct[q], 1.0, 1e-12) << "position " << q;
    }
  }
  return positive;
}

}  // namespace

TEST(Placement, FastWeightsEqualTheStraightforwardOnes) {
  int compared = 0, positive = 0;
  for (unsigned long seed = 1; seed <= 14; ++seed) {
    rng r(seed);
    const int T = 1 + static_cast<int>(seed % 7);
    const popFreq pf = randomfreqs(2 + static_cast<int>(r.rint(6)), 7, r);
    const std::vector<genotype> d = families(8 + static_cast<int>(r.rint(20)), pf, r);
    const double s = 0.1 + 0.8 * r(), N = d.size() + 5 + 40 * r();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", T " + std::to_string(T));
    mpforest f(d, s, static_cast<int>(N + 0.5), T, pf, r);
    for (int step = 0; step < 15; ++step) {
      gibbs_sample(forestedit(f), N, s, pf, r);
      const genotype& g = d[r.rint(d.size())];
      const std::vector<double> fast = f.calculateP(g, s, N, T, pf);
      positive += expectsameweights(fast, f.calculateP_direct(g, s, N, T, pf));
      compared += static_cast<int>(fast.size());
    }
  }
  EXPECT_GT(positive, compared / 10);
}

TEST(Placement, FastWeightsOfLargeTreesWhoseProbabilitiesUnderflow) {
  // Eighty individuals of one genotype joined under one root at T = 3 (statuses drawn at random):
  // the tree's probability is far below the range of a double, so its tables are rescaled, and the
  // weights must still agree, one history at a time and by classes.
  rng r(3);
  const popFreq pf = randomfreqs(16, 6, r);
  const std::vector<genotype> d(80, families(1, pf, r)[0]);
  mpforest f(3);
  f.insertsample(new snode(d[0], 1), availInfo(3, -1, SelfingHistory(0)))->recursive_peel(pf);
  for (int i = 1; i < 80; ++i) {
    f.insertsample(new snode(d[i], i + 1), availInfo(3, 0, SelfingHistory(r.rint(8))))
        ->recursive_peel(pf);
  }
  const double s = 0.7, N = 100;
  ASSERT_LT(lpsample(s, f.nodesat(3)[0]->peel(), pf), -745.0) << "the tree is not that unlikely";
  for (int classes : {0, 1}) {
    f.placeclassesfrom(classes);
    for (int i = 0; i < 4; ++i) {
      expectsameweights(f.calculateP(d[i], s, N, 3, pf), f.calculateP_direct(d[i], s, N, 3, pf));
    }
  }
}

TEST(Placement, FastWeightsWithMoreLociThanTheFourLaneForm) {
  // 70 loci: the founder probabilities of the joins are taken one at a time (of the histories
  // one by one, and of the classes).
  rng r(5);
  const popFreq pf = randomfreqs(70, 4, r);
  const std::vector<genotype> d = families(10, pf, r);
  const double s = 0.4, N = 30;
  mpforest f(d, s, 30, 3, pf, r);
  for (int step = 0; step < 5; ++step) {
    gibbs_sample(forestedit(f), N, s, pf, r);
    const genotype& g = d[r.rint(d.size())];
    f.placeclassesfrom(step % 2);  // one by one, and by classes
    expectsameweights(f.calculateP(g, s, N, 3, pf), f.calculateP_direct(g, s, N, 3, pf));
  }
}

// Weighing the histories by classes (j selfed individuals below the first outcrossed one, k
// outcrossed ones) gives every history's weight: against the weights one history at a time and
// against the straightforward peel of each, at every depth and with the classes from every
// generation, on forests grown by Gibbs steps (with missing loci, and with null alleles).
TEST(Placement, WeightsByClassesEqualTheWeightsOfEachHistory) {
  struct fixture {
    int T, from;
    bool nulls;
  };
  const fixture cases[] = {{1, 1, false}, {3, 1, false}, {4, 2, false}, {5, 3, false},
                           {6, 4, true},  {8, 5, false}, {8, 1, true},  {10, 6, false}};
  int compared = 0, positive = 0;
  unsigned long seed = 40;
  for (const fixture& fx : cases) {
    rng r(++seed);
    popFreq pf = randomfreqs(2 + static_cast<int>(r.rint(7)), 7, r);
    if (fx.nulls) {
      pf =
          pf.withnulls(std::vector<double>(pf.nloci(), 0.15), std::vector<double>(pf.nloci(), 0.1));
    }
    const std::vector<genotype> d = families(10 + static_cast<int>(r.rint(15)), pf, r);
    const double s = 0.1 + 0.8 * r(), N = d.size() + 5 + 40 * r();
    SCOPED_TRACE("T " + std::to_string(fx.T) + ", classes from " + std::to_string(fx.from));
    mpforest f(d, s, static_cast<int>(N + 0.5), fx.T, pf, r);
    for (int step = 0; step < 6; ++step) {
      gibbs_sample(forestedit(f), N, s, pf, r);
      const genotype& g = d[r.rint(d.size())];
      f.placeclassesfrom(0);
      const std::vector<double> each = f.calculateP(g, s, N, fx.T, pf);
      f.placeclassesfrom(fx.from);
      const std::vector<double> classes = f.calculateP(g, s, N, fx.T, pf);
      positive += expectsameweights(classes, each);
      if (fx.T <= 6) expectsameweights(classes, f.calculateP_direct(g, s, N, fx.T, pf));
      compared += static_cast<int>(classes.size());
    }
  }
  EXPECT_GT(positive, compared / 10);
}
