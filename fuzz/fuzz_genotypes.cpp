// Arbitrary bytes as a genotype data file: the reader either returns genotypes that all have the
// loci of the first line, or raises its documented error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "data/genotype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const std::vector<genotype> d = readgenotypes(in);
    if (d.empty()) std::abort();
    for (const genotype& g : d) {
      if (g.nloci() != d[0].nloci()) std::abort();
    }
    const std::vector<int> counts = nalleles(d);
    if (counts.size() != d[0].nloci()) std::abort();
  } catch (const std::domain_error&) {
  }
  return 0;
}
