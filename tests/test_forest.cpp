// The forest: insertion and removal, its prior, the placement weights against the prior and
// likelihood recomputed over the whole forest, the moves' bookkeeping, and the sampler's
// stationary law on a case small enough to enumerate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/availableMap.h"
#include "forest/forestcheck.h"
#include "forest/mpforest.h"
#include "forest/nodelists.h"
#include "moves/addremove.h"
#include "moves/gibbs.h"
#include "prob/random.h"
#include "prob/util.h"
#include "support/testutil.h"

using testutil::parsefrequencies;
using testutil::parsegenotypes;
using testutil::randomgenotypes;

namespace {

// Groups of a partition renumbered by first appearance, so that two partitions describing the
// same groups compare equal.
std::vector<int> canonical(const std::vector<int>& pt) {
  std::map<int, int> renumber;
  std::vector<int> out;
  for (int v : pt) {
    auto it = renumber.emplace(v, static_cast<int>(renumber.size()) + 1).first;
    out.push_back(it->second);
  }
  return out;
}

double logposterior(mpforest& f, double s, double N, int T, const popFreq& pf) {
  return f.peel(s, pf, false) + f.lprobtrees(s, N, T);
}

}  // namespace

TEST(Forest, InsertIntoEmptyForestAndRemove) {
  // One sample founding a tree with history 101 (T = 3):
  //   root(t3) <- a2(t2, outcrossed) <- a1(t1, selfed) <- sample(t0, outcrossed)
  mpforest f(3);
  snode* samp = new snode(genotype(1), 1);
  snode* root = f.insertsample(samp, availInfo(3, -1, SelfingHistory(5)));
  EXPECT_EQ(root->time(), 3);
  EXPECT_FALSE(root->outcrossed());
  EXPECT_TRUE(samp->outcrossed());
  EXPECT_FALSE(samp->up()->outcrossed());
  EXPECT_TRUE(samp->up_n(2)->outcrossed());
  EXPECT_EQ(samp->up_n(3), root);
  EXPECT_EQ(f.nroots(), 1);
  EXPECT_EQ(f.minN(), 1);
  EXPECT_EQ(checkforest(f), "");

  availInfo AI;
  EXPECT_EQ(f.remove_last_sample(AI), nullptr);
  EXPECT_EQ(AI, availInfo(3, -1, SelfingHistory(5)));
  for (int t = 1; t <= 3; ++t)
    EXPECT_TRUE(f.nodesat(t).empty());
  EXPECT_TRUE(f.ancestorlist().empty());
  EXPECT_EQ(f.nsamples(), 0);
  delete samp;
}

TEST(Forest, RemovingOneOfTwoSiblingsAndPuttingItBack) {
  // Two samples joined at one node of time 1 under a root at time 2:
  //   root(t2) <- n1(t1) <- {s1, s2}
  const popFreq pf = parsefrequencies("0.3 0.7\n");
  mpforest f(2);
  std::vector<genotype> d = parsegenotypes("A/B\nB/B\n");
  snode* s1 = new snode(d[0], 1);
  snode* s2 = new snode(d[1], 2);
  f.insertsample(s1, availInfo(2, -1, SelfingHistory(0)))->recursive_peel(pf);
  f.insertsample(s2, availInfo(1, 0, SelfingHistory(1)))->recursive_peel(pf);
  EXPECT_EQ(checkforest(f), "");
  const double before = logposterior(f, 0.4, 10, 2, pf);
  const std::vector<int> part = f.partition(-1), mroa = f.partitionMROA();

  availInfo AI;
  snode* rt = f.remove_last_sample(AI);
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(AI, availInfo(1, 0, SelfingHistory(1)));
  EXPECT_EQ(f.nodesat(1).size(), 1u);
  EXPECT_EQ(f.nodesat(1)[0]->ndesc(), 1);
  rt->recursive_peel(pf);

  f.insertsample(s2, AI)->recursive_peel(pf);
  EXPECT_EQ(checkforest(f), "");
  EXPECT_EQ(f.partition(-1), part);
  EXPECT_EQ(f.partitionMROA(), mroa);
  EXPECT_NEAR(logposterior(f, 0.4, 10, 2, pf), before, 1e-12);
}

