// The forward simulator of varnow-sim --forward: the population against population-genetic
// theory (inbreeding at equilibrium, heterozygosity after t generations of selfing, selfed
// fraction, mutation), its truth against a brute-force trace of the whole stored pedigree, the
// sample's recoding against the population's own counts, and the program end to end.
//
// Statistical checks run at fixed seeds. Each z check fails when |z| > 4.4 (two-sided p about
// 1e-5), each chi-square check when its p-value is below 1e-4. Individuals of one selfing family
// share the genes of their most recent outcrossed ancestor, so heterozygosities are compared with
// a variance summed over those families (cluster-robust) rather than over individuals; over 200
// seeds at the settings below these z values had standard deviation 0.9 to 1.1.
#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "prob/random.h"
#include "sim/forward.h"
#include "sim/simulate.h"
#include "support/testutil.h"

namespace {

using namespace varnow::sim;
using testutil::chisquare_p;
using testutil::expect_binomial;
using testutil::readfile;
using testutil::run;
using testutil::TempDir;

int heterozygous_loci(const Generation& pop, int i) {
  int h = 0;
  for (int l = 0; l < pop.loci; ++l) {
    const std::size_t k = 2 * (static_cast<std::size_t>(i) * pop.loci + l);
    h += pop.genes[k] != pop.genes[k + 1];
  }
  return h;
}

// Sum over loci of 1 - sum_a p_a^2, p_a the allele frequencies among the population's 2N genes.
double expected_heterozygosity(const Generation& pop, const std::vector<int>& alleles) {
  double total = 0;
  for (int l = 0; l < pop.loci; ++l) {
    std::vector<double> count(static_cast<std::size_t>(alleles[l]), 0);
    for (int i = 0; i < pop.individuals(); ++i) {
      for (int c = 0; c < 2; ++c)
        count[pop.genes[2 * (static_cast<std::size_t>(i) * pop.loci + l) + c]] += 1;
    }
    double h = 1;
    for (double x : count)
      h -= (x / (2.0 * pop.individuals())) * (x / (2.0 * pop.individuals()));
    total += h;
  }
  return total;
}

// z of the heterozygous loci of the individuals i with keep(i) against expected per individual,
// with the variance summed over families (their MROA groups 16 generations deep).
template <class Keep>
double family_z(const ForwardRun& r, double expected, Keep keep, double* individuals = nullptr) {
  ForwardRun all = r;
  all.sample.resize(static_cast<std::size_t>(r.last.individuals()));
  std::iota(all.sample.begin(), all.sample.end(), 0);
  const std::vector<int> family =
      mroa_partition(traced_genealogy(all, static_cast<int>(r.recent.size())));
  std::map<int, double> deviation;
  double sum = 0, count = 0;
  for (int i = 0; i < r.last.individuals(); ++i) {
    if (!keep(i)) continue;
    const double d = heterozygous_loci(r.last, i) - expected;
    sum += d;
    count += 1;
    deviation[family[i]] += d;
  }
  double var = 0;
  for (const auto& f : deviation)
    var += f.second * f.second;
  if (individuals) *individuals = count;
  return sum / std::sqrt(var);
}

// ---- the population against theory ----------------------------------------------------------

// At the selfing equilibrium an individual has t selfed generations behind it with probability
// (1 - s) s^t and keeps 2^-t of the heterozygosity of an outcrossed one, so F_IS = 1 - sum_t
// (1 - s) s^t 2^-t = s / (2 - s). Sixty generations are far beyond the (s / 2)^t approach; with
// N = 2000 the O(1/N) terms of drift are below a tenth of the tolerance.
TEST(ForwardTheory, InbreedingReachesSOverTwoMinusS) {
  for (double s : {0.0, 0.5, 0.9, 1.0}) {
    SCOPED_TRACE("s " + std::to_string(s));
    rng r(101);
    const Frequencies q = dirichlet_frequencies(20, 6, r);
    const ForwardRun fr = simulate_forward(ForwardModel{s, 2000, 60, 0}, 1, q, r);
    const double He = expected_heterozygosity(fr.last, fr.alleles);
    ASSERT_GT(He, 5);  // drift has left the loci polymorphic
    const double F = s / (2 - s);
    if (s == 1) {
      // 2^-60 of the founders' heterozygosity remains.
      for (int i = 0; i < fr.last.individuals(); ++i)
        ASSERT_EQ(heterozygous_loci(fr.last, i), 0);
      continue;
    }
    EXPECT_LT(std::fabs(family_z(fr, (1 - F) * He, [](int) { return true; })), 4.4);
  }
}

// Each selfing halves an individual's heterozygosity: after t of them it keeps 2^-t of that of an
// outcrossed individual, which is the population's expected heterozygosity.
TEST(ForwardTheory, HeterozygosityHalvesWithEachGenerationOfSelfing) {
  for (double s : {0.5, 0.8}) {
    SCOPED_TRACE("s " + std::to_string(s));
    rng r(102);
    const Frequencies q = dirichlet_frequencies(20, 6, r);
    const ForwardRun fr = simulate_forward(ForwardModel{s, 5000, 40, 0}, 1, q, r);
    const double He = expected_heterozygosity(fr.last, fr.alleles);
    for (int t = 0; t <= 5; ++t) {
      SCOPED_TRACE("t " + std::to_string(t));
      double n = 0;
      const double z = family_z(
          fr, He * std::exp2(-t), [&](int i) { return fr.last.selfings[i] == t; }, &n);
      EXPECT_GT(n, 50);
      EXPECT_LT(std::fabs(z), 4.4);
    }
  }
}

// Every individual after the founders is selfed with probability s; both parents are uniform
// among all N, so an outcrossed individual's second parent is its first one again with
// probability 1 / N.
TEST(ForwardTheory, OffspringAreSelfedWithProbabilitySAndParentsAreUniform) {
  const int N = 50, G = 200;
  for (double s : {0.0, 0.3, 0.9, 1.0}) {
    SCOPED_TRACE("s " + std::to_string(s));
    double selfed = 0, outcrossed = 0, same = 0;
    std::vector<double> firsts(N, 0), seconds(N, 0);
    rng r(103);
    const Frequencies q = dirichlet_frequencies(2, 3, r);
    simulate_forward(ForwardModel{s, N, G, 0}, 1, q, r, [&](int g, const Generation& gen) {
      if (g == 0) return;
      for (int i = 0; i < N; ++i) {
        const bool out = gen.parents.outcrossed[i];
        ASSERT_TRUE(out || gen.parents.second[i] == gen.parents.first[i]);
        selfed += !out;
        firsts[gen.parents.first[i]] += 1;
        if (out) {
          outcrossed += 1;
          same += gen.parents.second[i] == gen.parents.first[i];
          seconds[gen.parents.second[i]] += 1;
        }
      }
    });
    if (s == 0 || s == 1) {
      EXPECT_EQ(selfed, s * N * G);
    } else {
      expect_binomial(selfed, N * G, s, "selfed");
    }
    const std::vector<double> uniform(N, 1.0 / N);
    EXPECT_GT(chisquare_p(firsts, uniform), 1e-4) << "first parents";
    if (outcrossed > 0) {
      expect_binomial(same, outcrossed, 1.0 / N, "second parent is the first");
      EXPECT_GT(chisquare_p(seconds, uniform), 1e-4) << "second parents";
    }
  }
}

// Monomorphic founders: a gene differs from A only by mutation. Two alleles flip at rate u per
// generation, so after g generations a gene is B with probability (1 - (1 - 2u)^g) / 2.
TEST(ForwardTheory, GenesMutateAtRateUEveryGeneration) {
  const Frequencies q(10, std::vector<double>{1, 0});
  const double u = 0.01;
  const int N = 20000;
  for (int G : {1, 3}) {
    SCOPED_TRACE("G " + std::to_string(G));
    rng r(104);
    const ForwardRun fr = simulate_forward(ForwardModel{0.4, N, G, u}, 1, q, r);
    const double B = static_cast<double>(std::count(fr.last.genes.begin(), fr.last.genes.end(), 1));
    expect_binomial(B, static_cast<double>(fr.last.genes.size()), (1 - std::pow(1 - 2 * u, G)) / 2,
                    "mutated genes");
  }
}

// ---- the steps --------------------------------------------------------------------------------

// Each gene mutates independently with probability u, also next to another mutation and across
// calls, to one of the other alleles of its locus uniformly; a locus of one allele never does.
TEST(ForwardSteps, MutationHitsEveryGeneAloneWithProbabilityU) {
  const std::vector<int> alleles{5, 1, 2};  // three loci: 6 genes per individual
  const double u = 0.2;
  const int genes = 24, reps = 20000;
  std::vector<double> hits(genes, 0), pairs(genes - 1, 0);
  std::vector<double> to(5 * 5, 0);  // locus 0: old allele * 5 + new
  rng r(111);
  for (int i = 0; i < reps; ++i) {
    std::vector<gtype> g(genes);
    for (int k = 0; k < genes; ++k)
      g[k] = static_cast<gtype>((k / 6 + k) % alleles[(k / 2) % 3]);
    const std::vector<gtype> before = g;
    mutate(g, alleles, u, r);
    for (int k = 0; k < genes; ++k) {
      const bool changed = g[k] != before[k];
      hits[k] += changed;
      if (k > 0) pairs[k - 1] += changed && g[k - 1] != before[k - 1];
      if ((k / 2) % 3 == 0) to[before[k] * 5 + g[k]] += changed;
    }
  }
  for (int k = 0; k < genes; ++k) {
    SCOPED_TRACE("gene " + std::to_string(k));
    if ((k / 2) % 3 == 1) {
      EXPECT_EQ(hits[k], 0);
    } else {
      expect_binomial(hits[k], reps, u, "mutated");
    }
  }
  for (int k = 0; k + 1 < genes; ++k) {
    if ((k / 2) % 3 != 1 && ((k + 1) / 2) % 3 != 1) {
      expect_binomial(pairs[k], reps, u * u, "two neighbours mutated, gene " + std::to_string(k));
    }
  }
  for (int a = 0; a < 5; ++a) {
    SCOPED_TRACE("from allele " + std::to_string(a));
    std::vector<double> counts(to.begin() + 5 * a, to.begin() + 5 * a + 5), prob(5, 0.25);
    prob[a] = 0;
    EXPECT_GT(chisquare_p(counts, prob), 1e-4);
  }

  std::vector<gtype> all{0, 1, 0, 0, 1, 1};
  mutate(all, alleles, 1.0, r);
  EXPECT_EQ(all, (std::vector<gtype>{all[0], all[1], 0, 0, 0, 0}));
  EXPECT_NE(all[0], 0);
  EXPECT_NE(all[1], 1);
  // u = 0 takes no draw.
  rng a(5), b(5);
  std::vector<gtype> none(6, 0);
  mutate(none, alleles, 0, a);
  EXPECT_EQ(a(), b());
}

// The n sampled individuals are distinct and every ordered choice is equally likely.
TEST(ForwardSteps, TheSampleIsDrawnWithoutReplacement) {
  const int N = 5, n = 3;
  std::map<std::vector<int>, double> counts;
  rng r(112);
  for (int i = 0; i < 30000; ++i) {
    const std::vector<int> s = draw_without_replacement(n, N, r);
    ASSERT_EQ(std::set<int>(s.begin(), s.end()).size(), static_cast<std::size_t>(n));
    counts[s] += 1;
  }
  ASSERT_EQ(counts.size(), 60u);  // 5 * 4 * 3 ordered choices
  std::vector<double> c, p;
  for (const auto& x : counts) {
    c.push_back(x.second);
    p.push_back(1.0 / 60);
  }
  EXPECT_GT(chisquare_p(c, p), 1e-4);
  EXPECT_EQ(draw_without_replacement(N, N, r).size(), static_cast<std::size_t>(N));
}

// ---- the truth --------------------------------------------------------------------------------

std::map<std::string, std::string> truth_fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  for (const std::string& line : testutil::lines(text)) {
    std::istringstream words(line);
    std::string key, depth;
    words >> key;
    if (key == "partition" || key == "MROA") {
      words >> depth;
      key += " " + depth;
    }
    std::string rest;
    std::getline(words, rest);
    fields[key] = rest.empty() ? rest : rest.substr(1);
  }
  return fields;
}

