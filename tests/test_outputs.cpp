// What the programs write, end to end through the built programs: varnow says what it read and
// refuses a second run on a stem in use; varnow-summary, varnow-sim and varnow-convert refuse an
// output that is an input and report every write that fails ("cannot write <file>: <reason>",
// status 1); varnow-summary uses the sweeps all of a run's files hold, compares the chains' data
// files by content and suggests only settings varnow accepts. The cases varnow shares with the
// other input errors are rows of the bad-input table (test_badinput.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/testutil.h"

using testutil::lines;
using testutil::readfile;
using testutil::RunResult;
using testutil::shortrun;
using testutil::TempDir;
using testutil::writefile;

namespace fs = std::filesystem;

namespace {

const std::string kData = testutil::kSixIndividuals;
const std::string kFreq = testutil::kSixFrequencies;

RunResult varnow(const TempDir& dir, const std::vector<std::string>& args) {
  return testutil::run(VARNOW_BINARY, args, dir.path());
}

RunResult summary(const TempDir& dir, const std::vector<std::string>& args,
                  const std::string& stdout_to = "") {
  return testutil::run(VARNOW_SUMMARY_BINARY, args, dir.path(), stdout_to);
}

// The text with every run of white space made one blank, so that wrapped sentences can be found.
std::string flat(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  std::string out;
  while (in >> word)
    out += (out.empty() ? "" : " ") + word;
  return out;
}

}  // namespace

