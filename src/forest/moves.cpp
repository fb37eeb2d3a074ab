// Construction of the forest from the data, and the two moves that change it: the Gibbs
// re-placement of one individual and the Metropolis-Hastings add/remove move of a group.
#include <cmath>
#include <numeric>

#include "forest/availableMap.h"
#include "forest/mpforest.h"

mpforest::mpforest(const std::vector<genotype>& gg, double self, int N, int T, const popFreq& pf,
                   rng& r)
    : available(T > 0 ? T : 0) {
  try {
    for (std::size_t i = 0; i < gg.size(); ++i) {
      place(new snode(gg[i], static_cast<int>(i) + 1), self, static_cast<double>(N), T, pf, r);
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

void mpforest::gibbs_sample(int T, double N, double self, const popFreq& pf, rng& r) {
  snode* remove = takeoutrandomsample(pf, r);
  place(remove, self, N, T, pf, r);
}

bool mpforest::metro_addremove_k(int kk, int T, double N, double self, const popFreq& pf, rng& r) {
  const double oldll = peel(self, pf, false) + lprobtrees(self, N, T);
  const std::vector<snode*> NodesToRemove(sample.end() - kk, sample.end());
  double lpfor = 0, lpback = 0;
  std::vector<availInfo> backwards;
  backwards.reserve(kk);
  fixAvailable(NodesToRemove);

  // Reverse pass: take the group out last-first, scoring the positions they held.
  for (int i = kk - 1; i >= 0; --i) {
    availInfo AB;
    snode* rt = remove_last_sample(AB);
    if (rt != nullptr) rt->recursive_peel(pf);
    const std::vector<double> p = calculateP(NodesToRemove[i]->geno(), self, N, T, pf);
    const availableMap am(*this);
    const int oldpos = am.pos(AB);
    const double sum = std::accumulate(p.begin(), p.end(), 0.0);
    lpback = lpback + std::log(p[oldpos]) - std::log(sum);
    backwards.push_back(AB);
  }

  // Forward pass: place them again first-last at drawn positions.
  bool failed = false;
  for (int i = 0; i < kk; ++i) {
    snode* samp = NodesToRemove[i];
    const std::vector<double> p = calculateP(samp->geno(), self, N, T, pf);
    const double sm = std::accumulate(p.begin(), p.end(), 0.0);
    if (sm <= 0) {
      failed = true;
      const std::vector<snode*> NewNodesToRemove(NodesToRemove.begin(), NodesToRemove.begin() + i);
      removeNodesReverse(NewNodesToRemove, pf);
      break;
    }
    const int add = gen_from_p(p, r);
    lpfor = lpfor + std::log(p[add]) - std::log(sm);
    const availableMap am(*this);
    const availInfo AF = am.at(add);
    snode* rt = insertsample(samp, AF);
    rt->recursive_peel(pf);
  }

  if (!failed) {
    const double x = (peel(self, pf, false) + lprobtrees(self, N, T)) + lpback - oldll - lpfor;
    const double ra = std::exp(x);
    if (ra > 1) return true;
    if (r() < ra) return true;
    removeNodesReverse(NodesToRemove, pf);
  }

  // Restore the old positions, first-last, on the forest states they were recorded on.
  for (int i = 0; i < kk; ++i) {
    snode* rt = insertsample(NodesToRemove[i], backwards[kk - 1 - i]);
    rt->recursive_peel(pf);
  }
  return false;
}
