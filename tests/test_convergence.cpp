// The one rule of convergence: its verdict on diagnostics just inside and just outside the
// targets, compared before any rounding and shown without misleading rounding; varnow's stop rule
// and varnow-summary agreeing on the same chains; and the stop rule ending as documented at any
// cap, with words where a diagnostic cannot be computed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "summary/convergence.h"
#include "support/testutil.h"

using testutil::lines;
using testutil::readfile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writefile;
using namespace varnow::summary;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

ParameterRow row(const std::string& name, double bulk, double tail, double rhat, std::size_t chains,
                 bool constant = false) {
  ParameterRow r{name, name, ParameterSummary()};
  r.summary.chains = chains;
  r.summary.draws = 100 * chains;
  r.summary.ess_bulk = bulk;
  r.summary.ess_tail = tail;
  r.summary.rhat = rhat;
  r.summary.constant = constant;
  return r;
}

// The text with every run of white space made one blank.
std::string flat(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word)
    out += (out.empty() ? "" : " ") + word;
  return out;
}

}  // namespace

TEST(Convergence, VerdictComparesTheDiagnosticsBeforeRounding) {
  struct Case {
    const char* what;
    ParameterRow r;
    bool passes, few, apart, computable;
  };
  const Case cases[] = {
      {"at the targets", row("s", 400, 500, 1.01, 2), true, false, false, true},
      {"ESS just short", row("s", 399.6, 500, 1.0, 2), false, true, false, true},
      {"tail ESS short", row("s", 900, 399.9, 1.0, 2), false, true, false, true},
      {"R-hat just above", row("s", 900, 900, 1.0104, 2), false, false, true, true},
      {"R-hat just below", row("s", 900, 900, 1.0096, 2), true, false, false, true},
      {"both short", row("s", 10, 20, 1.3, 4), false, true, true, true},
      {"one chain: no R-hat", row("s", 900, 900, kNaN, 1), true, false, false, true},
      {"ESS not computable", row("s", kNaN, kNaN, 1.0, 2), false, false, false, false},
      {"R-hat not computable", row("s", 900, 900, kNaN, 2), false, false, false, false},
      {"constant", row("s", kNaN, kNaN, kNaN, 2, true), true, false, false, true},
  };
  ConvergenceTarget target;  // 400 and 1.01
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConvergenceVerdict v = judge({c.r}, target);
    ASSERT_EQ(v.parameters.size(), 1u);
    EXPECT_EQ(v.met, c.passes);
    EXPECT_EQ(v.parameters[0].passes(), c.passes);
    EXPECT_EQ(v.parameters[0].few, c.few);
    EXPECT_EQ(v.parameters[0].apart, c.apart);
    EXPECT_EQ(v.parameters[0].computable, c.computable);
  }
  // One parameter short is enough; the sentence names it, and only it.
  const std::vector<ParameterRow> rows = {row("s", 900, 900, 1.001, 2),
                                          row("log posterior", 900, 900, 1.0104, 2)};
  const ConvergenceVerdict v = judge(rows, target);
  EXPECT_FALSE(v.met);
  EXPECT_EQ(shortfall_text(v, target), "log posterior (R-hat 1.0104)");
}

