// varnow-summary: the posterior summaries and diagnostics against independent computations on
// series of known behaviour, the readers of run files and their errors, the pairwise sharing
// tables, and the program end to end on small hand-written runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "prob/random.h"
#include "summary/coassign.h"
#include "summary/mcmcstats.h"
#include "summary/report.h"
#include "summary/runfiles.h"
#include "support/testutil.h"

namespace {

using namespace varnow::summary;

// A stationary Gaussian AR(1) series x(t) = phi x(t-1) + e(t) with unit innovations.
std::vector<double> ar1(double phi, std::size_t n, rng& gen) {
  auto normal = [&gen]() { return gen.normal(); };
  std::vector<double> x(n);
  x[0] = normal() / std::sqrt(1 - phi * phi);
  for (std::size_t t = 1; t < n; ++t)
    x[t] = phi * x[t - 1] + normal();
  return x;
}

Chains ar1_chains(double phi, std::size_t chains, std::size_t n, unsigned seed) {
  rng gen(seed);
  Chains c;
  for (std::size_t k = 0; k < chains; ++k)
    c.push_back(ar1(phi, n, gen));
  return c;
}

Chains iid_chains(std::size_t chains, std::size_t n, unsigned seed,
                  const std::vector<double>& shift, const std::vector<double>& scale) {
  rng gen(seed);
  auto normal = [&gen]() { return gen.normal(); };
  Chains c(chains);
  for (std::size_t k = 0; k < chains; ++k) {
    for (std::size_t i = 0; i < n; ++i)
      c[k].push_back(shift[k] + scale[k] * normal());
  }
  return c;
}

// ---------------------------------------------------------------------------------------------
// Quantiles, interval, moments

TEST(SummaryStats, QuantilesFollowTheSortedSampleDefinition) {
  // The squares 0, 1, 4, ..., 100 in scrambled order; with h = (n - 1) p = 10 p the quantile is
  // x(floor h) + frac(h) (x(floor h + 1) - x(floor h)) of the sorted values.
  const std::vector<double> x = {49, 0, 100, 4, 81, 9, 64, 1, 36, 16, 25};
  struct Case {
    double p;
    double expected;
  };
  const Case cases[] = {{0.0, 0},      {1.0, 100}, {0.5, 25},    {0.25, 6.5}, {0.975, 95.25},
                        {0.025, 0.25}, {0.1, 1},   {0.95, 90.5}, {0.33, 11.1}};
  for (const Case& c : cases)
    EXPECT_NEAR(quantile(x, c.p), c.expected, 1e-12) << "p = " << c.p;
  EXPECT_DOUBLE_EQ(quantile({7.5}, 0.975), 7.5);
  EXPECT_THROW(quantile({}, 0.5), std::invalid_argument);
}

TEST(SummaryStats, HighestDensityIntervalOfKnownSamples) {
  // Eleven values, 80%: intervals of 8 steps; [10, 18] is the narrowest.
  const Interval a = hdi({100, 12, 0, 15, 11, 17, 10, 13, 18, 14, 16}, 0.8);
  EXPECT_DOUBLE_EQ(a.low, 10);
  EXPECT_DOUBLE_EQ(a.high, 18);

  // Large samples: the 95% HDI of Exp(1) is [0, -ln 0.05]; of N(0, 1) it is +-1.96.
  rng gen(11);
  auto expo = [&gen]() { return -std::log(1 - gen()); };
  auto normal = [&gen]() { return gen.normal(); };
  std::vector<double> e(200000);
  std::vector<double> z(200000);
  for (std::size_t i = 0; i < e.size(); ++i) {
    e[i] = expo();
    z[i] = normal();
  }
  const Interval he = hdi(e, 0.95);
  EXPECT_NEAR(he.low, 0.0, 0.01);
  EXPECT_NEAR(he.high, -std::log(0.05), 0.03);
  const Interval hz = hdi(z, 0.95);
  EXPECT_NEAR(hz.low, -1.96, 0.03);
  EXPECT_NEAR(hz.high, 1.96, 0.03);
}

TEST(SummaryStats, HighestDensityIntervalOfBoundedParameters) {
  // 4000 draws (a typical summary) of posteriors on [0, 1], each at 20 seeds. Where the density
  // piles up at a bound the interval must start (end) there, exactly; where the bound lies in a
  // thin tail the interval is the unbounded one.
  struct Case {
    const char* what;
    double mode, sd;  // a normal, truncated to [0, 1]; sd 0: an exponential of rate 1 / mode
    // mode 0: flat on [0, 1], where every 95% interval is one of highest density: the rule
    // takes the lower bound, in all but a few samples
    bool upper;      // mirrored: 1 - the draw
    int at;          // -1: starts at 0; 1: ends at 1; 0: neither
    double high;     // the expected far end, within 0.015 (not a number: not checked)
    int misses = 0;  // seeds allowed to end at the other bound
  };
  const Case cases[] = {
      {"exponential at 0", 0.05, 0, false, -1, -0.05 * std::log(0.05)},
      {"exponential at 1", 0.05, 0, true, 1, 1 + 0.05 * std::log(0.05)},
      {"mode near 0, density at 0 above the tails", 0.02, 0.02, false, -1, NAN},
      {"far from both bounds", 0.6, 0.05, false, 0, NAN},
      {"a thin tail at 0", 0.12, 0.03, false, 0, NAN},
      {"the density at 0 a third of that at the interval's edge", 0.05, 0.02, false, 0, NAN},
      {"flat", 0, 0, false, -1, 0.95, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int missed = 0;
    for (unsigned long seed = 1; seed <= 20; ++seed) {
      rng gen(seed);
      std::vector<double> x;
      while (x.size() < 4000) {
        double v = c.mode == 0 ? gen()
                   : c.sd == 0 ? -c.mode * std::log(1 - gen())
                               : c.mode + c.sd * gen.normal();
        if (!(v >= 0 && v <= 1)) continue;
        x.push_back(c.upper ? 1 - v : v);
      }
      const Interval free = hdi(x, 0.95);
      const Interval b = hdi(x, 0.95, Bounds{0.0, 1.0});
      if (c.misses > 0 && b.high == 1.0) {
        ++missed;
        continue;
      }
      if (c.at == -1) {
        EXPECT_EQ(b.low, 0.0) << "seed " << seed;
        if (!std::isnan(c.high)) {
          EXPECT_NEAR(b.high, c.high, 0.015) << "seed " << seed;
        }
      } else if (c.at == 1) {
        EXPECT_EQ(b.high, 1.0) << "seed " << seed;
        EXPECT_NEAR(b.low, c.high, 0.015) << "seed " << seed;
      } else {
        EXPECT_EQ(b.low, free.low) << "seed " << seed;
        EXPECT_EQ(b.high, free.high) << "seed " << seed;
      }
      // Without bounds, or with bounds far away, nothing changes.
      const Interval none = hdi(x, 0.95, Bounds{});
      EXPECT_EQ(none.low, free.low);
      EXPECT_EQ(none.high, free.high);
    }
    EXPECT_LE(missed, c.misses);
  }
  EXPECT_THROW(hdi({0.5, 1.5}, 0.5, Bounds{0.0, 1.0}), std::invalid_argument);

  // The summary of a bounded parameter: its interval by the rule, the probabilities near 0 with
  // a lower bound of 0 only.
  const Chains piled = {{0, 0.001, 0.004, 0.002, 0.02, 0.06, 0.003, 0.01},
                        {0.005, 0.0, 0.002, 0.03, 0.001, 0.004, 0.07, 0.002}};
  const ParameterSummary p = summarise(piled, Bounds{0.0, 1.0});
  EXPECT_EQ(p.hdi95.low, 0.0);
  ASSERT_TRUE(p.below001 && p.below005);
  EXPECT_DOUBLE_EQ(*p.below001, 11.0 / 16);
  EXPECT_DOUBLE_EQ(*p.below005, 14.0 / 16);
  EXPECT_FALSE(summarise(piled).below001.has_value());
  EXPECT_FALSE(summarise(piled, Bounds{-1.0, 1.0}).below001.has_value());

  // The bounds from a prior's text: a uniform prior narrows them, others leave them.
  const Bounds u = prior_bounds("uniform(0,0.5)", 0, 1);
  EXPECT_EQ(*u.low, 0.0);
  EXPECT_EQ(*u.high, 0.5);
  EXPECT_EQ(*prior_bounds("uniform(0.2,3)", 0, 1).low, 0.2);
  EXPECT_EQ(*prior_bounds("uniform(0.2,3)", 0, 1).high, 1.0);
  for (const char* other : {"beta(2,3)", "uniform(0.5,0.1)", "uniform(0,1", "0.3", ""}) {
    EXPECT_EQ(*prior_bounds(other, 0, 1).low, 0.0) << other;
    EXPECT_EQ(*prior_bounds(other, 0, 1).high, 1.0) << other;
  }
}

TEST(SummaryStats, SummaryOfConstantDrawsHasNoRhat) {
  const ParameterSummary p = summarise({{3, 3, 3, 3, 3}, {3, 3, 3, 3, 3}});
  EXPECT_TRUE(p.constant);
  EXPECT_DOUBLE_EQ(p.mean, 3);
  EXPECT_DOUBLE_EQ(p.sd, 0);
  EXPECT_DOUBLE_EQ(p.hdi95.low, 3);
  EXPECT_DOUBLE_EQ(p.hdi95.high, 3);
  EXPECT_TRUE(std::isnan(p.rhat));
}

// ---------------------------------------------------------------------------------------------
// Autocovariance, ESS, R-hat

TEST(SummaryStats, AutocovarianceMatchesDirectSums) {
  rng gen(5);
  const std::vector<double> x = ar1(0.6, 301, gen);
  const std::vector<double> fast = autocovariance(x);
  ASSERT_EQ(fast.size(), x.size());
  double m = 0;
  for (double v : x)
    m += v / static_cast<double>(x.size());
  for (std::size_t lag : {0u, 1u, 2u, 7u, 150u, 300u}) {
    double direct = 0;
    for (std::size_t t = 0; t + lag < x.size(); ++t)
      direct += (x[t] - m) * (x[t + lag] - m);
    direct /= static_cast<double>(x.size());
    EXPECT_NEAR(fast[lag], direct, 1e-9) << "lag " << lag;
  }
}

TEST(SummaryStats, EssOfAr1SeriesMatchesTheory) {
  // An AR(1) series with coefficient phi has integrated autocorrelation time (1 + phi) / (1 - phi),
  // so S draws are worth S (1 - phi) / (1 + phi) independent ones.
  struct Case {
    double phi;
    double tolerance;  // relative
  };
  const Case cases[] = {{0.0, 0.06}, {0.5, 0.08}, {0.9, 0.15}, {-0.3, 0.08}};
  const std::size_t chains = 4;
  const std::size_t n = 5000;
  unsigned seed = 100;
  for (const Case& c : cases) {
    const Chains x = ar1_chains(c.phi, chains, n, seed++);
    const double theory = static_cast<double>(chains * n) * (1 - c.phi) / (1 + c.phi);
    EXPECT_NEAR(ess_basic(x) / theory, 1.0, c.tolerance) << "phi = " << c.phi;
    // Rank normalisation is close to the identity on Gaussian draws; splitting keeps the draws.
    EXPECT_NEAR(ess_bulk(x) / theory, 1.0, c.tolerance) << "phi = " << c.phi;
  }
}

TEST(SummaryStats, EssOfAlternatingChainsIsCappedByTheFloorOnTau) {
  // 2, 3, 2, 3, ...: the lag-1 autocorrelation is below -1 in the estimate, so Geyer's sequence is
  // empty and the autocorrelation time falls to its floor 1 / log10(S) for S draws.
  std::vector<double> alternating(40);
  for (std::size_t i = 0; i < alternating.size(); ++i)
    alternating[i] = 2.0 + static_cast<double>(i % 2);
  EXPECT_NEAR(ess_basic({alternating, alternating}), 80 * std::log10(80.0), 1e-9);
  // Folded about the median 2.5 every draw is 0.5; the R-hat is then that of the bulk alone.
  EXPECT_NEAR(rhat_rank({alternating, alternating}), 1.0, 0.05);
}

TEST(SummaryStats, TailEssOfIndependentDrawsIsTheirNumber) {
  const Chains x = iid_chains(4, 3000, 7, {0, 0, 0, 0}, {1, 1, 1, 1});
  EXPECT_NEAR(ess_tail(x) / 12000.0, 1.0, 0.1);
  // A strongly correlated series has far fewer in the tails too.
  const Chains y = ar1_chains(0.95, 4, 3000, 8);
  EXPECT_LT(ess_tail(y), 0.2 * 12000);
}

TEST(SummaryStats, BasicRhatByHand) {
  // Chains (1, 2, 3) and (4, 5, 6): W = 1, B = 3 var(2, 5) = 13.5, so
  // R-hat = sqrt((2/3 W + B/3) / W) = sqrt(31/6).
  EXPECT_NEAR(rhat_basic({{1, 2, 3}, {4, 5, 6}}), std::sqrt(31.0 / 6.0), 1e-12);
}

TEST(SummaryStats, ChainsStuckAtDifferentValuesHaveAnInfiniteRhat) {
  // Each chain at one value of its own (a number of trees that never moves): W = 0 < B. Values
  // whose mean rounds (0.1 three times) must not leave a spread of rounding errors behind.
  const Chains stuck = {std::vector<double>(50, 0.1), std::vector<double>(50, 0.3),
                        std::vector<double>(50, 0.7)};
  EXPECT_EQ(rhat_basic(stuck), HUGE_VAL);
  EXPECT_EQ(rhat_rank(stuck), HUGE_VAL);
  // All at the same value: a constant quantity, which has no R-hat.
  EXPECT_TRUE(std::isnan(rhat_basic({std::vector<double>(50, 0.1), std::vector<double>(50, 0.1)})));
}

TEST(SummaryStats, RhatOfAgreeingAndDisagreeingChains) {
  const std::vector<double> ones = {1, 1, 1, 1};
  // Four copies of one chain of independent draws: nothing to tell them apart.
  const Chains one = iid_chains(1, 4000, 21, {0}, {1});
  const Chains copies = {one[0], one[0], one[0], one[0]};
  EXPECT_NEAR(rhat_rank(copies), 1.0, 0.01);
  // Independent chains of the same law.
  EXPECT_NEAR(rhat_rank(iid_chains(4, 4000, 22, {0, 0, 0, 0}, ones)), 1.0, 0.01);
  // Two of the chains shifted by three standard deviations.
  EXPECT_GT(rhat_rank(iid_chains(4, 4000, 23, {0, 0, 3, 3}, ones)), 1.5);
  // Same centre, one chain five times as wide: the bulk agrees, the folded draws do not.
  const Chains wide = iid_chains(4, 4000, 24, {0, 0, 0, 0}, {1, 1, 1, 5});
  EXPECT_LT(rhat_basic(rank_normalise(split_chains(wide))), 1.01);
  EXPECT_GT(rhat_rank(wide), 1.1);
  // A chain drifting steadily: split halves disagree even though there is one chain.
  std::vector<double> drift(2000);
  for (std::size_t i = 0; i < drift.size(); ++i)
    drift[i] = static_cast<double>(i);
  EXPECT_GT(rhat_rank({drift}), 1.5);
}

TEST(SummaryStats, RankNormalisationSharesTiedRanks) {
  const Chains z = rank_normalise({{1, 2}, {2, 3}});
  EXPECT_DOUBLE_EQ(z[0][1], z[1][0]);
  EXPECT_LT(z[0][0], z[0][1]);
  EXPECT_LT(z[1][0], z[1][1]);
  EXPECT_NEAR(z[0][0] + z[1][1], 0.0, 1e-12);  // ranks 1 and 4 of 4 lie symmetrically
  EXPECT_NEAR(z[0][1], 0.0, 1e-12);            // the average rank 2.5 is the middle
}

TEST(SummaryStats, NumbersInTheTableKeepFourSignificantDigits) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{0.41234, "0.4123"},   {86.314, "86.31"},     {12345.6, "12346"},
                        {-501.28, "-501.3"},   {0.00251, "0.002510"}, {0, "0"},
                        {2.5e-5, "2.500e-05"}, {3.2e8, "3.200e+08"},  {NAN, "NA"}};
  for (const Case& c : cases)
    EXPECT_EQ(format_number(c.value), c.text) << c.value;
}

