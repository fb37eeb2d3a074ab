// Placement weights of one individual: where its lineage could attach to the forest.
//
// The weight of a position is the forest's prior and likelihood with the individual placed there
// over those without it. One pass over the generations carries, for every selfing history of the
// new lineage, the message its topmost new individual passes up and the prior weight of the
// history. A join multiplies by the tree's likelihood ratio, a new tree by its founder
// probability.
//
// The messages have a simple form. An outcrossed individual's message depends on its parent's
// genotype only through the allele the parent passes on: M{i, j} = (d_i + d_j) / 2, M{i, i} = d_i
// (the outcrossing form, given by its diagonal d). Selfing leaves that form unchanged: a selfed
// child passes on each of its parent's alleles with probability 1/2, as the parent itself would.
// So every history but the one selfed all the way up (history 0) passes the message of its
// topmost outcrossed individual, and outcrossing once more turns d into (Q d + sum_x q_x d_x) / 2,
// Q = sum_x q_x. History 0 keeps its full table, S^t of its leaf table.
#include <algorithm>
#include <cmath>
#include <limits>

#include "forest/mpforest.h"
#include "peel/founder.h"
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

// (U, V) of one locus for the n lineages whose messages have the outcrossing form with diagonals
// D (allele a of lineage i at D[a n + i]), joined at one node through its reduced functionals
// fu, fv (outsideLocus::jointables): blocks of 16, 8, 4, 2 and 1 lineages.
VARNOW_KERNEL void joinlocus(double* __restrict U, double* __restrict V, const double* __restrict D,
                             const double* __restrict fu, const double* __restrict fv, int A,
                             int n) {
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

}  // namespace

