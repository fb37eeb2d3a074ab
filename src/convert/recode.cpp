/*
 * Turns a population's genotypes into letters or allele sizes in two passes. recode first counts,
 * locus by locus, the alleles of genotypes with both copies present, and the counts settle whether
 * the whole population is numeric before a single locus is coded. Each locus then gets a table
 * from sizelocus or codelocus, and a second pass over the individuals looks their alleles up in
 * those tables. Each population is coded by itself, so one letter can stand for different alleles
 * in two populations.
 */
#include "convert/recode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

namespace convert {

bool isnumber(const std::string& text) {
  // The character filter keeps out texts strtod would take, such as inf, nan, 0x1A or a leading
  // blank. A text like 1e999 passes the filter but overflows to infinity and fails isfinite.
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(v);
}

std::vector<std::string> ascending(std::vector<std::string> alleles) {
  // The text sort brings duplicates together for unique and sets the order that the stable sort
  // keeps for equal values. 100, 20 and 3 come out as 3, 20, 100, but one allele x among them
  // leaves the text order 100, 20, 3, x.
  std::sort(alleles.begin(), alleles.end());
  alleles.erase(std::unique(alleles.begin(), alleles.end()), alleles.end());
  if (std::all_of(alleles.begin(), alleles.end(), isnumber)) {
    // Equal values written apart ("1.0" and "1.00") stay in text order.
    std::stable_sort(alleles.begin(), alleles.end(),
                     [](const std::string& a, const std::string& b) {
                       return std::strtod(a.c_str(), nullptr) < std::strtod(b.c_str(), nullptr);
                     });
  }
  return alleles;
}

bool issize(const std::string& allele) {
  return isinteger(allele) && allele[0] != '-' && allele[0] != '+' && canonical(allele) != "0" &&
         canonical(allele).size() <= 9;
}

namespace {

LocusCode sizelocus(const std::string& name, const std::map<std::string, int>& counts,
                    const std::string& popname, const std::string& file, const std::string& why) {
  LocusCode lc;
  lc.name = name;
  std::vector<std::string> all;
  for (const auto& kv : counts) {
    if (!issize(kv.first)) {
      throw InputError(file + ": population " + popname + ", locus " + name + ": the allele \"" +
                       kv.first +
                       "\" is not a whole number above 0 (of at most 9 digits), so the alleles "
                       "cannot be written as sizes" +
                       why);
    }
    all.push_back(kv.first);
  }
  // counts is keyed by the text as read, so the count is looked up with a, while the table stores
  // the canonical form.
  for (const std::string& a : ascending(all))
    lc.alleles.push_back({'\0', canonical(a), counts.at(a)});
  lc.letters = static_cast<int>(lc.alleles.size());
  return lc;
}

LocusCode codelocus(const std::string& name, const std::map<std::string, int>& counts, bool pool,
                    const std::string& popname, const std::string& file) {
  LocusCode lc;
  lc.name = name;
  std::vector<std::string> all;
  for (const auto& kv : counts)
    all.push_back(kv.first);
  const std::vector<std::string> order = ascending(all);
  const int n = static_cast<int>(order.size());
  std::vector<bool> kept(order.size(), true);
  if (n > kMaxLetters) {
    if (!pool) {
      std::ostringstream msg;
      msg << file << ": population " << popname << ", locus " << name << ": " << n
          << " alleles, but a genotype file codes at most " << kMaxLetters
          << " per locus as letters (A to Z); pass --alleles=numeric to write the allele sizes, "
             "or --pool-rare to pool the rarest alleles of such a locus into one letter";
      throw InputError(msg.str());
    }
    // Ranks positions in the ascending list by falling count; the stable sort lets the smaller
    // allele win a tie. With 28 alleles, ranks 0 to 24 stay and ranks 25 to 27 are pooled, so
    // three alleles share Z.
    std::vector<int> byfrequency(order.size());
    for (int i = 0; i < n; ++i)
      byfrequency[i] = i;
    std::stable_sort(byfrequency.begin(), byfrequency.end(),
                     [&](int a, int b) { return counts.at(order[a]) > counts.at(order[b]); });
    for (int k = kMaxLetters - 1; k < n; ++k)
      kept[byfrequency[k]] = false;
  }
  // Letters follow allele order, not frequency, among the kept alleles. After the loop letter is
  // the next free one, which the pooled alleles share without advancing it, so letters grows by
  // one for the whole pool.
  char letter = 'A';
  for (int i = 0; i < n; ++i)
    if (kept[i]) lc.alleles.push_back({letter++, order[i], counts.at(order[i])});
  lc.letters = letter - 'A';
  for (int i = 0; i < n; ++i)
    if (!kept[i]) {
      lc.alleles.push_back({letter, order[i], counts.at(order[i])});
      ++lc.pooled;
      lc.pooledcopies += counts.at(order[i]);
    }
  if (lc.pooled > 0) ++lc.letters;
  return lc;
}

bool known(const LocusGenotype& g) {
  return !g[0].empty() && !g[1].empty();
}

}  // namespace

CodedPopulation recode(const Population& pop, const std::vector<std::string>& loci, bool pool,
                       AlleleMode mode, const std::string& file) {
  CodedPopulation cp;
  cp.name = pop.name;
  const size_t nloci = loci.size();
  std::vector<std::map<std::string, int>> counts(nloci);
  for (size_t l = 0; l < nloci; ++l) {
    for (const Individual& ind : pop.individuals)
      if (known(ind.genotype[l]))
        for (const std::string& a : ind.genotype[l])
          ++counts[l][a];
    if (mode == AlleleMode::automatic && !pool && cp.manyalleles.empty() &&
        static_cast<int>(counts[l].size()) > kMaxLetters) {
      cp.manyalleles = loci[l];
      cp.manycount = static_cast<int>(counts[l].size());
    }
  }
  // A single locus over the limit makes every locus of the population numeric, so this needs the
  // counts of all loci and cannot move into the loop above.
  cp.numeric = mode == AlleleMode::numeric || !cp.manyalleles.empty();
  for (size_t l = 0; l < nloci; ++l) {
    if (cp.numeric) {
      std::string why;
      if (mode == AlleleMode::automatic) {
        why = " (locus " + cp.manyalleles + " has " + std::to_string(cp.manycount) +
              " alleles, more than the 26 letters; pass --pool-rare to pool the rarest alleles of "
              "such a locus into one letter)";
      }
      cp.loci.push_back(sizelocus(loci[l], counts[l], pop.name, file, why));
    } else {
      cp.loci.push_back(codelocus(loci[l], counts[l], pool, pop.name, file));
    }
  }
  for (const Individual& ind : pop.individuals) {
    cp.individuals.push_back(ind.name);
    std::vector<std::array<char, 2>> row;
    std::vector<LocusGenotype> sizes;
    for (size_t l = 0; l < nloci; ++l) {
      const LocusGenotype& g = ind.genotype[l];
      if (!known(g)) {
        ++cp.missing;
        if (!g[0].empty() || !g[1].empty()) ++cp.halfmissing;
        row.push_back({'?', '?'});
        sizes.push_back({});
        continue;
      }
      // Pooled alleles carry the same letter in the table, so the lookup needs no special case for
      // them. In a numeric population the table's letters are null characters and only sizes
      // matters.
      std::array<char, 2> c{};
      for (int k = 0; k < 2; ++k)
        for (const AlleleCode& ac : cp.loci[l].alleles)
          if (ac.allele == g[k]) c[k] = ac.letter;
      row.push_back(c);
      sizes.push_back(cp.numeric ? LocusGenotype{canonical(g[0]), canonical(g[1])} : g);
    }
    cp.codes.push_back(row);
    if (cp.numeric) cp.sizes.push_back(sizes);
  }
  return cp;
}

std::vector<CodedPopulation> recodeall(const Dataset& d, bool pool, AlleleMode mode) {
  std::vector<CodedPopulation> out;
  for (const Population& p : d.pops)
    out.push_back(recode(p, d.loci, pool, mode, d.file));
  return out;
}

}  // namespace convert
