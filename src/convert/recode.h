// Recoding of one population's alleles as letters, locus by locus.
//
// At each locus the alleles seen in the population's fully known genotypes are coded A, B, C, ...
// in ascending order of the original allele: numeric order when every allele of the locus is a
// number, text order otherwise. A genotype with a missing allele is written wholly missing
// ("?/?"), so an allele seen only beside a missing one gets no letter and no count. A locus
// never known in the population has no letters at all.
//
// The genotype file holds at most 26 letters per locus. A population with a locus of more
// alleles is written with its allele sizes instead (a numeric genotype file, which varnow reads
// as it reads letters), unless pooling is asked for: then the 25 most frequent alleles keep their
// letters A to Y (in ascending order of the allele) and all others share Z. Among alleles of
// equal count the smaller allele keeps its letter. Pooling makes an individual that carries two
// different pooled alleles a Z/Z homozygote.
//
// A numeric genotype file writes each allele as its size, a whole number above 0 without leading
// zeros (varnow reads 0 as a missing allele), so every allele of such a population must be one.
#ifndef VARNOW_CONVERT_RECODE_H
#define VARNOW_CONVERT_RECODE_H

#include <array>
#include <string>
#include <vector>

#include "convert/formats.h"

namespace convert {

constexpr int kMaxLetters = 26;

// How alleles are written: letters, switching to sizes for a population with a locus of more than
// 26 alleles (automatic); always letters (a locus of more alleles is refused unless pooled); or
// always sizes (numeric).
enum class AlleleMode { automatic, letters, numeric };

struct AlleleCode {
  char letter = 'A';   // unused in a numeric population
  std::string allele;  // the original allele text
  int count = 0;       // copies in the population's fully known genotypes
};

struct LocusCode {
  std::string name;
  std::vector<AlleleCode> alleles;  // letter order; pooled alleles last, in ascending order
  int letters = 0;                  // letters in use
  int pooled = 0;                   // original alleles sharing the last letter (0: no pooling)
  int pooledcopies = 0;             // their copies
};

struct CodedPopulation {
  std::string name;
  std::vector<std::string> individuals;
  std::vector<std::vector<std::array<char, 2>>> codes;  // [individual][locus]; '?' is missing
  bool numeric = false;                                 // written with allele sizes, codes unused
  std::vector<std::vector<LocusGenotype>> sizes;  // numeric: [individual][locus]; empty is missing
  std::string manyalleles;  // automatic: the first locus of more than 26 alleles, made numeric
  int manycount = 0;        // and its number of alleles
  std::vector<LocusCode> loci;
  int missing = 0;      // locus genotypes written as ?/?
  int halfmissing = 0;  // of those, genotypes with one allele known
  long genotypes() const {
    return static_cast<long>(codes.size()) * static_cast<long>(loci.size());
  }
};

// Whether an allele text is a plain decimal number (digits, sign, point, exponent).
bool isnumber(const std::string& text);

// The distinct allele texts in ascending order: numeric when all are numbers, text otherwise.
std::vector<std::string> ascending(std::vector<std::string> alleles);

// Whether an allele can be written as a size in a numeric genotype file: a whole number above 0
// of at most 9 digits, without sign.
bool issize(const std::string& allele);

// Codes one population.
// @throw InputError naming the file, the population and the locus when a locus has more than 26
// alleles that are to be letters and pool is not set, or when an allele to be written as a size
// is not one.
CodedPopulation recode(const Population& pop, const std::vector<std::string>& loci, bool pool,
                       AlleleMode mode, const std::string& file);

std::vector<CodedPopulation> recodeall(const Dataset& d, bool pool, AlleleMode mode);

}  // namespace convert

#endif
