// Alleles named by whole numbers as well as by letters: genotype files whose alleles are fragment
// sizes, the names of the alleles of every locus, and frequency files that name their alleles.
//
// A numeric genotype file has, for each locus, a word of two whole numbers with a separator (one
// of / - : |), as 172/180 or 172-180; "?" or a number of zeros only (0, 000) is a missing allele,
// and a locus genotype with a missing allele is a missing observation, as in a letter file. The
// form of a file is told by its words: a word of two numbers (or of a number and '?') is numeric,
// a word whose first allele other than '?' is a letter is of the letter form, and the first word
// of either kind fixes the form of the whole file. Words of missing alleles only (?/?) fit both;
// a file of nothing else is a letter file unless another input of the run is numeric.
//
// Numbers are coded per locus 0, 1, 2, ... in ascending numeric order over every allele that the
// run's inputs name at that locus (the sample, the reference genotypes, a frequency file that
// names its alleles), so a numeric file and its translation into letters in that order are the
// same data.
#ifndef VARNOW_DATA_ALLELENAMES_H
#define VARNOW_DATA_ALLELENAMES_H

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "data/genotype.h"

enum class alleleform { undecided, letters, numbers };

// The size of a missing allele.
const long kMissingSize = -1;

// Sizes have at most this many digits (after leading zeros).
const int kMaxSizeDigits = 9;

// A genotype file as written, before its alleles are coded.
struct genotypefile {
  alleleform form = alleleform::undecided;
  std::string formfrom;                         // where the form was fixed: line, locus, word
  std::vector<std::vector<std::string>> words;  // the first nloci words of every line
  std::vector<std::vector<long>> sizes;         // numbers: two per locus and line

  std::size_t individuals() const { return words.size(); }
  int nloci() const { return words.empty() ? 0 : static_cast<int>(words[0].size()); }
};

// Reads a genotype data file of either form, with the line structure of readgenotypes.
// @throw std::domain_error naming the line and the locus: the errors of readgenotypes, a word of
//        the other form than the file's ("a genotype file holds one form only"), and in a numeric
//        file a word that is not two whole numbers (or '?') with a separator.
genotypefile readgenotypefile(std::istream& in);

// Reads the words of a file of missing alleles only as numbers, because the run's other inputs
// are numeric.
// @throw std::domain_error naming the line and the locus of a word that is not numeric (?/?xyz).
void readasnumbers(genotypefile& f);

// The codes of a letter file (or one of missing alleles only), exactly as readgenotypes gives them.
std::vector<genotype> lettergenotypes(const genotypefile& f);

// The names of the alleles of every locus, by code. A letter run keeps no list: an allele is named
// by its letter. A numeric run keeps the sizes of each locus in ascending order, the code of an
// allele being its place in that list; a code past the list (the one allele that variable
// frequencies add to the alleles seen) is an unseen allele without a size.
class allelenames {
 public:
  allelenames() = default;
  explicit allelenames(std::vector<std::vector<long>> sizes)
      : numeric_(true), sizes_(std::move(sizes)) {}

  bool numeric() const { return numeric_; }
  int nloci() const { return static_cast<int>(sizes_.size()); }
  const std::vector<long>& sizes(int locus) const { return sizes_[locus]; }
  // The code of a size at a locus; -1 for a missing allele or a size not in the list.
  int code(int locus, long size) const;
  // The allele as the user wrote it: its letter, or its size; "?" for code -1; "unseen" for a
  // code past the sizes of a numeric locus.
  std::string name(int locus, int code) const;

 private:
  bool numeric_ = false;
  std::vector<std::vector<long>> sizes_;  // sizes_[l]: the sizes of locus l in ascending order
};

// For each locus, the distinct sizes of the non-missing alleles of f, in ascending order, merged
// into into (which holds as many loci as f, or none).
void collectsizes(const genotypefile& f, std::vector<std::vector<long>>& into);

// The codes of a numeric file under names that hold every size of the file.
std::vector<genotype> numbergenotypes(const genotypefile& f, const allelenames& names);

// A frequency file that names its alleles: one line per locus of name:frequency pairs, e.g.
// "172:0.31 180:0.69", or letters as names ("A:0.3 B:0.7"); '#' starts a comment, lines without
// a pair are skipped. A name is a whole number (its size; leading zeros do not count) or one
// letter, and the names of one file are all of one kind.
struct namedfrequencies {
  struct locus {
    int line = 0;                                // line of the file
    std::vector<std::pair<long, double>> named;  // (size, or letter code; frequency), file order
  };
  alleleform form = alleleform::undecided;  // numbers or letters; undecided with no loci
  std::vector<locus> loci;
};

// Whether a frequency file names its alleles: its first word (after blanks and comments) holds a
// ':'. Positional files never do.
bool namesalleles(const std::string& text);

// @throw std::domain_error naming the line and the locus: a word that is not name:frequency, a
//        name that is neither a whole number nor a letter, names of both kinds, the size 0 (the
//        missing allele), an allele named twice on a line, a frequency that is not a number or
//        is negative, a line whose frequencies do not sum to one (within 1e-8).
namedfrequencies readnamedfrequencies(const std::string& text);

#endif
