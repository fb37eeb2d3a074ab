// Multilocus diploid genotypes and the genotype codes file.
//
// In a letter file an allele is coded as its letter minus 'A' (A = 0, B = 1, ...); '?' is the
// missing code -1. (Files whose alleles are whole numbers are read in data/allelenames.h and coded
// 0, 1, 2, ... in ascending order.) A genotype keeps the two codes of locus i at positions 2i and
// 2i+1, in the order they were read. A locus genotype with a missing allele (A/?, ?/A, ?/?) is a
// missing observation of that locus.
#ifndef VARNOW_DATA_GENOTYPE_H
#define VARNOW_DATA_GENOTYPE_H

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

// One allele code: 0 ... A - 1 at a locus of A alleles, -1 missing. Sixteen bits hold every code
// a locus may have (kMaxAlleles in data/popFreq.h) with room to spare.
typedef std::int16_t gtype;

class genotypelikelihoods;  // data/likelihoods.h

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

  // The likelihoods of the genotypes where a genotype likelihood file gives them; there they,
  // not the codes, are the observation (the codes hold the most likely genotype). Null without.
  bool haslikelihoods(int locus) const;
  std::vector<gtype> codes;  // two codes per locus
  std::shared_ptr<const genotypelikelihoods> likelihoods;
};

// Reads a genotype file of letter alleles: one individual per line, one word per locus. The
// number of loci is that of the first line; the data end at the first line without a word.
// Characters that are not letters are coded as letters are (their code minus 'A'), and the codes
// are checked against the frequencies later (checkgenotypes in data/popFreq.h).
// @throw std::domain_error naming the line and locus when a line has fewer loci than the first
//        line or a locus word is shorter than three characters.
std::vector<genotype> readgenotypes(std::istream& o);

// The line structure of a genotype data file, whatever its alleles: calls line(words, nloci,
// lineno) for every line in file order, where nloci is the number of words of the first line
// (the first line included, even without words) and words holds at least nloci words, the
// rest to be ignored. The data end at the first later line without a word.
// @throw std::domain_error naming the line when a line has fewer loci than the first line or is
//        cut short by a character that cannot begin a word; and whatever line throws.
void readgenotypelines(
    std::istream& o,
    const std::function<void(std::vector<std::string>& words, int nloci, int lineno)>& line);

// @throw std::domain_error naming line and locus (from 1) when the locus word has fewer than
//        three characters.
void checkwordlength(const std::string& word, int locus, int lineno);

// checkwordlength, and refuses '@' as the second allele of a letter word (it would be coded -1,
// which only '?' stands for).
void checkletterword(const std::string& word, int locus, int lineno);

// The first `loci` words of one line as a genotype: the first and third characters of each word.
// @throw std::domain_error when the line has fewer words or a word has fewer than three characters.
genotype convertStringsGenotypes(std::vector<std::string>& line, int loci);

// For each locus, the number of distinct alleles seen in d (missing alleles are not counted; the
// alleles a word of genotype likelihoods is over count as seen).
std::vector<int> nalleles(const std::vector<genotype>& d);

#endif
