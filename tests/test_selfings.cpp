// Each individual's consecutive selfing generations: the posterior of a founder's past selfing
// generations against the series summed term by term, its draws against those probabilities, the
// count read off the forest against the most recent outcrossed ancestor, whole runs of
// varnow --selfings (the chain unchanged by the option, the files in step, the summary's table),
// and the posterior against the truth of simulated populations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "forest/mpforest.h"
#include "forest/selfings.h"
#include "peel/foundertime.h"
#include "prob/random.h"
#include "sim/simulate.h"
#include "summary/individuals.h"
#include "support/testutil.h"

using testutil::lines;
using testutil::readfile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writefile;

namespace {

// P(t) proportional to s^t prod_l (V_l + 2^-t U_l), summed term by term in long double far into
// the tail (until the terms are below 1e-30 of the largest).
std::vector<long double> series(const std::vector<double>& U, const std::vector<double>& V,
                                double s) {
  std::vector<long double> w;
  long double top = 0;
  for (long t = 0; t < 2000000; ++t) {
    long double term = std::pow(static_cast<long double>(s), static_cast<long double>(t));
    for (std::size_t l = 0; l < U.size(); ++l)
      term *= V[l] + std::ldexp(static_cast<long double>(U[l]), static_cast<int>(-t));
    w.push_back(term);
    top = std::max(top, term);
    if (t > 100 && term < 1e-30L * top) break;
    if (s == 0) break;
  }
  long double total = 0;
  for (long double x : w)
    total += x;
  for (long double& x : w)
    x /= total;
  return w;
}

// An individual's consecutive selfing generations in a simulated genealogy: selfed generations in
// a row from itself up its lineage, then, when it reaches its founder selfed, the founder's own.
long truegenerations(const varnow::sim::Simulation& sim, int i) {
  const varnow::sim::Genealogy& g = sim.genealogy;
  long count = 0;
  int node = i;
  int t = 0;
  while (t < g.T() && g.outcrossed[t][node] == 0) {
    ++count;
    node = g.parent[t][node];
    ++t;
  }
  if (t == g.T()) count += static_cast<long>(sim.founders[node].selfings);
  return count;
}

std::vector<std::vector<int>> integerlines(const std::string& text) {
  std::vector<std::vector<int>> result;
  for (const std::string& line : lines(text)) {
    std::istringstream in(line);
    std::vector<int> v;
    for (int x; in >> x;)
      v.push_back(x);
    result.push_back(v);
  }
  return result;
}

}  // namespace

