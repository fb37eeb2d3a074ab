#include "moves/gibbs.h"

#include <memory>
#include <vector>

#include "prob/util.h"

namespace {

// calculateP's population size while the marginal factors are put in: large enough that no
// prior factor of a position is zero, and a power of two, so that dividing by it is exact.
const double kPlacementN = 1099511627776.0;  // 2^40

}  // namespace

void gibbs_sample(forestedit f, double N, double self, const popFreq& pf, rng& r) {
  std::unique_ptr<snode> samp = f.takeoutsample(pf, r);
  const std::vector<double> p = f.placementweights(samp->geno(), self, N, pf);
  const int add = gen_from_p(p, r);
  f.placeat(std::move(samp), add, pf);
}

void gibbs_marginal(forestedit f, popsizemarginal& M, double self, const popFreq& pf, rng& r) {
  const int T = f.T();
  std::unique_ptr<snode> remove = f.takeoutsample(pf, r);

  const std::vector<int> k = f.counts();
  std::vector<double> factor;
  M.placementfactors(k, factor);
  std::vector<double> p = f.placementweights(remove->geno(), self, kPlacementN, pf);
  // Each position's prior factor at kPlacementN, by generation, replaced by its expectation.
  std::vector<double> fixed(static_cast<std::size_t>(T) + 2);
  double prod = 1;
  for (int g = 1; g <= T; ++g) {
    fixed[g] = prod / kPlacementN;
    prod *= 1 - k[g] / kPlacementN;
  }
  fixed[T + 1] = prod;
  std::size_t begin = 0, end = static_cast<std::size_t>(pow2d(T));
  for (std::size_t q = begin; q < end; ++q)
    p[q] *= factor[T + 1] / fixed[T + 1];
  for (int g = 1; g <= T; ++g) {
    begin = end;
    end = begin + static_cast<std::size_t>(pow2d(g)) * f.nodesat(g).size();
    const double c = factor[g] / fixed[g];
    for (std::size_t q = begin; q < end; ++q)
      p[q] *= c;
  }
  const int add = gen_from_p(p, r);
  f.placeat(std::move(remove), add, pf);
}
