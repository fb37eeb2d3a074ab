// The two kinds of error of the program, kept in two hierarchies that no handler can confuse.
//
// A user error is a fault of the input: a file, a line, a setting that the user can mend. It is
// one of the standard exception family (std::domain_error for bad values, options_exception,
// write_error and the readers' own types), reported as a message and exit status 1.
//
// An internal error is a check that can fail only when the program itself is wrong, never because
// of its input. It is reported as a fault for the developers (exit status 2) with the place in the
// source where the check failed. It is deliberately no std::exception: a handler that turns
// std::exception into a message about the user's input never catches it, and so needs no rethrow
// in front of it.
//
// Every folder may include this unit; it includes nothing of the program.
#ifndef VARNOW_CORE_ERRORS_H
#define VARNOW_CORE_ERRORS_H

#include <string>

// A failed internal check. what() is the description followed by " (<file>:<line>)", the file
// named from its src/ folder.
class internal_error {
 public:
  internal_error(const std::string& what, const char* file, int line);
  const char* what() const noexcept { return what_.c_str(); }

 private:
  std::string what_;
};

// Throws internal_error when cond is false. what (a string expression) is evaluated only then, so
// it may compose a message at no cost to the check.
#define VARNOW_CHECK(cond, what)                                 \
  do {                                                           \
    if (!(cond)) throw internal_error(what, __FILE__, __LINE__); \
  } while (false)

// The line that reports an internal error to the user: "internal error: <what>; please report
// this" and a line feed.
std::string internalerrormessage(const internal_error& e);

// The exit status of a run that ended in an internal error.
constexpr int kInternalErrorStatus = 2;

#endif