TEST(Forest, MatchLastAndKeepFirstCopy) {
  // matchLast(0, (x, y)) on the list (y, z, x, w) gives (w, z, x, y).
  mpforest f(1);
  std::vector<snode*> s;
  for (int i = 0; i < 4; ++i) {
    s.push_back(new snode(genotype(1), i + 1));
    f.insertsample(s.back(), availInfo(1, -1, SelfingHistory(0)));
  }
  std::vector<snode*> roots = f.nodesat(1);  // creation order: y, z, x, w
  snode *y = roots[0], *z = roots[1], *x = roots[2], *w = roots[3];
  f.matchLast(0, {x, y});
  EXPECT_EQ(f.nodesat(1), (std::vector<snode*>{w, z, x, y}));

  std::vector<char> v = {'a', 'b', 'a', 'a', 'c', 'b'};
  keep_first_copy(v);
  EXPECT_EQ(v, (std::vector<char>{'a', 'b', 'c'}));
}

TEST(Forest, TreePriorClosedForms) {
  // One sample, T = 1, one root: the ancestry term is lnG(N+1) - lnG(N) - ln N = 0.
  mpforest one(1);
  snode* s = new snode(genotype(1), 1);
  one.insertsample(s, availInfo(1, -1, SelfingHistory(0)));  // selfed sample
  EXPECT_NEAR(one.lprobtrees(0.3, 10, 1), std::log(0.3), 1e-9);

  // Three samples in two trees, T = 1, N = 10, one sample outcrossed:
  // ln(10 * 9 / 10^3) + 2 ln 0.3 + ln 0.7.
  mpforest three(1);
  three.insertsample(new snode(genotype(1), 1), availInfo(1, -1, SelfingHistory(0)));
  three.insertsample(new snode(genotype(1), 2), availInfo(1, 0, SelfingHistory(1)));
  three.insertsample(new snode(genotype(1), 3), availInfo(1, -1, SelfingHistory(0)));
  EXPECT_NEAR(three.lprobtrees(0.3, 10, 1), std::log(0.09 * 0.3 * 0.3 * 0.7), 1e-9);
  // N is rounded half upward.
  EXPECT_DOUBLE_EQ(three.lprobtrees(0.3, 4.5, 1), three.lprobtrees(0.3, 5, 1));
  EXPECT_DOUBLE_EQ(three.lprobtrees(0.3, 4.49, 1), three.lprobtrees(0.3, 4, 1));
  // With every sample outcrossed, s = 0 leaves only the ancestry term.
  mpforest outbred(1);
  outbred.insertsample(new snode(genotype(1), 1), availInfo(1, -1, SelfingHistory(1)));
  EXPECT_NEAR(outbred.lprobtrees(0.0, 10, 1), 0.0, 1e-9);
}

// Four trees need four parents at time 1: ln(N! / (N - 4)!) - 4 ln N + 4 ln s from N = 4 on, and
// no chance at all (-inf, not NaN) below, where the log-scale proposal of N may land.
TEST(Forest, TreePriorBelowTheMinimumNIsMinusInfinity) {
  mpforest four(2);
  for (int i = 1; i <= 4; ++i) {
    four.insertsample(new snode(genotype(1), i), availInfo(2, -1, SelfingHistory(0)));
  }
  ASSERT_EQ(four.minN(), 4);
  const double s = 0.3;
  for (double N : {4.0, 4.2, 5.0, 7.6, 1e6}) {
    SCOPED_TRACE(N);
    const double n = std::floor(N + 0.5);
    const double want =
        2 * (std::lgamma(n + 1) - std::lgamma(n - 3) - 4 * std::log(n)) + 8 * std::log(s);
    EXPECT_NEAR(four.lprobtrees(s, N, 2), want, 1e-9 * std::max(1.0, std::fabs(want)));
  }
  for (double N : {3.49, 3.0, 2.0, 1.0, 0.49, 0.0, -2.0}) {
    SCOPED_TRACE(N);
    EXPECT_EQ(four.lprobtrees(s, N, 2), -std::numeric_limits<double>::infinity());
  }
}

