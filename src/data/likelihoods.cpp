/*
 * Reads a genotype likelihood file into one genotype per individual, checks the result against
 * allele frequencies and estimates starting frequencies from it. readlikelihoods finds the
 * individuals' lines, splitline cuts each into words, and readword writes a word's two codes into
 * the genotype and appends one entry to its likelihoods, so loci must be read in order from 0.
 * checklikelihoods and estimatedfrequencies use the likelihoods at loci that have them and the
 * codes elsewhere. Errors grow outwards: readword describes the bad word, readlikelihoods puts
 * line, individual and locus before it.
 */
#include "data/likelihoods.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <utility>

const char* const kLikelihoodMarker = "# varnow genotype likelihoods";

// offset_ starts with a 0 and gains the end of each locus, which is the start of the next.
// Appending m = 2, 0 and 3 leaves 0, 3, 3, 9, so a locus without likelihoods takes no room in
// values_ but keeps its place in the numbering.
void genotypelikelihoods::append(int m, const double* values) {
  alleles_.push_back(static_cast<std::uint16_t>(m));
  values_.insert(values_.end(), values, values + static_cast<std::size_t>(m) * (m + 1) / 2);
  offset_.push_back(values_.size());
}

namespace {

// Most characters a genotype likelihood file may hold: far more than 100 000 loci of a few
// hundred individuals take, and a device without end must not fill the memory.
const std::size_t kMaxLikelihoodFile = 256u << 20;

// Letters name at most 26 alleles.
const int kMaxLetterAlleles = 26;

std::string trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r\v\f");
  if (b == std::string::npos) return "";
  const std::size_t e = s.find_last_not_of(" \t\r\v\f");
  return s.substr(b, e - b + 1);
}