TEST(Convergence, DisplayedNumbersFallOnTheSideOfTheTargetTheyAreOn) {
  struct Case {
    double value, target;
    bool rhat;
    const char* shown;
  };
  const Case cases[] = {
      {399.6, 400, false, "399.6"},         {399.4, 400, false, "399"},
      {400.4, 400, false, "400"},           {399.96, 400, false, "399.96"},
      {1234.5, 400, false, "1234"},         {1.0104, 1.01, true, "1.0104"},
      {1.0096, 1.01, true, "1.010"},        {1.01, 1.01, true, "1.010"},
      {1.3, 1.01, true, "1.300"},           {kNaN, 400, false, "not computable"},
      {kNaN, 1.01, true, "not computable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string shown =
        c.rhat ? rhat_display(c.value, c.target) : ess_display(c.value, c.target);
    EXPECT_EQ(shown, c.shown);
    if (std::isnan(c.value)) continue;
    // The number shown passes the target exactly when the value does.
    const double read = std::stod(shown);
    EXPECT_EQ(c.rhat ? read <= c.target : read >= c.target,
              c.rhat ? c.value <= c.target : c.value >= c.target);
  }
}

// varnow's stop rule and varnow-summary on the chains it wrote: when the rule was met the summary
// warns about no parameter; when it was not, both name the same parameters.
TEST(Convergence, StopRuleAndSummaryAgreeOnTheSameChains) {
  TempDir dir;
  writefile(dir.file("data.txt"), testutil::kSixIndividuals);
  writefile(dir.file("freq.txt"), testutil::kSixFrequencies);
  struct Case {
    std::vector<std::string> args;
    bool nulls;
  };
  const Case cases[] = {
      {{"--freq=freq.txt", "--chains=2", "--ess=150"}, false},
      {{"--freq=freq.txt", "--chains=2", "--ess=3000", "--maxsweeps=300"}, false},
      {{"--freq=freq.txt", "--chains=1", "--ess=200"}, false},
      {{"--varf", "--nulls", "--chains=2", "--ess=100", "--maxsweeps=400"}, true},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string stem = "agree" + std::to_string(++number);
    SCOPED_TRACE(stem);
    std::vector<std::string> args = {"--d=data.txt",    "--burnin=20", "--T=2",
                                     "--N=gamma(2,20)", "--mix",       "--adapt",
                                     "--stem=" + stem};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = testutil::run(VARNOW_BINARY, args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const bool met = r.out.find("The stop rule was met") != std::string::npos;
    std::set<std::string> short_of;
    std::smatch m;
    if (!met) {
      ASSERT_TRUE(std::regex_search(r.out, m, std::regex("short of it: ([^\n]*)\\.\n"))) << r.out;
      const std::string list = m[1];
      for (const char* name : {"s", "N", "trees", "log posterior"}) {
        if (std::regex_search(list, std::regex(std::string("(^|, )") + name + " \\(")))
          short_of.insert(name);
      }
      if (list.find("null ") != std::string::npos) short_of.insert("null");
    }
    std::vector<std::string> runs;
    const bool several = std::find(c.args.begin(), c.args.end(), "--chains=2") != c.args.end();
    for (int k = 1; k <= (several ? 2 : 1); ++k)
      runs.push_back(several ? stem + "_c" + std::to_string(k) : stem);
    runs.push_back("--no-tables");
    const RunResult s = testutil::run(VARNOW_SUMMARY_BINARY, runs, dir.path());
    ASSERT_EQ(s.status, 0) << s.err;
    std::set<std::string> warned;
    for (const char* name : {"s", "N", "trees", "log posterior"}) {
      if (s.out.find(std::string("\n  - ") + name + ": ") != std::string::npos) warned.insert(name);
    }
    if (flat(s.out).find("the null allele frequencies of loci") != std::string::npos)
      warned.insert("null");
    EXPECT_EQ(warned, short_of) << r.out << "\n" << s.out;
    EXPECT_EQ(s.out.find("No warnings") != std::string::npos, met && several) << s.out;
  }
}

// The stop rule at any cap, from one sweep up, with one chain or several: the run ends with
// status 0, its files hold the sweeps it recorded and its log its end, and a diagnostic that
// cannot be computed is said to be so in words, never printed as a number it is not.
TEST(Convergence, StopRuleEndsAsDocumentedAtAnyCap) {
  TempDir dir;
  writefile(dir.file("data.txt"), testutil::kSixIndividuals);
  writefile(dir.file("freq.txt"), testutil::kSixFrequencies);
  for (const char* chains : {"1", "2"}) {
    for (const int cap : {1, 2, 3, 5, 9}) {
      const std::string stem = std::string("cap") + chains + "_" + std::to_string(cap);
      SCOPED_TRACE(stem);
      const RunResult r =
          testutil::run(VARNOW_BINARY,
                        {"--d=data.txt", "--freq=freq.txt", "--burnin=5", "--T=2",
                         "--N=gamma(2,20)", "--mix", std::string("--chains=") + chains, "--ess=100",
                         "--maxsweeps=" + std::to_string(cap), "--stem=" + stem},
                        dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string said = r.out + r.err;
      EXPECT_EQ(said.find("nan"), std::string::npos) << said;
      EXPECT_EQ(said.find("-9223372036854775808"), std::string::npos) << said;
      EXPECT_EQ(said.find("terminate"), std::string::npos) << said;
      EXPECT_NE(flat(r.out).find("The stop rule was NOT met within the cap of " +
                                 std::to_string(cap) + " recorded sweeps per chain"),
                std::string::npos)
          << r.out;
      if (cap < 4) {
        EXPECT_NE(r.out.find("not computable from"), std::string::npos) << r.out;
      }
      const std::string first = std::string(chains) == "1" ? stem : stem + "_c1";
      for (const char* leaf : {"", ".partition", ".MROA"})
        EXPECT_EQ(lines(readfile(dir.file(first + leaf))).size(), static_cast<std::size_t>(cap));
      const std::string log = readfile(dir.file(stem + ".log"));
      EXPECT_NE(log.find("Posterior summary over"), std::string::npos) << log;
      EXPECT_NE(readfile(dir.file(first + ".log")).find("success rate for updates"),
                std::string::npos);
    }
  }
}
