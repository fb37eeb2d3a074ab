#include "data/popFreq.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "data/likelihoods.h"
#include "data/newio.h"

popFreq::popFreq(const std::vector<genotype>& d, bool addone) {
  nloci_ = d.empty() ? 0 : static_cast<int>(d[0].nloci());
  alleles_ = nalleles(d);
  // A locus missing in every individual keeps one allele: it then says nothing about anyone.
  for (int& a : alleles_) {
    if (a == 0) a = addone ? 0 : 1;
  }
  if (addone) {
    // The letters up to the largest one a locus shows are its alleles, the unseen ones among them
    // too, and the locus gets one allele more than the sample shows: a locus of A, B and D has the
    // four alleles A to D, one of A and B has A to C, one of A, B and Z has A to Z. (Letters are
    // A = 0 to Z = 25; other codes leave the size to the count and are refused with the data.)
    for (int l = 0; l < nloci_; ++l) {
      int largest = -1;
      for (const genotype& g : d) {
        for (int c = 0; c < 2; ++c) {
          if (g(l, c) >= 0 && g(l, c) < 26 && g(l, c) > largest) largest = g(l, c);
        }
        if (g.haslikelihoods(l)) largest = std::max(largest, g.likelihoods->alleles(l) - 1);
      }
      alleles_[l] = std::max(alleles_[l] + 1, largest + 1);
    }
  }
  p_.resize(nloci_);
  for (int l = 0; l < nloci_; ++l)
    p_[l].assign(alleles_[l], 1.0 / alleles_[l]);
}

namespace {

// The words that a frequency given as NaN or an infinity is written as; the reader takes none of
// them for a number.
bool notfinite(std::string word) {
  for (char& c : word)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) word.erase(0, 1);
  return word == "nan" || word == "inf" || word == "infinity";
}

// The rest of a word whose first character, first, the reader has consumed. Only called where the
// reading ends anyway: it consumes what it reads.
std::string restofword(std::istream& in, int first) {
  std::string word(1, static_cast<char>(first));
  while (word.size() < 16 && std::isalpha(in.peek()))
    word += static_cast<char>(in.get());
  return word;
}

// Text in another encoding reads as no number at all, so that the file would seem to end before
// its first locus; say what it is. ch is the first character of a locus line.
void refuseencoding(int ch, bool first) {
  const char* what = nullptr;
  if (ch == 0) {
    what = "holds a NUL byte: it is UTF-16 text or not text at all";
  } else if (first && (ch == 0xFF || ch == 0xFE)) {
    what = "begins with a UTF-16 byte-order mark: it is UTF-16 text";
  } else if (first && ch == 0xEF) {
    what = "begins with a UTF-8 byte-order mark";
  }
  if (what != nullptr) {
    throw std::domain_error(std::string("the file ") + what +
                            "; save it as plain text (ASCII or UTF-8 without a byte-order mark)");
  }
}

// A frequency line holds numbers separated by blanks. A decimal comma, a list separator, a
// percent sign or an allele named with blanks around its ':' would end the line at the number
// before it and leave the rest to be read as something else (usually a sum that is not one): each
// is refused, saying how the frequencies are written.
void refuseseparator(int stop, double before, int locus) {
  const char* how = nullptr;
  switch (stop) {
    case ',':
      how =
          "write a frequency with a decimal point (0.5, not 0,5) and the frequencies of a "
          "locus with blanks between them";
      break;
    case ';':
      how = "write the frequencies of a locus with blanks between them";
      break;
    case '%':
      how = "give frequencies as fractions that sum to one (0.5, not 50%)";
      break;
    case ':':
      how = "an allele named with its frequency is written without blanks, as 172:0.5";
      break;
    default:
      return;
  }
  std::ostringstream msg;
  msg << "frequency line of locus " << locus << ": a '" << static_cast<char>(stop)
      << "' follows the number " << before << "; " << how;
  throw std::domain_error(msg.str());
}

}  // namespace

popFreq::popFreq(std::istream& in) {
  for (;;) {
    const int ch = skipspace(in);
    if (ch == std::char_traits<char>::eof()) break;
    refuseencoding(ch, p_.empty());
    in.putback(static_cast<char>(ch));
    const int locus = static_cast<int>(p_.size()) + 1;
    std::vector<double> line;
    try {
      line = readvec<double>(in, '\n', 1.0);
    } catch (const std::domain_error& e) {
      std::ostringstream msg;
      msg << "frequency line of locus " << locus << ": " << e.what();
      throw std::domain_error(msg.str());
    }
    // The character that ended the line, consumed by readvec.
    int stop = std::char_traits<char>::eof();
    if (in.good()) {
      in.unget();
      stop = in.get();
    }
    if (stop == 0) refuseencoding(stop, false);
    if (!line.empty()) refuseseparator(stop, line.back(), locus);
    if (line.empty()) {
      // A line that begins with a word ends the reading; NaN and infinities are no such words.
      if (std::isalpha(ch) || ch == '+') {
        const std::string word = restofword(in, ch);
        if (notfinite(word)) {
          std::ostringstream msg;
          msg << "frequency line of locus " << locus << ": the frequency \"" << word
              << "\" is not a finite number";
          throw std::domain_error(msg.str());
        }
        // A letter allele named with blanks before its ':' ("A : 0.5") would end the reading.
        if (word.size() == 1) {
          while (in.peek() == ' ' || in.peek() == '\t')
            in.get();
          if (in.peek() == ':') {
            std::ostringstream msg;
            msg << "frequency line of locus " << locus << ": blanks stand between the allele "
                << word << " and its ':'; an allele named with its frequency is written without "
                << "blanks, as " << word << ":0.5";
            throw std::domain_error(msg.str());
          }
        }
      }
      break;
    }
    double sum = 0;
    for (double v : line) {
      if (v < 0) {
        std::ostringstream msg;
        msg << "frequency line of locus " << locus << ": the frequency " << v << " is negative";
        throw std::domain_error(msg.str());
      }
      sum += v;
    }
    // A sum written exactly 1e-8 away from one is accepted; the decimal values and their sum
    // carry rounding errors of up to about one unit in the last place per value.
    const double tolerance =
        1e-8 + static_cast<double>(line.size()) * std::numeric_limits<double>::epsilon();
    if (std::fabs(sum - 1.0) > tolerance) {
      // A NaN or an infinity among the numbers ended the line early and so the sum.
      if (std::isalpha(stop) || stop == '+') {
        const std::string word = restofword(in, stop);
        if (notfinite(word)) {
          std::ostringstream msg;
          msg << "frequency line of locus " << locus << ": the frequency \"" << word
              << "\" is not a finite number";
          throw std::domain_error(msg.str());
        }
      }
      throw std::domain_error("error, sum of probabilities is not one in popFreq()");
    }
    alleles_.push_back(static_cast<int>(line.size()));
    p_.push_back(line);
  }
  nloci_ = static_cast<int>(p_.size());
}

