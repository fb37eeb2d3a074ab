// Text-reading helpers shared by the data readers and the prior parser.
#ifndef VARNOW_DATA_NEWIO_H
#define VARNOW_DATA_NEWIO_H

#include <cctype>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

// Most characters a line of a data file may hold (words, blanks and all): a device or file without
// line ends, such as /dev/zero, must not be read into memory without end.
const std::size_t kMaxLineChars = 1u << 24;
// Most numbers a line of a data file may hold.
const std::size_t kMaxLineValues = 1u << 24;

// The words of one line: words start with a digit, a letter, '-', '+' or '(' and run to the next
// white space; '#' starts a comment that ends the line. Reading stops at `until`, at the end of
// input or at any other character (which is consumed).
// @throw std::domain_error when the line holds more than kMaxLineChars characters.
std::vector<std::string> readstringline(std::istream& in, int suggestedlength, char until);

// Text in another encoding reads as no data at all, or as a word that cannot begin a line: refuses
// a file whose first byte (not consumed) begins a UTF-8 or UTF-16 byte-order mark or is a NUL.
// @throw std::domain_error saying what the file is and how to save it.
void refuseotherencodings(std::istream& in);

// Skips white space and '#' comments; returns the next character (consumed) or EOF (-1).
int skipspace(std::istream& in);

// Skips white space and '#' comments; returns the stop character c when met, the first other
// character (consumed) or EOF (-1).
int skipblank(std::istream& in, char c);

// Reads on from the stream's position to the first line that holds anything but blanks and a '#'
// comment, and stops there. Returns how many lines it passed over before that line, or -1 when no
// such line follows.
long linesbeforeword(std::istream& in);

// The numbers of one line. A number starts with a digit, '-' or '.'; any other character ends the
// line (and is consumed).
// @throw std::domain_error when a token that starts like a number does not read as one (naming
//        -inf and -nan as not finite), or the line holds more than kMaxLineValues numbers.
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
        // The extraction stops at the first letter of -inf or -nan.
        in.clear();
        std::string word;
        while (word.size() < 16 && std::isalpha(in.peek()))
          word += static_cast<char>(std::tolower(in.get()));
        if (ch == '-' && (word == "inf" || word == "infinity" || word == "nan")) {
          throw std::domain_error("the value -" + word + " is not a finite number");
        }
        throw std::domain_error("a value that begins like a number does not read as one");
      }
      if (values.size() == kMaxLineValues) {
        throw std::domain_error("the line holds more than " + std::to_string(kMaxLineValues) +
                                " numbers");
      }
      values.push_back(val);
      continue;
    }
    break;
  }
  return values;
}

#endif
