// Placement weights of one individual: where its lineage could attach to the forest.
//
// The weight of a position is the forest's prior and likelihood with the individual placed there
// over those without it. One pass over the generations carries, for every selfing history of the
// new lineage, the message its topmost new individual passes up (current) and the prior weight
// of the history (pcurrent). A join multiplies by the tree's likelihood ratio, a new tree by its
// founder probability.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "forest/mpforest.h"
#include "peel/sampSelfingGenotypes.h"
#include "prob/util.h"

namespace {

// Below this largest weight the weights are recomputed from their logarithms, divided by the
// largest: the draws and the proposal ratios depend only on ratios of weights.
const double kSmallestLargest = 1e-280;

// The join kernels run over histories, each history on its own: the results do not depend on
// the width of the vector instructions, which are chosen when the program starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VARNOW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VARNOW_KERNEL
#endif

// (U, V) of one locus for the n histories joined at one node: U[h] = sum_k wu[k] m[k n + h] over
// the genotypes k of the upper triangle (row by row), and V alike with wv.
VARNOW_KERNEL void joinlocus(double* __restrict U, double* __restrict V, const double* __restrict m,
                             const double* __restrict wu, const double* __restrict wv, int A,
                             int n) {
  for (int h = 0; h < n; ++h)
    U[h] = V[h] = 0.0;
  for (int i = 0; i < A; ++i) {
    for (int j = i; j < A; ++j, m += n) {
      // Genotypes the tree rules out at this node add nothing; at and below roots V only sees
      // homozygotes.
      const double a = wu[A * i + j], b = wv[A * i + j];
      if (b != 0) {
        for (int h = 0; h < n; ++h) {
          U[h] += a * m[h];
          V[h] += b * m[h];
        }
      } else if (a != 0) {
        for (int h = 0; h < n; ++h)
          U[h] += a * m[h];
      }
    }
  }
}

// Extends each of the len histories of the lineage by one generation: history i becomes 2i, its
// new individual selfed, and 2i + 1, outcrossed; f is the chance that the new individual is none
// of those already in the forest at that time. `direct` takes the straightforward outcrossing
// transition.
void extend(std::vector<PeelVector>& current, std::vector<PeelVector>& last,
            std::vector<double>& pcurrent, std::vector<double>& plast, int len, double self,
            double f, const popFreq& pf, bool direct) {
  for (int i = 0; i < len; ++i) {
    last[i].copy(current[i]);
    plast[i] = pcurrent[i];
  }
  for (int i = 0; i < len; ++i) {
    current[2 * i].SelfingNode(last[i]);
    pcurrent[2 * i] = self * plast[i] * f;
    if (direct) {
      current[2 * i + 1].OutcrossNodeDirect(last[i], pf);
    } else {
      current[2 * i + 1].OutcrossNode(last[i], pf);
    }
    pcurrent[2 * i + 1] = (1 - self) * plast[i] * f;
  }
}

void rescue(std::vector<double>& p, const std::vector<double>& prior,
            const std::vector<double>& lratio) {
  const double largest = *std::max_element(p.begin(), p.end());
  if (largest > kSmallestLargest) return;
  std::vector<double> lw(p.size());
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < p.size(); ++i) {
    lw[i] =
        prior[i] > 0 ? std::log(prior[i]) + lratio[i] : -std::numeric_limits<double>::infinity();
    top = std::max(top, lw[i]);
  }
  if (!std::isfinite(top)) return;
  for (std::size_t i = 0; i < p.size(); ++i)
    p[i] = std::exp(lw[i] - top);
}

// The same for likelihood factors rm 2^re.
void rescue(std::vector<double>& p, const std::vector<double>& prior, const std::vector<double>& rm,
            const std::vector<long>& re) {
  const double largest = *std::max_element(p.begin(), p.end());
  if (largest > kSmallestLargest) return;
  std::vector<double> lratio(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    lratio[i] = rm[i] > 0 ? std::log(rm[i]) + static_cast<double>(re[i]) * M_LN2
                          : -std::numeric_limits<double>::infinity();
  }
  rescue(p, prior, lratio);
}

}  // namespace

