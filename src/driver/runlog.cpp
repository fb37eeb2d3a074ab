#include "driver/runlog.h"

#include <iostream>

std::string stemLeafFilename(const std::string& stem, const char* leaf, char sep) {
  std::string name(stem);
  name += sep;
  name += leaf;
  return name;
}

void printvector(std::ostream& o, const std::vector<int>& values, bool newline,
                 const char* between) {
  for (int v : values)
    o << v << between;
  if (newline) o << "\n";
}

logger::logger(const char* filename, bool cerr_too)
    : logfile(filename, std::ios::out | std::ios::trunc), usecerr(cerr_too) {}

void logger::operator()(const char* message) {
  logfile << message;
  if (usecerr) std::cerr << message;
  logfile.flush();
}

void logger::fileonly(const std::string& message) {
  logfile << message;
  logfile.flush();
}

void logger::operator()(const std::exception& e) {
  logfile << "error: " << e.what();
  if (usecerr) std::cerr << "error: " << e.what();
  logfile.flush();
}

progressBar::progressBar(std::ostream& o, const char* message, int length)
    : oo(o), len(length), finished(false), curr(-1) {
  oo << message << " [";
  oo.flush();
}

progressBar::~progressBar() {
  if (!finished) finish();
}

void progressBar::update(int i) {
  const int pos = static_cast<int>(static_cast<double>(i) * 20.0 / len);
  if (pos > curr) {
    curr = pos;
    if (pos % 4 == 0) {
      oo << pos * 5 << "%";
    } else {
      oo << ".";
    }
    oo.flush();
  }
}

void progressBar::finish() {
  if (curr < 20) oo << "100%";
  oo << "]\n";
  oo.flush();
  finished = true;
}

void progressBar::restart(const char* message, int length) {
  if (!finished) finish();
  len = length;
  curr = -1;
  oo << message << " [";
  oo.flush();
}
