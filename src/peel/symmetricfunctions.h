// Elementary symmetric functions e_0 ... e_m of m values by Newton's identities.
#ifndef VARNOW_PEEL_SYMMETRICFUNCTIONS_H
#define VARNOW_PEEL_SYMMETRICFUNCTIONS_H

#include <vector>

class e_sym_func {
 public:
  explicit e_sym_func(const std::vector<double>& x);
  void calc(const std::vector<double>& x);
  double operator()(int k) const { return e_[k]; }

 private:
  int m;                   // the number of values
  std::vector<double> e_;  // e_[k]: the k-th elementary symmetric function, e_[0] = 1
};

#endif