std::vector<int> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<int> v;
  for (int x; in >> x;)
    v.push_back(x);
  return v;
}

// True when a and b put the same pairs of elements together.
bool same_partition(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < a.size(); ++j) {
      if ((a[i] == a[j]) != (b[i] == b[j])) return false;
    }
  }
  return true;
}

int classes(const std::vector<int>& p) {
  return static_cast<int>(std::set<int>(p.begin(), p.end()).size());
}

// A population of 6 over 12 generations, every generation kept by the observer: the pedigree is
// the one the genes went through, and the truth file agrees with a brute-force trace of it.
// Trees at depth T: each individual of generation G - T hands its label down through first
// parents, and the sampled individuals carrying one label form one tree. MROA groups: two sampled
// individuals share their most recent outcrossed ancestor exactly when their lines meet within T
// generations and every individual below the meeting point on both lines is selfed.
TEST(ForwardTruth, AgreesWithABruteForceTraceOfThePedigree) {
  const int N = 6, G = 12, n = 5;
  for (unsigned long seed : {121ul, 122ul, 123ul, 124ul}) {
    for (double s : {0.3, 0.8}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " s " + std::to_string(s));
      std::vector<Generation> gens;
      rng r(seed);
      const Frequencies q = dirichlet_frequencies(4, 5, r);
      const ForwardRun fr = simulate_forward(ForwardModel{s, N, G, 0}, n, q, r,
                                             [&](int, const Generation& g) { gens.push_back(g); });
      ASSERT_EQ(gens.size(), static_cast<std::size_t>(G + 1));
      ASSERT_EQ(gens[G].genes, fr.last.genes);
      ASSERT_EQ(fr.recent.size(), static_cast<std::size_t>(G));

      // Genes come from the parents the pedigree names: copy 0 from the first, copy 1 from the
      // second (no mutation).
      for (int g = 1; g <= G; ++g) {
        const Parents& p = gens[g].parents;
        EXPECT_EQ(fr.recent[G - g].first, p.first);
        EXPECT_EQ(fr.recent[G - g].outcrossed, p.outcrossed);
        for (int i = 0; i < N; ++i) {
          const genotype child = gens[g].individual(i);
          const genotype a = gens[g - 1].individual(p.first[i]);
          const genotype b = gens[g - 1].individual(p.second[i]);
          for (int l = 0; l < 4; ++l) {
            EXPECT_TRUE(child(l, 0) == a(l, 0) || child(l, 0) == a(l, 1));
            EXPECT_TRUE(child(l, 1) == b(l, 0) || child(l, 1) == b(l, 1));
          }
        }
      }

      std::ostringstream text;
      write_forward_truth(text, ForwardHeader{ForwardModel{s, N, G, 0}, seed, "test"}, fr);
      auto f = truth_fields(text.str());

      // Selfing generations, traced back through the whole pedigree.
      std::vector<int> selfings;
      for (int i : fr.sample) {
        int t = 0, who = i;
        for (int g = G; g >= 1 && !gens[g].parents.outcrossed[who]; --g) {
          ++t;
          who = gens[g].parents.first[who];
        }
        selfings.push_back(t);
      }
      EXPECT_EQ(numbers(f["selfings"]), selfings);

      const std::vector<int> trees = numbers(f["trees"]), groups = numbers(f["groups"]);
      ASSERT_EQ(trees.size(), static_cast<std::size_t>(G));
      ASSERT_EQ(groups.size(), static_cast<std::size_t>(G));
      for (int T = 1; T <= G; ++T) {
        SCOPED_TRACE("T " + std::to_string(T));
        // label[i]: the ancestor at G - T of individual i of the generation reached.
        std::vector<int> label(N);
        std::iota(label.begin(), label.end(), 0);
        for (int g = G - T + 1; g <= G; ++g) {
          std::vector<int> next(N);
          for (int i = 0; i < N; ++i)
            next[i] = label[gens[g].parents.first[i]];
          label = next;
        }
        std::vector<int> tree;
        for (int i : fr.sample)
          tree.push_back(label[i]);
        const std::vector<int> partition = numbers(f["partition " + std::to_string(T)]);
        EXPECT_TRUE(same_partition(partition, tree));
        EXPECT_EQ(trees[T - 1], classes(tree));

        // line[j][t]: the ancestor of sampled individual j at t generations back.
        std::vector<std::vector<int>> line(n, std::vector<int>(T + 1));
        for (int j = 0; j < n; ++j) {
          line[j][0] = fr.sample[j];
          for (int t = 1; t <= T; ++t)
            line[j][t] = gens[G - t + 1].parents.first[line[j][t - 1]];
        }
        auto selfed_below = [&](int j, int t) {
          for (int k = 0; k < t; ++k) {
            if (gens[G - k].parents.outcrossed[line[j][k]]) return false;
          }
          return true;
        };
        const std::vector<int> mroa = numbers(f["MROA " + std::to_string(T)]);
        ASSERT_EQ(mroa.size(), static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
          for (int j = 0; j < n; ++j) {
            int meet = 0;
            while (meet <= T && line[i][meet] != line[j][meet])
              ++meet;
            const bool together = meet <= T && selfed_below(i, meet) && selfed_below(j, meet);
            EXPECT_EQ(mroa[i] == mroa[j], together) << "individuals " << i << " and " << j;
          }
        }
        EXPECT_EQ(groups[T - 1], classes(mroa));
        // A tree is a union of MROA groups; deeper, trees and groups only merge.
        for (int i = 0; i < n; ++i) {
          for (int j = 0; j < n; ++j)
            EXPECT_TRUE(mroa[i] != mroa[j] || partition[i] == partition[j]);
        }
        EXPECT_LE(trees[T - 1], groups[T - 1]);
        if (T > 1) {
          EXPECT_LE(trees[T - 1], trees[T - 2]);
          EXPECT_LE(groups[T - 1], groups[T - 2]);
        }
      }
    }
  }
}

