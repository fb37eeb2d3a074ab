// Placement weights by classes of selfing histories (forest/placement.h, docs/placement.md): the
// diagonals passed by the first outcrossed individual, the classes of a generation and their
// joins and new trees.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "forest/placement.h"
#include "forest/snode.h"
#include "peel/founder.h"
#include "peel/peeltables.h"
#include "prob/util.h"

// Fills row j of the diagonals, their scales and their sums D_j = sum_x q_x d_j[x]. Each resize
// cuts the arrays to j + 1 rows, so calls must run j = 0, 1, 2, ...; going back to a smaller j
// drops the later rows. For j > 0, history0_ must hold the table of j selfed individuals at the
// time of the call.
void placementWeights::firstoutcrossed(int j, const popFreq& pf) {
  const int L = pf.nloci();
  const std::size_t SA = static_cast<std::size_t>(aoffset_[L]);
  firstdiagonal_.resize((static_cast<std::size_t>(j) + 1) * SA);
  firstscale_.resize((static_cast<std::size_t>(j) + 1) * L);
  firstsum_.resize((static_cast<std::size_t>(j) + 1) * L);
  double* d = firstdiagonal_.data() + static_cast<std::size_t>(j) * SA;
  int* scale = firstscale_.data() + static_cast<std::size_t>(j) * L;
  double* sum = firstsum_.data() + static_cast<std::size_t>(j) * L;
  for (int l = 0; l < L; ++l) {
    const int A = pf.alleles(l);
    double* dl = d + aoffset_[l];
    if (j == 0) {
      // The individual itself outcrossed: its leaf table has the outcrossing form.
      const Peel& M = outcrossedleaf_.pv[l];
      for (int a = 0; a < A; ++a)
        dl[a] = M.at(a, a);
      scale[l] = M.scale();
    } else {
      // Outcrossed above j selfed individuals, whose table is history0_: d_a = sum_x q_x Z{a, x}.
      const Peel& Z = history0_.pv[l];
      Z.passed(pf[l], dl);
      scale[l] = Z.scale();
      placementkernel::rescalediagonal(dl, A, &scale[l]);
    }
    const std::vector<double>& q = pf[l];
    double D = 0;
    for (int x = 0; x < A; ++x)
      D += q[x] * dl[x];
    sum[l] = D;
  }
  if (j == 0) {
    // alpha_k, beta_k for k = 1 ... T: d_(k+1) = (Q d_k + D_k) / 2 with D_k = Q^(k-1) D_1.
    const int K = T_;
    alpha_.assign(static_cast<std::size_t>(K + 1) * L, 0.0);
    beta_.assign(static_cast<std::size_t>(K + 1) * L, 0.0);
    for (int l = 0; l < L; ++l) {
      const double Q = qsum_[l];
      double a = 1, b = 0, Qk = 1;  // alpha_k, beta_k, Q^(k-1)
      for (int k = 1; k <= K; ++k) {
        alpha_[static_cast<std::size_t>(k) * L + l] = a;
        beta_[static_cast<std::size_t>(k) * L + l] = b;
        // b needs Q^(k-1), so it is updated before Qk moves to the next power. From alpha_1 = 1,
        // beta_1 = 0 the steps give alpha_2 = Q/2, beta_2 = 1/2, then alpha_3 = Q^2/4, beta_3 =
        // 3Q/4.
        b = 0.5 * (Q * b + Qk);
        a = 0.5 * Q * a;
        Qk *= Q;
      }
    }
  }
}

