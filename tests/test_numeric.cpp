// Whole runs on genotype files with numeric alleles: a numeric file and its translation into
// letters (written here, by ranking the sizes) give the very same sweeps, with fixed and with
// variable frequencies; frequency files that name their alleles run as positional ones; loci of
// many alleles run the same whatever order their sizes give the codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "prob/random.h"
#include "support/testutil.h"

using testutil::lines;
using testutil::readfile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writefile;

namespace {

const std::vector<std::string> kRun = {"--burnin=3", "--reps=15", "--bet=5",        "--T=3",
                                       "--k=3",      "--seed=4",  "--N=gamma(2,30)"};

RunResult varnow(const TempDir& dir, const std::vector<std::string>& more) {
  std::vector<std::string> args = kRun;
  args.insert(args.end(), more.begin(), more.end());
  return testutil::run(VARNOW_BINARY, args, dir.path());
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Codes drawn per locus: genotypes[i][2 l + c], -1 missing.
using Codes = std::vector<std::vector<int>>;

Codes drawcodes(rng& r, int n, const std::vector<int>& alleles, double missing) {
  Codes d(n, std::vector<int>(2 * alleles.size()));
  for (auto& row : d) {
    for (std::size_t k = 0; k < row.size(); ++k)
      row[k] = r() < missing ? -1 : static_cast<int>(r.rint(alleles[k / 2]));
  }
  return d;
}

// Sizes that grow with the code: size[l][code].
std::vector<std::vector<long>> drawsizes(rng& r, const std::vector<int>& alleles) {
  std::vector<std::vector<long>> sizes(alleles.size());
  for (std::size_t l = 0; l < alleles.size(); ++l) {
    long s = 90 + static_cast<long>(r.rint(20));
    for (int a = 0; a < alleles[l]; ++a) {
      sizes[l].push_back(s);
      s += 1 + static_cast<long>(r.rint(9));
    }
  }
  return sizes;
}

// The text of a genotype file. Numbers: sizes (missing as ?, 0 or 000 at random). Letters: the
// rank of the code among ranked[l], the codes the run's inputs name at that locus.
std::string genotypetext(const Codes& d, const std::vector<std::vector<long>>& sizes,
                         const std::vector<std::set<int>>& ranked, bool letters, rng& r) {
  const char* missing[] = {"?", "0", "000"};
  std::string text;
  for (const auto& row : d) {
    for (std::size_t k = 0; k < row.size(); ++k) {
      const std::size_t l = k / 2;
      if (letters) {
        text +=
            row[k] < 0
                ? '?'
                : static_cast<char>('A' + std::distance(ranked[l].begin(), ranked[l].find(row[k])));
      } else {
        text += row[k] < 0 ? std::string(missing[r.rint(3)]) : std::to_string(sizes[l][row[k]]);
      }
      text += k % 2 == 0 ? "/" : " ";
    }
    text += "\n";
  }
  return text;
}

void addcodes(const Codes& d, std::vector<std::set<int>>& ranked) {
  for (const auto& row : d)
    for (std::size_t k = 0; k < row.size(); ++k)
      if (row[k] >= 0) ranked[k / 2].insert(row[k]);
}

void expectsamefiles(const TempDir& dir, const std::string& a, const std::string& b) {
  for (const char* leaf : {"", ".partition", ".MROA"}) {
    SCOPED_TRACE(std::string(leaf));
    const std::string mine = readfile(dir.file(a + leaf));
    EXPECT_EQ(lines(mine).size(), 15u);
    EXPECT_EQ(mine, readfile(dir.file(b + leaf)));
  }
}

}  // namespace

TEST(NumericRun, ANumericFileRunsAsItsLetterTranslation) {
  enum class Freq { fixed, variable, reference };
  struct Case {
    const char* what;
    Freq freq;
  } cases[] = {{"fixed frequencies named by size", Freq::fixed},
               {"variable frequencies", Freq::variable},
               {"variable frequencies with reference genotypes", Freq::reference}};
  rng r(2024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> alleles = {2, 5, 7, 3, 6};
    const std::vector<std::vector<long>> sizes = drawsizes(r, alleles);
    const Codes data = drawcodes(r, 14, alleles, 0.06);
    const Codes ref = drawcodes(r, 6, alleles, 0.1);
    std::vector<std::set<int>> ranked(alleles.size());
    addcodes(data, ranked);
    if (c.freq == Freq::reference) addcodes(ref, ranked);
    std::string positional, named;
    std::vector<std::vector<double>> fixed(alleles.size());
    if (c.freq == Freq::fixed) {
      // Every allele gets a frequency: those the sample lacks are unseen alleles, and the named
      // file lists them in an order of its own.
      for (std::size_t l = 0; l < alleles.size(); ++l) {
        std::vector<double> q(alleles[l]);
        double sum = 0;
        for (double& v : q)
          sum += v = 0.2 + r();
        std::vector<std::string> pairs;
        for (int a = 0; a < alleles[l]; ++a) {
          ranked[l].insert(a);
          fixed[l].push_back(q[a] / sum);
          positional += number(q[a] / sum) + " ";
          pairs.push_back(std::to_string(sizes[l][a]) + ":" + number(q[a] / sum));
        }
        std::reverse(pairs.begin(), pairs.end());
        std::swap(pairs.front(), pairs.back());
        for (const std::string& p : pairs)
          named += p + " ";
        positional += "\n";
        named += "\n";
      }
    }
    TempDir dir;
    writefile(dir.file("letters.txt"), genotypetext(data, sizes, ranked, true, r));
    writefile(dir.file("numbers.txt"), genotypetext(data, sizes, ranked, false, r));
    std::vector<std::string> withletters = {"--d=letters.txt", "--stem=letters"};
    std::vector<std::string> withnumbers = {"--d=numbers.txt", "--stem=numbers"};
    if (c.freq == Freq::fixed) {
      writefile(dir.file("letters.freq"), positional);
      writefile(dir.file("numbers.freq"), named);
      withletters.push_back("--freq=letters.freq");
      withnumbers.push_back("--freq=numbers.freq");
    } else {
      withletters.push_back("--varf");
      withnumbers.push_back("--varf");
    }
    if (c.freq == Freq::reference) {
      writefile(dir.file("letters.ref"), genotypetext(ref, sizes, ranked, true, r));
      writefile(dir.file("numbers.ref"), genotypetext(ref, sizes, ranked, false, r));
      withletters.push_back("--freq=letters.ref");
      withnumbers.push_back("--freq=numbers.ref");
    }
    const RunResult a = varnow(dir, withletters);
    ASSERT_EQ(a.status, 0) << a.err;
    const RunResult b = varnow(dir, withnumbers);
    ASSERT_EQ(b.status, 0) << b.err;
    expectsamefiles(dir, "numbers", "letters");

    // The log names the sizes of every allele with its frequency, in ascending order.
    const std::string log = readfile(dir.file("numbers.log"));
    const std::size_t table = log.find("-----\n");
    ASSERT_NE(table, std::string::npos) << log;
    std::istringstream in(log.substr(log.find('\n', table) + 1));
    for (std::size_t l = 0; l < alleles.size(); ++l) {
      std::string line;
      std::getline(in, line);
      // Uniform starting frequencies over the alleles named, and with variable frequencies alone
      // one unseen allele more.
      const double uniform =
          1.0 / static_cast<double>(ranked[l].size() + (c.freq == Freq::variable ? 1 : 0));
      std::ostringstream expected;
      for (int a : ranked[l])
        expected << (a == *ranked[l].begin() ? "" : " ") << sizes[l][a] << ":"
                 << (c.freq == Freq::fixed ? fixed[l][a] : uniform);
      if (c.freq == Freq::variable) expected << " unseen:" << uniform;
      EXPECT_EQ(line, expected.str());
    }
  }
}

TEST(NumericRun, NamedLetterFrequenciesRunAsPositionalOnes) {
  TempDir dir;
  writefile(dir.file("data.txt"), testutil::kSixIndividuals);
  writefile(dir.file("positional.freq"), testutil::kSixFrequencies);
  writefile(dir.file("named.freq"), "B:0.5 A:0.5\n# locus 2\nC:0.4 A:0.3 B:0.3\nA:0.6 B:0.4\n");
  const RunResult a = varnow(dir, {"--d=data.txt", "--freq=positional.freq", "--stem=letters"});
  ASSERT_EQ(a.status, 0) << a.err;
  const RunResult b = varnow(dir, {"--d=data.txt", "--freq=named.freq", "--stem=numbers"});
  ASSERT_EQ(b.status, 0) << b.err;
  expectsamefiles(dir, "numbers", "letters");
  // The logs differ only in the settings that name the files.
  const std::vector<std::string> la = lines(readfile(dir.file("letters.log")));
  const std::vector<std::string> lb = lines(readfile(dir.file("numbers.log")));
  ASSERT_EQ(la.size(), lb.size());
  for (std::size_t i = 0; i < la.size(); ++i) {
    if (la[i].rfind("freq = ", 0) == 0 || la[i].rfind("stem = ", 0) == 0 ||
        la[i].rfind("Time taken", 0) == 0)
      continue;
    EXPECT_EQ(la[i], lb[i]) << "log line " << i + 1;
  }
}

TEST(NumericRun, LociOfManyAllelesRunTheSameWhateverOrderTheSizesGive) {
  // A locus of A alleles, every one carried, and its sizes reversed: the codes of the second run
  // are A - 1 - those of the first (200 alleles reach past the codes of a signed byte), and the
  // likelihood does not depend on the codes.
  for (int A : {27, 200}) {
    SCOPED_TRACE(A);
    rng r(static_cast<unsigned long>(A));
    std::vector<double> q(A);
    double sum = 0;
    for (double& v : q)
      sum += v = 0.5 + r();
    const int n = (A + 1) / 2 < 14 ? 14 : (A + 1) / 2;
    TempDir dir;
    for (int reversed = 0; reversed < 2; ++reversed) {
      auto size = [&](int a) { return std::to_string(reversed ? 1000 - a : 100 + a); };
      std::string freq, data;
      for (int a = 0; a < A; ++a)
        freq += size(a) + ":" + number(q[a] / sum) + " ";
      freq += "\n7:0.3 9:0.7\n";
      rng draws(7);
      for (int i = 0; i < n; ++i) {
        data += size((2 * i) % A) + "/" + size((2 * i + 1) % A) + " ";
        data += (draws() < 0.5 ? "7/" : "9/") + std::string(draws() < 0.5 ? "7" : "9") + "\n";
      }
      const std::string stem = reversed ? "reversed" : "ascending";
      writefile(dir.file(stem + ".txt"), data);
      writefile(dir.file(stem + ".freq"), freq);
      const RunResult run = varnow(dir, {"--d=" + stem + ".txt", "--freq=" + stem + ".freq",
                                         "--stem=" + stem, "--reps=15", "--burnin=2", "--bet=3"});
      ASSERT_EQ(run.status, 0) << run.err;
    }
    for (const char* leaf : {".partition", ".MROA"})
      EXPECT_EQ(readfile(dir.file(std::string("ascending") + leaf)),
                readfile(dir.file(std::string("reversed") + leaf)))
          << leaf;
    // The sums over alleles run in another order, so the numbers may differ in the last digit.
    const std::vector<std::string> a = lines(readfile(dir.file("ascending")));
    const std::vector<std::string> b = lines(readfile(dir.file("reversed")));
    ASSERT_EQ(a.size(), 15u);
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      std::istringstream ia(a[i]), ib(b[i]);
      for (int col = 0; col < 4; ++col) {
        double x = 0, y = 0;
        ASSERT_TRUE(ia >> x && ib >> y) << a[i] << " / " << b[i];
        EXPECT_NEAR(x, y, 1e-5 * std::fabs(x)) << "line " << i + 1 << ", column " << col + 1;
      }
    }
  }
}