popFreq::popFreq(std::vector<std::vector<double>> p)
    : nloci_(static_cast<int>(p.size())), p_(std::move(p)) {
  for (const std::vector<double>& locus : p_)
    alleles_.push_back(static_cast<int>(locus.size()));
}

popFreq popFreq::withnulls(const std::vector<double>& beta,
                           const std::vector<double>& missing) const {
  popFreq r(*this);
  for (int l = 0; l < nloci_; ++l) {
    for (double& x : r.p_[l])
      x *= 1 - beta[l];
    r.p_[l].push_back(beta[l]);
    ++r.alleles_[l];
  }
  r.missing_ = missing;
  return r;
}

std::ostream& operator<<(std::ostream& o, const popFreq& pf) {
  for (int l = 0; l < pf.nloci(); ++l) {
    for (int a = 0; a < pf.alleles(l); ++a) {
      o << std::setw(9) << std::setprecision(6) << pf(l, a) << " ";
    }
    o << "\n";
  }
  return o;
}

void checkgenotypes(const std::vector<genotype>& d, const popFreq& pf) {
  checkgenotypes(d, pf, allelenames());
}

void checkgenotypes(const std::vector<genotype>& d, const popFreq& pf, const allelenames& names) {
  for (std::size_t i = 0; i < d.size(); ++i) {
    const genotype& g = d[i];
    if (static_cast<int>(g.nloci()) != pf.nloci()) {
      std::ostringstream msg;
      msg << "individual " << i + 1 << " (line " << i + 1 << "): the genotype data have "
          << g.nloci() << " loci but the frequencies have " << pf.nloci();
      throw std::domain_error(msg.str());
    }
    for (int l = 0; l < pf.nloci(); ++l) {
      for (int c = 0; c < 2; ++c) {
        const int code = g(l, c);
        if (code < -1 || code >= pf.alleles(l)) {
          std::ostringstream msg;
          msg << "individual " << i + 1 << " (line " << i + 1 << "), locus " << l + 1
              << ": allele ";
          if (names.numeric()) {
            msg << names.name(l, code) << " is not among the " << pf.alleles(l)
                << " alleles of the locus";
            throw std::domain_error(msg.str());
          }
          const char letter = asAllele(code);
          if (std::isprint(static_cast<unsigned char>(letter))) {
            msg << letter;
          } else {
            msg << "(the byte 0x" << std::hex << std::setw(2) << std::setfill('0')
                << static_cast<int>(static_cast<unsigned char>(letter)) << std::dec << ")";
          }
          msg << " is not among the " << pf.alleles(l) << " alleles of the locus (A to "
              << asAllele(pf.alleles(l) - 1) << ")";
          throw std::domain_error(msg.str());
        }
        // Founders draw their alleles from the frequencies: an allele of frequency 0 cannot be
        // in the sample, and every genealogy would have likelihood 0.
        if (code >= 0 && !(pf(l, code) > 0)) {
          std::ostringstream msg;
          msg << "individual " << i + 1 << " (line " << i + 1 << "), locus " << l + 1 << ": allele "
              << names.name(l, code) << " has frequency " << pf(l, code)
              << ", so no individual can carry it";
          throw std::domain_error(msg.str());
        }
        // The founder probability multiplies such a frequency with itself and with table
        // entries kept no smaller than about 2^-256 of their largest; far below that the products
        // leave the range of a double and the likelihood cannot be computed.
        if (code >= 0 && pf(l, code) < kMinCarriedFrequency) {
          std::ostringstream msg;
          msg << "individual " << i + 1 << " (line " << i + 1 << "), locus " << l + 1 << ": allele "
              << names.name(l, code) << " has frequency " << pf(l, code)
              << ", below the smallest frequency of a carried allele that the likelihood can be "
              << "computed with, 2^-256 (about " << kMinCarriedFrequency
              << "); give it a larger frequency";
          throw std::domain_error(msg.str());
        }
      }
    }
  }
}

void checkfrequencies(const popFreq& pf) {
  for (int l = 0; l < pf.nloci(); ++l) {
    if (pf.alleles(l) > kMaxAlleles) {
      std::ostringstream msg;
      msg << "locus " << l + 1 << " has " << pf.alleles(l) << " alleles; a locus can have at most "
          << kMaxAlleles << " alleles";
      throw std::domain_error(msg.str());
    }
  }
}
