// The Snakemake workflow (workflow/Snakefile) end to end on a tiny two-population GENEPOP file
// with two chains each: its combined table, its per-chain seeds and its sample files are checked
// against the same jobs run by hand (varnow-convert, varnow with the documented seeds,
// varnow-summary --tsv). Skipped where snakemake is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

// Two populations of six individuals at three loci, alleles as two-digit sizes.
const char* kGenepop =
    "tiny data set for the workflow test\n"
    "L1, L2, L3\n"
    "Pop north\n"
    "n1 , 0101 0203 0505\n"
    "n2 , 0102 0303 0506\n"
    "n3 , 0202 0203 0606\n"
    "n4 , 0101 0202 0505\n"
    "n5 , 0102 0303 0507\n"
    "n6 , 0101 0203 0506\n"
    "Pop south\n"
    "s1 , 0303 0101 0707\n"
    "s2 , 0304 0102 0708\n"
    "s3 , 0404 0202 0808\n"
    "s4 , 0303 0101 0707\n"
    "s5 , 0304 0102 0707\n"
    "s6 , 0305 0101 0708\n";

// Sampler settings of the test, each away from the workflow's and varnow's defaults so that a
// setting the workflow drops shows as different numbers.
const std::vector<std::pair<std::string, std::string>> kSettings = {
    {"self", "beta(2,2)"},
    {"N", "uniform(10,400)"},
    {"T", "4"},
    {"burnin", "15"},
    {"reps", "40"},
    {"bet", "7"},
    {"k", "3"},
    {"tunes", "0.15"},
    {"tuneN", "25"},
};
const int kReps = 40;  // the reps of kSettings
// Further varnow options, passed as the workflow's varnow_options: the mixing sweep with tuned
// steps, as the workflow's configuration has it, with one of its numbers away from its default.
const std::vector<std::string> kVarnowOptions = {"--mix", "--adapt", "--mixflip=30"};
const int kBaseSeed = 7;
const int kChains = 2;

// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320), written out here so that the
// seeds are checked against an independent computation of the documented rule.
std::uint32_t crc32(const std::string& text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : text) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// The documented seed of chain c of a population: 1 + CRC-32("<seed>/<population>/<c>") mod
// 2147483646.
long seed_of(int base, const std::string& population, int chain) {
  const std::string text = std::to_string(base) + "/" + population + "/" + std::to_string(chain);
  return 1 + static_cast<long>(crc32(text) % 2147483646u);
}

std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t'))
    fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.push_back("");
  return fields;
}

// A TSV with a header line: one map from column name to field per row.
std::vector<std::map<std::string, std::string>> read_tsv(const std::string& text) {
  std::vector<std::map<std::string, std::string>> rows;
  const std::vector<std::string> all = testutil::lines(text);
  if (all.empty()) return rows;
  const std::vector<std::string> header = split_tabs(all[0]);
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i].empty()) continue;
    const std::vector<std::string> fields = split_tabs(all[i]);
    EXPECT_EQ(fields.size(), header.size()) << "row " << i << ": " << all[i];
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < header.size() && c < fields.size(); ++c)
      row[header[c]] = fields[c];
    rows.push_back(row);
  }
  return rows;
}

bool have_gnuplot() {
  return !find_on_path("gnuplot").empty();
}

class Workflow : public ::testing::Test {
 protected:
  void SetUp() override {
    snakemake_ = find_on_path("snakemake");
    if (snakemake_.empty()) {
      GTEST_SKIP() << "snakemake is not installed, so the workflow cannot be tested (Debian: "
                      "apt-get install snakemake; scripts/test.sh installs it)";
    }
    plot_ = have_gnuplot() ? "svg" : "none";
  }

