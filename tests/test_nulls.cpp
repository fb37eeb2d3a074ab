// The null-allele model: the leaves seen through the observation model against a brute-force sum
// over the true genotypes behind each observation; without null alleles (frequency 0) the
// likelihood and the placement weights are today's exactly (up to the leaves' factor of a power
// of two); the fast placement weights against the straightforward ones with null alleles; and
// the stationary law of the updates of the null allele frequency and the missing rate.
#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "chain/chain.h"
#include "chain/mixer.h"
#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/mpforest.h"
#include "moves/flip.h"
#include "moves/gibbs.h"
#include "peel/founder.h"
#include "peel/peeltables.h"
#include "prob/priors.h"
#include "prob/random.h"
#include "support/testutil.h"

namespace {

// P(observation a/b | true genotype {x, y}) at a locus whose null allele is `null`, written from
// the model's statement: a heterozygote is seen only from itself, a homozygote A/A from AA and
// from A with the null, each with probability 1 - m; ?/? from the null homozygote always and
// from any other genotype with probability m; a half-missing genotype carries no information.
// The leaves leave out the factor 1 - m of an observed genotype (the chain adds it), and so
// does this.
double emission(int a, int b, int x, int y, int null, double m) {
  if ((a == -1) != (b == -1)) return 1.0;
  if (a == -1) return x == null && y == null ? 1.0 : m;
  if (a != b) return (x == a && y == b) || (x == b && y == a) ? 1.0 : 0.0;
  const bool fits = (x == a && (y == a || y == null)) || (y == a && x == null);
  return fits ? 1.0 : 0.0;
}

// The leaf's entry for the parent {i, j}: the sum over the child's true genotypes, each gene
// passed on with probability 1/2, the outcrossed child's other gene drawn from q.
double bruteleaf(int a, int b, int i, int j, bool outcrossed, const std::vector<double>& q,
                 double m) {
  const int null = static_cast<int>(q.size()) - 1;
  const int parent[2] = {i, j};
  double sum = 0;
  for (int x : parent) {
    if (outcrossed) {
      for (int y = 0; y <= null; ++y)
        sum += 0.5 * q[y] * emission(a, b, x, y, null, m);
    } else {
      for (int y : parent)
        sum += 0.25 * emission(a, b, x, y, null, m);
    }
  }
  return sum;
}

// Genotypes of related individuals at loci of `visible` alleles that amplify: families copied
// from a parent with changes, homozygotes (some of them null heterozygotes), missing genotypes
// and half-missing ones.
std::vector<genotype> nulldata(int n, const std::vector<int>& visible, rng& r) {
  const int L = static_cast<int>(visible.size());
  std::vector<genotype> d;
  genotype parent(L);
  for (int i = 0; i < n; ++i) {
    if (i % 3 == 0) {
      for (int l = 0; l < L; ++l) {
        parent(l, 0) = static_cast<gtype>(r.rint(visible[l]));
        parent(l, 1) = static_cast<gtype>(r.rint(visible[l]));
      }
    }
    genotype g = parent;
    for (int l = 0; l < L; ++l) {
      const double u = r();
      if (u < 0.15) g(l, 1) = g(l, 0);
      if (u > 0.85) g(l, 0) = static_cast<gtype>(r.rint(visible[l]));
      const double v = r();
      if (v < 0.1) g(l, 0) = g(l, 1) = -1;
      if (v > 0.97) g(l, 1) = -1;
    }
    d.push_back(g);
  }
  return d;
}

// The loci of g missing altogether: with null allele frequency 0 their leaves are m times
// today's, the others today's.
int missingloci(const genotype& g) {
  int k = 0;
  for (unsigned l = 0; l < g.nloci(); ++l)
    k += g(l, 0) == -1 && g(l, 1) == -1 ? 1 : 0;
  return k;
}

}  // namespace

