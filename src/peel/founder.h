// Founder probability of a root: the probability of the data below a root whose genotype is drawn
// from a population with selfing rate s.
//
// The founder's ancestry is t >= 0 generations of selfing back to an outbred individual, with
// probability (1 - s) s^t; after t generations each locus is homozygous by descent with
// probability 1 - 2^-t, independently over loci, so with (U_l, V_l) the reduction of the root's
// table at locus l (Peel::UV) the founder probability is
//   sum_t (1 - s) s^t prod_l (V_l + 2^-t U_l).
#ifndef VARNOW_PEEL_FOUNDER_H
#define VARNOW_PEEL_FOUNDER_H

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "data/popFreq.h"
#include "peel/peeltables.h"
#include "prob/util.h"

// A number m 2^e, for values far outside the range of a double: founder probabilities of large
// trees and likelihood ratios of joins. Powers of two move between m and e without rounding;
// whoever computes such a number keeps m within [kRescaleBelow, 1 / kRescaleBelow] (or lets it
// be 0, infinite or not a number), so that a product of a few mantissas stays within range.
struct scaled {
  double m = 0;  // the mantissa
  long e = 0;    // the binary exponent

  // Moves m's binary exponent into e, leaving |m| in [1, 2); 0, infinite and not a number stay.
  void normalise() {
    if (m == 0 || !std::isfinite(m)) return;
    const int k = std::ilogb(m);
    m = std::ldexp(m, -k);
    e += k;
  }
  // The natural logarithm: minus infinity for 0, not a number for a negative number.
  double log() const { return std::log(m) + static_cast<double>(e) * M_LN2; }
  // The number as a double, correctly rounded (0 below the range, infinite above it).
  double value() const {
    if (e > -1000 && e < 1000) return m * pow2d(static_cast<int>(e));
    return std::ldexp(m, static_cast<int>(std::max(std::min(e, 4000L), -4000L)));
  }
};

// The founder probability of the root table pv.
// @throw std::range_error (after a report on standard error) when it is not positive.
scaled psamplescaled(double self, const PeelVector& pv, const popFreq& pf);

// Natural logarithm of the founder probability of the root table pv. Never underflows: the
// tables' scales enter as powers of two.
// @throw std::range_error (after a report on standard error) when the probability is not positive.
double lpsample(double self, const PeelVector& pv, const popFreq& pf);

// The founder probability itself (0 when it lies below the range of a double).
double psample(double self, const PeelVector& pv, const popFreq& pf);

// The log founder probability from the reductions (U_l, V_l) 2^scale[l] of each locus of a root's
// table, as Peel::UV gives them. Returns false, without a report, when the probability is not
// positive; a result that is not a number is passed on.
bool lfounder(double self, const double* U, const double* V, const int* scale, int nloci,
              double* logp);

// The same as a scaled number, for reductions stored with a stride (locus l at U[l * stride]) and
// the scale of locus l scale1[l] + scale2[l]. A locus with U = V = 0 (no genotype of the root fits
// the data there) sets *impossible and gives 0, which is then returned as a valid result.
bool founderscaled(double self, const double* U, const double* V, std::size_t stride,
                   const int* scale1, const int* scale2, int nloci, scaled* p, bool* impossible);

// The founder probabilities of four joined trees at once: lane i has the reductions
// U[l * stride + i], V[l * stride + i] with the scale scale1[l] + scale2[i * nloci + l]. The lanes
// share the number of directly summed terms (the largest any lane needs), so a lane's result
// depends on the lanes beside it by rounding only. status[i] is 0 when p[i] is the founder
// probability (positive, or not a number), 1 when no genotype of the root fits some locus
// (p[i] = 0), 2 when the result is not positive and the lane is to be evaluated by founderscaled.
// Returns false, with nothing written, for more than 64 loci or reductions near the ends of the
// range of a double: the lanes are then evaluated one by one.
bool founderscaled4(double self, const double* U, const double* V, std::size_t stride,
                    const int* scale1, const int* scale2, int nloci, scaled* p, int* status);

#endif
