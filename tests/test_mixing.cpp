// The mixing sweep's updates: each must leave the posterior invariant. On data small enough to
// list every forest, the exact posterior of each forest (with s and N integrated out where they
// are unknown) is compared with the frequencies the sampler visits them at; the frequency update
// is checked against the posterior of the frequency computed by quadrature; and the parts of the
// sampler (interval draws, N integrated out, status flips, one-locus re-peels) against their
// straightforward forms.
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "chain/mixer.h"
#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/availableMap.h"
#include "forest/forestcheck.h"
#include "forest/mpforest.h"
#include "forest/popsize.h"
#include "peel/founder.h"
#include "prob/priors.h"
#include "prob/random.h"
#include "support/testutil.h"

namespace {

std::vector<genotype> parse(const std::string& text) {
  std::istringstream in(text);
  return readgenotypes(in);
}

std::unique_ptr<ctsdistribution> prior(const std::string& text) {
  std::istringstream in(text);
  return std::unique_ptr<ctsdistribution>(ctsdistributionparse(in));
}

// A description of a forest that does not depend on the order of its lists: every node as its
// time, the set of sampled individuals below it and its status (roots have none).
std::string forestkey(const mpforest& f) {
  std::map<const snode*, unsigned> below;
  for (const snode* s : f.samples()) {
    for (const snode* n = s; n != nullptr; n = n->up())
      below[n] |= 1u << (s->label() - 1);
  }
  std::vector<std::string> words;
  for (const auto& e : below) {
    std::ostringstream w;
    w << e.first->time() << ":" << e.second << ":"
      << (e.first->up() == nullptr ? 'r'
          : e.first->outcrossed()  ? 'o'
                                   : 's');
    words.push_back(w.str());
  }
  std::sort(words.begin(), words.end());
  std::string key;
  for (const std::string& w : words)
    key += w + " ";
  return key;
}

// What the exact posterior of one forest needs: the roots' tables, the number of selfed and
// outcrossed nodes below T, and the counts k_0 ... k_T.
struct Listed {
  std::vector<PeelVector> roots;
  int selfed = 0, outcrossed = 0;
  std::vector<int> k;
};

// Every forest of the individuals d, each once: the individuals are placed in data order at
// every position where they are possible (a forest restricted to its first j individuals is
// the forest they were placed in, so each forest arises from one sequence of positions).
void enumerate(mpforest& f, const std::vector<genotype>& d, std::size_t j, const popFreq& pf,
               std::map<std::string, Listed>& out) {
  const int T = f.getT();
  if (j == d.size()) {
    Listed l;
    for (const snode* root : f.nodesat(T))
      l.roots.push_back(root->peel());
    for (const snode* s : f.samples())
      (s->outcrossed() ? l.outcrossed : l.selfed) += 1;
    for (int t = 1; t < T; ++t) {
      for (const snode* n : f.nodesat(t))
        (n->outcrossed() ? l.outcrossed : l.selfed) += 1;
    }
    l.k = f.counts();
    EXPECT_TRUE(out.emplace(forestkey(f), l).second) << "a forest listed twice";
    return;
  }
  // Positions of zero weight at a size no count can reach are the impossible trees.
  const std::vector<double> p = f.calculateP(d[j], 0.5, 1e9, T, pf);
  const availableMap am(f);
  for (int q = 0; q < am.length(); ++q) {
    if (p[q] == 0) continue;
    snode* s = new snode(d[j], static_cast<int>(j) + 1);
    f.insertsample(s, am.at(q))->recursive_peel(pf);
    enumerate(f, d, j + 1, pf, out);
    availInfo back;
    snode* rt = f.remove_last_sample(back);
    if (rt != nullptr) rt->recursive_peel(pf);
    delete s;
  }
}

// prod_t (m)_{k_t} / m^{k_{t-1}}, the ancestry term of the forest prior, computed directly.
double ancestry(const std::vector<int>& k, double m) {
  double a = 1;
  for (std::size_t t = 1; t < k.size(); ++t) {
    for (int j = 0; j < k[t]; ++j)
      a *= (m - j) / m;
    a /= std::pow(m, k[t - 1] - k[t]);
  }
  return a;
}

// The exact posterior of s, N and the forests, up to a constant: with s known or its prior a
// uniform(0,1) (integrated by Gauss-Legendre quadrature), and N known or a uniform prior over
// whole-number intervals (summed).
struct Truth {
  double s = -1;         // known s, or -1 for a uniform(0,1) prior
  double N = -1;         // known N, or -1 for the prior below
  int Nlo = 0, Nhi = 0;  // N uniform on (Nlo - 1/2, Nhi + 1/2): each m with probability
                         // 1 / (Nhi - Nlo + 1)
  // Posterior weight of the forest l with N rounded to m.
  double weight(const Listed& l, const popFreq& pf, int m) const {
    const double a = N > 0 ? (m == static_cast<int>(std::floor(N + 0.5)) ? ancestry(l.k, N) : 0)
                           : ancestry(l.k, m);
    if (a == 0) return 0;
    auto lik = [&](double self) {
      double lp = l.selfed * std::log(self) + l.outcrossed * std::log(1 - self);
      for (const PeelVector& root : l.roots)
        lp += lpsample(self, root, pf);
      return std::exp(lp);
    };
    if (s >= 0) return a * lik(s);
    gsl_integration_glfixed_table* table = gsl_integration_glfixed_table_alloc(100);
    double sum = 0;
    for (std::size_t i = 0; i < 100; ++i) {
      double x, w;
      gsl_integration_glfixed_point(0, 1, i, &x, &w, table);
      sum += w * lik(x);
    }
    gsl_integration_glfixed_table_free(table);
    return a * sum;
  }
  std::vector<int> ms() const {
    std::vector<int> v;
    if (N > 0) {
      v.push_back(static_cast<int>(std::floor(N + 0.5)));
    } else {
      for (int m = Nlo; m <= Nhi; ++m)
        v.push_back(m);
    }
    return v;
  }
};

// p-value of Pearson's statistic of counts against probabilities, cells of expectation below 5
// pooled.
double chisquare_p(const std::vector<double>& observed, const std::vector<double>& prob, int* df) {
  const double total = std::accumulate(observed.begin(), observed.end(), 0.0);
  double x = 0, pooledo = 0, pooledp = 0;
  int cells = 0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    if (total * prob[i] < 5) {
      pooledo += observed[i];
      pooledp += prob[i];
      continue;
    }
    const double e = total * prob[i];
    x += (observed[i] - e) * (observed[i] - e) / e;
    ++cells;
  }
  if (total * pooledp >= 5) {
    x += (pooledo - total * pooledp) * (pooledo - total * pooledp) / (total * pooledp);
    ++cells;
  }
  *df = cells - 1;
  return gsl_cdf_chisq_Q(x, cells - 1);
}

