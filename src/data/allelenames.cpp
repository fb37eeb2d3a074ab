/*
 * Turns genotype and frequency text whose alleles are letters or whole numbers into codes,
 * reporting bad input as std::domain_error with its place. readgenotypefile keeps the words of
 * each line and, once a numeric word has fixed the form, two sizes per locus beside them;
 * readasnumbers adds those sizes to a file left undecided. collectsizes then merges the sizes of
 * several inputs per locus, and an allelenames built from the merged lists gives numbergenotypes
 * its codes, so collecting must be finished before coding starts. Letter files need no lists and
 * go through lettergenotypes.
 */
#include "data/allelenames.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include "data/newio.h"

namespace {

// The cast is needed because std::isdigit is undefined for negative values other than EOF, and a
// plain char can be negative for bytes above 127.
bool isdecimal(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool isletter(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

bool isseparator(char c) {
  return c == '/' || c == '-' || c == ':' || c == '|';
}

bool alldigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isdecimal);
}

// The two halves of a numeric word, split at its first separator after the first character.
bool splitword(const std::string& word, std::string* a, std::string* b) {
  // Starting at 1 and stopping before the last character keeps both halves non-empty, so "/180"
  // and "172/" are not split. Only the first separator counts: "1-2-3" gives "1" and "2-3", and
  // numerichalf then rejects the second half.
  for (std::size_t i = 1; i + 1 < word.size(); ++i) {
    if (isseparator(word[i])) {
      *a = word.substr(0, i);
      *b = word.substr(i + 1);
      return true;
    }
  }
  return false;
}

// Judges the characters only; zeros and the digit limit are left to sizevalue.
bool numerichalf(const std::string& half) {
  return half == "?" || alldigits(half);
}

enum class wordform { missing, letters, numbers, other };

// The form a locus word shows. Words that fit neither form (-/A, 17x/180) show none: a letter
// file codes them as letters (and the frequencies refuse the codes), a numeric file refuses them.
wordform formof(const std::string& word) {
  std::string a, b;
  // Two "?" halves say nothing about the form, but "0/0" and "?/172" count as numbers and can fix
  // it, although sizevalue later makes the zeros missing.
  if (splitword(word, &a, &b) && numerichalf(a) && numerichalf(b)) {
    return a == "?" && b == "?" ? wordform::missing : wordform::numbers;
  }
  // Takes the word as a one-character allele, a separator and a second allele, so it needs at
  // least three characters. "?/A" is judged by its A. "?/?xyz" passes as missing here, and
  // readnumberword refuses it once the file is numeric.
  if (word[0] == '?' && word[2] == '?') return wordform::missing;
  const char first = word[0] != '?' ? word[0] : word[2];
  return isletter(first) ? wordform::letters : wordform::other;
}

std::string where(int lineno, int locus) {
  return "line " + std::to_string(lineno) + ", locus " + std::to_string(locus + 1);
}

// A size from its digits, or kMissingSize for "?" and for zeros only.
long sizevalue(const std::string& half, const std::string& word, int locus, int lineno) {
  if (half == "?") return kMissingSize;
  const std::size_t first = half.find_first_not_of('0');
  if (first == std::string::npos) return kMissingSize;
  // Leading zeros are not counted: "0000000172" has ten digits but gives 172. Nine digits stay
  // below 2^31, so strtol cannot overflow even where long has 32 bits.
  if (half.size() - first > static_cast<std::size_t>(kMaxSizeDigits)) {
    std::ostringstream msg;
    msg << where(lineno, locus) << ": the allele \"" << half << "\" of the locus genotype \""
        << word << "\" has more than " << kMaxSizeDigits << " digits";
    throw std::domain_error(msg.str());
  }
  return std::strtol(half.c_str() + first, nullptr, 10);
}

// because goes into the messages to tell the user why a number was expected: the word that fixed
// the form of the file, or the run's other inputs.
void readnumberword(const std::string& word, int locus, int lineno, const std::string& because,
                    long* a, long* b) {
  std::string ha, hb;
  if (!splitword(word, &ha, &hb)) {
    std::ostringstream msg;
    msg << where(lineno, locus) << ": the locus genotype \"" << word
        << "\" is not two whole numbers with a separator (/, -, : or |), as 172/180 (" << because
        << ")";
    throw std::domain_error(msg.str());
  }
  for (const std::string* half : {&ha, &hb}) {
    if (!numerichalf(*half)) {
      std::ostringstream msg;
      msg << where(lineno, locus) << ": the allele \"" << *half << "\" of the locus genotype \""
          << word << "\" is not a whole number (" << because << "; '?' or 0 is a missing allele)";
      throw std::domain_error(msg.str());
    }
  }
  *a = sizevalue(ha, word, locus, lineno);
  *b = sizevalue(hb, word, locus, lineno);
}

// Locus i takes places 2i and 2i + 1 of the result, the layout that collectsizes and
// numbergenotypes index. The words 172/180 and ?/176 give 172, 180, -1, 176.
std::vector<long> numberline(const std::vector<std::string>& words, int lineno,
                             const std::string& because) {
  std::vector<long> sizes(2 * words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    readnumberword(words[i], static_cast<int>(i), lineno, because, &sizes[2 * i],
                   &sizes[2 * i + 1]);
  }
  return sizes;
}

const char* formname(alleleform f) {
  return f == alleleform::numbers ? "numbers" : "letters";
}

// A word of digits only is no locus genotype of either form: GENEPOP writes two alleles of two or
// three digits side by side (0102, 172176), and read as letters its digits would be alleles that
// no frequency knows. Refused, with the word as it would be written.
void refusedigitsonly(const std::string& word, int locus, int lineno) {
  if (!alldigits(word)) return;
  std::ostringstream msg;
  msg << where(lineno, locus) << ": the locus genotype \"" << word
      << "\" is digits without a separator";
  // Four or six digits are split in the middle for the advice: 0102 is shown as 01/02 and 172176
  // as 172/176. Other lengths get the general hint.
  if (word.size() == 4 || word.size() == 6) {
    const std::size_t half = word.size() / 2;
    msg << ", as GENEPOP writes two alleles of " << half << " digits; write it as "
        << word.substr(0, half) << "/" << word.substr(half);
  } else {
    msg << "; write its two alleles with a separator (/, -, : or |), as 172/180";
  }
  msg << ", or convert a GENEPOP file with varnow-convert --format=genepop";
  throw std::domain_error(msg.str());
}

}  // namespace

