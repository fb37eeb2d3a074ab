// The forest prior with the population size integrated out.
//
// The forest depends on N only through m = floor(N + 0.5), and its ancestry term for lineage
// counts k_0 = n, k_1, ..., k_T (k_t the number of nodes at time t) is
//   A_k(m) = prod_{t=1..T} m (m - 1) ... (m - k_t + 1) / m^k_{t-1}.
// With w(m) the prior probability of the interval [m - 1/2, m + 1/2) of N, the forest's prior with
// N integrated out is sum_m w(m) A_k(m) (times the status term, which does not involve N), and
// given the forest, m is drawn with probability w(m) A_k(m) / sum and N from the prior restricted
// to m's interval. A move of the forest that uses these marginal weights, followed by that exact
// draw of N, is a partially collapsed Gibbs sampler (van Dyk and Park 2008): it leaves the joint
// posterior of N and the forest invariant, and N no longer holds the number of coalescences in
// place (nor they N).
//
// The sums run over m from k_1 (below it A_k(m) = 0) up to where the terms, and a bound on all
// later ones, have fallen below 2^-60 of the sum, within the prior's range up to its
// 1 - 1e-18 quantile; the distributions are kept for the last few count vectors asked for, the
// log marginals and placement factors for many more.
#ifndef VARNOW_FOREST_POPSIZE_H
#define VARNOW_FOREST_POPSIZE_H

#include <cstddef>
#include <list>
#include <unordered_map>
#include <vector>

#include "prob/priors.h"
#include "prob/random.h"

class popsizemarginal {
 public:
  // prior: the prior of N; it must have intervals() (usable() says whether it does and whether
  // its range is small enough to sum over).
  explicit popsizemarginal(const ctsdistribution& prior);
  // Whether the prior can be integrated out: a proper prior with interval probabilities whose
  // range up to its 1 - 1e-18 quantile holds at most 2^22 whole numbers.
  static bool usable(const ctsdistribution& prior);

  // log sum_m w(m) A_k(m) for the counts k (k[0] = n, k[t] the nodes at time t).
  double logmarginal(const std::vector<int>& k);
  // For the forest with counts k, the factor by which its marginal prior grows when one more
  // individual is placed with its lineage joining the forest at generation g (g = 1 ... T, so
  // that it brings new nodes at times 1 ... g - 1) or founding a new tree (g = T + 1, new nodes
  // at every time 1 ... T): the expectation of prod_{t<g} (1 - k_t/m) / m (for a join) or of
  // prod_{t<=T} (1 - k_t/m) (for a new tree) over m given the forest. Written to out[g].
  void placementfactors(const std::vector<int>& k, std::vector<double>& out);
  // A draw of N given the forest with counts k.
  double drawN(const std::vector<int>& k, rng& r);

 private:
  struct entry {
    std::vector<int> k;
    int first = 0;                // m of the first term
    std::vector<double> weight;   // P(m | forest) for m = first, first + 1, ...
    double logsum = 0;            // log sum_m w(m) A_k(m)
    std::vector<double> factors;  // placementfactors, made when first asked for
  };
  entry& find(const std::vector<int>& k);
  void compute(entry& e);
  void makefactors(entry& e) const;
  // log w(m), log P(N >= m + 1/2), log m, 1/m and log m!, tabulated up to m (at most last_).
  void extend(int m);

  const ctsdistribution& prior_;
  int last_ = 0;  // the largest m whose interval the prior reaches
  std::vector<double> logw_, logtail_, logm_, invm_;
  std::vector<double> logfact_;  // log m!
  std::vector<double> work_;     // the terms of one sum
  std::list<entry> cache_;       // the most recently used first
  // The log marginals and placement factors of many more count vectors than cache_ holds (the
  // moves between forests ask for those of every forest they propose, the placements for those of
  // every forest without the individual they place), emptied when full.
  struct counthash {
    std::size_t operator()(const std::vector<int>& k) const;
  };
  struct kept {
    double logsum = 0;
    std::vector<double> factors;  // empty until asked for
  };
  std::unordered_map<std::vector<int>, kept, counthash> logsums_;
};

#endif
