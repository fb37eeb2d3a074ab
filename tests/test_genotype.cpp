// Allele coding, genotypes and the genotype data file.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/genotype.h"
#include "data/newio.h"

namespace {

// "(c0,c1)" per locus, individuals separated by " | "; an individual without loci is "()".
std::string render(const std::vector<genotype>& d) {
  std::ostringstream o;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i > 0) o << " | ";
    if (d[i].nloci() == 0) o << "()";
    // The casts to int print each code as a number even if gtype is a character type, which a
    // stream would otherwise print as a character.
    for (unsigned l = 0; l < d[i].nloci(); ++l)
      o << "(" << int(d[i](l, 0)) << "," << int(d[i](l, 1)) << ")";
  }
  return o.str();
}

// Parses and renders in one go, so a case can state a whole data file and its result as two
// literals. An exception from the reader passes through to the test.
std::string read(const std::string& text) {
  std::istringstream in(text);
  return render(readgenotypes(in));
}

// Apart from '?', a code is the character's distance from 'A', with no check that it is a letter:
// 'a' gives 97 - 65 = 32 and '0' gives 48 - 65 = -17. By that rule '?' would give 63 - 65 = -2, so
// its -1 is a case of its own in both directions.
TEST(AlleleCode, LettersCountFromAAndQuestionMarkIsMissing) {
  struct Case {
    char letter;
    int code;
  };
  const Case cases[] = {{'A', 0}, {'B', 1}, {'Z', 25}, {'?', -1}, {'a', 32}, {'z', 57}, {'0', -17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter));
    // Going through gtype shows that the code survives the type it is stored in, the negative ones
    // included.
    EXPECT_EQ(static_cast<int>(static_cast<gtype>(asInteger(c.letter))), c.code);
    EXPECT_EQ(asAllele(c.code), c.letter);
    EXPECT_EQ(asAllele(static_cast<char>(c.code)), c.letter);
  }
}

TEST(Genotype, StoresTwoCodesPerLocusSideBySide) {
  EXPECT_EQ(genotype().nloci(), 0u);
  genotype g(3);
  ASSERT_EQ(g.nloci(), 3u);
  // A new genotype is all zeros, which reads as A/A at every locus and not as missing, whose code
  // is -1.
  EXPECT_EQ(g.codes, std::vector<gtype>(6, 0));
  g(1, 0) = 4;
  g(1, 1) = -1;
  g(2, 1) = 7;
  // Locus l holds places 2l and 2l + 1 of the flat vector: g(1, 1) is codes[3] and g(2, 1) is
  // codes[5].
  EXPECT_EQ(g.codes, (std::vector<gtype>{0, 0, 4, -1, 0, 7}));
  const genotype& cg = g;
  EXPECT_EQ(cg[1][0], 4);
  EXPECT_EQ(cg[1][1], -1);
  EXPECT_EQ(cg(2, 1), 7);
  // Indexing by locus gives access to the stored codes themselves, so a write through it is seen
  // by the call operator.
  g[0][1] = 2;
  EXPECT_EQ(g(0, 1), 2);
  genotype copy = g;
  copy(0, 0) = 9;
  EXPECT_EQ(g(0, 0), 0);
}

