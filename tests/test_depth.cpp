// The depth the posterior of s needs: the limits' table, the advice it gives, the warning of a run
// whose T is too short (from summaries of fixed draws), and the whole path on a small population
// simulated forward at s = 0.9: the warning at T = 1 in varnow's summary and in varnow-summary's,
// and none at the T it names; varnow --T=auto choosing that T by its pilot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "summary/depth.h"
#include "summary/mcmcstats.h"
#include "support/testutil.h"

using varnow::summary::advised_T;
using varnow::summary::depth_limit;
using varnow::summary::depth_limits;
using varnow::summary::depth_warning;
using varnow::summary::DepthLimit;
using varnow::summary::kin_share;
using varnow::summary::kin_T;
using varnow::summary::many_relatives;

namespace {

// Four chains of draws spread evenly (in ranks) over [mean - half, mean + half]; those of a rate
// (s) bounded by [0, 1], the others (the number of trees) not.
varnow::summary::ParameterSummary summary_of(double mean, double half, bool rate = true) {
  varnow::summary::Chains draws(4);
  for (std::size_t c = 0; c < draws.size(); ++c) {
    for (int i = 0; i < 200; ++i) {
      const double u = ((i * 4 + static_cast<int>(c)) % 800 + 0.5) / 800;
      draws[c].push_back(mean + half * (2 * u - 1));
    }
  }
  return rate ? varnow::summary::summarise(draws, varnow::summary::Bounds{0.0, 1.0})
              : varnow::summary::summarise(draws);
}

// The measured depth of a run at depth T: the deepest measured one at most T.
const DepthLimit& measured(int T) {
  const DepthLimit* d = &depth_limits().front();
  for (const DepthLimit& e : depth_limits()) {
    if (e.T <= T) d = &e;
  }
  return *d;
}

}  // namespace

TEST(Depth, TheTableGrowsWithTAndEndsWithoutALimit) {
  const std::vector<DepthLimit>& limits = depth_limits();
  ASSERT_GE(limits.size(), 2u);
  EXPECT_EQ(limits.front().T, 1);
  for (std::size_t i = 1; i < limits.size(); ++i) {
    EXPECT_GT(limits[i].T, limits[i - 1].T);
    EXPECT_GT(limits[i].s_limit, limits[i - 1].s_limit);
  }
  for (std::size_t i = 0; i + 1 < limits.size(); ++i) {
    EXPECT_GT(limits[i].s_limit, 0);
    EXPECT_LT(limits[i].s_limit, 1);
  }
  EXPECT_TRUE(std::isinf(limits.back().s_limit));
}

// For every T a run can have and every posterior mean on a fine grid: T is kept exactly when the
// mean lies below the limit of its measured depth; otherwise the advice is deeper, the shallowest
// measured depth whose limit lies above the mean with room for its rise (following it ends the
// warning, also after the rise), or the deepest.
TEST(Depth, AdviceIsTheShallowestMeasuredDepthThatReadsTheMean) {
  for (int T = 1; T <= 16; ++T) {
    int before = T;
    for (int k = 0; k <= 1000; ++k) {
      const double m = k / 1000.0;
      SCOPED_TRACE("T " + std::to_string(T) + ", mean " + std::to_string(m));
      const int a = advised_T(T, m);
      EXPECT_GE(a, before);  // never shallower for a higher mean
      before = a;
      if (m < measured(T).s_limit) {
        EXPECT_EQ(a, T);
        continue;
      }
      EXPECT_GT(a, T);
      EXPECT_EQ(advised_T(a, m), a);  // a run at the advice is not warned again
      const bool deepest = a == depth_limits().back().T;
      if (!deepest) {
        EXPECT_LT(m + varnow::summary::depth_rise, depth_limit(a));
      }
      for (const DepthLimit& d : depth_limits()) {
        if (d.T > T && d.T < a) {
          EXPECT_GE(m + varnow::summary::depth_rise, d.s_limit);  // nothing shallower would do
        }
      }
    }
  }
  EXPECT_EQ(advised_T(1, std::nan("")), 1);
}

