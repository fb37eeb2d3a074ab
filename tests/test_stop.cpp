// Stopping a run keeps what it did: a long run stopped with SIGTERM, SIGINT or SIGKILL at random
// points leaves samples, partition and MROA files of whole, parseable lines, at most one sweep
// apart, each a prefix of the same file of an uninterrupted run with the same seed. SIGTERM and
// SIGINT are caught: the sweep in progress is finished with its lines, so the three files are in
// step, the log ends with what was done and the final report, and the program ends by the same
// signal (the status a shell reports as 128 + its number).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "prob/random.h"
#include "support/testutil.h"

using testutil::lines;
using testutil::readfile;
using testutil::TempDir;
using testutil::writefile;

namespace {

const std::string kData = testutil::kSixIndividuals;
const std::string kFreq = testutil::kSixFrequencies;
const int kIndividuals = 6;

std::vector<std::string> settings(const std::string& stem, long reps) {
  return {"--d=data.txt", "--freq=freq.txt", "--burnin=0", "--reps=" + std::to_string(reps),
          "--bet=2",      "--T=3",           "--k=2",      "--N=gamma(2,20)",
          "--seed=17",    "--stem=" + stem};
}

// Starts a program in dir with its output thrown away, or its standard output into the file
// out; returns the process id. The signals start at their default actions: a test run in the
// background may have inherited SIGINT ignored, which the program would keep.
pid_t start(const std::string& dir, const std::vector<std::string>& args,
            const std::string& out = "/dev/null", const std::string& binary = VARNOW_BINARY) {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    const int null = open("/dev/null", O_RDWR);
    const int console = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || console < 0) _exit(127);
    dup2(null, 0);
    dup2(console, 1);
    dup2(null, 2);
    std::vector<char*> raw;
    for (std::string& a : argv)
      raw.push_back(&a[0]);
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  return pid;
}

int waitfor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

