// The founder probability of a root of many loci in time linear in the loci, and kept per root
// so that a change at one locus, or of the selfing rate, costs nothing that grows with the loci.
//
// With (U_l, V_l) the reduction of locus l (Peel::UV), the founder probability is
//   F = sum_t (1 - s) s^t prod_l (V_l + 2^-t U_l).
// A locus with V_l = 0 (a u-locus; z of them) gives the factor 2^-t U_l; for the others
// (v-loci) write V_l + 2^-t U_l = V_l (1 + 2^-t x_l) with x_l = U_l / V_l >= -1 (U + V is the
// probability of the data for an outbred founder). With S = sum_l |x_l| over the v-loci, the
// first t1 terms, t1 the smallest t >= 0 with 2^-t S <= 1/4, are summed directly, each a
// product over the loci. For t = t1 + m the product over the v-loci is prod V_l Q(2^-m), where
//   Q(w) = prod_l (1 + a_l w),  a_l = 2^-t1 x_l,  A = sum_l |a_l| <= 1/4,
// and Q is replaced by its terms of degree at most K, sum_j b_j w^j (b_j the elementary
// symmetric functions of the a_l). The tail over m is then geometric in closed form:
//   (1 - s) sum_{t >= t1} ... = prod V_l s^t1 2^-t1 z sum_j b_j (1 - s) / (1 - s 2^-(z + j)).
// What is left out: |Q(w) - Q_K(w)| <= w^(K+1) R_K with R_K = sum_{j > K} A^j / j!, so the tail
// is off by at most R_K / (1 - 2^-(K+1)) times its first term s^t1 2^-t1 z prod V_l, while
// that term itself is at least (1 - A) times the same (Q(1) >= 1 - A for a_l >= -A). K is the
// smallest degree for which R_K / ((1 - A)(1 - 2^-(K+1))) <= 2^-64: the series is exact to far
// below the rounding of a double. Both parts cost (t1 + K) operations per locus, t1 about
// log2(4 S); the products of the head terms and the coefficients b_j are kept, so that one
// locus's new reduction divides out its old factors and multiplies in the new ones.
#ifndef VARNOW_PEEL_FOUNDERSERIES_H
#define VARNOW_PEEL_FOUNDERSERIES_H

#include <cstddef>
#include <limits>
#include <vector>

#include "peel/founder.h"

struct founderWorkspace;

class founderSeries {
 public:
  // From the reductions of every locus: locus l at U[l * stride], V[l * stride] with the scale
  // scale1[l] (plus scale2[l] when scale2 is given): its values are U 2^scale. With updates set,
  // the degree K leaves room for the sum of |x_l| to double before the form must be made again
  // (replace() says when).
  void build(const double* U, const double* V, std::size_t stride, const int* scale1,
             const int* scale2, int nloci, bool updates, founderWorkspace& w);

  // One locus's reduction (U, V) 2^scale becomes (U', V') 2^scale'. The old values must be those
  // the form was built with (or last given). Returns false, with the form no longer usable, when
  // it must be built again from every locus: when S may have left the room the degree K was
  // chosen for, when it has fallen so far that the head has 8 terms more than it needs, or when an
  // old factor is 0 and cannot be divided out.
  bool replace(double U, double V, int scale, double Unew, double Vnew, int scalenew);

  // The founder probability at selfing rate self (0 when no genotype fits some locus: see
  // impossible()). At s = 1 it is the limit, prod V_l when there is no u-locus.
  scaled value(double self, founderWorkspace& w) const;
  // Some locus has U = V = 0: no genotype of the root fits the data there.
  bool impossible() const { return impossible_ > 0; }

  // For reports: the v-loci's elementary symmetric functions e_j of the x_l, j <= K (from the
  // b_j), the number of u-loci and the first term count t1.
  std::vector<double> symmetric() const;
  int ulocicount() const { return z_; }
  int headterms() const { return t1_; }
  int degree() const { return K_; }

 private:
  // Adds (sign +1) or removes (-1) the factors of one locus; false when a factor to remove is 0.
  bool factor(double U, double V, int scale, int sign);
  // P_t times x (sign +1) or divided by x (-1), kept within range.
  void headtimes(int t, double x, int sign);

