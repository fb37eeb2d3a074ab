#include "convert/recode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

namespace convert {

bool isnumber(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(v);
}

std::vector<std::string> ascending(std::vector<std::string> alleles) {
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

namespace {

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
          << " per locus (letters A to Z); pass --pool-rare to pool the rarest alleles of such a "
             "locus into one letter";
      throw InputError(msg.str());
    }
    std::vector<int> byfrequency(order.size());
    for (int i = 0; i < n; ++i)
      byfrequency[i] = i;
    std::stable_sort(byfrequency.begin(), byfrequency.end(),
                     [&](int a, int b) { return counts.at(order[a]) > counts.at(order[b]); });
    for (int k = kMaxLetters - 1; k < n; ++k)
      kept[byfrequency[k]] = false;
  }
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
                       const std::string& file) {
  CodedPopulation cp;
  cp.name = pop.name;
  const size_t nloci = loci.size();
  for (size_t l = 0; l < nloci; ++l) {
    std::map<std::string, int> counts;
    for (const Individual& ind : pop.individuals)
      if (known(ind.genotype[l]))
        for (const std::string& a : ind.genotype[l])
          ++counts[a];
    cp.loci.push_back(codelocus(loci[l], counts, pool, pop.name, file));
  }
  for (const Individual& ind : pop.individuals) {
    cp.individuals.push_back(ind.name);
    std::vector<std::array<char, 2>> row;
    for (size_t l = 0; l < nloci; ++l) {
      const LocusGenotype& g = ind.genotype[l];
      if (!known(g)) {
        ++cp.missing;
        if (!g[0].empty() || !g[1].empty()) ++cp.halfmissing;
        row.push_back({'?', '?'});
        continue;
      }
      std::array<char, 2> c{};
      for (int k = 0; k < 2; ++k)
        for (const AlleleCode& ac : cp.loci[l].alleles)
          if (ac.allele == g[k]) c[k] = ac.letter;
      row.push_back(c);
    }
    cp.codes.push_back(row);
  }
  return cp;
}

std::vector<CodedPopulation> recodeall(const Dataset& d, bool pool) {
  std::vector<CodedPopulation> out;
  for (const Population& p : d.pops)
    out.push_back(recode(p, d.loci, pool, d.file));
  return out;
}

}  // namespace convert
