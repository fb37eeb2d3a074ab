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

// Keeps a scaled number's mantissa within [kRescaleBelow, 1 / kRescaleBelow] (powers of two never
// round).
inline void keepinrange(scaled& a) {
  const double mag = std::fabs(a.m);
  if (mag < kRescaleBelow || mag > 1 / kRescaleBelow) a.normalise();
}

// A + B for scaled numbers, exact up to one rounding of the sum.
inline scaled add(const scaled& a, const scaled& b) {
  if (a.m == 0) return b;
  if (b.m == 0) return a;
  scaled r;
  if (a.e == b.e) {
    r.m = a.m + b.m;
    r.e = a.e;
  } else if (a.e > b.e) {
    r.m = a.m + std::ldexp(b.m, static_cast<int>(std::max(b.e - a.e, -2000L)));
    r.e = a.e;
  } else {
    r.m = std::ldexp(a.m, static_cast<int>(std::max(a.e - b.e, -2000L))) + b.m;
    r.e = b.e;
  }
  keepinrange(r);
  return r;
}

// Up to this many loci the founder probability multiplies out the polynomial prod_l (V_l + y U_l)
// in O(L^2) operations; beyond it the series of founderseries.h takes over, in O(L) and faster
// from here on.
constexpr int kPolynomialLoci = 64;

// The founder probability of the root table pv: 0 when no genotype of the root that a founder can
// have fits the data at some locus (only where an allele has frequency 0: a null allele at the
// point mass 0 of its prior, in a tree that needs the null).
// @throw std::range_error (after a report on standard error) when it is not positive otherwise
// (a table of zeros at some locus included).
scaled psamplescaled(double self, const PeelVector& pv, const popFreq& pf);

// Natural logarithm of the founder probability of the root table pv (minus infinity where
// psamplescaled is 0). Never underflows: the tables' scales enter as powers of two.
// @throw std::range_error (after a report on standard error) when the probability is not positive
// otherwise.
double lpsample(double self, const PeelVector& pv, const popFreq& pf);

// The founder probability itself (0 when it lies below the range of a double).
double psample(double self, const PeelVector& pv, const popFreq& pf);

// The status of one founder probability of a batch.
enum class founderStatus {
  valid,        // the result is the founder probability (positive, or not a number)
  impossible,   // no genotype of the root fits the data at some locus: the probability is 0
  notpositive,  // the result is not positive: the caller evaluates the root by its
                // straightforward computation, which reports it
};

// The status of a founder probability p made by any form: impossible when no genotype fits,
// valid when positive (or not a number, which the caller's arithmetic carries), else notpositive.
inline founderStatus founderstatusof(const scaled& p, bool impossible) {
  if (impossible) return founderStatus::impossible;
  return p.m > 0 || std::isnan(p.m) ? founderStatus::valid : founderStatus::notpositive;
}

struct founderWorkspace;

// The founder probabilities of count roots from their reductions: root j has U[l * stride + j],
// V[l * stride + j] at locus l, scaled by 2^(locusscale[l] + rootscale[j * nloci + l])
// (locusscale, the part every root shares, may be null). Writes p[j] (0 for an impossible root)
// and status[j] for j < count; reports nothing. w holds the working storage.
//
// The roots are taken four at a time, side by side, where that form applies (up to 64 loci,
// reductions well inside the range of a double, s < 1); a root's result then depends on the
// roots beside it by rounding only. A root the four-lane form leaves, or finds not positive, is
// evaluated on its own.
void founderprobabilities(double self, const double* U, const double* V, std::size_t stride,
                          const int* locusscale, const int* rootscale, int nloci, int count,
                          scaled* p, founderStatus* status, founderWorkspace& w);

#endif