TEST(Forest, PartitionsFollowTheTrees) {
  // Roots r1, r2, r3 (T = 1); samples 1 and 3 in r1, 2 in r3, 4 in r2; all selfed.
  mpforest f(1);
  f.insertsample(new snode(genotype(1), 1), availInfo(1, -1, SelfingHistory(0)));
  f.insertsample(new snode(genotype(1), 4), availInfo(1, -1, SelfingHistory(0)));
  f.insertsample(new snode(genotype(1), 2), availInfo(1, -1, SelfingHistory(0)));
  f.insertsample(new snode(genotype(1), 3), availInfo(1, 0, SelfingHistory(0)));
  EXPECT_EQ(f.partition(-1), (std::vector<int>{1, 3, 1, 2}));
  // Nothing outcrossed: the MROA groups are the trees.
  std::vector<int> bytree = f.partition(-1), bymroa = f.partitionMROA();
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(bytree[i] == bytree[j], bymroa[i] == bymroa[j]);
  }
}

TEST(Forest, PlacementWeightsEqualPriorTimesLikelihoodRatio) {
  // For every position: insert there, recompute the whole forest's log prior and likelihood, and
  // compare exp(after - before) with the weight.
  const popFreq pf = parsefrequencies("0.2 0.3 0.5\n0.6 0.4\n0.1 0.2 0.3 0.4\n");
  for (int T = 1; T <= 3; ++T) {
    for (unsigned long seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("T = " + std::to_string(T) + ", seed = " + std::to_string(seed));
      rng r(seed);
      const double s = 0.35, N = 6.4;
      std::vector<genotype> d = randomgenotypes(r, 5, pf.alleles());
      mpforest f(d, s, static_cast<int>(N + 0.5), T, pf, r);
      for (int i = 0; i < 5; ++i)
        gibbs_sample(forestedit(f), N, s, pf, r);
      const genotype g = randomgenotypes(r, 1, pf.alleles())[0];

      const std::vector<double> p = f.calculateP(g, s, N, T, pf);
      const availableMap am(f);
      ASSERT_EQ(static_cast<int>(p.size()), am.length());
      const double before = logposterior(f, s, N, T, pf);
      int positive = 0;
      for (int q = 0; q < am.length(); ++q) {
        const availInfo a = am.at(q);
        ASSERT_EQ(am.pos(a), q);
        // A zero weight is an impossible tree, which cannot be peeled.
        if (p[q] == 0) continue;
        ++positive;
        snode* samp = new snode(g, 6);
        f.insertsample(samp, a)->recursive_peel(pf);
        const double after = logposterior(f, s, N, T, pf);
        EXPECT_NEAR(p[q] / std::exp(after - before), 1.0, 1e-8) << "position " << q;
        availInfo back;
        snode* rt = f.remove_last_sample(back);
        EXPECT_EQ(back, a);
        if (rt != nullptr) rt->recursive_peel(pf);
        delete samp;
      }
      EXPECT_GT(positive, am.length() / 4);
      EXPECT_EQ(checkforest(f), "");
    }
  }
}

