// The founder probabilities of a batch of roots, and the one rule by which they are read.
//
// founderprobabilities evaluates many roots at once in a form that may lose a probability to
// rounding; it marks each result valid, impossible or not positive (founderStatus). Every reader
// goes through founderbatch, which applies the same rule to each: a valid result is the founder
// probability; an impossible root (no genotype of it fits the data at some locus) has probability
// 0; any other root is evaluated by the caller's straightforward computation of the same quantity
// (psamplescaled, lpsample, snode::lpjoin), which gives the probability where the batch's form
// lost it and reports one that is truly not positive.
#ifndef VARNOW_PEEL_FOUNDERBATCH_H
#define VARNOW_PEEL_FOUNDERBATCH_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "peel/founder.h"
#include "peel/founderseries.h"

class founderbatch {
 public:
  // The founder probabilities of count roots (founderprobabilities' arguments and layout).
  void evaluate(double self, const double* U, const double* V, std::size_t stride,
                const int* locusscale, const int* rootscale, int nloci, int count);

  // The working storage of the evaluations, for its owner's other founder computations.
  founderWorkspace& workspace() { return work_; }

  // Root j's founder probability; straightforward() computes it on its own.
  template <class F>
  scaled founder(std::size_t j, F straightforward) const {
    switch (status_[j]) {
      case founderStatus::valid:
        return p_[j];
      case founderStatus::impossible:
        return scaled{};
      default:
        return straightforward();
    }
  }
  // Its natural logarithm (minus infinity for 0); straightforward() computes that on its own.
  template <class F>
  double logfounder(std::size_t j, F straightforward) const {
    switch (status_[j]) {
      case founderStatus::valid:
        return p_[j].log();
      case founderStatus::impossible:
        return -HUGE_VAL;
      default:
        return straightforward();
    }
  }
  // The ratio of root j's founder probability to root's (that of the tree that j joins);
  // straightforward() computes the ratio on its own.
  template <class F>
  scaled ratio(std::size_t j, const scaled& root, F straightforward) const {
    switch (status_[j]) {
      case founderStatus::valid:
        return scaled{p_[j].m / root.m, p_[j].e - root.e};
      case founderStatus::impossible:
        return scaled{};
      default:
        return straightforward();
    }
  }

 private:
  std::vector<scaled> p_;              // the results
  std::vector<founderStatus> status_;  // and their status
  founderWorkspace work_;              // the working storage of the evaluations
};

#endif
