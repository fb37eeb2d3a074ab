// Placement weights: one pass over the generations with the messages in the outcrossing form
// (placement.h), and the straightforward computation that peels every joined lineage to its root.
#include "forest/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "forest/snode.h"
#include "peel/founder.h"
#include "peel/observation.h"
#include "peel/outside.h"
#include "peel/peeltables.h"
#include "prob/util.h"

namespace {

// Below this largest weight the weights are recomputed from their logarithms, divided by the
// largest: the draws and the proposal ratios depend only on ratios of weights.
const double kSmallestLargest = 1e-280;

// Joins of B lineages of the outcrossing form side by side, the sums kept in registers: U[h] =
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

// Extends each of the len histories of the lineage by one generation, with full tables and the
// straightforward transitions: history i becomes 2i, its new individual selfed, and 2i + 1,
// outcrossed; f is the chance that the new individual is none of those already in the forest at
// that time.
void extend(std::vector<PeelVector>& current, std::vector<PeelVector>& last,
            std::vector<double>& pcurrent, std::vector<double>& plast, int len, double self,
            double f, const popFreq& pf) {
  // The histories of this generation become the last ones; the slots of the next are written
  // over.
  current.swap(last);
  pcurrent.swap(plast);
  for (int i = 0; i < len; ++i) {
    current[2 * i].SelfingNode(last[i]);
    pcurrent[2 * i] = self * plast[i] * f;
    current[2 * i + 1].OutcrossNodeDirect(last[i], pf);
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

// The same for scaled likelihood factors.
void rescue(std::vector<double>& p, const std::vector<double>& prior,
            const std::vector<scaled>& ratio) {
  const double largest = *std::max_element(p.begin(), p.end());
  if (largest > kSmallestLargest) return;
  std::vector<double> lratio(p.size());
  for (std::size_t i = 0; i < p.size(); ++i)
    lratio[i] = ratio[i].m > 0 ? ratio[i].log() : -std::numeric_limits<double>::infinity();
  rescue(p, prior, lratio);
}

// The trailing zero bits of i > 0.
int trailingzeros(unsigned i) {
  int k = 0;
  while ((i & 1u) == 0) {
    i >>= 1;
    ++k;
  }
  return k;
}

}  // namespace

// The joins of the lineages in blocks of 16, 8, 4, 2 and 1.
VARNOW_KERNEL void placementkernel::joinlocus(double* __restrict U, double* __restrict V,
                                              const double* __restrict D,
                                              const double* __restrict fu,
                                              const double* __restrict fv, int A, int n) {
  const std::size_t stride = static_cast<std::size_t>(n);
  int h = 0;
  for (; h + 16 <= n; h += 16)
    joinblock<16>(U + h, V + h, D + h, fu, fv, A, stride);
  if (n - h >= 8) {
    joinblock<8>(U + h, V + h, D + h, fu, fv, A, stride);
    h += 8;
  }
  if (n - h >= 4) {
    joinblock<4>(U + h, V + h, D + h, fu, fv, A, stride);
    h += 4;
  }
  if (n - h >= 2) {
    joinblock<2>(U + h, V + h, D + h, fu, fv, A, stride);
    h += 2;
  }
  if (n - h >= 1) joinblock<1>(U + h, V + h, D + h, fu, fv, A, stride);
}

void placementkernel::rescalediagonal(double* d, int A, int* scale) {
  double mx = 0;
  for (int a = 0; a < A; ++a)
    mx = std::max(mx, d[a]);
  if (!(mx > 0) || mx >= kRescaleBelow) return;
  const int e = std::ilogb(mx);
  for (int a = 0; a < A; ++a)
    d[a] = std::ldexp(d[a], -e);
  *scale += e;
}

std::vector<double> placementWeights::calculate(const std::vector<std::vector<snode*>>& available,
                                                const genotype& g, double self, double N, int T,
                                                const popFreq& pf) {
  const int H = pow2(T);
  const double Nround = std::floor(N + 0.5);
  T_ = T;
  pcurrent_.assign(H, 0.0);
  plast_.assign(H, 0.0);
  std::size_t length = H;
  for (int t = 0; t < T; ++t)
    length += static_cast<std::size_t>(pow2(t + 1)) * available[t].size();
  // The new trees first, then the joins in order.
  std::vector<double> p(length, 0.0);
  prior_.assign(length, 0.0);
  ratio_.assign(length, scaled{});
  nextjoin_ = H;

  // Each tree's outside tables, kept until the tree changes (with them the root's founder
  // probability, which the joins read).
  for (snode* root : available[T - 1]) {
    if (!root->outsideValid()) root->computeOutside(pf, outsidework_);
  }

  layout(pf);
  leaves(g, self, pf);
  generations(available, T, self, Nround, pf, p);
  if (byclasses(T - 1)) {
    classnewtrees(available[T - 1], T, self, Nround, pf, p);
  } else {
    newtrees(available[T - 1], T, self, Nround, pf, p);
  }
  rescue(p, prior_, ratio_);
  return p;
}

void placementWeights::layout(const popFreq& pf) {
  const int L = pf.nloci();
  aoffset_.resize(L + 1);
  aoffset_[0] = 0;
  qsum_.resize(L);
  for (int l = 0; l < L; ++l) {
    aoffset_[l + 1] = aoffset_[l] + pf.alleles(l);
    double q = 0;
    for (double x : pf[l])
      q += x;
    qsum_[l] = q;
  }
  joffset_.resize(L);
  soffset_.resize(L);
  std::size_t size = 0;
  for (int l = 0; l < L; ++l) {
    joffset_[l] = size;
    size += outside::reducedsize(pf.alleles(l));
  }
  for (int l = 0; l < L; ++l) {
    soffset_[l] = size;
    size += outside::pairsize(pf.alleles(l));
  }
}

void placementWeights::leaves(const genotype& g, double self, const popFreq& pf) {
  const int L = pf.nloci();
  // The individual's leaf tables, selfed (history 0) and outcrossed (history 1).
  leaftables(history0_, g, false, pf);
  leaftables(outcrossedleaf_, g, true, pf);
  pcurrent_[0] = self;
  pcurrent_[1] = 1 - self;
  // History 0's table stays zero outside its leaf table's non-zero entries: selfing keeps the
  // diagonal, and makes {i, j} non-zero exactly when {i, j}, {i, i} or {j, j} is, so a table that
  // is already a selfed one (the leaf is the selfing transition of the observation's table,
  // whatever the observation: a call, null alleles, likelihoods) keeps its support. Each entry is
  // read from the joined node's functional at the same place of the upper triangle.
  support_.clear();
  supportindex_.clear();
  support0_.resize(L + 1);
  for (int l = 0; l < L; ++l) {
    support0_[l] = static_cast<int>(support_.size());
    const Peel& m = history0_.pv[l];
    const int A = m.alleles();
    for (int i = 0; i < A; ++i) {
      for (int j = i; j < A; ++j) {
        if (m.at(i, j) == 0) continue;
        support_.push_back(A * i + j);
        supportindex_.push_back(A * i + j);
      }
    }
  }
  support0_[L] = static_cast<int>(support_.size());
  newdiagonals(0, pf);
  if (classesfrom_ > 0) firstoutcrossed(0, pf);
}

void placementWeights::generations(const std::vector<std::vector<snode*>>& available, int T,
                                   double self, double Nround, const popFreq& pf,
                                   std::vector<double>& p) {
  for (int Time = 0;; ++Time) {
    const int len = pow2(Time + 1);
    const bool classes = byclasses(Time);
    if (classes) {
      classgeneration(Time, pf);
    } else {
      generation(Time, pf);
    }
    // Joins at generation Time + 1.
    if (!available[Time].empty()) {
      if (classes) {
        classjoins(available[Time], Time, self, Nround, pf, p);
      } else {
        joins(available[Time], Time, self, Nround, pf, p);
      }
    }
    if (Time == T - 1) break;
    // The lineage's new individual at this time is none of those already in the forest.
    const double f = 1 - static_cast<double>(available[Time].size()) / Nround;
    // The next generation's histories one by one need the diagonals of all of them; by classes,
    // only the one passed above history 0.
    if (!byclasses(Time + 1)) newdiagonals(Time + 1, pf);
    if (classesfrom_ > 0) firstoutcrossed(Time + 1, pf);
    history0next_.SelfingNode(history0_);
    std::swap(history0_, history0next_);
    pcurrent_.swap(plast_);
    for (int i = 0; i < len; ++i) {
      pcurrent_[2 * i] = self * plast_[i] * f;
      pcurrent_[2 * i + 1] = (1 - self) * plast_[i] * f;
    }
  }
}

void placementWeights::newtrees(const std::vector<snode*>& roots, int T, double self, double Nround,
                                const popFreq& pf, std::vector<double>& p) {
  // The new root is none of the existing roots. A table of the outcrossing form has
  // U = (Q - 1) sum_x q_x d_x and V = sum_x q_x d_x.
  const int H = pow2(T);
  const int L = pf.nloci();
  const double f = 1 - static_cast<double>(roots.size()) / Nround;
  const std::size_t SA = static_cast<std::size_t>(aoffset_[L]);
  for (int l = 0; l < L; ++l) {
    double* Ul = U_.data() + static_cast<std::size_t>(l) * H;
    double* Vl = V_.data() + static_cast<std::size_t>(l) * H;
    const std::pair<double, double> uv = history0_.UV(pf[l], static_cast<unsigned>(l));
    Ul[0] = uv.first;
    Vl[0] = uv.second;
    const std::vector<double>& q = pf[l];
    for (int j = 1; j < H; ++j) {
      const double* d = diagonal_.data() + static_cast<std::size_t>(j - 1) * SA + aoffset_[l];
      double D = 0;
      for (int x = 0; x < pf.alleles(l); ++x)
        D += q[x] * d[x];
      Ul[j] = (qsum_[l] - 1) * D;
      Vl[j] = D;
    }
  }
  founders_.evaluate(self, U_.data(), V_.data(), H, nullptr, messagescale_.data(), L, H);
  for (int j = 0; j < H; ++j) {
    const scaled ps = founders_.founder(j, [&] { return psamplescaled(self, message(j, pf), pf); });
    const int h = history_[j];
    p[h] = pcurrent_[h] * f * ps.value();
    prior_[h] = pcurrent_[h] * f;
    ratio_[h] = ps;
  }
}

void placementWeights::newdiagonals(int t, const popFreq& pf) {
  const int L = pf.nloci();
  const std::size_t SA = static_cast<std::size_t>(aoffset_[L]);
  const std::size_t count = std::size_t{1} << t, first = count - 1;
  diagonal_.resize((first + count) * SA);
  diagonalscale_.resize((first + count) * L);
  for (std::size_t i = 0; i < count; ++i) {
    double* d = diagonal_.data() + (first + i) * SA;
    int* scale = diagonalscale_.data() + (first + i) * L;
    if (t == 0) {
      // The individual itself outcrossed: its leaf table has the outcrossing form.
      for (int l = 0; l < L; ++l) {
        const Peel& M = outcrossedleaf_.pv[l];
        for (int a = 0; a < pf.alleles(l); ++a)
          d[aoffset_[l] + a] = M.at(a, a);
        scale[l] = M.scale();
      }
    } else if (i == 0) {
      // Outcrossed above history 0, whose full table is history0_: d_a = sum_x q_x Z{a, x}.
      for (int l = 0; l < L; ++l) {
        const Peel& Z = history0_.pv[l];
        double* dl = d + aoffset_[l];
        Z.passed(pf[l], dl);
        scale[l] = Z.scale();
        placementkernel::rescalediagonal(dl, pf.alleles(l), &scale[l]);
      }
    } else {
      // Outcrossed above history i of generation t - 1, which passes the message of its topmost
      // outcrossed individual: history (i >> k) of generation t - 1 - k.
      const int k = trailingzeros(static_cast<unsigned>(i));
      const std::size_t src = ((std::size_t{1} << (t - 1 - k)) - 1) + (i >> (k + 1));
      const double* ds = diagonal_.data() + src * SA;
      const int* ss = diagonalscale_.data() + src * L;
      for (int l = 0; l < L; ++l) {
        const std::vector<double>& q = pf[l];
        const int A = pf.alleles(l);
        const double* dsl = ds + aoffset_[l];
        double* dl = d + aoffset_[l];
        double D = 0;
        for (int x = 0; x < A; ++x)
          D += q[x] * dsl[x];
        for (int a = 0; a < A; ++a)
          dl[a] = 0.5 * (qsum_[l] * dsl[a] + D);
        scale[l] = ss[l];
        placementkernel::rescalediagonal(dl, A, &scale[l]);
      }
    }
  }
}

void placementWeights::generation(int Time, const popFreq& pf) {
  const int L = pf.nloci();
  const int len = pow2(Time + 1), n = len - 1;
  const std::size_t SA = static_cast<std::size_t>(aoffset_[L]);
  // Index 0 is history 0; index 1 + slot the history whose topmost outcrossed individual is the
  // slot's: slot 2^g - 1 + i is history (2i + 1) 2^(Time - g).
  history_.resize(len);
  history_[0] = 0;
  for (int g = 0; g <= Time; ++g) {
    for (int i = 0; i < (1 << g); ++i)
      history_[(1 << g) + i] = (2 * i + 1) << (Time - g);
  }
  // The diagonals of the slots, allele by allele: locus l, allele a, slot j at
  // n (aoffset_[l] + a) + j.
  transposed_.resize(static_cast<std::size_t>(n) * SA);
  for (int j = 0; j < n; ++j) {
    const double* d = diagonal_.data() + static_cast<std::size_t>(j) * SA;
    for (std::size_t c = 0; c < SA; ++c)
      transposed_[c * n + j] = d[c];
  }
  // Scales by index.
  messagescale_.resize(static_cast<std::size_t>(len) * L);
  for (int l = 0; l < L; ++l)
    messagescale_[l] = history0_.pv[l].scale();
  for (int j = 0; j < n; ++j) {
    for (int l = 0; l < L; ++l)
      messagescale_[static_cast<std::size_t>(j + 1) * L + l] =
          diagonalscale_[static_cast<std::size_t>(j) * L + l];
  }
  // History 0's table at its non-zero entries.
  supportvalue_.resize(support_.size());
  for (int l = 0; l < L; ++l) {
    const double* z = history0_.pv[l].data();
    for (int r = support0_[l]; r < support0_[l + 1]; ++r)
      supportvalue_[r] = z[supportindex_[r]];
  }
  U_.resize(static_cast<std::size_t>(L) * len);
  V_.resize(static_cast<std::size_t>(L) * len);
}

void placementWeights::joins(const std::vector<snode*>& nodes, int Time, double self, double Nround,
                             const popFreq& pf, std::vector<double>& p) {
  const int L = pf.nloci();
  const int len = pow2(Time + 1), n = len - 1;
  joinscale_.resize(L);
  for (snode* cr : nodes) {
    // The root's founder probability, kept with its outside tables.
    const scaled root = cr->find_root()->rootfounder(self, pf);
    const double* J = cr->jointables();
    // History 0 reads a few scattered entries of the functionals: fetched early.
    for (int l = 0; l < L; ++l) {
      if (support0_[l] == support0_[l + 1]) continue;
      const double* su = J + soffset_[l];
      const std::size_t A = static_cast<std::size_t>(pf.alleles(l));
      __builtin_prefetch(su + support_[support0_[l]]);
      __builtin_prefetch(su + A * A + support_[support0_[l]]);
    }
    // (U, V) of every history joined here, locus by locus.
    for (int l = 0; l < L; ++l) {
      const int A = pf.alleles(l);
      const double* fu = J + joffset_[l];
      const double* fv = fu + A;
      const double* su = J + soffset_[l];
      const double* sv = su + static_cast<std::size_t>(A) * A;
      double* Ul = U_.data() + static_cast<std::size_t>(l) * len;
      double* Vl = V_.data() + static_cast<std::size_t>(l) * len;
      double u = 0, v = 0;
      for (int r = support0_[l]; r < support0_[l + 1]; ++r) {
        u += su[support_[r]] * supportvalue_[r];
        v += sv[support_[r]] * supportvalue_[r];
      }
      Ul[0] = u;
      Vl[0] = v;
      placementkernel::joinlocus(Ul + 1, Vl + 1,
                                 transposed_.data() + static_cast<std::size_t>(n) * aoffset_[l], fu,
                                 fv, A, n);
      joinscale_[l] = cr->jointablescales()[l];
    }
    // The joined trees' founder probabilities.
    founders_.evaluate(self, U_.data(), V_.data(), len, joinscale_.data(), messagescale_.data(), L,
                       len);
    const std::size_t base = nextjoin_;
    for (int j = 0; j < len; ++j) {
      // The likelihood ratio; 0 when no genotype fits at some locus.
      const scaled ratio = founders_.ratio(j, root, [&] {
        return scaled{std::exp(cr->lpjoin(self, pf, message(j, pf))), 0};
      });
      const int h = history_[j];
      p[base + h] = ratio.value() * pcurrent_[h] / Nround;
      prior_[base + h] = pcurrent_[h] / Nround;
      ratio_[base + h] = ratio;
    }
    nextjoin_ += len;
  }
}

const PeelVector& placementWeights::message(int index, const popFreq& pf) {
  if (index == 0) return history0_;
  const int L = pf.nloci();
  const std::size_t SA = static_cast<std::size_t>(aoffset_[L]);
  const double* d = diagonal_.data() + static_cast<std::size_t>(index - 1) * SA;
  const int* scale = diagonalscale_.data() + static_cast<std::size_t>(index - 1) * L;
  fulltable_.allocate(pf.alleles(), 0.0);
  for (int l = 0; l < L; ++l)
    fulltable_.pv[l].OutcrossForm(d + aoffset_[l], scale[l]);
  return fulltable_;
}

std::vector<double> placementWeights::direct(const std::vector<std::vector<snode*>>& available,
                                             const genotype& g, double self, double N, int T,
                                             const popFreq& pf) {
  const int H = pow2(T);
  std::vector<double> p(H, 0.0);
  const double Nround = std::floor(N + 0.5);
  std::vector<PeelVector> current(H, PeelVector(pf.alleles()));
  std::vector<PeelVector> last(H, PeelVector(pf.alleles()));
  std::vector<double> pcurrent(H, 0.0), plast(H, 0.0);
  std::vector<double> prior(H, 0.0), lratio(H, 0.0);

  leaftables(current[0], g, false, pf);
  leaftables(current[1], g, true, pf);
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
    extend(current, last, pcurrent, plast, len, self, f, pf);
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
