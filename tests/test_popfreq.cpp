// Population allele frequencies: the frequency file, uniform frequencies from genotypes, the
// printed table and the check of genotypes against frequencies.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/genotype.h"
#include "data/newio.h"
#include "data/popFreq.h"
#include "support/testutil.h"

using testutil::parsegenotypes;

namespace {

// "a,b|c,d,e": the frequencies of each locus; also checks that the sizes agree.
std::string render(const popFreq& pf) {
  std::ostringstream o;
  EXPECT_EQ(static_cast<int>(pf.alleles().size()), pf.nloci());
  for (int l = 0; l < pf.nloci(); ++l) {
    if (l > 0) o << "|";
    EXPECT_EQ(static_cast<int>(pf[l].size()), pf.alleles(l));
    for (int a = 0; a < pf.alleles(l); ++a)
      o << (a > 0 ? "," : "") << pf(l, a);
  }
  return o.str();
}

// The frequencies read from text, or "! " and the message of the error.
std::string readfile(const std::string& text) {
  std::istringstream in(text);
  try {
    return render(popFreq(in));
  } catch (const std::domain_error& e) {
    return std::string("! ") + e.what();
  }
}

const char* const kSumError = "! error, sum of probabilities is not one in popFreq()";

TEST(FrequencyFile, OneLineOfFrequenciesPerLocus) {
  struct Case {
    const char* text;
    const char* result;
  };
  const Case cases[] = {
      {"0.5 0.5\n0.2 0.3 0.5\n", "0.5,0.5|0.2,0.3,0.5"},
      {"0.5 0.5\n0.2 0.3 0.5", "0.5,0.5|0.2,0.3,0.5"},
      {"0.5\t0.5\r\n1\r\n", "0.5,0.5|1"},
      {"  .25 2.5e-1 5E-1\n", "0.25,0.25,0.5"},
      {"", ""},
      {"\n\n  \n", ""},
      {"0.3 0.7\n", "0.3,0.7"},
      // Blank lines and comment lines between loci are skipped.
      {"# frequencies\n0.5 0.5\n\n   # second locus\n\t\n1\n", "0.5,0.5|1"},
      // A line that starts with anything but a number ends the reading.
      {"0.5 0.5\nx 1\n1\n", "0.5,0.5"},
      {"0.5 0.5\n+1\n1\n", "0.5,0.5"},
      // A comment after the numbers is read as the next locus line and so ends the reading.
      {"1 # one allele\n0.5 0.5\n", "1"},
      {"0.3 0.3\n", kSumError},
      {"0.5 0.5\n0.3 0.3 0.3\n", kSumError},
      {"0.5 0.5 0.5\n", kSumError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(readfile(c.text), c.result);
  }
}

TEST(FrequencyFile, ASumOffByAtMostOneInAHundredMillionIsAccepted) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"0.99999999\n", true},
      {"1.00000001\n", true},
      {"0.5 0.49999999\n", true},
      {"0.5 0.50000001\n", true},
      {"0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.09999999\n", true},
      {"0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.10000001\n", true},
      {"0.999999989\n", false},
      {"1.000000011\n", false},
      {"0.5 0.49999998\n", false},
      {"0.5 0.5000000101\n", false},
      {"0.5 0.5\n0.5 0.4999999\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string result = readfile(c.text);
    if (c.accepted) {
      EXPECT_NE(result.substr(0, 2), "! ") << result;
    } else {
      EXPECT_EQ(result, kSumError);
    }
  }
}