TEST(DataFile, ReadsOneIndividualPerLineUpToTheFirstLineWithoutWords) {
  struct Case {
    const char* text;
    const char* genotypes;
  };
  const std::string word31 = "A/B" + std::string(28, 'x');
  // The first line fixes the number of loci and is exempt from the rule that a line without words
  // ends the data. In "\nA/B C/D\nC/C\n\nD/D\n" it sets zero loci, the next two lines each still
  // add an individual, and the blank fourth line ends the reading before D/D.
  const Case cases[] = {
      {"A/B A/A\nB/B B/C\n", "(0,1)(0,0) | (1,1)(1,2)"},
      {"A/B A/A\nB/B B/C", "(0,1)(0,0) | (1,1)(1,2)"},
      {"A/B\tA/A\r\nB/B\t B/C \r\n", "(0,1)(0,0) | (1,1)(1,2)"},
      {"  A/B   A/A\n", "(0,1)(0,0)"},
      // The second character only separates; characters after the third are ignored.
      {"A-B A:B A/B AxB ABBA C/D/E/F\n", "(0,1)(0,1)(0,1)(0,1)(0,1)(2,3)"},
      {"A/? a/z 0/9 -/A +/B (/C\n", "(0,-1)(32,57)(-17,-8)(-20,0)(-22,1)(-25,2)"},
      {"A/B ?/C\n?/? A/?\n", "(0,1)(-1,2) | (-1,-1)(0,-1)"},
      // The data end at the first line without a word.
      {"A/A\nB/B\n\nC/C\n", "(0,0) | (1,1)"},
      {"A/A\nB/B\n \t \nC/C\n", "(0,0) | (1,1)"},
      {"A/A\nB/B\n# a note\nC/C\n", "(0,0) | (1,1)"},
      {"A/A\nB/B\n   # a note\nC/C\n", "(0,0) | (1,1)"},
      {"A/A # first\nB/B#second\nC/C\n", "(0,0) | (1,1) | (2,2)"},
      // Words beyond the first line's count are ignored.
      {"A/A\nB/B C/C D/D\nC/C\n", "(0,0) | (1,1) | (2,2)"},
      {"A/A\nB/B x\nC/C\n", "(0,0) | (1,1) | (2,2)"},
      // Empty input, or an empty first line: individuals without loci.
      {"", "()"},
      {"\n", "()"},
      {"\nA/B C/D\nC/C\n\nD/D\n", "() | () | ()"},
      {"# nothing\nA/B\n", "() | ()"},
  };
  for (const Case& c : cases) {
    // PrintToString escapes tabs and line ends, so the trace shows the text of the case on one
    // line.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(read(c.text), c.genotypes);
  }
}

// If a long word were split, its remainder would count as a further word and the first line would
// no longer have two loci.
TEST(DataFile, LongWordsAreReadWhole) {
  for (std::size_t length : {30u, 31u, 32u, 100u, 5000u}) {
    SCOPED_TRACE(length);
    const std::string word = "A/B" + std::string(length - 3, 'x');
    EXPECT_EQ(read(word + " C/D\nB/A " + word + "\n"), "(0,1)(2,3) | (1,0)(0,1)");
  }
}

// A line is read within a bound, so that a file without line ends does not fill the memory; a
// line just within it is read whole.
TEST(DataFile, ALineBeyondTheBoundIsRefused) {
  {
    // "A/B " takes 4 characters, so the line holds kMaxLineChars - 1, and exactly kMaxLineChars
    // with its line end.
    std::istringstream in("A/B " + std::string(kMaxLineChars - 5, 'x') + "\nB/B\n");
    const std::vector<std::string> words = readstringline(in, 1, '\n');
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[1].size(), kMaxLineChars - 5);
    EXPECT_EQ(readstringline(in, 1, '\n'), std::vector<std::string>{"B/B"});
  }
  // Blanks count towards the bound as well as words, and it applies whether the excess lies in a
  // later word, in blanks alone or in the first word.
  for (const std::string& line :
       {"A/B " + std::string(kMaxLineChars, 'x'), std::string(kMaxLineChars + 1, ' '),
        "A" + std::string(kMaxLineChars, 'x')}) {
    std::istringstream in(line + "\nB/B\n");
    try {
      readstringline(in, 1, '\n');
      ADD_FAILURE() << "a line of " << line.size() << " characters was read";
    } catch (const std::domain_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "a line holds more than 16777216 characters; is this a "
                "genotype file?");
    }
  }
}

TEST(DataFile, ACommentOfAnyLengthIsSkipped) {
  EXPECT_EQ(read("A/A # " + std::string(1990, 'c') + "\nB/B\n"), "(0,0) | (1,1)");
  EXPECT_EQ(read("A/A # " + std::string(300000, 'c') + "\nB/B\n"), "(0,0) | (1,1)");
  // A '#' as the very last character, with no text or line end after it, still closes the line.
  EXPECT_EQ(read("A/A\nB/B #"), "(0,0) | (1,1)");
}

