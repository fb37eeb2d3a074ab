/*
 * Scans text input for words, for the next character that is not blank, and for the lines before
 * the first word. The readers that meet a '#' mostly hand it to skipcomment and go on as if they
 * had read the line feed. readstringline and the skip functions consume the character they stop
 * at, so a caller that needs it again must put it back.
 */
#include "data/newio.h"

#include <istream>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

const int kEOF = std::char_traits<char>::eof();

// Skips the rest of a comment line, of any length (a comment is never stored). Returns the line
// feed the comment stands for, or EOF when '#' ends the input.
int skipcomment(std::istream& in) {
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  // Only a '#' that is the very last character gives EOF; a comment with text but no line feed
  // gives '\n', and the next read then meets the end.
  return in.gcount() == 0 && in.eof() ? kEOF : '\n';
}

}  // namespace

std::vector<std::string> readstringline(std::istream& in, int suggestedlength, char until) {
  std::vector<std::string> words;
  words.reserve(suggestedlength > 0 ? suggestedlength : 0);
  std::size_t chars = 0;  // characters of the line read so far
  const auto toolong = [] {
    return std::domain_error("a line holds more than " + std::to_string(kMaxLineChars) +
                             " characters; is this a genotype file?");
  };
  for (;;) {
    int ch = in.get();
    if (++chars > kMaxLineChars) throw toolong();
    if (ch == '#') ch = skipcomment(in);
    // until is tested before the blanks, since a line feed is itself white space and would be
    // skipped.
    if (ch != kEOF && ch != until && std::isspace(ch)) continue;
    if (ch != kEOF && (std::isdigit(ch) || std::isalpha(ch) || ch == '-' || ch == '+' ||
                       ch == '(' || ch == '?')) {
      in.putback(static_cast<char>(ch));
      --chars;
      std::string word;
      // The extraction stops after width() characters, leaving the rest of a longer word.
      in.width(static_cast<std::streamsize>(kMaxLineChars - chars + 1));
      in >> word;
      chars += word.size();
      if (chars > kMaxLineChars) throw toolong();
      words.push_back(word);
      continue;
    }
    return words;
  }
}

void refuseotherencodings(std::istream& in) {
  const int ch = in.peek();
  const char* what = nullptr;
  if (ch == 0) {
    what = "holds a NUL byte: it is UTF-16 text or not text at all";
  } else if (ch == 0xFF || ch == 0xFE) {
    what = "begins with a UTF-16 byte-order mark: it is UTF-16 text";
  } else if (ch == 0xEF) {
    what = "begins with a UTF-8 byte-order mark";
  }
  if (what != nullptr) {
    throw std::domain_error(std::string("the file ") + what +
                            "; save it as plain text (ASCII or UTF-8 without a byte-order mark)");
  }
}

int skipspace(std::istream& in) {
  for (;;) {
    int ch = in.get();
    if (ch == '#') ch = skipcomment(in);
    if (ch == kEOF) return kEOF;
    if (!std::isspace(ch)) return ch;
  }
}

int skipblank(std::istream& in, char c) {
  for (;;) {
    int ch = in.get();
    if (ch == '#') ch = skipcomment(in);
    // Tested before the blanks, so that c may be a blank itself, such as '\n', which a comment
    // then also satisfies.
    if (ch == c) return ch;
    if (ch == kEOF) return kEOF;
    if (!std::isspace(ch)) return ch;
  }
}

long linesbeforeword(std::istream& in) {
  long passed = 0;
  bool comment = false;
  // Comments are tracked by a flag so that the line feed ending one is counted like the others: a
  // comment line and an empty line before the first word give 2. The word's first character is
  // consumed.
  for (int ch = in.get(); ch != kEOF; ch = in.get()) {
    if (ch == '\n') {
      ++passed;
      comment = false;
    } else if (ch == '#') {
      comment = true;
    } else if (!comment && !std::isspace(ch)) {
      return passed;
    }
  }
  return -1;
}
