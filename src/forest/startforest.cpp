// Construction of the forest from the data, one individual placed after another, and the
// take-out of one individual that the Gibbs re-placements start with. (The moves that place
// individuals again, the Gibbs re-placements and the add/remove move, are in src/moves/.)
#include <cmath>

#include "forest/availableMap.h"
#include "forest/mpforest.h"

namespace {

// Weighing every position for every individual costs about n^2 2^T L (one founder probability
// per position and locus, the forest growing to n individuals): about 30 CPU seconds at this.
// Beyond it each individual founds a tree of its own.
const double kWeighEveryPosition = 1e10;

}  // namespace

bool mpforest::weighseverypositionatstart(int n, int T, int nloci) {
  return static_cast<double>(n) * n * std::ldexp(1.0, T) * nloci <= kWeighEveryPosition;
}

mpforest::mpforest(const std::vector<genotype>& gg, double self, int N, int T, const popFreq& pf,
                   rng& r, const placementprogress* progress, bool every)
    : available(T > 0 ? T : 0) {
  const int n = static_cast<int>(gg.size());
  try {
    for (int i = 0; i < n; ++i) {
      snode* samp = new snode(gg[i], i + 1);
      if (every) {
        place(samp, self, static_cast<double>(N), T, pf, r);
      } else {
        placeastree(samp, self, static_cast<double>(N), T, pf, r);
      }
      if (progress != nullptr && *progress) (*progress)(i + 1, n);
    }
  } catch (...) {
    destroy();
    throw;
  }
}

void mpforest::place(snode* samp, double self, double N, int T, const popFreq& pf, rng& r) {
  int add;
  try {
    const std::vector<double> p = calculateP(samp->geno(), self, N, T, pf);
    add = gen_from_p(p, r);
  } catch (...) {
    delete samp;  // not in the forest; nothing else refers to it
    throw;
  }
  // The map must describe the forest the weights were computed on.
  const availableMap am(*this);
  const availInfo AF = am.at(add);
  insertsample(samp, AF);
  // Only the new lineage and the path above it changed.
  samp->peelpath(pf);
}

void mpforest::placeastree(snode* samp, double self, double N, int T, const popFreq& pf, rng& r) {
  int add;
  try {
    // Every new tree's weight has the same prior factor of the individuals already in the forest
    // at each time, so the weights of a forest without nodes are proportional to them.
    const std::vector<std::vector<snode*>> none(T);
    const std::vector<double> p = placement_.calculate(none, samp->geno(), self, N, T, pf);
    add = gen_from_p(p, r);
  } catch (...) {
    delete samp;
    throw;
  }
  snode* rt = insertsample(samp, availInfo(T, -1, SelfingHistory(static_cast<unsigned long>(add))));
  rt->recursive_peel(pf);
}

snode* mpforest::takeoutrandomsample(const popFreq& pf, rng& r) {
  const int ii = static_cast<int>(r.rint(static_cast<unsigned long>(nsamples())));
  snode* remove = sample[ii];
  fixAvailable(remove);
  swaplast(ii);
  availInfo AB;
  // Only the path from the node it left up to the root changed.
  if (remove_last_sample(AB) != nullptr) nodesat(AB.generation())[AB.which()]->peelpath(pf);
  return remove;
}