TEST(Forest, PlacementWeightEdgeCases) {
  const popFreq pf = parsefrequencies("0.3 0.7\n");
  const genotype ab = parsegenotypes("A/B\n")[0];
  // Empty forest, T = 1: (0.07, 0.21) for a heterozygote with s = 0.5.
  {
    mpforest f(1);
    const std::vector<double> p = f.calculateP(ab, 0.5, 10, 1, pf);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_NEAR(p[0], 0.07, 1e-12);
    EXPECT_NEAR(p[1], 0.21, 1e-12);
  }
  // T = 1 with r roots: 2 + 2r weights; the new-tree factor is 1 - r/N; s = 0 removes every
  // selfed history.
  {
    mpforest f(1);
    for (int i = 0; i < 3; ++i) {
      f.insertsample(new snode(ab, i + 1), availInfo(1, -1, SelfingHistory(1)))->recursive_peel(pf);
    }
    const std::vector<double> p = f.calculateP(ab, 0.0, 10, 1, pf);
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ(p[0], 0.0);
    EXPECT_NEAR(p[1], 0.42 * (1 - 3.0 / 10), 1e-12);
    for (int w = 0; w < 3; ++w)
      EXPECT_EQ(p[2 + 2 * w], 0.0);
    // N = 7.5 is used as 8 and 7.49 as 7.
    EXPECT_DOUBLE_EQ(f.calculateP(ab, 0.3, 7.5, 1, pf)[1], f.calculateP(ab, 0.3, 8, 1, pf)[1]);
    EXPECT_DOUBLE_EQ(f.calculateP(ab, 0.3, 7.49, 1, pf)[1], f.calculateP(ab, 0.3, 7, 1, pf)[1]);
  }
  // A population used up one generation back: only joins at time 1 remain.
  {
    mpforest f(2);
    f.insertsample(new snode(ab, 1), availInfo(2, -1, SelfingHistory(2)))->recursive_peel(pf);
    f.insertsample(new snode(ab, 2), availInfo(2, -1, SelfingHistory(2)))->recursive_peel(pf);
    const std::vector<double> p = f.calculateP(ab, 0.4, 2, 2, pf);  // N = nodes at time 1
    const availableMap am(f);
    for (int q = 0; q < am.length(); ++q) {
      if (am.at(q).generation() == 1) {
        EXPECT_GT(p[q], 0.0) << q;
      } else {
        EXPECT_EQ(p[q], 0.0) << q;
      }
    }
  }
}

TEST(Forest, MovesKeepTheForestConsistent) {
  // Random sequences of Gibbs steps and add/remove moves, checked after every move. A rejected or
  // failed move must give back the old log posterior and the same groups.
  const popFreq pf = parsefrequencies("0.25 0.25 0.5\n0.5 0.5\n0.4 0.1 0.1 0.4\n");
  for (int T = 1; T <= 5; ++T) {
    for (unsigned long seed = 11; seed <= 13; ++seed) {
      SCOPED_TRACE("T = " + std::to_string(T) + ", seed = " + std::to_string(seed));
      rng r(seed);
      const int n = 7;
      const double s = 0.6, N = 9;
      std::vector<genotype> d = randomgenotypes(r, n, pf.alleles());
      mpforest f(d, s, static_cast<int>(N), T, pf, r);
      ASSERT_EQ(checkforest(f), "");
      for (int step = 0; step < 60; ++step) {
        f.reorder(r);
        if (step % 3 == 0) {
          gibbs_sample(forestedit(f), N, s, pf, r);
        } else {
          const int kk = static_cast<int>(r.rint(n + 1));
          const double before = logposterior(f, s, N, T, pf);
          const std::vector<int> part = canonical(f.partition(-1));
          const std::vector<int> mroa = canonical(f.partitionMROA());
          const std::vector<snode*> order = f.samples();
          const bool accepted = metro_addremove(forestedit(f), kk, N, s, pf, r);
          EXPECT_EQ(f.samples(), order) << "the sample order survives the move";
          if (!accepted) {
            EXPECT_NEAR(logposterior(f, s, N, T, pf), before, 1e-9 * std::fabs(before));
            EXPECT_EQ(canonical(f.partition(-1)), part);
            EXPECT_EQ(canonical(f.partitionMROA()), mroa);
          }
        }
        ASSERT_EQ(checkforest(f), "") << "after step " << step;
        // The stored tables are those of a fresh peel.
        const double stored = f.peel(s, pf, false);
        EXPECT_NEAR(f.peel(s, pf, true), stored, 1e-9 * std::fabs(stored));
      }
    }
  }
}

TEST(Forest, AddRemoveOfNothingDrawsOneUniformAndOfEverythingRebuilds) {
  const popFreq pf = parsefrequencies("0.5 0.5\n0.3 0.7\n");
  rng r(5), twin(5);
  std::vector<genotype> d = randomgenotypes(r, 4, pf.alleles());
  randomgenotypes(twin, 4, pf.alleles());
  mpforest f(d, 0.5, 10, 3, pf, r);
  mpforest g(d, 0.5, 10, 3, pf, twin);
  EXPECT_TRUE(metro_addremove(forestedit(f), 0, 10, 0.5, pf, r));
  twin();
  EXPECT_EQ(r(), twin());

  for (int i = 0; i < 20; ++i) {
    metro_addremove(forestedit(f), f.nsamples(), 10, 0.5, pf, r);
    ASSERT_EQ(checkforest(f), "");
    EXPECT_EQ(f.nsamples(), 4);
  }
}