  long e_ = 0;             // binary exponent common to every term: the loci's scales and shifts
  int z_ = 0;              // z: the u-loci
  int impossible_ = 0;     // loci with U = V = 0
  scaled pu_{1, 0};        // product of the u-loci's U (shifted into [1, 2))
  scaled pv_{1, 0};        // product of the v-loci's V (shifted)
  int t1_ = 0;             // t1: terms summed directly
  int K_ = 0;              // K: the degree of Q kept
  double S_ = 0;           // S: sum of |x_l| over the v-loci
  double Serror_ = 0;      // a bound on the rounding error of S_ after changes
  double Slimit_ = 0;      // the largest S the degree K serves with t1 terms
  std::vector<double> y_;  // 2^-t, t < t1
  // P_t = prod over the v-loci of (V_l + 2^-t U_l) (shifted), t < t1: mantissas and exponents
  std::vector<double> hm_;
  std::vector<long> he_;
  std::vector<double> b_;  // b_j, j = 0 ... K
};

// The founder probability from the parts of the series: the head products P_t over the v-loci
// at hm[t] 2^he[t], t < t1, the coefficients b_j at b[j], j <= K, z u-loci, pu the product of the
// u-loci's U times the scales, pv that of the v-loci's V.
scaled seriesvalue(double self, int t1, int K, int z, const double* hm, const long* he,
                   const double* b, const scaled& pu, const scaled& pv, founderWorkspace& w);

// The founder probability of one root from its reductions (founderSeries::build's layout) by
// the form above; sets *impossible when some locus has U = V = 0 (the result is then 0).
scaled seriesfounder(double self, const double* U, const double* V, std::size_t stride,
                     const int* scale1, const int* scale2, int nloci, bool* impossible,
                     founderWorkspace& w);

// The founder probabilities of count roots side by side (founderprobabilities' layout and
// statuses), four at a time where the four-lane form applies, each else on its own; a root's
// result depends on the roots beside it by rounding only.
void seriesfounders(double self, const double* U, const double* V, std::size_t stride,
                    const int* locusscale, const int* rootscale, int nloci, int count, scaled* p,
                    founderStatus* status, founderWorkspace& w);

// The working storage of founder probabilities, of every form: grown to the largest evaluation
// and kept, so that evaluations allocate nothing once grown. Whoever owns a computation of many
// founder probabilities owns one (a founderbatch, the roots' reductions of a chain), so that the
// chains of --chains, each on a thread of its own, never share one. Its contents between
// evaluations mean nothing but the table of 1 / (1 - s 2^-k), kept for the last s asked for.
struct founderWorkspace {
  // One root's reductions (psamplescaled and its kin).
  std::vector<double> rootU, rootV;
  std::vector<int> rootscale;
  // The polynomial form: the v-loci's rescaled reductions, the coefficients of
  // prod_l (V_l + y U_l) times 2^ce, the number of u-loci.
  std::vector<double> U, V, c;
  long ce = 0;
  int zeros = 0;
  // 1 / (1 - s 2^-k) for k < table.size(), at s = tableself.
  double tableself = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> table;
  // The series form: founderSeries::build's shifted reductions, seriesvalue's head terms, the
  // series of one root.
  std::vector<double> su, sv, tm;
  std::vector<long> te;
  founderSeries series;
  // The four-lane series form: the shifted reductions and x = u / v of each locus, the head
  // mantissas and exponents, the coefficients b_j, the powers 2^-t; one lane's parts.
  std::vector<double> lu, lv, lx, hm, b, y, lm, lb;
  std::vector<long long> he;
  std::vector<long> le;
};

// The workspace of the founder probabilities of single roots (psamplescaled, lpsample, psample):
// one per thread. Those are asked for by nodes of a tree (snode::rootfounder, snode::lpjoin) and
// by reports, deep in the peel where no owner of the computation is at hand; a thread's own
// storage gives every chain of --chains its own without a workspace in every peel's signature.
founderWorkspace& threadfounderworkspace();

#endif
