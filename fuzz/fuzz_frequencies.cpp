// Arbitrary bytes as a frequency file: the positional reader and the reader of named
// frequencies either return loci whose frequencies are non-negative and sum to one, or raise
// their documented error.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "data/allelenames.h"
#include "data/popFreq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const popFreq pf(in);
    if (static_cast<int>(pf.alleles().size()) != pf.nloci()) std::abort();
    for (int l = 0; l < pf.nloci(); ++l) {
      if (pf.alleles(l) < 1 || static_cast<int>(pf[l].size()) != pf.alleles(l)) std::abort();
      double sum = 0;
      for (double p : pf[l]) {
        if (!(p >= 0)) std::abort();
        sum += p;
      }
      // The reader allows one unit of rounding per value on top of 1e-8.
      const double slack =
          static_cast<double>(pf[l].size()) * std::numeric_limits<double>::epsilon();
      if (!(std::fabs(sum - 1) <= 1e-8 + slack)) std::abort();
    }
  } catch (const std::domain_error&) {
  }
  try {
    const namedfrequencies nf = readnamedfrequencies(in.str());
    for (const namedfrequencies::locus& l : nf.loci) {
      double sum = 0;
      for (const auto& e : l.named) {
        if (!(e.second >= 0) || e.first < 0) std::abort();
        sum += e.second;
      }
      const double slack =
          static_cast<double>(l.named.size()) * std::numeric_limits<double>::epsilon();
      if (l.named.empty() || !(std::fabs(sum - 1) <= 1e-8 + slack)) std::abort();
    }
  } catch (const std::domain_error&) {
  }
  return 0;
}
