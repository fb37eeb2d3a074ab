// Whole runs with the sampler's extras: the default sweep unchanged against the files of the
// last release, several chains that give the same files on any number of threads, the stop rule
// at its target and at its cap, and steps adapted during burn-in only.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "chain/mixer.h"
#include "prob/random.h"
#include "summary/runfiles.h"
#include "support/testutil.h"

using testutil::lines;
using testutil::readfile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writefile;

namespace {

RunResult runvarnow(const TempDir& dir, std::vector<std::string> args) {
  return testutil::run(VARNOW_BINARY, args, dir.path());
}

// The log without what changes from build to build and run to run: the compile date and the time
// taken.
std::string steady(const std::string& log) {
  return std::regex_replace(
      std::regex_replace(log, std::regex(R"(\(compiled on [^)]*\))"), "(compiled)"),
      std::regex(R"(Time taken [0-9.e+-]+ seconds)"), "Time taken");
}

// A progress line's numbers: "ESS s 412, N 389, trees 300, log posterior 250; R-hat s 1.002, N
// 1.004, trees 1.006, log posterior 1.003", by parameter (-1 where a line has none).
struct Progress {
  std::map<std::string, double> ess, rhat;
};

Progress progress(const std::string& line) {
  Progress p;
  for (const char* name : {"s", "N", "trees", "log posterior"}) {
    std::smatch m;
    const std::string n = name;
    if (std::regex_search(line, m, std::regex("ESS ([^;]*, )?" + n + " ([0-9.]+)")))
      p.ess[n] = std::stod(m[2]);
    if (std::regex_search(line, m, std::regex("R-hat ([^;]*, )?" + n + " ([0-9.]+)")))
      p.rhat[n] = std::stod(m[2]);
  }
  return p;
}

// The line that says what a run read, added to standard output and the log since that release.
std::string withoutread(const std::string& text) {
  return std::regex_replace(
      text, std::regex("(^|\n)read [0-9]+ individuals? at [0-9]+ loc(i|us) from [^\n]*\n"), "$1");
}

}  // namespace

