// No stale result: every file under a run's stem is written or removed by that run, varnow-summary
// shows nothing from files another run wrote, and its tables are written whole or not at all.
// Each case is a sequence of runs in one folder, then what must be there and what the summary
// must say.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/testutil.h"

using testutil::exists;
using testutil::readfile;
using testutil::RunResult;
using testutil::shortrun;
using testutil::TempDir;
using testutil::writefile;

namespace fs = std::filesystem;

namespace {

const std::string kData = testutil::kSixIndividuals;
const std::string kFreq = testutil::kSixFrequencies;

// The text with every run of white space made one blank, so that wrapped sentences can be found.
std::string flat(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  std::string out;
  while (in >> word)
    out += (out.empty() ? "" : " ") + word;
  return out;
}

// One step of a case: files removed and copied first, then a program with its arguments, and the
// status it must end with.
struct Step {
  const char* program;  // "varnow" or "summary"
  std::vector<std::string> args;
  int status;
  std::vector<std::string> remove = {};
  std::vector<std::pair<std::string, std::string>> copy = {};  // from, to
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  std::vector<std::string> gone;   // files the last steps must have removed or never made
  std::vector<std::string> kept;   // files that must still be there
  std::vector<std::string> says;   // fragments of the last step's output (standard output and
                                   // error together)
  std::vector<std::string> never;  // fragments it must not hold
};

RunResult runstep(const TempDir& dir, const Step& s) {
  return testutil::run(s.program == std::string("varnow") ? VARNOW_BINARY : VARNOW_SUMMARY_BINARY,
                       s.args, dir.path());
}

}  // namespace

