// Stopping a run keeps what it did: a long run stopped with SIGTERM or SIGKILL at random points
// leaves samples, partition and MROA files of whole, parseable lines, at most one sweep apart,
// each a prefix of the same file of an uninterrupted run with the same seed.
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

// Starts varnow in dir with its output thrown away; returns the process id.
pid_t start(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VARNOW_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(127);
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
  return pid;
}

int waitfor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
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
    const int sig = i % 2 == 0 ? SIGTERM : SIGKILL;
    const std::string stem = "stop" + std::to_string(i);
    const pid_t pid = start(dir.path(), settings(stem, 100000000));
    ASSERT_GT(pid, 0);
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
    SCOPED_TRACE(s.stem + (s.signal == SIGTERM ? " (SIGTERM)" : " (SIGKILL)"));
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
  }
}