namespace {

// Stirling numbers of the second kind S(n, k) for small n.
double stirling2(int n, int k) {
  if (n == 0 && k == 0) return 1;
  if (n == 0 || k == 0) return 0;
  return k * stirling2(n - 1, k) + stirling2(n - 1, k - 1);
}

// N (N - 1) ... (N - k + 1) / N^m: the probability that m lineages choosing parents uniformly
// among N fall into one given set partition with k blocks.
double partitionprob(double N, int k, int m) {
  double p = 1;
  for (int i = 0; i < k; ++i)
    p *= (N - i) / N;
  return p * std::pow(N, k - m);
}

// Chi-square statistic of observed counts against expected probabilities.
double chisquare(const std::vector<double>& observed, const std::vector<double>& prob) {
  const double total = std::accumulate(observed.begin(), observed.end(), 0.0);
  double x = 0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    const double e = total * prob[i];
    if (e > 0) x += (observed[i] - e) * (observed[i] - e) / e;
  }
  return x;
}

}  // namespace

TEST(Forest, SamplerDrawsForestsFromThePriorWhenTheDataSayNothing) {
  // One locus with a single allele: every forest has likelihood one, so Gibbs steps and add/remove
  // moves must visit forests in proportion to their prior. For three individuals the law of the
  // number of trees follows from the set partitions at each generation:
  //   T = 1: P(k) = S(3, k) (N)_k / N^3
  //   T = 2: P(k2) = sum_k1 S(3, k1) (N)_k1 / N^3 * S(k1, k2) (N)_k2 / N^k1
  // and each sample's status is selfed with probability s independently of the trees.
  const popFreq pf = parsefrequencies("1\n");
  const std::vector<genotype> d = parsegenotypes("A/A\nA/A\nA/A\n");
  const double s = 0.3, N = 4;
  for (int T = 1; T <= 2; ++T) {
    SCOPED_TRACE("T = " + std::to_string(T));
    std::vector<double> ptrees(4, 0.0);
    for (int k1 = 1; k1 <= 3; ++k1) {
      const double p1 = stirling2(3, k1) * partitionprob(N, k1, 3);
      if (T == 1) {
        ptrees[k1] += p1;
        continue;
      }
      for (int k2 = 1; k2 <= k1; ++k2) {
        ptrees[k2] += p1 * stirling2(k1, k2) * partitionprob(N, k2, k1);
      }
    }
    // Cells: (number of trees, number of selfed samples).
    std::vector<double> prob, observed(16, 0.0);
    for (int k = 0; k < 4; ++k) {
      for (int sel = 0; sel < 4; ++sel) {
        const double binom = sel == 0 || sel == 3 ? 1 : 3;
        prob.push_back(ptrees[k] * binom * std::pow(s, sel) * std::pow(1 - s, 3 - sel));
      }
    }
    rng r(2024 + T);
    mpforest f(d, s, static_cast<int>(N), T, pf, r);
    const int sweeps = 40000;
    for (int sweep = 0; sweep < sweeps; ++sweep) {
      f.reorder(r);
      gibbs_sample(forestedit(f), N, s, pf, r);
      gibbs_sample(forestedit(f), N, s, pf, r);
      metro_addremove(forestedit(f), static_cast<int>(r.rint(4)), N, s, pf, r);
      int selfed = 0;
      for (const snode* x : f.samples())
        selfed += x->outcrossed() ? 0 : 1;
      observed[4 * f.nroots() + selfed] += 1;
    }
    // Successive sweeps are nearly independent for three individuals; 30 is far in the tail of
    // a chi-square with 11 degrees of freedom (p < 1e-3 even for a doubled variance).
    EXPECT_LT(chisquare(observed, prob), 30.0);
  }
}
