// Point masses at 0 in priors, zero(w, PRIOR): the text and its checks, the draws and the
// density; the reflected normal that the jumps propose from; and the stationary law of the
// jumps between s = 0 and s > 0 (with the statuses) and between a null allele frequency of 0 and
// above it, against the posterior computed exactly: summed over every forest of a tiny sample,
// with s integrated by quadrature on (0, 1), or on a grid of the null-allele model's rates.
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_integration.h>
#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "chain/mixer.h"
#include "forest/availableMap.h"
#include "forest/forestcheck.h"
#include "forest/mpforest.h"
#include "moves/addremove.h"
#include "moves/flip.h"
#include "moves/gibbs.h"
#include "moves/lineagemerge.h"
#include "moves/treemerge.h"
#include "peel/founder.h"
#include "peel/founderseries.h"
#include "prob/priors.h"
#include "prob/random.h"
#include "support/exact.h"
#include "support/testutil.h"

namespace {

std::unique_ptr<ctsdistribution> prior(const std::string& text) {
  std::istringstream in(text);
  return std::unique_ptr<ctsdistribution>(ctsdistributionparse(in));
}

// The text's problem as a prior of a rate: the parser's error, priorproblem's or rateproblem's.
std::string problemof(const std::string& text) {
  try {
    const std::unique_ptr<ctsdistribution> p = prior(text);
    const std::string problem = priorproblem(*p);
    return problem.empty() ? rateproblem(*p, false) : problem;
  } catch (const std::domain_error& e) {
    return e.what();
  }
}

}  // namespace

TEST(ZeroPrior, ReadsTheWeightAndThePriorAboveZero) {
  const struct {
    const char* text;
    double w;
    const char* component;  // the class of the prior above 0
  } cases[] = {{"zero(0.5, uniform(0,1))", 0.5, "uniform"},
               {"zero(0.25,beta(2,3))", 0.25, "Beta"},
               {"Zero( 0.1 , 0.3 )", 0.1, "Constant"},
               {"zero(0.5, uniform(0, 0.5))  ", 0.5, "uniform"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::unique_ptr<ctsdistribution> p = prior(c.text);
    const zeromixture* z = pointmass(*p);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->weight(), c.w);
    const ctsdistribution& above = z->component();
    const std::string kind = dynamic_cast<const uniform*>(&above)    ? "uniform"
                             : dynamic_cast<const Beta*>(&above)     ? "Beta"
                             : dynamic_cast<const Constant*>(&above) ? "Constant"
                                                                     : "other";
    EXPECT_EQ(kind, c.component);
    EXPECT_EQ(priorproblem(*p), "");
    EXPECT_EQ(rateproblem(*p, false), "");
    EXPECT_FALSE(p->isconstant());
    EXPECT_TRUE(p->proper());
    // The density with respect to the point mass at 0 plus length.
    EXPECT_DOUBLE_EQ(p->log_pdf(0.0), std::log(c.w));
    EXPECT_DOUBLE_EQ(p->log_pdf(0.2), std::log(1 - c.w) + above.log_pdf(0.2));
    const std::unique_ptr<ctsdistribution> copy(p->clone());
    ASSERT_NE(pointmass(*copy), nullptr);
    EXPECT_EQ(pointmass(*copy)->weight(), c.w);
    EXPECT_DOUBLE_EQ(copy->log_pdf(0.2), p->log_pdf(0.2));
  }
  EXPECT_EQ(pointmass(*prior("uniform(0,1)")), nullptr);
}