// Waits until the file holds the text (at most a minute).
bool waitfortext(const std::string& file, const std::string& text) {
  for (int i = 0; i < 6000; ++i) {
    if (readfile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

const char* signame(int sig) {
  return sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGKILL";
}

bool wholelines(const std::string& text) {
  return text.empty() || text.back() == '\n';
}

// A samples line: log posterior, s, N and the number of trees, nothing more.
bool samplesline(const std::string& line) {
  std::istringstream in(line);
  double lp, s, N;
  int trees;
  std::string more;
  return static_cast<bool>(in >> lp >> s >> N >> trees) && !(in >> more) && s >= 0 && s <= 1 &&
         trees >= 1 && trees <= kIndividuals;
}

// A partition line: one group number per individual.
bool partitionline(const std::string& line) {
  std::istringstream in(line);
  int count = 0;
  for (int g; in >> g; ++count) {
    if (g < 1 || g > kIndividuals) return false;
  }
  return in.eof() && count == kIndividuals;
}

}  // namespace

TEST(Stop, StoppedRunsKeepWholeLinesThatPrefixAnUninterruptedRun) {
  TempDir dir;
  writefile(dir.file("data.txt"), kData);
  writefile(dir.file("freq.txt"), kFreq);

  // Fixed points in time, from a fixed seed; the run would need far longer to finish.
  rng gen(20240611);
  auto millis = [&gen]() { return 30 + static_cast<int>(gen.rint(671)); };
  struct Stopped {
    std::string stem;
    int signal;
  };
  std::vector<Stopped> stopped;
  for (int i = 0; i < 6; ++i) {
    const int sig = i % 3 == 0 ? SIGTERM : i % 3 == 1 ? SIGKILL : SIGINT;
    const std::string stem = "stop" + std::to_string(i);
    const pid_t pid = start(dir.path(), settings(stem, 100000000));
    ASSERT_GT(pid, 0);
    // The points in time are counted from the first recorded line, when the sweeps have begun.
    ASSERT_TRUE(waitfortext(dir.file(stem), "\n")) << stem << " wrote no line";
    std::this_thread::sleep_for(std::chrono::milliseconds(millis()));
    ASSERT_EQ(kill(pid, sig), 0);
    const int status = waitfor(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << stem << " ended by itself with status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    stopped.push_back({stem, sig});
  }

  // The uninterrupted run, long enough to cover every stopped one: a sweep's lines do not depend
  // on the number of sweeps still to come.
  std::size_t longest = 0;
  for (const Stopped& s : stopped)
    longest = std::max(longest, lines(readfile(dir.file(s.stem))).size());
  const std::vector<std::string> full = settings("full", static_cast<long>(longest) + 2);
  ASSERT_EQ(WEXITSTATUS(waitfor(start(dir.path(), full))), 0);

  const char* leaves[] = {"", ".partition", ".MROA"};
  std::string reference[3];
  for (int f = 0; f < 3; ++f) {
    reference[f] = readfile(dir.file(std::string("full") + leaves[f]));
    ASSERT_EQ(lines(reference[f]).size(), longest + 2);
  }
  for (const Stopped& s : stopped) {
    SCOPED_TRACE(s.stem + " (" + signame(s.signal) + ")");
    std::size_t fewest = SIZE_MAX, most = 0;
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE(leaves[f]);
      const std::string text = readfile(dir.file(s.stem + leaves[f]));
      EXPECT_TRUE(wholelines(text));
      const std::vector<std::string> got = lines(text);
      for (const std::string& line : got)
        EXPECT_TRUE(f == 0 ? samplesline(line) : partitionline(line)) << line;
      EXPECT_EQ(reference[f].compare(0, text.size(), text), 0) << "not a prefix of the full run";
      fewest = std::min(fewest, got.size());
      most = std::max(most, got.size());
    }
    EXPECT_LE(most - fewest, 1u);
    if (s.signal == SIGKILL) continue;
    // A caught stop: the files in step, and the log's end says so before the final report.
    EXPECT_EQ(most, fewest);
    const std::string log = readfile(dir.file(s.stem + ".log"));
    const std::string said = std::string("\nstopped by ") + signame(s.signal) + " after " +
                             std::to_string(most) + " of 100000000 recorded sweeps; the samples, " +
                             "partition and MROA files hold " + std::to_string(most) +
                             " lines each\n";
    const std::size_t at = log.find(said);
    EXPECT_NE(at, std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_NE(log.find("\nsuccess rate for updates \n  add/remove 2: ", at), std::string::npos);
    EXPECT_EQ(log.find("error"), std::string::npos);
  }

  // varnow-summary says that a run was stopped.
  const testutil::RunResult summary =
      testutil::run(VARNOW_SUMMARY_BINARY, {"--no-tables", "stop0"}, dir.path());
  EXPECT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("stop0 was stopped by SIGTERM after"), std::string::npos)
      << summary.out;
}

TEST(Stop, SignalDuringTheBurnInRecordsNothingAndEndsTheLog) {
  TempDir dir;
  writefile(dir.file("data.txt"), kData);
  writefile(dir.file("freq.txt"), kFreq);
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signame(sig));
    const std::string stem = std::string("burn") + signame(sig);
    const std::string console_file = dir.file(stem + ".console");
    std::vector<std::string> args = settings(stem, 10);
    args.push_back("--burnin=100000000");
    const pid_t pid = start(dir.path(), args, console_file);
    ASSERT_GT(pid, 0);
    // The mark of the first burn-in sweep is written just before it runs.
    ASSERT_TRUE(waitfortext(console_file, "Burning In:  [0%"));
    ASSERT_EQ(kill(pid, sig), 0);
    const int status = waitfor(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "ended by itself with status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    for (const char* leaf : {"", ".partition", ".MROA"})
      EXPECT_EQ(readfile(dir.file(stem + leaf)), "") << leaf;
    const std::string log = readfile(dir.file(stem + ".log"));
    EXPECT_NE(log.find(std::string("\nstopped by ") + signame(sig) + " during the burn-in, after "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" of 100000000 sweeps; no sweep was recorded\n"), std::string::npos);
    EXPECT_NE(log.find("success rate for updates"), std::string::npos);
    // The progress display ends its line without claiming the phase complete.
    const std::string console = readfile(console_file);
    EXPECT_EQ(console.back(), '\n');
    EXPECT_EQ(console.find("100%"), std::string::npos) << console;
  }
}

// A run under the stop rule stopped by a signal says that the rule was not met, in the log's end
// and in its summary, rather than that it recorded all of its sweeps.
TEST(Stop, SignalUnderTheStopRuleSaysTheRuleWasNotMet) {
  TempDir dir;
  writefile(dir.file("data.txt"), kData);
  writefile(dir.file("freq.txt"), kFreq);
  std::vector<std::string> args = settings("rule", 10);
  args.insert(args.end(), {"--ess=1e9", "--maxsweeps=100000000"});
  const pid_t pid = start(dir.path(), args);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitfortext(dir.file("rule"), "\n"));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const int status = waitfor(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended by itself with status " << status;
  const std::string log = readfile(dir.file("rule.log"));
  const std::size_t n = lines(readfile(dir.file("rule"))).size();
  EXPECT_NE(log.find("\nstopped by SIGTERM after " + std::to_string(n) +
                     " recorded sweeps, before the stop rule was met; the samples, partition and "
                     "MROA files hold " +
                     std::to_string(n) + " lines each\n"),
            std::string::npos)
      << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  EXPECT_EQ(log.find(" of " + std::to_string(n) + " recorded sweeps"), std::string::npos);
}

// A signal during the pilot of T = auto ends the run before anything is recorded, saying so.
TEST(Stop, SignalDuringThePilotOfAutoTRecordsNothing) {
  TempDir dir;
  writefile(dir.file("data.txt"), kData);
  writefile(dir.file("freq.txt"), kFreq);
  writefile(dir.file("pilot"), "a line of an earlier run\n");
  std::vector<std::string> args = settings("pilot", 10);
  args.insert(args.end(), {"--T=auto", "--burnin=100000000"});
  const std::string console_file = dir.file("pilot.console");
  const pid_t pid = start(dir.path(), args, console_file);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitfortext(console_file, "Pilot at T = 1 for T = auto"));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const int status = waitfor(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended by itself with status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(readfile(dir.file("pilot")), "");
  const std::string log = readfile(dir.file("pilot.log"));
  EXPECT_NE(log.find("\nT = auto\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nstopped by SIGTERM during the pilot at T = 1 (T = auto); no sweep was "
                     "recorded\n"),
            std::string::npos)
      << log;
}
