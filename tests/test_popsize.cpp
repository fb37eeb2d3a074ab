// The forest prior with the population size integrated out (forest/popsize.h) against
// brute-force sums over every whole number m up to far beyond the prior's range: the marginal
// sum_m w(m) A_k(m), the placement factors as ratios of two such sums, and the exact draw of N
// given the forest by the posterior of m and the prior within m's interval. w(m) comes from GSL's
// distribution functions directly, A_k(m) from its product.
#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "forest/popsize.h"
#include "prob/priors.h"
#include "prob/random.h"
#include "support/exact.h"

namespace {

std::unique_ptr<ctsdistribution> prior(const std::string& text) {
  std::istringstream in(text);
  return std::unique_ptr<ctsdistribution>(ctsdistributionparse(in));
}

// A prior with its distribution function from GSL, P(X < x) and P(X >= x), and the last m the
// brute-force sums reach (where the prior's mass above is far below any rounding).
struct Prior {
  const char* text;
  std::function<double(double)> P, Q;
  int last;
};

std::vector<Prior> priors() {
  return {
      {"uniform(2.5,9.5)", [](double x) { return std::min(1.0, std::max(0.0, (x - 2.5) / 7)); },
       [](double x) { return std::min(1.0, std::max(0.0, (9.5 - x) / 7)); }, 20},
      {"uniform(0.5,1000)",
       [](double x) { return std::min(1.0, std::max(0.0, (x - 0.5) / 999.5)); },
       [](double x) { return std::min(1.0, std::max(0.0, (1000 - x) / 999.5)); }, 1100},
      {"gamma(2,100)", [](double x) { return gsl_cdf_gamma_P(x, 2, 100); },
       [](double x) { return gsl_cdf_gamma_Q(x, 2, 100); }, 30000},
      {"gamma(5,20)", [](double x) { return gsl_cdf_gamma_P(x, 5, 20); },
       [](double x) { return gsl_cdf_gamma_Q(x, 5, 20); }, 8000},
      {"normal(50,10)", [](double x) { return gsl_cdf_gaussian_P(x - 50, 10); },
       [](double x) { return gsl_cdf_gaussian_Q(x - 50, 10); }, 400},
      {"beta(2,3)", [](double x) { return gsl_cdf_beta_P(std::min(1.0, std::max(0.0, x)), 2, 3); },
       [](double x) { return gsl_cdf_beta_Q(std::min(1.0, std::max(0.0, x)), 2, 3); }, 5},
  };
}

// w(m), the prior probability of [m - 1/2, m + 1/2), from the tail where it is the smaller.
double weight(const Prior& p, int m) {
  const double lo = m - 0.5, hi = m + 0.5;
  return p.P(hi) <= 0.5 ? p.P(hi) - p.P(lo) : p.Q(lo) - p.Q(hi);
}

// log A_k(m), minus infinity where m is below a count.
double logancestry(const std::vector<int>& k, int m) {
  double la = 0;
  for (std::size_t t = 1; t < k.size(); ++t) {
    if (m < k[t]) return -INFINITY;
    la += std::lgamma(m + 1.0) - std::lgamma(m - k[t] + 1.0) - k[t - 1] * std::log(m);
  }
  return la;
}

// The terms log w(m) + log A_k(m) for m = 1 ... last.
std::vector<double> terms(const Prior& p, const std::vector<int>& k) {
  std::vector<double> lt;
  for (int m = 1; m <= p.last; ++m) {
    const double w = weight(p, m);
    lt.push_back(w > 0 ? std::log(w) + logancestry(k, m) : -INFINITY);
  }
  return lt;
}

double logsum(const std::vector<double>& lt) {
  const double top = *std::max_element(lt.begin(), lt.end());
  if (!(top > -INFINITY)) return -INFINITY;
  long double sum = 0;
  for (double x : lt)
    sum += std::exp(static_cast<long double>(x - top));
  return top + static_cast<double>(std::log(sum));
}

// Count vectors k_0 = n, k_1 ... k_T: few and many coalescences, none, one lineage, deep forests.
const std::vector<std::vector<int>> kCounts = {
    {3, 2, 1}, {3, 3, 3},        {1, 1, 1},       {5, 4, 2, 1},
    {12, 9},   {20, 20, 20, 20}, {9, 5, 5, 4, 2}, {40, 30, 22, 15, 10, 7},
};

}  // namespace

// The marginal and the placement factors, for every prior and count vector the prior can hold;
// a count vector of probability zero under every size the prior allows is refused.
TEST(PopulationSize, MarginalAndPlacementFactorsAreBruteForceSums) {
  for (const Prior& p : priors()) {
    auto pr = prior(p.text);
    ASSERT_TRUE(popsizemarginal::usable(*pr)) << p.text;
    popsizemarginal M(*pr);
    for (const std::vector<int>& k : kCounts) {
      std::ostringstream name;
      name << p.text << ", k";
      for (int x : k)
        name << " " << x;
      SCOPED_TRACE(name.str());
      const double brute = logsum(terms(p, k));
      if (!(brute > -INFINITY)) {
        EXPECT_THROW(M.logmarginal(k), std::domain_error);
        continue;
      }
      const double code = M.logmarginal(k);
      EXPECT_NEAR(code, brute, 1e-11 * std::max(1.0, std::fabs(brute)));
      // The factor of one more individual joining at generation g (new nodes at times 1 ... g-1)
      // or founding a tree (g = T + 1): the ratio of the two forests' marginals.
      const int T = static_cast<int>(k.size()) - 1;
      std::vector<double> factors;
      M.placementfactors(k, factors);
      ASSERT_EQ(factors.size(), static_cast<std::size_t>(T) + 2);
      for (int g = 1; g <= T + 1; ++g) {
        std::vector<int> more(k);
        more[0] += 1;
        for (int t = 1; t < g && t <= T; ++t)
          more[static_cast<std::size_t>(t)] += 1;
        const double ratio = std::exp(logsum(terms(p, more)) - brute);
        EXPECT_NEAR(factors[static_cast<std::size_t>(g)], ratio, 1e-10 * ratio) << "g = " << g;
      }
    }
  }
}

