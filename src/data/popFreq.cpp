#include "data/popFreq.h"

#include <cctype>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "data/newio.h"

popFreq::popFreq(const std::vector<genotype>& d, bool addone) {
  nloci_ = d.empty() ? 0 : static_cast<int>(d[0].nloci());
  alleles_ = nalleles(d);
  // A locus missing in every individual keeps one allele: it then says nothing about anyone.
  for (int& a : alleles_) {
    if (a == 0) a = addone ? 0 : 1;
  }
  if (addone) {
    for (int& a : alleles_)
      ++a;
  }
  p_.resize(nloci_);
  for (int l = 0; l < nloci_; ++l)
    p_[l].assign(alleles_[l], 1.0 / alleles_[l]);
}

popFreq::popFreq(std::istream& in) {
  for (;;) {
    const int ch = skipspace(in);
    if (ch == std::char_traits<char>::eof()) break;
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
    if (line.empty()) break;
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