// The lines of in, without their line ends, within the bound.
std::vector<std::string> readlines(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t total = 0;
  while (std::getline(in, line)) {
    // The one added stands for the line end, so that empty lines count towards the bound too.
    total += line.size() + 1;
    if (total > kMaxLikelihoodFile) {
      throw std::domain_error("longer than " + std::to_string(kMaxLikelihoodFile) +
                              " characters, far more than a genotype likelihood file holds");
    }
    // getline removes only the line feed; a file with CR LF line ends leaves the CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// A line's words and its name: the text of the comment that ends it, begun by a '#' at the
// start of a word.
void splitline(const std::string& line, std::vector<std::string>& words, std::string& name) {
  words.clear();
  name.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    // The cast matters: isspace is undefined for the negative values a plain char may hold.
    while (i < n && std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    if (i == n) return;
    if (line[i] == '#') {
      name = trim(line.substr(i + 1));
      return;
    }
    const std::size_t b = i;
    // A word runs to the next blank, so a '#' inside it does not begin a comment.
    while (i < n && !std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    words.emplace_back(line, b, i - b);
  }
}

// A non-negative decimal number, digits with an optional fraction and exponent (12, 0.5, 1e3),
// as a double; false for anything else. A value too large for a double is an infinite one,
// whose likelihood is 0.
bool decimal(const std::string& w, std::size_t b, std::size_t e, double& v) {
  // Checks the characters b to e - 1 of w. 5. and .5 pass; a lone point, 1e, -1 and an empty range
  // do not.
  std::size_t i = b, digits = 0;
  while (i < e && std::isdigit(static_cast<unsigned char>(w[i]))) {
    ++i;
    ++digits;
  }
  if (i < e && w[i] == '.') {
    ++i;
    while (i < e && std::isdigit(static_cast<unsigned char>(w[i]))) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) return false;
  if (i < e && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    if (i < e && (w[i] == '+' || w[i] == '-')) ++i;
    std::size_t expdigits = 0;
    while (i < e && std::isdigit(static_cast<unsigned char>(w[i]))) {
      ++i;
      ++expdigits;
    }
    if (expdigits == 0) return false;
  }
  if (i != e) return false;
  const std::string text = w.substr(b, e - b);
  // strtod alone would also take signs, hexadecimal numbers, inf and nan; the checks above have
  // ruled these out, so its end pointer is not needed.
  v = std::strtod(text.c_str(), nullptr);
  return true;
}

// m with m(m+1)/2 = count, or 0 when there is none.
int allelesof(std::size_t count) {
  // Solves the quadratic for m, rounds, and lets exact integer arithmetic decide. A count of 6
  // gives (7 - 1) / 2 = 3, and 3 * 4 / 2 = 6 confirms it; a count of 4 gives 2.37, rounded to 2,
  // whose 3 genotypes do not match, so the result is 0.
  const int m = static_cast<int>(std::lround((std::sqrt(8.0 * count + 1) - 1) / 2));
  return m > 0 && static_cast<std::size_t>(m) * (m + 1) / 2 == count ? m : 0;
}

// One word of a line: its codes into g (locus l), its likelihoods appended to gl.
enum class wordkind { likelihoods, call, missing };

// @throw std::domain_error saying what is wrong with the word.
wordkind readword(const std::string& w, genotype& g, int l, genotypelikelihoods& gl,
                  std::vector<double>& values) {
  const unsigned char first = static_cast<unsigned char>(w[0]);
  // A comma anywhere, or a numeric start, selects the likelihood branch, so that a mistyped list
  // such as -1,0,3 is reported by its bad value. A comma therefore cannot be the separator of a
  // call.
  const bool numeric = std::isdigit(first) || first == '.' || first == '-' || first == '+' ||
                       w.find(',') != std::string::npos;
  if (!numeric) {
    const auto allele = [](char c) { return (c >= 'A' && c <= 'Z') || c == '?'; };
    if (w.size() < 3 || !allele(w[0]) || !allele(w[2])) {
      throw std::domain_error(
          "the word \"" + w +
          "\" is neither a genotype (two alleles A to Z or ?, with a "
          "separator, as A/B or ?/?) nor phred-scaled likelihoods (as 0,12,40)");
    }
    // The empty entry keeps the likelihoods in step with the genotype's loci; without it the later
    // loci would shift down.
    gl.append(0, nullptr);
    // As written: a half-missing A/? says nothing whatever the model, unlike ?/? with nulls.
    g(l, 0) = static_cast<gtype>(w[0] == '?' ? -1 : w[0] - 'A');
    g(l, 1) = static_cast<gtype>(w[2] == '?' ? -1 : w[2] - 'A');
    return w[0] == '?' || w[2] == '?' ? wordkind::missing : wordkind::call;
  }
  values.clear();
  std::size_t b = 0;
  for (;;) {
    // Without a further comma find gives npos, larger than any size, and min turns it into the end
    // of the word. An empty piece, as in 0,,3 or after a final comma, holds no digits and is
    // refused.
    const std::size_t e = std::min(w.find(',', b), w.size());
    double v = 0;
    if (!decimal(w, b, e, v)) {
      std::ostringstream msg;
      msg << "value " << values.size() + 1 << " of \"" << w << "\", \"" << w.substr(b, e - b)
          << "\", is not a non-negative decimal number (a phred-scaled likelihood, as 0 or 37)";
      throw std::domain_error(msg.str());
    }
    values.push_back(v);
    if (e == w.size()) break;
    b = e + 1;
  }
  const int m = allelesof(values.size());
  if (m == 0) {
    std::ostringstream msg;
    msg << "\"" << w << "\" holds " << values.size()
        << " likelihoods, which is not the number of genotypes of any number of alleles (1, 3, "
           "6, 10, ...: m(m+1)/2 for m alleles)";
    throw std::domain_error(msg.str());
  }
  if (m > kMaxLetterAlleles) {
    std::ostringstream msg;
    msg << "\"" << w.substr(0, 40) << (w.size() > 40 ? "..." : "") << "\" holds the likelihoods of "
        << m << " alleles, but letters name at most " << kMaxLetterAlleles << " (A to Z)";
    throw std::domain_error(msg.str());
  }
  // A word of a single value (m = 1) is trivially equal throughout and so counts as missing as
  // well.
  const double least = *std::min_element(values.begin(), values.end());
  if (*std::max_element(values.begin(), values.end()) == least) {
    // Equal likelihoods say nothing of the genotype: no data, as from a sample without reads.
    gl.append(0, nullptr);
    g(l, 0) = g(l, 1) = -1;
    return wordkind::missing;
  }
  std::size_t best = 0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    // The least value is finite here, since an infinite one would have made all values equal
    // above. Subtracting it scales the largest likelihood to 1: 20,0,30 becomes 0.01, 1, 0.001.
    values[k] = values[k] == least ? 1.0 : std::pow(10.0, -(values[k] - least) / 10);
    // best never exceeds k, so values[best] is already a likelihood and not a phred value. The
    // strict comparison keeps the first of equals.
    if (values[k] > values[best]) best = k;
  }
  gl.append(m, values.data());
  // Undoes the index k(k+1)/2 + j: hi is the largest k whose block starts at or before best. For
  // best = 4, hi stops at 2, whose block starts at 3, and the lower allele is 4 - 3 = 1: the
  // genotype B/C.
  int hi = 0;
  while (static_cast<std::size_t>(hi + 1) * (hi + 2) / 2 <= best)
    ++hi;
  g(l, 0) = static_cast<gtype>(best - static_cast<std::size_t>(hi) * (hi + 1) / 2);
  g(l, 1) = static_cast<gtype>(hi);
  return wordkind::likelihoods;
}

}  // namespace

likelihoodfile readlikelihoods(std::istream& in, std::size_t n, int nloci,
                               const std::vector<std::string>& names) {
  const std::vector<std::string> lines = readlines(in);
  if (lines.empty() || trim(lines[0]) != kLikelihoodMarker) {
    throw std::domain_error(
        std::string("not a genotype likelihood file: its first line must be \"") +
        kLikelihoodMarker + "\"");
  }
  // The individuals' lines: every line after the marker that holds more than blanks and is no
  // comment.
  std::vector<int> individual;
  // Positions in lines are kept, not the lines themselves, so that errors can give the true line
  // number, comments and blank lines included.
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string t = trim(lines[k]);
    if (!t.empty() && t[0] != '#') individual.push_back(static_cast<int>(k));
  }
  // Checked before any word is read, since individuals are matched to the genotype file by
  // position alone.
  if (individual.size() != n) {
    std::ostringstream msg;
    msg << "it has " << individual.size()
        << (individual.size() == 1 ? " individual" : " individuals") << " (lines of words after "
        << "the first) but the genotype file has " << n
        << "; it must have one line per individual of the genotype file, in the same order";
    throw std::domain_error(msg.str());
  }
  likelihoodfile file;
  likelihoodcounts& counts = file.counts;
  file.observations.assign(n, genotype(nloci));
  std::vector<std::string> words;
  std::string name;
  std::vector<double> values;
  for (std::size_t i = 0; i < n; ++i) {
    const int lineno = individual[i] + 1;
    splitline(lines[individual[i]], words, name);
    genotype& g = file.observations[i];
    const int L = nloci;
    std::ostringstream at;
    at << "line " << lineno << " (individual " << i + 1 << ")";
    // The count must match exactly, whereas a genotype file may have extra words on later lines.
    if (static_cast<int>(words.size()) != L) {
      std::ostringstream msg;
      msg << at.str() << ": " << words.size() << (words.size() == 1 ? " locus" : " loci")
          << " where the genotype file has " << L;
      throw std::domain_error(msg.str());
    }
    // Names are compared only where both files give one; names may also be shorter than n, as
    // genotypenames stops at the end of its input.
    if (i < names.size() && !names[i].empty() && !name.empty() && names[i] != name) {
      throw std::domain_error(at.str() + ": the individual is named \"" + name + "\" here but \"" +
                              names[i] + "\" in the genotype file (line " + std::to_string(i + 1) +
                              "): the lines must be in the same order");
    }
    auto gl = std::make_shared<genotypelikelihoods>();
    gl->line(lineno);
    for (int l = 0; l < L; ++l) {
      wordkind k;
      try {
        k = readword(words[l], g, l, *gl, values);
      } catch (const std::domain_error& e) {
        throw std::domain_error(at.str() + ", locus " + std::to_string(l + 1) + ": " + e.what());
      }
      if (k == wordkind::likelihoods) {
        ++counts.likelihoods;
      } else if (k == wordkind::call) {
        ++counts.calls;
      } else {
        ++counts.missing;
      }
    }
    // Attached once complete, and as a pointer to const: copies of this genotype share one set of
    // likelihoods and cannot change it through the pointer.
    g.likelihoods = std::move(gl);
  }
  return file;
}

