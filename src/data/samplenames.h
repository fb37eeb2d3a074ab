// What a genotype file says of its sample besides the genotypes: the name of each individual (the
// comment on its line, as varnow-convert writes it, or else its line number) and the names of the
// loci, from a comment line after the data of the form
//
//   # loci: Dd16 Dd4 Dd9
//
// (one name per locus, in file order, separated by blanks). The genotype reader ignores both: a
// comment ends a line, and the data end at the first line without a genotype, so a file with the
// line reads exactly as one without it.
#ifndef VARNOW_DATA_SAMPLENAMES_H
#define VARNOW_DATA_SAMPLENAMES_H

#include <istream>
#include <string>
#include <vector>

// The word that begins the comment line of the locus names, after "#" and blanks.
constexpr const char* kLocusNamesWord = "loci:";

struct samplenames {
  std::vector<std::string> individuals;  // in data order: the line's comment, or its line number
  std::vector<int> lines;                // the line of each individual
  std::vector<std::string> loci;         // in file order; empty when the file names none
  int nloci = 0;                         // the number of loci of the data
  // A "# loci:" line whose count of names is not the number of loci: ignored, and said here.
  std::string locusnote;
};

// Reads the names of a genotype file of either allele form, with its line structure
// (readgenotypelines in data/genotype.h).
// @throw std::domain_error as that reader, or for a file longer than kMaxNamesFile bytes.
samplenames readsamplenames(std::istream& in);

// The locus names line for a list of names: "# loci: " and the names, blanks and tabs within a
// name made '_' (an empty name "locus<k>"), and a line end.
std::string locusnamesline(const std::vector<std::string>& names);

// Bound of the text read for the names: far more than any genotype file of a sample.
const std::size_t kMaxNamesFile = std::size_t{1} << 28;

#endif
