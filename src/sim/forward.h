// Forward simulation of a partially selfing population, and what a sample of it looks like to
// varnow.
//
// The population is a Wright-Fisher population of N hermaphrodites with non-overlapping
// generations 0 ... G. The founders (generation 0) carry genes drawn independently from the start
// frequencies: Hardy-Weinberg proportions, no linkage disequilibrium. Each individual of a later
// generation draws its first parent uniformly among the N individuals of the generation before;
// with probability s it is selfed (both gametes from the first parent), otherwise outcrossed, and
// its second parent is drawn uniformly among all N as well. The second parent may therefore be
// the first one again (probability 1/N): an outcrossed individual's second gamete is a gamete of
// the population at large, which includes its first parent, as in varnow's model. A gamete carries
// at every locus one of its parent's two genes, each with probability 1/2, independently across
// loci (unlinked loci); copy 0 of a locus comes from the first parent, copy 1 from the second
// (a selfed individual: from the first again, by a second, independent meiosis). Every gene of
// the new generation then mutates with probability u to one of the K - 1 other alleles of its
// locus, uniformly (the K-allele model; a locus of one allele never mutates).
//
// The traced-parent genealogy. varnow follows the lineage of an outcrossed individual through one
// parent and takes its other gamete from the population at large; here that parent is the first
// parent, the one the individual was drawn from. So the lineage of every individual runs through
// its first parents, and for a sample of the last generation, at depth T (generations back):
//  - the number of trees is the number of distinct first-parent ancestors T generations back;
//  - the MROA groups gather the sampled individuals that share their most recent outcrossed
//    ancestor: walking up from an individual through first parents, the first outcrossed
//    individual met (the individual itself included), or the ancestor at depth T when every
//    individual below it is selfed. Ancestors at depth T count as roots whatever their own
//    status, as varnow's roots do. So each tree is a union of MROA groups.
// An individual's selfing generations are the selfed individuals in a row on its traced line,
// starting with itself: 0 for an outcrossed individual, t when it and its first parents over t
// generations were selfed and the next was outcrossed or a founder (founders count as outcrossed:
// they are in Hardy-Weinberg proportions). So it is at most G.
//
// Order of the random draws, all from the one generator passed in (the start frequencies, when
// drawn, come first, as in simulate.h):
//  1. the founders, individual by individual, locus by locus, copy 0 then copy 1: one allele draw
//     (one uniform) each;
//  2. generation by generation, g = 1 ... G:
//     a. individual by individual: one uniform for its status (selfed when below s), one
//        uniform integer 0 ... N-1 for its first parent and, when outcrossed, one for its second;
//        then locus by locus one bit for copy 0 (which gene of the first parent) and one for copy
//        1 (which gene of its parent). Bits are taken lowest first from 16-bit words, each one
//        uniform integer 0 ... 65535; a word partly used carries over to the next individual and
//        generation;
//     b. only when u > 0, over the new generation's genes in the order individual, locus, copy:
//        the number of genes before the next one that mutates is one geometric variate (one
//        uniform, by inversion), and a mutating gene of a locus of K >= 2 alleles draws its new
//        allele by one uniform integer 0 ... K-2; the variate that passes the end of the
//        generation is dropped;
//  3. the sample of n: the i-th individual (i = 0 ... n-1) is one uniform integer 0 ... N-1-i,
//     a partial Fisher-Yates shuffle of the last generation.
// So a seed and the settings fix every output.
#ifndef VARNOW_SIM_FORWARD_H
#define VARNOW_SIM_FORWARD_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "data/genotype.h"
#include "prob/random.h"
#include "sim/simsettings.h"
#include "sim/simulate.h"

namespace varnow::sim {

// Largest number of genes (2 N loci) of one generation.
constexpr long long kMaxForwardGenes = 200000000;

struct ForwardModel {
  double s = 0.5;  // selfing rate
  int N = 100;     // individuals per generation
  int G = 100;     // generations after the founders
  double u = 0;    // mutation rate per gene and generation
};

// The parents, in the generation before, of each individual of one generation.
struct Parents {
  std::vector<int> first;        // the traced parent
  std::vector<int> second;       // the other parent; equal to first for a selfed individual
  std::vector<char> outcrossed;  // 1 outcrossed, 0 selfed
};

// One generation of the population.
struct Generation {
  int loci = 0;
  std::vector<gtype> genes;   // genes[2 (i loci + l) + c]: copy c at locus l of individual i
  Parents parents;            // empty for the founders
  std::vector<int> selfings;  // selfing generations of each individual

  int individuals() const { return static_cast<int>(selfings.size()); }
  genotype individual(int i) const;
};

struct ForwardRun {
  std::vector<int> alleles;  // K at each locus
  Generation last;           // generation G
  // recent[t]: the parents of generation G - t, for t = 0 ... min(G, kMaxT) - 1.
  std::vector<Parents> recent;
  std::vector<int> sample;  // the sampled individuals of generation G, in data order
};

// Called with each generation g = 0 ... G once it is complete (mutations included).
typedef std::function<void(int g, const Generation& gen)> GenerationObserver;

// A population run forward from founders drawn from start (one locus per entry, K alleles each)
// and a sample of n of its last generation; watch, when given, sees every generation.
// @throw std::invalid_argument for N, G or n out of range (1 <= n <= N), s or u outside 0 ... 1,
//        no loci, or a locus without alleles or with more than 26;
//        std::domain_error when one generation would hold more than kMaxForwardGenes genes.
ForwardRun simulate_forward(const ForwardModel& m, int n, const Frequencies& start, rng& r,
                            const GenerationObserver& watch = GenerationObserver());

// Step 2b of the draws on the genes of one generation: each gene mutates with probability u to
// one of the other alleles of its locus (alleles[l] at locus l), uniformly.
void mutate(std::vector<gtype>& genes, const std::vector<int>& alleles, double u, rng& r);

// n different integers of 0 ... N-1 in the order drawn (step 3).
std::vector<int> draw_without_replacement(int n, int N, rng& r);

// The sample's traced-parent genealogy T generations deep, 1 <= T <= run.recent.size(), in the
// numbering of simulate.h: nodes at time 0 in data order, above by first appearance, so that
// tree_partition and mroa_partition give the true partitions at depth T.
Genealogy traced_genealogy(const ForwardRun& run, int T);

// The sample as varnow reads it. At each locus the alleles seen in the sample are recoded A, B,
// ... in the order of their codes in the population; the frequency line holds their frequencies
// among the 2N genes of the last generation and, when some allele of the population is not in the
// sample, one more allele for all of those together, so each line sums to one. That extra allele
// never occurs in the genotypes.
struct SampleData {
  std::vector<genotype> genotypes;  // recoded, in data order
  Frequencies frequencies;          // at sampling time, recoded
};
SampleData sample_data(const ForwardRun& run);

// What the forward truth file records besides the run.
struct ForwardHeader {
  ForwardModel model;
  unsigned long seed = 0;
  std::string start;  // how the start frequencies were made, one line of text
};

// The forward truth file: "key values" lines model (the word forward), s, N, G, n, loci, u, seed,
// start; selfings (each sampled individual's selfing generations, data order); T (the depths 1
// ... min(G, 16)); trees and groups (the number of trees and of MROA groups at each of those
// depths); then for each depth a line "partition T" and a line "MROA T", each followed by the
// partition with every number followed by a blank, as in varnow's .partition and .MROA files.
void write_forward_truth(std::ostream& o, const ForwardHeader& h, const ForwardRun& run);

}  // namespace varnow::sim

#endif
