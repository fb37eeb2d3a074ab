// The converter varnow-convert: every input format against one expected result, the recoding
// order, loci of more than 26 alleles (sizes kept, or pooled), malformed inputs, file names made
// from population names, and the published data sets beside the project.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "convert/formats.h"
#include "convert/recode.h"
#include "convert/writer.h"
#include "data/genotype.h"
#include "support/testutil.h"

using testutil::filesin;
using testutil::readfile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writefile;

namespace fs = std::filesystem;

namespace {

RunResult runconvert(const TempDir& dir, std::vector<std::string> args) {
  return testutil::run(VARNOW_CONVERT_BINARY, args, dir.path());
}

// The same text with CRLF line ends, blanks after every line, tabs beside blanks (unless tabs
// separate fields) and empty lines at the end.
std::string messy(const std::string& text, bool tabseparated) {
  // A blank becomes a blank and a tab, so "i1 , 102098" turns into "i1", blank, tab, comma, blank,
  // tab, "102098". In a table a tab ends a field, and an extra one would change the number of
  // fields, so there the inner text stays as it is.
  std::string out;
  for (const std::string& line : testutil::lines(text)) {
    std::string l = line;
    if (!tabseparated) {
      std::string t;
      for (char c : l)
        t += c == ' ' ? std::string(" \t") : std::string(1, c);
      l = t;
    }
    out += l + "  \r\n";
  }
  // The middle one of these three empty lines holds a blank, so a reader that skips only lines of
  // length zero is caught as well.
  return out + "\r\n \r\n\r\n";
}

// The genotype lines without the names after them and the line of the locus names.
std::string withoutnames(const std::string& text) {
  // Builds what --no-names should write from the expected text with names, so that the two cannot
  // drift apart.
  std::string out;
  for (const std::string& line : testutil::lines(text)) {
    if (line.rfind("# loci:", 0) == 0) continue;
    // "C/A A/A B/C  # i1" is cut before the two blanks. On a line without a name find gives npos,
    // and substr then keeps the whole line.
    out += line.substr(0, line.find("  #")) + "\n";
  }
  return out;
}

// Four individuals at three loci, one population "sample", written in every input format.
// i2 is missing at L3; i3 is half-missing at L2 with an allele (9) seen nowhere else, so it gets
// no letter. Alleles 98 < 100 < 102 check numeric, not text, order.
const char* kGenepop =
    "four individuals\n"
    "L1, L2, L3\n"
    "Pop sample\n"
    "i1 , 102098 005005 031033\n"
    "i2 , 098098 007005 000000\n"
    "i3 , 100102 009000 033033\n"
    "i4 , 102100 007007 031029\n";
// Two columns per locus, so three names stand over six allele columns. Here -9 marks a missing
// allele, where GENEPOP has zeros.
const char* kStructureOneRow =
    "L1 L2 L3\n"
    "i1 sample 102 98 5 5 31 33\n"
    "i2 sample 98 98 7 5 -9 -9\n"
    "i3 sample 100 102 9 -9 33 33\n"
    "i4 sample 102 100 7 7 31 29\n";
// One column per locus, with the two alleles of an individual on two rows that repeat its label.
// There is no row of names, so the names L1 to L3 in the expected files have to be made by the
// converter.
const char* kStructureTwoRows =
    "i1 sample 102 5 31\n"
    "i1 sample 98 5 33\n"
    "i2 sample 98 7 -9\n"
    "i2 sample 98 5 -9\n"
    "i3 sample 100 9 33\n"
    "i3 sample 102 -9 33\n"
    "i4 sample 102 7 31\n"
    "i4 sample 100 7 29\n";
// Without label and population columns nothing in the text says how to read it, so the case that
// uses it passes --label-col=0, --pop-col=0 and --rows=2. It has no individual names either, and
// is therefore compared without them.
const char* kStructureTwoRowsNoLabels =
    "102 5 31\n98 5 33\n98 7 -9\n98 5 -9\n100 9 33\n102 -9 33\n102 7 31\n100 7 29\n";
// The head gives the number of individuals, the number of loci and one type letter per locus. The
// format has no population column, so the test supplies "sample" through --pop-name.
const char* kPhase =
    "4\n3\nMMM\n"
    "i1 102 98 5 5 31 33\n"
    "i2 98 98 7 5 NA NA\n"
    "i3 100 102 9 NA 33 33\n"
    "i4 102 100 7 7 31 29\n";
// Mixes the two layouts a reader has to accept in one file: i1 and i3 on one line, i2 and i4 as a
// name followed by two lines of alleles. It also has a line of positions and blanks between the
// type letters.
const char* kPhaseThreeLines =
    "4\n3\nP 100 200 300\nM M M\n"
    "i1 102 98 5 5 31 33\n"
    "i2\n98 7 NA\n98 5 NA\n"
    "i3 100 102 9 NA 33 33\n"
    "i4\n102 7 31\n100 7 29\n";
// An empty field is a missing genotype (i2 at L3), and "9/" is one with a single known allele (i3
// at L2).
const char* kTable =
    "individual\tpop\tL1\tL2\tL3\n"
    "i1\tsample\t102/98\t5/5\t31/33\n"
    "i2\tsample\t98/98\t7/5\t\n"
    "i3\tsample\t100/102\t9/\t33/33\n"
    "i4\tsample\t102/100\t7/7\t31/29\n";

// Letters follow the numeric order of the alleles at each locus: at L1 98 is A, 100 is B and 102
// is C, so 102/98 becomes C/A. The two alleles keep the order they had in the input and are not
// sorted.
const char* kExpectedGenotypes =
    "C/A A/A B/C  # i1\n"
    "A/A B/A ?/?  # i2\n"
    "B/C ?/? C/C  # i3\n"
    "C/B B/B B/A  # i4\n"
    "# loci: L1 L2 L3\n";
// Counts are of allele copies in complete genotypes. At L2 allele 5 has two copies in i1 and one
// in i2, which makes 3; the lone 9 of i3 has no row at all.
const char* kExpectedMap =
    "locus\tletter\tallele\tcount\n"
    "L1\tA\t98\t3\nL1\tB\t100\t2\nL1\tC\t102\t3\n"
    "L2\tA\t5\t3\nL2\tB\t7\t3\n"
    "L3\tA\t29\t1\nL3\tB\t31\t2\nL3\tC\t33\t3\n";

}  // namespace