TEST(Stale, NoResultFromAnotherRunsFiles) {
  const std::vector<std::string> nulls = {"--nulls"};
  const Case cases[] = {
      {"a run without null alleles after one with them",
       {{"varnow", shortrun("r", nulls), 0}, {"varnow", shortrun("r"), 0}, {"summary", {"r"}, 0}},
       {"r.nulls", "r.missing"},
       {"r", "r.partition"},
       {"Acceptance rates"},
       {"Null alleles", "null 1"}},
      {"the same, tab-separated",
       {{"varnow", shortrun("r", nulls), 0},
        {"varnow", shortrun("r"), 0},
        {"summary", {"--tsv", "--no-tables", "r"}, 0}},
       {"r.nulls"},
       {},
       {"parameter\t"},
       {"null1", "missing1"}},
      // Files the run did not remove (copied here afterwards) are still not read.
      {"null-allele files beside a run without null alleles",
       {{"varnow", shortrun("n", nulls), 0},
        {"varnow", shortrun("r"), 0},
        {"summary", {"r"}, 0, {}, {{"n.nulls", "r.nulls"}, {"n.missing", "r.missing"}}}},
       {},
       {},
       {"r.nulls is left out: r.log shows a run without null alleles (--nulls), so the file is "
        "another run's.",
        "r.missing is left out"},
       {"Null alleles", "null 1"}},
      // Each left-out file names the model its run lacks.
      {"a selfings file beside a run without selfings",
       {{"varnow", shortrun("n", {"--selfings"}), 0},
        {"varnow", shortrun("r"), 0},
        {"summary", {"r"}, 0, {}, {{"n.selfings", "r.selfings"}}}},
       {},
       {},
       {"r.selfings is left out: r.log shows a run without selfings (--selfings), so the file is "
        "another run's."},
       {"without null alleles"}},
      {"null-allele files beside a run without a log",
       {{"varnow", shortrun("n", nulls), 0}, {"summary", {"--no-tables", "n"}, 0, {"n.log"}}},
       {},
       {},
       {"n.nulls is left out: without n.log nothing shows that the run had null alleles"},
       {"Null alleles"}},
      {"a file under the stem that is an input stays",
       {{"varnow", shortrun("r", {"--d=r.nulls"}), 0}},
       {},
       {"r.nulls"},
       {},
       {}},
      // A run that stops in its set-up leaves no earlier sweeps beside its log.
      {"a run that fails after one that finished",
       {{"varnow", shortrun("r"), 0},
        {"varnow", shortrun("r", {"--freq=absent.txt"}), 1},
        {"summary", {"r"}, 1}},
       {},
       {},
       {"r: 0 recorded sweeps but at least 4 are needed"},
       {}},
      // Several chains write under their own stems: one chain's files under the run's stem are an
      // earlier run's.
      // The run's stem then names its chains (the one chain's files under it are gone).
      {"a run of two chains after one of one chain",
       {{"varnow", shortrun("r"), 0},
        {"varnow", shortrun("r", {"--chains=2"}), 0},
        {"summary", {"r"}, 0}},
       {"r", "r.partition", "r.MROA"},
       {"r_c1", "r_c2.partition", "r.log"},
       {"2 chains: r_c1, r_c2."},
       {}},
      {"chains without null alleles after chains with them",
       {{"varnow", shortrun("r", {"--chains=2", "--nulls"}), 0},
        {"varnow", shortrun("r", {"--chains=2"}), 0},
        {"summary", {"r_c1", "r_c2"}, 0}},
       {"r_c1.nulls", "r_c2.missing"},
       {"r_c1", "r_c2"},
       {},
       {"Null alleles"}},
      // A single run without its partition file: the summary says so and leaves no old table.
      {"a missing partition file",
       {{"varnow", shortrun("r"), 0},
        {"summary", {"r"}, 0},
        {"summary", {"r"}, 0, {"r.partition"}}},
       {"r.tree-sharing.tsv"},
       {"r.mroa-sharing.tsv"},
       {"no partition lines from r.partition (missing or empty); no table of shared genealogies "
        "is made."},
       {"Same genealogy"}},
      // A summary that fails leaves no table, not even an earlier one.
      {"a summary that fails after one that worked",
       {{"varnow", shortrun("r"), 0},
        {"summary", {"r"}, 0},
        {"summary", {"r", "absent"}, 1, {}, {}}},
       {"r.tree-sharing.tsv", "r.mroa-sharing.tsv"},
       {"r"},
       {"absent: no samples file of this name"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writefile(dir.file("data.txt"), kData);
    writefile(dir.file("freq.txt"), kFreq);
    writefile(dir.file("r.nulls"), kData);  // a genotype file under the stem, for one case
    RunResult last;
    for (const Step& s : c.steps) {
      for (const std::string& f : s.remove)
        fs::remove(dir.file(f));
      for (const auto& [from, to] : s.copy)
        fs::copy_file(dir.file(from), dir.file(to), fs::copy_options::overwrite_existing);
      last = runstep(dir, s);
      EXPECT_EQ(last.status, s.status) << s.program << "\n" << last.out << last.err;
    }
    const std::string said = last.out + last.err;
    for (const std::string& f : c.gone)
      EXPECT_FALSE(exists(dir.file(f))) << f;
    for (const std::string& f : c.kept)
      EXPECT_TRUE(exists(dir.file(f))) << f;
    for (const std::string& s : c.says)
      EXPECT_NE(flat(said).find(flat(s)), std::string::npos) << s << " not in\n" << said;
    for (const std::string& s : c.never)
      EXPECT_EQ(said.find(s), std::string::npos) << s << " in\n" << said;
  }
}

namespace {

// Runs varnow-summary in dir with files limited to `bytes` bytes (as on a nearly full disk: a
// write beyond fails with EFBIG); standard output is thrown away, standard error returned.
RunResult summarylimited(const TempDir& dir, const std::vector<std::string>& args, rlim_t bytes) {
  int pipefd[2];
  RunResult r;
  if (pipe(pipefd) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    const struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(pipefd[1], 2);
    std::vector<std::string> argv = {VARNOW_SUMMARY_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv)
      raw.push_back(&a[0]);
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  close(pipefd[1]);
  char buf[4096];
  for (ssize_t got; (got = read(pipefd[0], buf, sizeof buf)) > 0;)
    r.err.append(buf, static_cast<std::size_t>(got));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

// On a full disk the tables are not left empty or cut: each is written beside its name and
// renamed once whole, and a table that cannot be written leaves none, not even an earlier one.
TEST(Stale, TablesAreWrittenWholeOrNotAtAll) {
  TempDir dir;
  writefile(dir.file("data.txt"), kData);
  writefile(dir.file("freq.txt"), kFreq);
  ASSERT_EQ(testutil::run(VARNOW_BINARY, shortrun("r"), dir.path()).status, 0);
  ASSERT_EQ(testutil::run(VARNOW_SUMMARY_BINARY, {"r"}, dir.path()).status, 0);
  const std::string table = readfile(dir.file("r.tree-sharing.tsv"));
  ASSERT_GT(table.size(), 64u);

  const RunResult r = summarylimited(dir, {"r"}, 64);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("varnow-summary: error: cannot write r.tree-sharing.tsv: File too large"),
            std::string::npos)
      << r.err;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path()))
    left.push_back(e.path().filename().string());
  for (const std::string& name : left) {
    EXPECT_EQ(name.find("sharing"), std::string::npos) << name << " is left";
    EXPECT_FALSE(name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
        << name << " is left";
  }
  // With room enough the same tables come back.
  ASSERT_EQ(summarylimited(dir, {"r"}, 1 << 20).status, 0);
  EXPECT_EQ(readfile(dir.file("r.tree-sharing.tsv")), table);
}