void mpforest::joins(placementWork& w, int Time, int len,
                     const std::unordered_map<const snode*, founderscale>& roots, double self,
                     double Nround, const popFreq& pf, std::vector<double>& p) const {
  const int L = pf.nloci();
  // The messages of this generation, history innermost.
  w.offset.resize(L);
  std::size_t size = 0;
  for (int l = 0; l < L; ++l) {
    w.offset[l] = static_cast<int>(size);
    const std::size_t A = pf.alleles(l);
    size += A * (A + 1) / 2 * len;
  }
  w.messages.resize(size);
  w.mscale.resize(static_cast<std::size_t>(len) * L);
  for (int l = 0; l < L; ++l) {
    const int A = pf.alleles(l);
    double* out = w.messages.data() + w.offset[l];
    for (int h = 0; h < len; ++h) {
      const Peel& m = w.current[h].pv[l];
      w.mscale[h * L + l] = m.scale();
      int k = 0;
      for (int i = 0; i < A; ++i) {
        for (int j = i; j < A; ++j, ++k)
          out[k * len + h] = m.at(i, j);
      }
    }
  }
  w.U.resize(static_cast<std::size_t>(L) * len);
  w.V.resize(static_cast<std::size_t>(L) * len);

  w.wscale.resize(L);
  for (snode* cr : available[Time]) {
    const founderscale root = roots.at(cr->find_root());
    const outsideVector& W = cr->outside();
    // (U, V) of every history joined here: for each locus, a sum over genotypes of the outside
    // table times the messages.
    for (int l = 0; l < L; ++l) {
      joinlocus(w.U.data() + static_cast<std::size_t>(l) * len,
                w.V.data() + static_cast<std::size_t>(l) * len, w.messages.data() + w.offset[l],
                W[l].u().data(), W[l].v().data(), pf.alleles(l), len);
      w.wscale[l] = W[l].scale();
    }
    for (int h = 0; h < len; ++h) {
      double rm = 0;  // the likelihood ratio rm 2^re; 0 when no genotype fits at some locus
      long re = 0;
      double m;
      long e;
      bool impossible;
      if (founderscaled(self, w.U.data() + h, w.V.data() + h, len, w.wscale.data(),
                        w.mscale.data() + h * L, L, &m, &e, &impossible)) {
        if (!impossible) {
          rm = m / root.m;
          re = e - root.e;
        }
      } else {
        // A joined tree without positive founder probability: the straightforward form reports
        // it.
        rm = std::exp(cr->lpjoin(self, pf, w.current[h]));
      }
      const double ratio = re > -1000 && re < 1000
                               ? rm * pow2d(static_cast<int>(re))
                               : std::ldexp(rm, static_cast<int>(std::max(re, -4000L)));
      p.push_back(ratio * w.pcurrent[h] / Nround);
      w.prior.push_back(w.pcurrent[h] / Nround);
      w.rm.push_back(rm);
      w.re.push_back(re);
    }
  }
}