// Groups the 2^g histories of g = Time + 1 bits into classes that share one table: j selfings
// before the first outcrossing and k outcrossings in all. The joins, new trees and classmessage
// read the arrays set here, so this runs before them and after firstoutcrossed has filled rows 0
// ... g - 1. g may not exceed T_, the last k tabulated in alpha_ and beta_.
void placementWeights::classgeneration(int Time, const popFreq& pf) {
  const int L = pf.nloci();
  const int g = Time + 1, len = pow2(g), n = g + 1;
  // Class 0 is history 0; the class of (j, k) is first[j] + k - 1.
  const int classes = g * (g + 1) / 2 + 1;
  classj_.resize(classes);
  classk_.resize(classes);
  std::vector<int>& first = classfirst_;
  first.resize(g);
  classj_[0] = g;
  classk_[0] = 0;
  for (int j = 0, c = 1; j < g; ++j) {
    first[j] = c;
    // The j selfed individuals leave only g - j that can be outcrossed, which bounds k.
    for (int k = 1; k <= g - j; ++k, ++c) {
      classj_[c] = j;
      classk_[c] = k;
    }
  }
  // History h has its sample at bit g - 1: j is the number of zero bits above its highest one.
  classof_.resize(len);
  classof_[0] = 0;
  for (int h = 1; h < len; ++h) {
    // History 0 has no highest bit, hence its separate case. With g = 3, h = 5 has its top bit at
    // 2, so j = 0, and its two one bits give class first[0] + 1 = 2; h = 2 gives j = 1 and class
    // first[1] = 4.
    const int j = g - 1 - std::ilogb(static_cast<double>(h));
    classof_[h] = first[j] + __builtin_popcount(static_cast<unsigned>(h)) - 1;
  }
  // The diagonals d_0 ... d_(g-1) and a column of ones, allele by allele.
  const std::size_t SA = static_cast<std::size_t>(aoffset_[L]);
  // Each allele's n values lie together, the layout joinlocus is given: d_0 ... d_(g-1) and then
  // the 1.
  classcolumns_.resize(static_cast<std::size_t>(n) * SA);
  for (int j = 0; j < g; ++j) {
    const double* d = firstdiagonal_.data() + static_cast<std::size_t>(j) * SA;
    for (std::size_t c = 0; c < SA; ++c)
      classcolumns_[c * n + j] = d[c];
  }
  for (std::size_t c = 0; c < SA; ++c)
    classcolumns_[c * n + g] = 1.0;
  // Scales by class.
  messagescale_.resize(static_cast<std::size_t>(classes) * L);
  for (int l = 0; l < L; ++l)
    messagescale_[l] = history0_.pv[l].scale();
  // The scale depends on j alone, because alpha_k and beta_k go into the values and leave the
  // scale of d_j as it is.
  for (int c = 1; c < classes; ++c) {
    for (int l = 0; l < L; ++l)
      messagescale_[static_cast<std::size_t>(c) * L + l] =
          firstscale_[static_cast<std::size_t>(classj_[c]) * L + l];
  }
  // History 0's table at its non-zero entries.
  supportvalue_.resize(support_.size());
  for (int l = 0; l < L; ++l) {
    const double* z = history0_.pv[l].data();
    for (int r = support0_[l]; r < support0_[l + 1]; ++r)
      supportvalue_[r] = z[supportindex_[r]];
  }
  classsums_u_.resize(static_cast<std::size_t>(L) * n);
  classsums_v_.resize(static_cast<std::size_t>(L) * n);
  U_.resize(static_cast<std::size_t>(L) * classes);
  V_.resize(static_cast<std::size_t>(L) * classes);
  classratio_.resize(classes);
  classvalue_.resize(classes);
}

// Evaluates one ratio per class at each node and copies it to every history of the class. U and V
// are linear in the message's diagonal, so their values for d_0 ... d_(g-1) and for ones are
// enough for every k. Results go in blocks of len from nextjoin_ on, which carries over between
// calls; p, prior_ and ratio_ must already have room for them.
void placementWeights::classjoins(const std::vector<snode*>& nodes, int Time, double self,
                                  double Nround, const popFreq& pf, std::vector<double>& p) {
  const int L = pf.nloci();
  const int g = Time + 1, len = pow2(g), n = g + 1;
  const int classes = static_cast<int>(classj_.size());
  joinscale_.resize(L);
  for (snode* cr : nodes) {
    const scaled root = cr->find_root()->rootfounder(self, pf);
    const double* J = cr->jointables();
    for (int l = 0; l < L; ++l) {
      const int A = pf.alleles(l);
      const double* fu = J + joffset_[l];
      const double* fv = fu + A;
      const double* su = J + soffset_[l];
      const double* sv = su + static_cast<std::size_t>(A) * A;
      double* Ul = U_.data() + static_cast<std::size_t>(l) * classes;
      double* Vl = V_.data() + static_cast<std::size_t>(l) * classes;
      // History 0 from its few entries, as one by one.
      double u = 0, v = 0;
      for (int r = support0_[l]; r < support0_[l + 1]; ++r) {
        // support_[r] and supportindex_[r] address the same entry, the first in the A by A
        // functional and the second in the table's own storage.
        u += su[support_[r]] * supportvalue_[r];
        v += sv[support_[r]] * supportvalue_[r];
      }
      Ul[0] = u;
      Vl[0] = v;
      // The functional against d_0 ... d_(g-1) and against ones.
      double* xu = classsums_u_.data() + static_cast<std::size_t>(l) * n;
      double* xv = classsums_v_.data() + static_cast<std::size_t>(l) * n;
      placementkernel::joinlocus(
          xu, xv, classcolumns_.data() + static_cast<std::size_t>(n) * aoffset_[l], fu, fv, A, n);
      const double* D = firstsum_.data() + l;
      for (int c = 1; c < classes; ++c) {
        const int j = classj_[c];
        const std::size_t k = static_cast<std::size_t>(classk_[c]) * L + l;
        const double b = beta_[k] * D[static_cast<std::size_t>(j) * L];
        // beta_k D_j is the same for every allele, so it multiplies the functional against ones,
        // column g. For k = 2 the sum is (Q/2) xu[j] + (D_j/2) xu[g].
        Ul[c] = alpha_[k] * xu[j] + b * xu[g];
        Vl[c] = alpha_[k] * xv[j] + b * xv[g];
      }
      joinscale_[l] = cr->jointablescales()[l];
    }
    founders_.evaluate(self, U_.data(), V_.data(), classes, joinscale_.data(), messagescale_.data(),
                       L, classes);
    for (int c = 0; c < classes; ++c) {
      // The callback gets the ratio the long way, from lpjoin on the class's whole table, which is
      // built only if ratio calls it.
      classratio_[c] = founders_.ratio(c, root, [&] {
        return scaled{std::exp(cr->lpjoin(self, pf, classmessage(c, pf))), 0};
      });
    }
    for (int c = 0; c < classes; ++c)
      classvalue_[c] = classratio_[c].value();
    const std::size_t base = nextjoin_;
    for (int h = 0; h < len; ++h) {
      const int c = classof_[h];
      p[base + h] = classvalue_[c] * pcurrent_[h] / Nround;
      prior_[base + h] = pcurrent_[h] / Nround;
      ratio_[base + h] = classratio_[c];
    }
    nextjoin_ += len;
  }
}

