// Simulation of genotype data under the model that varnow samples from.
//
// Backwards in time, every individual of the sample and every ancestor below generation T is
// selfed (probability s) or outcrossed (1 - s) and traces its lineage to one parent drawn
// uniformly among the N individuals of the previous generation; lineages that draw the same
// parent merge. The individuals reached at generation T are the founders: each has t >= 0 past
// generations of selfing with probability (1 - s) s^t, and each of its loci is identical by
// descent (one allele drawn from the frequencies, twice) with probability 1 - 2^-t, otherwise two
// independent alleles. Forwards again, a selfed child takes two independent random copies of its
// parent's alleles; an outcrossed child takes one random copy and one allele drawn from the
// frequencies.
//
// Order of the random draws, all from the one generator passed in:
//  1. only for drawn frequencies: locus by locus, allele by allele, one gamma(1, 1) variate each,
//     normalised per locus (a flat Dirichlet);
//  2. the genealogy: for t = 0 ... T-1, for each node at time t in index order, one uniform for
//     its status (selfed when below s), then one uniform integer 0 ... N-1 for its parent;
//  3. the founders, in index order: one uniform for the past selfing generations t (inversion
//     of the geometric law), then per locus one uniform for identity by descent (when below
//     1 - 2^-t) and one allele draw (identical by descent) or two (copy 0, then copy 1);
//  4. passing genes down: for t = T-1 down to 0, each node at time t in index order, locus by
//     locus: copy 0 is a copy of the parent's allele chosen by one uniform integer 0 ... 1; copy
//     1 is chosen the same way (selfed) or is one allele draw (outcrossed).
// An allele draw is one uniform. So a seed and the settings fix every output.
#ifndef VARNOW_SIM_SIMULATE_H
#define VARNOW_SIM_SIMULATE_H

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "data/genotype.h"
#include "prob/random.h"

namespace varnow::sim {

// q[l][a]: frequency of allele a (letter 'A' + a) at locus l; each locus sums to one.
typedef std::vector<std::vector<double>> Frequencies;

// The recent ancestry of a sample. Nodes at each time t = 0 ... T are numbered from 0: at time 0
// in data order, at later times in the order in which their first descendant drew them.
//
// Invariants: parent[t] and outcrossed[t] have k_t entries for t < T; every parent[t][i] lies in
// 0 ... k_{t+1} - 1 and every node at time t + 1 is the parent of some node at time t, so
// k_0 = n >= k_1 >= ... >= k_T >= 1.
struct Genealogy {
  std::vector<std::vector<int>> parent;       // parent[t][i]: node at time t+1 above node i at t
  std::vector<std::vector<char>> outcrossed;  // outcrossed[t][i]: 1 outcrossed, 0 selfed
  int roots = 0;                              // k_T: founders at time T

  int T() const { return static_cast<int>(parent.size()); }
  // k_t: nodes at time t, 0 <= t <= T.
  int nodes(int t) const { return t < T() ? static_cast<int>(parent[t].size()) : roots; }
};

// A founder drawn from the founder model, with its past selfing generations (t); t is infinite
// when s = 1.
struct Founder {
  double selfings = 0;  // t
  genotype g;
};

// Flat Dirichlet frequencies: per locus, normalised gamma(1, 1) variates.
Frequencies dirichlet_frequencies(int loci, int alleles, rng& r);

// Frequencies of a frequency file in varnow's format.
// @throw std::domain_error when a locus does not sum to one, holds a negative value or more than
//        26 alleles, when there are no loci, or more than kMaxLoci.
Frequencies read_frequencies(std::istream& in);

// An allele drawn with probability q[a] / sum(q), by one uniform; an allele of frequency zero is
// never drawn. q must hold a positive entry.
int draw_allele(const std::vector<double>& q, rng& r);

// The genealogy of n sampled individuals T generations deep in a population of N.
Genealogy draw_genealogy(double s, int N, int T, int n, rng& r);

// One founder from the founder model.
Founder draw_founder(double s, const Frequencies& q, rng& r);

// A child of parent: two random copies of its alleles (selfed), or one copy and one allele drawn
// from the frequencies (outcrossed, written as copy 1).
genotype draw_child(const genotype& parent, bool outcrossed, const Frequencies& q, rng& r);

// For each sampled individual in data order, the 1-based number of its tree, numbered by first
// appearance.
std::vector<int> tree_partition(const Genealogy& g);

// For each sampled individual in data order, the 1-based number of the group sharing its most
// recent outcrossed ancestor (the first outcrossed node on the way up, the individual itself
// included, or the founder when there is none), numbered by first appearance.
std::vector<int> mroa_partition(const Genealogy& g);

struct Simulation {
  Genealogy genealogy;
  std::vector<Founder> founders;  // founders[i]: node i at time T
  std::vector<genotype> sample;   // the n sampled individuals in data order
};

// Steps 2 to 4 of the draws: genealogy, founders, genes passed down.
Simulation simulate(double s, int N, int T, int n, const Frequencies& q, rng& r);

// The frequencies with a null allele added to every locus: the others' scaled by 1 - beta[l],
// the null allele last with beta[l].
Frequencies with_nulls(const Frequencies& q, const std::vector<double>& beta);

// What a genotyper sees of the true genotypes, whose last allele at locus l is the null
// (code q[l].size() - 1 of the frequencies with_nulls made): one null copy reads as the
// homozygote of the other allele, two as missing (code -1). With missing rates (one per locus,
// or none), then each individual in data order, locus by locus, reads as missing with its
// locus's rate (one uniform each).
std::vector<genotype> observed(const std::vector<genotype>& truth, const Frequencies& withnulls,
                               const std::vector<double>& missing, rng& r);

// The genotype file: one line per individual, one word such as A/B per locus (?/? missing).
void write_genotypes(std::ostream& o, const std::vector<genotype>& sample);

// The frequency file: one line per locus; each value in the fewest digits that read back as the
// same double.
void write_frequencies(std::ostream& o, const Frequencies& q);

// What the truth file records besides the simulation.
struct TruthHeader {
  double s = 0;
  int N = 0;
  int T = 0;
  unsigned long seed = 0;
  std::string frequencies;  // how the frequencies were made, one line of text
};

// The truth file: one "key values" line each for s, N, T, n, loci, seed, frequencies, lineages
// (k_0 ... k_T), trees (k_T), partition and MROA (each number followed by a blank, as in varnow's
// .partition and .MROA files); then nulls and missing (one value per locus) when they were
// simulated (not empty).
void write_truth(std::ostream& o, const TruthHeader& h, const Simulation& sim,
                 const std::vector<double>& nulls = {}, const std::vector<double>& missing = {});

// x in the fewest significant digits (at most 17) that read back as x.
std::string shortest(double x);

}  // namespace varnow::sim

#endif