genotypefile readgenotypefile(std::istream& in) {
  refuseotherencodings(in);
  genotypefile f;
  std::string because;  // why a word must be numeric, once the file is
  // Each call appends one entry to f.words and, once the form is numbers, one to f.sizes, so an
  // index names the same line in both.
  readgenotypelines(in, [&](std::vector<std::string>& words, int nloci, int lineno) {
    // Words after the loci are cut off, since genotypefile::nloci takes the length of the first
    // stored line for the number of loci.
    words.resize(nloci);
    std::vector<long> sizes;
    if (f.form == alleleform::numbers) sizes.resize(2 * nloci);
    for (int i = 0; i < nloci; ++i) {
      const std::string& word = words[i];
      checkwordlength(word, i, lineno);
      refusedigitsonly(word, i, lineno);
      const wordform k = formof(word);
      // Missing words and words of no form decide nothing; they go straight to the check for the
      // form known so far.
      if (k == wordform::letters || k == wordform::numbers) {
        const alleleform form = k == wordform::letters ? alleleform::letters : alleleform::numbers;
        if (f.form == alleleform::undecided) {
          // The words before this one fit either form so far, and a letter file's checks have
          // passed them; in a numeric file they must be numbers too.
          f.form = form;
          f.formfrom = where(lineno, i) + ": \"" + word + "\"";
          because = "the alleles of this file are numbers, as at " + f.formfrom;
          if (form == alleleform::numbers) {
            for (std::size_t j = 0; j < f.words.size(); ++j)
              f.sizes.push_back(numberline(f.words[j], static_cast<int>(j) + 1, because));
            sizes.resize(2 * nloci);
            for (int w = 0; w < i; ++w)
              readnumberword(words[w], w, lineno, because, &sizes[2 * w], &sizes[2 * w + 1]);
          }
        } else if (f.form != form) {
          std::ostringstream msg;
          msg << where(lineno, i) << ": the locus genotype \"" << word << "\" has "
              << (form == alleleform::numbers ? "numeric" : "letter")
              << " alleles, but the alleles of this file are " << formname(f.form) << " (from "
              << f.formfrom << "); a genotype file holds one form only";
          throw std::domain_error(msg.str());
        }
      }
      if (f.form == alleleform::numbers) {
        readnumberword(word, i, lineno, because, &sizes[2 * i], &sizes[2 * i + 1]);
      } else {
        checkletterword(word, i, lineno);  // letters so far: the checks of readgenotypes, in order
      }
    }
    if (f.form == alleleform::numbers) f.sizes.push_back(sizes);
    f.words.push_back(words);
  });
  return f;
}

