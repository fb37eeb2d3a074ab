// The run's log, its console progress display and the names and lines of its output files.
#ifndef VARNOW_DRIVER_RUNLOG_H
#define VARNOW_DRIVER_RUNLOG_H

#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "data/outfile.h"

// stem, the separator and the leaf: "res", "log", '.' gives res.log.
std::string stemLeafFilename(const std::string& stem, const char* leaf, char sep);

// "cannot open ", what, name and the reason errno gives, ending its line.
std::string cannotopen(const std::string& what, const std::string& name);

// Writes every value followed by `between`, then a line end if newline is true.
void printvector(std::ostream& o, const std::vector<int>& values, bool newline,
                 const char* between);

// The run's log: every message goes to the log file (written at once) and, when usecerr is set,
// to standard error as well. No line end is ever added. The log is locked for as long as it is
// open, so that a second run with the same stem cannot write over a running one: it is opened
// without emptying it, locked, and only then emptied.
class logger {
 public:
  logger(const char* filename, bool usecerr);
  // A message that cannot be written to the log file still goes to standard error.
  // @throw write_error when the log file cannot be written; the log is then no longer writable.
  void operator()(const char* message);
  void operator()(const std::string& message) { (*this)(message.c_str()); }
  // "error: " and the exception's text.
  void operator()(const std::exception& e);
  // A message for the log file alone.
  // @throw write_error as above.
  void fileonly(const std::string& message);
  // Open, locked and emptied: ready for the run's messages.
  bool is_open() const { return logfile.is_open() && !lockedout; }
  // Another process holds the lock: a run with the same stem is running.
  bool locked() const { return lockedout; }
  // Open and no write has failed.
  bool writable() const { return is_open() && !failed; }
  // @throw write_error
  void close();

 private:
  void tofile(const std::string& message);

  outfile logfile;
  bool usecerr;
  bool lockedout = false;
  bool failed = false;
};

// Console progress display of one phase in 20 positions: a percentage at every fourth position
// and a dot at the others, as in "[0%...20%...40%...60%...80%...100%]".
class progressBar {
 public:
  progressBar(std::ostream& o, const char* message, int length);
  ~progressBar();
  progressBar(const progressBar&) = delete;
  progressBar& operator=(const progressBar&) = delete;
  // The display is checked after every flush.
  // @throw write_error naming standard output when it cannot be written.
  void update(int i);
  void finish();
  void restart(const char* message, int length);
  // Ends the display where it is, without its last mark: the phase stopped early.
  void abandon();

 private:
  void flush();

  std::ostream& oo;
  int len;        // number of steps of the phase
  bool finished;  // finish() has been called
  int curr;       // last position printed, -1 before the first
};

#endif
