// Arbitrary bytes as a genotype data file: the letter reader and the reader of either form
// either return genotypes that all have the loci of the first line, or raise their documented
// error; a numeric file's sizes code back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "data/allelenames.h"
#include "data/genotype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    std::istringstream in(text);
    const std::vector<genotype> d = readgenotypes(in);
    if (d.empty()) std::abort();
    for (const genotype& g : d) {
      if (g.nloci() != d[0].nloci()) std::abort();
    }
    const std::vector<int> counts = nalleles(d);
    if (counts.size() != d[0].nloci()) std::abort();
  } catch (const std::domain_error&) {
  }
  try {
    std::istringstream in(text);
    const genotypefile f = readgenotypefile(in);
    if (f.individuals() == 0) std::abort();
    if (f.form != alleleform::numbers) {
      if (lettergenotypes(f).size() != f.individuals()) std::abort();
      return 0;
    }
    if (f.sizes.size() != f.individuals()) std::abort();
    std::vector<std::vector<long>> sizes;
    collectsizes(f, sizes);
    const allelenames names(sizes);
    const std::vector<genotype> d = numbergenotypes(f, names);
    for (std::size_t i = 0; i < d.size(); ++i) {
      for (int l = 0; l < f.nloci(); ++l) {
        for (int c = 0; c < 2; ++c) {
          const long s = f.sizes[i][2 * l + c];
          const int code = d[i](l, c);
          if (s == kMissingSize ? code != -1 : names.sizes(l)[code] != s) std::abort();
        }
      }
    }
  } catch (const std::domain_error&) {
  }
  return 0;
}
