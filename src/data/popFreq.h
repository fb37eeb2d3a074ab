// Population allele frequencies, one vector per locus indexed by allele code.
//
// Invariants: p_ and alleles_ have nloci_ entries, p_[l] has alleles_[l] entries, and each locus
// sums to one (within 1e-8 when read from a file, exactly by construction from genotypes).
#ifndef VARNOW_DATA_POPFREQ_H
#define VARNOW_DATA_POPFREQ_H

#include <istream>
#include <ostream>
#include <vector>

#include "data/allelenames.h"
#include "data/genotype.h"

class popFreq {
 public:
  popFreq() = default;
  // Uniform frequencies over the alleles seen in d; with addone each locus gets one allele more.
  popFreq(const std::vector<genotype>& d, bool addone);
  // Reads the frequency file: one line per locus, the frequencies of A, B, C, ... in order.
  // @throw std::domain_error when a locus does not sum to one, holds a negative value, or holds
  //        a token that begins like a number but does not read as one.
  explicit popFreq(std::istream& in);
  // The frequencies p[l][a] of allele a at locus l, as given (a frequency file that names its
  // alleles is read and checked in data/allelenames.h).
  explicit popFreq(std::vector<std::vector<double>> p);

  int nloci() const { return nloci_; }
  int alleles(int l) const { return alleles_[l]; }
  const std::vector<int>& alleles() const { return alleles_; }
  const std::vector<double>& operator[](int l) const { return p_[l]; }
  double operator()(int l, int a) const { return p_[l][a]; }
  double& operator()(int l, int a) { return p_[l][a]; }

  // Null alleles. With them, the last allele of every locus is a null allele, one that never
  // amplifies: a genotype with one null copy reads as the homozygote of its other allele, the
  // null homozygote as missing (?/?). missing(l) is the rate at which a genotype of locus l reads
  // as missing for any other reason. The peel tables' leaves see the data through this
  // (peel/peeltables.h); everything else treats the null as one more allele of the locus.
  bool nulls() const { return !missing_.empty(); }
  int nullallele(int l) const { return alleles_[l] - 1; }
  double missing(int l) const { return missing_[l]; }
  double& missing(int l) { return missing_[l]; }
  // The alleles of locus l that amplify: all but the null allele, with null alleles; and their
  // total frequency, 1 - that of the null allele (1 without null alleles).
  int amplifying(int l) const { return nulls() ? alleles_[l] - 1 : alleles_[l]; }
  double amplifyingfrequency(int l) const { return nulls() ? 1 - p_[l][alleles_[l] - 1] : 1.0; }
  // These frequencies (of the alleles that amplify) with a null allele added to every locus:
  // locus l's frequencies times 1 - beta[l], then the null allele's beta[l]; missing[l] the
  // rate of other missing genotypes at locus l.
  popFreq withnulls(const std::vector<double>& beta, const std::vector<double>& missing) const;

 private:
  int nloci_ = 0;                       // number of loci
  std::vector<std::vector<double>> p_;  // p_[l][a]: frequency of allele a at locus l
  std::vector<int> alleles_;            // alleles_[l]: number of alleles at locus l
  std::vector<double> missing_;         // with null alleles: missing_[l]; empty without
};

std::ostream& operator<<(std::ostream& o, const popFreq& pf);

// Checks that the genotypes fit the frequencies: the same number of loci, and every allele code
// within 0 ... alleles(l) - 1 of its locus, or missing (-1).
// @throw std::domain_error naming the individual (its line in the data file), the locus (from 1)
//        and the allele (its letter, or its size when names are numeric).
//        An allele carried by an individual must have a frequency of at least
//        kMinCarriedFrequency.
void checkgenotypes(const std::vector<genotype>& d, const popFreq& pf);
void checkgenotypes(const std::vector<genotype>& d, const popFreq& pf, const allelenames& names);

// The smallest frequency of an allele that the sample carries: the likelihood of smaller ones
// underflows (2^-256, about 8.6e-78).
const double kMinCarriedFrequency = 0x1p-256;

// Most alleles a locus can have. Every peel table of a locus of A alleles holds A x A doubles
// (half a megabyte at 256 alleles), and a run keeps several tables per individual and ancestor.
const int kMaxAlleles = 256;

// Checks that every locus has at most kMaxAlleles alleles.
// @throw std::domain_error naming the locus (from 1) and its number of alleles.
void checkfrequencies(const popFreq& pf);

#endif
