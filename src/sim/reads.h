// Sequencing reads of a simulated sample, the genotype likelihoods and calls they give, and the
// VCF that holds them.
//
// The read model: at each locus an individual has D reads, D ~ Poisson(depth), independently over
// individuals and loci. Each read shows one of the two genes of the true genotype, each with
// probability 1/2; with probability error (E) it shows instead one of the other alleles of the
// locus, uniformly (E/(K-1) each at a locus of K alleles; a locus of one allele reads true). So a
// read shows allele a with probability p_g(a) = (q(a | g0) + q(a | g1)) / 2, q(a | x) = 1 - E for
// a = x and E/(K-1) otherwise, and the reads of each allele are independent Poisson counts with
// means depth p_g(a), which is how they are drawn.
//
// The likelihood of genotype j/k is prod_a p_jk(a)^c_a over the read counts c; PL is
// -10 log10 of it relative to the best genotype, rounded to a whole number (a genotype the reads
// exclude, possible only with E = 0, gets kImpossiblePL). The call (GT) is the genotype of the
// largest likelihood, the first in VCF order when several share it (log likelihoods within a
// relative 1e-9, which only rounding tells apart), and ./. without reads, whose PL are all 0.
//
// The VCF: one record per locus on the contig "sim1" at POS 1000 l for locus l = 1, 2, ..., the
// alleles of the locus (its frequency line) as the bases A, C, G, T in that order (REF first; ALT
// "." at a locus of one allele), FORMAT GT:DP:AD:PL, samples ind1, ind2, ... in data order.
//
// Order of the random draws, all from the one generator passed in: locus by locus, individual by
// individual in data order, one Poisson variate per allele of the locus in allele order.
#ifndef VARNOW_SIM_READS_H
#define VARNOW_SIM_READS_H

#include <ostream>
#include <string>
#include <vector>

#include "data/genotype.h"
#include "prob/random.h"

namespace varnow::sim {

// Most alleles of a locus whose reads are simulated: the four bases.
constexpr int kMaxReadAlleles = 4;
// PL of a genotype the reads exclude: the largest a VCF's integers hold.
constexpr int kImpossiblePL = 2147483647;

struct ReadModel {
  double depth = 10;    // mean reads per individual and locus
  double error = 0.01;  // E: probability that a read shows another allele
};

// P(a read shows allele a | genotype a0/a1) for each allele a of a locus of K alleles.
std::vector<double> read_probabilities(int a0, int a1, int K, double error);

// The read counts of each allele of a locus of K alleles for one individual of genotype a0/a1.
std::vector<int> draw_reads(int a0, int a1, int K, const ReadModel& m, rng& r);

// The natural-log likelihood of every genotype j/k (j <= k, at index k(k+1)/2 + j) of the
// locus given the read counts of its K alleles.
std::vector<double> genotype_loglik(const std::vector<int>& counts, double error);

// PL from the log likelihoods (the best genotype 0).
std::vector<int> phred_likelihoods(const std::vector<double>& loglik);

// The index of the called genotype, or -1 without reads.
int called_genotype(const std::vector<double>& loglik, int depth);

// The genotype j/k at index i of VCF order.
std::pair<int, int> genotype_at(int index);

// The truth file's lines of the read model: "depth D" and "error E".
void write_read_truth(std::ostream& o, const ReadModel& m);

// Draws the reads of every individual at every locus (alleles[l] alleles at locus l) and writes
// the VCF: plain text, bgzip-compressed when the name ends in .gz or .bgz, BCF when it ends in
// .bcf.
// @throw std::runtime_error "cannot write <file>: ..." when the file cannot be written (the
// partial file is removed).
void write_reads_vcf(const std::string& file, const std::vector<genotype>& sample,
                     const std::vector<int>& alleles, const ReadModel& m, rng& r);

}  // namespace varnow::sim

#endif
