/*
 * Turns the text of a letter genotype file into genotype objects and counts the alleles seen at
 * each locus. readgenotypelines owns the line structure: it takes words from readstringline, has
 * checklineend look again at the character the reader stopped at, and hands each accepted line to
 * a callback. The callback of readgenotypes checks the words before converting them, so a bad word
 * is reported with line and locus, where convertStringsGenotypes alone could name only the locus.
 */
#include "data/genotype.h"

#include <cctype>
#include <iomanip>
#include <set>
#include <sstream>
#include <stdexcept>

#include "data/likelihoods.h"
#include "data/newio.h"

char asInteger(char al) {
  if (al == '?') return -1;
  return static_cast<char>(static_cast<gtype>(static_cast<int>(al) - 'A'));
}

char asAllele(char al) {
  // The cast picks the int overload; with a plain char this function would call itself without
  // end.
  return asAllele(static_cast<int>(al));
}

char asAllele(int al) {
  if (al == -1) return '?';
  return static_cast<char>(al + 'A');
}

void checkwordlength(const std::string& word, int locus, int lineno) {
  if (word.size() < 3) {
    std::ostringstream msg;
    msg << "line " << lineno << ", locus " << locus + 1 << ": the locus genotype \"" << word
        << "\" has fewer than three characters (expected two alleles with a separator, as A/B)";
    throw std::domain_error(msg.str());
  }
}

void checkletterword(const std::string& word, int locus, int lineno) {
  // The length check comes first, so that word[2] exists below.
  checkwordlength(word, locus, lineno);
  // '@' would be coded -1, the code of a missing allele, which only '?' stands for.
  if (word[2] == '@') {
    std::ostringstream msg;
    msg << "line " << lineno << ", locus " << locus + 1 << ": the locus genotype \"" << word
        << "\" has '@' as its second allele (alleles are letters, '?' for a missing one)";
    throw std::domain_error(msg.str());
  }
}

bool genotype::haslikelihoods(int locus) const {
  // The pointer is null for genotypes read from a genotype file; zero alleles mark a locus whose
  // codes are the observation.
  return likelihoods != nullptr && likelihoods->alleles(locus) > 0;
}

genotype convertStringsGenotypes(std::vector<std::string>& line, int loci) {
  if (static_cast<int>(line.size()) < loci) {
    std::ostringstream msg;
    msg << "a line has " << line.size() << " loci where " << loci << " were expected";
    throw std::domain_error(msg.str());
  }
  genotype g(loci);
  for (int i = 0; i < loci; ++i) {
    const std::string& word = line[i];
    if (word.size() < 3) {
      std::ostringstream msg;
      msg << "locus " << i + 1 << ": the locus genotype \"" << word
          << "\" has fewer than three characters";
      throw std::domain_error(msg.str());
    }
    // The separator word[1] is not looked at and anything after the third character is ignored:
    // A/C gives the codes 0 and 2.
    g(i, 0) = asInteger(word[0]);
    g(i, 1) = asInteger(word[2]);
  }
  return g;
}

namespace {

// The reader has consumed the character it stopped at. A line end (also the one a comment stands
// for) or the end of the input ends the line; anything else cuts it short at a word that cannot
// begin a locus genotype, such as */A, and the rest of the line would be read as another line.
void checklineend(std::istream& o, int lineno, std::size_t words, int nloci) {
  // At the end of the input there is no stopping character to look at, and the line is complete.
  if (!o.good()) return;
  o.unget();
  const int stop = o.get();
  if (stop == '\n') return;
  std::ostringstream msg;
  msg << "line " << lineno << ", ";
  if (lineno == 1 || static_cast<int>(words) < nloci) {
    msg << "locus " << words + 1 << ": a locus genotype";
  } else {
    msg << "word " << words + 1 << " (after the " << nloci << " loci): a word";
  }
  msg << " cannot begin with ";
  if (std::isprint(stop)) {
    msg << "'" << static_cast<char>(stop) << "'";
  } else {
    msg << "the byte 0x" << std::hex << std::setw(2) << std::setfill('0') << stop;
  }
  msg << " (it must begin with a letter, a digit, '-', '+', '(' or '?')";
  throw std::domain_error(msg.str());
}

}  // namespace

void readgenotypelines(
    std::istream& o,
    const std::function<void(std::vector<std::string>& words, int nloci, int lineno)>& line) {
  std::vector<std::string> words = readstringline(o, 10, '\n');
  const int nloci = static_cast<int>(words.size());
  checklineend(o, 1, words.size(), nloci);
  line(words, nloci, 1);
  for (int lineno = 2;; ++lineno) {
    words = readstringline(o, 10, '\n');
    // This must come before the test for an empty line: a line starting with a refused character
    // yields no words and would otherwise pass for the end of the data.
    checklineend(o, lineno, words.size(), nloci);
    if (words.empty()) break;
    if (static_cast<int>(words.size()) < nloci) {
      std::ostringstream msg;
      msg << "line " << lineno << " has " << words.size() << " loci where the first line has "
          << nloci;
      throw std::domain_error(msg.str());
    }
    line(words, nloci, lineno);
  }
}

std::vector<genotype> readgenotypes(std::istream& o) {
  std::vector<genotype> d;
  d.reserve(400);
  readgenotypelines(o, [&d](std::vector<std::string>& words, int nloci, int lineno) {
    for (int i = 0; i < nloci; ++i)
      checkletterword(words[i], i, lineno);
    d.push_back(convertStringsGenotypes(words, nloci));
  });
  return d;
}

std::vector<int> nalleles(const std::vector<genotype>& d) {
  std::vector<int> counts;
  if (d.empty()) return counts;
  // The first genotype sets the number of loci; the others need at least as many, since the codes
  // are read without a range check.
  const int loci = static_cast<int>(d[0].nloci());
  counts.reserve(loci);
  for (int l = 0; l < loci; ++l) {
    std::set<int> seen;
    for (const genotype& g : d) {
      // A missing allele is no allele of the locus.
      if (g(l, 0) != -1) seen.insert(g(l, 0));
      if (g(l, 1) != -1) seen.insert(g(l, 1));
      if (g.haslikelihoods(l)) {
        for (int a = 0; a < g.likelihoods->alleles(l); ++a)
          seen.insert(a);
      }
    }
    // Distinct codes are counted, not the highest one: codes 0 and 3 alone give 2.
    counts.push_back(static_cast<int>(seen.size()));
  }
  return counts;
}