struct SweepCase {
  const char* name;
  bool four;  // four individuals instead of three
  Truth truth;
  const char* sprior;
  const char* Nprior;
  int T;
  mixsettings set;
  int classes = 0;  // the placements weigh the histories by classes from this generation on
};

mixsettings settings(int gibbs, int k, int s, int N, int flips, mpforest::flipset set,
                     bool marginal) {
  mixsettings m;
  m.gibbs = gibbs;
  m.k = k;
  m.supdates = s;
  m.Nupdates = N;
  m.flips = flips;
  m.flipset = set;
  m.marginalN = marginal;
  m.steps = 0.3;
  m.stepN = 0.5;
  return m;
}

// Gibbs steps, N integrated out, and only joint updates of s and statuses.
mixsettings coupled(mpforest::flipset set) {
  mixsettings m = settings(1, 0, 0, 0, 0, set, true);
  m.coupled = 3;
  m.coupledset = set;
  return m;
}

// Gibbs steps and merges or splits of trees.
mixsettings merging(bool marginal) {
  mixsettings m = settings(1, 0, 2, 2, 0, mpforest::flipset::shared, marginal);
  m.merges = 3;
  return m;
}

// Gibbs steps and merges or splits of lineages below T.
mixsettings lineages(bool marginal) {
  mixsettings m = settings(1, 0, 2, 2, 0, mpforest::flipset::shared, marginal);
  m.lineagemerges = 3;
  return m;
}

}  // namespace