// The recoded sample against the population it was drawn from: each locus keeps the alleles the
// sample holds, in their order, at their population frequencies, and lumps the others into one.
TEST(ForwardTruth, TheSampleIsRecodedWithItsPopulationFrequencies) {
  struct Case {
    int N, n, alleles;
  };
  for (const Case& c : {Case{300, 4, 12}, Case{200, 200, 2}, Case{50, 10, 26}}) {
    SCOPED_TRACE("N " + std::to_string(c.N) + " n " + std::to_string(c.n));
    rng r(131);
    const Frequencies q = dirichlet_frequencies(6, c.alleles, r);
    const ForwardRun fr = simulate_forward(ForwardModel{0.5, c.N, 20, 0.01}, c.n, q, r);
    const SampleData d = sample_data(fr);
    ASSERT_EQ(d.genotypes.size(), static_cast<std::size_t>(c.n));
    ASSERT_EQ(d.frequencies.size(), 6u);
    for (int l = 0; l < 6; ++l) {
      SCOPED_TRACE("locus " + std::to_string(l));
      std::vector<double> count(static_cast<std::size_t>(c.alleles), 0);
      for (int i = 0; i < c.N; ++i) {
        count[fr.last.genes[2 * (static_cast<std::size_t>(i) * 6 + l)]] += 1;
        count[fr.last.genes[2 * (static_cast<std::size_t>(i) * 6 + l) + 1]] += 1;
      }
      std::map<int, int> code;  // original allele -> its code
      for (int j = 0; j < c.n; ++j) {
        const genotype orig = fr.last.individual(fr.sample[j]);
        for (int k = 0; k < 2; ++k) {
          const auto it = code.emplace(orig(l, k), d.genotypes[j](l, k)).first;
          EXPECT_EQ(it->second, d.genotypes[j](l, k)) << "one allele, two codes";
        }
      }
      int next = 0;
      double seen = 0;
      for (const auto& x : code) {
        EXPECT_EQ(x.second, next++) << "codes in the population's order";
        EXPECT_EQ(d.frequencies[l][x.second], count[x.first] / (2.0 * c.N));
        seen += count[x.first];
      }
      const bool lumped = seen < 2.0 * c.N;
      ASSERT_EQ(d.frequencies[l].size(), code.size() + (lumped ? 1 : 0));
      if (lumped) {
        EXPECT_EQ(d.frequencies[l].back(), (2.0 * c.N - seen) / (2.0 * c.N));
      }
      double total = 0;
      for (double x : d.frequencies[l])
        total += x;
      EXPECT_NEAR(total, 1, 1e-12);
    }
    std::stringstream data, freq;
    write_genotypes(data, d.genotypes);
    write_frequencies(freq, d.frequencies);
    const popFreq pf(freq);
    const std::vector<genotype> back = readgenotypes(data);
    ASSERT_EQ(back.size(), d.genotypes.size());
    EXPECT_NO_THROW(checkgenotypes(back, pf));
  }
}