// Each observation must have its likelihoods object, as readlikelihoods gives it, even where every
// locus is a call: the line number and the allele counts are read from it without a null test.
void checklikelihoods(const std::vector<genotype>& observations, const popFreq& pf) {
  for (std::size_t i = 0; i < observations.size(); ++i) {
    const genotype& g = observations[i];
    for (int l = 0; l < pf.nloci(); ++l) {
      const auto where = [&]() {
        return "line " + std::to_string(g.likelihoods->line()) + " (individual " +
               std::to_string(i + 1) + "), locus " + std::to_string(l + 1) + ": ";
      };
      const auto carried = [&](int a) {
        // The range tests come first, so that pf is not asked for an allele the locus lacks.
        return a >= 0 && a < pf.alleles(l) && pf(l, a) >= kMinCarriedFrequency;
      };
      const int m = g.likelihoods->alleles(l);
      if (m == 0) {
        for (int c = 0; c < 2; ++c) {
          const int a = g(l, c);
          // Each copy is judged by itself: in A/? the missing one is skipped but A must still have
          // a sufficient frequency.
          if (a == -1 || carried(a)) continue;
          std::ostringstream msg;
          msg << where() << "allele " << asAllele(a);
          if (a >= pf.alleles(l)) {
            msg << " is not among the " << pf.alleles(l) << " alleles of the locus (A to "
                << asAllele(pf.alleles(l) - 1) << ")";
          } else {
            msg << " has frequency " << pf(l, a) << ", too small for an allele an individual "
                << "carries (at least 2^-256, about " << kMinCarriedFrequency << ")";
          }
          throw std::domain_error(msg.str());
        }
        continue;
      }
      if (m > pf.alleles(l)) {
        std::ostringstream msg;
        msg << where() << "the likelihoods are over " << m << " alleles (A to " << asAllele(m - 1)
            << ") but the locus has " << pf.alleles(l) << " (A to " << asAllele(pf.alleles(l) - 1)
            << ")";
        throw std::domain_error(msg.str());
      }
      // One genotype is enough, and both loops stop at the first found. A likelihood can be 0 even
      // for a finite phred value: 10000 above the least gives 10^-1000, which underflows.
      bool possible = false;
      for (int b = 0; b < m && !possible; ++b) {
        for (int a = 0; a <= b && !possible; ++a)
          possible = (*g.likelihoods)(l, a, b) > 0 && carried(a) && carried(b);
      }
      if (!possible) {
        throw std::domain_error(where() +
                                "every genotype of positive likelihood holds an allele of "
                                "frequency 0 (or below 2^-256): no individual could have it");
      }
    }
  }
}