// Three or four individuals at two loci: every forest of T = 1 or 2 generations is listed with its
// exact posterior, and the sweep's visits to the forests (and to the values of N rounded) must
// follow it. Each case switches on another update; a chi-square test at p < 1e-4 decides
// (successive sweeps are thinned to every third, which leaves them nearly independent for three
// individuals).
TEST(Mixing, SweepsVisitForestsAndPopulationSizesByTheirExactPosterior) {
  const popFreq pf = testutil::frequencies({{0.4, 0.6}, {0.5, 0.3, 0.2}});
  const std::vector<genotype> three = parse("A/B A/A\nA/A B/C\nB/B A/C\n");
  const std::vector<genotype> four = parse("A/B A/A\nA/A B/C\nB/B A/C\nA/B A/B\n");
  using fs = mpforest::flipset;
  Truth sN;  // s and N both unknown
  sN.Nlo = 3;
  sN.Nhi = 9;
  Truth fixed;  // both known
  fixed.s = 0.4;
  fixed.N = 6;
  const SweepCase cases[] = {
      {"flips of shared ancestors, s and N known", false, fixed, "0.4", "6", 2,
       settings(1, 0, 0, 0, 3, fs::shared, false)},
      {"flips of every node, s and N known", false, fixed, "0.4", "6", 2,
       settings(1, 0, 0, 0, 3, fs::all, false)},
      {"N integrated out of the Gibbs steps", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 2,
       settings(2, 0, 2, 0, 0, fs::shared, true)},
      {"s with the statuses of shared ancestors", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 2,
       coupled(fs::shared)},
      {"s with the statuses of every ancestor", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 2,
       coupled(fs::ancestors)},
      {"s with every status", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 1, coupled(fs::all)},
      {"merges and splits of trees, N integrated out", false, sN, "uniform(0,1)",
       "uniform(2.5,9.5)", 2, merging(true)},
      {"merges and splits of trees, N known", false, fixed, "0.4", "6", 2, merging(false)},
      {"merges and splits of trees, T = 1", true, sN, "uniform(0,1)", "uniform(3.5,9.5)", 1,
       merging(true)},
      {"merges and splits of trees, T = 1, N known", true, fixed, "0.4", "6", 1, merging(false)},
      {"merges and splits of lineages, N integrated out", false, sN, "uniform(0,1)",
       "uniform(2.5,9.5)", 2, lineages(true)},
      {"merges and splits of lineages, T = 3", false, fixed, "0.4", "6", 3, lineages(false)},
      {"merges and splits of lineages, four individuals", true, sN, "uniform(0,1)",
       "uniform(3.5,9.5)", 2, lineages(true)},
      {"the whole sweep, T = 2", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 2,
       settings(1, 1, 3, 3, 2, fs::ancestors, true)},
      {"the whole sweep, N on the log scale", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 2,
       settings(2, 1, 3, 4, 2, fs::ancestors, false)},
      {"the whole sweep, T = 1", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 1,
       settings(1, 1, 3, 3, 2, fs::all, true)},
      {"the whole sweep, placements by classes of histories", false, sN, "uniform(0,1)",
       "uniform(2.5,9.5)", 2, settings(2, 1, 3, 3, 2, fs::all, true), 1},
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<genotype>& d = c.four ? four : three;
    Truth truth = c.truth;
    if (c.four && truth.N < 0) truth.Nlo = 4;
    std::map<std::string, Listed> forests;
    {
      mpforest empty(c.T);
      enumerate(empty, d, 0, pf, forests);
    }
    // Cells: forest and N rounded.
    const std::vector<int> ms = truth.ms();
    std::map<std::pair<std::string, int>, std::size_t> cell;
    std::vector<double> prob;
    for (const auto& f : forests) {
      for (int m : ms) {
        cell[std::make_pair(f.first, m)] = prob.size();
        prob.push_back(truth.weight(f.second, pf, m));
      }
    }
    const double total = std::accumulate(prob.begin(), prob.end(), 0.0);
    for (double& p : prob)
      p /= total;

    auto sp = prior(c.sprior), Np = prior(c.Nprior);
    rng r(1001);
    chain ch(d, pf, *sp, *Np, c.T, r, 1.0, 0.3, 0, 0);
    ch.placeclassesfrom(c.classes);
    mixer mx(c.set, pf.nloci(), *Np);
    std::vector<double> observed(prob.size(), 0.0);
    const int sweeps = 30000;
    for (int i = 0; i < 3 * sweeps; ++i) {
      mx.sweep(ch, false);
      if (i % 3 != 2) continue;
      const auto found = cell.find(
          std::make_pair(forestkey(ch.forest()), static_cast<int>(std::floor(ch.N + 0.5))));
      ASSERT_NE(found, cell.end()) << "a forest or N outside the list";
      observed[found->second] += 1;
    }
    ASSERT_EQ(checkforest(ch.forest()), "");
    int df = 0;
    const double p = chisquare_p(observed, prob, &df);
    std::printf("%s: %zu forests, df %d, p %g\n", c.name, forests.size(), df, p);
    EXPECT_GT(p, 1e-4) << forests.size() << " forests, " << df << " degrees of freedom";
  }
}

