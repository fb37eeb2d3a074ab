// Arbitrary bytes as a prior text: the parser either returns a distribution or raises its
// documented error. A returned distribution that the program accepts (priorproblem finds nothing)
// answers its queries, is evaluated anywhere and, when proper, gives draws without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "prob/priors.h"
#include "prob/random.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    std::unique_ptr<ctsdistribution> d(ctsdistributionparse(in));
    if (!d) std::abort();
    std::unique_ptr<ctsdistribution> copy(d->clone());
    if (copy->proper() != d->proper() || copy->isconstant() != d->isconstant()) std::abort();
    if (!priorproblem(*d).empty()) return 0;
    for (double x : {-1.0, 0.0, 1e-300, 0.5, 1.0, 2.0, 1e6, 1e300})
      d->log_pdf(x);
    if (d->proper()) {
      rng r(static_cast<unsigned long>(size));
      for (int i = 0; i < 4; ++i)
        d->log_pdf(d->sample(r));
    }
  } catch (const std::domain_error&) {
  }
  return 0;
}