TEST(NullLeaves, EveryEntryIsTheSumOverTheTrueGenotypesBehindTheObservation) {
  rng r(11);
  for (int A : {2, 3, 6}) {
    std::vector<double> q = testutil::randomlocus(r, A);  // the last allele is the null
    const int null = A - 1;
    for (double m : {0.0, 0.13, 0.5}) {
      std::vector<std::pair<int, int>> observations = {{-1, -1}, {0, -1}, {-1, 0}};
      for (int a = 0; a < null; ++a) {
        for (int b = 0; b < null; ++b)
          observations.emplace_back(a, b);
      }
      for (const auto& o : observations) {
        const gtype g[2] = {static_cast<gtype>(o.first), static_cast<gtype>(o.second)};
        for (bool outcrossed : {false, true}) {
          SCOPED_TRACE(testing::Message() << "A " << A << ", m " << m << ", observed " << o.first
                                          << "/" << o.second << (outcrossed ? ", outcrossed" : ""));
          Peel fast, direct;
          fast.allocate(A, 0.0);
          direct.allocate(A, 0.0);
          if (outcrossed) {
            fast.NullOutcrossLeaf(g, q, m);
            direct.NullLeafDirect(g, &q, m);
          } else {
            fast.NullSelfingLeaf(g, m);
            direct.NullLeafDirect(g, nullptr, m);
          }
          for (int i = 0; i < A; ++i) {
            for (int j = i; j < A; ++j) {
              const double want = bruteleaf(o.first, o.second, i, j, outcrossed, q, m);
              EXPECT_NEAR(fast.value(i, j), want, 1e-15 * (1 + want))
                  << "{" << i << "," << j << "}";
              EXPECT_NEAR(direct.value(i, j), want, 1e-15 * (1 + want))
                  << "{" << i << "," << j << "}";
            }
          }
        }
      }
    }
  }
}

TEST(NullLeaves, WithoutNullsTheLikelihoodAndTheWeightsAreTodays) {
  // With the null allele's frequency 0 and the missing rate 1/2, the leaf of a missing genotype
  // is today's times 1/2 (an exact scaling), every other leaf today's, and the genotypes with
  // the null carry no weight: the founder probabilities keep their mantissas and the placement
  // weights are today's times 2^-k exactly, k the missing loci of the placed individual (the
  // straightforward weights, made through logarithms, up to rounding).
  for (unsigned long seed = 1; seed <= 6; ++seed) {
    rng r(seed);
    const int T = 1 + static_cast<int>(seed % 4);
    const popFreq pf = testutil::randomfrequencies(r, 2 + static_cast<int>(r.rint(5)), 1, 6);
    const popFreq px =
        pf.withnulls(std::vector<double>(pf.nloci(), 0.0), std::vector<double>(pf.nloci(), 0.5));
    const std::vector<genotype> d = nulldata(10 + static_cast<int>(r.rint(10)), pf.alleles(), r);
    const double s = 0.2 + 0.6 * r(), N = d.size() + 10;
    SCOPED_TRACE("seed " + std::to_string(seed));
    mpforest f(d, s, static_cast<int>(N), T, pf, r);
    for (int step = 0; step < 4; ++step) {
      gibbs_sample(forestedit(f), N, s, pf, r);
      const genotype& g = d[r.rint(d.size())];
      const std::vector<double> today = f.calculateP(g, s, N, T, pf);
      const std::vector<double> todaydirect = f.calculateP_direct(g, s, N, T, pf);
      std::vector<scaled> roots;
      for (snode* root : f.nodesat(T)) {
        roots.push_back(psamplescaled(s, root->peel(), pf));
        roots.back().normalise();
      }
      const double lik = f.peel(s, pf, false);

      const double withnulls = f.peel(s, px, true);
      const std::vector<double> fast = f.calculateP(g, s, N, T, px);
      const std::vector<double> direct = f.calculateP_direct(g, s, N, T, px);
      const int k = missingloci(g);
      ASSERT_EQ(fast.size(), today.size());
      for (std::size_t q = 0; q < today.size(); ++q) {
        EXPECT_EQ(fast[q], std::ldexp(today[q], -k)) << "position " << q;
        // The straightforward form works with logarithms, exact only up to their rounding.
        EXPECT_NEAR(direct[q], std::ldexp(todaydirect[q], -k), 1e-12 * direct[q])
            << "position " << q;
      }
      long leaves = 0;
      for (std::size_t j = 0; j < roots.size(); ++j) {
        scaled b = psamplescaled(s, f.nodesat(T)[j]->peel(), px);
        b.normalise();
        EXPECT_EQ(b.m, roots[j].m) << "root " << j;
        leaves += roots[j].e - b.e;
      }
      long all = 0;
      for (const genotype& x : d)
        all += missingloci(x);
      EXPECT_EQ(leaves, all);
      EXPECT_NEAR(withnulls, lik - static_cast<double>(all) * M_LN2, 1e-9 * std::fabs(lik));
      f.peel(s, pf, true);
    }
  }
}

