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

// Joins of the B outcrossed-form histories side by side, the sums kept in registers: U[h] =
// sum_a fu[a] D[a stride + h], and V alike with fv. Each history is summed on its own, in the
// order of the alleles, whatever the width of the vectors.
template <int B>
inline __attribute__((always_inline)) void joinblock(double* __restrict U, double* __restrict V,
                                                     const double* __restrict D,
                                                     const double* __restrict fu,
                                                     const double* __restrict fv, int A,
                                                     std::size_t stride) {
  double u[B], v[B];
  for (int h = 0; h < B; ++h)
    u[h] = v[h] = 0.0;
  for (int a = 0; a < A; ++a) {
    const double x = fu[a], y = fv[a];
    const double* __restrict d = D + static_cast<std::size_t>(a) * stride;
    for (int h = 0; h < B; ++h) {
      u[h] += x * d[h];
      v[h] += y * d[h];
    }
  }
  for (int h = 0; h < B; ++h) {
    U[h] = u[h];
    V[h] = v[h];
  }
}

// (U, V) of one locus for the n lineages (a power of two) whose messages have the outcrossing
// form with diagonals D (allele a of lineage i at D[a n + i]), joined through the reduced
// functionals fu, fv of one node (outsideLocus::jointables).
VARNOW_KERNEL void joinlocus(double* __restrict U, double* __restrict V, const double* __restrict D,
                             const double* __restrict fu, const double* __restrict fv, int A,
                             int n) {
  const std::size_t stride = static_cast<std::size_t>(n);
  switch (n) {
    case 1:
      joinblock<1>(U, V, D, fu, fv, A, stride);
      return;
    case 2:
      joinblock<2>(U, V, D, fu, fv, A, stride);
      return;
    case 4:
      joinblock<4>(U, V, D, fu, fv, A, stride);
      return;
    case 8:
      joinblock<8>(U, V, D, fu, fv, A, stride);
      return;
    default:
      for (int h = 0; h < n; h += 16)
        joinblock<16>(U + h, V + h, D + h, fu, fv, A, stride);
  }
}

// The same for the generations 0 ... G - 1 of one join (1, 2, 4, 8 lineages), in one call: their
// sums are short chains over the alleles, independent of one another. D[g] holds generation g's
// diagonals (allele a of lineage i at D[g][a 2^g + i]) and fu + k A, fv + k A the functionals for
// lineages with k = Time - g selfings on top. The results go to slots 2^g - 1 ... 2^(g+1) - 2.
template <int G>
inline __attribute__((always_inline)) void joinsmall(double* __restrict U, double* __restrict V,
                                                     const double* const* D,
                                                     const double* __restrict fu,
                                                     const double* __restrict fv, int A, int Time) {
  const std::size_t a = static_cast<std::size_t>(A);
  joinblock<1>(U, V, D[0], fu + Time * a, fv + Time * a, A, 1);
  if constexpr (G > 1)
    joinblock<2>(U + 1, V + 1, D[1], fu + (Time - 1) * a, fv + (Time - 1) * a, A, 2);
  if constexpr (G > 2)
    joinblock<4>(U + 3, V + 3, D[2], fu + (Time - 2) * a, fv + (Time - 2) * a, A, 4);
  if constexpr (G > 3)
    joinblock<8>(U + 7, V + 7, D[3], fu + (Time - 3) * a, fv + (Time - 3) * a, A, 8);
}

VARNOW_KERNEL void joinsmall(double* __restrict U, double* __restrict V, const double* const* D,
                             const double* __restrict fu, const double* __restrict fv, int A,
                             int Time, int G) {
  switch (G) {
    case 1:
      joinsmall<1>(U, V, D, fu, fv, A, Time);
      return;
    case 2:
      joinsmall<2>(U, V, D, fu, fv, A, Time);
      return;
    case 3:
      joinsmall<3>(U, V, D, fu, fv, A, Time);
      return;
    default:
      joinsmall<4>(U, V, D, fu, fv, A, Time);
  }
}

