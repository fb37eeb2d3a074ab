// Alleles named by numbers: the two forms of the genotype file, the coding of sizes in ascending
// order (checked against a translation into letters done here), and the frequency file that
// names its alleles.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/allelenames.h"
#include "data/genotype.h"
#include "data/popFreq.h"
#include "data/sampleinput.h"
#include "prob/random.h"

namespace {

// Feeds the text to readgenotypefile through a string stream, so a case needs no file on disk.
// Whatever the reader throws passes through, which expectrefusal and the message comparisons below
// depend on.
genotypefile readfile(const std::string& text) {
  std::istringstream in(text);
  return readgenotypefile(in);
}

// The default covers a file in which no word has settled the form, such as one of ?/? words or an
// empty one; render prints it as "undecided".
const char* formtext(alleleform f) {
  switch (f) {
    case alleleform::letters:
      return "letters";
    case alleleform::numbers:
      return "numbers";
    default:
      return "undecided";
  }
}

// The form, then the sizes (numbers) or the codes (otherwise) as "(a,b)" per locus, individuals
// separated by " | ".
std::string render(const genotypefile& f) {
  std::ostringstream o;
  o << formtext(f.form) << ":";
  // A numeric file keeps the sizes themselves, two entries per locus: locus l has its pair at 2l
  // and 2l + 1, and a missing size prints as -1.
  if (f.form == alleleform::numbers) {
    for (std::size_t i = 0; i < f.sizes.size(); ++i) {
      o << (i > 0 ? " |" : "") << " ";
      for (int l = 0; l < f.nloci(); ++l)
        o << "(" << f.sizes[i][2 * l] << "," << f.sizes[i][2 * l + 1] << ")";
    }
  } else {
    // Letter and undecided files both go through lettergenotypes, so an undecided file must still
    // give one genotype per line, with -1 for each missing allele.
    const std::vector<genotype> d = lettergenotypes(f);
    for (std::size_t i = 0; i < d.size(); ++i) {
      o << (i > 0 ? " |" : "") << " ";
      for (unsigned l = 0; l < d[i].nloci(); ++l)
        o << "(" << d[i](l, 0) << "," << d[i](l, 1) << ")";
    }
  }
  return o.str();
}

// Passes when f throws std::domain_error and its message holds every text in mentions, in whatever
// order. A return without an exception is recorded as a failure; an exception of another type is
// not caught here and reaches the test framework.
void expectrefusal(const std::string& what, const std::vector<std::string>& mentions,
                   const std::function<void()>& f) {
  SCOPED_TRACE(what);
  try {
    f();
    ADD_FAILURE() << "not refused";
  } catch (const std::domain_error& e) {
    for (const std::string& m : mentions)
      EXPECT_NE(std::string(e.what()).find(m), std::string::npos)
          << "\"" << m << "\" not in: " << e.what();
  }
}

}  // namespace

