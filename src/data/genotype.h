// Multilocus diploid genotypes and the genotype codes file.
//
// An allele is coded as its letter minus 'A' (A = 0, B = 1, ...); '?' is the missing code -1. A
// genotype keeps the two codes of locus i at positions 2i and 2i+1, in the order they were read.
// A locus genotype with a missing allele (A/?, ?/A, ?/?) is a missing observation of that locus.
#ifndef VARNOW_DATA_GENOTYPE_H
#define VARNOW_DATA_GENOTYPE_H

#include <istream>
#include <string>
#include <vector>

typedef signed char gtype;  // one allele code

char asInteger(char al);
char asAllele(char al);
char asAllele(int al);

class genotype {
 public:
  genotype() = default;
  explicit genotype(int nloci) : codes(2 * static_cast<std::size_t>(nloci), 0) {}

  unsigned nloci() const { return static_cast<unsigned>(codes.size() / 2); }
  gtype operator()(int locus, int copy) const { return codes[2 * locus + copy]; }
  gtype& operator()(int locus, int copy) { return codes[2 * locus + copy]; }
  // The pair of codes of a locus, side by side.
  const gtype* operator[](int locus) const { return &codes[2 * locus]; }
  gtype* operator[](int locus) { return &codes[2 * locus]; }

  std::vector<gtype> codes;  // two codes per locus
};

// Reads the genotype codes file: one individual per line, one word per locus. The number of loci
// is that of the first line; the codes end at the first line without a word.
// @throw std::domain_error naming the line and locus when a line has fewer loci than the first
//        line or a locus word is shorter than three characters.
std::vector<genotype> readgenotypes(std::istream& o);

// The first `loci` words of one line as a genotype: the first and third characters of each word.
// @throw std::domain_error when the line has fewer words or a word has fewer than three characters.
genotype convertStringsGenotypes(std::vector<std::string>& line, int loci);

// For each locus, the number of distinct alleles seen in d (missing alleles are not counted).
std::vector<int> nalleles(const std::vector<genotype>& d);

#endif