// Extends each of the len histories of the lineage by one generation: history i becomes 2i, its
// new individual selfed, and 2i + 1, outcrossed; f is the chance that the new individual is none
// of those already in the forest at that time. `direct` takes the straightforward outcrossing
// transition.
void extend(std::vector<PeelVector>& current, std::vector<PeelVector>& last,
            std::vector<double>& pcurrent, std::vector<double>& plast, int len, double self,
            double f, const popFreq& pf, bool direct) {
  // The histories of this generation become the last ones; the slots of the next are written
  // over.
  current.swap(last);
  pcurrent.swap(plast);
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

void mpforest::recorddiagonals(placementWork& w, int Time, int len, const popFreq& pf) const {
  const int L = pf.nloci();
  const int count = len / 2;
  w.dbase[Time] = w.diag.size();
  w.sbase[Time] = w.dscale.size();
  w.diag.resize(w.diag.size() + static_cast<std::size_t>(count) * w.aoffset[L]);
  w.dscale.resize(w.dscale.size() + static_cast<std::size_t>(count) * L);
  double* diag = w.diag.data() + w.dbase[Time];
  int* scale = w.dscale.data() + w.sbase[Time];
  for (int l = 0; l < L; ++l) {
    const int A = pf.alleles(l);
    double* d = diag + static_cast<std::size_t>(count) * w.aoffset[l];
    for (int i = 0; i < count; ++i) {
      const Peel& M = w.current[2 * i + 1].pv[l];
      for (int a = 0; a < A; ++a)
        d[static_cast<std::size_t>(a) * count + i] = M.at(a, a);
      scale[l * count + i] = M.scale();
    }
  }
}

void mpforest::joins(placementWork& w, int Time, int len,
                     const std::unordered_map<const snode*, founderscale>& roots, double self,
                     double Nround, const popFreq& pf, std::vector<double>& p) const {
  const int L = pf.nloci();
  // The reductions are laid out for at least four histories, the founder probabilities being
  // taken four at a time; a generation of two fills the other two with copies of its last.
  const int stride = std::max(len, 4);
  // The scale of every history's message at every locus: history 0 (all selfed) has its own
  // table; history h = (2i + 1) 2^k is k selfings above the outcrossed history 2i + 1 of
  // generation Time - k, whose diagonal and scale were kept.
  w.mscale.resize(static_cast<std::size_t>(stride) * L);
  for (int l = 0; l < L; ++l)
    w.mscale[l] = w.leaf0.pv[l].scale();
  for (int k = 0; k <= Time; ++k) {
    const int g = Time - k, count = 1 << g;
    const int* scale = w.dscale.data() + w.sbase[g];
    for (int i = 0; i < count; ++i) {
      const std::size_t h = static_cast<std::size_t>(2 * i + 1) << k;
      for (int l = 0; l < L; ++l)
        w.mscale[h * L + l] = scale[l * count + i];
    }
  }
  for (int h = len; h < stride; ++h) {
    for (int l = 0; l < L; ++l)
      w.mscale[static_cast<std::size_t>(h) * L + l] =
          w.mscale[static_cast<std::size_t>(len - 1) * L + l];
  }
  // History 0 (all selfed) passes up S^Time of its leaf table, whose non-zero entries lie
  // in one row of a symmetric table: the homozygote's row, or the heterozygote's one entry (all
  // genotypes where the locus is missing).
  w.support.clear();
  w.supportvalue.clear();
  w.support0.resize(L + 1);
  for (int l = 0; l < L; ++l) {
    w.support0[l] = static_cast<int>(w.support.size());
    const Peel& m = w.leaf0.pv[l];
    const int A = m.alleles();
    for (int i = 0; i < A; ++i) {
      for (int j = i; j < A; ++j) {
        if (m.at(i, j) == 0) continue;
        // In the row of a homozygote's allele where there is one.
        const bool transpose = m.at(j, j) != 0 && m.at(i, i) == 0;
        w.support.push_back(transpose ? A * j + i : A * i + j);
        w.supportvalue.push_back(m.at(i, j));
      }
    }
  }
  w.support0[L] = static_cast<int>(w.support.size());
  w.joffset.resize(L);
  w.soffset.resize(L);
  std::size_t fsize = 0;
  for (int l = 0; l < L; ++l) {
    w.joffset[l] = fsize;
    fsize += outsideLocus::reducedsize(pf.alleles(l), Time);
  }
  for (int l = 0; l < L; ++l) {
    w.soffset[l] = fsize;
    fsize += outsideLocus::symmetricsize(pf.alleles(l));
  }
  w.U.resize(static_cast<std::size_t>(L) * stride);
  w.V.resize(static_cast<std::size_t>(L) * stride);
  w.tu.resize(len);
  w.tv.resize(len);

  w.wscale.resize(L);
  for (snode* cr : available[Time]) {
    const founderscale root = roots.at(cr->find_root());
    const double* J = cr->jointables();
    // History 0 reads a few scattered entries of the symmetric tables: fetched early.
    for (int l = 0; l < L; ++l) {
      if (w.support0[l] == w.support0[l + 1]) continue;
      const double* su = J + w.soffset[l];
      const std::size_t A = static_cast<std::size_t>(pf.alleles(l));
      __builtin_prefetch(su + w.support[w.support0[l]]);
      __builtin_prefetch(su + A * A + w.support[w.support0[l]]);
    }
    // (U, V) of every history joined here, locus by locus.
    for (int l = 0; l < L; ++l) {
      const int A = pf.alleles(l);
      const std::size_t K = static_cast<std::size_t>(Time) + 1;
      const double* fu = J + w.joffset[l];
      const double* fv = fu + K * A;
      const double* su = J + w.soffset[l];
      const double* sv = su + static_cast<std::size_t>(A) * A;
      double* Ul = w.U.data() + static_cast<std::size_t>(l) * stride;
      double* Vl = w.V.data() + static_cast<std::size_t>(l) * stride;
      {
        double u = 0, v = 0;
        for (int r = w.support0[l]; r < w.support0[l + 1]; ++r) {
          const int idx = w.support[r];
          u += su[idx] * w.supportvalue[r];
          v += sv[idx] * w.supportvalue[r];
        }
        Ul[0] = u;
        Vl[0] = v;
      }
      // Generations 0 ... G - 1 together, the larger ones one by one.
      const int G = std::min(Time + 1, 4);
      const double* D[4];
      for (int g = 0; g < G; ++g)
        D[g] = w.diag.data() + w.dbase[g] + (static_cast<std::size_t>(w.aoffset[l]) << g);
      joinsmall(w.tu.data(), w.tv.data(), D, fu, fv, A, Time, G);
      for (int g = 0; g < G; ++g) {
        const int k = Time - g;
        for (int i = 0; i < (1 << g); ++i) {
          const std::size_t h = static_cast<std::size_t>(2 * i + 1) << k;
          Ul[h] = w.tu[(1 << g) - 1 + i];
          Vl[h] = w.tv[(1 << g) - 1 + i];
        }
      }
      for (int g = G; g <= Time; ++g) {
        const std::size_t k = static_cast<std::size_t>(Time - g);
        const int count = 1 << g;
        joinlocus(w.tu.data(), w.tv.data(),
                  w.diag.data() + w.dbase[g] + static_cast<std::size_t>(count) * w.aoffset[l],
                  fu + k * A, fv + k * A, A, count);
        for (int i = 0; i < count; ++i) {
          const std::size_t h = static_cast<std::size_t>(2 * i + 1) << k;
          Ul[h] = w.tu[i];
          Vl[h] = w.tv[i];
        }
      }
      for (int h = len; h < stride; ++h) {
        Ul[h] = Ul[len - 1];
        Vl[h] = Vl[len - 1];
      }
      w.wscale[l] = cr->jointablescales()[l];
    }
    // Founder probabilities four histories at a time where there are four.
    int h4 = -4;
    double m4[4];
    long e4[4];
    int status4[4];
    bool lanes = false;
    for (int h = 0; h < len; ++h) {
      if ((h & 3) == 0) {
        h4 = h;
        lanes =
            founderscaled4(self, w.U.data() + h, w.V.data() + h, stride, w.wscale.data(),
                           w.mscale.data() + static_cast<std::size_t>(h) * L, L, m4, e4, status4);
      }
      double rm = 0;  // the likelihood ratio rm 2^re; 0 when no genotype fits at some locus
      long re = 0;
      double m;
      long e;
      bool impossible;
      const int lane = h - h4;
      if (lanes && status4[lane] == 0) {
        rm = m4[lane] / root.m;
        re = e4[lane] - root.e;
      } else if (lanes && status4[lane] == 1) {
        // No genotype fits at some locus.
      } else if (founderscaled(self, w.U.data() + h, w.V.data() + h, stride, w.wscale.data(),
                               w.mscale.data() + static_cast<std::size_t>(h) * L, L, &m, &e,
                               &impossible)) {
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
      p[w.next] = ratio * w.pcurrent[h] / Nround;
      w.prior[w.next] = w.pcurrent[h] / Nround;
      w.rm[w.next] = rm;
      w.re[w.next] = re;
      ++w.next;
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
  // The new trees first, then the joins in order, written at w.next.
  std::vector<double> p(length, 0.0);
  w.prior.assign(length, 0.0);
  w.rm.assign(length, 0.0);
  w.re.assign(length, 0);
  w.next = H;

  // Each tree's outside tables (kept until the tree changes) and its root's founder probability.
  std::unordered_map<const snode*, founderscale> roots;
  for (snode* root : available[T - 1]) {
    if (!root->outsideValid()) root->computeOutside(pf);
    roots[root] = root->rootfounder(self, pf);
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
  w.leaf0 = current[0];

  w.aoffset.resize(pf.nloci() + 1);
  w.aoffset[0] = 0;
  for (int l = 0; l < pf.nloci(); ++l)
    w.aoffset[l + 1] = w.aoffset[l] + pf.alleles(l);
  w.dbase.resize(T);
  w.sbase.resize(T);
  w.diag.clear();
  w.dscale.clear();

  for (int Time = 0;; ++Time) {
    const int len = pow2(Time + 1);
    recorddiagonals(w, Time, len, pf);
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
