// Wall-clock timer with whole-second resolution.
#ifndef VARNOW_DRIVER_CLOCK_H
#define VARNOW_DRIVER_CLOCK_H

#include <ctime>

class Clock {
 public:
  Clock() : start_time(std::time(nullptr)) {}
  // Seconds since construction.
  double elapsed() const { return std::difftime(std::time(nullptr), start_time); }

 private:
  std::time_t start_time;
};

#endif