TEST(ZeroPrior, RefusesWhatIsNotAWeightAndAPriorOfARateAbove0) {
  const struct {
    const char* text;
    const char* says;  // part of the message
  } cases[] = {
      {"zero(0.5 uniform(0,1))", "expected a ',' after the weight"},
      {"zero(0.5, uniform(0,1)", "expected a ')' to close zero"},
      {"zero 0.5, uniform(0,1))", "not known as a distribution name"},
      {"zero(0.5, uniform(0,1) beta(1,1))", "has more after it"},
      {"zero(0.5, zero(0.5, uniform(0,1)))", "cannot itself be zero"},
      {"zero(0.5, )", "no data in stream"},
      {"zero(nan, uniform(0,1))", "not a finite number"},
      {"zero(0, uniform(0,1))", "strictly between 0 and 1; it is 0"},
      {"zero(1, uniform(0,1))", "strictly between 0 and 1; it is 1"},
      {"zero(-0.1, uniform(0,1))", "strictly between 0 and 1; it is -0.1"},
      {"zero(0.5, uniform(1,0))", "a < b"},
      {"zero(0.5, normal(0.2,0.1))", "a rate lies in [0, 1)"},
      {"zero(0.5, uniform(0,2))", "must lie within [0, 1]"},
      {"zero(0.5, 0)", "above 0 and below 1"},
      {"zero(0.5, positiveuniform)", "a rate lies in [0, 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string problem = problemof(c.text);
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
  }
}

TEST(ZeroPrior, DrawsZeroWithItsWeightAndOtherwiseFromThePriorAbove) {
  const std::unique_ptr<ctsdistribution> p = prior("zero(0.3, beta(2,5))");
  rng r(11);
  const int draws = 100000;
  double zeros = 0, below = 0, above = 0;
  for (int i = 0; i < draws; ++i) {
    const double v = p->sample(r);
    ASSERT_TRUE(v >= 0 && v < 1) << v;
    if (v == 0) {
      ++zeros;
      continue;
    }
    ++above;
    below += v < 0.2 ? 1 : 0;
  }
  testutil::expect_binomial(zeros, draws, 0.3, "draws of 0");
  testutil::expect_binomial(below, above, gsl_cdf_beta_P(0.2, 2, 5), "draws below 0.2 above 0");
}

TEST(ReflectedNormal, IsTheDensityOfTheReflectedDraws) {
  // Its integral from 0 to y (by quadrature) against the fraction of draws reflect01(sigma Z)
  // below y, on either side of the switch of its two forms at sigma = 1.
  gsl_integration_glfixed_table* table = gsl_integration_glfixed_table_alloc(200);
  rng r(3);
  for (double sigma : {0.01, 0.2, 0.7, 0.999, 1.0, 1.5, 40.0}) {
    SCOPED_TRACE(sigma);
    EXPECT_GE(reflectedpdf(0, sigma), reflectedpdf(0.3, sigma));
    EXPECT_GE(reflectedpdf(0.3, sigma), reflectedpdf(1, sigma));
    std::vector<double> y = {0.005, 0.1, 0.5, 0.9, 1.0};
    std::vector<double> hits(y.size(), 0.0);
    const int draws = 200000;
    for (int i = 0; i < draws; ++i) {
      const double v = reflect01(sigma * r.normal());
      for (std::size_t k = 0; k < y.size(); ++k)
        hits[k] += v < y[k] ? 1 : 0;
    }
    for (std::size_t k = 0; k < y.size(); ++k) {
      gsl_function f;
      f.function = [](double x, void* s) { return reflectedpdf(x, *static_cast<double*>(s)); };
      f.params = &sigma;
      const double integral = gsl_integration_glfixed(&f, 0, y[k], table);
      if (y[k] == 1.0) {
        EXPECT_NEAR(integral, 1.0, 1e-9);
      }
      testutil::expect_binomial(hits[k], draws, std::min(1.0, integral),
                                "draws below " + std::to_string(y[k]));
    }
  }
  gsl_integration_glfixed_table_free(table);
}

namespace {

// What the exact posterior of one forest needs: its roots' tables, its selfed and outcrossed
// nodes below T and the ancestry term of its prior at the known N.
struct Listed {
  std::vector<PeelVector> roots;
  int selfed = 0, outcrossed = 0;
  double ancestry = 0;
  // The likelihood of the data times the statuses' prior at s.
  double at(double s, const popFreq& pf) const {
    if (s == 0 && selfed > 0) return 0;
    double lp = (selfed > 0 ? selfed * std::log(s) : 0.0) + outcrossed * std::log1p(-s);
    for (const PeelVector& root : roots)
      lp += lpsample(s, root, pf);
    return ancestry * std::exp(lp);
  }
};

// Every forest of the individuals d, each once: the individuals are placed in data order at
// every position where they are possible (a forest restricted to its first j individuals is the
// forest they were placed in, so each forest arises from one sequence of positions).
void enumerate(mpforest& f, const std::vector<genotype>& d, std::size_t j, const popFreq& pf,
               double N, std::map<std::string, Listed>& out) {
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
    l.ancestry = exact::ancestry(f.counts(), N);
    EXPECT_TRUE(out.emplace(exact::forestkey(f), l).second) << "a forest listed twice";
    return;
  }
  const std::vector<double> p = f.calculateP(d[j], 0.5, 1e9, T, pf);
  const availableMap am(f);
  for (int q = 0; q < am.length(); ++q) {
    if (p[q] == 0) continue;
    snode* s = new snode(d[j], static_cast<int>(j) + 1);
    f.insertsample(s, am.at(q))->recursive_peel(pf);
    enumerate(f, d, j + 1, pf, N, out);
    availInfo back;
    snode* rt = f.remove_last_sample(back);
    if (rt != nullptr) rt->recursive_peel(pf);
    delete s;
  }
}

// The bins of s the test counts: {0} and intervals above it.
const std::vector<double> kEdges = {0, 0.1, 0.25, 0.45, 0.7, 1.0};
int binof(double s) {
  if (s == 0) return 0;
  int b = 1;
  while (b + 1 < static_cast<int>(kEdges.size()) && s > kEdges[b])
    ++b;
  return b;
}

// One of the test's sweeps: the default sweep's updates or the mixing sweep.
struct ZeroCase {
  const char* name;
  const char* sprior;
  int T;
  bool mixing;
  mixsettings set;  // of the mixing sweep
};

mixsettings mixing(int flips, ::flipset fset, int coupled, ::flipset cset) {
  mixsettings m = mixsettings::noupdates();
  m.gibbs = 1;
  m.k = 1;
  m.supdates = 3;
  m.Nupdates = 0;
  m.flips = flips;
  m.flipset = fset;
  m.coupled = coupled;
  m.coupledset = cset;
  m.marginalN = false;
  m.steps = 0.3;
  m.szero = true;
  return m;
}

}  // namespace