// The distributions kept for the last count vectors asked for give the same numbers as new ones:
// a vector asked for again after 100 others, long out of the cache of distributions (its log
// marginal still kept), after 20 000 others (past the log marginals kept too), and one asked for
// twice in a row.
TEST(PopulationSize, KeptDistributionsGiveTheSameNumbers) {
  auto pr = prior("gamma(2,100)");
  popsizemarginal M(*pr);
  const std::vector<int> k = {9, 6, 4, 3};
  const double first = M.logmarginal(k);
  std::vector<double> f1, f2;
  M.placementfactors(k, f1);
  EXPECT_EQ(M.logmarginal(k), first);
  for (int i = 0; i < 100; ++i)
    M.logmarginal({10 + i, 8, 6, 4});
  EXPECT_EQ(M.logmarginal(k), first);
  M.placementfactors(k, f2);
  EXPECT_EQ(f1, f2);
  // Past the log marginals kept, alternating with draws of N and the placement factors of k,
  // whose distribution the draws keep in the cache all along.
  std::vector<double> f3;
  rng r(5);
  for (int i = 0; i < 20000; ++i) {
    M.logmarginal({40 + i % 200, 20 + i / 200 % 10, 10, i / 2000 + 1});
    M.drawN(k, r);
    M.placementfactors(k, f3);
    ASSERT_EQ(f3, f1);
  }
  EXPECT_EQ(M.logmarginal(k), first);
  popsizemarginal fresh(*pr);
  EXPECT_EQ(fresh.logmarginal(k), first);
}

// Which priors can be integrated out: proper ones with interval probabilities whose range up to
// the 1 - 1e-18 quantile holds at most 2^22 whole numbers. The others are refused by the
// constructor.
TEST(PopulationSize, UsablePriors) {
  const struct {
    const char* text;
    bool usable;
  } cases[] = {
      {"positiveuniform", false},   {"7", false},           {"uniform(1,1e8)", false},
      {"uniform(1,4000000)", true}, {"gamma(2,100)", true}, {"normal(50,10)", true},
      {"beta(2,3)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto pr = prior(c.text);
    EXPECT_EQ(popsizemarginal::usable(*pr), c.usable);
    if (!c.usable) {
      EXPECT_THROW(popsizemarginal M(*pr), std::logic_error);
    }
  }
}

// The exact draw of N given the forest: m by its posterior w(m) A_k(m) / sum, and N within m's
// interval by the prior there (here: in which half). 40000 draws per case against the brute-force
// probabilities, a chi-square test at p < 1e-4 each.
TEST(PopulationSize, DrawsOfNFollowTheirPosterior) {
  const struct {
    const char* text;
    std::vector<int> k;
  } cases[] = {
      {"gamma(5,20)", {10, 6, 4}},
      {"uniform(2.5,30.5)", {6, 4, 3}},
      {"normal(50,10)", {30, 25, 20, 18}},
      {"gamma(2,100)", {20, 20, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<Prior> all = priors();
    Prior p{c.text, nullptr, nullptr, 0};
    const std::string text = c.text;
    if (text.rfind("uniform", 0) == 0) {
      p.P = [](double x) { return std::min(1.0, std::max(0.0, (x - 2.5) / 28)); };
      p.Q = [](double x) { return std::min(1.0, std::max(0.0, (30.5 - x) / 28)); };
      p.last = 40;
    } else {
      for (const Prior& q : all) {
        if (text == q.text) p = q;
      }
    }
    ASSERT_TRUE(p.P) << "no distribution function for the case";
    const std::vector<double> lt = terms(p, c.k);
    const double total = logsum(lt);
    // Cells: m = 1 ... last, each in two halves.
    std::vector<double> prob;
    for (int m = 1; m <= p.last; ++m) {
      const double pm = std::exp(lt[static_cast<std::size_t>(m - 1)] - total);
      const double w = weight(p, m);
      const double lower = w > 0 ? (p.P(m) - p.P(m - 0.5)) / w : 0.5;
      prob.push_back(pm * lower);
      prob.push_back(pm * (1 - lower));
    }
    auto pr = prior(c.text);
    popsizemarginal M(*pr);
    rng r(8080);
    std::vector<double> counts(prob.size(), 0.0);
    for (int i = 0; i < 40000; ++i) {
      const double N = M.drawN(c.k, r);
      const int m = static_cast<int>(std::floor(N + 0.5));
      ASSERT_TRUE(m >= 1 && m <= p.last) << "N = " << N;
      counts[static_cast<std::size_t>(2 * (m - 1) + (N < m ? 0 : 1))] += 1;
    }
    int df = 0;
    const double pv = exact::pooledchisquare(counts, prob, &df);
    std::printf("draws of N, %s: df %d, p %g\n", c.text, df, pv);
    EXPECT_GT(pv, 1e-4);
    EXPECT_GT(df, 5);
  }
}