TEST(DataFile, ShortLinesAndShortWordsAreRejectedNamingLineAndLocus) {
  struct Case {
    const char* text;
    std::vector<const char*> mentions;
  };
  // Lines and loci are counted from 1. A '*' cannot start a word, so it ends its line's words
  // early and leaves a locus unfilled; unlike '#', it makes the line an error even when no word
  // came before it.
  const Case cases[] = {
      {"A/B C/D E/F\nA/B C/D E/F\nA/B C/D\n", {"line 3", "2 loci", "3"}},
      {"A/B C/D\nA/B */C\nA/A B/B\n", {"line 2", "locus 2", "'*'"}},
      {"A/B C/D\n  */A B/B\n", {"line 2", "locus 1"}},
      {"A/B C/D\nA/B C/D\nA/B C/D\nA/B\n", {"line 4"}},
      {"A/ C/D\n", {"line 1", "locus 1", "\"A/\""}},
      {"A/B C/D\nA/B C\n", {"line 2", "locus 2", "\"C\""}},
      {"A/B C/D\nAB CD\n", {"line 2", "locus 1", "\"AB\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    std::istringstream in(c.text);
    try {
      readgenotypes(in);
      ADD_FAILURE() << "not rejected";
    } catch (const std::domain_error& e) {
      for (const char* m : c.mentions)
        EXPECT_NE(std::string(e.what()).find(m), std::string::npos) << m << " not in " << e.what();
    }
  }
}

TEST(DataFile, ANulByteIsNamedInTheRejection) {
  // The length 16 is passed because a string built from the literal alone would stop at the NUL
  // byte, after 12 characters.
  std::istringstream in(std::string("A/B C/D\nA/B \0/A\n", 16));
  try {
    readgenotypes(in);
    ADD_FAILURE() << "not rejected";
  } catch (const std::domain_error& e) {
    EXPECT_NE(std::string(e.what()).find("line 2, locus 2"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("the byte 0x00"), std::string::npos) << e.what();
  }
}

TEST(DataFile, ConvertingALineUsesOnlyItsFirstWords) {
  std::vector<std::string> words = {"A/B", "C-D", "E/F"};
  const genotype g = convertStringsGenotypes(words, 2);
  EXPECT_EQ(render({g}), "(0,1)(2,3)");
  // Fewer words than loci is an error, while the surplus third word above was simply left out.
  EXPECT_THROW(convertStringsGenotypes(words, 4), std::domain_error);
  std::vector<std::string> shortword = {"A/B", "C/"};
  EXPECT_THROW(convertStringsGenotypes(shortword, 2), std::domain_error);
}

TEST(DataFile, LineReaderStopsAtTheTerminatorOrAtACharacterThatStartsNoWord) {
  std::istringstream in("A/B (x) +1 -2\t9z\nnext line\n;rest of it\n");
  // The second argument does not limit the words: 2 returns five here, and 0 returns two below.
  EXPECT_EQ(readstringline(in, 2, '\n'),
            (std::vector<std::string>{"A/B", "(x)", "+1", "-2", "9z"}));
  EXPECT_EQ(readstringline(in, 0, '\n'), (std::vector<std::string>{"next", "line"}));
  // The stop character is consumed; the rest of its line is read as the next line.
  EXPECT_EQ(readstringline(in, 10, '\n'), std::vector<std::string>());
  EXPECT_EQ(readstringline(in, 10, '\n'), (std::vector<std::string>{"rest", "of", "it"}));
  // At the end of the input the result is empty too, just as for the line stopped by ';', so an
  // empty result alone does not tell the two apart.
  EXPECT_EQ(readstringline(in, 10, '\n'), std::vector<std::string>());

  // The terminator stops the line only where a word could begin.
  std::istringstream semi("a b;c ;d e");
  // The ';' inside "b;c" belongs to the word; the one after the blank stands where a word could
  // begin and ends the line.
  EXPECT_EQ(readstringline(semi, 1, ';'), (std::vector<std::string>{"a", "b;c"}));
  EXPECT_EQ(readstringline(semi, 1, ';'), (std::vector<std::string>{"d", "e"}));
}

TEST(Alleles, CountsTheDistinctCodesOfEachLocus) {
  struct Case {
    const char* text;
    std::vector<int> counts;
  };
  // Missing codes are not counted, so a locus with only '?' has 0. The count is of distinct codes,
  // not the highest one: D/D alone gives 1. Empty input is one individual without loci, hence no
  // counts.
  const Case cases[] = {
      {"A/B A/A\nB/B B/C\n", {2, 3}}, {"A/? B/B\nA/A B/B\n", {1, 1}},
      {"?/? B/B\n?/? C/B\n", {0, 2}}, {"A/B\nC/D\nD/A\n", {4}},
      {"D/D A/A\n", {1, 1}},          {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    std::istringstream in(c.text);
    EXPECT_EQ(nalleles(readgenotypes(in)), c.counts);
  }
}

}  // namespace