// Three individuals at two loci, N known: every forest of T = 1 or 2 generations is listed, and
// for each the exact posterior mass of s = 0 (the forests without a selfed node) and of bins of
// s > 0 (Gauss-Legendre quadrature of the prior above 0 times the statuses' prior and the
// likelihood). The chain's visits to (forest, bin of s) must follow it: chi-square at p < 1e-4,
// sweeps thinned to every third.
TEST(ZeroJumps, VisitForestsAndSByTheirExactPosterior) {
  const popFreq pf = testutil::frequencies({{0.4, 0.6}, {0.5, 0.3, 0.2}});
  const std::vector<genotype> d = testutil::parsegenotypes("A/B A/B\nA/A B/C\nB/B A/C\n");
  const double N = 6;
  using fs = flipset;
  const ZeroCase cases[] = {
      {"default sweep, flat above 0", "zero(0.5, uniform(0,1))", 2, false, mixsettings()},
      {"default sweep, beta above 0, T = 1", "zero(0.3, beta(2,2))", 1, false, mixsettings()},
      {"default sweep, a fixed value above 0", "zero(0.6, 0.3)", 2, false, mixsettings()},
      {"mixing sweep, flips and joint updates", "zero(0.5, uniform(0,1))", 2, true,
       mixing(2, fs::ancestors, 2, fs::shared)},
      {"mixing sweep, every node flipped, T = 1", "zero(0.4, beta(1,3))", 1, true,
       mixing(2, fs::all, 2, fs::all)},
  };
  gsl_integration_glfixed_table* table = gsl_integration_glfixed_table_alloc(40);
  for (const ZeroCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, Listed> forests;
    {
      mpforest empty(c.T);
      enumerate(empty, d, 0, pf, N, forests);
    }
    const std::unique_ptr<ctsdistribution> sp = prior(c.sprior);
    const zeromixture& z = *pointmass(*sp);
    const auto* fixed = dynamic_cast<const Constant*>(&z.component());
    const int bins = static_cast<int>(kEdges.size());
    std::map<std::string, std::size_t> index;
    std::vector<double> prob;
    for (const auto& f : forests) {
      index[f.first] = prob.size();
      prob.push_back(z.weight() * f.second.at(0, pf));
      for (int b = 1; b < bins; ++b) {
        double mass = 0;
        if (fixed != nullptr) {
          mass = binof(fixed->value()) == b ? f.second.at(fixed->value(), pf) : 0;
        } else {
          for (std::size_t i = 0; i < 40; ++i) {
            double x, w;
            gsl_integration_glfixed_point(kEdges[b - 1], kEdges[b], i, &x, &w, table);
            mass += w * std::exp(z.component().log_pdf(x)) * f.second.at(x, pf);
          }
        }
        prob.push_back((1 - z.weight()) * mass);
      }
    }
    const double total = std::accumulate(prob.begin(), prob.end(), 0.0);
    double pzero = 0;
    for (std::size_t i = 0; i < prob.size(); i += bins)
      pzero += prob[i] / total;
    for (double& p : prob)
      p /= total;
    // The data leave both answers open, so that the jumps between them carry weight.
    EXPECT_GT(pzero, 0.1);
    EXPECT_LT(pzero, 0.9);

    Constant Np(N);
    rng r(2027);
    chain ch(d, pf, *sp, Np, c.T, r, 1.0, 0.3, 0, 0);
    mixer mx(c.set, pf.nloci(), Np);
    std::vector<double> observed(prob.size(), 0.0);
    const int sweeps = 30000;
    double atzero = 0;
    for (int i = 0; i < 3 * sweeps; ++i) {
      if (c.mixing) {
        mx.sweep(ch, false);
      } else {
        ch.reorder();
        gibbs_sample(ch.edit(), ch.N, ch.s, ch.pf, ch.random());
        ch.metro_s();
        ch.metro_s_zero(1, 0.3);
        metro_addremove(ch.edit(), 1, ch.N, ch.s, ch.pf, ch.random());
      }
      if (i % 3 != 2) continue;
      const auto found = index.find(exact::forestkey(ch.forest()));
      ASSERT_NE(found, index.end()) << "a forest outside the list";
      observed[found->second + binof(ch.s)] += 1;
      atzero += ch.s == 0 ? 1 : 0;
    }
    ASSERT_EQ(checkforest(ch.forest()), "");
    int df = 0;
    const double p = exact::pooledchisquare(observed, prob, &df);
    std::printf("%s: %zu forests, P(s = 0) exact %.4f, visited %.4f, p %g\n", c.name,
                forests.size(), pzero, atzero / sweeps, p);
    EXPECT_GT(p, 1e-4);
  }
  gsl_integration_glfixed_table_free(table);
}

