/*
 * Builds output file names and writes what a run tells its user, to the log file and to the
 * console. Log messages pass through tofile, which raises write_error on the first failed write
 * and from then on skips the file without a word, so later messages can still reach standard
 * error. The progress display checks its stream in flush and raises the same error type, so a
 * caller can handle a lost log and a lost console alike.
 */
#include "driver/runlog.h"

#include <cerrno>
#include <cstring>
#include <iostream>

std::string stemLeafFilename(const std::string& stem, const char* leaf, char sep) {
  std::string name(stem);
  name += sep;
  name += leaf;
  return name;
}

std::string cannotopen(const std::string& what, const std::string& name) {
  return "cannot open " + what + " " + name + ": " + std::strerror(errno) + "\n";
}

void printvector(std::ostream& o, const std::vector<int>& values, bool newline,
                 const char* between) {
  for (int v : values)
    o << v << between;
  if (newline) o << "\n";
}

logger::logger(const char* filename, bool cerr_too) : usecerr(cerr_too) {
  if (!logfile.open(filename, true)) return;
  if (!logfile.trylock()) {
    lockedout = true;
    return;
  }
  logfile.empty();
}

void logger::tofile(const std::string& message) {
  if (failed) return;
  try {
    logfile.write(message);
  } catch (const write_error&) {
    failed = true;
    // The rethrow skips the echo in operator(), so the message is echoed here instead.
    if (usecerr) std::cerr << message;
    throw;
  }
}

void logger::operator()(const char* message) {
  tofile(message);
  if (usecerr) std::cerr << message;
}

void logger::operator()(const std::exception& e) {
  (*this)(std::string("error: ") + e.what());
}

void logger::fileonly(const std::string& message) {
  tofile(message);
}

void logger::close() {
  logfile.close();
}

progressBar::progressBar(std::ostream& o, const char* message, int length)
    : oo(o), len(length), finished(false), curr(-1) {
  oo << message << " [";
  flush();
}

progressBar::~progressBar() {
  // A display that cannot be written has been reported where it failed.
  if (finished || !oo) return;
  try {
    finish();
  } catch (const write_error&) {
  }
}

void progressBar::flush() {
  // A stream that failed before has left the reason of its failed write in errno.
  if (oo) {
    errno = 0;
    oo.flush();
  }
  if (!oo) throw write_error("standard output", errno);
}

void progressBar::update(int i) {
  // With len 50, step 12 gives 4.8, so position 4 and "20%"; step 15 gives position 6 and a dot.
  const int pos = static_cast<int>(static_cast<double>(i) * 20.0 / len);
  if (pos > curr) {
    curr = pos;
    if (pos % 4 == 0) {
      oo << pos * 5 << "%";
    } else {
      oo << ".";
    }
    flush();
  }
}

void progressBar::finish() {
  finished = true;
  // update has already printed "100%" if it reached position 20.
  if (curr < 20) oo << "100%";
  oo << "]\n";
  flush();
}

void progressBar::restart(const char* message, int length) {
  if (!finished) finish();
  len = length;
  curr = -1;
  oo << message << " [";
  flush();
}

void progressBar::abandon() {
  finished = true;
  oo << "]\n";
  flush();
}