void readasnumbers(genotypefile& f) {
  if (f.form == alleleform::numbers) return;
  f.sizes.clear();
  for (std::size_t j = 0; j < f.words.size(); ++j) {
    f.sizes.push_back(numberline(f.words[j], static_cast<int>(j) + 1,
                                 "the run's other inputs name their alleles by numbers"));
  }
  // Set after the last line is converted, so a word that numberline refuses leaves the form as it
  // was.
  f.form = alleleform::numbers;
}

// The loop copies each line, so the stored words stay as read whatever convertStringsGenotypes
// does with its argument.
std::vector<genotype> lettergenotypes(const genotypefile& f) {
  std::vector<genotype> d;
  d.reserve(f.words.size());
  for (std::vector<std::string> words : f.words)
    d.push_back(convertStringsGenotypes(words, f.nloci()));
  return d;
}

int allelenames::code(int locus, long size) const {
  if (size == kMissingSize) return -1;
  const std::vector<long>& s = sizes_[locus];
  // The search needs the ascending order that collectsizes produces. With sizes 172, 176 and 180,
  // size 176 has code 1; 174 also stops at 176 but fails the comparison, and 200 reaches the end,
  // so both give -1.
  const auto it = std::lower_bound(s.begin(), s.end(), size);
  if (it == s.end() || *it != size) return -1;
  return static_cast<int>(it - s.begin());
}

std::string allelenames::name(int locus, int code) const {
  if (code == -1) return "?";
  if (!numeric_) return std::string(1, asAllele(code));
  // A locus with three sizes has codes 0 to 2; code 3 falls through to "unseen".
  if (code >= 0 && code < static_cast<int>(sizes_[locus].size())) {
    return std::to_string(sizes_[locus][code]);
  }
  return "unseen";
}

void collectsizes(const genotypefile& f, std::vector<std::vector<long>>& into) {
  const int nloci = f.nloci();
  if (into.empty()) into.resize(nloci);
  for (int l = 0; l < nloci; ++l) {
    // Starting from the sizes already in the list makes the merge independent of the order of the
    // files. A list of 172, 180 merged with a file holding 176 becomes 172, 176, 180, which moves
    // 180 from code 1 to code 2; codes taken before the last merge would therefore name other
    // alleles.
    std::set<long> seen(into[l].begin(), into[l].end());
    for (const std::vector<long>& line : f.sizes) {
      for (int c = 0; c < 2; ++c) {
        // A missing size in the list would sort first and push each real size up by one code.
        if (line[2 * l + c] != kMissingSize) seen.insert(line[2 * l + c]);
      }
    }
    into[l].assign(seen.begin(), seen.end());
  }
}

// A size that names does not hold gets code -1, the same as a missing allele and without an error,
// so names must be built from lists that include this file.
std::vector<genotype> numbergenotypes(const genotypefile& f, const allelenames& names) {
  std::vector<genotype> d;
  d.reserve(f.sizes.size());
  const int nloci = f.nloci();
  for (const std::vector<long>& line : f.sizes) {
    genotype g(nloci);
    for (int l = 0; l < nloci; ++l) {
      g(l, 0) = static_cast<gtype>(names.code(l, line[2 * l]));
      g(l, 1) = static_cast<gtype>(names.code(l, line[2 * l + 1]));
    }
    d.push_back(g);
  }
  return d;
}

namespace {

// The words of one line of a frequency file, up to a comment.
std::vector<std::string> wordsof(const std::string& line) {
  std::vector<std::string> words;
  // Without a '#', find gives npos and substr takes the whole line. A carriage return at the end
  // counts as blank for >> and is dropped.
  std::istringstream in(line.substr(0, line.find('#')));
  std::string w;
  while (in >> w)
    words.push_back(w);
  return words;
}

// locus counts from one here, whereas where takes it from zero and adds the one itself.
std::string namedwhere(int lineno, int locus) {
  return "line " + std::to_string(lineno) + " (locus " + std::to_string(locus) + ")";
}

}  // namespace

bool namesalleles(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> words = wordsof(line);
    if (!words.empty()) return words[0].find(':') != std::string::npos;
  }
  return false;
}

