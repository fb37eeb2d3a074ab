// Internal errors: a check that can fail only when the program itself is wrong, never because of
// its input.
//
// Such a failure is reported differently from an input error: not as a message about the user's
// files and settings (status 1) but as a fault to be reported to the developers (status 2), with
// the place in the source where the check failed.
#ifndef VARNOW_PROB_INTERNALERROR_H
#define VARNOW_PROB_INTERNALERROR_H

#include <stdexcept>
#include <string>

// A failed internal check. It is a std::logic_error, as a broken precondition is, but a type of
// its own: the input errors (std::domain_error, options_exception) are logic_errors too, and an
// entry point catches this type first so that the two are never mistaken for each other.
// what() is the description followed by " (<file>:<line>)", the file named from its src/ folder.
class internal_error : public std::logic_error {
 public:
  internal_error(const std::string& what, const char* file, int line)
      : std::logic_error(what + " (" + fromsrc(file) + ":" + std::to_string(line) + ")") {}

 private:
  // The compiler names the file as it was given, often a path of the machine that built it.
  static std::string fromsrc(const char* file) {
    const std::string path(file);
    const std::string::size_type at = path.rfind("src/");
    return at == std::string::npos ? path : path.substr(at);
  }
};

// Throws internal_error when cond is false. what (a string expression) is evaluated only then, so
// it may compose a message at no cost to the check.
#define VARNOW_CHECK(cond, what)                                 \
  do {                                                           \
    if (!(cond)) throw internal_error(what, __FILE__, __LINE__); \
  } while (false)

#endif