TEST(FounderTime, PosteriorAgainstTheSeries) {
  struct Case {
    const char* what;
    std::vector<double> U, V;
    double s;
  };
  const Case cases[] = {
      {"one homozygous locus", {-0.105}, {0.7}, 0.5},
      {"a heterozygous locus: V = 0", {0.21}, {0.0}, 0.5},
      {"mixed loci, much selfing", {0.3, -0.02, 0.12, 0.05}, {0.0, 0.4, 0.2, 0.05}, 0.95},
      {"every locus homozygous, s near 1", {-0.1, -0.2, -0.05}, {0.5, 0.6, 0.3}, 0.995},
      {"no selfing", {-0.1, 0.2}, {0.5, 0.1}, 0.0},
      {"tiny V beside a large U", {1.0, -0.01}, {1e-12, 0.2}, 0.7},
      {"loci of different scales", {-3e-200, 4e150}, {1e-199, 5e150}, 0.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const foundertime f(c.U, c.V, c.s);
    const std::vector<long double> p = series(c.U, c.V, c.s);
    long double mean = 0, tail = 1;
    for (std::size_t t = 0; t < p.size(); ++t) {
      EXPECT_NEAR(f.probability(static_cast<long>(t)), static_cast<double>(p[t]), 1e-12) << t;
      EXPECT_NEAR(f.tail(static_cast<long>(t)), static_cast<double>(tail), 1e-12) << t;
      tail -= p[t];
      mean += static_cast<long double>(t) * p[t];
    }
    EXPECT_NEAR(f.mean(), static_cast<double>(mean), 1e-9 * (1 + static_cast<double>(mean)));
  }
  EXPECT_THROW(foundertime({0.1}, {0.2}, 1.0), std::domain_error);
  EXPECT_THROW(foundertime({0.0}, {0.0}, 0.5), std::domain_error);
}

// Draws of t follow its posterior: chi-square over the first values and the tail (p < 1e-4 is a
// false alarm once in 10^4).
TEST(FounderTime, DrawsFollowThePosterior) {
  struct Case {
    std::vector<double> U, V;
    double s;
  };
  const Case cases[] = {{{-0.1, 0.2}, {0.5, 0.1}, 0.6}, {{-0.1, -0.2}, {0.5, 0.6}, 0.97}};
  rng r(77);
  for (const Case& c : cases) {
    const foundertime f(c.U, c.V, c.s);
    const int cells = 30;
    std::vector<double> counts(cells + 1, 0), prob(cells + 1, 0);
    const int draws = 40000;
    for (int i = 0; i < draws; ++i) {
      const long t = f.draw(r);
      counts[static_cast<std::size_t>(std::min<long>(t, cells))] += 1;
    }
    for (int t = 0; t < cells; ++t)
      prob[static_cast<std::size_t>(t)] = f.probability(t);
    prob[cells] = f.tail(cells);
    EXPECT_GT(testutil::chisquare_p(counts, prob), 1e-4) << c.s;
  }
}

// Read off forests grown from random data: an individual's selfed generations within the forest
// are the time of its most recent outcrossed ancestor, and those that reach their root selfed add
// one draw of that founder's past generations, the same for all who share the root.
TEST(Selfings, CountsFromTheForestAreTheTimesOfTheMostRecentOutcrossedAncestors) {
  rng r(5);
  for (int rep = 0; rep < 20; ++rep) {
    const int T = 1 + rep % 4;
    const popFreq pf = testutil::randomfrequencies(r, 4, 2, 4);
    std::vector<int> alleles;
    for (int l = 0; l < pf.nloci(); ++l)
      alleles.push_back(pf.alleles(l));
    const std::vector<genotype> gg = testutil::randomgenotypes(r, 12, alleles);
    const double s = 0.8;
    mpforest f(gg, s, 15, T, pf, r);
    const std::vector<long> g = selfinggenerations(f, s, pf, r);
    ASSERT_EQ(g.size(), gg.size());
    std::map<const snode*, long> above;  // what the individuals of each root add above T
    for (snode* sample : f.samples()) {
      const snode* root = nullptr;
      const int within = lineageselfings(sample, &root);
      const snode* mroa = sample->MROA();
      EXPECT_EQ(within, mroa->time());
      EXPECT_EQ(root != nullptr, mroa->up() == nullptr && !mroa->outcrossed());
      const long count = g[static_cast<std::size_t>(sample->label() - 1)];
      if (root == nullptr) {
        EXPECT_EQ(count, within);
        continue;
      }
      EXPECT_GE(count, T);
      const auto it = above.emplace(root, count - T).first;
      EXPECT_EQ(it->second, count - T) << "individuals of one founder add different generations";
    }
  }
}

// A run with --selfings samples the same chain as one without (the founders' generations come
// from a random source of their own), writes one line of n whole numbers per recorded sweep in
// step with the other files, and varnow-summary turns them into PREFIX.individuals.tsv named as
// in the genotype file.
TEST(Selfings, RunsWriteThemBesideAnUnchangedChain) {
  TempDir dir;
  std::string data;
  int k = 0;
  for (const std::string& line : lines(testutil::kSixIndividuals))
    data += line + "  # plant-" + std::to_string(++k) + "\n";
  data += "# loci: Aa Bb Cc\n";
  writefile(dir.file("data.txt"), data);
  for (const char* sweep : {"--mix", "--bet=3"}) {
    SCOPED_TRACE(sweep);
    const std::vector<std::string> base = {"--d=data.txt", "--varf", "--burnin=10",     "--reps=80",
                                           "--T=2",        "--k=2",  "--N=gamma(2,20)", sweep};
    std::vector<std::string> with = base, without = base;
    with.insert(with.end(), {"--selfings", "--stem=with"});
    without.push_back("--stem=without");
    for (const auto& args : {with, without}) {
      const RunResult r = testutil::run(VARNOW_BINARY, args, dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const char* leaf : {"", ".partition", ".MROA"})
      EXPECT_EQ(readfile(dir.file(std::string("with") + leaf)),
                readfile(dir.file(std::string("without") + leaf)))
          << leaf;
    EXPECT_FALSE(testutil::exists(dir.file("without.selfings")));
    const std::vector<std::vector<int>> g = integerlines(readfile(dir.file("with.selfings")));
    ASSERT_EQ(g.size(), 80u);
    double selfed = 0;
    for (const std::vector<int>& line : g) {
      ASSERT_EQ(line.size(), 6u);
      for (int x : line) {
        EXPECT_GE(x, 0);
        selfed += x > 0 ? 1 : 0;
      }
    }
    EXPECT_NE(readfile(dir.file("with.log")).find("\nselfings = true\n"), std::string::npos);

    const RunResult s = testutil::run(VARNOW_SUMMARY_BINARY, {"with"}, dir.path());
    ASSERT_EQ(s.status, 0) << s.err;
    const std::vector<std::string> table = lines(readfile(dir.file("with.individuals.tsv")));
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[0],
              "individual\tp_selfed\tgenerations_mean\tgenerations_q2.5\tgenerations_q97.5\t"
              "mroa_group_size");
    double p_total = 0;
    for (int i = 1; i <= 6; ++i) {
      std::istringstream row(table[static_cast<std::size_t>(i)]);
      std::string name;
      double p, mean, lo, hi, size;
      std::getline(row, name, '\t');
      row >> p >> mean >> lo >> hi >> size;
      EXPECT_EQ(name, "plant-" + std::to_string(i));
      EXPECT_LE(lo, mean);
      EXPECT_LE(mean, hi);
      EXPECT_GE(size, 1);
      p_total += p;
    }
    // p_selfed is the fraction of the draws with a selfed individual.
    EXPECT_NEAR(p_total, selfed / 80.0, 1e-3);
    EXPECT_NE(s.out.find("most inbred: plant-"), std::string::npos) << s.out;
    // A later run without --selfings under the same stem: the file left behind is not shown.
    std::vector<std::string> same = base;
    same.push_back("--stem=with");
    ASSERT_EQ(testutil::run(VARNOW_BINARY, same, dir.path()).status, 0);
    EXPECT_FALSE(testutil::exists(dir.file("with.selfings")));  // the run removed it
    writefile(dir.file("with.selfings"), readfile(dir.file("with.MROA")));  // one put back
    std::remove(dir.file("with.individuals.tsv").c_str());
    const RunResult stale = testutil::run(VARNOW_SUMMARY_BINARY, {"with"}, dir.path());
    ASSERT_EQ(stale.status, 0) << stale.err;
    EXPECT_EQ(stale.out.find("most inbred"), std::string::npos) << stale.out;
    EXPECT_FALSE(testutil::exists(dir.file("with.individuals.tsv")));
  }
}

// Against the truth: data simulated under the model at known s and N and analysed with s and N
// fixed at those values. The posterior is then calibrated over replicates: the probabilities
// p_selfed add up to the number of truly selfed individuals (within 4.5 standard deviations of
// the sum of the Bernoulli variances, a false alarm far below once in 10^4 for independent
// individuals; individuals of one tree are dependent, which the margin allows for), and the 95%
// intervals of the generations hold the true count in at least 90% of the individuals.
TEST(Selfings, SlowPosteriorIsCalibratedAgainstSimulatedTruth) {
  const double s = 0.6;
  const int N = 60, T = 2, n = 30, loci = 8;
  rng r(20270);
  double selfed = 0, p_sum = 0, variance = 0, covered = 0, individuals = 0;
  for (int rep = 0; rep < 8; ++rep) {
    TempDir dir;
    const varnow::sim::Frequencies q = varnow::sim::dirichlet_frequencies(loci, 6, r);
    const varnow::sim::Simulation sim = varnow::sim::simulate(s, N, T, n, q, r);
    std::ostringstream data, freq;
    varnow::sim::write_genotypes(data, sim.sample);
    varnow::sim::write_frequencies(freq, q);
    writefile(dir.file("data.txt"), data.str());
    writefile(dir.file("freq.txt"), freq.str());
    const RunResult run =
        testutil::run(VARNOW_BINARY,
                      {"--d=data.txt", "--freq=freq.txt", "--self=0.6", "--N=60", "--T=2", "--mix",
                       "--burnin=200", "--reps=1500", "--selfings",
                       "--seed=" + std::to_string(rep + 1), "--stem=run"},
                      dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const RunResult sum = testutil::run(VARNOW_SUMMARY_BINARY, {"run"}, dir.path());
    ASSERT_EQ(sum.status, 0) << sum.err;
    const std::vector<std::string> table = lines(readfile(dir.file("run.individuals.tsv")));
    ASSERT_EQ(table.size(), static_cast<std::size_t>(n + 1));
    for (int i = 0; i < n; ++i) {
      std::istringstream row(table[static_cast<std::size_t>(i + 1)]);
      std::string name;
      double p, mean;
      long lo, hi;
      row >> name >> p >> mean >> lo >> hi;
      const long truth = truegenerations(sim, i);
      selfed += truth > 0 ? 1 : 0;
      p_sum += p;
      variance += p * (1 - p);
      covered += truth >= lo && truth <= hi ? 1 : 0;
      individuals += 1;
    }
  }
  EXPECT_LT(std::fabs(selfed - p_sum), 4.5 * std::sqrt(variance) + 1)
      << selfed << " selfed, p_selfed summing to " << p_sum;
  EXPECT_GE(covered / individuals, 0.9) << covered << " of " << individuals;
}

// Against the truth file of varnow-sim --forward (its line "selfings"): a population that selfs
// for many generations, related far beyond T, is not varnow's model, so no calibration is owed;
// but the individuals whose lines truly selfed must come out more selfed, and for more
// generations, than the outcrossed ones, by a wide margin.
TEST(Selfings, SlowForwardSimulatedTruthIsRecovered) {
  TempDir dir;
  const RunResult sim = testutil::run(VARNOW_SIM_BINARY,
                                      {"--forward", "--s=0.8", "--N=300", "--G=60", "--n=40",
                                       "--loci=10", "--alleles=6", "--seed=11", "--out=fw"},
                                      dir.path());
  ASSERT_EQ(sim.status, 0) << sim.err;
  std::vector<long> truth;
  for (const std::string& line : lines(readfile(dir.file("fw.truth")))) {
    if (line.rfind("selfings ", 0) != 0) continue;
    std::istringstream in(line.substr(9));
    for (long x; in >> x;)
      truth.push_back(x);
  }
  ASSERT_EQ(truth.size(), 40u);
  const RunResult run =
      testutil::run(VARNOW_BINARY,
                    {"--d=fw.data", "--freq=fw.freq", "--N=gamma(2,100)", "--T=3", "--mix",
                     "--adapt", "--burnin=200", "--reps=1500", "--selfings", "--stem=run"},
                    dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(testutil::run(VARNOW_SUMMARY_BINARY, {"run"}, dir.path()).status, 0);
  const std::vector<std::string> table = lines(readfile(dir.file("run.individuals.tsv")));
  ASSERT_EQ(table.size(), 41u);
  double p_selfed[2] = {0, 0}, mean[2] = {0, 0}, count[2] = {0, 0};
  for (std::size_t i = 0; i < 40; ++i) {
    std::istringstream row(table[i + 1]);
    std::string name;
    double p, m;
    row >> name >> p >> m;
    const int selfed = truth[i] > 0 ? 1 : 0;
    p_selfed[selfed] += p;
    mean[selfed] += m;
    count[selfed] += 1;
  }
  ASSERT_GT(count[0], 3);
  ASSERT_GT(count[1], 3);
  EXPECT_GT(p_selfed[1] / count[1], p_selfed[0] / count[0] + 0.3);
  EXPECT_GT(mean[1] / count[1], mean[0] / count[0] + 1.0);
}

// The individuals' table from its draws: p_selfed, the mean and the 95% interval against a direct
// computation over the sorted draws, the MROA group sizes counted by hand, and two histories
// merged the same as one that saw every sweep.
TEST(Selfings, HistoryOfDrawsAgainstDirectCounts) {
  rng r(3);
  const std::size_t n = 4, sweeps = 500;
  varnow::summary::individualhistory all(n), first(n), second(n);
  std::vector<std::vector<int>> draws(n);
  std::vector<double> sizes(n, 0);
  for (std::size_t k = 0; k < sweeps; ++k) {
    std::vector<int> g(n), mroa(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Individual i selfed with probability i / 4, for a geometric number of generations.
      g[i] = r() < static_cast<double>(i) / 4 ? 1 + static_cast<int>(r.rint(5 * (i + 1))) : 0;
      mroa[i] = 1 + static_cast<int>(r.rint(2));
      draws[i].push_back(g[i]);
    }
    for (std::size_t i = 0; i < n; ++i)
      sizes[i] += static_cast<double>(std::count(mroa.begin(), mroa.end(), mroa[i]));
    all.add(g, mroa);
    (k % 3 == 0 ? first : second).add(g, mroa);
  }
  first.merge(second);
  const std::vector<varnow::summary::IndividualRow> rows = all.rows({"a", "b"});
  const std::vector<varnow::summary::IndividualRow> merged = first.rows({"a", "b"});
  ASSERT_EQ(rows.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    std::vector<int> sorted = draws[i];
    std::sort(sorted.begin(), sorted.end());
    double mean = 0, selfed = 0;
    for (int g : sorted) {
      mean += g / static_cast<double>(sweeps);
      selfed += g > 0 ? 1.0 / sweeps : 0;
    }
    EXPECT_EQ(rows[i].name, i == 0 ? "a" : i == 1 ? "b" : std::to_string(i + 1));
    EXPECT_NEAR(rows[i].mean, mean, 1e-12);
    EXPECT_NEAR(rows[i].p_selfed, selfed, 1e-12);
    // The smallest value whose share of the draws at or below it reaches 2.5% (97.5%).
    EXPECT_EQ(rows[i].low, sorted[static_cast<std::size_t>(std::ceil(0.025 * sweeps)) - 1]);
    EXPECT_EQ(rows[i].high, sorted[static_cast<std::size_t>(std::ceil(0.975 * sweeps)) - 1]);
    EXPECT_NEAR(rows[i].mroa_size, sizes[i] / sweeps, 1e-12);
    EXPECT_EQ(merged[i].low, rows[i].low);
    EXPECT_EQ(merged[i].high, rows[i].high);
    EXPECT_NEAR(merged[i].mean, rows[i].mean, 1e-12);
    EXPECT_NEAR(merged[i].mroa_size, rows[i].mroa_size, 1e-12);
  }
  EXPECT_THROW(all.add({1, 2}, {}), std::invalid_argument);
  // The most and least inbred, each named once.
  const std::string text = varnow::summary::inbred_text(rows);
  EXPECT_EQ(text.rfind("most inbred: individual 4 (", 0), 0u) << text;
  EXPECT_NE(text.find("least inbred: a ("), std::string::npos) << text;
}