// ---- the program ------------------------------------------------------------------------------

TEST(ForwardProgram, WritesWhatTheLibraryDrawsFromTheSeed) {
  TempDir dir;
  const auto res = run(VARNOW_SIM_BINARY,
                       {"--forward", "--s=0.7", "--N=80", "--G=30", "--u=0.002", "--n=25",
                        "--loci=5", "--alleles=4", "--seed=9", "--out=f"},
                       dir.path());
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err, "");
  EXPECT_EQ(res.out, "");
  rng r(9);
  const Frequencies q = dirichlet_frequencies(5, 4, r);
  const ForwardModel m{0.7, 80, 30, 0.002};
  const ForwardRun fr = simulate_forward(m, 25, q, r);
  const SampleData d = sample_data(fr);
  std::ostringstream data, freq, truth;
  write_genotypes(data, d.genotypes);
  write_frequencies(freq, d.frequencies);
  write_forward_truth(truth, ForwardHeader{m, 9, "dirichlet 5 loci, 4 alleles"}, fr);
  EXPECT_EQ(readfile(dir.file("f.data")), data.str());
  EXPECT_EQ(readfile(dir.file("f.freq")), freq.str());
  EXPECT_EQ(readfile(dir.file("f.truth")), truth.str());

  auto f = truth_fields(truth.str());
  EXPECT_EQ(f["model"], "forward");
  EXPECT_EQ(f["s"], "0.7");
  EXPECT_EQ(f["N"], "80");
  EXPECT_EQ(f["G"], "30");
  EXPECT_EQ(f["n"], "25");
  EXPECT_EQ(f["loci"], "5");
  EXPECT_EQ(f["u"], "0.002");
  EXPECT_EQ(f["seed"], "9");
  EXPECT_EQ(f["start"], "dirichlet 5 loci, 4 alleles");
  EXPECT_EQ(f["T"], "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
  EXPECT_EQ(numbers(f["selfings"]).size(), 25u);
  EXPECT_EQ(f.count("partition 16"), 1u);
  EXPECT_EQ(f.count("partition 17"), 0u);
  // The partitions are written as varnow writes its own: every number followed by a blank.
  EXPECT_EQ(f["MROA 3"].back(), ' ');
  const Genealogy g = traced_genealogy(fr, 16);
  EXPECT_EQ(numbers(f["trees"]).back(), g.roots);
}