// With none of the new options a run writes what the last release wrote for the same settings
// and seed, byte for byte (the files below were made by that release), but for the line that
// says what it read.
TEST(RunChains, DefaultRunsWriteTheFilesOfTheLastRelease) {
  struct Case {
    std::vector<std::string> args;
    const char *samples, *partition, *mroa, *out, *rates;
  } cases[] = {
      {{"--freq=freq.txt", "--burnin=3", "--reps=5", "--bet=2", "--T=3", "--k=2", "--N=gamma(2,20)",
        "--seed=7"},
       "-34.6801 0.0570391 13.6447 5\n-30.5501 0.0538538 26.1174 6\n-32.3557 0.028056 35.6646 5\n"
       "-29.6627 0.028056 47.3699 6\n-29.6488 0.028056 47.6349 6\n",
       "1 3 1 2 4 5 \n1 3 5 2 6 4 \n2 1 2 5 3 4 \n5 6 2 4 3 1 \n5 3 2 4 6 1 \n",
       "4 3 1 2 5 6 \n3 2 5 1 6 4 \n6 1 4 5 2 3 \n5 6 1 3 2 4 \n5 4 3 2 6 1 \n",
       "        Burning In:  [0%..100%]\nCollecting Samples:  [0%20%40%60%80%100%]\n",
       nullptr},
      {{"--varf", "--burnin=3", "--reps=5", "--bet=2", "--T=2", "--k=3", "--N=gamma(2,20)",
        "--seed=11", "--logN", "--tuneN=0.4"},
       "-45.979 0.215477 27.4582 5\n-47.3583 0.215477 33.744 5\n-51.7776 0.215477 23.51 4\n"
       "-53.0237 0.215477 23.51 4\n-52.6346 0.248082 30.0669 4\n",
       "3 1 4 2 5 1 \n3 3 1 5 2 4 \n1 3 2 4 2 3 \n1 3 2 4 2 1 \n4 3 2 3 3 1 \n",
       "2 3 5 1 6 4 \n1 6 3 5 2 4 \n3 2 1 5 1 4 \n2 3 1 4 1 2 \n5 4 2 3 6 1 \n",
       "        Burning In:  [0%..100%]\nCollecting Samples:  [0%20%40%60%80%100%]\n",
       "  add/remove 3: 1  s:0.375   N: 0.75  popfreq: 0.5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    writefile(dir.file("data.txt"), testutil::kSixIndividuals);
    writefile(dir.file("freq.txt"), testutil::kSixFrequencies);
    std::vector<std::string> args = {"--d=data.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = runvarnow(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readfile(dir.file("res")), c.samples);
    EXPECT_EQ(readfile(dir.file("res.partition")), c.partition);
    EXPECT_EQ(readfile(dir.file("res.MROA")), c.mroa);
    EXPECT_EQ(withoutread(r.out), c.out);
    const std::string log = readfile(dir.file("res.log"));
    EXPECT_EQ(r.err, "Input file default.input not found.  Now trying command line options\n" +
                         withoutread(log));
    // The settings listing has the release's rows only.
    EXPECT_EQ(log.find("mix"), std::string::npos);
    EXPECT_EQ(log.find("chains"), std::string::npos);
    if (c.rates != nullptr) {
      EXPECT_NE(log.find(std::string("success rate for updates \n") + c.rates), std::string::npos)
          << log;
    }
  }
}

// Each chain draws from its own random source, seeded from the run's seed and its number, so the
// files do not depend on how many threads run the chains.
TEST(RunChains, ChainsWriteTheSameFilesOnAnyNumberOfThreads) {
  TempDir dir;
  writefile(dir.file("data.txt"), testutil::kSixIndividuals);
  writefile(dir.file("freq.txt"), testutil::kSixFrequencies);
  for (const char* threads : {"1", "2", "0"}) {
    const RunResult r =
        runvarnow(dir, {"--d=data.txt", "--freq=freq.txt", "--burnin=10", "--reps=30", "--bet=2",
                        "--T=3", "--k=2", "--N=gamma(2,20)", "--chains=3", "--mix", "--adapt",
                        std::string("--threads=") + threads, std::string("--stem=t") + threads});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (int c = 1; c <= 3; ++c) {
    for (const char* leaf : {"", ".partition", ".MROA", ".log"}) {
      SCOPED_TRACE(std::to_string(c) + leaf);
      const std::string one = readfile(dir.file("t1_c" + std::to_string(c) + leaf));
      ASSERT_FALSE(one.empty());
      for (const char* threads : {"2", "0"}) {
        std::string other =
            readfile(dir.file(std::string("t") + threads + "_c" + std::to_string(c) + leaf));
        if (std::string(leaf) == ".log") {
          // The logs name their own stems and numbers of threads.
          other = std::regex_replace(other, std::regex(std::string("t") + threads + "_c"), "t1_c");
          other = std::regex_replace(other, std::regex("threads = [0-9]+"), "threads = 1");
          EXPECT_EQ(steady(other), steady(one));
        } else {
          EXPECT_EQ(other, one);
        }
      }
    }
    EXPECT_EQ(lines(readfile(dir.file("t1_c" + std::to_string(c)))).size(), 30u);
  }
  EXPECT_NE(readfile(dir.file("t1_c1")), readfile(dir.file("t1_c2")));
  // Every chain's log names its own seed and stem; the run's log has the summary over all.
  const std::string log1 = readfile(dir.file("t1_c1.log")), log2 = readfile(dir.file("t1_c2.log"));
  EXPECT_NE(log1.find("stem = t1_c1\n"), std::string::npos) << log1;
  EXPECT_EQ(log1.find("stem = t1\n"), std::string::npos) << log1;
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_search(log1, m1, std::regex(R"(\nseed = (\d+)\n)")));
  ASSERT_TRUE(std::regex_search(log2, m2, std::regex(R"(\nseed = (\d+)\n)")));
  EXPECT_NE(m1[1], m2[1]);
  const std::string run = readfile(dir.file("t1.log"));
  EXPECT_NE(run.find("Posterior summary over 3 chains, 30 recorded sweeps per chain:\nparameter"),
            std::string::npos)
      << run;
  // varnow-summary reads the chains as runs of one setting, without notes on their seeds.
  const RunResult s =
      testutil::run(VARNOW_SUMMARY_BINARY, {"t1_c1", "t1_c2", "t1_c3", "--no-tables"}, dir.path());
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out.find("same seed"), std::string::npos) << s.out;
  EXPECT_EQ(s.out.find("settings differ"), std::string::npos) << s.out;
}

// With "ess" the run records until the chains together reach the target, checked at 100 sweeps
// and then at every tenth more: the check it stops at meets the rule and none before did. With a
// target it cannot reach it stops at the cap, says so, and ends with status 0.
TEST(RunChains, StopRuleStopsAtTheTargetOrAtTheCap) {
  TempDir dir;
  writefile(dir.file("data.txt"), testutil::kSixIndividuals);
  writefile(dir.file("freq.txt"), testutil::kSixFrequencies);
  struct Case {
    const char* chains;
    const char* ess;
    const char* cap;
    bool met;
  } cases[] = {
      {"2", "150", "100000", true}, {"1", "150", "100000", true}, {"2", "1e9", "230", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chains) + " chains, ess " + c.ess);
    const RunResult r = runvarnow(
        dir, {"--d=data.txt", "--freq=freq.txt", "--burnin=20", "--T=2", "--N=gamma(2,20)", "--mix",
              "--adapt", std::string("--chains=") + c.chains, std::string("--ess=") + c.ess,
              std::string("--maxsweeps=") + c.cap, "--stem=e"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> at;
    std::vector<Progress> checks;
    for (const std::string& line : lines(r.out)) {
      std::smatch m;
      if (std::regex_match(line, m, std::regex(R"(  (\d+) sweeps: (.*))"))) {
        at.push_back(std::stoi(m[1]));
        checks.push_back(progress(m[2]));
      }
    }
    ASSERT_FALSE(at.empty()) << r.out;
    EXPECT_EQ(at[0], 100);
    const int cap = std::stoi(c.cap) > 0 ? std::stoi(c.cap) : 100000;
    for (std::size_t i = 1; i < at.size(); ++i)
      EXPECT_EQ(at[i], std::min(cap, std::max(at[i - 1] + 100, at[i - 1] + at[i - 1] / 10)));
    const double ess = std::stod(c.ess);
    const bool two = std::string(c.chains) == "2";
    // Every parameter of the summary: s, N, the number of trees and the log posterior.
    auto meets = [&](const Progress& p) {
      if (p.ess.size() != 4 || p.rhat.size() != (two ? 4u : 0u)) return false;
      for (const auto& e : p.ess) {
        if (e.second < ess) return false;
      }
      for (const auto& r : p.rhat) {
        if (r.second > 1.01) return false;
      }
      return true;
    };
    for (std::size_t i = 0; i + 1 < checks.size(); ++i)
      EXPECT_FALSE(meets(checks[i])) << "check " << at[i] << " met the rule already";
    const std::string stem = two ? "e_c1" : "e";
    if (c.met) {
      EXPECT_TRUE(meets(checks.back()));
      EXPECT_NE(r.out.find("The stop rule was met"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(at.back(), 230);
      EXPECT_NE(r.out.find("The stop rule was NOT met within the cap of 230 recorded sweeps"),
                std::string::npos)
          << r.out;
    }
    EXPECT_EQ(lines(readfile(dir.file(stem))).size(), static_cast<std::size_t>(at.back()));
    EXPECT_EQ(lines(readfile(dir.file(stem + ".MROA"))).size(),
              static_cast<std::size_t>(at.back()));
    EXPECT_NE(readfile(dir.file("e.log")).find("Posterior summary over"), std::string::npos);
  }
}

// The steps adapt during burn-in and are frozen when recording starts: the final report's steps
// are those logged at the end of burn-in, for the mixing sweep and for the default one.
TEST(RunChains, StepsAdaptDuringBurnInOnly) {
  TempDir dir;
  writefile(dir.file("data.txt"), testutil::kSixIndividuals);
  for (const char* mix : {"--mix", "--logN"}) {
    SCOPED_TRACE(mix);
    const RunResult r =
        runvarnow(dir, {"--d=data.txt", "--varf", "--burnin=60", "--reps=60", "--T=2",
                        "--N=gamma(2,20)", "--adapt", "--tuneN=0.3", mix, "--stem=a"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = readfile(dir.file("a.log"));
    std::smatch end, recorded;
    ASSERT_TRUE(std::regex_search(log, end, std::regex("steps at the end of burn-in: (.*)\n")))
        << log;
    ASSERT_TRUE(
        std::regex_search(log, recorded, std::regex("steps of the recorded sweeps: (.*)\n")));
    EXPECT_EQ(end[1], recorded[1]);
    // They moved away from where they started.
    EXPECT_EQ(std::string(end[1]).find("step of s 0.2,"), std::string::npos) << end[1];
  }
}

// The Robbins-Monro steps move toward the target rate: with an acceptance probability of
// exp(-step) and a target of 0.44 the step settles near -ln 0.44 = 0.82, and never moves once
// frozen.
TEST(RunChains, AdaptiveScaleSettlesAtItsTargetAndStaysWhenFrozen) {
  rng r(3);
  adaptivescale a(5.0, 0.44, true, 1e-4, 100);
  for (int batch = 0; batch < 20000; ++batch) {
    int ok = 0;
    for (int i = 0; i < 10; ++i)
      ok += r() < std::exp(-a.value()) ? 1 : 0;
    a.record(ok, 10);
  }
  EXPECT_NEAR(a.value(), -std::log(0.44), 0.08);
  a.freeze();
  const double frozen = a.value();
  a.record(0, 10);
  a.record(10, 10);
  EXPECT_EQ(a.value(), frozen);
  // A concentration (larger values, smaller proposals) moves the other way.
  adaptivescale c(1.0, 0.44, false, 1e-4, 100);
  for (int batch = 0; batch < 20000; ++batch) {
    int ok = 0;
    for (int i = 0; i < 10; ++i)
      ok += r() < 1 - std::exp(-c.value()) ? 1 : 0;
    c.record(ok, 10);
  }
  EXPECT_NEAR(c.value(), -std::log(0.56), 0.08);
}

// The log lists the values a run used: the mixing sweep's own "bet" and "k" when they were not
// given (a run given them writes the same files), the stop rule's cap and that "reps" did not
// apply; varnow-summary reads the same values back.
TEST(RunChains, LogListsTheSettingsARunUsed) {
  TempDir dir;
  writefile(dir.file("data.txt"), testutil::kSixIndividuals);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> listed;          // lines of the listing
    std::map<std::string, std::string> read;  // what varnow-summary reads back
  };
  const Case cases[] = {
      {{"--mix", "--reps=30"},
       {"bet = 10", "k = 0", "reps = 30",
        "tuneN = 10  # not used: the mixing sweep steps log N (tuneN with logN)"},
       {{"bet", "10"}, {"k", "0"}, {"reps", "30"}, {"tuneN", "10"}}},
      {{"--mix", "--bet=4", "--k=2", "--logN", "--tuneN=0.5", "--reps=30"},
       {"bet = 4", "k = 2", "tuneN = 0.5"},
       {{"bet", "4"}, {"k", "2"}}},
      {{"--mix", "--ess=50"},
       {"bet = 10", "ess = 50", "maxsweeps = 100000",
        "reps = 1000  # not used: the stop rule (ess) decides how many sweeps are recorded"},
       {{"maxsweeps", "100000"}, {"ess", "50"}, {"reps", "1000"}}},
      {{"--ess=50", "--maxsweeps=300", "--bet=3"},
       {"bet = 3", "k = 5", "maxsweeps = 300"},
       {{"maxsweeps", "300"}, {"bet", "3"}}},
      {{"--reps=30"}, {"bet = 20", "k = 5", "reps = 30", "tuneN = 10"}, {{"bet", "20"}}},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string stem = "used" + std::to_string(++number);
    SCOPED_TRACE(stem);
    std::vector<std::string> args = {"--d=data.txt", "--varf",          "--burnin=5",
                                     "--T=2",        "--N=gamma(2,20)", "--stem=" + stem};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = runvarnow(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = readfile(dir.file(stem + ".log"));
    for (const std::string& line : c.listed)
      EXPECT_NE(log.find("\n" + line + "\n"), std::string::npos) << line << "\n" << log;
    const varnow::summary::LogReport read = varnow::summary::read_log(dir.file(stem + ".log"));
    for (const auto& kv : c.read)
      EXPECT_EQ(read.settings.at(kv.first), kv.second) << kv.first;
  }
  // The values listed are the values used: the same run with them given writes the same files.
  const RunResult given =
      runvarnow(dir, {"--d=data.txt", "--varf", "--burnin=5", "--T=2", "--N=gamma(2,20)",
                      "--stem=given", "--mix", "--reps=30", "--bet=10", "--k=0"});
  ASSERT_EQ(given.status, 0) << given.err;
  for (const char* leaf : {"", ".partition", ".MROA"})
    EXPECT_EQ(readfile(dir.file(std::string("given") + leaf)),
              readfile(dir.file(std::string("used1") + leaf)))
        << leaf;
}

// The stem's missing folders are made (one chain or several); a file in the way of one is
// refused, naming the folder, before anything is written.
TEST(RunChains, StemFoldersAreMade) {
  TempDir dir;
  writefile(dir.file("data.txt"), testutil::kSixIndividuals);
  writefile(dir.file("afile"), "not a folder\n");
  struct Case {
    std::string stem, chains;
    int status;
    const char* said;  // on standard error, or null
  };
  const Case cases[] = {
      {"runs/pop", "1", 0, nullptr},
      {"deep/er/still/pop", "2", 0, nullptr},
      {"runs/pop2", "1", 0, nullptr},  // the folder is there already
      {"afile/pop", "1", 1, "cannot make the folder afile of the stem afile/pop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const RunResult r = runvarnow(dir, {"--d=data.txt", "--varf", "--burnin=2", "--reps=5", "--k=2",
                                        "--chains=" + c.chains, "--stem=" + c.stem});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.said != nullptr) {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      continue;
    }
    const std::string first = c.chains == "1" ? c.stem : c.stem + "_c1";
    EXPECT_EQ(lines(readfile(dir.file(first))).size(), 5u);
    EXPECT_TRUE(testutil::exists(dir.file(c.stem + ".log")));
  }
  EXPECT_EQ(readfile(dir.file("afile")), "not a folder\n");
}
