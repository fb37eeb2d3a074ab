// Text-reading helpers shared by the data readers and the prior parser.
#ifndef VARNOW_DATA_NEWIO_H
#define VARNOW_DATA_NEWIO_H

#include <cctype>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

// The words of one line: words start with a digit, a letter, '-', '+' or '(' and run to the next
// white space; '#' starts a comment that ends the line. Reading stops at `until`, at the end of
// input or at any other character (which is consumed).
std::vector<std::string> readstringline(std::istream& in, int suggestedlength, char until);

// Skips white space and '#' comments; returns the next character (consumed) or EOF (-1).
int skipspace(std::istream& in);

// Skips white space and '#' comments; returns the stop character c when met, the first other
// character (consumed) or EOF (-1).
int skipblank(std::istream& in, char c);

// The numbers of one line. A number starts with a digit, '-' or '.'; any other character ends the
// line (and is consumed).
// @throw std::domain_error when a token that starts like a number does not read as one.
template <class T>
std::vector<T> readvec(std::istream& in, char until, T /*dummy*/) {
  std::vector<T> values;
  for (;;) {
    const int ch = in.get();
    if (ch == std::char_traits<char>::eof()) break;
    if (ch != until && std::isspace(ch)) continue;
    if (std::isdigit(ch) || ch == '-' || ch == '.') {
      in.putback(static_cast<char>(ch));
      T val;
      if (!(in >> val)) {
        throw std::domain_error("a value that begins like a number does not read as one");
      }
      values.push_back(val);
      continue;
    }
    break;
  }
  return values;
}

#endif
