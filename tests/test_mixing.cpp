// The mixing sweep as a whole against the exact posterior of three or four individuals at two loci
// (tests/support/exact.h), where every forest can be listed: chains of sweeps of chosen updates,
// and of the sweep a user runs (`--mix --adapt`), with s, N and, with variable frequencies, the
// frequencies unknown, must visit the forests, N rounded, s and the frequencies in bins by their
// exact posterior; the counts of the moves between forests must balance in both directions; the
// exact posterior's own terms must be those of the forest's prior and likelihood; and after
// sweeps of every kind on a larger data set the stored tables must be those of a fresh peel.
// Each update on its own is checked in test_mixmoves.cpp, the sums over N in test_popsize.cpp
// and the forest and its tables after every single update in test_mixcheck.cpp.
#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "chain/mixer.h"
#include "data/genotype.h"
#include "data/popFreq.h"
#include "driver/settings.h"
#include "driver/setup.h"
#include "driver/sweeps.h"
#include "forest/forestcheck.h"
#include "forest/mpforest.h"
#include "forest/popsize.h"
#include "moves/flip.h"
#include "moves/gibbs.h"
#include "moves/lineagemerge.h"
#include "moves/treemerge.h"
#include "options/options.h"
#include "peel/founder.h"
#include "prob/priors.h"
#include "prob/random.h"
#include "support/exact.h"
#include "support/testutil.h"

