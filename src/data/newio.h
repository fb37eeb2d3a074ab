// Text-reading helpers shared by the data readers and the prior parser, and the run driver's
// console and log writers.
#ifndef VARNOW_DATA_NEWIO_H
#define VARNOW_DATA_NEWIO_H

#include <cctype>
#include <exception>
#include <fstream>
#include <istream>
#include <ostream>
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

// stem, the separator and the leaf: "res", "log", '.' gives res.log.
std::string stemLeafFilename(const std::string& stem, const char* leaf, char sep);

// Writes every value followed by `between`, then a line end if newline is true.
void printvector(std::ostream& o, const std::vector<int>& values, bool newline,
                 const char* between);

// The run's log: every message goes to the log file (flushed after each message) and, when
// usecerr is set, to standard error as well. No line end is ever added.
class logger {
 public:
  logger(const char* filename, bool usecerr);
  void operator()(const char* message);
  void operator()(const std::string& message) { (*this)(message.c_str()); }
  // "error: " and the exception's text.
  void operator()(const std::exception& e);
  bool is_open() const { return logfile.is_open(); }

 private:
  std::ofstream logfile;
  bool usecerr;
};

// Console progress display of one phase in 20 positions: a percentage at every fourth position
// and a dot at the others, as in "[0%...20%...40%...60%...80%...100%]".
class progressBar {
 public:
  progressBar(std::ostream& o, const char* message, int length);
  ~progressBar();
  progressBar(const progressBar&) = delete;
  progressBar& operator=(const progressBar&) = delete;
  void update(int i);
  void finish();
  void restart(const char* message, int length);

 private:
  std::ostream& oo;
  int len;        // number of steps of the phase
  bool finished;  // finish() has been called
  int curr;       // last position printed, -1 before the first
};

#endif