TEST(Depth, WarningOnSummariesOfFixedDraws) {
  const double first = depth_limits()[0].s_limit;
  // Just above the limit of T = 1, and below that of the next measured depth by more than the rise.
  const double high = first + 0.01;
  ASSERT_LT(high + varnow::summary::depth_rise, depth_limits()[1].s_limit);
  const varnow::summary::ParameterSummary above = summary_of(high, 0.05);
  const std::string w = depth_warning(1, above);
  EXPECT_NE(w.find("T = 1 is too short"), std::string::npos) << w;
  EXPECT_NE(w.find("--T=" + std::to_string(depth_limits()[1].T) + " "), std::string::npos) << w;
  EXPECT_EQ(w.find('\n'), std::string::npos) << w;  // one line
  EXPECT_EQ(depth_warning(depth_limits()[1].T, above), "");
  // Below the limit: no warning; the deepest measured depth is never warned.
  EXPECT_EQ(depth_warning(1, summary_of(first - 0.1, 0.05)), "");
  EXPECT_EQ(depth_warning(depth_limits().back().T, summary_of(0.97, 0.02)), "");
  // An s fixed by its prior cannot be read too low.
  varnow::summary::ParameterSummary fixed = summary_of(0.95, 0);
  ASSERT_TRUE(fixed.constant);
  EXPECT_EQ(depth_warning(1, fixed), "");
  // T as a log lists it.
  struct Case {
    const char* T;
    bool warned;
  };
  for (const Case& c : std::vector<Case>{{"1", true},
                                         {"01", true},
                                         {"auto", false},
                                         {"", false},
                                         {"0", false},
                                         {"1x", false},
                                         {"-1", false}}) {
    SCOPED_TRACE(c.T);
    EXPECT_EQ(!depth_warning(std::string(c.T), above).empty(), c.warned);
  }
}

// A sample of many relatives asks for kin_T at the shallow depths, whatever its s; the posterior of
// s asks for more where it is high, and then its line is the one given.
TEST(Depth, ASampleOfManyRelativesAsksForTheDepthOfKin) {
  const int n = 30;
  const double few = kin_share * n - 0.5, many = kin_share * n + 0.5;  // trees: relatives or not
  struct Case {
    int T;
    double trees;
    int individuals;
    bool relatives;
  };
  for (const Case& c : std::vector<Case>{{1, few, n, true},
                                         {2, few, n, true},
                                         {kin_T, few, n, false},
                                         {8, 2, n, false},
                                         {1, many, n, false},
                                         {1, few, 0, false}}) {
    SCOPED_TRACE("T " + std::to_string(c.T) + ", trees " + std::to_string(c.trees));
    EXPECT_EQ(many_relatives(c.T, c.trees, c.individuals), c.relatives);
    for (double s : {0.05, 0.3, 0.65, 0.95}) {
      const int expected = c.relatives ? std::max(advised_T(c.T, s), kin_T) : advised_T(c.T, s);
      EXPECT_EQ(advised_T(c.T, s, c.trees, c.individuals), expected);
      EXPECT_EQ(varnow::summary::auto_T(s, c.trees, c.individuals),
                advised_T(1, s, c.trees, c.individuals));
      const std::string w =
          depth_warning(c.T, summary_of(s, 0.02), summary_of(c.trees, 1, false), c.individuals);
      EXPECT_EQ(w.empty(), expected == c.T) << w;
      if (expected == c.T) continue;
      EXPECT_NE(w.find("--T=" + std::to_string(expected) + " "), std::string::npos) << w;
      // The sample's line only where the sample asks for more than the posterior of s does.
      const bool sample_line = advised_T(c.T, s) < kin_T;
      EXPECT_EQ(w.find("too short for this sample") != std::string::npos, sample_line) << w;
    }
  }
}