std::vector<double> mpforest::calculateP(const genotype& g, double self, double N, int T,
                                         const popFreq& pf) const {
  const int H = pow2(T);
  const double Nround = std::floor(N + 0.5);
  placementWork& w = work_;
  if (static_cast<int>(w.current.size()) != H || w.alleles != pf.alleles()) {
    w.alleles = pf.alleles();
    w.current.assign(H, PeelVector(pf.alleles()));
    w.last.assign(H, PeelVector(pf.alleles()));
  }
  w.pcurrent.assign(H, 0.0);
  w.plast.assign(H, 0.0);
  std::size_t length = H;
  for (int t = 0; t < T; ++t)
    length += static_cast<std::size_t>(pow2(t + 1)) * available[t].size();
  std::vector<double> p(H, 0.0);
  p.reserve(length);
  w.prior.assign(H, 0.0);
  w.prior.reserve(length);
  w.rm.assign(H, 0.0);
  w.rm.reserve(length);
  w.re.assign(H, 0);
  w.re.reserve(length);

  // Each tree's outside tables (kept until the tree changes) and its root's founder probability.
  std::unordered_map<const snode*, founderscale> roots;
  for (snode* root : available[T - 1]) {
    if (!root->outsideValid()) root->computeOutside(pf);
    roots[root] = psamplescaled(self, root->peel(), pf);
  }

  std::vector<PeelVector>& current = w.current;
  std::vector<PeelVector>& last = w.last;
  std::vector<double>& pcurrent = w.pcurrent;
  std::vector<double>& plast = w.plast;
  current[0].allocate(pf.alleles(), 0.0);
  current[1].allocate(pf.alleles(), 0.0);
  current[0].SelfingLeaf(g);
  current[1].OutcrossLeaf(g, pf);
  pcurrent[0] = self;
  pcurrent[1] = 1 - self;

  for (int Time = 0;; ++Time) {
    const int len = pow2(Time + 1);
    // Joins at generation Time + 1.
    if (!available[Time].empty()) joins(w, Time, len, roots, self, Nround, pf, p);
    if (Time == T - 1) break;
    // The lineage's new individual at this time is none of those already in the forest.
    const double f = 1 - static_cast<double>(available[Time].size()) / Nround;
    extend(current, last, pcurrent, plast, len, self, f, pf, false);
  }

  // New trees: the new root is none of the existing roots.
  const double f = 1 - static_cast<double>(available[T - 1].size()) / Nround;
  for (int h = 0; h < H; ++h) {
    const founderscale ps = psamplescaled(self, current[h], pf);
    p[h] = pcurrent[h] * f * std::ldexp(ps.m, static_cast<int>(std::max(ps.e, -4000L)));
    w.prior[h] = pcurrent[h] * f;
    w.rm[h] = ps.m;
    w.re[h] = ps.e;
  }
  rescue(p, w.prior, w.rm, w.re);
  return p;
}

std::vector<double> mpforest::calculateP_direct(const genotype& g, double self, double N, int T,
                                                const popFreq& pf) const {
  const int H = pow2(T);
  std::vector<double> p(H, 0.0);
  const double Nround = std::floor(N + 0.5);
  std::vector<PeelVector> current(H, PeelVector(pf.alleles()));
  std::vector<PeelVector> last(H, PeelVector(pf.alleles()));
  std::vector<double> pcurrent(H, 0.0), plast(H, 0.0);
  std::vector<double> prior(H, 0.0), lratio(H, 0.0);

  current[0].SelfingLeaf(g);
  current[1].OutcrossLeaf(g, pf);
  pcurrent[0] = self;
  pcurrent[1] = 1 - self;

  for (int Time = 0;; ++Time) {
    const int len = pow2(Time + 1);
    for (const snode* cr : available[Time]) {
      for (int h = 0; h < len; ++h) {
        const double lr = cr->lpjoin(self, pf, current[h]);
        p.push_back(std::exp(lr) * pcurrent[h] / Nround);
        prior.push_back(pcurrent[h] / Nround);
        lratio.push_back(lr);
      }
    }
    if (Time == T - 1) break;
    const double f = 1 - static_cast<double>(available[Time].size()) / Nround;
    extend(current, last, pcurrent, plast, len, self, f, pf, true);
  }

  const double f = 1 - static_cast<double>(available[T - 1].size()) / Nround;
  for (int h = 0; h < H; ++h) {
    const double lps = lpsample(self, current[h], pf);
    p[h] = pcurrent[h] * f * std::exp(lps);
    prior[h] = pcurrent[h] * f;
    lratio[h] = lps;
  }
  rescue(p, prior, lratio);
  return p;
}
