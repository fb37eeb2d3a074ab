// Arbitrary bytes as a prior text: the parser either returns a distribution or raises its
// documented error; a returned distribution answers its queries without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "prob/gsl_distributions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    std::unique_ptr<ctsdistribution> d(ctsdistributionparse(in));
    if (!d) std::abort();
    std::unique_ptr<ctsdistribution> copy(d->clone());
    if (copy->proper() != d->proper() || copy->isconstant() != d->isconstant()) std::abort();
    d->log_pdf(0.5);
  } catch (const std::domain_error&) {
  }
  return 0;
}
