// The run's log, its console progress display and the names and lines of its output files.
#ifndef VARNOW_DRIVER_RUNLOG_H
#define VARNOW_DRIVER_RUNLOG_H

#include <exception>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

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
  // The message into the log file only, for text that goes to standard output besides.
  void fileonly(const std::string& message);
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
