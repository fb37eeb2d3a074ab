// Genotype likelihoods: for each individual and locus, the likelihood of every genotype of the
// locus given what was sequenced, read from a genotype likelihood file (.gl, as varnow-convert
// --gl writes it from a VCF's PL field). They replace the genotype file's calls as the
// observations of the sample (peel/observation.h).
//
// The file. Lines starting with '#' are comments, and its first line is the marker
// "# varnow genotype likelihoods". Then one line per individual, in the order of the genotype
// file, each ending with "# <name>" (optional), holding one word per locus, separated by blanks:
// - phred-scaled likelihoods, comma-separated non-negative decimal numbers, of the genotypes over
//   the locus's first m alleles A, B, C, ... in VCF order (A/A, A/B, B/B, A/C, B/C, C/C, ...: the
//   genotype {j, k}, j <= k, at index k(k+1)/2 + j); their number m(m+1)/2 tells m. The likelihood
//   of a genotype is 10^(-PL/10), up to a factor common to the word, and a genotype over an allele
//   beyond the word's m alleles has likelihood 0. A word of equal values (what a sample without
//   reads gets, such as 0,0,0) tells nothing of the genotype and is read as no data;
// - a genotype as in a letter genotype file (A/B: a certain call; ?/?, A/? or ?/A: no data).
#ifndef VARNOW_DATA_LIKELIHOODS_H
#define VARNOW_DATA_LIKELIHOODS_H

#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"

// The first line of every genotype likelihood file.
extern const char* const kLikelihoodMarker;

// One individual's likelihoods, locus by locus: at a locus either none (its genotype's codes, a
// certain call or missing, are the observation) or the likelihoods of the genotypes over the
// locus's first m alleles, in VCF order, scaled so that the largest is 1.
class genotypelikelihoods {
 public:
  genotypelikelihoods() : offset_(1, 0) {}

  int nloci() const { return static_cast<int>(alleles_.size()); }
  // m, the alleles the locus's likelihoods are over; 0 when it has none.
  int alleles(int l) const { return alleles_[l]; }
  // The likelihood of the genotype {i, j} at a locus with likelihoods: 0 when i or j is not
  // among its m alleles.
  double operator()(int l, int i, int j) const {
    if (i > j) std::swap(i, j);
    if (i < 0 || j >= alleles_[l]) return 0.0;
    return values_[offset_[l] + static_cast<std::size_t>(j) * (j + 1) / 2 + i];
  }
  // The file's line of this individual.
  int line() const { return line_; }

  // Appends the next locus: m alleles and their m(m+1)/2 likelihoods, or m = 0 and none.
  void append(int m, const double* values);
  void line(int l) { line_ = l; }

 private:
  std::vector<std::uint16_t> alleles_;  // m of each locus
  std::vector<std::size_t> offset_;     // where each locus's likelihoods start in values_
  std::vector<double> values_;          // the likelihoods, locus after locus
  int line_ = 0;
};

// What the file gave, word by word.
struct likelihoodcounts {
  std::size_t likelihoods = 0;  // words of likelihoods
  std::size_t calls = 0;        // certain calls
  std::size_t missing = 0;      // no data (?/?, or likelihoods all equal)
};

// The observations of a sample as a genotype likelihood file gives them.
struct likelihoodfile {
  // Individual by individual, in file order: the codes of each locus's call word, or of the most
  // likely genotype of a word of likelihoods (the first in VCF order among equals), or missing;
  // and the likelihoods (always there, holding the individual's line of the file).
  std::vector<genotype> observations;
  likelihoodcounts counts;
};

// Reads a genotype likelihood file for the n individuals at nloci loci of a letter genotype file;
// names[i] is individual i's name there, or empty.
// @throw std::domain_error naming the line and locus: no marker, a word that is neither a
//        genotype nor a list of likelihoods (a value that is not a non-negative decimal number, a
//        number of values that is not m(m+1)/2, more than 26 alleles), a line of another number
//        of loci, another number of individuals than n, or a name that differs from the genotype
//        file's.
likelihoodfile readlikelihoods(std::istream& in, std::size_t n, int nloci,
                               const std::vector<std::string>& names);

// Checks the observations of a likelihood file against the frequencies (those of the alleles that
// amplify, with null alleles): every allele of a call must have a frequency of at least
// kMinCarriedFrequency, a word of likelihoods must be over no more alleles than its locus has, and
// some genotype of positive likelihood must be of such alleles.
// @throw std::domain_error naming the line (individual) and locus.
void checklikelihoods(const std::vector<genotype>& observations, const popFreq& pf);

// Starting frequencies for unknown frequencies from the observations d (calls, and likelihoods
// where d has them), over the alleles of alleles: at each locus the maximum-likelihood estimate
// under Hardy-Weinberg proportions (by expectation-maximisation: each individual's genotype
// weighted by its likelihood times the genotype's probability under the current estimate; calls
// are certain, missing observations say nothing), then one copy of every allele added, so that
// every allele (the unseen one too) starts with a positive frequency.
popFreq estimatedfrequencies(const popFreq& alleles, const std::vector<genotype>& d);

// The names of the individuals of a genotype file: for each of its first n lines, the text of
// the comment that ends it ("A/B C/C  # pond1-01" names pond1-01), blanks at either end removed;
// empty when the line has none.
std::vector<std::string> genotypenames(std::istream& in, std::size_t n);

#endif
