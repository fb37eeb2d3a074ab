// What the summaries say about a point mass at 0 (zero(w, PRIOR)): the probability of 0, the Bayes
// factor, the parameter above 0 and the call of a null allele, against counts of the draws made
// here; the columns of the tab-separated table; and whole runs, whose summaries must agree with
// the fraction of their recorded draws at 0, with a locus missing everywhere never called a null.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "summary/mcmcstats.h"
#include "summary/pointmass.h"
#include "support/testutil.h"

using namespace varnow::summary;

namespace {

// Column `col` (0-based) of each line of a file of one line per recorded sweep.
std::vector<double> column(const std::string& text, std::size_t col) {
  std::vector<double> v;
  for (const std::string& line : testutil::lines(text)) {
    std::istringstream w(line);
    double x = 0;
    for (std::size_t i = 0; i <= col; ++i)
      w >> x;
    v.push_back(x);
  }
  return v;
}

double fraction_zero(const std::vector<double>& v) {
  double z = 0;
  for (double x : v)
    z += x == 0 ? 1 : 0;
  return z / static_cast<double>(v.size());
}

// The fields of the row `key` of a tab-separated table, by the names of its header.
std::map<std::string, std::string> tsvrow(const std::string& tsv, const std::string& key) {
  const std::vector<std::string> lines = testutil::lines(tsv);
  auto fields = [](const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    std::string x;
    while (std::getline(in, x, '\t'))
      f.push_back(x);
    return f;
  };
  const std::vector<std::string> header = fields(lines.at(0));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = fields(lines[i]);
    if (f.at(0) != key) continue;
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < header.size() && c < f.size(); ++c)
      row[header[c]] = f[c];
    return row;
  }
  return {};
}

}  // namespace

TEST(PointMassSummary, CountsTheDrawsAtZeroAndSummarisesThoseAbove) {
  const Chains chains = {{0, 0.2, 0, 0.05, 0.3, 0, 0, 0.1}, {0.4, 0, 0, 0, 0.15, 0, 0.25, 0}};
  std::vector<double> above;
  double zeros = 0;
  for (const auto& c : chains) {
    for (double x : c) {
      if (x == 0) {
        ++zeros;
      } else {
        above.push_back(x);
      }
    }
  }
  for (double w : {0.5, 0.2}) {
    SCOPED_TRACE(w);
    const ZeroSummary z = summarise_zero(chains, w, Bounds{0.0, 1.0});
    EXPECT_EQ(z.draws, 16u);
    EXPECT_EQ(z.at_zero, 9u);
    EXPECT_DOUBLE_EQ(z.p_zero, zeros / 16);
    // Posterior odds of a value above 0 over the prior odds.
    EXPECT_DOUBLE_EQ(z.bayes_factor, ((16 - zeros) / zeros) / ((1 - w) / w));
    EXPECT_DOUBLE_EQ(z.mean_above, mean(above));
    const Interval h = hdi(above, 0.95, Bounds{0.0, 1.0});
    EXPECT_EQ(z.hdi_above.low, h.low);
    EXPECT_EQ(z.hdi_above.high, h.high);
    EXPECT_GT(z.ess, 0);
    EXPECT_NEAR(z.mcse, std::sqrt(z.p_zero * (1 - z.p_zero) / z.ess), 1e-15);
  }
  // The ends: no draw at 0, every draw at 0.
  const ZeroSummary none = summarise_zero({{0.1, 0.2, 0.3, 0.4}}, 0.5, Bounds{0.0, 1.0});
  EXPECT_EQ(none.p_zero, 0);
  EXPECT_TRUE(std::isinf(none.bayes_factor));
  EXPECT_DOUBLE_EQ(none.bayes_factor_low, 4.0);
  EXPECT_TRUE(std::isnan(none.ess));
  EXPECT_TRUE(null_called(none));
  const ZeroSummary all = summarise_zero({{0, 0, 0, 0}}, 0.5, Bounds{0.0, 1.0});
  EXPECT_EQ(all.p_zero, 1);
  EXPECT_EQ(all.bayes_factor, 0);
  EXPECT_TRUE(std::isnan(all.mean_above));
  EXPECT_FALSE(null_called(all));
  std::ostringstream text;
  write_zero(text, all);
  EXPECT_NE(text.str().find("no draw above 0"), std::string::npos) << text.str();
}

TEST(PointMassSummary, CallsANullAtABayesFactorOfTen) {
  // P(null) = 1 - P(beta = 0) from 1000 draws; the call depends on the Bayes factor, not on P.
  const struct {
    double w;     // prior P(beta = 0)
    int atzero;   // draws at 0 of 1000
    bool called;  // Bayes factor (1000 - atzero) / atzero / ((1 - w) / w) >= 10
  } cases[] = {{0.5, 91, false}, {0.5, 90, true},  {0.5, 500, false}, {0.9, 500, false},
               {0.9, 470, true}, {0.2, 25, false}, {0.2, 24, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " " + std::to_string(c.atzero));
    std::vector<double> draws(1000, 0.1);
    for (int i = 0; i < c.atzero; ++i)
      draws[static_cast<std::size_t>(i) * 1000 / c.atzero] = 0;
    const ZeroSummary z = summarise_zero({draws}, c.w, Bounds{0.0, 0.5});
    ASSERT_EQ(z.at_zero, static_cast<std::size_t>(c.atzero));
    EXPECT_EQ(null_called(z), c.called) << z.bayes_factor;
  }
}