  // Runs the workflow in the test's folder on input, writing below out; more: further
  // name=value settings.
  testutil::RunResult workflow(const std::string& input, const std::string& out,
                               const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {
        "--snakefile", std::string(VARNOW_SOURCE_DIR) + "/workflow/Snakefile", "--directory",
        dir_.path(), "--cores", "2", "--config", "input=" + input, "out=" + out,
        "chains=" + std::to_string(kChains), "seed=" + std::to_string(kBaseSeed), "plot=" + plot_,
        // chains of a fixed length, each a job of its own (the
        // stop rule's runs are tested on their own)
        "ess=0", std::string("varnow=") + VARNOW_BINARY,
        std::string("varnow_convert=") + VARNOW_CONVERT_BINARY,
        std::string("varnow_summary=") + VARNOW_SUMMARY_BINARY};
    for (const auto& [name, value] : kSettings)
      args.push_back(name + "=" + value);
    std::string options;
    for (const std::string& o : kVarnowOptions)
      options += (options.empty() ? "" : " ") + o;
    args.push_back("varnow_options=" + options);
    // Later values of --config win.
    args.insert(args.end(), more.begin(), more.end());
    return testutil::run(snakemake_, args, dir_.path());
  }

  // Runs chain c of a population by hand with the documented seed; returns its stem.
  std::string chain_by_hand(const std::string& genotypes, const std::string& population, int chain,
                            bool nulls = false, const std::vector<std::string>& extra = {}) {
    const std::string stem = "byhand-" + std::to_string(hand_runs_++);
    // varnow's option values end at a blank: give it a copy under a plain name.
    testutil::writefile(dir_.file(stem + ".txt"), testutil::readfile(dir_.file(genotypes)));
    std::vector<std::string> args = {"--d=" + stem + ".txt", "--varf"};
    for (const auto& [name, value] : kSettings)
      args.push_back("--" + name + "=" + value);
    args.insert(args.end(), kVarnowOptions.begin(), kVarnowOptions.end());
    args.push_back("--seed=" + std::to_string(seed_of(kBaseSeed, population, chain)));
    args.push_back("--stem=" + stem);
    if (nulls) args.push_back("--nulls");
    args.insert(args.end(), extra.begin(), extra.end());
    const testutil::RunResult r = testutil::run(VARNOW_BINARY, args, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return stem;
  }

  // The varnow-summary table of the by-hand chains of a population, by parameter.
  std::map<std::string, std::map<std::string, std::string>> summary_by_hand(
      const std::vector<std::string>& stems) {
    std::vector<std::string> args = {"--tsv", "--no-tables"};
    args.insert(args.end(), stems.begin(), stems.end());
    const testutil::RunResult r = testutil::run(VARNOW_SUMMARY_BINARY, args, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::map<std::string, std::string>> table;
    for (const auto& row : read_tsv(r.out))
      table[row.at("parameter")] = row;
    return table;
  }

  // Checks one population of the workflow's results (below out) against the same jobs by hand
  // on the genotype file genotypes (relative to the test's folder).
  void check_population(const std::string& out, const std::map<std::string, std::string>& combined,
                        const std::string& population, const std::string& genotypes, int n,
                        int loci) {
    SCOPED_TRACE("population " + population);
    EXPECT_EQ(combined.at("population"), population);
    EXPECT_EQ(combined.at("n"), std::to_string(n));
    EXPECT_EQ(combined.at("loci"), std::to_string(loci));
    EXPECT_EQ(combined.at("chains"), std::to_string(kChains));
    EXPECT_EQ(combined.at("draws"), std::to_string(kChains * kReps));

    std::vector<std::string> stems;
    for (int c = 1; c <= kChains; ++c) {
      const std::string stem = chain_by_hand(genotypes, population, c);
      stems.push_back(stem);
      // Same seed and settings: the very same sweeps.
      const std::string mine = out + "/runs/" + population + "/chain" + std::to_string(c);
      for (const char* leaf : {"", ".partition", ".MROA"}) {
        const std::string produced = testutil::readfile(dir_.file(mine + leaf));
        EXPECT_FALSE(produced.empty()) << mine << leaf;
        EXPECT_EQ(produced, testutil::readfile(dir_.file(stem + leaf)))
            << mine << leaf << " differs from the run by hand";
      }
    }
    auto expected = summary_by_hand(stems);
    ASSERT_TRUE(expected.count("s") && expected.count("N"));
    for (const char* parameter : {"s", "N"}) {
      for (const char* stat : {"mean", "sd", "median", "q2.5", "q97.5", "hdi95_low", "hdi95_high",
                               "rhat", "ess_bulk", "ess_tail"}) {
        const std::string column = std::string(parameter) + "_" + stat;
        ASSERT_TRUE(combined.count(column)) << "no column " << column;
        EXPECT_EQ(combined.at(column), expected[parameter].at(stat)) << column;
      }
    }
    const std::string summary = out + "/summary/" + population + "/" + population;
    const std::string report = testutil::readfile(dir_.file(summary + ".report.txt"));
    EXPECT_FALSE(report.empty());
    // The chains' genotype files are links to one file under each chain's name: no warning.
    EXPECT_EQ(report.find("other settings"), std::string::npos) << report;
    EXPECT_FALSE(testutil::readfile(dir_.file(summary + ".tree-sharing.tsv")).empty());
    if (plot_ != "none") {
      EXPECT_NE(testutil::readfile(dir_.file(summary + ".svg")).find("<svg"), std::string::npos)
          << "no picture " << summary << ".svg";
    }
  }

  // The rows of out/chains.tsv must give every chain its documented seed.
  void check_seeds(const std::string& out, const std::vector<std::string>& populations) {
    const auto rows = read_tsv(testutil::readfile(dir_.file(out + "/chains.tsv")));
    ASSERT_EQ(rows.size(), populations.size() * kChains);
    std::size_t i = 0;
    for (const std::string& population : populations) {
      for (int c = 1; c <= kChains; ++c, ++i) {
        EXPECT_EQ(rows[i].at("population"), population);
        EXPECT_EQ(rows[i].at("chain"), std::to_string(c));
        EXPECT_EQ(rows[i].at("seed"), std::to_string(seed_of(kBaseSeed, population, c)));
      }
    }
  }

  testutil::TempDir dir_;
  std::string snakemake_;
  std::string plot_;
  int hand_runs_ = 0;
};

TEST(WorkflowSeeds, CrcMatchesTheStandardCheckValue) {
  // The check value of CRC-32 (zlib, gzip, PNG) is CBF43926 for the text 123456789.
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_NE(seed_of(1, "north", 1), seed_of(1, "north", 2));
}

TEST_F(Workflow, GenepopFileTwoPopulationsTwoChainsMatchTheJobsRunByHand) {
  testutil::writefile(dir_.file("tiny.gen"), kGenepop);
  const testutil::RunResult r = workflow("tiny.gen", "results");
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // The conversion by hand gives the genotype files the chains by hand read.
  const testutil::RunResult convert =
      testutil::run(VARNOW_CONVERT_BINARY, {"--out=converted", "tiny.gen"}, dir_.path());
  ASSERT_EQ(convert.status, 0) << convert.err;
  for (const char* population : {"north", "south"}) {
    const std::string name = std::string(population) + ".txt";
    EXPECT_EQ(testutil::readfile(dir_.file("results/data/" + name)),
              testutil::readfile(dir_.file("converted/" + name)));
  }

  const auto table = read_tsv(testutil::readfile(dir_.file("results/populations.tsv")));
  ASSERT_EQ(table.size(), 2u) << testutil::readfile(dir_.file("results/populations.tsv"));
  check_population("results", table[0], "north", "converted/north.txt", 6, 3);
  check_population("results", table[1], "south", "converted/south.txt", 6, 3);
  check_seeds("results", {"north", "south"});
  // Different populations draw different seeds.
  EXPECT_NE(seed_of(kBaseSeed, "north", 1), seed_of(kBaseSeed, "south", 1));
}

TEST_F(Workflow, RerunsWhatAChangedInputOrSettingChangesAndNothingElse) {
  testutil::writefile(dir_.file("tiny.gen"), kGenepop);
  ASSERT_EQ(workflow("tiny.gen", "results").status, 0);
  const std::string before = testutil::readfile(dir_.file("results/populations.tsv"));
  testutil::RunResult r = workflow("tiny.gen", "results");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("Nothing to be done"), std::string::npos) << r.out << r.err;

  // Another file under the same name, with an older date than the results: south loses an
  // individual.
  std::string changed = kGenepop;
  changed.erase(changed.find("s6 , "));
  testutil::writefile(dir_.file("tiny.gen"), changed);
  ASSERT_EQ(
      std::system(("touch -d 2001-01-01 " + testutil::shellquote(dir_.file("tiny.gen"))).c_str()),
      0);
  r = workflow("tiny.gen", "results");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto table = read_tsv(testutil::readfile(dir_.file("results/populations.tsv")));
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].at("n"), "6");
  EXPECT_EQ(table[1].at("n"), "5");
  EXPECT_NE(testutil::readfile(dir_.file("results/populations.tsv")), before);
  const testutil::RunResult convert =
      testutil::run(VARNOW_CONVERT_BINARY, {"--out=converted", "tiny.gen"}, dir_.path());
  ASSERT_EQ(convert.status, 0) << convert.err;
  // The chains ran again on the new data: the same jobs by hand give the same numbers.
  check_population("results", table[1], "south", "converted/south.txt", 5, 3);

  // A changed setting of the sampler: every chain again, with the new number of draws.
  std::vector<std::string> more = {"reps=30"};
  r = workflow("tiny.gen", "results", more);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  table = read_tsv(testutil::readfile(dir_.file("results/populations.tsv")));
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].at("draws"), std::to_string(kChains * 30));
  EXPECT_EQ(testutil::lines(testutil::readfile(dir_.file("results/runs/south/chain2"))).size(),
            30u);
  r = workflow("tiny.gen", "results", more);
  EXPECT_NE((r.out + r.err).find("Nothing to be done"), std::string::npos) << r.out << r.err;
}