TEST(NullLeaves, FastPlacementWeightsEqualTheStraightforwardOnes) {
  // The fast weights read history 0's table at its leaf's non-zero entries only; the leaves of
  // the observation model (a homozygote's spreads to the genotypes with the null, ?/?'s to
  // every genotype) must keep that support under selfing as today's do.
  int positive = 0;
  for (unsigned long seed = 1; seed <= 10; ++seed) {
    rng r(100 + seed);
    const int T = 1 + static_cast<int>(seed % 5);
    const popFreq pf = testutil::randomfrequencies(r, 2 + static_cast<int>(r.rint(5)), 1, 7);
    std::vector<double> beta(pf.nloci()), m(pf.nloci());
    for (int l = 0; l < pf.nloci(); ++l) {
      beta[l] = 0.4 * r();
      m[l] = r();
    }
    const popFreq px = pf.withnulls(beta, m);
    const std::vector<genotype> d = nulldata(8 + static_cast<int>(r.rint(16)), pf.alleles(), r);
    const double s = 0.1 + 0.8 * r(), N = d.size() + 5 + 30 * r();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", T " + std::to_string(T));
    mpforest f(d, s, static_cast<int>(N + 0.5), T, px, r);
    for (int step = 0; step < 10; ++step) {
      gibbs_sample(forestedit(f), N, s, px, r);
      const genotype& g = d[r.rint(d.size())];
      const std::vector<double> fast = f.calculateP(g, s, N, T, px);
      const std::vector<double> direct = f.calculateP_direct(g, s, N, T, px);
      ASSERT_EQ(fast.size(), direct.size());
      for (std::size_t q = 0; q < fast.size(); ++q) {
        if (direct[q] == 0) {
          EXPECT_EQ(fast[q], 0.0) << "position " << q;
        } else {
          ++positive;
          EXPECT_NEAR(fast[q] / direct[q], 1.0, 1e-11) << "position " << q;
        }
      }
    }
  }
  EXPECT_GT(positive, 1000);
}

namespace {

// The tables of locus l of every node of the forest, samples first.
std::vector<std::vector<double>> locustables(const mpforest& f, int l) {
  std::vector<std::vector<double>> t;
  for (const auto* list : {&f.samples(), &f.ancestorlist()}) {
    for (const snode* n : *list) {
      const Peel& p = n->peel().pv[l];
      const int A = p.alleles();
      t.emplace_back(p.data(), p.data() + A * A);
      t.back().push_back(p.scale());
    }
  }
  return t;
}

}  // namespace

