// Small function objects and helpers shared by the forest and the run driver.
#ifndef VARNOW_DRIVER_UTILITYFUNCTIONALS_H
#define VARNOW_DRIVER_UTILITYFUNCTIONALS_H

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

// Acceptance counter of one kind of update.
class success_rate {
 public:
  success_rate& operator+=(bool accepted) {
    if (accepted) success += 1;
    trials += 1;
    return *this;
  }
  // The acceptance rate; 0 before the first trial.
  double operator()() const { return std::fabs(trials) < 0.0001 ? 0.0 : success / trials; }

 private:
  double success = 0;  // accepted proposals
  double trials = 0;   // proposals made
};

// Deletes the object a pointer points to; applied over lists of owned pointers.
struct DeleteObject {
  template <class T>
  void operator()(const T* ptr) const {
    delete ptr;
  }
};

// Keeps the first occurrence of each value, in input order.
template <class X>
void keep_first_copy(std::vector<X>& a) {
  a.erase(std::unique(a.begin(), a.end()), a.end());
  std::set<X> seen;
  typename std::vector<X>::iterator out = a.begin();
  for (typename std::vector<X>::iterator it = a.begin(); it != a.end(); ++it) {
    if (seen.insert(*it).second) *out++ = *it;
  }
  a.erase(out, a.end());
}

#endif