TEST(GenotypeForms, TheFirstWordOfEitherFormFixesTheFile) {
  struct Case {
    const char* text;
    // What render should give. Letter codes are a character's distance from 'A', taken from the
    // first and third characters of the word: in a letter file 17x/1 gives (-16,55), since '1' is
    // 49 - 65 and 'x' is 120 - 65, and -/A gives (-20,0).
    const char* read;
  } cases[] = {
      {"172/180 090-095\n180:180 95|90\n", "numbers: (172,180)(90,95) | (180,180)(95,90)"},
      // Missing: '?' or zeros only; one missing allele keeps the other, as A/? does.
      {"172/0 0/0\n000/000 ?/180\n?/? 0172/00\n",
       "numbers: (172,-1)(-1,-1) | (-1,-1)(-1,180) | (-1,-1)(172,-1)"},
      // Words of missing alleles fit both forms until a word of one form comes.
      {"?/? ?/?\n?/? 7/7\n", "numbers: (-1,-1)(-1,-1) | (-1,-1)(7,7)"},
      {"?/? ?/?\n?/? B/A\n", "letters: (-1,-1)(-1,-1) | (-1,-1)(1,0)"},
      {"?/? ?/?\n", "undecided: (-1,-1)(-1,-1)"},
      {"", "undecided: "},
      // Words of neither form stay in a letter file as readgenotypes codes them.
      {"A/B 17x/1 -/A\n", "letters: (0,1)(-16,55)(-20,0)"},
      {"-/A B/C\n", "letters: (-20,0)(1,2)"},
      {"?/A\n", "letters: (-1,0)"},
      {"?/17\n", "numbers: (-1,17)"},
      // Words past the loci of the first line are not read.
      {"1/2\n3/4 A/B xyz\n", "numbers: (1,2) | (3,4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(render(readfile(c.text)), c.read);
  }
}

TEST(GenotypeForms, LetterFilesReadAsReadgenotypesReadsThem) {
  for (const char* text : {"A/B C/D\nB/B A/?\n", "?/? a/z\nZ/Y (/C\n", "A/B\n\nC/C\n"}) {
    SCOPED_TRACE(text);
    std::istringstream in(text);
    const std::vector<genotype> direct = readgenotypes(in);
    const std::vector<genotype> viaform = lettergenotypes(readfile(text));
    ASSERT_EQ(direct.size(), viaform.size());
    for (std::size_t i = 0; i < direct.size(); ++i)
      EXPECT_EQ(direct[i].codes, viaform[i].codes);
  }
  // Refused with the same message, the first fault first.
  for (const char* text : {"A/B C/D E/F\nA/B C/D\n", "A/B C/D\nA/B */C\n", "A/ C/D\n",
                           "A/B C/@ E\n", "?/@ C\n", "?/? ?/?\nA/B\n", "A/B ;\n"}) {
    SCOPED_TRACE(text);
    // Each text stays empty unless its reader refuses the file, so one reader accepting what the
    // other refuses shows as a difference.
    std::string direct, viaform;
    try {
      std::istringstream in(text);
      readgenotypes(in);
    } catch (const std::domain_error& e) {
      direct = e.what();
    }
    try {
      readfile(text);
    } catch (const std::domain_error& e) {
      viaform = e.what();
    }
    // Without this check the comparison on the next line would also pass when both readers
    // accepted the file and left their texts empty.
    EXPECT_FALSE(direct.empty());
    EXPECT_EQ(viaform, direct);
  }
}

TEST(GenotypeForms, MixedAndMalformedWordsAreRefusedNamingLineAndLocus) {
  struct Case {
    const char* text;
    std::vector<std::string> mentions;
  } cases[] = {
      {"A/B C/D\n172/180 A/A\n",
       {"line 2, locus 1", "\"172/180\" has numeric alleles", "letters (from line 1, locus 1",
        "one form only"}},
      {"A/B 1/2\n", {"line 1, locus 2", "numeric alleles"}},
      {"172/180 1/2\nA/B 1/1\n", {"line 2, locus 1", "letter alleles", "numbers (from line 1"}},
      {"?/? 1/2\n?/B 1/1\n", {"line 2, locus 1", "letter alleles", "(from line 1, locus 2"}},
      {"172/180 1/2\n17a/180 1/1\n",
       {"line 2, locus 1", "the allele \"17a\"", "not a whole number"}},
      {"172/180 1/2\n172.5/180 1/1\n", {"line 2, locus 1", "\"172.5\"", "not a whole number"}},
      {"172/180 1/2\n172x180 1/1\n",
       {"line 2, locus 1", "\"172x180\" is not two whole numbers with a separator"}},
      {"172/180/190 1/1\n", {"line 1, locus 1", "\"180/190\"", "not a whole number"}},
      // A word of neither form before the first numeric word is refused once the form is known.
      {"-/5 1/2\n", {"line 1, locus 1", "the allele \"-\""}},
      {"?/? -/9\n1/1 2/2\n", {"line 1, locus 2", "the allele \"-\"", "not a whole number"}},
      // Until the form is known, the words get the checks of a letter file.
      {"?/? ?/@\n1/1 2/2\n", {"line 1, locus 2", "'@'"}},
      {"1234567890/1 2/2\n", {"line 1, locus 1", "more than 9 digits"}},
      {"0001234567890/1\n", {"more than 9 digits"}},
      // The line structure is that of every genotype file.
      {"172/180 1/2\n172/180\n", {"line 2 has 1 loci where the first line has 2"}},
      {"172/180 1/\n", {"line 1, locus 2", "fewer than three characters"}},
      {"A/B A/@\n", {"line 1, locus 2", "'@'"}},
  };
  for (const Case& c : cases)
    expectrefusal(c.text, c.mentions, [&] { readfile(c.text); });
  // The word ?/?x has '?' as its first and third characters, so it passes as missing while the
  // form is undecided. Reading the file as numbers takes the whole second part, "?x", and refuses
  // it.
  genotypefile missingonly = readfile("?/? ?/?\n?/?x ?/?\n");
  expectrefusal("?/?x as a number", {"line 2, locus 1", "\"?x\"", "other inputs"},
                [&] { readasnumbers(missingonly); });
}

TEST(GenotypeForms, SizesAreCodedInAscendingOrderLikeTheirLetterTranslation) {
  // Random numeric files in every spelling the reader allows, against the letter file written
  // here by ranking the sizes of each locus.
  rng r(17);
  const char* separators[] = {"/", "-", ":", "|"};
  for (int rep = 0; rep < 40; ++rep) {
    SCOPED_TRACE(rep);
    const int nloci = 1 + static_cast<int>(r.rint(4));
    const int n = 1 + static_cast<int>(r.rint(12));
    std::vector<std::vector<long>> pool(nloci);
    for (int l = 0; l < nloci; ++l) {
      // At most 26 alleles, so that the rank of each size fits a letter from A to Z in the
      // translated file.
      const int alleles = 1 + static_cast<int>(r.rint(26));
      // The set drops repeated draws, so the loop goes on until the wanted number of distinct
      // sizes is there; 400 possible values are ample for 26. Sizes start at 1 because 0 stands
      // for a missing allele.
      std::set<long> s;
      while (static_cast<int>(s.size()) < alleles)
        s.insert(1 + static_cast<long>(r.rint(400)));
      pool[l].assign(s.begin(), s.end());
    }
    // One row per individual; columns 2l and 2l + 1 are the two alleles of locus l, which is why
    // the fill below finds the locus as k / 2.
    std::vector<std::vector<long>> drawn(n, std::vector<long>(2 * nloci));
    for (auto& row : drawn)
      for (int k = 0; k < 2 * nloci; ++k)
        row[k] = r() < 0.1 ? kMissingSize : pool[k / 2][r.rint(pool[k / 2].size())];
    // The sizes that were really drawn, ascending and distinct. Ranks have to come from these and
    // not from pool, because a pool size that no individual carries is not in the file and takes
    // no code.
    std::vector<std::vector<long>> seen(nloci);
    for (int l = 0; l < nloci; ++l) {
      std::set<long> s;
      for (const auto& row : drawn)
        for (int c = 0; c < 2; ++c)
          if (row[2 * l + c] != kMissingSize) s.insert(row[2 * l + c]);
      seen[l].assign(s.begin(), s.end());
    }
    std::string numbers, letters;
    for (const auto& row : drawn) {
      for (int l = 0; l < nloci; ++l) {
        const std::string sep = separators[r.rint(4)];
        for (int c = 0; c < 2; ++c) {
          const long size = row[2 * l + c];
          const std::string zeros(r.rint(3), '0');
          // A missing size is written as ? or as one to three zeros, and a real one with up to two
          // leading zeros, so 90 may appear as 90, 090 or 0090.
          numbers +=
              size == kMissingSize ? (r() < 0.5 ? "?" : zeros + "0") : zeros + std::to_string(size);
          // With 90, 172 and 180 seen, size 172 has rank 1 and becomes B. For a missing size the
          // rank is computed but not used.
          const auto rank =
              std::lower_bound(seen[l].begin(), seen[l].end(), size) - seen[l].begin();
          letters += size == kMissingSize ? '?' : static_cast<char>('A' + rank);
          if (c == 0) {
            numbers += sep;
            letters += '/';
          }
        }
        numbers += ' ';
        letters += ' ';
      }
      numbers += '\n';
      letters += '\n';
    }
    SCOPED_TRACE(numbers);
    genotypefile f = readfile(numbers);
    readasnumbers(f);  // a file of missing alleles only is numeric here too
    std::vector<std::vector<long>> sizes;
    collectsizes(f, sizes);
    // collectsizes has to give each locus its distinct sizes in ascending order without the
    // missing ones; the codes rest on that order.
    EXPECT_EQ(sizes, seen);
    const allelenames names(sizes);
    const std::vector<genotype> coded = numbergenotypes(f, names);
    std::istringstream in(letters);
    const std::vector<genotype> expected = readgenotypes(in);
    ASSERT_EQ(coded.size(), expected.size());
    for (std::size_t i = 0; i < coded.size(); ++i)
      EXPECT_EQ(coded[i].codes, expected[i].codes) << "individual " << i + 1;
    for (int l = 0; l < nloci; ++l) {
      for (std::size_t a = 0; a < seen[l].size(); ++a) {
        EXPECT_EQ(names.code(l, seen[l][a]), static_cast<int>(a));
        EXPECT_EQ(names.name(l, static_cast<int>(a)), std::to_string(seen[l][a]));
      }
      // The code one past the last size belongs to the unseen allele; at a locus where no size was
      // drawn that is code 0.
      EXPECT_EQ(names.name(l, static_cast<int>(seen[l].size())), "unseen");
      // Sizes are drawn from 1 to 400, so 1000 is absent at every locus and must give -1.
      EXPECT_EQ(names.code(l, 1000), -1);
    }
  }
}

TEST(GenotypeForms, CodesAboveASignedByteSurvive) {
  // Sizes 1 ... 255 at one locus: the largest codes are 254, beyond the signed byte codes once
  // were.
  std::string text;
  // Consecutive sizes go in pairs, 1/2, 3/4 and so on to 253/254; 256 would pass the limit, so the
  // 128th line is 255/255.
  for (int a = 1; a <= 255; a += 2)
    text += std::to_string(a) + "/" + std::to_string(a + 1 <= 255 ? a + 1 : a) + "\n";
  const genotypefile f = readfile(text);
  std::vector<std::vector<long>> sizes;
  collectsizes(f, sizes);
  ASSERT_EQ(sizes[0].size(), 255u);
  const std::vector<genotype> d = numbergenotypes(f, allelenames(sizes));
  EXPECT_EQ(d.back()(0, 0), 254);
  EXPECT_EQ(d[100](0, 1), 201);
  EXPECT_EQ(nalleles(d), std::vector<int>{255});
}

TEST(NamedFrequencies, ReadNamesAndFrequenciesPerLine) {
  EXPECT_TRUE(namesalleles("# comment\n\n  172:0.5 180:0.5\n"));
  EXPECT_TRUE(namesalleles("A:1\n"));
  // The first line with content decides: here it is positional, so the named line after it does
  // not count.
  EXPECT_FALSE(namesalleles("0.5 0.5\n172:1\n"));
  EXPECT_FALSE(namesalleles("# 172:1\n"));
  EXPECT_FALSE(namesalleles(""));

  const namedfrequencies nf =
      readnamedfrequencies("180:0.75 0172:0.25  # the first locus\n\n# a note\n\t90:1\r\n");
  EXPECT_EQ(nf.form, alleleform::numbers);
  ASSERT_EQ(nf.loci.size(), 2u);
  EXPECT_EQ(nf.loci[0].line, 1);
  EXPECT_EQ(nf.loci[0].named, (std::vector<std::pair<long, double>>{{180, 0.75}, {172, 0.25}}));
  EXPECT_EQ(nf.loci[1].line, 4);
  EXPECT_EQ(nf.loci[1].named, (std::vector<std::pair<long, double>>{{90, 1.0}}));

  const namedfrequencies letters = readnamedfrequencies("B:0.5 A:0.5\nC:1\n");
  EXPECT_EQ(letters.form, alleleform::letters);
  EXPECT_EQ(letters.loci[0].named, (std::vector<std::pair<long, double>>{{1, 0.5}, {0, 0.5}}));
  EXPECT_EQ(letters.loci[1].named, (std::vector<std::pair<long, double>>{{2, 1.0}}));
}

TEST(NamedFrequencies, MalformedLinesAreRefusedNamingLineAndLocus) {
  struct Case {
    const char* text;
    std::vector<std::string> mentions;
  } cases[] = {
      {"172:0.5 180:0.5\n172:0.2 172:0.8\n", {"line 2 (locus 2)", "allele 172 is named twice"}},
      {"172:0.2 0172:0.8\n", {"line 1 (locus 1)", "allele 0172 is named twice"}},
      {"A:0.5 A:0.5\n", {"allele A is named twice"}},
      {"172:0.5 0.5\n", {"line 1 (locus 1)", "\"0.5\" is not an allele and its frequency"}},
      {"172:0.5:1\n", {"\"172:0.5:1\" is not an allele and its frequency"}},
      {"17a:1\n", {"the allele name \"17a\" is neither a whole number nor a letter"}},
      {"AB:1\n", {"\"AB\" is neither"}},
      {"A:0.5 172:0.5\n", {"allele 172 is named by a number", "by letters"}},
      {"A:1\n\n172:1\n", {"line 3 (locus 2)", "named by a number"}},
      {"0:1\n", {"the allele 0 stands for a missing allele"}},
      {"000:1\n", {"the allele 0 stands for a missing allele"}},
      {"1234567890:1\n", {"more than 9 digits"}},
      {"172:-0.5 180:1.5\n", {"the frequency -0.5 of allele 172 is negative"}},
      {"172:x 180:1\n", {"the frequency \"x\" of allele 172 is not a number"}},
      {"172: 180:1\n", {"the frequency \"\" of allele 172 is not a number"}},
      {"172:0.5 180:0.4\n", {"line 1 (locus 1): the frequencies sum to 0.9, not one"}},
      {"172:0.5 180:0.50000002\n", {"sum to 1.00000002, not one"}},
  };
  for (const Case& c : cases)
    expectrefusal(c.text, c.mentions, [&] { readnamedfrequencies(c.text); });
  // The sum 1.00000001 is within the tolerance, while the last case of the table, 1.00000002, is
  // beyond it.
  EXPECT_NO_THROW(readnamedfrequencies("172:0.5 180:0.50000001\n"));
}

TEST(NamedFrequencies, TheLogNamesTheSizesOfANumericRun) {
  std::istringstream in("0.25 0.25 0.5\n1\n");
  const popFreq pf(in);
  std::ostringstream letters, table;
  writefrequencies(letters, pf, allelenames());
  table << pf;
  EXPECT_EQ(letters.str(), table.str());
  std::ostringstream numbers;
  // The first locus has three frequencies but two names, so the third is written as unseen.
  writefrequencies(numbers, pf, allelenames({{172, 180}, {90}}));
  EXPECT_EQ(numbers.str(), "172:0.25 180:0.25 unseen:0.5\n90:1\n");
}