// Fills slots 0 ... H - 1, one new tree for each history. The classes must come from
// classgeneration with Time = T - 1, since another g would give the same h a different j.
void placementWeights::classnewtrees(const std::vector<snode*>& roots, int T, double self,
                                     double Nround, const popFreq& pf, std::vector<double>& p) {
  // A table of the outcrossing form with diagonal alpha_k d_j + beta_k D_j has
  // V = sum_x q_x d_x = (alpha_k + beta_k Q) D_j and U = (Q - 1) V.
  const int H = pow2(T);
  const int L = pf.nloci();
  const int classes = static_cast<int>(classj_.size());
  // The share of Nround not taken by existing roots: 3 roots and Nround = 10 give 0.7.
  const double f = 1 - static_cast<double>(roots.size()) / Nround;
  for (int l = 0; l < L; ++l) {
    double* Ul = U_.data() + static_cast<std::size_t>(l) * classes;
    double* Vl = V_.data() + static_cast<std::size_t>(l) * classes;
    const std::pair<double, double> uv = history0_.UV(pf[l], static_cast<unsigned>(l));
    Ul[0] = uv.first;
    Vl[0] = uv.second;
    for (int c = 1; c < classes; ++c) {
      const std::size_t k = static_cast<std::size_t>(classk_[c]) * L + l;
      // The bracket equals Q^(k-1), as each further outcrossing multiplies the sum by Q: for k = 3
      // it is Q^2/4 + 3Q^2/4 = Q^2.
      const double D = (alpha_[k] + beta_[k] * qsum_[l]) *
                       firstsum_[static_cast<std::size_t>(classj_[c]) * L + l];
      Ul[c] = (qsum_[l] - 1) * D;
      Vl[c] = D;
    }
  }
  // A new tree joins no node, so there are no join scales to pass.
  founders_.evaluate(self, U_.data(), V_.data(), classes, nullptr, messagescale_.data(), L,
                     classes);
  for (int c = 0; c < classes; ++c)
    classratio_[c] =
        founders_.founder(c, [&] { return psamplescaled(self, classmessage(c, pf), pf); });
  for (int h = 0; h < H; ++h) {
    const scaled& ps = classratio_[classof_[h]];
    p[h] = pcurrent_[h] * f * ps.value();
    prior_[h] = pcurrent_[h] * f;
    ratio_[h] = ps;
  }
}

// Expands class c into a whole table for the callbacks. The reference is to history0_ or to
// fulltable_, which the next call overwrites, so it must be used before another class is asked
// for.
const PeelVector& placementWeights::classmessage(int c, const popFreq& pf) {
  if (c == 0) return history0_;
  const int L = pf.nloci();
  const std::size_t SA = static_cast<std::size_t>(aoffset_[L]);
  const int j = classj_[c];
  const double* d = firstdiagonal_.data() + static_cast<std::size_t>(j) * SA;
  std::vector<double> dk;
  fulltable_.allocate(pf.alleles(), 0.0);
  for (int l = 0; l < L; ++l) {
    const int A = pf.alleles(l);
    const std::size_t k = static_cast<std::size_t>(classk_[c]) * L + l;
    const double b = beta_[k] * firstsum_[static_cast<std::size_t>(j) * L + l];
    dk.resize(A);
    for (int a = 0; a < A; ++a)
      dk[a] = alpha_[k] * d[aoffset_[l] + a] + b;
    fulltable_.pv[l].OutcrossForm(dk.data(), firstscale_[static_cast<std::size_t>(j) * L + l]);
  }
  return fulltable_;
}
