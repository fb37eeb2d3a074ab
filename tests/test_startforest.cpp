// The starting forest of data sets too large to weigh every position for every individual: each
// individual founds a tree of its own, its selfing history drawn from the new trees' weights.
#include <gtest/gtest.h>

#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/forestcheck.h"
#include "forest/mpforest.h"
#include "prob/random.h"
#include "support/testutil.h"

// Ordinary data sets weigh every position (their forests stay what they were); a hundred
// thousand individuals, or a hundred thousand loci, do not.
TEST(StartForest, WhichDataSetsWeighEveryPosition) {
  struct Case {
    int n, T, loci;
    bool every;
  } cases[] = {
      {40, 5, 8, true},        {100, 5, 64, true},    {100, 5, 10000, true}, {1000, 5, 300, true},
      {100, 5, 100000, false}, {100000, 1, 3, false}, {20000, 5, 3, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mpforest::weighseverypositionatstart(c.n, c.T, c.loci), c.every)
        << c.n << " individuals, T " << c.T << ", " << c.loci << " loci";
  }
}

// 400 copies of one individual (heterozygous at one locus, homozygous at the other), T = 2: every
// individual is a tree of its own, the tables are current, and the histories are drawn in
// proportion to the new trees' weights of the straightforward computation (chi-square, a false
// alarm at p < 1e-4).
TEST(StartForest, OwnTreesDrawTheirHistoriesFromTheNewTreesWeights) {
  const popFreq pf = testutil::frequencies({{0.3, 0.7}, {0.6, 0.4}});
  const genotype g = testutil::genotypeof({{0, 1}, {1, 1}});
  const int n = 400, T = 2;
  const double s = 0.6;
  const std::vector<genotype> d(n, g);
  rng r(61);
  int placed = 0;
  const placementprogress progress = [&placed, n](int i, int total) {
    EXPECT_EQ(i, placed + 1);
    EXPECT_EQ(total, n);
    placed = i;
  };
  mpforest f(d, s, n, T, pf, r, &progress, false);
  EXPECT_EQ(placed, n);
  ASSERT_EQ(checkforest(f), "");
  EXPECT_EQ(f.nroots(), n);
  const double stored = f.peel(s, pf, false);
  EXPECT_NEAR(f.peel(s, pf, true), stored, 1e-12 * std::fabs(stored));

  const mpforest empty(T);
  const std::vector<double> w = empty.calculateP_direct(g, s, n, T, pf);
  ASSERT_EQ(w.size(), 4u);
  double total = 0;
  for (double x : w)
    total += x;
  std::vector<double> prob(4), counts(4, 0.0);
  for (int h = 0; h < 4; ++h)
    prob[h] = w[h] / total;
  // History h: the sample's status in the high bit, its parent's (time 1) in the low bit.
  for (const snode* sample : f.samples()) {
    ASSERT_EQ(sample->up()->up()->up(), nullptr);
    counts[(sample->outcrossed() ? 2 : 0) + (sample->up()->outcrossed() ? 1 : 0)] += 1;
  }
  EXPECT_GT(testutil::chisquare_p(counts, prob), 1e-4);
}