// Every move that changes the forest is reversible with respect to the posterior: in a chain at
// stationarity, the move carries it from one forest to another as often as back. Counting the
// moves between every two forests and testing the counts of the two directions against each
// other (chi-square over the pairs, p < 1e-4) checks the Hastings ratios without computing the
// posterior; a wrong selection probability in one direction shows at once, even where the
// frequencies of the forests stay close to the truth.
TEST(Mixing, ForestMovesAreReversible) {
  const popFreq pf = testutil::frequencies({{0.4, 0.6}, {0.5, 0.3, 0.2}});
  const std::vector<genotype> four = parse("A/B A/A\nA/A B/C\nB/B A/C\nA/B A/B\n");
  enum class move { flipshared, flipall, rootmerge, lineagemerge };
  struct Case {
    const char* name;
    move m;
    int T;
    int steps;
  } cases[] = {{"flips of shared ancestors", move::flipshared, 3, 50000},
               {"flips of every node", move::flipall, 2, 100000},
               {"merges and splits of trees, T = 1", move::rootmerge, 1, 1000000},
               {"merges and splits of trees, T = 2", move::rootmerge, 2, 200000},
               {"merges and splits of lineages, T = 2", move::lineagemerge, 2, 200000},
               {"merges and splits of lineages, T = 3", move::lineagemerge, 3, 300000}};
  const double s = 0.4, N = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rng r(77);
    mpforest f(four, s, 7, c.T, pf, r);
    std::map<std::pair<std::string, std::string>, double> flow;
    for (int i = 0; i < c.steps; ++i) {
      f.reorder(r);
      f.gibbs_sample(c.T, N, s, pf, r);
      const std::string before = forestkey(f);
      bool changed = false;
      switch (c.m) {
        case move::flipshared:
          changed = f.metro_flip(s, pf, r, mpforest::flipset::shared);
          break;
        case move::flipall:
          changed = f.metro_flip(s, pf, r, mpforest::flipset::all);
          break;
        case move::rootmerge:
          changed = f.metro_rootmerge(s, N, nullptr, pf, r);
          break;
        case move::lineagemerge:
          changed = f.metro_lineagemerge(s, N, nullptr, pf, r);
          break;
      }
      if (changed) flow[std::make_pair(before, forestkey(f))] += 1;
    }
    ASSERT_EQ(checkforest(f), "");
    // Over the pairs seen at least 10 times: the chi-square statistic of all of them, and the
    // largest single difference with a Bonferroni correction.
    double x = 0, zmax = 0;
    int pairs = 0;
    for (const auto& e : flow) {
      if (!(e.first.first < e.first.second)) continue;
      const auto back = flow.find(std::make_pair(e.first.second, e.first.first));
      const double ab = e.second, ba = back == flow.end() ? 0 : back->second;
      if (ab + ba < 10) continue;
      x += (ab - ba) * (ab - ba) / (ab + ba);
      zmax = std::max(zmax, std::fabs(ab - ba) / std::sqrt(ab + ba));
      ++pairs;
    }
    ASSERT_GT(pairs, 20);
    const double p = gsl_cdf_chisq_Q(x, pairs);
    const double pmax = std::min(1.0, 2 * pairs * gsl_cdf_ugaussian_Q(zmax));
    std::printf("%s: %d pairs of forests, p %g, largest difference p %g\n", c.name, pairs, p, pmax);
    EXPECT_GT(p, 1e-4);
    EXPECT_GT(pmax, 1e-4);
  }
}

// Moves recompute only the tables they change (the paths of a re-placement, the statuses'
// paths, one locus's tables): after every kind of sweep the stored tables of every node are
// exactly those of a fresh peel of the whole forest.
TEST(Mixing, StoredTablesAreThoseOfAFreshPeelAfterEveryMove) {
  for (int T : {2, 5}) {
    rng r(70 + T);
    const popFreq pf = testutil::randomfrequencies(r, 6, 2, 6);
    const std::vector<genotype> d = testutil::randomgenotypes(r, 14, pf.alleles());
    auto sp = prior("uniform(0,1)"), Np = prior("gamma(2,10)");
    chain c(d, pf, *sp, *Np, T, r, 10, 0.2, 0, 0);
    mixsettings set = settings(5, 2, 2, 2, 5, mpforest::flipset::all, true);
    set.merges = set.lineagemerges = 3;
    mixer mx(set, pf.nloci(), *Np);
    SCOPED_TRACE("T " + std::to_string(T));
    for (int sweep = 0; sweep < 8; ++sweep) {
      mx.sweep(c, true);
      std::vector<PeelVector> stored;
      std::vector<const snode*> nodes(c.forest().samples().begin(), c.forest().samples().end());
      nodes.insert(nodes.end(), c.forest().ancestorlist().begin(), c.forest().ancestorlist().end());
      for (const snode* n : nodes)
        stored.push_back(n->peel());
      c.loglikelihood(true);
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (int l = 0; l < pf.nloci(); ++l) {
          const Peel& a = stored[i].pv[l];
          const Peel& b = nodes[i]->peel().pv[l];
          ASSERT_EQ(a.scale(), b.scale()) << "sweep " << sweep << ", node " << i << ", locus " << l;
          for (int x = 0; x < a.alleles(); ++x) {
            for (int y = x; y < a.alleles(); ++y)
              ASSERT_EQ(a.at(x, y), b.at(x, y)) << "sweep " << sweep << ", node " << i;
          }
        }
      }
    }
  }
}