TEST(Outputs, VarnowSaysWhatItReadOnStandardOutputAndInTheLog) {
  struct Case {
    const char* what;
    std::string data;
    const char* said;
  };
  const Case cases[] = {
      {"whole data", kData,
       "read 6 individuals at 3 loci from data.txt (0 of 18 genotypes missing)"},
      // A genotype with one allele missing counts as missing.
      {"missing genotypes", "?/? C/C A/?\nB/B A/C B/A\n" + kData,
       "read 8 individuals at 3 loci from data.txt (2 of 24 genotypes missing)"},
      // Blank lines and comments after the data are no data that is lost.
      {"blank and comment lines after the data", kData + "\n  \n# the end\n\n",
       "read 6 individuals at 3 loci from data.txt (0 of 18 genotypes missing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writefile(dir.file("data.txt"), c.data);
    writefile(dir.file("freq.txt"), kFreq);
    const RunResult r = varnow(dir, shortrun("res"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = std::string(c.said) + "\n";
    EXPECT_EQ(r.out.find(line), 0u) << r.out;
    // In the log after the settings, before the frequencies; not echoed on standard error.
    const std::string log = readfile(dir.file("res.log"));
    const std::size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_LT(at, log.find("population frequencies"));
    EXPECT_EQ(r.err.find(c.said), std::string::npos);
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  }
}

TEST(Outputs, SecondRunWithTheSameStemIsRefusedWhileTheFirstRuns) {
  TempDir dir;
  writefile(dir.file("data.txt"), kData);
  writefile(dir.file("freq.txt"), kFreq);
  std::vector<std::string> argv = {VARNOW_BINARY};
  for (const std::string& a : shortrun("same", {"--reps=100000000"}))
    argv.push_back(a);
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> raw;
    for (std::string& a : argv)
      raw.push_back(&a[0]);
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  // The first run is sampling once its first line is written.
  for (int i = 0; i < 6000 && readfile(dir.file("same")).find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string log = readfile(dir.file("same.log"));
  ASSERT_FALSE(log.empty());

  const RunResult second = varnow(dir, shortrun("same", {"--seed=2"}));
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("error: another run with the stem same is running (its log same.log "
                            "is locked); wait for it to end or choose another \"stem\""),
            std::string::npos)
      << second.err;
  // The first run's files are its own: its log as it was, its samples still growing.
  EXPECT_EQ(readfile(dir.file("same.log")).compare(0, log.size(), log), 0);
  EXPECT_EQ(readfile(dir.file("same.log")).find("seed = 2"), std::string::npos);
  const std::size_t before = lines(readfile(dir.file("same"))).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GT(lines(readfile(dir.file("same"))).size(), before);

  ASSERT_EQ(kill(first, SIGKILL), 0);
  int status = 0;
  while (waitpid(first, &status, 0) < 0) {
  }
  // With the first run gone, the stem is free again.
  EXPECT_EQ(varnow(dir, shortrun("same")).status, 0);
}

TEST(Outputs, SummaryRefusesOutputsThatAreItsInputsAndReportsFailedWrites) {
  TempDir dir;
  writefile(dir.file("data.txt"), kData);
  writefile(dir.file("freq.txt"), kFreq);
  ASSERT_EQ(varnow(dir, shortrun("r.png")).status, 0);
  ASSERT_EQ(varnow(dir, shortrun("run")).status, 0);
  fs::create_symlink("run.partition", dir.file("t.tree-sharing.tsv"));
  fs::create_symlink("/dev/full", dir.file("full.tree-sharing.tsv"));
  const std::string samples = readfile(dir.file("r.png"));
  const std::string partition = readfile(dir.file("run.partition"));

  struct Case {
    std::vector<std::string> args;
    std::string stdout_to;
    const char* says;
  };
  const Case cases[] = {
      {{"r.png", "--plot=r.png"},
       "",
       "varnow-summary: error: the picture r.png is the samples file r.png: writing it would "
       "destroy the input; choose another --plot"},
      {{"run", "--tables=t"},
       "",
       "error: the table t.tree-sharing.tsv is the partition file run.partition"},
      {{"run", "--tables=full"},
       "",
       "varnow-summary: error: cannot write full.tree-sharing.tsv: No space left on device"},
      {{"run", "--tables=nofolder/x"},
       "",
       "varnow-summary: error: cannot write nofolder/x.tree-sharing.tsv: No such file or "
       "directory"},
      {{"run", "--no-tables"},
       "/dev/full",
       "varnow-summary: error: cannot write standard output: No space left on device"},
      {{"run", "--no-tables", "--tsv"}, "/dev/full", "error: cannot write standard output"},
      {{"--help"}, "/dev/full", "error: cannot write standard output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const RunResult r = summary(dir, c.args, c.stdout_to);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(readfile(dir.file("r.png")), samples);
    EXPECT_EQ(readfile(dir.file("run.partition")), partition);
  }
}

TEST(Outputs, SummaryUsesTheSweepsThatAllFilesOfARunHold) {
  // A run stopped between its files: the partition file one line ahead, the MROA one behind.
  TempDir dir;
  writefile(dir.file("data.txt"), kData);
  writefile(dir.file("freq.txt"), kFreq);
  ASSERT_EQ(varnow(dir, shortrun("run", {"--reps=12"})).status, 0);
  const std::vector<std::string> part = lines(readfile(dir.file("run.partition")));
  std::vector<std::string> samples = lines(readfile(dir.file("run")));
  std::string mroa;
  for (const std::string& l : lines(readfile(dir.file("run.MROA"))))
    mroa += l + "\n";
  writefile(dir.file("run.partition"), readfile(dir.file("run.partition")) + part.back() + "\n");
  writefile(dir.file("run.MROA"), mroa.substr(0, mroa.rfind('\n', mroa.size() - 2) + 1));

  const RunResult r = summary(dir, {"--tsv", "--no-tables", "run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(flat(r.err).find("run: its samples, partition and MROA files differ in length (12, "
                             "13 and 11 lines; was the run stopped while writing them?); the "
                             "first 11 sweeps, which all of them hold, are used."),
            std::string::npos)
      << r.err;
  // The mean of s over the first 11 samples lines.
  double mean = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    std::istringstream in(samples[i]);
    double lp, s;
    in >> lp >> s;
    mean += s / 11;
  }
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_GE(rows.size(), 2u);
  std::vector<std::string> fields;
  std::istringstream row(rows[1]);
  for (std::string f; std::getline(row, f, '\t');)
    fields.push_back(f);
  ASSERT_EQ(fields.size(), 15u) << rows[1];  // with P(s < 0.01) and P(s < 0.05) last
  EXPECT_EQ(fields[0], "s");
  EXPECT_NEAR(std::stod(fields[1]), mean, 1e-5);
  EXPECT_EQ(fields[12], "11");  // draws
}

TEST(Outputs, SummaryComparesTheChainsDataFilesNotTheirNames) {
  TempDir dir;
  writefile(dir.file("freq.txt"), kFreq);
  writefile(dir.file("one.txt"), kData);
  writefile(dir.file("same.txt"), kData);
  // Another individual order: another data set, though of the same individuals.
  std::vector<std::string> individuals = lines(kData);
  std::swap(individuals[0], individuals[1]);
  std::string other;
  for (const std::string& l : individuals)
    other += l + "\n";
  writefile(dir.file("other.txt"), other);
  fs::create_directories(dir.file("a"));
  fs::create_directories(dir.file("b"));
  fs::create_symlink("../one.txt", dir.file("a/chain1.data"));
  fs::create_symlink("../one.txt", dir.file("b/chain2.data"));
  fs::create_symlink("../freq.txt", dir.file("a/chain1.freq"));
  fs::create_symlink("../freq.txt", dir.file("b/chain2.freq"));
  // Chains run in their own folders, as the workflow runs them, and here side by side.
  auto chain = [&](const std::string& folder, const std::string& data, const std::string& stem,
                   int seed) {
    std::vector<std::string> args = shortrun(stem, {"--seed=" + std::to_string(seed)});
    args[0] = "--d=" + data;
    if (folder != ".") args[1] = "--freq=" + stem + ".freq";
    const RunResult r = testutil::run(VARNOW_BINARY, args, dir.file(folder));
    ASSERT_EQ(r.status, 0) << r.err;
  };
  chain("a", "chain1.data", "chain1", 1);
  chain("b", "chain2.data", "chain2", 2);
  chain(".", "one.txt", "one", 3);
  chain(".", "same.txt", "same", 4);
  chain(".", "other.txt", "other", 5);
  const char* note = "was run with other settings than";
  struct Case {
    std::vector<std::string> runs;
    bool differ;
    const char* says;
  };
  const Case cases[] = {
      {{"a/chain1", "b/chain2"}, false, ""},
      {{"one", "same", "a/chain1"}, false, ""},
      {{"one", "other"},
       true,
       "other was run with other settings than one: d (one.txt / other.txt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runs[0] + " " + c.runs[1]);
    std::vector<std::string> args = {"--no-tables"};
    args.insert(args.end(), c.runs.begin(), c.runs.end());
    const RunResult r = summary(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.differ) {
      EXPECT_NE(flat(r.out).find(c.says), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(flat(r.out).find(note), std::string::npos) << r.out;
    }
  }
}

TEST(Outputs, SummarySuggestsNoLargerKThanTheIndividuals) {
  // Six individuals and an add/remove rate above 0.7: "k" doubled, but at most 6.
  TempDir dir;
  writefile(dir.file("data.txt"), kData);
  writefile(dir.file("freq.txt"), kFreq);
  ASSERT_EQ(varnow(dir, shortrun("run", {"--reps=20"})).status, 0);
  struct Case {
    int k;
    const char* says;
  };
  const Case cases[] = {
      {4, "raise \"k\" (now 4), e.g. --k=6."},
      {6,
       "It moves every individual at once already (\"k\" is 6, the number of individuals); "
       "this needs no change."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    std::string log = readfile(dir.file("run.log"));
    // The settings listing and the acceptance line as a run with this k and a high rate has them.
    for (std::size_t at = log.find("\nk = "); at != std::string::npos;
         at = log.find("\nk = ", at + 1))
      log.replace(at, log.find('\n', at + 1) - at, "\nk = " + std::to_string(c.k));
    const std::size_t rates = log.find("  add/remove ");
    ASSERT_NE(rates, std::string::npos);
    log = log.substr(0, rates) + "  add/remove " + std::to_string(c.k) + ": 0.95  s:0.3   N: 0.4\n";
    writefile(dir.file("run.log"), log);
    const RunResult r = summary(dir, {"--no-tables", "run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(flat(r.out).find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(flat(r.out).find("--k=7"), std::string::npos);
    EXPECT_EQ(flat(r.out).find("--k=8"), std::string::npos);
    EXPECT_EQ(flat(r.out).find("--k=12"), std::string::npos);
  }
}

TEST(Outputs, SimulatorAndConverterRefuseToOverwriteInputsAndReportFailedWrites) {
  TempDir dir;
  writefile(dir.file("x.freq"), "0.5 0.5\n0.2 0.8\n");
  const std::vector<std::string> sim = {"--s=0.5", "--N=50", "--T=3", "--n=10"};
  auto simulate = [&](std::vector<std::string> more, const std::string& stdout_to = "") {
    more.insert(more.begin(), sim.begin(), sim.end());
    return testutil::run(VARNOW_SIM_BINARY, more, dir.path(), stdout_to);
  };
  RunResult r = simulate({"--freq=x.freq", "--out=x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: the output file x.freq is the frequency file x.freq: writing it "
                       "would destroy the input; choose another --out"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(readfile(dir.file("x.freq")), "0.5 0.5\n0.2 0.8\n");
  EXPECT_FALSE(testutil::exists(dir.file("x.data")));

  fs::create_symlink("/dev/full", dir.file("y.truth"));
  r = simulate({"--freq=x.freq", "--out=y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: cannot write y.truth: No space left on device"), std::string::npos)
      << r.err;
  r = simulate({"--help"}, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: cannot write standard output: No space left on device"),
            std::string::npos)
      << r.err;

  // The converter's summary cannot be printed: status 1; the files it wrote are whole.
  writefile(dir.file("in.tsv"), "ind\tpop\tL1\na\tp\t1/2\nb\tp\t2/2\n");
  r = testutil::run(VARNOW_CONVERT_BINARY, {"--out=out", "in.tsv"}, dir.path(), "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: cannot write standard output: No space left on device"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(readfile(dir.file("out/p.txt")), "A/B  # a\nB/B  # b\n# loci: L1\n");
  r = testutil::run(VARNOW_CONVERT_BINARY, {"--help"}, dir.path(), "/dev/full");
  EXPECT_EQ(r.status, 1);
}