// Only the numbers of loci and alleles are taken from the alleles argument; its frequencies are
// not used.
popFreq estimatedfrequencies(const popFreq& alleles, const std::vector<genotype>& d) {
  // Twenty steps take the estimate far closer to its limit than the chain's first updates would.
  const int kSteps = 20;
  std::vector<std::vector<double>> p(alleles.nloci());
  for (int l = 0; l < alleles.nloci(); ++l) {
    const int A = alleles.alleles(l);
    // Starts with equal frequencies, because an allele at 0 would give each of its genotypes
    // weight 0 and could never rise again.
    std::vector<double> q(A, 1.0 / A), count(A);
    for (int step = 0; step < kSteps; ++step) {
      std::fill(count.begin(), count.end(), 0.0);
      for (const genotype& g : d) {
        if (g.haslikelihoods(l)) {
          const genotypelikelihoods& gl = *g.likelihoods;
          const int m = std::min(gl.alleles(l), A);
          double total = 0;
          for (int k = 0; k < m; ++k) {
            for (int j = 0; j <= k; ++j)
              total += gl(l, j, k) * (j == k ? q[j] * q[j] : 2 * q[j] * q[k]);
          }
          // No genotype of this individual has positive weight under the current estimate;
          // dividing by the total would spoil the counts, so it is left out of this step.
          if (!(total > 0)) continue;
          for (int k = 0; k < m; ++k) {
            for (int j = 0; j <= k; ++j) {
              // w is the share of genotype {j, k} in the individual's total, and adding it to both
              // alleles makes each individual count as two copies. With q = 0.5, 0.5 and
              // likelihoods 1, 0.1, 0 the weights are 0.25, 0.05, 0, the shares 5/6, 1/6, 0, and
              // the counts grow by 11/6 for A and 1/6 for B.
              const double w = gl(l, j, k) * (j == k ? q[j] * q[j] : 2 * q[j] * q[k]) / total;
              count[j] += w;
              count[k] += w;
            }
          }
        } else if (g(l, 0) >= 0 && g(l, 1) >= 0 && g(l, 0) < A && g(l, 1) < A) {
          count[g(l, 0)] += 1;
          count[g(l, 1)] += 1;
        }
      }
      double n = 0;
      for (double c : count)
        n += c;
      // Nothing was observed at this locus: the counts stay 0 and the result below is 1/A for
      // every allele.
      if (!(n > 0)) break;
      for (int a = 0; a < A; ++a)
        q[a] = count[a] / n;
    }
    // Starting at A accounts for the one copy added per allele, so the frequencies sum to 1. Ten
    // A/A calls at a locus of two alleles give 21/22 and 1/22.
    double n = A;
    for (double c : count)
      n += c;
    p[l].resize(A);
    for (int a = 0; a < A; ++a)
      p[l][a] = (count[a] + 1) / n;
  }
  return popFreq(p);
}

std::vector<std::string> genotypenames(std::istream& in, std::size_t n) {
  std::vector<std::string> names;
  std::vector<std::string> words;
  std::string line, name;
  // The size is tested first, so no line beyond the n-th is consumed. Every line read gives an
  // entry, empty or not, which keeps names[i] with line i + 1.
  while (names.size() < n && std::getline(in, line)) {
    splitline(line, words, name);
    names.push_back(name);
  }
  return names;
}