TEST_F(Workflow, FolderOfConvertedFilesWithBlanksAndQuotesInTheNames) {
  // A converted folder given directly; a population and the folders with blanks, a quote and
  // shell syntax in their names, which must reach the programs unchanged.
  testutil::writefile(dir_.file("tiny.gen"), kGenepop);
  const testutil::RunResult converted =
      testutil::run(VARNOW_CONVERT_BINARY, {"--out=my data", "tiny.gen"}, dir_.path());
  ASSERT_EQ(converted.status, 0) << converted.err;
  const std::string odd = "north pop's $(echo x)";
  ASSERT_EQ(std::rename(dir_.file("my data/north.txt").c_str(),
                        dir_.file("my data/" + odd + ".txt").c_str()),
            0);
  const testutil::RunResult r = workflow("my data", "my results");
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const auto table = read_tsv(testutil::readfile(dir_.file("my results/populations.tsv")));
  ASSERT_EQ(table.size(), 2u) << testutil::readfile(dir_.file("my results/populations.tsv"));
  check_population("my results", table[0], odd, "my data/" + odd + ".txt", 6, 3);
  check_population("my results", table[1], "south", "my data/south.txt", 6, 3);
  check_seeds("my results", {odd, "south"});
}

TEST_F(Workflow, NullAllelesKeepTheirFilesAndTheTableListsTheLociWithANull) {
  // With nulls each chain runs with --nulls and keeps its .nulls and .missing files, the same as
  // by hand; the table's null_loci are the loci whose null allele frequency's 95% HDI excludes 0
  // in varnow-summary's table of the chains, and s's probabilities of lying near 0 are copied.
  testutil::writefile(dir_.file("tiny.gen"), kGenepop);
  const testutil::RunResult r = workflow("tiny.gen", "results", {"nulls=true"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto table = read_tsv(testutil::readfile(dir_.file("results/populations.tsv")));
  ASSERT_EQ(table.size(), 2u);
  ASSERT_EQ(
      testutil::run(VARNOW_CONVERT_BINARY, {"--out=converted", "tiny.gen"}, dir_.path()).status, 0);
  std::vector<std::string> stems;
  for (int c = 1; c <= kChains; ++c) {
    stems.push_back(chain_by_hand("converted/north.txt", "north", c, true));
    for (const char* leaf : {"", ".nulls", ".missing"}) {
      const std::string mine = "results/runs/north/chain" + std::to_string(c) + leaf;
      EXPECT_FALSE(testutil::readfile(dir_.file(mine)).empty()) << mine;
      EXPECT_EQ(testutil::readfile(dir_.file(mine)),
                testutil::readfile(dir_.file(stems.back() + leaf)))
          << mine;
    }
  }
  auto expected = summary_by_hand(stems);
  std::string loci;
  for (int l = 1; l <= 3; ++l) {
    const std::string key = "null" + std::to_string(l);
    ASSERT_TRUE(expected.count(key)) << key;
    // The loci by name, from the converted file's "# loci:" line.
    if (std::stod(expected[key].at("hdi95_low")) > 0)
      loci += (loci.empty() ? "" : ",") + std::string("L") + std::to_string(l);
  }
  EXPECT_EQ(table[0].at("population"), "north");
  EXPECT_EQ(table[0].at("null_loci"), loci.empty() ? "none" : loci);
  EXPECT_EQ(table[0].at("s_p_below_0.01"), expected["s"].at("p_below_0.01"));
  EXPECT_EQ(table[0].at("s_p_below_0.05"), expected["s"].at("p_below_0.05"));
}

TEST_F(Workflow, PointMassesAtZeroGiveTheProbabilityOfNoSelfingAndTheNullCalls) {
  // With zero(w, PRIOR) for s and for the null allele frequencies the table gains P(s = 0), the
  // Bayes factor against it and s given s > 0, copied from varnow-summary's table of the chains
  // run by hand, and null_loci lists the loci varnow-summary calls nulls.
  testutil::writefile(dir_.file("tiny.gen"), kGenepop);
  const std::string self = "zero(0.5,beta(2,2))",
                    nullprior = "--nullprior=zero(0.5,uniform(0,0.5))";
  std::string options;
  for (const std::string& o : kVarnowOptions)
    options += o + " ";
  const testutil::RunResult r =
      workflow("tiny.gen", "results",
               {"nulls=true", "self=" + self, "varnow_options=" + options + nullprior});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto table = read_tsv(testutil::readfile(dir_.file("results/populations.tsv")));
  ASSERT_EQ(table.size(), 2u);
  ASSERT_EQ(
      testutil::run(VARNOW_CONVERT_BINARY, {"--out=converted", "tiny.gen"}, dir_.path()).status, 0);
  std::vector<std::string> stems;
  for (int c = 1; c <= kChains; ++c) {
    stems.push_back(
        chain_by_hand("converted/north.txt", "north", c, true, {"--self=" + self, nullprior}));
    EXPECT_EQ(testutil::readfile(dir_.file("results/runs/north/chain" + std::to_string(c))),
              testutil::readfile(dir_.file(stems.back())));
  }
  auto expected = summary_by_hand(stems);
  for (const char* column :
       {"p_zero", "bayes_factor", "mean_above_0", "hdi95_low_above_0", "hdi95_high_above_0"}) {
    ASSERT_TRUE(table[0].count(std::string("s_") + column)) << column;
    EXPECT_EQ(table[0].at(std::string("s_") + column), expected["s"].at(column)) << column;
  }
  std::string loci;
  for (int l = 1; l <= 3; ++l) {
    const std::string key = "null" + std::to_string(l);
    ASSERT_TRUE(expected.count(key)) << key;
    if (expected[key].at("null_call") == "1") loci += (loci.empty() ? "" : ",") + std::to_string(l);
  }
  EXPECT_EQ(table[0].at("null_loci"), loci.empty() ? "none" : loci);
}

// With the stop rule (ess above 0) the chains of a population run together as one varnow run of
// --chains with the documented seed, the same as that run by hand; the table adds the number of
// trees, the verdict of the convergence rule (that of varnow-summary --convergence on the same
// chains), the recorded sweeps, the CPU seconds and the T the chains ran at; T follows the
// README's advice (varnow's own auto with null alleles, 5 without) unless given; chains.tsv lists
// the seeds the chains' logs name.
TEST_F(Workflow, StopRuleRunsEachPopulationsChainsTogether) {
  testutil::writefile(dir_.file("tiny.gen"), kGenepop);
  ASSERT_EQ(
      testutil::run(VARNOW_CONVERT_BINARY, {"--out=converted", "tiny.gen"}, dir_.path()).status, 0);
  struct Case {
    std::vector<std::string> more;
    const char* T;  // as given to varnow
  };
  const Case cases[] = {{{"ess=60", "maxsweeps=400", "T=auto"}, "5"},
                        {{"ess=60", "maxsweeps=400", "T=auto", "nulls=true"}, "auto"},
                        {{"ess=5000", "maxsweeps=150", "T=2"}, "2"}};
  int number = 0;
  for (const Case& c : cases) {
    const std::string out = "stop" + std::to_string(++number);
    SCOPED_TRACE(out);
    std::vector<std::string> more = c.more;
    const testutil::RunResult r = workflow("tiny.gen", out, more);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto table = read_tsv(testutil::readfile(dir_.file(out + "/populations.tsv")));
    ASSERT_EQ(table.size(), 2u);
    const auto chains = read_tsv(testutil::readfile(dir_.file(out + "/chains.tsv")));
    ASSERT_EQ(chains.size(), 2u * kChains);
    const bool nulls = c.more.size() > 3;
    // The run by hand: the population's seed, the settings, the chains together.
    const std::string population = "south";
    std::vector<std::string> args = {"--d=byhand.txt", "--varf", "--selfings"};
    testutil::writefile(dir_.file("byhand.txt"),
                        testutil::readfile(dir_.file("converted/south.txt")));
    for (const auto& [name, value] : kSettings) {
      if (name == "reps" || name == "T") continue;
      args.push_back("--" + name + "=" + value);
    }
    for (const std::string& m : c.more) {
      const std::string name = m.substr(0, m.find('='));
      if (name == "T" || name == "nulls") continue;
      args.push_back("--" + m);
    }
    args.push_back(std::string("--T=") + c.T);
    if (nulls) args.push_back("--nulls");
    args.insert(args.end(), kVarnowOptions.begin(), kVarnowOptions.end());
    const std::string text = std::to_string(kBaseSeed) + "/" + population;
    args.push_back("--seed=" + std::to_string(1 + crc32(text) % 2147483646u));
    args.push_back("--chains=" + std::to_string(kChains));
    args.push_back("--stem=hand" + std::to_string(number));
    const testutil::RunResult hand = testutil::run(VARNOW_BINARY, args, dir_.path());
    ASSERT_EQ(hand.status, 0) << hand.err;
    std::vector<std::string> stems;
    for (int k = 1; k <= kChains; ++k) {
      const std::string mine = out + "/runs/south/run_c" + std::to_string(k);
      const std::string theirs = "hand" + std::to_string(number) + "_c" + std::to_string(k);
      stems.push_back(theirs);
      for (const char* leaf : {"", ".partition", ".MROA", ".selfings"}) {
        EXPECT_FALSE(testutil::readfile(dir_.file(mine + leaf)).empty()) << mine << leaf;
        EXPECT_EQ(testutil::readfile(dir_.file(mine + leaf)),
                  testutil::readfile(dir_.file(theirs + leaf)))
            << mine << leaf;
      }
      // The T the log lists: as given, or the one varnow chose with auto, and the table's.
      const std::string listed = testutil::readfile(dir_.file(mine + ".log"));
      std::smatch m;
      ASSERT_TRUE(std::regex_search(listed, m, std::regex(R"(\nT = (\d+)(  # auto: [^\n]*)?\n)")));
      EXPECT_EQ(m[2].matched, std::string(c.T) == "auto");
      if (std::string(c.T) != "auto") {
        EXPECT_EQ(m[1], c.T);
      }
      EXPECT_EQ(table[1].at("T"), m[1]);
      // chains.tsv: the seed each chain's log lists.
      const std::string log = testutil::readfile(dir_.file(mine + ".log"));
      const std::size_t at = log.find("\nseed = ");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(chains[static_cast<std::size_t>(kChains + k - 1)].at("seed"),
                log.substr(at + 8, log.find('\n', at + 1) - at - 8));
    }
    std::vector<std::string> sargs = {"--no-tables", "--convergence=verdict.tsv"};
    sargs.insert(sargs.end(), stems.begin(), stems.end());
    ASSERT_EQ(testutil::run(VARNOW_SUMMARY_BINARY, sargs, dir_.path()).status, 0);
    const auto verdict = read_tsv(testutil::readfile(dir_.file("verdict.tsv")));
    ASSERT_EQ(verdict.size(), 1u);
    const auto& row = table[1];
    EXPECT_EQ(row.at("population"), "south");
    EXPECT_EQ(row.at("converged"), verdict[0].at("converged"));
    EXPECT_EQ(row.at("short_of"), verdict[0].at("short_of"));
    EXPECT_EQ(row.at("sweeps"),
              std::to_string(testutil::lines(testutil::readfile(dir_.file(stems[0]))).size()));
    EXPECT_EQ(row.at("converged") == "yes",
              hand.out.find("The stop rule was met") != std::string::npos);
    EXPECT_GE(std::stod(row.at("cpu_seconds")), 0.0);
    EXPECT_NE(row.at("trees_mean"), "NA");
    EXPECT_EQ(row.at("null_loci") == "NA", !nulls);
    if (std::string(c.T) == "2") {
      EXPECT_EQ(row.at("converged"), "no");
    }
  }
}

// The published snail table (42 populations; REJ2008 and PAV2009 have a locus of 27 alleles) runs
// whole with the default conversion, no pooling option: those populations keep their sizes.
TEST_F(Workflow, SlowWholeSnailTableWithoutPooling) {
  const std::string table = std::string(VARNOW_SHARED_DATA) + "/drepanotrema_genotypes.tsv";
  if (!testutil::exists(table)) {
    GTEST_SKIP() << "the published data sets are not beside the project (no " << table
                 << "); skipping";
  }
  const testutil::RunResult r = workflow(table, "snails");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string convertlog = testutil::readfile(dir_.file("snails/logs/convert.txt"));
  EXPECT_EQ(convertlog.find("pooled"), std::string::npos) << convertlog;
  EXPECT_NE(convertlog.find("locus DDE9 has 27 alleles, more than the 26 letters"),
            std::string::npos)
      << convertlog;
  const auto rows = read_tsv(testutil::readfile(dir_.file("snails/populations.tsv")));
  ASSERT_EQ(rows.size(), 42u);
  std::size_t rej = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].at("population") == "REJ2008") rej = i;
  ASSERT_LT(rej, rows.size());
  const std::string data = testutil::readfile(dir_.file("snails/data/REJ2008.txt"));
  EXPECT_EQ(data.rfind("180/180 288/321 ", 0), 0u) << data.substr(0, 200);
  check_population("snails", rows[rej], "REJ2008", "snails/data/REJ2008.txt", 31, 10);
}

}  // namespace

