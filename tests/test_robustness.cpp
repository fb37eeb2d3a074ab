// scripts/robustness.sh on a grid of one cell: its table of run sets against the simulated truth,
// its resumption (a second call runs only what is new) and the tables it puts into a document.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

std::string dirname(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

bool have_python3() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/python3").c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::vector<std::map<std::string, std::string>> table(const std::string& text) {
  std::vector<std::map<std::string, std::string>> rows;
  const std::vector<std::string> all = testutil::lines(text);
  std::vector<std::string> header;
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::vector<std::string> fields;
    std::istringstream in(all[i]);
    std::string f;
    while (std::getline(in, f, '\t'))
      fields.push_back(f);
    if (i == 0) {
      header = fields;
      continue;
    }
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < header.size() && c < fields.size(); ++c)
      row[header[c]] = fields[c];
    rows.push_back(row);
  }
  return rows;
}

// The truth file's number of trees at depth T.
int truetrees(const std::string& truth, int T) {
  for (const std::string& line : testutil::lines(truth)) {
    if (line.rfind("trees ", 0) != 0) continue;
    std::istringstream in(line.substr(6));
    int v = 0;
    for (int t = 1; t <= T; ++t)
      in >> v;
    return v;
  }
  return -1;
}

}  // namespace

TEST(Robustness, SlowScriptTabulatesResumesAndFillsTheDocument) {
  if (!have_python3()) GTEST_SKIP() << "python3 is not installed";
  testutil::TempDir dir;
  const std::string out = dir.file("grid"), doc = dir.file("doc.md");
  testutil::writefile(doc, "# A document\n\nText before the tables.\n");
  auto call = [&](int replicates, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {std::string(VARNOW_SOURCE_DIR) + "/scripts/robustness.sh",
                                     "--s=0.6",
                                     "--N=30",
                                     "--n=12,40",
                                     "--T=1,2",
                                     "--replicates=" + std::to_string(replicates),
                                     "--chains=2",
                                     "--sweeps=1:20:60,2:20:60",
                                     "--extend=0",
                                     "--jobs=2",
                                     "--loci=4",
                                     "--G=20",
                                     "--build=" + dirname(VARNOW_BINARY),
                                     "--out=" + out,
                                     "--doc=" + doc};
    args.insert(args.end(), more.begin(), more.end());
    return testutil::run("/bin/bash", args, dir.path());
  };
  const testutil::RunResult first = call(1);
  ASSERT_EQ(first.status, 0) << first.err;
  // n = 40 > N = 30 is left out: one data set, two T, two frequency modes, two chains each.
  EXPECT_NE(first.out.find("8 chains to run"), std::string::npos) << first.out;
  const auto rows = table(testutil::readfile(out + "/results.tsv"));
  ASSERT_EQ(rows.size(), 4u);
  // A data set of other than 10 loci has the number in its name.
  const std::string truth = testutil::readfile(out + "/data/s0.6-N30-n12-r1-L4.truth");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.at("T") + " " + row.at("mode"));
    EXPECT_EQ(row.at("n"), "12");
    EXPECT_EQ(row.at("loci"), "4");
    EXPECT_EQ(std::stoi(row.at("trees_true")), truetrees(truth, std::stoi(row.at("T"))));
    EXPECT_EQ(row.at("sweeps_per_chain"), "80");
    // The run set's interval and estimate of N come from its chains.
    EXPECT_LE(std::stod(row.at("N_q2.5")), std::stod(row.at("N_median")));
    EXPECT_LE(std::stod(row.at("N_median")), std::stod(row.at("N_q97.5")));
    // The PIT of the true s: the fraction of both chains' draws of s below 0.6.
    const std::string folder =
        out + "/runs/default/s0.6-N30-n12-r1-L4/T" + row.at("T") + "-" + row.at("mode") + "/L0/";
    double below = 0, draws = 0;
    for (const char* chain : {"c1", "c2"}) {
      for (const std::string& line : testutil::lines(testutil::readfile(folder + chain))) {
        std::istringstream in(line);
        double lposterior = 0, s = 0;
        in >> lposterior >> s;
        below += s < 0.6 ? 1 : 0;
        draws += 1;
      }
    }
    EXPECT_EQ(draws, 120);
    EXPECT_NEAR(std::stod(row.at("s_pit")), below / draws, 1e-6);  // six digits
  }
  EXPECT_TRUE(testutil::exists(out + "/runs/default/s0.6-N30-n12-r1-L4/T2-varf/L0/c2.done"));

  // A second replicate: only its chains run, and the document's tables are replaced.
  const testutil::RunResult second = call(2);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("8 chains to run"), std::string::npos) << second.out;
  EXPECT_EQ(table(testutil::readfile(out + "/results.tsv")).size(), 8u);
  const std::string text = testutil::readfile(doc);
  EXPECT_EQ(text.rfind("# A document\n\nText before the tables.\n", 0), 0u);
  EXPECT_EQ(text.find("<!-- robustness tables default begin -->"),
            text.rfind("<!-- robustness tables default begin -->"));
  EXPECT_NE(text.find("| 0.6 | 30 | 12 | 2 ("), std::string::npos) << text;
  // The tables across T: every run set at T = 1 compared with its own data set at T = 2.
  EXPECT_NE(text.find("s across T, unknown (--varf) frequencies:"), std::string::npos) << text;
  EXPECT_NE(text.find("| 0.6, 30, 12, 4 | 2 ("), std::string::npos) << text;
  EXPECT_NE(text.find("shift from T = 2 | coverage |"), std::string::npos) << text;

  // The same data with the stop rule, both chains of a run set in one varnow run, under another
  // tag: the earlier lines stay, and each new run set recorded at least the stop rule's minimum.
  const testutil::RunResult together =
      call(1, {"--tag=rule", "--together", "--varnow-options=--mix --ess=50 --maxsweeps=300"});
  ASSERT_EQ(together.status, 0) << together.err;
  EXPECT_NE(together.out.find("4 chains to run"), std::string::npos) << together.out;
  const auto all = table(testutil::readfile(out + "/results.tsv"));
  ASSERT_EQ(all.size(), 12u);
  for (std::size_t i = 8; i < all.size(); ++i) {
    EXPECT_EQ(all[i].at("tag"), "rule");
    EXPECT_GE(std::stoi(all[i].at("sweeps_per_chain")), 20 + 60);
    EXPECT_LE(std::stoi(all[i].at("sweeps_per_chain")), 20 + 300);
  }
  EXPECT_TRUE(testutil::exists(out + "/runs/rule/s0.6-N30-n12-r1-L4/T2-varf/L0/c_c2.partition"));

  // An R-hat target no chain can meet: every run set of the stop rule runs again, and its chains
  // are longer only if the rule's target and cap grow with them.
  const testutil::RunResult longer =
      call(1, {"--tag=rule", "--together", "--extend=3", "--rhat=0.5", "--ess=1",
               "--varnow-options=--mix --ess=50 --maxsweeps=300"});
  ASSERT_EQ(longer.status, 0) << longer.err;
  EXPECT_NE(longer.out.find("4 chains to run"), std::string::npos) << longer.out;
  const std::string log =
      testutil::readfile(out + "/runs/rule/s0.6-N30-n12-r1-L4/T1-fixed/L1/c.log");
  EXPECT_NE(log.find("\ness = 150\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nmaxsweeps = 900\n"), std::string::npos) << log;
  for (const auto& row : table(testutil::readfile(out + "/results.tsv"))) {
    if (row.at("tag") != "rule") continue;
    SCOPED_TRACE(row.at("T") + " " + row.at("mode"));
    EXPECT_EQ(row.at("level"), "1");
    EXPECT_LE(std::stoi(row.at("sweeps_per_chain")), 60 + 900);
  }
}