// ---------------------------------------------------------------------------------------------
// Run files

TEST(SummaryFiles, BadInputNamesFileAndLine) {
  struct Case {
    const char* file;  // written as "run" plus this ending
    const char* text;
    const char* message;  // must appear in the error
  };
  const Case cases[] = {
      {"", "-10 0.5 20 3\n-11 0.5 x 3\n", "run:2: word 3"},
      {"", "-10 0.5 20 3\n-10 0.5 20\n", "run:2: expected 4 numbers"},
      {"", "-10 1.5 20 3\n", "run:1: the selfing rate"},
      {"", "-10 0.5 20 3\n-10 0.5 20 3\n-10 0.5 20 2.5\n", "run:3: the number of trees"},
      {"", "-10 0.5 -4 3\n", "run:1: the population size"},
      {"", "-10 0.5 20 3\n\n", "run:2: expected 4 numbers"},
      {".partition", "1 1 2 \n1 2 \n", "run.partition:2: has 2 group numbers"},
      // Damaged files: cut while written, numbers outside their ranges, files of other runs.
      {"", "-10 0.5 20 3\n-10 0.5 2", "run:2: the last line has no line end: the file was cut"},
      {".partition", "1 2 3 \n1 2", "run.partition:2: the last line has no line end"},
      {".MROA", "1 2 3 ", "run.MROA:1: the last line has no line end"},
      {".partition", "1 -1 2 \n",
       "run.partition:1: word 2, \"-1\", is not a group number from 1 to 3 (the number of "
       "individuals of the line)"},
      {".MROA", "1 2 4 \n", "run.MROA:1: word 3, \"4\", is not a group number from 1 to 3"},
      {".partition", "1 2 \n", "run:1: the number of trees, 3, is more than the 2 individuals of "},
      {".partition", "1 1 2 \n", "run:1: 3 trees, but line 1 of "},
      {".MROA", "1 1 2 \n1 b 2 \n", "run.MROA:2: word 2"},
      {".log", "Read options\nsuccess rate for updates \n  add/remove 5: x  s:0.2   N: 0.5\n",
       "run.log:3: expected the acceptance rates"},
      {".log", "success rate for updates \n", "run.log:2: the acceptance rates are missing"},
  };
  for (const Case& c : cases) {
    testutil::TempDir dir;
    const std::string stem = dir.file("run");
    testutil::writefile(stem, "-10 0.5 20 3\n");
    testutil::writefile(stem + c.file, c.text);
    try {
      read_run(stem);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const input_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what() << " should contain " << c.message;
    }
  }
  testutil::TempDir dir;
  EXPECT_THROW(read_run(dir.file("absent")), input_error);
}

