// The summary figure's gnuplot script and data: the population and the chains named ("chain 1",
// ...), never the runs' paths; the traces side by side; the prior under each density; the
// individuals by name on the sharing maps; the null allele frequencies per locus by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "summary/coassign.h"
#include "summary/plot.h"
#include "support/testutil.h"

using namespace varnow::summary;

TEST(Figure, NamesThePopulationTheChainsTheIndividualsAndTheLoci) {
  PlotData data;
  data.chain_names = {"runs/deep/folder/pop_c1", "runs/deep/folder/pop_c2", "runs/x/pop_c3"};
  data.first_sweep = {1, 1, 1};
  for (int k = 0; k < 3; ++k) {
    data.s.push_back(std::vector<double>(10, 0.1 * (k + 1)));
    data.N.push_back(std::vector<double>(10, 50.0 + k));
  }
  coassignment tree(3);
  tree.add({1, 1, 2});
  data.tree = &tree;
  data.mroa = &tree;
  data.generations = "5";
  data.population = "north pond";
  data.individuals = {"ind-a", "ind-b", "it's c"};
  data.prior_s = {{0.0, 1.0}, {1.0, 1.0}};
  data.prior_s_text = "uniform(0,1)";
  data.nulls = {{"Dd16", 0.1, 0.0, 0.2}, {"Dd4", 0.3, 0.1, 0.5}};
  const std::string script = gnuplot_script(data, plot_format::svg, "picture.svg");
  for (const char* text :
       {"north pond: 3 chains, 10 recorded sweeps each", "'chain 1'", "'chain 2'", "'chain 3'",
        "'prior_s.dat'", "prior uniform(0,1)", "'ind-a' 1", "'it''s c' 3", "nulls.dat",
        "xticlabels(1)", "P(same genealogy within T = 5 generations)"}) {
    EXPECT_NE(script.find(text), std::string::npos) << text << "\n" << script;
  }
  EXPECT_EQ(script.find("runs/"), std::string::npos) << script;
  EXPECT_EQ(script.find("prior_N.dat"), std::string::npos);  // no prior curve given for N

  testutil::TempDir dir;
  write_plot_data(data, dir.path());
  // Side by side: chain 2's draws follow chain 1's ten on the axis.
  const std::vector<std::string> c2 = testutil::lines(testutil::readfile(dir.file("chain2.dat")));
  ASSERT_EQ(c2.size(), 10u);
  EXPECT_EQ(c2.front().rfind("11 0.2 51", 0), 0u) << c2.front();
  EXPECT_EQ(testutil::readfile(dir.file("nulls.dat")), "\"Dd16\" 0.1 0 0.2\n\"Dd4\" 0.3 0.1 0.5\n");
  EXPECT_EQ(testutil::lines(testutil::readfile(dir.file("prior_s.dat"))).size(), 2u);
}

// Through the program: a run of the recommended kind drawn with its prior and the individuals'
// names from the genotype file (gnuplot is needed; skipped without it).
TEST(Figure, TheProgramDrawsItFromTheRuns) {
  if (!testutil::exists("/usr/bin/gnuplot") && !testutil::exists("/usr/local/bin/gnuplot")) {
    GTEST_SKIP() << "gnuplot is not installed";
  }
  testutil::TempDir dir;
  std::string data;
  int k = 0;
  for (const std::string& line : testutil::lines(testutil::kSixIndividuals))
    data += line + "  # plant" + std::to_string(++k) + "\n";
  testutil::writefile(dir.file("data.txt"), data + "# loci: La Lb Lc\n");
  const testutil::RunResult run =
      testutil::run(VARNOW_BINARY,
                    {"--d=data.txt", "--varf", "--nulls", "--N=gamma(2,20)", "--T=1", "--mix",
                     "--chains=2", "--burnin=10", "--reps=40", "--stem=out/pop"},
                    dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const testutil::RunResult s =
      testutil::run(VARNOW_SUMMARY_BINARY, {"out/pop", "--plot=pop.svg"}, dir.path());
  ASSERT_EQ(s.status, 0) << s.err;
  const std::string svg = testutil::readfile(dir.file("pop.svg"));
  for (const char* text : {"pop: 2 chains, 40 recorded sweeps each", "chain 2", "plant6",
                           "prior gamma(2,20)", "Lb", "Null allele frequency per locus"}) {
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(svg.find("out/pop_c1"), std::string::npos);
  // The null table of the report names the loci too.
  EXPECT_NE(s.out.find("\nLb     "), std::string::npos) << s.out;
}
