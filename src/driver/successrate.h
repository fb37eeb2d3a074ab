// Acceptance counter of one kind of update, for the final report.
#ifndef VARNOW_DRIVER_SUCCESSRATE_H
#define VARNOW_DRIVER_SUCCESSRATE_H

#include <cmath>

class success_rate {
 public:
  success_rate& operator+=(bool accepted) {
    if (accepted) success += 1;
    trials += 1;
    return *this;
  }
  // Counts `accepted` of `tried` proposals.
  void add(int accepted, int tried) {
    success += accepted;
    trials += tried;
  }
  double accepted() const { return success; }
  double tried() const { return trials; }
  // The acceptance rate; 0 before the first trial.
  double operator()() const { return std::fabs(trials) < 0.0001 ? 0.0 : success / trials; }

 private:
  double success = 0;  // accepted proposals
  double trials = 0;   // proposals made
};

#endif
