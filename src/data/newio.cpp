#include "data/newio.h"

#include <istream>

namespace {

const int kEOF = std::char_traits<char>::eof();

// Skips the rest of a comment line (at most 1999 characters and the line feed). Returns the line
// feed the comment stands for, or EOF when the comment is too long or '#' ends the input.
int skipcomment(std::istream& in) {
  char buf[2000];
  in.getline(buf, sizeof buf);
  if (in.fail()) return kEOF;
  return '\n';
}

}  // namespace

std::vector<std::string> readstringline(std::istream& in, int suggestedlength, char until) {
  std::vector<std::string> words;
  words.reserve(suggestedlength > 0 ? suggestedlength : 0);
  for (;;) {
    int ch = in.get();
    if (ch == '#') ch = skipcomment(in);
    if (ch != kEOF && ch != until && std::isspace(ch)) continue;
    if (ch != kEOF && (std::isdigit(ch) || std::isalpha(ch) || ch == '-' || ch == '+' ||
                       ch == '(' || ch == '?')) {
      in.putback(static_cast<char>(ch));
      std::string word;
      in >> word;
      words.push_back(word);
      continue;
    }
    return words;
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
    if (ch == c) return ch;
    if (ch == kEOF) return kEOF;
    if (!std::isspace(ch)) return ch;
  }
}