TEST(PointMassSummary, AddsItsColumnsToTheTable) {
  const std::string tsv = "parameter\tmean\ns\t0.1\nN\t100\nnull1\t0.05\nnull2\t0.2\n";
  std::map<std::string, ZeroSummary> zeros;
  zeros["s"] = summarise_zero({{0, 0, 0.1, 0.2}}, 0.5, Bounds{0.0, 1.0});
  zeros["null1"] = summarise_zero({{0, 0, 0, 0.1}}, 0.5, Bounds{0.0, 0.5});
  zeros["null2"] = summarise_zero({{0.1, 0.2, 0.3, 0.2}}, 0.5, Bounds{0.0, 0.5});
  const std::string out = with_zero_columns(tsv, zeros);
  EXPECT_EQ(tsvrow(out, "s")["p_zero"], "0.5");
  EXPECT_EQ(tsvrow(out, "s")["bayes_factor"], "1");
  EXPECT_EQ(tsvrow(out, "s")["null_call"], "NA");
  EXPECT_EQ(tsvrow(out, "s")["mean_above_0"], "0.15");
  EXPECT_EQ(tsvrow(out, "N")["p_zero"], "NA");
  EXPECT_EQ(tsvrow(out, "null1")["p_zero"], "0.75");
  EXPECT_EQ(tsvrow(out, "null1")["null_call"], "0");
  EXPECT_EQ(tsvrow(out, "null2")["bayes_factor"], "Inf");
  EXPECT_EQ(tsvrow(out, "null2")["null_call"], "1");
  EXPECT_EQ(tsvrow(out, "null2")["mean"], "0.2");
  for (const std::string& line : testutil::lines(out))
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 8) << line;
  EXPECT_EQ(zero_weight("zero(0.25, beta(1,3))").value_or(-1), 0.25);
  EXPECT_FALSE(zero_weight("uniform(0,1)").has_value());
  EXPECT_FALSE(zero_weight("zero(0.25, beta(1,3)").has_value());
}

// Two chains with a point mass at 0 in the priors of s and of the null allele frequencies, on
// the six individuals with a fourth locus missing in all of them: the run's own summary and
// varnow-summary's table and tab-separated table give the fraction of the recorded draws at 0,
// and the locus without data is not called a null.
TEST(PointMassRun, SummariesGiveTheFractionOfDrawsAtZero) {
  testutil::TempDir dir;
  std::string data;
  for (const std::string& line : testutil::lines(testutil::kSixIndividuals))
    data += line + " ?/?\n";
  testutil::writefile(dir.file("six.txt"), data);
  const std::vector<std::string> args = {"--d=six.txt",
                                         "--varf",
                                         "--nulls",
                                         "--nullprior=zero(0.5, uniform(0,0.5))",
                                         "--self=zero(0.3, uniform(0,1))",
                                         "--N=gamma(2,100)",
                                         "--T=1",
                                         "--mix",
                                         "--adapt",
                                         "--chains=2",
                                         "--burnin=100",
                                         "--reps=1500",
                                         "--stem=z"};
  const testutil::RunResult run = testutil::run(VARNOW_BINARY, args, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<double> s, null4;
  for (const char* c : {"z_c1", "z_c2"}) {
    for (double x : column(testutil::readfile(dir.file(c)), 1))
      s.push_back(x);
    for (double x : column(testutil::readfile(dir.file(std::string(c) + ".nulls")), 3))
      null4.push_back(x);
  }
  char want[64];
  std::snprintf(want, sizeof want, "P(s = 0 | data) = %.3f", fraction_zero(s));
  EXPECT_NE(run.out.find(want), std::string::npos) << run.out;
  EXPECT_NE(testutil::readfile(dir.file("z.log")).find(want), std::string::npos);
  EXPECT_NE(testutil::readfile(dir.file("z_c1.log")).find("jumps between s = 0 and s > 0: "),
            std::string::npos);

  const testutil::RunResult text =
      testutil::run(VARNOW_SUMMARY_BINARY, {"z_c1", "z_c2", "--no-tables"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(want), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Null allele calls"), std::string::npos);
  const testutil::RunResult tsv =
      testutil::run(VARNOW_SUMMARY_BINARY, {"z_c1", "z_c2", "--no-tables", "--tsv"}, dir.path());
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_NEAR(std::stod(tsvrow(tsv.out, "s")["p_zero"]), fraction_zero(s), 1e-6);
  EXPECT_NEAR(std::stod(tsvrow(tsv.out, "null4")["p_zero"]), fraction_zero(null4), 1e-6);
  // Without data the locus keeps about its prior: a Bayes factor near 1, far from a call.
  EXPECT_EQ(tsvrow(tsv.out, "null4")["null_call"], "0");
  EXPECT_LT(std::stod(tsvrow(tsv.out, "null4")["bayes_factor"]), 3);
  EXPECT_GT(std::stod(tsvrow(tsv.out, "null4")["bayes_factor"]), 1 / 3.0);
}

TEST(PointMassRun, RefusesAPointMassWhereItIsNoAnswer) {
  testutil::TempDir dir;
  testutil::writefile(dir.file("six.txt"), testutil::kSixIndividuals);
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--N=zero(0.5, gamma(2,100))"}, "the setting \"N\": zero(w, PRIOR)"},
      {{"--nulls", "--missprior=zero(0.5, uniform(0,1))"}, "the setting \"missprior\""},
      {{"--self=zero(1.5, uniform(0,1))"}, "strictly between 0 and 1"},
      {{"--nulls", "--nullprior=zero(0.5, uniform(0,2))"}, "must lie within [0, 1]"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--d=six.txt", "--varf", "--reps=10", "--stem=bad"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back());
    const testutil::RunResult r = testutil::run(VARNOW_BINARY, args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}
