/*
 * Fills the object's result and status vectors for one batch, overwriting those of the batch
 * before.
 */
#include "peel/founderbatch.h"

void founderbatch::evaluate(double self, const double* U, const double* V, std::size_t stride,
                            const int* locusscale, const int* rootscale, int nloci, int count) {
  // Sized first, because founderprobabilities writes count elements through raw pointers.
  p_.resize(static_cast<std::size_t>(count));
  status_.resize(static_cast<std::size_t>(count));
  founderprobabilities(self, U, V, stride, locusscale, rootscale, nloci, count, p_.data(),
                       status_.data(), work_);
}
