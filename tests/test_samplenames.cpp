// The names a genotype file gives its sample: each individual's comment (or its line number) and
// the loci from the line "# loci: ..." after the data, which the genotype reader ignores; what the
// converter writes reads back through both.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "data/genotype.h"
#include "data/samplenames.h"
#include "support/testutil.h"

TEST(SampleNames, IndividualsAndLociFromTheFile) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> individuals, loci;
    bool note;
  };
  const Case cases[] = {
      {"named, with the loci",
       "A/B C/C  # north-1\nA/A C/D # x y\n# loci: L1 L2\n",
       {"north-1", "x y"},
       {"L1", "L2"},
       false},
      {"no comments: line numbers", "A/B C/C\nA/A C/D\nB/B D/D\n", {"1", "2", "3"}, {}, false},
      {"some named, the loci after an empty line",
       "A/B C/C #a\nA/A C/D\n\n#  loci:  P  Q \n",
       {"a", "2"},
       {"P", "Q"},
       false},
      {"numeric alleles",
       "172/180 9/9  # i1\n180/180 9/12  # i2\n# loci: Dd16 Dd4\n",
       {"i1", "i2"},
       {"Dd16", "Dd4"},
       false},
      {"a names line of the wrong length", "A/B C/C\n# loci: L1\n", {"1"}, {}, true},
      {"a '#' within a word is no comment", "A/B C/C#x\n", {"1"}, {}, false},
      {"the first names line counts", "A/B\n# loci: one\n# loci: two\n", {"1"}, {"one"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.text);
    const samplenames n = readsamplenames(in);
    EXPECT_EQ(n.individuals, c.individuals);
    EXPECT_EQ(n.loci, c.loci);
    EXPECT_EQ(!n.locusnote.empty(), c.note) << n.locusnote;
    // The genotype reader reads the file as if the names were not there.
    std::string bare;
    for (const std::string& line : testutil::lines(c.text)) {
      const std::size_t at = line.find(" #");
      if (line.rfind("#", 0) == 0) break;
      bare += (at == std::string::npos ? line : line.substr(0, at)) + "\n";
    }
    std::istringstream with(c.text), without(bare);
    int lines_with = 0, lines_without = 0;
    readgenotypelines(with, [&](std::vector<std::string>&, int, int) { ++lines_with; });
    readgenotypelines(without, [&](std::vector<std::string>&, int, int) { ++lines_without; });
    EXPECT_EQ(lines_with, lines_without);
  }
}

TEST(SampleNames, TheLocusLineReadsBack) {
  const std::vector<std::string> names = {"Dd16", "two words", "", "tab\there"};
  const std::string line = locusnamesline(names);
  EXPECT_EQ(line, "# loci: Dd16 two_words locus3 tab_here\n");
  std::istringstream in("A/B A/A B/B A/A  # i1\n" + line);
  const samplenames n = readsamplenames(in);
  EXPECT_EQ(n.loci, (std::vector<std::string>{"Dd16", "two_words", "locus3", "tab_here"}));
  EXPECT_EQ(n.individuals, (std::vector<std::string>{"i1"}));
}

// varnow runs a file with the names exactly as the same file without them, and says nothing of
// the line after the data.
TEST(SampleNames, RunsAreTheSameWithAndWithoutTheNames) {
  testutil::TempDir dir;
  std::string named;
  int k = 0;
  for (const std::string& line : testutil::lines(testutil::kSixIndividuals))
    named += line + "  # p" + std::to_string(++k) + "\n";
  named += "# loci: A B C\n";
  testutil::writefile(dir.file("bare.txt"), testutil::kSixIndividuals);
  testutil::writefile(dir.file("named.txt"), named);
  std::string said[2];
  for (int i = 0; i < 2; ++i) {
    const std::string file = i == 0 ? "bare" : "named";
    const testutil::RunResult r = testutil::run(
        VARNOW_BINARY,
        {"--d=" + file + ".txt", "--varf", "--burnin=5", "--reps=20", "--k=2", "--stem=" + file},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    said[i] = r.err;
  }
  for (const char* leaf : {"", ".partition", ".MROA"})
    EXPECT_EQ(testutil::readfile(dir.file(std::string("bare") + leaf)),
              testutil::readfile(dir.file(std::string("named") + leaf)));
  EXPECT_EQ(said[1].find("warning"), std::string::npos) << said[1];
}