namespace {

// Keeps a diagonal's largest entry within the range of a double, moving powers of two into its
// scale, as Peel does for its tables.
void rescalediagonal(double* d, int A, int* scale) {
  double mx = 0;
  for (int a = 0; a < A; ++a)
    mx = std::max(mx, d[a]);
  if (!(mx > 0) || mx >= kRescaleBelow) return;
  const int e = std::ilogb(mx);
  for (int a = 0; a < A; ++a)
    d[a] = std::ldexp(d[a], -e);
  *scale += e;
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

void mpforest::newdiagonals(placementWork& w, int t, const popFreq& pf) const {
  const int L = pf.nloci();
  const std::size_t SA = static_cast<std::size_t>(w.aoffset[L]);
  const std::size_t count = std::size_t{1} << t, first = count - 1;
  w.dslot.resize((first + count) * SA);
  w.dscale.resize((first + count) * L);
  for (std::size_t i = 0; i < count; ++i) {
    double* d = w.dslot.data() + (first + i) * SA;
    int* scale = w.dscale.data() + (first + i) * L;
    if (t == 0) {
      // The individual itself outcrossed: its leaf table has the outcrossing form.
      for (int l = 0; l < L; ++l) {
        const Peel& M = w.leaf1.pv[l];
        for (int a = 0; a < pf.alleles(l); ++a)
          d[w.aoffset[l] + a] = M.at(a, a);
        scale[l] = M.scale();
      }
    } else if (i == 0) {
      // Outcrossed above history 0, whose full table is w.chain: d_a = sum_x q_x Z{a, x}.
      for (int l = 0; l < L; ++l) {
        const Peel& Z = w.chain.pv[l];
        double* dl = d + w.aoffset[l];
        Z.passed(pf[l], dl);
        scale[l] = Z.scale();
        rescalediagonal(dl, pf.alleles(l), &scale[l]);
      }
    } else {
      // Outcrossed above history i of generation t - 1, which passes the message of its topmost
      // outcrossed individual: history (i >> k) of generation t - 1 - k.
      const int k = trailingzeros(static_cast<unsigned>(i));
      const std::size_t src = ((std::size_t{1} << (t - 1 - k)) - 1) + (i >> (k + 1));
      const double* ds = w.dslot.data() + src * SA;
      const int* ss = w.dscale.data() + src * L;
      for (int l = 0; l < L; ++l) {
        const std::vector<double>& q = pf[l];
        const int A = pf.alleles(l);
        const double* dsl = ds + w.aoffset[l];
        double* dl = d + w.aoffset[l];
        double D = 0;
        for (int x = 0; x < A; ++x)
          D += q[x] * dsl[x];
        for (int a = 0; a < A; ++a)
          dl[a] = 0.5 * (w.qsum[l] * dsl[a] + D);
        scale[l] = ss[l];
        rescalediagonal(dl, A, &scale[l]);
      }
    }
  }
}

void mpforest::generation(placementWork& w, int Time, const popFreq& pf) const {
  const int L = pf.nloci();
  const int len = pow2(Time + 1), n = len - 1;
  const std::size_t SA = static_cast<std::size_t>(w.aoffset[L]);
  // Index 0 is history 0; index 1 + slot the history whose topmost outcrossed individual is the
  // slot's: slot 2^g - 1 + i is history (2i + 1) 2^(Time - g).
  w.history.resize(len);
  w.history[0] = 0;
  for (int g = 0; g <= Time; ++g) {
    for (int i = 0; i < (1 << g); ++i)
      w.history[(1 << g) + i] = (2 * i + 1) << (Time - g);
  }
  // The diagonals of the slots, allele by allele: locus l, allele a, slot j at
  // n (aoffset[l] + a) + j.
  w.transposed.resize(static_cast<std::size_t>(n) * SA);
  for (int j = 0; j < n; ++j) {
    const double* d = w.dslot.data() + static_cast<std::size_t>(j) * SA;
    for (std::size_t c = 0; c < SA; ++c)
      w.transposed[c * n + j] = d[c];
  }
  // Scales by index.
  w.mscale.resize(static_cast<std::size_t>(len) * L);
  for (int l = 0; l < L; ++l)
    w.mscale[l] = w.chain.pv[l].scale();
  for (int j = 0; j < n; ++j) {
    for (int l = 0; l < L; ++l)
      w.mscale[static_cast<std::size_t>(j + 1) * L + l] =
          w.dscale[static_cast<std::size_t>(j) * L + l];
  }
  // History 0's table at its non-zero entries.
  w.supportvalue.resize(w.support.size());
  for (int l = 0; l < L; ++l) {
    const double* z = w.chain.pv[l].data();
    for (int r = w.support0[l]; r < w.support0[l + 1]; ++r)
      w.supportvalue[r] = z[w.supportindex[r]];
  }
  w.U.resize(static_cast<std::size_t>(L) * len);
  w.V.resize(static_cast<std::size_t>(L) * len);
  w.founders.resize(len);
  w.status.resize(len);
}

const PeelVector& mpforest::message(placementWork& w, int index, const popFreq& pf) const {
  if (index == 0) return w.chain;
  const int L = pf.nloci();
  const std::size_t SA = static_cast<std::size_t>(w.aoffset[L]);
  const double* d = w.dslot.data() + static_cast<std::size_t>(index - 1) * SA;
  const int* scale = w.dscale.data() + static_cast<std::size_t>(index - 1) * L;
  w.table.allocate(pf.alleles(), 0.0);
  for (int l = 0; l < L; ++l)
    w.table.pv[l].OutcrossForm(d + w.aoffset[l], scale[l]);
  return w.table;
}

void mpforest::joins(placementWork& w, int Time, double self, double Nround, const popFreq& pf,
                     std::vector<double>& p) const {
  const int L = pf.nloci();
  const int len = pow2(Time + 1), n = len - 1;
  w.wscale.resize(L);
  for (snode* cr : available[Time]) {
    // The root's founder probability, kept with its outside tables.
    const scaled root = cr->find_root()->rootfounder(self, pf);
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
      const double* fu = J + w.joffset[l];
      const double* fv = fu + A;
      const double* su = J + w.soffset[l];
      const double* sv = su + static_cast<std::size_t>(A) * A;
      double* Ul = w.U.data() + static_cast<std::size_t>(l) * len;
      double* Vl = w.V.data() + static_cast<std::size_t>(l) * len;
      double u = 0, v = 0;
      for (int r = w.support0[l]; r < w.support0[l + 1]; ++r) {
        u += su[w.support[r]] * w.supportvalue[r];
        v += sv[w.support[r]] * w.supportvalue[r];
      }
      Ul[0] = u;
      Vl[0] = v;
      joinlocus(Ul + 1, Vl + 1, w.transposed.data() + static_cast<std::size_t>(n) * w.aoffset[l],
                fu, fv, A, n);
      w.wscale[l] = cr->jointablescales()[l];
    }
    // The joined trees' founder probabilities.
    founderprobabilities(self, w.U.data(), w.V.data(), len, w.wscale.data(), w.mscale.data(), L,
                         len, w.founders.data(), w.status.data());
    const std::size_t base = w.next;
    for (int j = 0; j < len; ++j) {
      scaled ratio;  // the likelihood ratio; 0 when no genotype fits at some locus
      if (w.status[j] == founderStatus::valid) {
        ratio = scaled{w.founders[j].m / root.m, w.founders[j].e - root.e};
      } else if (w.status[j] == founderStatus::notpositive) {
        // A joined tree without positive founder probability: the straightforward form reports
        // it.
        ratio.m = std::exp(cr->lpjoin(self, pf, message(w, j, pf)));
      }
      const int h = w.history[j];
      p[base + h] = ratio.value() * w.pcurrent[h] / Nround;
      w.prior[base + h] = w.pcurrent[h] / Nround;
      w.ratio[base + h] = ratio;
    }
    w.next += len;
  }
}

std::vector<double> mpforest::calculateP(const genotype& g, double self, double N, int T,
                                         const popFreq& pf) const {
  const int H = pow2(T);
  const int L = pf.nloci();
  const double Nround = std::floor(N + 0.5);
  placementWork& w = work_;
  w.pcurrent.assign(H, 0.0);
  w.plast.assign(H, 0.0);
  std::size_t length = H;
  for (int t = 0; t < T; ++t)
    length += static_cast<std::size_t>(pow2(t + 1)) * available[t].size();
  // The new trees first, then the joins in order.
  std::vector<double> p(length, 0.0);
  w.prior.assign(length, 0.0);
  w.ratio.assign(length, scaled{});
  w.next = H;

  // Each tree's outside tables, kept until the tree changes (with them the root's founder
  // probability, which the joins read).
  for (snode* root : available[T - 1]) {
    if (!root->outsideValid()) root->computeOutside(pf);
  }

  // Layout of the loci.
  w.aoffset.resize(L + 1);
  w.aoffset[0] = 0;
  w.qsum.resize(L);
  for (int l = 0; l < L; ++l) {
    w.aoffset[l + 1] = w.aoffset[l] + pf.alleles(l);
    double q = 0;
    for (double x : pf[l])
      q += x;
    w.qsum[l] = q;
  }
  w.joffset.resize(L);
  w.soffset.resize(L);
  std::size_t size = 0;
  for (int l = 0; l < L; ++l) {
    w.joffset[l] = size;
    size += outsideLocus::reducedsize(pf.alleles(l));
  }
  for (int l = 0; l < L; ++l) {
    w.soffset[l] = size;
    size += outsideLocus::symmetricsize(pf.alleles(l));
  }

  // The individual's leaf tables, selfed (history 0) and outcrossed (history 1).
  w.chain.allocate(pf.alleles(), 0.0);
  w.chain.SelfingLeaf(g);
  w.leaf1.allocate(pf.alleles(), 0.0);
  w.leaf1.OutcrossLeaf(g, pf);
  w.pcurrent[0] = self;
  w.pcurrent[1] = 1 - self;
  // History 0's table stays zero outside its leaf table's non-zero entries (selfing keeps a
  // heterozygote's table on its genotype and a homozygote's on the genotypes with its allele).
  // Each entry is read from the joined node's symmetric table in the row of the homozygote's
  // allele where there is one.
  w.support.clear();
  w.supportindex.clear();
  w.support0.resize(L + 1);
  for (int l = 0; l < L; ++l) {
    w.support0[l] = static_cast<int>(w.support.size());
    const Peel& m = w.chain.pv[l];
    const int A = m.alleles();
    for (int i = 0; i < A; ++i) {
      for (int j = i; j < A; ++j) {
        if (m.at(i, j) == 0) continue;
        const bool transpose = m.at(j, j) != 0 && m.at(i, i) == 0;
        w.support.push_back(transpose ? A * j + i : A * i + j);
        w.supportindex.push_back(A * i + j);
      }
    }
  }
  w.support0[L] = static_cast<int>(w.support.size());
  newdiagonals(w, 0, pf);

  for (int Time = 0;; ++Time) {
    const int len = pow2(Time + 1);
    generation(w, Time, pf);
    // Joins at generation Time + 1.
    if (!available[Time].empty()) joins(w, Time, self, Nround, pf, p);
    if (Time == T - 1) break;
    // The lineage's new individual at this time is none of those already in the forest.
    const double f = 1 - static_cast<double>(available[Time].size()) / Nround;
    newdiagonals(w, Time + 1, pf);
    w.chainnext.SelfingNode(w.chain);
    std::swap(w.chain, w.chainnext);
    w.pcurrent.swap(w.plast);
    for (int i = 0; i < len; ++i) {
      w.pcurrent[2 * i] = self * w.plast[i] * f;
      w.pcurrent[2 * i + 1] = (1 - self) * w.plast[i] * f;
    }
  }

  // New trees: the new root is none of the existing roots. A table of the outcrossing form has
  // U = (Q - 1) sum_x q_x d_x and V = sum_x q_x d_x.
  const double f = 1 - static_cast<double>(available[T - 1].size()) / Nround;
  const std::size_t SA = static_cast<std::size_t>(w.aoffset[L]);
  for (int l = 0; l < L; ++l) {
    double* Ul = w.U.data() + static_cast<std::size_t>(l) * H;
    double* Vl = w.V.data() + static_cast<std::size_t>(l) * H;
    const std::pair<double, double> uv = w.chain.UV(pf[l], static_cast<unsigned>(l));
    Ul[0] = uv.first;
    Vl[0] = uv.second;
    const std::vector<double>& q = pf[l];
    for (int j = 1; j < H; ++j) {
      const double* d = w.dslot.data() + static_cast<std::size_t>(j - 1) * SA + w.aoffset[l];
      double D = 0;
      for (int x = 0; x < pf.alleles(l); ++x)
        D += q[x] * d[x];
      Ul[j] = (w.qsum[l] - 1) * D;
      Vl[j] = D;
    }
  }
  founderprobabilities(self, w.U.data(), w.V.data(), H, nullptr, w.mscale.data(), L, H,
                       w.founders.data(), w.status.data());
  for (int j = 0; j < H; ++j) {
    // A new tree must be possible: the straightforward form reports one that is not.
    const scaled ps = w.status[j] == founderStatus::valid
                          ? w.founders[j]
                          : psamplescaled(self, message(w, j, pf), pf);
    const int h = w.history[j];
    p[h] = w.pcurrent[h] * f * ps.value();
    w.prior[h] = w.pcurrent[h] * f;
    w.ratio[h] = ps;
  }
  rescue(p, w.prior, w.ratio);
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
