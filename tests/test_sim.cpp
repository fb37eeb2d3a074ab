// The simulator varnow-sim: its genealogies, founders and inheritance against probabilities
// computed independently (enumeration, closed forms), its partitions on a drawn-by-hand
// genealogy, its files read back by varnow's own readers, and the program end to end.
//
// Statistical checks run at fixed seeds. Each chi-square check fails when its p-value is below
// 1e-4; each z check fails when |z| > 4.4 (two-sided p about 1e-5). At a fixed seed the results
// are reproducible; the thresholds say how unlikely a false alarm would be at another seed.
#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/mpforest.h"
#include "forest/snode.h"
#include "prob/random.h"
#include "sim/simsettings.h"
#include "sim/simulate.h"
#include "support/testutil.h"

namespace {

using namespace varnow::sim;
using testutil::chisquare_p;
using testutil::expect_binomial;
using testutil::readfile;
using testutil::run;
using testutil::TempDir;
using testutil::writefile;

// Index of the unordered genotype {a, b} among A alleles: (0,0), (0,1), ..., (1,1), ...
int unordered(int a, int b, int A) {
  if (a > b) std::swap(a, b);
  return a * A - a * (a - 1) / 2 + (b - a);
}

double sum_of_squares(const std::vector<double>& q) {
  double h = 0;
  for (double x : q)
    h += x * x;
  return h;
}

// ---- the genealogy ----------------------------------------------------------------------------

// Two sampled lineages meet within T generations unless they avoid each other in every one.
TEST(SimGenealogy, TwoIndividualsShareATreeWithTheChanceOfMeeting) {
  struct Case {
    int N, T;
  };
  rng r(11);
  for (const Case& c : {Case{1, 1}, Case{5, 1}, Case{10, 3}, Case{40, 16}}) {
    SCOPED_TRACE("N " + std::to_string(c.N) + " T " + std::to_string(c.T));
    const int reps = 20000;
    double shared = 0;
    for (int i = 0; i < reps; ++i)
      shared += draw_genealogy(0.5, c.N, c.T, 2, r).roots == 1;
    expect_binomial(shared, reps, 1 - std::pow(1 - 1.0 / c.N, c.T), "shared trees");
  }
}

// P(k lineages draw j distinct parents among N), by enumerating all N^k choices.
std::vector<std::vector<double>> parent_transitions(int N, int kmax) {
  std::vector<std::vector<double>> P(kmax + 1, std::vector<double>(kmax + 1, 0));
  for (int k = 1; k <= kmax; ++k) {
    std::vector<int> choice(k, 0);
    const double each = std::pow(N, -k);
    for (;;) {
      P[k][std::set<int>(choice.begin(), choice.end()).size()] += each;
      int d = 0;
      while (d < k && ++choice[d] == N)
        choice[d++] = 0;
      if (d == k) break;
    }
  }
  return P;
}

TEST(SimGenealogy, LineageCountsFollowUniformParentChoice) {
  const int N = 3, T = 3, n = 4, reps = 20000;
  const auto P = parent_transitions(N, n);
  // law[t][k]: P(k_t = k), carried forward one generation at a time.
  std::vector<std::vector<double>> law(T + 1, std::vector<double>(n + 1, 0));
  law[0][n] = 1;
  for (int t = 1; t <= T; ++t) {
    for (int k = 1; k <= n; ++k)
      for (int j = 1; j <= k; ++j)
        law[t][j] += law[t - 1][k] * P[k][j];
  }
  std::vector<std::vector<double>> counts(T + 1, std::vector<double>(n + 1, 0));
  rng r(12);
  for (int i = 0; i < reps; ++i) {
    const Genealogy g = draw_genealogy(0.3, N, T, n, r);
    ASSERT_EQ(g.T(), T);
    ASSERT_EQ(g.nodes(0), n);
    for (int t = 0; t < T; ++t) {
      // Parents are numbered by first appearance, so every one of them has a descendant.
      int next = 0;
      for (int p : g.parent[t]) {
        ASSERT_LE(p, next);
        if (p == next) ++next;
      }
      ASSERT_EQ(next, g.nodes(t + 1));
      ASSERT_EQ(g.outcrossed[t].size(), g.parent[t].size());
    }
    for (int t = 1; t <= T; ++t)
      counts[t][g.nodes(t)] += 1;
  }
  for (int t = 1; t <= T; ++t) {
    SCOPED_TRACE("time " + std::to_string(t));
    EXPECT_GT(chisquare_p(counts[t], law[t]), 1e-4);
  }
}

TEST(SimGenealogy, EveryIndividualBelowTheFoundersIsSelfedWithProbabilityS) {
  rng r(13);
  for (double s : {0.0, 0.3, 0.9, 1.0}) {
    SCOPED_TRACE("s " + std::to_string(s));
    double selfed = 0, nodes = 0;
    for (int i = 0; i < 2000; ++i) {
      const Genealogy g = draw_genealogy(s, 20, 4, 5, r);
      for (const auto& level : g.outcrossed) {
        for (char o : level) {
          selfed += o == 0;
          nodes += 1;
        }
      }
    }
    expect_binomial(selfed, nodes, s, "selfed nodes");
  }
}

// ---- founders and inheritance ------------------------------------------------------------------

// Under the founder model a locus is identical by descent with probability
// F = sum_t (1 - s) s^t (1 - 2^-t) = s / (2 - s).
TEST(SimFounder, GenotypesAtALocusCarryTheFounderInbreeding) {
  const Frequencies q{{0.5, 0.3, 0.2}};
  const int A = 3, reps = 20000;
  rng r(21);
  for (double s : {0.0, 0.4, 0.8, 1.0}) {
    SCOPED_TRACE("s " + std::to_string(s));
    const double F = s / (2 - s);
    std::vector<double> prob(A * (A + 1) / 2, 0), counts(prob.size(), 0);
    for (int a = 0; a < A; ++a) {
      prob[unordered(a, a, A)] = F * q[0][a] + (1 - F) * q[0][a] * q[0][a];
      for (int b = a + 1; b < A; ++b)
        prob[unordered(a, b, A)] = 2 * (1 - F) * q[0][a] * q[0][b];
    }
    for (int i = 0; i < reps; ++i) {
      const genotype g = draw_founder(s, q, r).g;
      counts[unordered(g(0, 0), g(0, 1), A)] += 1;
    }
    EXPECT_GT(chisquare_p(counts, prob), 1e-4);
  }
}

// The loci of one founder share its past selfing generations t, so their homozygosities are
// correlated: with h_t = 1 - 2^-t (1 - H), P(both loci homozygous) = E[h_t^2], not (E h_t)^2.
TEST(SimFounder, LociShareTheFoundersPastSelfing) {
  const double s = 0.6;
  const Frequencies q{{0.5, 0.5}, {0.5, 0.5}};
  const double H = 0.5;                     // sum of squared frequencies at either locus
  const double e2 = (1 - s) / (1 - s / 2);  // E[2^-t]
  const double e4 = (1 - s) / (1 - s / 4);  // E[4^-t]
  const double both = 1 - 2 * (1 - H) * e2 + (1 - H) * (1 - H) * e4;
  const int reps = 20000, cap = 10;
  std::vector<double> tcounts(cap + 1, 0), tprob(cap + 1, 0);
  for (int t = 0; t < cap; ++t)
    tprob[t] = (1 - s) * std::pow(s, t);
  tprob[cap] = std::pow(s, cap);  // t >= cap
  double hom2 = 0;
  rng r(22);
  for (int i = 0; i < reps; ++i) {
    const Founder f = draw_founder(s, q, r);
    hom2 += f.g(0, 0) == f.g(0, 1) && f.g(1, 0) == f.g(1, 1);
    tcounts[std::min(static_cast<int>(f.selfings), cap)] += 1;
  }
  expect_binomial(hom2, reps, both, "both loci homozygous");
  EXPECT_GT(chisquare_p(tcounts, tprob), 1e-4) << "past selfing generations";
}

TEST(SimInheritance, ChildrenTakeTheirParentsGametes) {
  const Frequencies q{{0.2, 0.3, 0.5}};
  const int A = 3, reps = 20000;
  struct Case {
    int a, b;  // parent's genotype
    bool outcrossed;
  };
  rng r(23);
  for (const Case& c : {Case{0, 1, false}, Case{1, 0, true}, Case{2, 2, false}, Case{2, 2, true}}) {
    SCOPED_TRACE("parent " + std::to_string(c.a) + std::to_string(c.b) +
                 (c.outcrossed ? " outcrossed" : " selfed"));
    genotype parent(1);
    parent(0, 0) = static_cast<gtype>(c.a);
    parent(0, 1) = static_cast<gtype>(c.b);
    // Each of the parent's copies with probability 1/2, the other gamete likewise (selfed) or
    // from the frequencies (outcrossed).
    std::vector<double> prob(A * (A + 1) / 2, 0), counts(prob.size(), 0);
    for (int x : {c.a, c.b}) {
      if (c.outcrossed) {
        for (int y = 0; y < A; ++y)
          prob[unordered(x, y, A)] += 0.5 * q[0][y];
      } else {
        for (int y : {c.a, c.b})
          prob[unordered(x, y, A)] += 0.25;
      }
    }
    for (int i = 0; i < reps; ++i) {
      const genotype g = draw_child(parent, c.outcrossed, q, r);
      counts[unordered(g(0, 0), g(0, 1), A)] += 1;
    }
    EXPECT_GT(chisquare_p(counts, prob), 1e-4);
  }
}

// One lineage through T generations keeps the founders' inbreeding F = s / (2 - s): a selfed
// child of a parent homozygous with probability h0 = F + (1 - F) H is homozygous with probability
// (1 + h0) / 2, an outcrossed child with probability H, and these average to h0 again.
TEST(SimInheritance, SampledIndividualsAreAsInbredAsTheModelSays) {
  const double s = 0.7;
  const Frequencies q{{0.6, 0.3, 0.1}};
  const double H = sum_of_squares(q[0]);
  const double F = s / (2 - s);
  const double h0 = F + (1 - F) * H;
  rng r(24);
  for (int T : {1, 5}) {
    SCOPED_TRACE("T " + std::to_string(T));
    double selfed = 0, selfedhom = 0, outcrossed = 0, outcrossedhom = 0;
    for (int i = 0; i < 40000; ++i) {
      const Simulation sim = simulate(s, 50, T, 1, q, r);
      const bool hom = sim.sample[0](0, 0) == sim.sample[0](0, 1);
      if (sim.genealogy.outcrossed[0][0]) {
        outcrossed += 1;
        outcrossedhom += hom;
      } else {
        selfed += 1;
        selfedhom += hom;
      }
    }
    expect_binomial(selfedhom, selfed, (1 + h0) / 2, "selfed samples homozygous");
    expect_binomial(outcrossedhom, outcrossed, H, "outcrossed samples homozygous");
    expect_binomial(selfedhom + outcrossedhom, selfed + outcrossed, h0, "samples homozygous");
  }
}

// With N = 1 and T = 1 two sampled individuals are children of one founder. Their joint law is
// enumerated over the founder's ordered genotype, the two statuses and the gametes.
TEST(SimInheritance, SiblingsShareTheirFoundersGenes) {
  const double s = 0.5;
  const Frequencies q{{0.6, 0.4}};
  const int A = 2, G = 3;
  const double F = s / (2 - s);
  // child[status][parent a][parent b][child genotype]
  auto child = [&](bool out, int a, int b, int g) {
    double p = 0;
    for (int x : {a, b}) {
      if (out) {
        for (int y = 0; y < A; ++y)
          p += unordered(x, y, A) == g ? 0.5 * q[0][y] : 0;
      } else {
        for (int y : {a, b})
          p += unordered(x, y, A) == g ? 0.25 : 0;
      }
    }
    return p;
  };
  std::vector<double> prob(G * G, 0), counts(G * G, 0);
  for (int a = 0; a < A; ++a) {
    for (int b = 0; b < A; ++b) {
      const double founder = (a == b ? F * q[0][a] : 0) + (1 - F) * q[0][a] * q[0][b];
      for (int g1 = 0; g1 < G; ++g1) {
        for (int g2 = 0; g2 < G; ++g2) {
          double p1 = 0, p2 = 0;
          for (bool out : {false, true}) {
            p1 += (out ? 1 - s : s) * child(out, a, b, g1);
            p2 += (out ? 1 - s : s) * child(out, a, b, g2);
          }
          prob[g1 * G + g2] += founder * p1 * p2;
        }
      }
    }
  }
  rng r(25);
  for (int i = 0; i < 40000; ++i) {
    const Simulation sim = simulate(s, 1, 1, 2, q, r);
    ASSERT_EQ(sim.genealogy.roots, 1);
    const genotype& x = sim.sample[0];
    const genotype& y = sim.sample[1];
    counts[unordered(x(0, 0), x(0, 1), A) * G + unordered(y(0, 0), y(0, 1), A)] += 1;
  }
  EXPECT_GT(chisquare_p(counts, prob), 1e-4);
}

// The sampler's own likelihood of a tree, from its peel tables and founder probability, is the
// law the simulator draws from. With N = 1, T = 2 and two sampled individuals there is one tree:
//
// time 2:    R
//            |
// time 1:    a
//           / \   x0 and x1 share their parent a
// time 0:  x0  x1
//
// For each of the 8 statuses of x0, x1, a and each of the 9 pairs of unordered genotypes at a
// locus of two alleles, P(statuses) times exp(peel) of that forest is the expected frequency.
TEST(SimAgainstSampler, GenotypesOfATreeFollowTheSamplersLikelihood) {
  const double s = 0.45;
  const Frequencies q{{0.3, 0.7}};
  std::stringstream freqtext;
  write_frequencies(freqtext, q);
  const popFreq pf(freqtext);
  const int A = 2, G = 3;
  const genotype kinds[G] = {testutil::genotypeof({{0, 0}}), testutil::genotypeof({{0, 1}}),
                             testutil::genotypeof({{1, 1}})};
  std::vector<double> prob(8 * G * G, 0), counts(prob.size(), 0);
  for (int status = 0; status < 8; ++status) {
    const bool out0 = status & 4, out1 = status & 2, outa = status & 1;
    const double pstatus = (out0 ? 1 - s : s) * (out1 ? 1 - s : s) * (outa ? 1 - s : s);
    double total = 0;
    for (int g0 = 0; g0 < G; ++g0) {
      for (int g1 = 0; g1 < G; ++g1) {
        mpforest forest(2);
        // A new tree of two generations: the sample's status is bit 1, its parent's bit 0.
        forest.insertsample(new snode(kinds[g0], 1),
                            availInfo(2, -1, SelfingHistory(out0 * 2 + outa)));
        forest.insertsample(new snode(kinds[g1], 2), availInfo(1, 0, SelfingHistory(out1)));
        const double like = std::exp(forest.peel(s, pf, true));
        prob[(status * G + g0) * G + g1] = pstatus * like;
        total += like;
      }
    }
    EXPECT_NEAR(total, 1, 1e-12) << "statuses " << status;
  }
  rng r(26);
  for (int i = 0; i < 100000; ++i) {
    const Simulation sim = simulate(s, 1, 2, 2, q, r);
    const Genealogy& g = sim.genealogy;
    const int status = g.outcrossed[0][0] * 4 + g.outcrossed[0][1] * 2 + g.outcrossed[1][0];
    const genotype& x = sim.sample[0];
    const genotype& y = sim.sample[1];
    counts[(status * G + unordered(x(0, 0), x(0, 1), A)) * G + unordered(y(0, 0), y(0, 1), A)] += 1;
  }
  EXPECT_GT(chisquare_p(counts, prob), 1e-4);
}

// ---- frequencies -------------------------------------------------------------------------------

// Each locus of a flat Dirichlet sums to one, and one frequency out of A follows Beta(1, A - 1):
// P(q < x) = 1 - (1 - x)^(A - 1). Ten bins of equal probability.
TEST(SimFrequencies, DirichletFrequenciesAreFlatAndSumToOne) {
  rng r(31);
  for (int A : {1, 2, 4, 26}) {
    SCOPED_TRACE("alleles " + std::to_string(A));
    const Frequencies q = dirichlet_frequencies(3000, A, r);
    ASSERT_EQ(q.size(), 3000u);
    std::vector<double> counts(10, 0), prob(10, 0.1);
    for (const auto& locus : q) {
      ASSERT_EQ(locus.size(), static_cast<std::size_t>(A));
      double sum = 0;
      for (double x : locus) {
        EXPECT_GT(x, 0);
        sum += x;
      }
      EXPECT_NEAR(sum, 1, 1e-12);
      if (A > 1) {
        const double cdf = 1 - std::pow(1 - locus[A - 1], A - 1);
        counts[std::min(9, static_cast<int>(cdf * 10))] += 1;
      }
    }
    if (A > 1) {
      EXPECT_GT(chisquare_p(counts, prob), 1e-4);
    }
  }
}

TEST(SimFrequencies, AllelesAreDrawnByFrequencyAndNeverAtFrequencyZero) {
  const std::vector<double> q{0, 0.5, 0, 0.3, 0.2, 0};
  std::vector<double> counts(q.size(), 0);
  rng r(32);
  for (int i = 0; i < 20000; ++i)
    counts[draw_allele(q, r)] += 1;
  EXPECT_GT(chisquare_p(counts, q), 1e-4);
}

// ---- partitions --------------------------------------------------------------------------------

// time 2:         R0               R1
//               /    \              |
// time 1:     a0(o)   a1            a2
//            /   \    |  \          |
// time 0:  x1(o)  x4  x2  x3        x0
//
// (o) outcrossed, all others selfed. By first appearance in data order x0 ... x4: trees
// R1, R0 -> 1 2 2 2 2; most recent outcrossed ancestors R1, x1, R0, R0, a0 -> 1 2 3 3 4.
TEST(SimPartition, TreesAndOutcrossedAncestorsNumberedByFirstAppearance) {
  Genealogy g;
  g.parent = {{2, 0, 1, 1, 0}, {0, 0, 1}};
  g.outcrossed = {{0, 1, 0, 0, 0}, {1, 0, 0}};
  g.roots = 2;
  EXPECT_EQ(tree_partition(g), (std::vector<int>{1, 2, 2, 2, 2}));
  EXPECT_EQ(mroa_partition(g), (std::vector<int>{1, 2, 3, 3, 4}));
}

TEST(SimPartition, OutcrossedAncestorGroupsLieWithinTrees) {
  rng r(41);
  for (int i = 0; i < 200; ++i) {
    const Genealogy g = draw_genealogy(0.6, 8, 4, 12, r);
    const auto tree = tree_partition(g), mroa = mroa_partition(g);
    std::map<int, int> tree_of_group;
    std::set<int> trees;
    for (int j = 0; j < g.nodes(0); ++j) {
      const auto it = tree_of_group.emplace(mroa[j], tree[j]).first;
      EXPECT_EQ(it->second, tree[j]) << "a group spans two trees";
      EXPECT_TRUE(!g.outcrossed[0][j] || std::count(mroa.begin(), mroa.end(), mroa[j]) == 1)
          << "an outcrossed individual is its own most recent outcrossed ancestor";
      trees.insert(tree[j]);
    }
    EXPECT_EQ(static_cast<int>(trees.size()), g.roots);
    EXPECT_EQ(*trees.rbegin(), g.roots);
  }
}

// ---- files -------------------------------------------------------------------------------------

TEST(SimFiles, WrittenFilesReadBackThroughVarnowsReaders) {
  rng r(51);
  const Frequencies q = dirichlet_frequencies(5, 26, r);
  const Simulation sim = simulate(0.4, 30, 3, 25, q, r);
  std::stringstream data, freq;
  write_genotypes(data, sim.sample);
  write_frequencies(freq, q);
  const std::vector<genotype> back = readgenotypes(data);
  ASSERT_EQ(back.size(), sim.sample.size());
  for (std::size_t i = 0; i < back.size(); ++i)
    EXPECT_EQ(back[i].codes, sim.sample[i].codes) << "individual " << i + 1;
  const popFreq pf(freq);
  ASSERT_EQ(pf.nloci(), 5);
  for (int l = 0; l < 5; ++l)
    EXPECT_EQ(pf[l], q[l]) << "locus " << l + 1;  // exact: the shortest text reads back the same
  EXPECT_NO_THROW(checkgenotypes(back, pf));
  EXPECT_EQ(shortest(0.3), "0.3");
  EXPECT_EQ(shortest(1.0 / 3), "0.3333333333333333");
}

TEST(SimFiles, UnusableFrequencyFilesAreRefused) {
  std::string toomany;  // one locus more than can be simulated
  for (int l = 0; l <= kMaxLoci; ++l)
    toomany += "1\n";
  std::string alleles27pos;
  for (int a = 0; a < 27; ++a)
    alleles27pos += "0.037037037037037037 ";
  struct Case {
    std::string text, message;
  };
  for (const Case& c : {Case{"", "no locus line with frequencies"},
                        Case{"# only a comment\n", "no locus line with frequencies"},
                        Case{"0.3 0.3\n", "error, sum of probabilities is not one in popFreq()"},
                        Case{"1.5 -0.5\n", "the frequency -0.5 is negative"},
                        Case{alleles27pos + "\n", "locus 1 has 27 alleles"},
                        Case{toomany, "100001 loci, but at most 100000 can be simulated"}}) {
    SCOPED_TRACE(c.text.substr(0, 20));
    std::istringstream in(c.text);
    try {
      read_frequencies(in);
      ADD_FAILURE() << "accepted";
    } catch (const std::domain_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// ---- the program -------------------------------------------------------------------------------

std::map<std::string, std::string> truth_fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  for (const std::string& line : testutil::lines(text)) {
    const std::size_t blank = line.find(' ');
    fields[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  return fields;
}

TEST(SimProgram, WritesWhatTheLibraryDrawsFromTheSeed) {
  TempDir dir;
  const auto res = run(
      VARNOW_SIM_BINARY,
      {"--s=0.25", "--N=60", "--T=4", "--n=30", "--loci=6", "--alleles=5", "--seed=7", "--out=a"},
      dir.path());
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err, "");
  // The frequencies are drawn first, then the simulation, from the one generator.
  rng r(7);
  const Frequencies q = dirichlet_frequencies(6, 5, r);
  const Simulation sim = simulate(0.25, 60, 4, 30, q, r);
  std::ostringstream data, freq, truth;
  write_genotypes(data, sim.sample);
  write_frequencies(freq, q);
  write_truth(truth, TruthHeader{0.25, 60, 4, 7, "dirichlet 6 loci, 5 alleles"}, sim);
  EXPECT_EQ(readfile(dir.file("a.data")), data.str());
  EXPECT_EQ(readfile(dir.file("a.freq")), freq.str());
  EXPECT_EQ(readfile(dir.file("a.truth")), truth.str());

  auto f = truth_fields(truth.str());
  EXPECT_EQ(f["s"], "0.25");
  EXPECT_EQ(f["N"], "60");
  EXPECT_EQ(f["T"], "4");
  EXPECT_EQ(f["n"], "30");
  EXPECT_EQ(f["loci"], "6");
  EXPECT_EQ(f["seed"], "7");
  EXPECT_EQ(f["trees"], std::to_string(sim.genealogy.roots));
  std::ostringstream partition;
  for (int x : tree_partition(sim.genealogy))
    partition << x << ' ';
  EXPECT_EQ(f["partition"], partition.str());
}

TEST(SimProgram, TheSameSeedGivesTheSameFilesAndAnotherSeedOthers) {
  TempDir one, two, three;
  const std::vector<std::string> args{"--s=0.6", "--N=20", "--n=15", "--out=x"};
  auto with_seed = [&](const std::string& seed) {
    auto a = args;
    a.push_back("--seed=" + seed);
    return a;
  };
  ASSERT_EQ(run(VARNOW_SIM_BINARY, with_seed("3"), one.path()).status, 0);
  ASSERT_EQ(run(VARNOW_SIM_BINARY, with_seed("3"), two.path()).status, 0);
  ASSERT_EQ(run(VARNOW_SIM_BINARY, with_seed("4"), three.path()).status, 0);
  for (const char* file : {"x.data", "x.freq", "x.truth"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(readfile(one.file(file)), readfile(two.file(file)));
    EXPECT_NE(readfile(one.file(file)), readfile(three.file(file)));
  }
  EXPECT_EQ(testutil::lines(readfile(one.file("x.data"))).size(), 15u);
}

TEST(SimProgram, AFrequencyFileFixesTheLociAndIsWrittenBackUnchanged) {
  TempDir dir;
  const std::string freq = "0.5 0.5\n0.2 0.3 0.5\n# a comment line\n1\n";
  writefile(dir.file("in.freq"), freq);
  const auto res = run(VARNOW_SIM_BINARY, {"--freq=in.freq", "--n=50", "--out=b"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(readfile(dir.file("b.freq")), "0.5 0.5\n0.2 0.3 0.5\n1\n");
  std::istringstream data(readfile(dir.file("b.data")));
  const auto sample = readgenotypes(data);
  ASSERT_EQ(sample.size(), 50u);
  for (const genotype& g : sample) {
    ASSERT_EQ(g.nloci(), 3u);
    EXPECT_EQ(g(2, 0), 0);  // the only allele of the third locus
    EXPECT_EQ(g(2, 1), 0);
  }
  const auto f = truth_fields(readfile(dir.file("b.truth")));
  EXPECT_EQ(f.at("frequencies"), "file in.freq");
  EXPECT_EQ(f.at("loci"), "3");
}

TEST(SimProgram, BadSettingsAreRefusedWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string range = " must be an integer from ";
  const std::vector<Case> cases{
      {{"--s=1.001"}, "--s must be a number from 0 to 1 (1.001 supplied)"},
      {{"--s=-0.001"}, "--s must be a number from 0 to 1 (-0.001 supplied)"},
      {{"--s=half"}, "--s must be a number from 0 to 1 (half supplied)"},
      {{"--s=0.5x"}, "--s must be a number from 0 to 1 (0.5x supplied)"},
      {{"--s=nan"}, "--s must be a number from 0 to 1 (nan supplied)"},
      {{"--N=0"}, "--N" + range + "1 to 2147483647 (0 supplied)"},
      {{"--N=2.5"}, "--N" + range + "1 to 2147483647 (2.5 supplied)"},
      {{"--N=99999999999"}, "--N" + range + "1 to 2147483647 (99999999999 supplied)"},
      {{"--T=0"}, "--T" + range + "1 to 16 (0 supplied)"},
      {{"--T=17"}, "--T" + range + "1 to 16 (17 supplied)"},
      {{"--n=0"}, "--n" + range + "1 to 2147483647 (0 supplied)"},
      {{"--alleles=0"}, "--alleles" + range + "1 to 26 (0 supplied)"},
      {{"--alleles=27"}, "--alleles" + range + "1 to 26 (27 supplied)"},
      {{"--loci=0"}, "--loci" + range + "1 to 100000 (0 supplied)"},
      {{"--loci=100001"}, "--loci" + range + "1 to 100000 (100001 supplied)"},
      {{"--seed=0"}, "--seed" + range + "1 to 4294967295 (0 supplied)"},
      {{"--seed=-1"}, "--seed" + range + "1 to 4294967295 (-1 supplied)"},
      {{"--self=0.5"}, "unknown option --self (see --help)"},
      {{"--s"}, "--s needs a value, as in --s=value"},
      {{"--out="}, "--out needs a value, as in --out=value"},
      {{"stem"}, "unexpected argument \"stem\": settings are written --name=value (see --help)"},
      {{"--freq=ok.freq", "--alleles=3"},
       "--loci and --alleles describe drawn frequencies and cannot be combined with --freq"},
      {{"--freq=missing.freq"},
       "cannot open the frequency file missing.freq: No such file or directory"},
      {{"--freq=bad.freq"},
       "frequency file bad.freq: error, sum of probabilities is not one in popFreq()"},
      {{"--out=nofolder/x"}, "cannot open the output file nofolder/x.data: No such file"},
      {{"--nulls=1"},
       "--nulls must be a number from 0 to below 1, or a comma-separated list of them, one per "
       "locus (1 supplied)"},
      {{"--nulls=0.1,x"}, "--nulls must be a number from 0 to below 1"},
      {{"--missing=-0.1"}, "--missing must be a number from 0 to below 1"},
      {{"--loci=3", "--nulls=0.1,0.2"},
       "--nulls lists 2 values, but there are 3 loci (give one value for all or one per locus)"},
      {{"--forward", "--nulls=0.1"},
       "--nulls and --missing apply to the model's own simulation, not to --forward"},
      {{"--depth=4"}, "--depth and --error describe the reads of --vcf and need it"},
      {{"--error=0.01"}, "--depth and --error describe the reads of --vcf and need it"},
      {{"--vcf=x.vcf", "--nulls=0.1"}, "--nulls and --missing model genotypes that fail"},
      {{"--vcf=x.vcf", "--missing=0.1"}, "--nulls and --missing model genotypes that fail"},
      {{"--vcf=x.vcf", "--depth=0"},
       "--depth must be a number above 0, at most 10000 (0 supplied)"},
      {{"--vcf=x.vcf", "--depth=10001"}, "--depth must be a number above 0, at most 10000"},
      {{"--vcf=x.vcf", "--error=0.5"},
       "--error must be a number from 0 to below 0.5 (0.5 supplied)"},
      {{"--vcf=x.vcf", "--error=-1e-9"}, "--error must be a number from 0 to below 0.5"},
      {{"--vcf=x.vcf", "--alleles=5"},
       "--vcf simulates reads of loci of at most 4 alleles (the bases A, C, G, T), but locus 1 has "
       "5 (for SNPs use --alleles=2)"},
      {{"--vcf=x.vcf", "--forward", "--alleles=6"}, "--vcf simulates reads of loci of at most 4"},
      {{"--vcf=sim.truth"}, "the VCF sim.truth is the output file sim.truth; choose another --vcf"},
      {{"--vcf=ok.freq", "--freq=ok.freq"}, "the VCF ok.freq is the frequency file ok.freq"},
      {{"--vcf=nofolder/x.vcf", "--alleles=2"}, "cannot write nofolder/x.vcf: No such file"},
  };
  TempDir dir;
  writefile(dir.file("ok.freq"), "0.5 0.5\n");
  writefile(dir.file("bad.freq"), "0.3 0.3\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto res = run(VARNOW_SIM_BINARY, c.args, dir.path());
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err.rfind("error: " + c.message, 0), 0u) << res.err;
    EXPECT_EQ(res.out, "");
    if (c.message.rfind("cannot write", 0) != 0) {
      EXPECT_FALSE(testutil::exists(dir.file("sim.data")));
    }
    EXPECT_FALSE(testutil::exists(dir.file("sim.truth")));
  }
}

TEST(SimNulls, DataAreWhatAGenotyperSeesOfTheGenesWithTheNull) {
  // Outcrossing founders one generation up in a huge population: independent individuals in
  // Hardy-Weinberg proportions of the genes with the null. A null copy hides in a homozygote,
  // two read as ?/?; then every genotype reads as ?/? with the missing rate.
  rng r(21);
  const Frequencies q = {{0.6, 0.4}};
  const double beta = 0.3, m = 0.1;
  const Frequencies genes = with_nulls(q, {beta});
  ASSERT_EQ(genes[0].size(), 3u);
  EXPECT_DOUBLE_EQ(genes[0][2], beta);
  const Simulation sim = simulate(0, 100000000, 1, 4000, genes, r);
  const std::vector<genotype> seen = observed(sim.sample, genes, {m}, r);
  std::vector<double> counts(4, 0.0);  // A/A, A/B, B/B, ?/?
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const int a = seen[i](0, 0), b = seen[i](0, 1);
    const int ta = sim.sample[i](0, 0), tb = sim.sample[i](0, 1);
    // What is seen fits what is true.
    if (a != -1) {
      EXPECT_TRUE((a == ta || ta == 2) && (b == tb || tb == 2)) << i;
      EXPECT_TRUE(a == b || (ta != 2 && tb != 2)) << i;
    }
    counts[a == -1 ? 3 : a + b == 0 ? 0 : a + b == 1 ? 1 : 2] += 1;
  }
  const double pa = 0.6 * (1 - beta), pb = 0.4 * (1 - beta);
  const std::vector<double> prob = {(1 - m) * (pa * pa + 2 * pa * beta), (1 - m) * 2 * pa * pb,
                                    (1 - m) * (pb * pb + 2 * pb * beta), m + (1 - m) * beta * beta};
  EXPECT_GT(chisquare_p(counts, prob), 1e-4);

  // Null frequencies of 0 draw the same genes as no null alleles at all.
  TempDir dir;
  const std::vector<std::string> args = {"--s=0.4", "--n=20", "--loci=4", "--seed=5"};
  auto with = [&](const std::string& out, const std::vector<std::string>& more) {
    std::vector<std::string> a = args;
    a.push_back("--out=" + out);
    a.insert(a.end(), more.begin(), more.end());
    EXPECT_EQ(run(VARNOW_SIM_BINARY, a, dir.path()).status, 0);
  };
  with("plain", {});
  with("zero", {"--nulls=0"});
  with("some", {"--nulls=0,0.2,0,0.4", "--missing=0.05"});
  EXPECT_EQ(readfile(dir.file("zero.data")), readfile(dir.file("plain.data")));
  EXPECT_EQ(readfile(dir.file("zero.freq")), readfile(dir.file("plain.freq")));
  const auto f = truth_fields(readfile(dir.file("some.truth")));
  EXPECT_EQ(f.at("nulls"), "0 0.2 0 0.4");
  EXPECT_EQ(f.at("missing"), "0.05 0.05 0.05 0.05");
  EXPECT_EQ(truth_fields(readfile(dir.file("plain.truth"))).count("nulls"), 0u);
  EXPECT_NE(readfile(dir.file("some.data")).find("?/?"), std::string::npos);
  EXPECT_EQ(readfile(dir.file("some.freq")), readfile(dir.file("plain.freq")));
}

TEST(SimProgram, HelpListsEverySettingAndWinsOverErrors) {
  TempDir dir;
  for (const auto& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"--s=7", "stray", "--help"}}) {
    const auto res = run(VARNOW_SIM_BINARY, args, dir.path());
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    for (const char* name :
         {"--s=", "--N=", "--T=", "--n=", "--loci=", "--alleles=", "--freq=", "--seed=", "--out=",
          "--nulls=", "--missing=", "--vcf=", "--depth=", "--error=", "--help"})
      EXPECT_NE(res.out.find(name), std::string::npos) << name;
  }
  EXPECT_FALSE(testutil::exists(dir.file("sim.data")));
}

}  // namespace