TEST(FrequencyFile, MalformedNumbersAndNegativeFrequenciesAreRejectedNamingTheLocus) {
  struct Case {
    const char* text;
    const char* locus;
  };
  const Case cases[] = {
      {"0.5 - 0.5\n", "locus 1"},     {"-\n", "locus 1"},
      {"0.5 . 0.5\n", "locus 1"},     {"1\n0.5 0.5\n.\n", "locus 3"},
      {"1\n0.5 -x 0.5\n", "locus 2"}, {"1.25 -0.25\n", "locus 1"},
      {"1\n-0.5 1.5\n", "locus 2"},   {"1\n0 1\n-0 1\n1.5 -0.5\n", "locus 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string result = readfile(c.text);
    EXPECT_EQ(result.substr(0, 2), "! ") << result;
    EXPECT_NE(result.find(c.locus), std::string::npos) << result;
  }
}

// Text in another encoding, NaN and infinities read as no number at all, so that the file seemed
// to end before them; they are refused saying what they are.
TEST(FrequencyFile, OtherEncodingsNaNAndInfinitiesAreRefusedSayingWhatTheyAre) {
  const std::string nul(1, '\0');
  struct Case {
    std::string text;
    const char* says;
  };
  const Case cases[] = {
      {"\xef\xbb\xbf"
       "0.5 0.5\n",
       "! the file begins with a UTF-8 byte-order mark"},
      {"\xff\xfe"
       "0" +
           nul + "." + nul + "5" + nul,
       "! the file begins with a UTF-16 byte-order"},
      {"\xfe\xff" + nul + "1", "! the file begins with a UTF-16 byte-order mark"},
      {"1" + nul + "\n" + nul, "! the file holds a NUL byte"},
      {"0.5 0.5\n" + nul + "1\n", "! the file holds a NUL byte"},
      {"nan\n", "! frequency line of locus 1: the frequency \"nan\" is not a finite number"},
      {"1\nNaN 1\n", "! frequency line of locus 2: the frequency \"NaN\""},
      {"1\ninfinity\n", "! frequency line of locus 2: the frequency \"infinity\""},
      {"1\n+inf\n", "! frequency line of locus 2: the frequency \"+inf\""},
      {"0.5 inf\n", "! frequency line of locus 1: the frequency \"inf\""},
      {"1\n1 -inf\n", "! frequency line of locus 2: the value -inf is not a finite number"},
      {"-nan\n", "! frequency line of locus 1: the value -nan is not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const std::string result = readfile(c.text);
    EXPECT_EQ(result.rfind(c.says, 0), 0u) << result;
  }
  // A byte-order mark only counts at the start, and a word that is no NaN or infinity still ends
  // the reading as before.
  EXPECT_EQ(readfile("0.5 0.5\n\xef\xbb\xbf"
                     "1\n"),
            "0.5,0.5");
  EXPECT_EQ(readfile("0.5 0.5\nnano 1\n"), "0.5,0.5");
  EXPECT_EQ(readfile("0.5 0.5\ninfo\n1\n"), "0.5,0.5");
  EXPECT_EQ(readfile("0.5 0.5 n 1\n"), "0.5,0.5|1");
}

TEST(FrequencyFile, LineReaderTakesTheNumbersUpToTheFirstOtherCharacter) {
  std::istringstream in("1 -2.5 .5\t3e2 x 4\n5 6\n");
  EXPECT_EQ(readvec<double>(in, '\n', 1.0), (std::vector<double>{1, -2.5, 0.5, 300}));
  EXPECT_EQ(readvec<double>(in, '\n', 1.0), (std::vector<double>{4}));
  EXPECT_EQ(readvec<double>(in, '\n', 1.0), (std::vector<double>{5, 6}));
  EXPECT_EQ(readvec<double>(in, '\n', 1.0), std::vector<double>());
}

TEST(FrequencyFile, SkipspaceSkipsWhiteSpaceAndComments) {
  std::istringstream in(" \t\r\n\v\f# a comment\n  #another\nx#");
  EXPECT_EQ(skipspace(in), 'x');
  EXPECT_EQ(skipspace(in), std::char_traits<char>::eof());
  std::istringstream longcomment("#" + std::string(250000, 'c') + "\n1\n");
  EXPECT_EQ(skipspace(longcomment), '1');
}

TEST(UniformFrequencies, EveryAlleleSeenGetsTheSameFrequency) {
  const std::vector<genotype> d = parsegenotypes("A/B A/A\nB/A A/A\n");
  EXPECT_EQ(render(popFreq(d, false)), "0.5,0.5|1");
  const popFreq plus(d, true);
  EXPECT_EQ(plus.alleles(), (std::vector<int>{3, 2}));
  for (int a = 0; a < 3; ++a)
    EXPECT_DOUBLE_EQ(plus(0, a), 1.0 / 3.0);
  EXPECT_EQ(plus[1], (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(popFreq().nloci(), 0);
}

TEST(UniformFrequencies, MissingAllelesAreNotCounted) {
  // Locus 2 is missing in everyone: it keeps a single allele and so says nothing.
  const std::vector<genotype> d = parsegenotypes("A/? ?/?\nB/B ?/?\n?/C ?/?\n");
  EXPECT_EQ(render(popFreq(d, false)), "0.333333,0.333333,0.333333|1");
  EXPECT_EQ(popFreq(d, true).alleles(), (std::vector<int>{4, 1}));
}

// With one allele added: the letters up to a locus's largest are its alleles, and the locus has
// at least one allele more than the sample shows. A locus whose letters leave no gap gets the next
// letter; unseen letters below the largest take its place.
TEST(UniformFrequencies, TheLettersUpToTheLargestAreTheAlleles) {
  struct Case {
    const char* data;
    int alleles;
  } cases[] = {
      {"A/B\n", 3},      {"A/A\n", 2},      {"B/B\n", 2},       {"A/C\n", 3},
      {"A/B\nD/D\n", 4}, {"A/C\nD/E\n", 5}, {"A/B\nZ/Z\n", 26}, {"Z/?\n", 26},
      {"E/F\nA/B\n", 6}, {"?/?\n", 1},      {"A/a\n", 3},       {"C/B\nB/A\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::vector<genotype> d = parsegenotypes(c.data);
    const popFreq pf(d, true);
    ASSERT_EQ(pf.nloci(), 1);
    EXPECT_EQ(pf.alleles(0), c.alleles);
    for (int a = 0; a < pf.alleles(0); ++a)
      EXPECT_DOUBLE_EQ(pf(0, a), 1.0 / c.alleles);
    // Every upper-case letter of the sample is an allele of the locus, and one is not seen.
    int seen = 0;
    for (int a = 0; a < pf.alleles(0); ++a) {
      bool here = false;
      for (const genotype& g : d)
        here = here || g(0, 0) == a || g(0, 1) == a;
      seen += here;
    }
    EXPECT_LT(seen, pf.alleles(0));
  }
}

TEST(UniformFrequencies, CopiesAreIndependent) {
  popFreq original(parsegenotypes("A/B\n"), false);
  popFreq copy = original;
  copy(0, 0) = 0.75;
  copy(0, 1) = 0.25;
  EXPECT_EQ(render(original), "0.5,0.5");
  EXPECT_EQ(render(copy), "0.75,0.25");
  original = copy;
  EXPECT_EQ(render(original), "0.75,0.25");
}

TEST(FrequencyTable, FieldsOfNineCharactersEachFollowedByABlank) {
  struct Case {
    const char* file;
    const char* table;
  };
  const Case cases[] = {
      {"0.5 0.25 0.25\n", "      0.5      0.25      0.25 \n"},
      {"0.5 0.25 0.25\n1\n", "      0.5      0.25      0.25 \n        1 \n"},
      {"0.333333333 0.666666667\n", " 0.333333  0.666667 \n"},
      {"0.9999999999 1e-10\n", "        1     1e-10 \n"},
      {"0.1234567 0.8765433\n", " 0.123457  0.876543 \n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::istringstream in(c.file);
    const popFreq pf(in);
    std::ostringstream o;
    o.precision(2);
    o << pf;
    EXPECT_EQ(o.str(), c.table);
    if (pf.nloci() > 0) {
      EXPECT_EQ(o.precision(), 6);
    }
  }
}

TEST(GenotypeCheck, EveryCodeMustBeAnAlleleOfItsLocus) {
  struct Case {
    const char* data;
    const char* freqs;
    std::vector<const char*> mentions;  // empty: the genotypes fit
  };
  const Case cases[] = {
      {"A/B C/A\nB/B A/D\n", "0.5 0.5\n0.25 0.25 0.25 0.25\n", {}},
      {"A/B\nA/C\n", "0.5 0.5\n", {"individual 2", "locus 1", "allele C"}},
      {"A/B\nA/?\n?/?\n", "0.5 0.5\n", {}},
      {"A/B\n?/C\n", "0.5 0.5\n", {"individual 2", "locus 1", "allele C"}},
      {"A/A B/A\n", "1\n1\n", {"individual 1", "locus 2", "allele B"}},
      {"A/A A/A\nA/A A/A\nA/A A/b\n", "1\n0.5 0.5\n", {"individual 3", "locus 2", "allele b"}},
      {"A/B C/D\n", "0.5 0.5\n", {"individual 1", "2 loci"}},
      {"A/B\n", "0.5 0.5\n1\n", {"individual 1", "have 2"}},
      // A carried allele far below 2^-256 cannot enter the likelihood; an uncarried one can.
      {"A/B\nB/B\n", "1e-200 1\n", {"individual 1", "locus 1", "allele A", "1e-200", "2^-256"}},
      {"B/B\nB/A\n", "1e-78 1\n", {"individual 2", "allele A", "below the smallest"}},
      {"A/B\nB/B\n", "1e-77 1\n", {}},
      {"B/B\nB/B\n", "1e-300 1\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    std::istringstream in(c.freqs);
    const popFreq pf(in);
    const std::vector<genotype> d = parsegenotypes(c.data);
    if (c.mentions.empty()) {
      EXPECT_NO_THROW(checkgenotypes(d, pf));
      continue;
    }
    try {
      checkgenotypes(d, pf);
      ADD_FAILURE() << "not rejected";
    } catch (const std::domain_error& e) {
      for (const char* m : c.mentions)
        EXPECT_NE(std::string(e.what()).find(m), std::string::npos) << m << " not in " << e.what();
    }
  }
}

}  // namespace