namedfrequencies readnamedfrequencies(const std::string& text) {
  namedfrequencies nf;
  std::istringstream in(text);
  std::string line;
  for (int lineno = 1; std::getline(in, line); ++lineno) {
    const std::vector<std::string> words = wordsof(line);
    if (words.empty()) continue;
    const int locus = static_cast<int>(nf.loci.size()) + 1;
    const std::string here = namedwhere(lineno, locus);
    namedfrequencies::locus entry;
    entry.line = lineno;
    double sum = 0;
    for (const std::string& w : words) {
      const std::size_t colon = w.find(':');
      if (colon == std::string::npos || w.find(':', colon + 1) != std::string::npos) {
        throw std::domain_error(here + ": \"" + w +
                                "\" is not an allele and its frequency (allele:frequency, as "
                                "172:0.31 or A:0.31)");
      }
      const std::string name = w.substr(0, colon);
      const std::string value = w.substr(colon + 1);
      alleleform kind;
      long key;
      if (alldigits(name)) {
        kind = alleleform::numbers;
        // The key is the value without leading zeros, so 0172 and 172 on one line are caught below
        // as the same allele.
        const std::size_t first = name.find_first_not_of('0');
        if (first == std::string::npos) {
          throw std::domain_error(here +
                                  ": the allele 0 stands for a missing allele in a "
                                  "genotype file and has no frequency");
        }
        if (name.size() - first > static_cast<std::size_t>(kMaxSizeDigits)) {
          throw std::domain_error(here + ": the allele \"" + name + "\" has more than " +
                                  std::to_string(kMaxSizeDigits) + " digits");
        }
        key = std::strtol(name.c_str() + first, nullptr, 10);
      } else if (name.size() == 1 && isletter(name[0])) {
        kind = alleleform::letters;
        key = asInteger(name[0]);
      } else {
        throw std::domain_error(here + ": the allele name \"" + name +
                                "\" is neither a whole number nor a letter");
      }
      // The first name of the file fixes the kind, and later names on any line are held to it.
      if (nf.form == alleleform::undecided) nf.form = kind;
      if (kind != nf.form) {
        throw std::domain_error(here + ": the allele " + name + " is named by a " +
                                (kind == alleleform::numbers ? "number" : "letter") +
                                ", but this file names its alleles by " + formname(nf.form) +
                                " (a frequency file names them all alike)");
      }
      const char* begin = value.c_str();
      char* end = nullptr;
      const double p = std::strtod(begin, &end);
      // strtod stops at the first character it cannot use, so the end test refuses "0,5" and
      // "50%"; isfinite refuses "inf" and "nan", which strtod accepts. The value is empty when a
      // blank follows the colon, as in "172: 0.5".
      if (value.empty() || end != begin + value.size() || !std::isfinite(p)) {
        std::string how;
        if (value.empty()) {
          how = " (an allele named with its frequency is written without blanks, as 172:0.5)";
        } else if (value.find(',') != std::string::npos) {
          how = " (write it with a decimal point, as 0.5, not 0,5)";
        } else if (value.find('%') != std::string::npos) {
          how = " (give it as a fraction, as 0.5, not 50%)";
        }
        throw std::domain_error(here + ": the frequency \"" + value + "\" of allele " + name +
                                " is not a number" + how);
      }
      // With negative values excluded, a single frequency clearly above one cannot be offset by
      // another and fails the test of the sum.
      if (p < 0) {
        throw std::domain_error(here + ": the frequency " + value + " of allele " + name +
                                " is negative");
      }
      for (const auto& e : entry.named) {
        if (e.first == key) {
          throw std::domain_error(here + ": the allele " + name + " is named twice");
        }
      }
      entry.named.emplace_back(key, p);
      sum += p;
    }
    // As for positional files: 1e-8, and the rounding of each decimal value.
    const double tolerance =
        1e-8 + static_cast<double>(entry.named.size()) * std::numeric_limits<double>::epsilon();
    if (std::fabs(sum - 1.0) > tolerance) {
      std::ostringstream msg;
      // At the default six digits a sum of 1.00000002, which is outside the tolerance, would be
      // printed as 1.
      msg.precision(12);
      msg << here << ": the frequencies sum to " << sum << ", not one";
      throw std::domain_error(msg.str());
    }
    nf.loci.push_back(entry);
  }
  return nf;
}