// Seven inputs describe the same four individuals, and each is converted twice, plain and through
// messy(). All fourteen runs must give the same files, so a reader that treats one format
// differently shows up at once.
TEST(Convert, EveryFormatGivesTheSameFiles) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> args;
    bool tabs;
  } cases[] = {
      {"genepop, detected", kGenepop, {}, false},
      {"structure, one row", kStructureOneRow, {"--format=structure"}, false},
      {"structure, two rows", kStructureTwoRows, {"--format=structure"}, false},
      {"structure, two rows without labels",
       kStructureTwoRowsNoLabels,
       {"--format=structure", "--label-col=0", "--pop-col=0", "--rows=2", "--pop-name=sample",
        "--no-names"},
       false},
      {"phase, detected", kPhase, {"--pop-name=sample"}, false},
      {"phase, three lines per individual", kPhaseThreeLines, {"--pop-name=sample"}, false},
      {"table, detected", kTable, {}, true},
  };
  for (const Case& c : cases) {
    for (bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (crlf ? ", CRLF and trailing blanks" : ""));
      TempDir dir;
      writefile(dir.file("in.txt"), crlf ? messy(c.text, c.tabs) : c.text);
      std::vector<std::string> args = c.args;
      args.push_back("--out=out");
      args.push_back("in.txt");
      const RunResult r = runconvert(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      // The whole folder listing is compared, so a temporary file left behind fails the test too.
      EXPECT_EQ(filesin(dir.file("out")),
                (std::vector<std::string>{"sample.alleles.tsv", "sample.txt"}));
      const bool names = std::find(args.begin(), args.end(), "--no-names") == args.end();
      EXPECT_EQ(readfile(dir.file("out/sample.txt")),
                names ? kExpectedGenotypes : withoutnames(kExpectedGenotypes));
      EXPECT_EQ(readfile(dir.file("out/sample.alleles.tsv")), kExpectedMap);
      // 4 individuals at 3 loci give 12 genotypes. Missing are i2 at L3 and i3 at L2, and 2 of 12
      // is 16.7%. The half-known genotype of i3 is among the 2 and is then mentioned once more by
      // itself.
      EXPECT_NE(r.out.find("4 individuals, 3 loci, 2 of 12 locus genotypes missing (16.7%; 1 had "
                           "one allele known)"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("alleles per locus: L1 3 L2 2 L3 3"), std::string::npos) << r.out;
    }
  }
}

namespace {

// Holds the liberties a GENEPOP file may take: POP and pop in either case, a3 without blanks
// around its comma and with a tab between genotypes, and an empty line before the second
// population. Neither population line has a name, so the converter has to make pop1 and pop2.
const char* kTwoPopulations =
    "Two samples, locus names one per line, two-digit alleles\n"
    "Loc1\nLoc2\n"
    "POP\n"
    "a1 , 0102 0101\n"
    "a2 , 0202 0000\n"
    "a3,0101\t0203\n"
    "\n"
    "pop\n"
    "b1 , 0303 0102\n"
    "b2 , 0000 0101\n";

}  // namespace