TEST(ForwardProgram, TheSameSeedGivesTheSameFilesAndAnotherSeedOthers) {
  TempDir one, two, three;
  auto with_seed = [](const std::string& seed) {
    return std::vector<std::string>{"--forward", "--N=40",  "--n=15",
                                    "--G=20",    "--out=x", "--seed=" + seed};
  };
  ASSERT_EQ(run(VARNOW_SIM_BINARY, with_seed("3"), one.path()).status, 0);
  ASSERT_EQ(run(VARNOW_SIM_BINARY, with_seed("3"), two.path()).status, 0);
  ASSERT_EQ(run(VARNOW_SIM_BINARY, with_seed("4"), three.path()).status, 0);
  for (const char* file : {"x.data", "x.freq", "x.truth"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(readfile(one.file(file)), readfile(two.file(file)));
    EXPECT_NE(readfile(one.file(file)), readfile(three.file(file)));
  }
}

TEST(ForwardProgram, StartFrequenciesFromAFileAndFewerGenerationsThanSixteen) {
  TempDir dir;
  testutil::writefile(dir.file("in.freq"), "0.5 0.5\n1\n");
  const auto res =
      run(VARNOW_SIM_BINARY, {"--forward", "--freq=in.freq", "--G=3", "--u=0", "--N=30", "--n=30"},
          dir.path());
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(readfile(dir.file("sim.freq")).substr(readfile(dir.file("sim.freq")).find('\n') + 1),
            "1\n");  // a locus of one allele stays so
  const auto f = truth_fields(readfile(dir.file("sim.truth")));
  EXPECT_EQ(f.at("start"), "file in.freq");
  EXPECT_EQ(f.at("T"), "1 2 3");
  EXPECT_EQ(numbers(f.at("trees")).size(), 3u);
  EXPECT_EQ(f.count("partition 4"), 0u);
  for (int t : numbers(f.at("selfings")))
    EXPECT_LE(t, 3);
}

TEST(ForwardProgram, BadSettingsAreRefusedWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"--forward=yes"}, "--forward is a switch and takes no value (--forward=yes supplied)"},
      {{"--G=50"}, "--G and --u describe the forward population and need --forward"},
      {{"--u=0.01"}, "--G and --u describe the forward population and need --forward"},
      {{"--forward", "--T=3"}, "--T is the depth of varnow's model; with --forward"},
      {{"--forward", "--N=10", "--n=11"},
       "--n (11) must not exceed --N (10) with --forward: the sample is drawn without "
       "replacement"},
      {{"--forward", "--N=20"}, "--n (40) must not exceed --N (20)"},
      {{"--forward", "--G=0"}, "--G must be an integer from 1 to 1000000 (0 supplied)"},
      {{"--forward", "--u=1.5"}, "--u must be a number from 0 to 1 (1.5 supplied)"},
      {{"--forward", "--u=-0.1"}, "--u must be a number from 0 to 1 (-0.1 supplied)"},
      {{"--forward", "--N=2000000"},
       "--N must be an integer from 1 to 1000000 with --forward (2000000 supplied)"},
      {{"--forward", "--N=1000000", "--loci=1000"},
       "a population of 1000000 individuals at 1000 loci holds too many genes to simulate"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto res = run(VARNOW_SIM_BINARY, c.args, dir.path());
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err.rfind("error: " + c.message, 0), 0u) << res.err;
    EXPECT_EQ(res.out, "");
    EXPECT_FALSE(testutil::exists(dir.file("sim.data")));
  }
  const auto help = run(VARNOW_SIM_BINARY, {"--help"}, dir.path());
  for (const char* name : {"--forward", "--G=", "--u="})
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
}

}  // namespace