namespace {

using exact::forestkey;

std::vector<genotype> parse(const std::string& text) {
  return testutil::parsegenotypes(text);
}

std::unique_ptr<ctsdistribution> prior(const std::string& text) {
  std::istringstream in(text);
  return std::unique_ptr<ctsdistribution>(ctsdistributionparse(in));
}

// The exact posterior's settings of the earlier cases: s known or uniform(0,1), N known or
// uniform over whole-number intervals.
struct Truth {
  double s = -1;         // known s, or -1 for a uniform(0,1) prior
  double N = -1;         // known N, or -1 for the prior below
  int Nlo = 0, Nhi = 0;  // N uniform on (Nlo - 1/2, Nhi + 1/2)
};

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

mixsettings sweepof(int gibbs, int k, int s, int N, int flips, flipset set, bool marginal) {
  mixsettings m = mixsettings::noupdates();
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
mixsettings coupled(flipset set) {
  mixsettings m = sweepof(1, 0, 0, 0, 0, set, true);
  m.coupled = 3;
  m.coupledset = set;
  return m;
}

// Gibbs steps, N integrated out, and only updates of s with the stems summed out.
mixsettings stems() {
  mixsettings m = sweepof(1, 0, 0, 0, 0, flipset::shared, true);
  m.stems = 3;
  return m;
}

// Gibbs steps and merges or splits of trees.
mixsettings merging(bool marginal) {
  mixsettings m = sweepof(1, 0, 2, 2, 0, flipset::shared, marginal);
  m.merges = 3;
  return m;
}

// Gibbs steps and merges or splits of lineages below T.
mixsettings lineages(bool marginal) {
  mixsettings m = sweepof(1, 0, 2, 2, 0, flipset::shared, marginal);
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
  using fs = flipset;
  Truth sN;  // s and N both unknown
  sN.Nlo = 3;
  sN.Nhi = 9;
  Truth fixed;  // both known
  fixed.s = 0.4;
  fixed.N = 6;
  const SweepCase cases[] = {
      {"flips of shared ancestors, s and N known", false, fixed, "0.4", "6", 2,
       sweepof(1, 0, 0, 0, 3, fs::shared, false)},
      {"flips of every node, s and N known", false, fixed, "0.4", "6", 2,
       sweepof(1, 0, 0, 0, 3, fs::all, false)},
      {"N integrated out of the Gibbs steps", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 2,
       sweepof(2, 0, 2, 0, 0, fs::shared, true)},
      {"s with the statuses of shared ancestors", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 2,
       coupled(fs::shared)},
      {"s with the statuses of every ancestor", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 2,
       coupled(fs::ancestors)},
      {"s with every status", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 1, coupled(fs::all)},
      {"s with the stems summed out", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 2, stems()},
      {"s with the stems summed out, T = 1, four individuals", true, sN, "uniform(0,1)",
       "uniform(3.5,9.5)", 1, stems()},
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
       sweepof(1, 1, 3, 3, 2, fs::ancestors, true)},
      {"the whole sweep, N on the log scale", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 2,
       sweepof(2, 1, 3, 4, 2, fs::ancestors, false)},
      {"the whole sweep, T = 1", false, sN, "uniform(0,1)", "uniform(2.5,9.5)", 1,
       sweepof(1, 1, 3, 3, 2, fs::all, true)},
      {"the whole sweep, placements by classes of histories", false, sN, "uniform(0,1)",
       "uniform(2.5,9.5)", 2, sweepof(2, 1, 3, 3, 2, fs::all, true), 1},
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<genotype>& d = c.four ? four : three;
    Truth truth = c.truth;
    if (c.four && truth.N < 0) truth.Nlo = 4;
    exact::sprior es;
    es.fixed = truth.s;
    const exact::posterior post(
        d, c.T, pf, es,
        truth.N > 0 ? exact::uniformm(static_cast<int>(truth.N), static_cast<int>(truth.N))
                    : exact::uniformm(truth.Nlo, truth.Nhi),
        {});
    // Cells: forest and N rounded.
    const int M = post.ms();
    const std::vector<double> prob =
        post.marginal(static_cast<int>(post.forests().size()) * M,
                      [M](int f, int mi, int, int) { return f * M + mi; });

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
      const int f = post.forestindex(forestkey(ch.forest())), mi = post.mindex(ch.N);
      ASSERT_TRUE(f >= 0 && mi >= 0) << "a forest or N outside the list";
      observed[static_cast<std::size_t>(f * M + mi)] += 1;
    }
    ASSERT_EQ(checkforest(ch.forest()), "");
    int df = 0;
    const double p = exact::pooledchisquare(observed, prob, &df);
    std::printf("%s: %zu forests, df %d, p %g\n", c.name, post.forests().size(), df, p);
    EXPECT_GT(p, 1e-4) << post.forests().size() << " forests, " << df << " degrees of freedom";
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
      gibbs_sample(forestedit(f), N, s, pf, r);
      const std::string before = forestkey(f);
      bool changed = false;
      switch (c.m) {
        case move::flipshared:
          changed = metro_flip(forestedit(f), s, pf, r, flipset::shared);
          break;
        case move::flipall:
          changed = metro_flip(forestedit(f), s, pf, r, flipset::all);
          break;
        case move::rootmerge:
          changed = metro_rootmerge(forestedit(f), s, N, nullptr, pf, r);
          break;
        case move::lineagemerge:
          changed = metro_lineagemerge(forestedit(f), s, N, nullptr, pf, r);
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

namespace {

// The mixing sweep a user runs with "--mix --adapt" and the given options, built from the option
// table as varnow builds it, for the frequencies and priors in `in` (kept alive by the caller:
// the sweep keeps a reference to the prior of N).
std::unique_ptr<mixer> usersweep(const std::vector<std::string>& words, inputs& in) {
  std::vector<std::string> argv = {"varnow", "--mix", "--adapt", "--varf"};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<char*> args;
  for (std::string& w : argv)
    args.push_back(&w[0]);
  options opts("the test's options", "0");
  settings st;
  const std::optional<int> ended =
      readsettings(opts, st, static_cast<int>(args.size()), args.data());
  EXPECT_FALSE(ended.has_value()) << "the options were refused";
  settleused(opts, st);
  return makemixer(st, in);
}

// Every field of the sweep that the settings decide.
void expectsamesweep(const mixsettings& a, const mixsettings& b) {
  EXPECT_EQ(a.gibbs, b.gibbs);
  EXPECT_EQ(a.k, b.k);
  EXPECT_EQ(a.supdates, b.supdates);
  EXPECT_EQ(a.Nupdates, b.Nupdates);
  EXPECT_EQ(a.flips, b.flips);
  EXPECT_EQ(a.coupled, b.coupled);
  EXPECT_EQ(a.stems, b.stems);
  EXPECT_EQ(a.merges, b.merges);
  EXPECT_EQ(a.lineagemerges, b.lineagemerges);
  EXPECT_EQ(a.flipset, b.flipset);
  EXPECT_EQ(a.coupledset, b.coupledset);
  EXPECT_EQ(a.pfpasses, b.pfpasses);
  EXPECT_EQ(a.marginalN, b.marginalN);
  EXPECT_EQ(a.steps, b.steps);
  EXPECT_EQ(a.stepN, b.stepN);
}

}  // namespace

// The sweep of "--mix" with no other option is mixsettings' default, and each setting of the
// table, given on the command line away from its default, reaches the sweep varnow builds as
// mixsettingsfrom puts it, and reads back as given.
TEST(Mixing, OptionTableGivesTheSweepItsSettings) {
  inputs in;
  in.pf = testutil::frequencies({{0.4, 0.6}});
  in.sprior = prior("uniform(0,1)");
  in.Nprior = prior("uniform(2.5,9.5)");
  {
    SCOPED_TRACE("no mix options");
    const std::unique_ptr<mixer> mx = usersweep({}, in);
    ASSERT_TRUE(mx);
    expectsamesweep(mx->settings(), mixsettings());
  }
  const std::vector<mixoption>& table = mixoptions();
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    const int v =
        table[i].value == table[i].low ? std::min(table[i].high, table[i].low + 3) : table[i].low;
    std::vector<int> values;
    for (const mixoption& o : table)
      values.push_back(o.value);
    values[i] = v;
    const std::unique_ptr<mixer> mx =
        usersweep({std::string("--") + table[i].name + "=" + std::to_string(v)}, in);
    ASSERT_TRUE(mx);
    expectsamesweep(mx->settings(), mixsettingsfrom(values));
    EXPECT_EQ(table[i].get(mx->settings()), v);
    // A move of the forest has its move and the name of its rate; no other setting has them.
    EXPECT_EQ(table[i].move != nullptr, table[i].phase != movephase::none);
    EXPECT_EQ(table[i].rate != nullptr, table[i].phase != movephase::none);
  }
}

// Each setting of the table is refused just outside its range, naming the setting, and taken at
// both ends of it.
TEST(Mixing, OptionTableRangesAreChecked) {
  std::vector<std::string> argv = {"varnow", "--mix"};
  std::vector<char*> args;
  for (std::string& w : argv)
    args.push_back(&w[0]);
  options opts("the test's options", "0");
  settings st;
  ASSERT_FALSE(readsettings(opts, st, static_cast<int>(args.size()), args.data()).has_value());
  const std::vector<mixoption>& table = mixoptions();
  ASSERT_EQ(st.mixvalues.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    settings t = st;
    for (const int v : {table[i].low, table[i].high}) {
      t.mixvalues[i] = v;
      EXPECT_NO_THROW(checkranges(t));
    }
    std::vector<int> outside = {table[i].low - 1};
    if (table[i].high < std::numeric_limits<int>::max()) outside.push_back(table[i].high + 1);
    for (const int v : outside) {
      t.mixvalues[i] = v;
      try {
        checkranges(t);
        ADD_FAILURE() << v << " was taken";
      } catch (const std::domain_error& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("the setting \"") + table[i].name +
                                             "\" is " + std::to_string(v)),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

// The terms of the exact posterior against the forest's own: the closed form of the founder
// probabilities against the sampler's (lpsample), the ancestry and status terms against the
// forest prior (lprobtrees), and the quadrature of the frequencies against the moments of the
// flat Dirichlet distribution.
TEST(Mixing, ExactPosteriorTermsAreThoseOfTheModel) {
  const popFreq pf = testutil::frequencies({{0.4, 0.6}, {0.5, 0.3, 0.2}});
  const std::vector<genotype> four = parse("A/B A/A\nA/A B/C\nB/B A/C\nA/B A/B\n");
  const int T = 2;
  const std::vector<exact::listedforest> forests = exact::enumerate(four, T, pf);
  ASSERT_GT(forests.size(), 1000u);
  for (const exact::listedforest& lf : forests) {
    std::unique_ptr<mpforest> f = exact::build(lf, four, T, pf);
    ASSERT_EQ(forestkey(*f), lf.key);
    const exact::reductions red = exact::rootreductions(*f, pf);
    for (double s : {0.0, 0.1, 0.5, 0.93}) {
      double code = 0;
      for (const snode* root : f->nodesat(T))
        code += lpsample(s, root->peel(), pf);
      ASSERT_NEAR(std::log(exact::founderproduct(red, s)), code, 1e-10 * std::fabs(code))
          << lf.key << " at s " << s;
    }
    for (int m : {4, 6, 11}) {
      const double s = 0.3;
      const double prior =
          exact::ancestry(lf.k, m) * std::pow(s, lf.selfed) * std::pow(1 - s, lf.outcrossed);
      ASSERT_NEAR(std::log(prior), f->lprobtrees(s, m, T), 1e-10) << lf.key << " at m " << m;
    }
  }
  // E[q_0^a q_1^b q_2^c] = 2 a! b! c! / (a + b + c + 2)! under the flat Dirichlet(1, 1, 1), and
  // E[q_0^a q_1^b] = a! b! / (a + b + 1)! under the flat beta: exact up to degree 19.
  const std::vector<exact::fnode> two = exact::frequencynodes(2, 4),
                                  three = exact::frequencynodes(3, 4);
  auto fact = [](int n) { return std::tgamma(n + 1.0); };
  for (const auto& e : std::vector<std::vector<int>>{{0, 0, 0}, {3, 5, 0}, {7, 0, 9}, {6, 6, 7}}) {
    double m2 = 0, m3 = 0;
    for (const exact::fnode& n : two)
      m2 += n.w * std::pow(n.q[0], e[0]) * std::pow(n.q[1], e[1]);
    for (const exact::fnode& n : three)
      m3 += n.w * std::pow(n.q[0], e[0]) * std::pow(n.q[1], e[1]) * std::pow(n.q[2], e[2]);
    EXPECT_NEAR(m2, fact(e[0]) * fact(e[1]) / fact(e[0] + e[1] + 1), 1e-14);
    EXPECT_NEAR(m3, 2 * fact(e[0]) * fact(e[1]) * fact(e[2]) / fact(e[0] + e[1] + e[2] + 2), 1e-14);
  }
}

namespace {

// One chain of the mixing sweep with variable frequencies against the exact posterior.
struct VarfCase {
  const char* name;
  int T;
  bool user;        // the sweep of "--mix --adapt"
  mixsettings set;  // otherwise these updates
  int thin;
};

// Chosen updates: every kind, a few of each, with broad frequency proposals.
mixsettings chosen(bool marginal, flipset set) {
  mixsettings m = sweepof(1, 1, 3, 3, 2, set, marginal);
  m.coupled = 2;
  m.coupledset = set;
  m.merges = 2;
  m.lineagemerges = 2;
  m.conc = 5;
  m.pfpasses = 3;
  return m;
}

void expectvarfsweeps(const std::vector<VarfCase>& cases) {
  const popFreq pf = testutil::frequencies({{0.4, 0.6}, {0.5, 0.3, 0.2}});
  const std::vector<genotype> three = parse("A/B A/A\nA/A B/C\nB/B A/C\n");
  exact::sprior es;
  es.bins = 4;
  exact::fprior fq;
  fq.variable = true;
  fq.bins = 4;
  for (const VarfCase& c : cases) {
    SCOPED_TRACE(c.name);
    const exact::posterior post(three, c.T, pf, es, exact::uniformm(3, 9), fq);
    const int F = static_cast<int>(post.forests().size()), M = post.ms(), S = post.sbins(),
              Q = post.qcells();
    const std::vector<double> pFm =
        post.marginal(F * M, [M](int f, int mi, int, int) { return f * M + mi; });
    const std::vector<double> psq =
        post.marginal(S * Q, [Q](int, int, int sb, int qc) { return sb * Q + qc; });

    inputs in;
    in.pf = pf;
    in.sprior = prior("uniform(0,1)");
    in.Nprior = prior("uniform(2.5,9.5)");
    std::unique_ptr<mixer> mx = c.user ? usersweep({"--T=" + std::to_string(c.T)}, in)
                                       : std::make_unique<mixer>(c.set, pf.nloci(), *in.Nprior);
    ASSERT_TRUE(mx);
    rng r(2718);
    chain ch(three, pf, *in.sprior, *in.Nprior, c.T, r, 1.0, 0.3, 0, 0);
    if (c.user) {
      for (int i = 0; i < 2000; ++i)
        mx->sweep(ch, true);
      mx->freeze();
    }
    std::vector<double> Fm(pFm.size(), 0.0), sq(psq.size(), 0.0);
    const int kept = 20000;
    for (int i = 0; i < kept * c.thin; ++i) {
      mx->sweep(ch, true);
      if (i % c.thin != c.thin - 1) continue;
      const int f = post.forestindex(forestkey(ch.forest())), mi = post.mindex(ch.N);
      ASSERT_TRUE(f >= 0 && mi >= 0) << "a forest or N outside the list";
      Fm[static_cast<std::size_t>(f * M + mi)] += 1;
      sq[static_cast<std::size_t>(post.sbin(ch.s) * Q + post.qcell(ch.pf))] += 1;
    }
    EXPECT_EQ(checkforest(ch.forest()), "");
    EXPECT_EQ(checktables(ch.forest(), ch.pf), "");
    int df1 = 0, df2 = 0;
    const double p1 = exact::pooledchisquare(Fm, pFm, &df1);
    const double p2 = exact::pooledchisquare(sq, psq, &df2);
    std::printf("%s: %d forests; forests and N: df %d, p %g; s and frequencies: df %d, p %g\n",
                c.name, F, df1, p1, df2, p2);
    EXPECT_GT(p1, 1e-4) << "forests and N";
    EXPECT_GT(p2, 1e-4) << "s and the frequencies";
  }
}

}  // namespace

// With variable frequencies: chains of the mixing sweep, of chosen updates and of the sweep a
// user runs with "--mix --adapt" (its scales adapted over 2000 sweeps, then frozen), must visit
// the forests and N rounded, and s and the first allele's frequency at each locus in four bins
// each, by their exact posterior, the frequencies' flat prior integrated by quadrature. Two
// chi-square tests per case at p < 1e-4 (cells of expectation below 5 pooled); the kept sweeps
// are thinned so that they are nearly independent (lag-one autocorrelations of s, N and the
// frequencies of the kept sweeps measured at 0.05 or below).
TEST(Mixing, SweepsWithVariableFrequenciesVisitTheExactPosterior) {
  using fs = flipset;
  expectvarfsweeps({
      {"chosen updates, T = 2", 2, false, chosen(true, fs::ancestors), 6},
      {"chosen updates, N on the log scale", 2, false, chosen(false, fs::shared), 6},
      {"chosen updates, T = 1", 1, false, chosen(true, fs::all), 6},
      {"the sweep of --mix --adapt, T = 1", 1, true, {}, 5},
      {"the sweep of --mix --adapt, T = 2", 2, true, {}, 5},
  });
}

// The same at T = 3, where three individuals make 4762 forests.
TEST(Mixing, SlowSweepWithVariableFrequenciesVisitsTheExactPosteriorAtT3) {
  expectvarfsweeps({{"the sweep of --mix --adapt, T = 3", 3, true, {}, 5}});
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
    mixsettings set = sweepof(5, 2, 2, 2, 5, flipset::all, true);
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
