// Placement weights of one individual: where its lineage could attach to the forest.
#include <algorithm>
#include <cmath>
#include <limits>

#include "forest/mpforest.h"
#include "peel/sampSelfingGenotypes.h"
#include "prob/util.h"

namespace {

// Below this largest weight the weights are recomputed from their logarithms, divided by the
// largest: the draws and the proposal ratios depend only on ratios of weights.
const double kSmallestLargest = 1e-280;

}  // namespace

std::vector<double> mpforest::calculateP(const genotype& g, double self, double N, int T,
                                         const popFreq& pf) const {
  const int H = pow2(T);
  std::vector<double> p(H, 0.0);
  const double Nround = std::floor(N + 0.5);
  std::vector<PeelVector> current(H, PeelVector(pf.alleles()));
  std::vector<PeelVector> last(H, PeelVector(pf.alleles()));
  std::vector<double> pcurrent(H, 0.0), plast(H, 0.0);
  // For each weight, its prior factor and the log of its likelihood factor, in case every weight
  // falls below the range of a double.
  std::vector<double> prior(H, 0.0), lratio(H, 0.0);

  current[0].SelfingLeaf(g);
  current[1].OutcrossLeaf(g, pf);
  pcurrent[0] = self;
  pcurrent[1] = 1 - self;

  for (int Time = 0;; ++Time) {
    const int len = pow2(Time + 1);
    // Joins at generation Time + 1.
    for (const snode* cr : available[Time]) {
      for (int h = 0; h < len; ++h) {
        const double lr = cr->lpjoin(self, pf, current[h]);
        p.push_back(std::exp(lr) * pcurrent[h] / Nround);
        prior.push_back(pcurrent[h] / Nround);
        lratio.push_back(lr);
      }
    }
    if (Time == T - 1) break;
    for (int i = 0; i < len; ++i) {
      last[i].copy(current[i]);
      plast[i] = pcurrent[i];
    }
    // The lineage's new individual at this time is none of those already in the forest.
    const double f = 1 - static_cast<double>(available[Time].size()) / Nround;
    for (int i = 0; i < len; ++i) {
      current[2 * i].SelfingNode(last[i]);
      pcurrent[2 * i] = self * plast[i] * f;
      current[2 * i + 1].OutcrossNode(last[i], pf);
      pcurrent[2 * i + 1] = (1 - self) * plast[i] * f;
    }
  }

  // New trees: the new root is none of the existing roots.
  const double f = 1 - static_cast<double>(available[T - 1].size()) / Nround;
  for (int h = 0; h < H; ++h) {
    const double lps = lpsample(self, current[h], pf);
    p[h] = pcurrent[h] * f * std::exp(lps);
    prior[h] = pcurrent[h] * f;
    lratio[h] = lps;
  }

  const double largest = *std::max_element(p.begin(), p.end());
  if (!(largest > kSmallestLargest)) {
    std::vector<double> lw(p.size());
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < p.size(); ++i) {
      lw[i] =
          prior[i] > 0 ? std::log(prior[i]) + lratio[i] : -std::numeric_limits<double>::infinity();
      top = std::max(top, lw[i]);
    }
    if (std::isfinite(top)) {
      for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = std::exp(lw[i] - top);
    }
  }
  return p;
}
