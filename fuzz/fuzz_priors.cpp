// Arbitrary bytes as a prior text: the parser either returns a distribution or raises its
// documented error. A returned distribution that the program accepts (priorproblem finds nothing)
// answers its queries, is evaluated anywhere and, when proper, gives draws without failing. No
// parameter read is NaN or infinite.
#include <cmath>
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
    double a = 0, b = 0;
    if (const auto* u = dynamic_cast<const uniform*>(d.get())) {
      a = u->a(), b = u->b();
    } else if (const auto* n = dynamic_cast<const normal*>(d.get())) {
      a = n->mu(), b = n->sigma();
    } else if (const auto* g = dynamic_cast<const Gamma*>(d.get())) {
      a = g->shape(), b = g->scale();
    } else if (const auto* be = dynamic_cast<const Beta*>(d.get())) {
      a = be->a(), b = be->b();
    } else if (const auto* c = dynamic_cast<const Constant*>(d.get())) {
      a = c->value();
    }
    if (!std::isfinite(a) || !std::isfinite(b)) std::abort();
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