TEST(NullLeaves, OneLocusRepeelsAndTheirUndoingKeepTheWholeForestsTables) {
  // After a change of one locus's missing rate (re-peeling only the trees with a missing leaf
  // there) and then of its null frequency, re-peeling that locus alone gives the likelihood of a
  // full re-peel; putting back the tables it kept restores the old tables bit for bit.
  rng r(7);
  const popFreq pf = testutil::randomfrequencies(r, 4, 2, 6);
  const popFreq px = pf.withnulls({0.1, 0.2, 0.05, 0.3}, {0.1, 0.05, 0.2, 0.4});
  const std::vector<genotype> d = nulldata(20, pf.alleles(), r);
  mpforest f(d, 0.5, 40, 3, px, r);
  const double before = f.peel(0.5, px, false);
  const std::vector<std::vector<double>> old = locustables(f, 2);
  for (bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing rate" : "null allele frequency");
    popFreq changed = px;
    if (missing) {
      changed.missing(2) = 0.3;
    } else {
      changed(2, changed.nullallele(2)) = 0.25;
    }
    // The placement weights make the outside tables; after a one-locus re-peel only that
    // locus's are made again, and after an undoing none: the weights must stay right.
    const genotype& g = d[3];
    auto sameweights = [&](const popFreq& q) {
      const std::vector<double> fast = f.calculateP(g, 0.5, 40, 3, q);
      const std::vector<double> direct = f.calculateP_direct(g, 0.5, 40, 3, q);
      ASSERT_EQ(fast.size(), direct.size());
      for (std::size_t k = 0; k < fast.size(); ++k)
        EXPECT_NEAR(fast[k], direct[k], 1e-11 * direct[k]) << "position " << k;
    };
    sameweights(px);
    keptlocus kept;
    f.repeellocus(2, changed, &kept, missing);
    EXPECT_NE(locustables(f, 2), old);
    const double onelocus = f.peel(0.5, changed, false);
    EXPECT_NE(onelocus, before);
    f.restorelocus(2, kept);
    EXPECT_EQ(locustables(f, 2), old);
    EXPECT_EQ(f.peel(0.5, px, false), before);
    sameweights(px);
    f.repeellocus(2, changed, &kept, missing);
    sameweights(changed);
    f.repeellocus(1, changed, &kept, false);  // a second locus made stale, then put back
    f.restorelocus(1, kept);
    sameweights(changed);
    EXPECT_NEAR(onelocus, f.peel(0.5, changed, true), 1e-12 * std::fabs(onelocus));
    f.peel(0.5, px, true);
  }
}

namespace {

// A chain of four individuals at one locus whose forest stays as built (only the null-allele
// updates run): its null frequency and missing rate are drawn from their posterior given that
// forest, which the test knows on a grid.
struct tinynulls {
  std::vector<genotype> d = testutil::parsegenotypes("A/A\n?/?\nA/B\nB/B\n");
  popFreq pf = testutil::frequencies({{0.6, 0.4}});
  Constant self{0.4}, N{8};
  uniform betaprior{0.0, 0.5}, missprior{0.0, 1.0};
  rng r{5};
};

}  // namespace

TEST(NullUpdates, DrawTheNullFrequencyAndMissingRateFromTheirPosterior) {
  tinynulls t;
  const nullmodel model{&t.betaprior, &t.missprior, 0.25};
  chain c(t.d, t.pf, t.self, t.N, 1, t.r, 10, 0.2, 0, 0, &model);
  // The posterior on a grid of cell midpoints: likelihood times the flat priors.
  const int G = 100, bins = 10;
  std::vector<double> beta(bins, 0.0), miss(bins, 0.0);
  const popFreq current = c.pf;
  double top = -HUGE_VAL;
  std::vector<double> lik(G * G);
  for (int i = 0; i < G; ++i) {
    for (int j = 0; j < G; ++j) {
      const double b = 0.5 * (i + 0.5) / G, m = (j + 0.5) / G;
      c.pf = t.pf.withnulls({b}, {m});
      lik[i * G + j] = c.loglikelihood(true);
      top = std::max(top, lik[i * G + j]);
    }
  }
  double total = 0;
  for (int i = 0; i < G; ++i) {
    for (int j = 0; j < G; ++j) {
      const double w = std::exp(lik[i * G + j] - top);
      beta[i * bins / G] += w;
      miss[j * bins / G] += w;
      total += w;
    }
  }
  c.pf = current;
  c.loglikelihood(true);

  const int kept = 8000, thin = 40;
  std::vector<double> cb(bins, 0.0), cm(bins, 0.0);
  for (int k = 0; k < kept; ++k) {
    for (int i = 0; i < thin; ++i)
      c.metro_nulls();
    const double b = c.nullfrequencies()[0], m = c.missingrates()[0];
    cb[std::min(bins - 1, static_cast<int>(b / 0.5 * bins))] += 1;
    cm[std::min(bins - 1, static_cast<int>(m * bins))] += 1;
  }
  // The tables kept through the updates are those of the current values.
  EXPECT_NEAR(c.loglikelihood(false), c.loglikelihood(true), 1e-12);
  for (const auto& which : {std::make_pair(&cb, &beta), std::make_pair(&cm, &miss)}) {
    double x = 0;
    for (int b = 0; b < bins; ++b) {
      const double e = kept * (*which.second)[b] / total;
      x += ((*which.first)[b] - e) * ((*which.first)[b] - e) / e;
    }
    const double p = gsl_cdf_chisq_Q(x, bins - 1);
    EXPECT_GT(p, 1e-4) << (which.first == &cb ? "null frequency" : "missing rate")
                       << ": chi-square " << x;
  }
}

