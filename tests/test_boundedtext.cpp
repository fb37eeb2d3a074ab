// The bounded text reader: line ends made one, and the bounds of bytes and lines met exactly.
#include <gtest/gtest.h>

#include <istream>
#include <sstream>
#include <string>

#include "data/boundedtext.h"
#include "data/genotype.h"
#include "data/newio.h"
#include "prob/random.h"

namespace {

// The text with each CR LF and each lone CR written as LF: the straightforward form.
std::string lfonly(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
  return out;
}

struct Read {
  std::string text;
  boundedtext::bound reached;
};

Read readall(const std::string& text, std::uintmax_t maxbytes, std::size_t maxlines) {
  std::istringstream source(text);
  boundedtext bounded(source.rdbuf(), maxbytes, maxlines);
  std::istream in(&bounded);
  std::string out;
  char c;
  while (in.get(c))
    out += c;
  return {out, bounded.reached()};
}

TEST(BoundedText, LineEndsOfEveryKindBecomeOneLineFeed) {
  // Random texts of letters and line ends, long enough to span several of the reader's buffers,
  // so that a CR LF pair is also cut between two of them.
  rng r(5);
  for (int t = 0; t < 20; ++t) {
    std::string text;
    const std::size_t length = 1 + r.rint(200000);
    const char pieces[] = {'a', 'b', ' ', '\r', '\n'};
    for (std::size_t i = 0; i < length; ++i)
      text += pieces[r.rint(5)];
    SCOPED_TRACE(length);
    const Read got = readall(text, kMaxDataFile, kMaxDataLines);
    EXPECT_EQ(got.reached, boundedtext::bound::none);
    EXPECT_EQ(got.text, lfonly(text));
  }
  EXPECT_EQ(readall("a\r\nb\rc\n\rd\r", 100, 100).text, "a\nb\nc\n\nd\n");
}

TEST(BoundedText, TheBoundsHoldExactly) {
  struct Case {
    std::string text;
    std::uintmax_t maxbytes;
    std::size_t maxlines;
    std::string read;
    boundedtext::bound reached;
  } cases[] = {
      {"abcd", 4, 9, "abcd", boundedtext::bound::none},
      {"abcde", 4, 9, "abcd", boundedtext::bound::bytes},
      {"", 0, 0, "", boundedtext::bound::none},
      {"a\nb\nc\n", 100, 3, "a\nb\nc\n", boundedtext::bound::none},
      {"a\nb\nc\nd", 100, 3, "a\nb\nc\nd", boundedtext::bound::none},
      {"a\nb\nc\nd\n", 100, 3, "a\nb\nc\nd", boundedtext::bound::lines},
      // A CR LF is one line end, and its two bytes count as two.
      {"a\r\nb\r\n", 100, 2, "a\nb\n", boundedtext::bound::none},
      {"a\r\nb\r\n", 5, 2, "a\nb\n", boundedtext::bound::bytes},
      {"a\rb\rc\r", 100, 2, "a\nb\nc", boundedtext::bound::lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " " + std::to_string(c.maxbytes) + " " +
                 std::to_string(c.maxlines));
    const Read got = readall(c.text, c.maxbytes, c.maxlines);
    EXPECT_EQ(got.text, c.read);
    EXPECT_EQ(got.reached, c.reached);
  }
}

// The genotype reader puts characters back as it reads; through the bounded reader it reads the
// same genotypes as from the text itself, also across the reader's buffers.
TEST(BoundedText, TheGenotypeReaderReadsThroughIt) {
  std::string text;
  for (int i = 0; i < 30000; ++i)
    text += i % 3 == 0   ? "A/B C/C A/A # comment\r\n"
            : i % 3 == 1 ? "B/B A/C B/A\r"
                         : "A/A B/C A/A\n";
  std::istringstream plain(lfonly(text));
  const std::vector<genotype> want = readgenotypes(plain);
  std::istringstream source(text);
  boundedtext bounded(source.rdbuf(), kMaxDataFile, kMaxDataLines);
  std::istream in(&bounded);
  const std::vector<genotype> got = readgenotypes(in);
  ASSERT_EQ(got.size(), 30000u);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].codes, want[i].codes) << i;
}

}  // namespace
