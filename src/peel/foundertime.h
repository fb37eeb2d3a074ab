// The past selfing generations of a founder given the data below it.
//
// A root of the forest is a founder whose ancestry is t >= 0 generations of selfing back to an
// outbred individual, with prior probability (1 - s) s^t; with (U_l, V_l) the reduction of the
// root's table at locus l (Peel::UV), the data below the root have probability
// prod_l (V_l + 2^-t U_l) given t (the founder probability, peel/founder.h, is the sum over t).
// So given the root, t has the posterior
//   P(t | root) proportional to s^t prod_l (V_l + 2^-t U_l),
// an infinite series whose terms become geometric: once 2^-t |U_l| is negligible beside V_l at
// every locus with V_l > 0, each further term is the last times r = s 2^-z, z the number of loci
// with V_l = 0 (a locus whose data cannot be homozygous by descent). The terms are kept exactly up
// to that point and the tail is the geometric series itself, so nothing is cut off.
#ifndef VARNOW_PEEL_FOUNDERTIME_H
#define VARNOW_PEEL_FOUNDERTIME_H

#include <cstddef>
#include <vector>

#include "prob/random.h"

class foundertime {
 public:
  // The posterior of t given the reductions U[l], V[l] of the root's table at each locus (each
  // locus's pair may carry a scale of its own: only the ratio U_l / V_l counts) and the selfing
  // rate s, 0 <= s < 1.
  // @throw std::domain_error when s is outside [0, 1) or a locus has probability 0 for every t.
  foundertime(const std::vector<double>& U, const std::vector<double>& V, double s);

  // P(t | root).
  double probability(long t) const;
  // P(t >= k | root).
  double tail(long k) const;
  // E(t | root).
  double mean() const;
  // A draw of t from its posterior: one uniform, and a second one when t falls in the tail.
  long draw(rng& r) const;

 private:
  std::vector<double> p_;  // P(t | root) for t = 0 ... first_ - 1
  long first_ = 0;         // t from which P(t + 1) = P(t) r
  double pfirst_ = 0;      // P(first_ | root)
  double r_ = 0;           // the ratio of the geometric tail
};

#endif