TEST(NullRun, WritesTheNullFrequenciesAndMissingRatesBesideTheSamples) {
  // A whole run with --nulls (and variable frequencies): one line per recorded sweep in .nulls
  // and .missing, one value per locus, in step with the samples; the model stated in the log
  // and its acceptance rates in the final report; the same seed the same files; varnow-summary
  // reads them. Without --nulls neither file is written and the log does not mention them.
  testutil::TempDir dir;
  testutil::writefile(dir.file("data.txt"),
                      std::string(testutil::kSixIndividuals) + "?/? A/B B/B\n");
  const std::vector<std::string> args = {"--d=data.txt", "--varf",          "--burnin=5",
                                         "--reps=30",    "--T=2",           "--k=2",
                                         "--bet=3",      "--N=gamma(2,20)", "--nulls"};
  for (const char* stem : {"a", "b"}) {
    std::vector<std::string> a = args;
    a.push_back(std::string("--stem=") + stem);
    const testutil::RunResult r = testutil::run(VARNOW_BINARY, a, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const char* leaf : {"", ".nulls", ".missing", ".partition"})
    EXPECT_EQ(testutil::readfile(dir.file(std::string("a") + leaf)),
              testutil::readfile(dir.file(std::string("b") + leaf)))
        << leaf;
  for (const char* leaf : {".nulls", ".missing"}) {
    const std::vector<std::string> lines =
        testutil::lines(testutil::readfile(dir.file(std::string("a") + leaf)));
    ASSERT_EQ(lines.size(), 30u) << leaf;
    for (const std::string& line : lines) {
      std::istringstream in(line);
      double v;
      int count = 0;
      while (in >> v) {
        EXPECT_GT(v, 0.0) << leaf;
        EXPECT_LT(v, leaf == std::string(".nulls") ? 0.5 : 1.0) << leaf;
        ++count;
      }
      EXPECT_EQ(count, 3) << leaf << ": " << line;
    }
  }
  const std::string log = testutil::readfile(dir.file("a.log"));
  EXPECT_NE(log.find("\nnulls = true\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\nnullprior = "), std::string::npos) << "not given: not listed";
  EXPECT_NE(log.find("null alleles: nullprior = uniform(0,0.5)  missprior = uniform(0,1)  "
                     "tunenull = 0.05\n"),
            std::string::npos);
  EXPECT_NE(log.find("  nulls: "), std::string::npos);
  EXPECT_NE(log.find("  missing: "), std::string::npos);

  const testutil::RunResult s = testutil::run(VARNOW_SUMMARY_BINARY, {"a", "b"}, dir.path());
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("Null alleles"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("Loci whose 95% HDI of the null allele frequency excludes 0"),
            std::string::npos)
      << s.out;
  EXPECT_NE(s.out.find("P(s < 0.01) = "), std::string::npos) << s.out;

  std::vector<std::string> plain(args.begin(), args.end() - 1);
  plain.push_back("--stem=c");
  ASSERT_EQ(testutil::run(VARNOW_BINARY, plain, dir.path()).status, 0);
  EXPECT_FALSE(testutil::exists(dir.file("c.nulls")));
  EXPECT_FALSE(testutil::exists(dir.file("c.missing")));
  const std::string plainlog = testutil::readfile(dir.file("c.log"));
  EXPECT_EQ(plainlog.find("null"), std::string::npos) << plainlog;
}

TEST(NullRun, TheMixingSweepKeepsTheTablesOfTheObservationModel) {
  // The mixing sweep recomputes tables in place (status flips, merges and splits, one-locus
  // frequency proposals): with null alleles its leaves must be those of the observation model and
  // its frequency proposals must leave the null's frequency to metro_nulls. After every sweep the
  // stored tables give the likelihood of a full re-peel, each locus's frequencies sum to one, and
  // the null allele frequencies change only in the null pass.
  rng gen(31);
  const popFreq pf = testutil::randomfrequencies(gen, 4, 2, 5);
  const std::vector<genotype> d = nulldata(16, pf.alleles(), gen);
  uniform sprior(0, 1), betaprior(0, 0.5), missprior(0, 1);
  Gamma Nprior(2, 20);
  rng r(8);
  const nullmodel model{&betaprior, &missprior, 0.1};
  chain c(d, pf, sprior, Nprior, 3, r, 1.0, 0.2, 0, 0, &model);
  mixsettings set;
  set.gibbs = 4;
  set.k = 2;
  set.flips = 10;
  set.coupled = 5;
  set.merges = 5;
  set.lineagemerges = 5;
  // Flips of every node, sampled individuals included, whose leaves are made anew.
  set.flipset = flipset::all;
  set.coupledset = flipset::all;
  mixer mx(set, pf.nloci(), Nprior);
  for (int sweep = 0; sweep < 200; ++sweep) {
    const std::vector<double> before = c.nullfrequencies();
    // Every other sweep with the frequency proposals, which re-peel every locus.
    mx.sweep(c, sweep % 2 == 0);
    EXPECT_EQ(c.nullfrequencies(), before) << "sweep " << sweep;
    double stored = c.loglikelihood(false);
    ASSERT_NEAR(stored, c.loglikelihood(true), 1e-9 * std::fabs(stored)) << "sweep " << sweep;
    c.metro_nulls();
    stored = c.loglikelihood(false);
    ASSERT_NEAR(stored, c.loglikelihood(true), 1e-9 * std::fabs(stored)) << "sweep " << sweep;
    for (int l = 0; l < c.pf.nloci(); ++l) {
      double sum = 0;
      for (double q : c.pf[l])
        sum += q;
      ASSERT_NEAR(sum, 1.0, 1e-12) << "locus " << l;
    }
  }
}

// What the driver reads of a model before its chain exists (its files) agrees with the model the
// chain builds: one file for each kind of parameter, a value per locus in each, and every model's
// files among those an earlier run may have left.
TEST(ObservationModels, NameOneFileForEachKindOfTheirParameters) {
  for (const bool nulls : {false, true}) {
    tinynulls t;
    const nullmodel model{&t.betaprior, &t.missprior, 0.25};
    chain c(t.d, t.pf, t.self, t.N, 1, t.r, 10, 0.2, 0, 0, nulls ? &model : nullptr);
    const parameterfiles& files = observationfiles(nulls);
    const std::vector<std::vector<double>> p = c.observationparameters();
    ASSERT_EQ(p.size(), files.size()) << "nulls " << nulls;
    EXPECT_EQ(c.nulls(), !files.empty());
    for (std::size_t k = 0; k < p.size(); ++k) {
      EXPECT_EQ(p[k].size(), static_cast<std::size_t>(c.pf.nloci())) << files[k];
      const parameterfiles& every = everyobservationfile();
      EXPECT_NE(std::find(every.begin(), every.end(), files[k]), every.end()) << files[k];
    }
  }
  EXPECT_EQ(observationfiles(true), (parameterfiles{"nulls", "missing"}));
}