// Four individuals at two loci, the second missing in all of them (a locus without data). s is
// fixed at 0 and N too, and only the null-allele updates run, so the forest stays as built and
// the loci are independent given it (a founder of an outcrossing population has independent
// loci). For each locus the exact posterior of its null allele frequency beta (0, or a bin above
// it) and its missing rate (a bin) comes from Gauss-Legendre quadrature of the likelihood, under
// nullprior zero(0.5, uniform(0,0.5)) and missprior uniform(0,1); the chain's draws must follow
// it (chi-square, p < 1e-4). The locus without data keeps P(beta = 0) near its prior 0.5.
TEST(ZeroJumps, DrawTheNullFrequencyFromItsPosteriorWithThePointMass) {
  const std::vector<genotype> d =
      testutil::parsegenotypes("A/A ?/?\n?/? ?/?\nA/B ?/?\nB/B ?/?\nA/A ?/?\n");
  const popFreq pf = testutil::frequencies({{0.6, 0.4}, {0.5, 0.5}});
  Constant self(0.0), N(8);
  const std::unique_ptr<ctsdistribution> betaprior = prior("zero(0.5, uniform(0,0.5))");
  uniform missprior(0.0, 1.0);
  rng r(5);
  const nullmodel model{betaprior.get(), &missprior, 0.2};
  chain c(d, pf, self, N, 1, r, 10, 0.2, 0, 0, &model);
  const int bb = 5, mb = 5, G = 16;  // bins of beta above 0 and of m; points per bin and axis
  gsl_integration_glfixed_table* table = gsl_integration_glfixed_table_alloc(G);
  const popFreq start = c.pf;
  // Cell (0 or 1 + beta bin, m bin) of each locus at (i * mb + j).
  std::vector<std::vector<double>> prob(2, std::vector<double>((bb + 1) * mb, 0.0));
  for (int l = 0; l < 2; ++l) {
    auto lik = [&](double b, double m) {
      std::vector<double> beta = {0.1, 0.1}, miss = {0.5, 0.5};
      beta[l] = b;
      miss[l] = m;
      c.pf = pf.withnulls(beta, miss);
      return std::exp(c.loglikelihood(true));
    };
    for (int j = 0; j < mb; ++j) {
      for (int g = 0; g < G; ++g) {
        double m, wm;
        gsl_integration_glfixed_point(j / double(mb), (j + 1) / double(mb), g, &m, &wm, table);
        prob[l][j] += 0.5 * wm * lik(0, m);
        for (int i = 0; i < bb; ++i) {
          for (int h = 0; h < G; ++h) {
            double b, wb;
            gsl_integration_glfixed_point(0.5 * i / bb, 0.5 * (i + 1) / bb, h, &b, &wb, table);
            prob[l][(i + 1) * mb + j] += 0.5 * (wb / 0.5) * wm * lik(b, m);
          }
        }
      }
    }
    const double total = std::accumulate(prob[l].begin(), prob[l].end(), 0.0);
    for (double& p : prob[l])
      p /= total;
  }
  gsl_integration_glfixed_table_free(table);
  c.pf = start;
  c.loglikelihood(true);
  double nodata = 0;  // exact P(beta = 0) of the locus without data
  for (int j = 0; j < mb; ++j)
    nodata += prob[1][j];
  EXPECT_NEAR(nodata, 0.5, 0.1);

  const int kept = 8000, thin = 20;
  std::vector<std::vector<double>> counts(2, std::vector<double>(prob[0].size(), 0.0));
  zerojumps jumps;
  for (int k = 0; k < kept; ++k) {
    for (int i = 0; i < thin; ++i) {
      const nullacceptance a = c.metro_nulls();
      jumps.tried += a.zero.tried;
      jumps.accepted += a.zero.accepted;
    }
    const std::vector<double> b = c.nullfrequencies(), m = c.missingrates();
    for (int l = 0; l < 2; ++l) {
      const int i = b[l] == 0 ? 0 : 1 + std::min(bb - 1, static_cast<int>(b[l] / 0.5 * bb));
      counts[l][i * mb + std::min(mb - 1, static_cast<int>(m[l] * mb))] += 1;
    }
  }
  // The tables kept through the updates are those of the current values.
  EXPECT_NEAR(c.loglikelihood(false), c.loglikelihood(true), 1e-12);
  EXPECT_GT(jumps.accepted, 0.05 * jumps.tried);
  for (int l = 0; l < 2; ++l) {
    SCOPED_TRACE(l == 0 ? "the locus with data" : "the locus without data");
    double zero = 0;
    for (int j = 0; j < mb; ++j)
      zero += counts[l][j] / kept;
    std::printf("locus %d: P(beta = 0) exact %.4f, drawn %.4f\n", l + 1,
                std::accumulate(prob[l].begin(), prob[l].begin() + mb, 0.0), zero);
    int df = 0;
    EXPECT_GT(exact::pooledchisquare(counts[l], prob[l], &df), 1e-4);
  }
}