namespace {

// The text with every run of blanks and line ends as one blank, as it reads unwrapped.
std::string unwrapped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// The T a warning that T is too short names, or "" without one.
std::string advised_in(const std::string& text) {
  std::smatch m;
  const std::string flat = unwrapped(text);
  if (!std::regex_search(
          flat, m, std::regex(R"(is too short for this (?:posterior of s|sample).*?--T=(\d+))")))
    return "";
  return m[1];
}

}  // namespace

// A small population simulated forward at s = 0.9 (30 individuals, 10 loci): its genealogies of
// one generation read s too low. The warning is in varnow's summary and in varnow-summary's and
// names a T; at that T neither warns; --T=auto chooses it, and the run it makes is the run of
// that T (the same files). A few seconds in an optimised build, so labelled slow.
TEST(Depth, SlowWarnedAtTOneNotAtTheAdvisedTWhichAutoChooses) {
  testutil::TempDir dir;
  const testutil::RunResult sim =
      testutil::run(VARNOW_SIM_BINARY,
                    {"--forward", "--s=0.9", "--N=200", "--n=30", "--loci=10", "--alleles=8",
                     "--G=100", "--seed=1", "--out=fw"},
                    dir.path());
  ASSERT_EQ(sim.status, 0) << sim.err;
  auto varnow = [&](const std::string& T, const std::string& stem, const char* chains = "2") {
    return testutil::run(VARNOW_BINARY,
                         {"--d=fw.data", "--varf", "--N=gamma(2,100)", "--T=" + T, "--mix",
                          "--adapt", std::string("--chains=") + chains, "--burnin=100",
                          "--reps=300", "--seed=1", "--stem=" + stem},
                         dir.path());
  };
  auto summary = [&](const std::string& stem) {
    return testutil::run(VARNOW_SUMMARY_BINARY, {stem, "--no-tables"}, dir.path());
  };
  const testutil::RunResult one = varnow("1", "t1");
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string T = advised_in(one.out);
  ASSERT_NE(T, "") << one.out;
  EXPECT_GT(std::stoi(T), 1);
  const testutil::RunResult onesummary = summary("t1");
  ASSERT_EQ(onesummary.status, 0) << onesummary.err;
  EXPECT_EQ(advised_in(onesummary.out), T) << onesummary.out;

  const testutil::RunResult deep = varnow(T, "deep");
  ASSERT_EQ(deep.status, 0) << deep.err;
  EXPECT_EQ(deep.out.find("is too short"), std::string::npos) << deep.out;
  const testutil::RunResult deepsummary = summary("deep");
  ASSERT_EQ(deepsummary.status, 0) << deepsummary.err;
  EXPECT_EQ(deepsummary.out.find("is too short"), std::string::npos) << deepsummary.out;

  const testutil::RunResult chosen = varnow("auto", "auto");
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_NE(chosen.out.find("; this run uses T = " + T + "\n"), std::string::npos) << chosen.out;
  EXPECT_NE(testutil::readfile(dir.file("auto.log")).find("\nT = auto\n"), std::string::npos);
  EXPECT_NE(
      testutil::readfile(dir.file("auto_c1.log"))
          .find("\nT = " + T + "  # auto: the pilot at T = 1 put the posterior mean of s at "),
      std::string::npos);
  for (const char* file : {"_c1", "_c2", "_c1.partition", "_c2.MROA"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(testutil::readfile(dir.file(std::string("auto") + file)),
              testutil::readfile(dir.file(std::string("deep") + file)));
  }
  // One chain: its log lists T as auto and then the T chosen, which varnow-summary reads.
  const testutil::RunResult single = varnow("auto", "single", "1");
  ASSERT_EQ(single.status, 0) << single.err;
  const testutil::RunResult singlesummary = summary("single");
  ASSERT_EQ(singlesummary.status, 0) << singlesummary.err;
  EXPECT_NE(unwrapped(singlesummary.out).find("of the last T = " + T + " generations"),
            std::string::npos)
      << singlesummary.out;
}

// A population of 15 (simulated at s = 0.1, 30 individuals sampled, 10 loci) whose sample is full
// of relatives: at T = 1 varnow's summary and varnow-summary's say the sample needs kin_T, at kin_T
// neither does, and --T=auto's pilot at T = 1 chooses it; on genotype likelihoods the line is not
// given. A few seconds optimised, labelled slow.
TEST(Depth, SlowASampleOfRelativesIsSentToTheDepthOfKin) {
  testutil::TempDir dir;
  const testutil::RunResult sim = testutil::run(
      VARNOW_SIM_BINARY,
      {"--s=0.1", "--N=15", "--T=5", "--n=30", "--loci=10", "--alleles=8", "--seed=2", "--out=kin"},
      dir.path());
  ASSERT_EQ(sim.status, 0) << sim.err;
  auto varnow = [&](const std::string& T, const std::string& stem) {
    return testutil::run(
        VARNOW_BINARY,
        {"--d=kin.data", "--varf", "--N=gamma(2,100)", "--T=" + T, "--mix", "--adapt", "--chains=2",
         "--burnin=100", "--reps=300", "--seed=1", "--stem=" + stem},
        dir.path());
  };
  const std::string kin = std::to_string(kin_T);
  const testutil::RunResult one = varnow("1", "t1");
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(unwrapped(one.out).find("too short for this sample"), std::string::npos) << one.out;
  EXPECT_EQ(advised_in(one.out), kin) << one.out;
  const testutil::RunResult onesummary =
      testutil::run(VARNOW_SUMMARY_BINARY, {"t1", "--no-tables"}, dir.path());
  ASSERT_EQ(onesummary.status, 0) << onesummary.err;
  EXPECT_EQ(advised_in(onesummary.out), kin) << onesummary.out;

  const testutil::RunResult deep = varnow(kin, "deep");
  ASSERT_EQ(deep.status, 0) << deep.err;
  EXPECT_EQ(deep.out.find("is too short"), std::string::npos) << deep.out;

  const testutil::RunResult chosen = varnow("auto", "auto");
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_NE(chosen.out.find("(a sample of many relatives); this run uses T = " + kin + "\n"),
            std::string::npos)
      << chosen.out;

  // On genotype likelihoods the number of trees is not read as kinship: the calls of reads of the
  // same kind of population (4 alleles, depth 20) get the line for the sample, their likelihoods
  // neither in varnow's summary nor in varnow-summary's.
  const testutil::RunResult reads =
      testutil::run(VARNOW_SIM_BINARY,
                    {"--s=0.1", "--N=15", "--T=5", "--n=30", "--loci=20", "--alleles=4", "--seed=2",
                     "--out=kg", "--vcf=kg.vcf", "--depth=20"},
                    dir.path());
  ASSERT_EQ(reads.status, 0) << reads.err;
  const testutil::RunResult conv =
      testutil::run(VARNOW_CONVERT_BINARY, {"--gl", "--out=conv", "kg.vcf"}, dir.path());
  ASSERT_EQ(conv.status, 0) << conv.err;
  for (const bool likelihoods : {false, true}) {
    SCOPED_TRACE(likelihoods ? "likelihoods" : "calls");
    const std::string stem = likelihoods ? "gl" : "calls";
    std::vector<std::string> args = {"--d=conv/kg.txt",  "--varf",     "--freqstart=data",
                                     "--N=gamma(2,100)", "--T=1",      "--mix",
                                     "--adapt",          "--chains=2", "--burnin=100",
                                     "--reps=300",       "--seed=1",   "--stem=" + stem};
    if (likelihoods) args.push_back("--gl=conv/kg.gl");
    const testutil::RunResult run = testutil::run(VARNOW_BINARY, args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const testutil::RunResult summary =
        testutil::run(VARNOW_SUMMARY_BINARY, {stem, "--no-tables"}, dir.path());
    ASSERT_EQ(summary.status, 0) << summary.err;
    for (const std::string& out : {run.out, summary.out}) {
      EXPECT_EQ(unwrapped(out).find("too short for this sample") == std::string::npos, likelihoods)
          << out;
    }
  }
}