TEST(SummaryFiles, LogReportAndStemNames) {
  testutil::TempDir dir;
  const std::string stem = dir.file("r1");
  testutil::writefile(stem, "-10 0.5 20 3\n");
  const std::string listing =
      "# version 0.98  (compiled on Jan  1 2026 at 00:00:00)\nN = gamma(2,50)\nT = 6\nfreq = \n"
      "tunes = 0.2\n\n";
  testutil::writefile(stem + ".log",
                      "Read options \n" + listing +
                          "\n\nTime taken 3 seconds on a unknown processor\n" + listing +
                          "success rate for updates \n" +
                          "  add/remove 5: 0.852  s:0.268   N: 0.588  popfreq: 0.272\n");
  const LogReport log = read_log(stem + ".log");
  EXPECT_EQ(log.settings.at("T"), "6");
  EXPECT_EQ(log.settings.at("N"), "gamma(2,50)");
  EXPECT_EQ(log.settings.at("freq"), "");
  ASSERT_TRUE(log.acceptance.has_value());
  EXPECT_EQ(log.acceptance->k, 5);
  EXPECT_DOUBLE_EQ(log.acceptance->addremove, 0.852);
  EXPECT_DOUBLE_EQ(log.acceptance->s, 0.268);
  EXPECT_DOUBLE_EQ(log.acceptance->N, 0.588);
  ASSERT_TRUE(log.acceptance->popfreq.has_value());
  EXPECT_DOUBLE_EQ(*log.acceptance->popfreq, 0.272);

  testutil::writefile(
      stem + ".log", listing + "success rate for updates \n" + "  add/remove 3: 1  s:0   N: 0.5\n");
  const LogReport fixed = read_log(stem + ".log");
  ASSERT_TRUE(fixed.acceptance.has_value());
  EXPECT_FALSE(fixed.acceptance->popfreq.has_value());
  EXPECT_EQ(fixed.acceptance->k, 3);

  // An unfinished run: settings but no report.
  testutil::writefile(stem + ".log", "Read options \n" + listing);
  EXPECT_FALSE(read_log(stem + ".log").acceptance.has_value());

  for (const char* word : {"r1", "r1.log", "r1.partition", "r1.MROA"})
    EXPECT_EQ(resolve_stem(dir.file(word)), stem) << word;
}