// At the point mass 0 of its prior the null allele has frequency 0, and a tree that needs it has
// founder probability 0 although its tables are not zero: at one locus, A/A, B/B and C/C can
// share a parent only if it carries a null allele (at T = 1 a tree of all three is just that).
// Every move that builds trees must refuse such a tree (weight or acceptance 0), not stop the run.
TEST(ZeroJumps, ForestMovesRefuseTreesThatNeedANullOfFrequencyZero) {
  const std::vector<genotype> d = testutil::parsegenotypes("A/A\nB/B\nC/C\n");
  const popFreq pf = testutil::frequencies({{0.3, 0.3, 0.4}}).withnulls({0.0}, {0.2});
  for (int T : {1, 2}) {
    SCOPED_TRACE(T);
    rng r(9);
    mpforest f(d, 0.0, 10, T, pf, r);
    int together = 0;
    const uniform Nprior(2.5, 20.5);
    popsizemarginal M(Nprior);
    for (int i = 0; i < 3000; ++i) {
      f.reorder(r);
      gibbs_sample(forestedit(f), 10, 0.0, pf, r);
      metro_rootmerge(forestedit(f), 0.0, 10, nullptr, pf, r);
      metro_rootmerge(forestedit(f), 0.0, 10, &M, pf, r);
      if (T > 1) metro_lineagemerge(forestedit(f), 0.0, 10, &M, pf, r);
      metro_addremove(forestedit(f), 3, 10, 0.0, pf, r);
      together += f.nroots() == 1 ? 1 : 0;
      ASSERT_TRUE(std::isfinite(f.peel(0.0, pf, true)));
    }
    // At T = 1 the three in one tree share their parent; at T = 2 they may have two parents.
    if (T == 1) {
      EXPECT_EQ(together, 0);
    }
    EXPECT_EQ(checkforest(f), "");
  }
  // The three in one tree: founder probability 0 at a null frequency of 0, positive above it.
  mpforest one(1);
  snode* a = new snode(d[0], 1);
  one.insertsample(a, availInfo(1, -1, SelfingHistory(1)));
  for (int i = 1; i < 3; ++i) {
    snode* s = new snode(d[i], i + 1);
    one.insertsample(s, availInfo(1, 0, SelfingHistory(1)));
  }
  ASSERT_EQ(one.nroots(), 1);
  one.nodesat(1).front()->recursive_peel(pf);
  EXPECT_EQ(lpsample(0.3, one.nodesat(1).front()->peel(), pf), -HUGE_VAL);
  const popFreq withnull = testutil::frequencies({{0.3, 0.3, 0.4}}).withnulls({0.1}, {0.2});
  one.nodesat(1).front()->recursive_peel(withnull);
  EXPECT_GT(lpsample(0.3, one.nodesat(1).front()->peel(), withnull), -HUGE_VAL);
}