namespace {

bool nothing_to_do(const testutil::RunResult& r) {
  return (r.out + r.err).find("Nothing to be done") != std::string::npos;
}

}  // namespace

// Every file a job owns is written or removed by it: a chain run without null alleles after one
// with them leaves no .nulls behind and the table has no null loci (NA); a deleted chain file or
// summary report is made again (the same, from the same seed), and then nothing is left to do.
TEST_F(Workflow, NoStaleOrMissingResultsAfterChangesAndDeletions) {
  testutil::writefile(dir_.file("tiny.gen"), kGenepop);
  ASSERT_EQ(workflow("tiny.gen", "results", {"nulls=true"}).status, 0);
  ASSERT_TRUE(testutil::exists(dir_.file("results/runs/north/chain1.nulls")));
  testutil::RunResult r = workflow("tiny.gen", "results", {"nulls=false"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto table = read_tsv(testutil::readfile(dir_.file("results/populations.tsv")));
  ASSERT_EQ(table.size(), 2u);
  for (const auto& row : table)
    EXPECT_EQ(row.at("null_loci"), "NA") << row.at("population");
  for (int c = 1; c <= kChains; ++c) {
    for (const char* leaf : {".nulls", ".missing"}) {
      const std::string file = "results/runs/north/chain" + std::to_string(c) + leaf;
      EXPECT_FALSE(testutil::exists(dir_.file(file))) << file;
    }
  }

  const std::vector<std::string> deleted = {"results/runs/south/chain1.partition",
                                            "results/runs/north/chain2",
                                            "results/summary/north/north.report.txt"};
  for (const std::string& file : deleted) {
    SCOPED_TRACE(file);
    const std::string before = testutil::readfile(dir_.file(file));
    ASSERT_FALSE(before.empty());
    std::remove(dir_.file(file).c_str());
    r = workflow("tiny.gen", "results", {"nulls=false"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(nothing_to_do(r)) << r.out << r.err;
    EXPECT_EQ(testutil::readfile(dir_.file(file)), before);
    r = workflow("tiny.gen", "results", {"nulls=false"});
    EXPECT_TRUE(nothing_to_do(r)) << r.out << r.err;
  }
}
