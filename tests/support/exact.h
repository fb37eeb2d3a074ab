// Exact posteriors of data sets of three or four individuals, for checking the sampler's updates
// against them: every forest listed once, and the posterior of each forest, of N rounded, of s in
// bins and of the allele frequencies in bins, computed without the sampler (sums over the
// forests and over N, a closed form of the founder probabilities, Gauss-Legendre quadrature over
// s and over each locus's frequencies).
//
// The model, for a forest F with lineage counts k_0 = n, k_1 ... k_T, a selfed and b outcrossed
// nodes below T and roots r = 1 ... R with reductions (U_rl, V_rl) at locus l (Peel::UV):
//   p(F, N, s, q) = prior(N) A_k(m) prior(s) s^a (1 - s)^b prod_r sum_t (1 - s) s^t
//                   prod_l (V_rl + 2^-t U_rl),      m = floor(N + 1/2),
// with A_k(m) = prod_t (m)_{k_t} / m^{k_{t-1}} and a flat prior of each locus's frequencies q_l.
// Expanding the product over the loci into the subsets S_l of roots whose factor takes U,
//   prod_r sum_t ... = sum_{S_1 ... S_L} prod_l [prod_{r in S_l} U_rl prod_{r not in S_l} V_rl]
//                      prod_r (1 - s) / (1 - s 2^-n_r),      n_r = #{l : r in S_l},
// each locus's bracket integrates over q_l on its own, and the founder's selfing time t sums in
// closed form.
#ifndef VARNOW_TESTS_SUPPORT_EXACT_H
#define VARNOW_TESTS_SUPPORT_EXACT_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/mpforest.h"
#include "prob/random.h"

namespace exact {

// A description of a forest that does not depend on the order of its lists: every node as its
// time, the set of sampled individuals below it and its status (roots have none).
std::string forestkey(const mpforest& f);

// One forest of the list: how to build it again and what its prior needs.
struct listedforest {
  std::string key;
  std::vector<int> positions;      // availableMap positions of the individuals, in data order
  std::vector<int> k;              // k_0 = n, k_1 ... k_T
  int selfed = 0, outcrossed = 0;  // statuses of the samples and of the nodes at times 1 ... T-1
  int roots = 0;
};

// Every forest of the individuals d over T generations, each once: the individuals are placed in
// data order at every position where they are possible under the frequencies pf (a forest
// restricted to its first j individuals is the forest they were placed in, so each forest arises
// from one sequence of positions).
std::vector<listedforest> enumerate(const std::vector<genotype>& d, int T, const popFreq& pf);

// The listed forest built again, every table peeled with pf.
std::unique_ptr<mpforest> build(const listedforest& f, const std::vector<genotype>& d, int T,
                                const popFreq& pf);

// prod_t (m)_{k_t} / m^{k_{t-1}}, the ancestry term of the forest prior, computed directly.
double ancestry(const std::vector<int>& k, double m);

// The roots' reductions, root by root and locus by locus (at scale 0: the tables of such small
// forests never rescale).
struct reductions {
  std::vector<std::vector<double>> U, V;  // [root][locus]
};
reductions rootreductions(const mpforest& f, const popFreq& pf);

// prod_r of the founder probabilities at s, by the closed form of the expansion above.
double founderproduct(const reductions& red, double s);

// The prior of s: fixed, or a beta(a, b) (uniform(0,1) is beta(1,1)).
struct sprior {
  double fixed = -1;  // the known s, or -1
  double a = 1, b = 1;
  int bins = 1;  // equal bins of [0, 1]
  double density(double s) const;
};

// The prior of N through m = floor(N + 1/2): the probability of each m (N known: one m).
using mweights = std::vector<std::pair<int, double>>;
// m = lo ... hi each with probability 1 / (hi - lo + 1): N uniform on (lo - 1/2, hi + 1/2).
mweights uniformm(int lo, int hi);

// The frequencies: fixed at pf, or unknown with a flat prior at every locus of two or three
// alleles, integrated in `bins` equal bins of the first allele's frequency.
struct fprior {
  bool variable = false;
  int bins = 1;
};

// The exact posterior over the cells (forest, m, bin of s, bin of each locus's first frequency),
// normalised to sum to one.
class posterior {
 public:
  posterior(const std::vector<genotype>& d, int T, const popFreq& pf, const sprior& s,
            const mweights& N, const fprior& q);
  const std::vector<listedforest>& forests() const { return forests_; }
  int ms() const { return static_cast<int>(N_.size()); }
  int m(int mi) const { return N_[static_cast<std::size_t>(mi)].first; }
  int sbins() const { return s_.bins; }
  int qcells() const { return Q_; }  // combinations of the loci's bins
  // The probability of a cell.
  double at(int forest, int mi, int sbin, int qcell) const;
  // Index of a forest by its key (-1 when not listed), of m (-1 when not a value of the prior),
  // of the bin of s, of the combination of the frequencies' bins.
  int forestindex(const std::string& key) const;
  int mindex(double N) const;
  int sbin(double s) const;
  int qcell(const popFreq& pf) const;
  // Marginal probabilities over the cells that cell(forest, mi, sbin, qcell) numbers (-1 drops
  // a cell from the sum); size the number of cells.
  std::vector<double> marginal(int cells, const std::function<int(int, int, int, int)>& cell) const;

 private:
  std::vector<listedforest> forests_;
  sprior s_;
  mweights N_;
  fprior q_;
  int L_ = 0, Q_ = 1;
  std::map<std::string, int> index_;
  std::vector<double> p_;  // [forest][m][sbin][qcell]
};

// Quadrature nodes of one locus's frequencies under the flat prior: the frequencies, their
// weight (summing to one over all nodes) and the bin of the first allele's frequency; exact for
// polynomials of degree up to 19 in the frequencies. Two or three alleles.
struct fnode {
  std::vector<double> q;
  double w;
  int bin;
};
std::vector<fnode> frequencynodes(int alleles, int bins);

// 1.5 times the largest of 2001 values of f on a grid of [lo, hi]: a bound of a smooth density
// for rejection draws.
double rejectionbound(const std::function<double(double)>& f, double lo, double hi);
// A draw from the density f on [lo, hi] by rejection from the uniform under the bound top; sets
// *exceeded when a draw finds the density above the bound.
double rejectiondraw(const std::function<double(double)>& f, double lo, double hi, double top,
                     rng& r, bool* exceeded);

// Pearson's statistic of counts against probabilities with the cells of expectation below 5
// pooled into one; its p-value, the degrees of freedom in *df. A count in a cell of probability
// zero fails the calling test.
double pooledchisquare(const std::vector<double>& observed, const std::vector<double>& prob,
                       int* df);

// Detailed balance from pairs (x, y) of a state x drawn from the stationary law and y a step
// of the kernel from it: under reversibility n(a, b) and n(b, a) are binomial halves of their sum.
// Bowker's statistic over the pairs of cells with a sum of at least 10, the rest pooled into
// one binomial; its p-value, the degrees of freedom in *df.
double symmetry(const std::map<std::pair<int, int>, double>& pairs, int* df);

}  // namespace exact

#endif