// At s = 0 a founder is outbred: its genotype is drawn in Hardy-Weinberg proportions, and its
// founder probability is the t = 0 term of the series, prod_l sum_{a <= b} HW(a, b) table(a, b),
// for the one-root form and for the batch of four roots side by side.
TEST(FounderAtZero, IsTheHardyWeinbergSumOverTheRootsGenotypes) {
  rng r(44);
  const popFreq pf = testutil::randomfrequencies(r, 6, 2, 7);
  std::vector<PeelVector> roots(5);
  std::vector<double> U(5 * 6), V(5 * 6);
  std::vector<int> scale(5 * 6, 0);
  for (std::size_t j = 0; j < roots.size(); ++j) {
    roots[j].allocate(pf.alleles(), 0.0);
    long double want = 1;
    for (int l = 0; l < pf.nloci(); ++l) {
      Peel& t = roots[j].pv[static_cast<std::size_t>(l)];
      long double sum = 0;
      for (int a = 0; a < pf.alleles(l); ++a) {
        for (int b = a; b < pf.alleles(l); ++b) {
          t.at(a, b) = r() < 0.3 ? 0.0 : r();
          sum += (a == b ? 1.0L : 2.0L) * pf(l, a) * pf(l, b) * t.at(a, b);
        }
      }
      want *= sum;
      const std::pair<double, double> uv = t.UV(pf[l]);
      U[static_cast<std::size_t>(l) * roots.size() + j] = uv.first;
      V[static_cast<std::size_t>(l) * roots.size() + j] = uv.second;
    }
    SCOPED_TRACE(j);
    EXPECT_NEAR(psample(0.0, roots[j], pf) / static_cast<double>(want), 1.0, 1e-12);
  }
  std::vector<scaled> p(roots.size());
  std::vector<founderStatus> status(roots.size());
  founderWorkspace w;
  founderprobabilities(0.0, U.data(), V.data(), roots.size(), nullptr, scale.data(), pf.nloci(),
                       static_cast<int>(roots.size()), p.data(), status.data(), w);
  for (std::size_t j = 0; j < roots.size(); ++j) {
    ASSERT_EQ(status[j], founderStatus::valid);
    EXPECT_NEAR(p[j].value() / psample(0.0, roots[j], pf), 1.0, 1e-12);
  }
}
