// Founder probability of a root: the probability of the data below a root whose genotype is drawn
// from a population with selfing rate s.
//
// The founder's ancestry is t >= 0 generations of selfing back to an outbred individual, with
// probability (1 - s) s^t; after t generations each locus is homozygous by descent with
// probability 1 - 2^-t, independently over loci, so with (U_l, V_l) the reduction of the root's
// table at locus l (Peel::UV) the founder probability is
//   sum_t (1 - s) s^t prod_l (V_l + 2^-t U_l).
#ifndef VARNOW_PEEL_SAMPSELFINGGENOTYPES_H
#define VARNOW_PEEL_SAMPSELFINGGENOTYPES_H

#include "data/popFreq.h"
#include "peel/probMap.h"

// Natural logarithm of the founder probability of the root table pv. Never underflows: the
// tables' scales enter as powers of two.
// @throw std::range_error (after a report on standard error) when the probability is not positive.
double lpsample(double self, const PeelVector& pv, const popFreq& pf);

// The founder probability itself (0 when it lies below the range of a double).
double psample(double self, const PeelVector& pv, const popFreq& pf);

#endif