// ---------------------------------------------------------------------------------------------
// Pairwise sharing

TEST(SummarySharing, CoassignmentOfHandMadePartitions) {
  testutil::TempDir dir;
  // Three individuals over four sweeps; group numbers (1 to 3) mean nothing beyond equality.
  testutil::writefile(dir.file("p"), "1 1 2 \n3 3 1 \n2 3 2 \n1 2 3 \n");
  const Groupings g = read_groupings(dir.file("p"));
  coassignment table(3);
  for (const auto& line : g)
    table.add(line);
  EXPECT_EQ(table.sweeps(), 4u);
  struct Case {
    std::size_t i;
    std::size_t j;
    double p;
  };
  const Case cases[] = {{0, 1, 0.5}, {1, 0, 0.5}, {0, 2, 0.25}, {1, 2, 0.0}, {2, 2, 1.0}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(table.probability(c.i, c.j), c.p) << c.i << "," << c.j;
  EXPECT_DOUBLE_EQ(table.mean_groups(), (2 + 2 + 2 + 3) / 4.0);

  const std::vector<SharedPair> top = table.top_pairs(5, 0.1);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].first, 1u);
  EXPECT_EQ(top[0].second, 2u);
  EXPECT_EQ(top[1].second, 3u);

  std::ostringstream tsv;
  table.write_tsv(tsv);
  EXPECT_EQ(tsv.str(),
            "individual\t1\t2\t3\n"
            "1\t1.000000\t0.500000\t0.250000\n"
            "2\t0.500000\t1.000000\t0.000000\n"
            "3\t0.250000\t0.000000\t1.000000\n");
  EXPECT_THROW(table.add({1, 2}), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// The program end to end

struct HandRuns {
  testutil::TempDir dir;
  static constexpr std::size_t sweeps = 40;

  // Two chains of 40 sweeps; chain 2 may be shifted in s. The partition has individuals 1 and 2
  // together in every sweep and individual 3 with them in the first half of each run (2 trees,
  // then 3).
  explicit HandRuns(double shift = 0.0, double s_rate = 0.3) {
    for (int k = 1; k <= 2; ++k) {
      const std::string stem = dir.file("run" + std::to_string(k));
      std::string samples;
      std::string partition;
      std::string mroa;
      for (std::size_t i = 0; i < sweeps; ++i) {
        const double s = 0.3 + (k == 2 ? shift : 0.0) + 0.05 * std::sin(1.7 * i + k);
        const double N = 50 + 10 * std::cos(0.9 * i * k);
        char line[128];
        std::snprintf(line, sizeof line, "%g %g %g %d\n", -100.0 - s * 10, s, N,
                      i < sweeps / 2 ? 2 : 3);
        samples += line;
        partition += i < sweeps / 2 ? "1 1 1 2 \n" : "1 1 2 3 \n";
        mroa += "1 2 3 4 \n";
      }
      testutil::writefile(stem, samples);
      testutil::writefile(stem + ".partition", partition);
      testutil::writefile(stem + ".MROA", mroa);
      const std::string listing =
          "# version 0.98  (compiled on Jan  1 2026 at 00:00:00)\n"
          "T = 4\nk = 5\nseed = " +
          std::to_string(k) + "\nstem = run" + std::to_string(k) + "\ntuneN = 10\ntunes = 0.2\n";
      char rates[128];
      std::snprintf(rates, sizeof rates, "  add/remove 5: 0.4  s:%g   N: 0.5\n", s_rate);
      testutil::writefile(stem + ".log", "Read options \n" + listing +
                                             "\n\nTime taken 1 seconds\n" + listing +
                                             "success rate for updates \n" + rates);
    }
  }

  testutil::RunResult run(const std::vector<std::string>& args) const {
    return testutil::run(VARNOW_SUMMARY_BINARY, args, dir.path());
  }
};

// The text with every run of white space made one blank, so that wrapped sentences can be found.
std::string flat(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  std::string out;
  while (in >> word)
    out += (out.empty() ? "" : " ") + word;
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream in(line);
  std::string word;
  while (std::getline(in, word, '\t'))
    f.push_back(word);
  return f;
}

TEST(SummaryProgram, ReportTablesAndTsvOfHandWrittenRuns) {
  HandRuns runs(0.0, 0.05);
  const testutil::RunResult r = runs.run({"run1", "run2"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* text :
       {"2 chains: run1, run2", "ESS bulk", "R-hat", "log posterior", "run1 0.400 (k=5)",
        "lower \"tunes\" (now 0.2), e.g. --tunes=0.1", "within T = 4 generations", "1 & 2 (1.00)",
        "N is the number of potential parents per generation that the "
        "genealogies of the last T = 4 generations imply"}) {
    EXPECT_NE(flat(r.out).find(text), std::string::npos) << "missing: " << text << "\n" << r.out;
  }
  // The sharing tables: 1 and 2 always together, 3 with them in half of the sweeps.
  const std::vector<std::string> tree =
      testutil::lines(testutil::readfile(runs.dir.file("run1.tree-sharing.tsv")));
  ASSERT_EQ(tree.size(), 5u);
  EXPECT_EQ(tree[1], "1\t1.000000\t1.000000\t0.500000\t0.000000");
  EXPECT_EQ(tree[3], "3\t0.500000\t0.500000\t1.000000\t0.000000");
  const std::vector<std::string> mroa =
      testutil::lines(testutil::readfile(runs.dir.file("run1.mroa-sharing.tsv")));
  ASSERT_EQ(mroa.size(), 5u);
  EXPECT_EQ(mroa[2], "2\t0.000000\t1.000000\t0.000000\t0.000000");

  // The machine-readable table, with half of each run discarded: its mean of s is the mean of
  // the last 20 values of s written into each samples file.
  const testutil::RunResult t = runs.run({"--tsv", "--burnin-fraction", "0.5", "run1", "run2"});
  ASSERT_EQ(t.status, 0) << t.err;
  const std::vector<std::string> rows = testutil::lines(t.out);
  ASSERT_EQ(rows.size(), 5u) << t.out;
  const std::vector<std::string> head = fields(rows[0]);
  ASSERT_EQ(head.size(), 15u);
  EXPECT_EQ(head[0], "parameter");
  EXPECT_EQ(head[1], "mean");
  EXPECT_EQ(head[10], "rhat");
  EXPECT_EQ(head[12], "draws");
  EXPECT_EQ(head[13], "p_below_0.01");
  EXPECT_EQ(head[14], "p_below_0.05");
  const char* names[] = {"s", "N", "trees", "lposterior"};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::vector<std::string> f = fields(rows[i + 1]);
    ASSERT_EQ(f.size(), 15u) << rows[i + 1];
    EXPECT_EQ(f[0], names[i]);
    EXPECT_EQ(f[11], "2");
    EXPECT_EQ(f[12], "40");
    // Only s, bounded below by 0, has the probabilities of lying near 0.
    EXPECT_EQ(f[13] == "NA", i > 0) << rows[i + 1];
  }
  double expected = 0;
  for (int k = 1; k <= 2; ++k) {
    std::ifstream in(runs.dir.file("run" + std::to_string(k)));
    double lp, s, N, trees;
    for (std::size_t i = 0; in >> lp >> s >> N >> trees; ++i) {
      if (i >= HandRuns::sweeps / 2) expected += s / 40.0;
    }
  }
  EXPECT_NEAR(std::stod(fields(rows[1])[1]), expected, 1e-5);
  EXPECT_NE(t.err.find("tunes"), std::string::npos);  // hints go to standard error
}

TEST(SummaryProgram, WarnsAboutDisagreeingChainsAndSingleChains) {
  HandRuns shifted(0.4);
  const testutil::RunResult r = shifted.run({"run1", "run2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(flat(r.out).find("s: bulk ESS"), std::string::npos) << r.out;
  EXPECT_NE(flat(r.out).find("(want at most 1.01)"), std::string::npos) << r.out;
  EXPECT_NE(flat(r.out).find("Tune \"tunes\""), std::string::npos) << r.out;

  const testutil::RunResult one = shifted.run({"run1.log"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(flat(one.out).find("1 chain: run1"), std::string::npos) << one.out;
  EXPECT_NE(flat(one.out).find("With a single chain R-hat cannot be computed"), std::string::npos);
}

TEST(SummaryProgram, CommandLineAndInputErrors) {
  HandRuns runs;
  testutil::writefile(runs.dir.file("bad"), "-1 0.5 20 3\n-1 0.5 20 3\n-1 0.5 twenty 3\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;  // must appear on standard error
  };
  const std::vector<Case> cases = {
      {{"bad"}, 1, "bad:3: word 3"},
      {{"run1", "missing"}, 1, "missing: no samples file"},
      {{"--frobnicate", "run1"}, 1, "unknown option --frobnicate"},
      {{"--burnin-fraction=1", "run1"}, 1, "--burnin-fraction needs a number"},
      {{"--plot", "picture.gif", "run1"}, 1, "must end in .png or .svg"},
      {{}, 1, "no run given"},
      {{"--burnin-fraction=0.95", "run1"}, 1, "at least 4 are needed"},
      {{"--plot=x.png", "--gnuplot=/nonexistent/gnuplot", "run1"}, 1, "gnuplot is not installed"},
  };
  for (const Case& c : cases) {
    const testutil::RunResult r = runs.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << "expected " << c.err << " in: " << r.err;
  }
  // Without gnuplot the summary itself is still printed.
  const testutil::RunResult r =
      runs.run({"--plot=x.png", "--gnuplot=/nonexistent/gnuplot", "run1"});
  EXPECT_NE(r.out.find("log posterior"), std::string::npos);
  EXPECT_FALSE(testutil::exists(runs.dir.file("x.png")));

  const testutil::RunResult help = runs.run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: varnow-summary"), std::string::npos);
}

TEST(SummaryProgram, DrawsPictureWithGnuplot) {
  if (!testutil::exists("/usr/bin/gnuplot") && !testutil::exists("/usr/local/bin/gnuplot")) {
    GTEST_SKIP() << "gnuplot is not installed";
  }
  HandRuns runs;
  struct Case {
    const char* file;
    std::string signature;
  };
  const Case cases[] = {{"it's a picture.png", "\x89PNG"}, {"picture.SVG", "<?xml"}};
  for (const Case& c : cases) {
    const testutil::RunResult r = runs.run({"run1", "run2", "--plot", c.file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string picture = testutil::readfile(runs.dir.file(c.file));
    EXPECT_EQ(picture.substr(0, c.signature.size()), c.signature) << c.file;
    EXPECT_NE(r.out.find(std::string("Picture written to ") + c.file), std::string::npos);
  }
}

}  // namespace