TEST(Convert, GenepopWithTwoPopulationsAndMissingGenotypes) {
  TempDir dir;
  writefile(dir.file("two.gen"), kTwoPopulations);
  const RunResult r = runconvert(dir, {"--out=res", "two.gen"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesin(dir.file("res")), (std::vector<std::string>{"pop1.alleles.tsv", "pop1.txt",
                                                                "pop2.alleles.tsv", "pop2.txt"}));
  // Letters are per population: allele 03 is A in pop2.
  EXPECT_EQ(readfile(dir.file("res/pop1.txt")),
            "A/B A/A  # a1\nB/B ?/?  # a2\nA/A B/C  # a3\n# loci: Loc1 Loc2\n");
  EXPECT_EQ(readfile(dir.file("res/pop2.txt")),
            "A/A A/B  # b1\n?/? A/A  # b2\n# loci: Loc1 Loc2\n");
  // The zero in front of the two-digit alleles is dropped: 01 is listed as 1. At Loc2 it has one
  // copy in b1 and two in b2, hence 3.
  EXPECT_EQ(readfile(dir.file("res/pop2.alleles.tsv")),
            "locus\tletter\tallele\tcount\nLoc1\tA\t3\t2\nLoc2\tA\t1\t3\nLoc2\tB\t2\t1\n");
  EXPECT_NE(r.out.find("(genepop): 2 populations, 5 individuals, 2 loci"), std::string::npos)
      << r.out;
  // The missing genotype is 0000 of a2 at Loc2, one of 3 x 2.
  EXPECT_NE(r.out.find("population pop1: 3 individuals, 2 loci, 1 of 6 locus genotypes missing"),
            std::string::npos)
      << r.out;
}

// The project's reader takes the converted files, names and all, and varnow runs on both
// populations of a file with missing genotypes.
TEST(Convert, ConvertedFilesReadAndRunEndToEnd) {
  // Two checks in one. The first reads a converted file with the project's reader and compares
  // every allele; the second runs varnow itself on files that contain ?/? genotypes.
  TempDir dir;
  writefile(dir.file("two.gen"),
            "no missing genotypes\nLoc1, Loc2, Loc3\n"
            "Pop\nx1 , 0101 0203 0404\nx2 , 0102 0303 0405\nx3 , 0202 0203 0505\n"
            "x4 , 0101 0202 0404\n"
            "Pop\ny1 , 0707 0102 0101\ny2 , 0708 0101 0102\ny3 , 0808 0202 0202\n");
  const RunResult r = runconvert(dir, {"--out=res", "two.gen"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(dir.file("res/pop1.txt"));
  const std::vector<genotype> g = readgenotypes(in);
  // The loop below indexes four individuals, so a wrong number has to stop the test here.
  ASSERT_EQ(g.size(), 4u);
  // Allele codes count from 0 for the letter A, and locus l has its pair at columns 2l and 2l+1.
  // For x1 the genotype 0203 at Loc2 becomes 0, 1, because 02 and 03 are the two alleles of that
  // locus in this population.
  const int expected[4][6] = {
      {0, 0, 0, 1, 0, 0}, {0, 1, 1, 1, 0, 1}, {1, 1, 0, 1, 1, 1}, {0, 0, 0, 0, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(g[i].nloci(), 3u);
    for (int l = 0; l < 3; ++l)
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(g[i](l, k), expected[i][2 * l + k]) << i << " " << l << " " << k;
  }
  writefile(dir.file("missing.gen"), kTwoPopulations);
  ASSERT_EQ(runconvert(dir, {"--out=missing", "missing.gen"}).status, 0);
  for (const char* pop : {"pop1", "pop2"}) {
    SCOPED_TRACE(pop);
    const std::string stem = std::string("missing/") + pop;
    // --varf is needed since no frequencies file is given; without either, varnow stops at its
    // sanity check. The stem lies in the converter's output folder, so the run's files land beside
    // its data.
    const RunResult v =
        testutil::run(VARNOW_BINARY,
                      {"--d=" + stem + ".txt", "--varf", "--stem=" + stem, "--burnin=2", "--reps=3",
                       "--bet=2", "--T=3", "--k=1", "--N=gamma(2,20)"},
                      dir.path());
    ASSERT_EQ(v.status, 0) << v.err;
    // One line for each of the 3 recorded sweeps asked for by --reps.
    EXPECT_EQ(testutil::lines(readfile(dir.file(stem))).size(), 3u);
  }
}

// The order decides which letter an allele gets. It is numeric only if every allele of the locus
// is a number: a single "a" among them puts the whole list in text order, where "10" comes before
// "9". Repeats are dropped, as the two 9s show.
TEST(Convert, AscendingOrderOfAlleles) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  } cases[] = {
      {{"100", "9", "10", "2", "9"}, {"2", "9", "10", "100"}},
      {{"-1", "2", "-10", "0"}, {"-10", "-1", "0", "2"}},
      {{"1.5", "10", "1.25"}, {"1.25", "1.5", "10"}},
      {{"b", "10", "a", "9"}, {"10", "9", "a", "b"}},  // not all numbers: text order
      {{"T", "A", "G", "C"}, {"A", "C", "G", "T"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(convert::ascending(c.in), c.out);
  // Spellings of one number have to become one allele, so zeros in front and a plus sign go, while
  // "00" and "000" keep a single 0. Text that is not a decimal number, such as "0x1", stays
  // untouched.
  struct Canon {
    const char* in;
    const char* out;
  } canon[] = {{"0102", "102"}, {"00", "0"}, {"000", "0"},   {"-09", "-9"},
               {"+5", "5"},     {"7", "7"},  {"0x1", "0x1"}, {"abc", "abc"}};
  for (const Canon& c : canon)
    EXPECT_EQ(convert::canonical(c.in), c.out) << c.in;
}

namespace {

// A table with one population and one locus "Big" whose alleles are 101, 102, ...: one
// homozygous individual for each of the first n, and a second for each from 103 on, so 101 and
// 102 are the rarest and the others tie.
std::string manyalleles(int n) {
  // Allele copies at Big are 2 for 101 and 102 and 4 for every later one, so it is known which
  // alleles are pooled first and where a tie has to be broken. Small always has the alleles 1 and
  // 2, to show what happens to a locus that fits the letters.
  std::string t = "ind\tpop\tBig\tSmall\n";
  int k = 0;
  for (int a = 101; a < 101 + n; ++a) {
    t += "i" + std::to_string(++k) + "\tp\t" + std::to_string(a) + "/" + std::to_string(a) +
         "\t1/2\n";
    // The second individual has 1/1 at Small where the first has 1/2. With 26 alleles the two
    // kinds add up to 26 + 24 = 50 individuals.
    if (a >= 103)
      t += "i" + std::to_string(++k) + "\tp\t" + std::to_string(a) + "/" + std::to_string(a) +
           "\t1/1\n";
  }
  return t;
}

}  // namespace

TEST(Convert, MoreThan26AllelesKeepTheirSizesUnlessPooled) {
  // The four possible outcomes. The cases sit on both sides of the limit: 26 alleles fit the
  // letters, and --pool-rare then changes nothing, while 27 need sizes, pooling or a refusal. The
  // five alleles with --alleles=numeric show that sizes can also be asked for where letters would
  // do.
  enum class Form { letters, sizes, pooled, refused };
  struct Case {
    int alleles;
    std::vector<std::string> args;
    Form form;
    // Empty where the case writes no letters; the branches for sizes and refusals do not look at
    // it.
    const char* largest;  // letter of allele 100 + alleles
  } cases[] = {
      {26, {}, Form::letters, "Z"},
      {26, {"--pool-rare"}, Form::letters, "Z"},
      {27, {}, Form::sizes, ""},
      {28, {"--alleles=auto"}, Form::sizes, ""},
      {27, {"--pool-rare"}, Form::pooled, "Y"},
      {28, {"--pool-rare"}, Form::pooled, "Z"},
      {27, {"--alleles=letters"}, Form::refused, ""},
      {28, {"--alleles=letters"}, Form::refused, ""},
      {28, {"--alleles=letters", "--pool-rare"}, Form::pooled, "Z"},
      {5, {"--alleles=numeric"}, Form::sizes, ""},
  };
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& a : c.args)
      args += " " + a;
    SCOPED_TRACE(std::to_string(c.alleles) + args);
    TempDir dir;
    writefile(dir.file("many.tsv"), manyalleles(c.alleles));
    std::vector<std::string> argv = {"--out=out", "many.tsv"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = runconvert(dir, argv);
    // Status 1 belongs to the refused cases alone. The message is printed if a status is not the
    // expected one.
    ASSERT_EQ(r.status, c.form == Form::refused ? 1 : 0) << r.err;
    if (c.form == Form::refused) {
      EXPECT_NE(r.err.find("many.tsv: population p, locus Big: " + std::to_string(c.alleles) +
                           " alleles"),
                std::string::npos)
          << r.err;
      // The refusal has to name both ways out, pooling and sizes.
      EXPECT_NE(r.err.find("--pool-rare"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("--alleles=numeric"), std::string::npos) << r.err;
      EXPECT_TRUE(filesin(dir.file("out")).empty());
      // Not even the folder is made, so the refusal comes before any output is begun.
      EXPECT_FALSE(fs::exists(dir.file("out")));
      continue;
    }
    const std::string map = readfile(dir.file("out/p.alleles.tsv"));
    std::vector<std::string> rows = testutil::lines(readfile(dir.file("out/p.txt")));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), "# loci: Big Small");
    // The last row names the loci. With it gone, rows.size() is the number of individuals, which
    // the check on the last individual's name uses.
    rows.pop_back();
    const std::string last = std::to_string(100 + c.alleles);
    if (c.form == Form::sizes) {
      // The sizes as they were, at every locus of the population.
      EXPECT_EQ(rows.front(), "101/101 1/2  # i1");
      // The largest allele is added last, and its second individual, the one with 1/1 at Small,
      // ends the file. With 5 alleles there are 5 + 3 = 8 individuals, so the last row is "105/105
      // 1/1  # i8".
      EXPECT_EQ(rows.back(), last + "/" + last + " 1/1  # i" + std::to_string(rows.size()));
      // With sizes the map has no letter column, since the files already hold the alleles
      // themselves.
      EXPECT_EQ(map.rfind("locus\tallele\tcount\nBig\t101\t2\nBig\t102\t2\nBig\t103\t4\n", 0), 0u)
          << map;
      // Small has just two alleles but is written as sizes as well: the choice is made for the
      // whole population, not locus by locus.
      EXPECT_NE(map.find("Big\t" + last + "\t4\nSmall\t1\t"), std::string::npos) << map;
      // The report gives a reason only where the number of alleles forced the sizes. When they
      // were asked for, it states the fact and no more.
      EXPECT_NE(
          r.out.find(c.alleles > 26 ? "  locus Big has " + std::to_string(c.alleles) +
                                          " alleles, more than the 26 letters: alleles written as "
                                          "their sizes\n"
                                    : std::string("  alleles written as their sizes\n")),
          std::string::npos)
          << r.out;
      continue;
    }
    EXPECT_EQ(r.out.find("sizes"), std::string::npos) << r.out;
    // With 27 alleles only 101 and 102 are pooled, so 127 keeps a letter of its own, Y. With 28 a
    // third one has to go, and the largest of the tied alleles, 128, falls into Z.
    EXPECT_NE(map.find("Big\t" + std::string(c.largest) + "\t" + last + "\t"), std::string::npos)
        << map;
    // Z is taken by the pool, which leaves the 25 letters A to Y for alleles that stay separate.
    // So 27 alleles pool 2, and 28 pool 3.
    const int pooled = c.alleles - 25;
    if (c.form == Form::letters) {
      EXPECT_EQ(r.out.find("pooled"), std::string::npos) << r.out;
      EXPECT_NE(map.find("Big\tA\t101\t2\n"), std::string::npos) << map;
      continue;
    }
    // 101 and 102 (two copies each) and, among the alleles of four copies, the largest are pooled.
    EXPECT_NE(map.find("Big\tA\t103\t4\n"), std::string::npos) << map;
    // 103 is the first allele kept and 127 the 25th, so the kept ones run from A to Y without a
    // gap.
    EXPECT_NE(map.find("Big\tY\t127\t4\n"), std::string::npos) << map;
    EXPECT_NE(map.find("Big\tZ\t101\t2\nBig\tZ\t102\t2\n"), std::string::npos) << map;
    // 101 and 102 bring 2 copies each, 4 together, and each further pooled allele brings 4: 4
    // copies for 27 alleles, 8 for 28.
    EXPECT_NE(r.out.find("locus Big: " + std::to_string(pooled) + " rarest alleles (" +
                         std::to_string(4 + 4 * (pooled - 2)) + " copies) pooled as Z"),
              std::string::npos)
        << r.out;
    // The first two individuals have 101/101 and 102/102. Both become Z/Z, so after pooling the
    // two alleles can no longer be told apart in the genotype file; the map still lists them
    // separately.
    EXPECT_EQ(rows.front(), "Z/Z A/B  # i1");
    EXPECT_EQ(rows[1], "Z/Z A/B  # i2");
  }
}

// Sizes written as they were read, and a run on them the same as on the letters.
TEST(Convert, SizesKeepTheOriginalAllelesAndRunAsTheLetters) {
  TempDir dir;
  writefile(dir.file("four.gen"), kGenepop);
  const RunResult n = runconvert(dir, {"--out=numbers", "--alleles=numeric", "four.gen"});
  ASSERT_EQ(n.status, 0) << n.err;
  // The half-known genotype of i3 at L2 becomes ?/? here too. The 9 is given up in either form,
  // which keeps the two forms equal in content.
  EXPECT_EQ(readfile(dir.file("numbers/sample.txt")),
            "102/98 5/5 31/33  # i1\n"
            "98/98 7/5 ?/?  # i2\n"
            "100/102 ?/? 33/33  # i3\n"
            "102/100 7/7 31/29  # i4\n"
            "# loci: L1 L2 L3\n");
  EXPECT_EQ(readfile(dir.file("numbers/sample.alleles.tsv")),
            "locus\tallele\tcount\n"
            "L1\t98\t3\nL1\t100\t2\nL1\t102\t3\n"
            "L2\t5\t3\nL2\t7\t3\n"
            "L3\t29\t1\nL3\t31\t2\nL3\t33\t3\n");
  EXPECT_NE(n.out.find("  alleles written as their sizes\n"), std::string::npos) << n.out;
  writefile(dir.file("two.gen"), kTwoPopulations);
  // One input has a single population and the other two, both with missing genotypes, so the
  // comparison covers those as well.
  for (const char* input : {"four.gen", "two.gen"}) {
    SCOPED_TRACE(input);
    ASSERT_EQ(runconvert(dir, {"--out=l", input}).status, 0);
    ASSERT_EQ(runconvert(dir, {"--out=n", "--alleles=numeric", input}).status, 0);
    for (const std::string& file : filesin(dir.file("l"))) {
      // Skips the allele maps, which end in .tsv; only the genotype files can be run.
      if (file.size() < 4 || file.compare(file.size() - 4, 4, ".txt") != 0) continue;
      SCOPED_TRACE(file);
      std::vector<std::string> runs;
      for (const char* form : {"l", "n"}) {
        const std::string stem = std::string(form) + "/" + file + ".run";
        // Both runs have the same seed and settings and differ in the data file's form alone, so
        // any difference in the output comes from how the alleles were read.
        const RunResult v = testutil::run(
            VARNOW_BINARY,
            {"--d=" + std::string(form) + "/" + file, "--varf", "--stem=" + stem, "--burnin=2",
             "--reps=5", "--bet=3", "--T=3", "--k=1", "--N=gamma(2,20)", "--seed=9"},
            dir.path());
        ASSERT_EQ(v.status, 0) << v.err;
        runs.push_back(readfile(dir.file(stem)) + readfile(dir.file(stem + ".partition")) +
                       readfile(dir.file(stem + ".MROA")));
      }
      // Three output files with one line for each of the 5 sweeps. Without this check two empty
      // results would also count as equal.
      EXPECT_EQ(testutil::lines(runs[0]).size(), 15u);
      EXPECT_EQ(runs[0], runs[1]);
    }
  }
}

// Sizes must be whole numbers above 0, so text, 0 and 1.5 are each refused. The last two cases are
// errors in the options themselves, and their tables are valid.
TEST(Convert, SizesThatAreNotWholeNumbersAboveZeroAreRefused) {
  struct Case {
    const char* table;
    std::vector<std::string> args;
    // Each fragment must occur somewhere in the message; what stands between them is left open.
    std::vector<std::string> says;
  } cases[] = {
      {"ind\tpop\tL1\na\tp\tx/y\n",
       {"--alleles=numeric"},
       {"t.tsv: population p, locus L1: the allele \"x\" is not a whole number above 0",
        "cannot be written as sizes"}},
      {"ind\tpop\tL1\na\tp\t0/5\n", {"--alleles=numeric"}, {"the allele \"0\" is not"}},
      {"ind\tpop\tL1\na\tp\t1.5/5\n", {"--alleles=numeric"}, {"the allele \"1.5\" is not"}},
      {"ind\tpop\tL1\na\tp\t1/2\n",
       {"--alleles=sizes"},
       {"the option --alleles takes letters, numeric or auto, not \"sizes\""}},
      {"ind\tpop\tL1\na\tp\t1/2\n",
       {"--alleles=numeric", "--pool-rare"},
       {"--pool-rare pools letters; it cannot go with --alleles=numeric"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TempDir dir;
    writefile(dir.file("t.tsv"), c.table);
    std::vector<std::string> args = {"--out=out", "t.tsv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = runconvert(dir, args);
    EXPECT_EQ(r.status, 1);
    for (const std::string& s : c.says)
      EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("out")));
  }
  // More than 26 alleles that are not sizes: neither letters nor sizes without pooling.
  TempDir dir;
  // 27 alleles named a0 to a26 close both ways at once: too many for the letters, and no numbers
  // to write as sizes.
  std::string t = "ind\tpop\tL1\n";
  for (int a = 0; a < 27; ++a)
    t += "i" + std::to_string(a) + "\tp\ta" + std::to_string(a) + "/a" + std::to_string(a) + "\n";
  writefile(dir.file("t.tsv"), t);
  const RunResult r = runconvert(dir, {"--out=out", "t.tsv"});
  EXPECT_EQ(r.status, 1);
  // The message has to give both reasons, why sizes fail and why letters do, because either one by
  // itself would suggest a remedy that does not work.
  EXPECT_NE(r.err.find("the allele \"a0\" is not a whole number above 0"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("locus L1 has 27 alleles, more than the 26 letters; pass --pool-rare"),
            std::string::npos)
      << r.err;
  // The same table goes through once pooling is allowed, into the folder that the failed run had
  // not made.
  EXPECT_EQ(runconvert(dir, {"--out=out", "--pool-rare", "t.tsv"}).status, 0);
}

// An input is converted whole or not at all. Each case must end with status 1 and the place and
// cause of the error, and must leave the folder as it was found. The cases are grouped by format,
// with errors of detection and of options last.
TEST(Convert, MalformedInputsFailWholly) {
  struct Case {
    // A std::string and not a char pointer because the last case has a NUL byte inside: it is
    // built with its length, 4, and would otherwise end after the "a".
    std::string text;
    std::vector<std::string> args;
    // Only a part of the message, often cut in mid-sentence, so it is searched for and not
    // compared whole.
    const char* message;
  } cases[] = {
      // GENEPOP
      {"t\nL1\nL2\n", {"--format=genepop"}, "in.txt, line 3: no \"Pop\" line"},
      {"t\nPop\na , 0101\n", {"--format=genepop"}, "in.txt, line 2: no locus names"},
      {"t\nL1,L2\nPop\na , 0101\n",
       {"--format=genepop"},
       "in.txt, line 4: individual \"a\" has 1 genotypes where there are 2 loci"},
      {"t\nL1\nPop\na , 01x1\n",
       {"--format=genepop"},
       "in.txt, line 4, field 2: locus L1: the genotype \"01x1\" is not four or six digits"},
      {"t\nL1\nL2\nPop\na , 0101 001002\n",
       {"--format=genepop"},
       "in.txt, line 5, field 3: locus L2: the genotype \"001002\" has 6 digits where the file's "
       "first has 4"},
      {"t\nL1\nPop\nPop\na , 0101\n",
       {"--format=genepop"},
       "in.txt, line 3: population \"pop1\" has no individuals"},
      {"t\nL1\nPop\na , 0101\npop\n",
       {"--format=genepop"},
       "in.txt, line 5: population \"pop2\" has no individuals"},
      {"t\nL1\nPop\na 0101\n", {"--format=genepop"}, "in.txt, line 4: expected an individual"},
      {"", {"--format=genepop"}, "in.txt: the file is empty"},
      // STRUCTURE-style
      {"a p 1 2\nb p 1 x\n",
       {"--format=structure"},
       "in.txt, line 2, field 4: locus L1: the allele \"x\" is not a whole number"},
      {"a p 1 2\nb p 1 2 3 4\n",
       {"--format=structure"},
       "in.txt, line 2: the line has 6 columns where line 1 has 4"},
      {"a p 1 2 3\nb p 1 2 3\n",
       {"--format=structure"},
       "in.txt, line 1: one row per individual needs two columns per locus"},
      {"a p 1\na p 2\nb p 1\nc p 2\n",
       {"--format=structure"},
       "in.txt, line 4, field 1: the second row of individual \"b\" has the label \"c\""},
      {"a p 1\na q 2\n",
       {"--format=structure"},
       "in.txt, line 2, field 2: the second row of individual \"a\" has another population"},
      {"a p 1\na p 2\nb p 1\n",
       {"--format=structure"},
       "in.txt, line 3: with two rows per individual the last individual has only one row"},
      {"a p -99 1\n", {"--format=structure"}, "in.txt, line 1, field 3: locus L1: the allele"},
      {"1 2\n", {"--format=structure", "--label-col=0", "--pop-col=0"}, "give --rows=1"},
      {"L1 L2 L3\na p 1 1 2 2\n",
       {"--format=structure"},
       "in.txt, line 1: taken for the row of locus names, but it has 3 words where there are 2"},
      {"a p 1 1\n",
       {"--format=structure", "--label-col=3", "--lead-cols=2"},
       "--label-col and --pop-col must"},
      // PHASE-style
      {"x\n1\nM\na 1 1\n", {"--format=phase"}, "in.txt, line 1: expected the number of individ"},
      {"1\n2\nMX\na 1 1 2 2\n", {"--format=phase"}, "in.txt, line 3: expected one locus type"},
      {"1\n3\nMM\na 1 1 2 2 3 3\n", {"--format=phase"}, "in.txt, line 3: expected one locus type"},
      {"2\n1\nM\na 1 1\n",
       {"--format=phase"},
       "in.txt, line 4: line 1 gives 2 individuals, but the file holds 1"},
      {"1\n2\nMM\na 1 1 2\n", {"--format=phase"}, "in.txt, line 4: expected a name and 4 alleles"},
      {"1\n1\nM\na 1 x\n", {"--format=phase"}, "in.txt, line 4, field 3: locus L1 (type M)"},
      {"1\n1\nM\na 1 1\nb 2 2\n",
       {"--format=phase"},
       "in.txt, line 5: line 1 gives 1 individuals, but more lines follow"},
      {"1\n2\nMM\na\n1 2\n1\n",
       {"--format=phase"},
       "in.txt, line 6: a line of alleles of individual \"a\" has 1 words"},
      // tables
      {"ind\tpop\tL1\na\tp\t1/2\tx\n",
       {"--format=table"},
       "in.txt, line 2: the line has 4 tab-separated fields where line 1 has 3"},
      {"ind\tpop\tL1\na\tp\t1/2\nb\tp\t12\n",
       {"--format=table"},
       "in.txt, line 3, field 3: locus L1: expected \"allele/allele\", found \"12\""},
      {"ind\tpop\tL1\na\tp\t1/2/3\n",
       {"--format=table"},
       "in.txt, line 2, field 3: locus L1: expected"},
      {"ind\tpop\tL1\na\t\t1/2\n", {}, "in.txt, line 2, field 2: the population is empty"},
      // anything
      {"hello\nworld\n", {}, "in.txt: cannot tell the format of the file safely"},
      {"", {}, "in.txt: cannot tell the format"},
      {"x\n", {"--format=xyz"}, "unknown format \"xyz\""},
      {"x\n", {"--bogus=1"}, "unknown option --bogus"},
      {"x\n", {"--rows=3"}, "--rows takes 1 or 2"},
      {"t\nL1\nPop\na , 0101\n", {"--format=genepop", "more.txt"}, "one input file only"},
      {std::string("a\0b\n", 4), {}, "in.txt, line 1: the line holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    writefile(dir.file("in.txt"), c.text);
    // An earlier conversion's file stays as it was.
    fs::create_directory(dir.file("out"));
    // Many of the cases use a population called p, whose genotypes would go to exactly this file,
    // so a converter that wrote before it had read everything would overwrite it.
    writefile(dir.file("out/p.txt"), "A/A\n");
    std::vector<std::string> args = c.args;
    // The folder and the input go in front of the case's own words. In the case that adds
    // more.txt, that name is therefore the second input file and the one too many.
    args.insert(args.begin(), "--out=out");
    args.insert(args.begin() + 1, "in.txt");
    const RunResult r = runconvert(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    // Nothing new in the output folder, and two lines further down nothing new beside it, so
    // temporary files are looked for in both places.
    EXPECT_EQ(filesin(dir.file("out")), std::vector<std::string>{"p.txt"});
    EXPECT_EQ(readfile(dir.file("out/p.txt")), "A/A\n");
    EXPECT_EQ(filesin(dir.path()), (std::vector<std::string>{"in.txt", "out", "out/p.txt"}));
  }
  TempDir dir;
  const RunResult r = runconvert(dir, {"--out=out", "absent.gen"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("absent.gen: cannot open the file"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.file("out")));
}

// Two failures at different stages. In the first the folder cannot be made because a file has its
// name; in the second the folder is there, but one of the two files cannot be put in place.
TEST(Convert, OutputThatCannotBeWrittenLeavesNothing) {
  TempDir dir;
  writefile(dir.file("in.tsv"), kTable);
  writefile(dir.file("plain"), "a file, not a folder\n");
  RunResult r = runconvert(dir, {"--out=plain", "in.tsv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("plain: cannot make the output folder"), std::string::npos) << r.err;
  // The allele map's name is taken by a folder: the genotype file, renamed into place first, is
  // removed again.
  fs::create_directories(dir.file("out/sample.alleles.tsv"));
  r = runconvert(dir, {"--out=out", "in.tsv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: cannot write out/sample.alleles.tsv: Is a directory"),
            std::string::npos)
      << r.err;
  // Only the folder that was in the way is left. A genotype file without its allele map would look
  // like a finished conversion.
  EXPECT_EQ(filesin(dir.file("out")), std::vector<std::string>{"sample.alleles.tsv"});
  EXPECT_EQ(filesin(dir.path()),
            (std::vector<std::string>{"in.tsv", "out", "out/sample.alleles.tsv", "plain"}));
}

TEST(Convert, PopulationNamesMakeSafeFileNames) {
  // Letters, digits, "-", "_" and inner dots are kept, and a leading dot and other bytes become
  // "_". So "../up" gives "_._up", which can neither leave the output folder nor be a hidden file.
  // Replacement goes byte by byte: an accented letter of two bytes in UTF-8 gives two underscores.
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"PICO2006", "PICO2006"},
               {"", "_"},
               {"..", "_."},
               {"../up", "_._up"},
               {"/etc/passwd", "_etc_passwd"},
               {"a b\tc", "a_b_c"},
               {"x-1_y.2", "x-1_y.2"},
               {"\xc3\xa9t\xc3\xa9", "__t__"}};
  // This part tests the function by itself; it may give one name for two populations. The
  // conversion below shows how such clashes are settled.
  for (const Case& c : cases)
    EXPECT_EQ(convert::safefilename(c.name), c.file) << c.name;

  TempDir dir;
  // Chosen to clash: "a/b" and "a_b" both give a_b, and "A" and "a" differ in case alone, which is
  // no difference on some file systems. The later one of each pair gets _2.
  writefile(dir.file("in.tsv"),
            "ind\tpop\tL1\n"
            "a\t../up\t1/1\nb\ta/b\t1/2\nc\t.hidden\t2/2\nd\tA\t1/1\ne\ta\t1/1\nf\ta_b\t2/2\n");
  const RunResult r = runconvert(dir, {"--out=out", "--no-names", "in.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesin(dir.path()),
            (std::vector<std::string>{"in.tsv", "out", "out/A.alleles.tsv", "out/A.txt",
                                      "out/_._up.alleles.tsv", "out/_._up.txt",
                                      "out/_hidden.alleles.tsv", "out/_hidden.txt",
                                      "out/a_2.alleles.tsv", "out/a_2.txt", "out/a_b.alleles.tsv",
                                      "out/a_b.txt", "out/a_b_2.alleles.tsv", "out/a_b_2.txt"}));
  // The contents show which population got which name: "a/b" came first and has 1/2, hence A/B.
  // "a_b" has 2/2, and since letters are given per population, its only allele is A.
  EXPECT_EQ(readfile(dir.file("out/a_b.txt")), "A/B\n");
  EXPECT_EQ(readfile(dir.file("out/a_b_2.txt")), "A/A\n");
  // The report keeps the name as the input wrote it, so a reader can match it to the changed file
  // name.
  EXPECT_NE(r.out.find("population a/b: 1 individual, 1 locus"), std::string::npos) << r.out;
}

// The hint varnow gives for a file of another format: the formats the converter reads are told
// apart from varnow's own genotype files, which are never taken for one of them.
TEST(Convert, GuessesTheFormatOfAFileGivenToVarnow) {
  // The last six texts must give no guess. A wrong guess there would send a user with a valid
  // varnow file to the converter, so the guess has to stay empty in doubt, as for the bare table
  // of numbers.
  struct Case {
    const char* text;
    const char* format;  // empty: no guess
  } cases[] = {
      {"two populations\nL1, L2\nPop\na , 0101 0203\nb , 0102 0303\n", "genepop"},
      {"a p 1 2 3 3\nb p 1 1 3 4\nc q 2 2 4 4\n", "structure"},
      {"ind pop L1 L1 L2 L2\na p 1 2 3 3\nb p 1 1 -9 -9\n", "structure"},
      {"a\tp\t102\t104\nb\tp\t102\t102\n", "structure"},
      {"2\n2\nMM\na 1 2 3 3\nb 1 1 3 4\n", "phase"},
      {"ind\tpop\tL1\tL2\na\tp\t1/2\t3/3\nb\tp\t1/1\t3/4\n", "table"},
      // varnow's own files, letters or numbers, blanks or tabs.
      {"A/B C/C A/A\nB/B A/C B/A\n", ""},
      {"A/B\tC/C\tA/A\nB/B\tA/C\tB/A\n", ""},
      {"172/180 1/1\n180/180 1/3\n", ""},
      {"1 2\n3 4\n", ""},
      {"", ""},
      {"\x01\x02\n\x00\n", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // PrintToString shows tabs and line ends as escapes, which keeps the trace readable for texts
    // that differ in little else.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    writefile(dir.file("in.txt"), c.text);
    EXPECT_EQ(convert::guessformat(dir.file("in.txt")).format, c.format);
  }
  // A file that is absent and a path that is a folder give an empty guess too, so the caller needs
  // no check of its own before it asks.
  EXPECT_EQ(convert::guessformat(dir.file("absent.txt")).format, "");
  EXPECT_EQ(convert::guessformat(dir.path()).format, "");
}

TEST(Convert, Help) {
  TempDir dir;
  const RunResult r = runconvert(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: varnow-convert", 0), 0u) << r.out;
  EXPECT_TRUE(filesin(dir.path()).empty());
}

namespace {

std::string shareddata(const std::string& name) {
  return std::string(VARNOW_SHARED_DATA) + "/" + name;
}

// A macro and not a function because GTEST_SKIP returns from the function it stands in: inside a
// helper it would end the helper, and the test would go on without its data.
#define SKIP_WITHOUT_SHARED_DATA(name)                                                          \
  if (!fs::exists(shareddata(name)))                                                            \
  GTEST_SKIP() << "the published data sets are not beside the project (no " << shareddata(name) \
               << "); skipping"

// The letters of one locus of an allele map.
std::map<char, std::string> letters(const std::string& map, const std::string& locus) {
  std::map<char, std::string> m;
  for (const std::string& row : testutil::lines(map)) {
    std::istringstream s(row);
    std::string l, letter, allele;
    s >> l >> letter >> allele;
    // The heading row needs no special care: its first word is "locus", which is not the name of
    // any locus asked for. For a letter that stands for several pooled alleles, the last row would
    // win.
    if (l == locus) m[letter[0]] = allele;
  }
  return m;
}

}  // namespace

// Undoes the recoding: each code read from the converted file is turned back into an allele
// through the map and compared with the published file, so an error in either output file shows.
TEST(ConvertSharedData, SimulatedPhaseReadsBackToTheOriginalAlleles) {
  SKIP_WITHOUT_SHARED_DATA("simulated_70x32.phase");
  TempDir dir;
  const RunResult r = runconvert(dir, {"--out=out", shareddata("simulated_70x32.phase")});
  ASSERT_EQ(r.status, 0) << r.err;
  // 70 x 32 = 2240 genotypes.
  EXPECT_NE(r.out.find("70 individuals, 32 loci, 0 of 2240 locus genotypes missing"),
            std::string::npos)
      << r.out;
  // The input has no populations and no --pop-name is given, so the output takes its name from the
  // input file.
  std::ifstream in(dir.file("out/simulated_70x32.txt"));
  const std::vector<genotype> g = readgenotypes(in);
  ASSERT_EQ(g.size(), 70u);
  const std::string map = readfile(dir.file("out/simulated_70x32.alleles.tsv"));
  std::vector<std::map<char, std::string>> code;
  for (int l = 0; l < 32; ++l)
    code.push_back(letters(map, "L" + std::to_string(l + 1)));
  const std::vector<std::string> raw =
      testutil::lines(readfile(shareddata("simulated_70x32.phase")));
  // The first three lines of the input are its head, so individual i stands on line i + 3, counted
  // from 0.
  for (size_t i = 0; i < 70; ++i) {
    const std::vector<std::string> w = convert::words(raw[i + 3]);
    // One name and two alleles for each of 32 loci. The test must stop here if the number is
    // wrong, since the loop reads up to w[64].
    ASSERT_EQ(w.size(), 65u);
    ASSERT_EQ(g[i].nloci(), 32u);
    // The pair of locus l stands at words 1 + 2l and 2 + 2l, after the name. The raw allele goes
    // through canonical() first because the map holds alleles in that form.
    for (int l = 0; l < 32; ++l)
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(code[l][static_cast<char>('A' + g[i](l, k))],
                  convert::canonical(w[1 + 2 * l + k]))
            << "individual " << i << " locus " << l;
  }
}

TEST(ConvertSharedData, SchiedeaPhaseWithMissingGenotypes) {
  SKIP_WITHOUT_SHARED_DATA("schiedea_salicaria.phase");
  TempDir dir;
  const RunResult r = runconvert(dir, {"--out=out", shareddata("schiedea_salicaria.phase")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = readfile(dir.file("out/schiedea_salicaria.txt"));
  // 25 individuals, then the line naming the loci.
  const std::vector<std::string> lines = testutil::lines(text);
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines.back().rfind("# loci: ", 0), 0u) << lines.back();
  size_t missing = 0;
  // Counts the missing genotypes in the file itself, so the figure in the report (3 of 25 x 9 =
  // 225) is checked against what was written. Genotypes are separated by blanks, so moving on by
  // one character cannot count one twice.
  for (size_t p = text.find("?/?"); p != std::string::npos; p = text.find("?/?", p + 1))
    ++missing;
  EXPECT_EQ(missing, 3u);
  EXPECT_NE(r.out.find("25 individuals, 9 loci, 3 of 225 locus genotypes missing"),
            std::string::npos)
      << r.out;
}

TEST(ConvertSharedData, DrepanotremaTableConvertsWithoutPooling) {
  SKIP_WITHOUT_SHARED_DATA("drepanotrema_genotypes.tsv");
  TempDir dir;
  RunResult r = runconvert(dir, {"--out=out", shareddata("drepanotrema_genotypes.tsv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(table): 42 populations, 1270 individuals, 10 loci"), std::string::npos)
      << r.out;
  // Two files, genotypes and allele map, for each of the 42 populations.
  EXPECT_EQ(filesin(dir.file("out")).size(), 84u);
  EXPECT_NE(r.out.find("population REJ2008: 31 individuals"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  locus DDE9 has 27 alleles, more than the 26 letters: alleles written as "
                       "their sizes\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("pooled"), std::string::npos) << r.out;
  // REJ2008 keeps every allele as the table writes it.
  std::vector<std::string> table;
  // The tabs around the name make it match a whole field. The rows stay in table order, and the
  // loop below compares them by index, so the converter has to keep that order as well.
  for (const std::string& row : testutil::lines(readfile(shareddata("drepanotrema_genotypes.tsv"))))
    if (row.find("\tREJ2008\t") != std::string::npos) table.push_back(row);
  std::vector<std::string> rows = testutil::lines(readfile(dir.file("out/REJ2008.txt")));
  // The individuals, then the line naming the loci.
  ASSERT_EQ(rows.size(), table.size() + 1);
  EXPECT_EQ(rows.back(), "# loci: DDE16 DDE4 DDE9 DDE12 DDE22 DDE20 DDE06 DDE14 DDE23 DDE3");
  rows.pop_back();
  // Field 0 is the individual, field 1 the population, and fields 2 to 11 are the ten loci.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> fields;
    std::stringstream in(table[i]);
    std::string f;
    // getline yields no field after a final tab, so a row whose last genotype is empty comes out
    // one short. The resize after the loop fills it up to 12 with ?/?, the same text an empty
    // field gets here.
    while (std::getline(in, f, '\t'))
      fields.push_back(f.empty() ? "?/?" : f);
    fields.resize(12, "?/?");
    // A converted row splits into ten genotypes at 0 to 9, the "#" at 10 and the individual's name
    // at 11.
    const std::vector<std::string> words = convert::words(rows[i]);
    ASSERT_GE(words.size(), 11u) << rows[i];
    EXPECT_EQ(words[11], fields[0]);
    for (int l = 0; l < 10; ++l)
      EXPECT_EQ(words[l], fields[2 + l]) << rows[i];
  }
  // varnow reads it as it is.
  const RunResult v = testutil::run(VARNOW_BINARY,
                                    {"--d=out/REJ2008.txt", "--varf", "--stem=rej", "--burnin=2",
                                     "--reps=3", "--bet=3", "--N=gamma(2,100)"},
                                    dir.path());
  ASSERT_EQ(v.status, 0) << v.err;
  // DDE9, the third locus, starts with 27 sizes and one unseen allele, 1/28 each.
  const std::string log = readfile(dir.file("rej.log"));
  EXPECT_NE(log.find("\n267:0.0357143 271:0.0357143 275:0.0357143 "), std::string::npos) << log;
  // The newline after "unseen" shows that this entry closes the line of its locus. The next locus
  // starts at 0.0454545, which is 1/22, so by the same rule it has 21 sizes and one unseen allele.
  EXPECT_NE(log.find(" unseen:0.0357143\n241:0.0454545 "), std::string::npos) << log;

  // Pooling stays an explicit choice.
  r = runconvert(dir, {"--out=pooled", "--pool-rare", shareddata("drepanotrema_genotypes.tsv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesin(dir.file("pooled")).size(), 84u);
  EXPECT_NE(r.out.find("pooled as Z"), std::string::npos) << r.out;
  // ROC2007 has DDE14, the eighth locus, missing in every individual.
  EXPECT_NE(r.out.find("locus DDE14: missing in every individual"), std::string::npos) << r.out;
  std::vector<std::string> roc = testutil::lines(readfile(dir.file("pooled/ROC2007.txt")));
  // 32 individuals and the line naming the loci, which the next step removes so that the loop sees
  // genotypes alone.
  ASSERT_EQ(roc.size(), 33u);
  roc.pop_back();  // the line naming the loci
  for (const std::string& row : roc)
    EXPECT_EQ(convert::words(row)[7], "?/?") << row;
  // A locus without a single known allele has no rows in the map, though the genotype file keeps
  // its column, filled with ?/?. The two files therefore need not name the same loci.
  EXPECT_EQ(readfile(dir.file("pooled/ROC2007.alleles.tsv")).find("DDE14"), std::string::npos);
}
