// Each update of the mixing sweep on its own, against the exact posterior of three individuals
// at two loci (tests/support/exact.h). An update that changes part of the state must leave that
// part's law given the rest invariant; most do not move the whole state and are not ergodic on
// their own, so instead of running one as a chain, every trial starts from an exact draw of the
// state from its law and applies the update. Three tests per update, each failing at p < 1e-4:
// - the start draws against the law (a check of the test's own sampler);
// - stationarity: after five applications the state must still follow the law (chi-square);
// - detailed balance, for the updates that are reversible: the pairs (start, after one
//   application) must be as frequent in both directions (Bowker's test of symmetry), which sees a
//   wrong Hastings ratio even where it hardly moves the law.
// The trials are independent, so the tests are exact up to the chi-square approximation. A last
// test checks that a run of repeated updates in one call, which keeps what one update computed
// for the next, takes exactly the decisions of the same updates made one call at a time.
#include <gsl/gsl_cdf.h>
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
#include "forest/forestcheck.h"
#include "forest/mpforest.h"
#include "forest/popsize.h"
#include "moves/flip.h"
#include "moves/gibbs.h"
#include "moves/lineagemerge.h"
#include "moves/treemerge.h"
#include "prob/priors.h"
#include "prob/random.h"
#include "support/exact.h"
#include "support/testutil.h"

namespace {

using exact::posterior;

std::unique_ptr<ctsdistribution> prior(const std::string& text) {
  std::istringstream in(text);
  return std::unique_ptr<ctsdistribution>(ctsdistributionparse(in));
}

const double kAlarm = 1e-4;

// The three tests of one update over `trials` independent trials. start() puts an exact draw of
// the state in place and returns its cell; step() applies the update once; cell() numbers the
// state now. prob: the law over the cells.
void checkupdate(const std::string& name, const std::vector<double>& prob, int trials,
                 bool reversible, const std::function<int()>& start,
                 const std::function<void()>& step, const std::function<int()>& cell) {
  SCOPED_TRACE(name);
  std::vector<double> before(prob.size(), 0.0), after(prob.size(), 0.0);
  std::map<std::pair<int, int>, double> pairs;
  for (int i = 0; i < trials; ++i) {
    const int x = start();
    ASSERT_GE(x, 0);
    before[static_cast<std::size_t>(x)] += 1;
    step();
    const int y = cell();
    ASSERT_GE(y, 0) << "a state outside the list";
    pairs[std::make_pair(x, y)] += 1;
    for (int j = 1; j < 5; ++j)
      step();
    const int z = cell();
    ASSERT_GE(z, 0) << "a state outside the list";
    after[static_cast<std::size_t>(z)] += 1;
  }
  int df0 = 0, df1 = 0, df2 = 0;
  const double p0 = exact::pooledchisquare(before, prob, &df0);
  const double p1 = exact::pooledchisquare(after, prob, &df1);
  double moved = 0;
  for (const auto& e : pairs)
    moved += e.first.first != e.first.second ? e.second : 0;
  const double p2 = reversible ? exact::symmetry(pairs, &df2) : 1.0;
  std::printf("%s: start p %g (df %d), after five p %g (df %d), moved %g of %d", name.c_str(), p0,
              df0, p1, df1, moved, trials);
  if (reversible) std::printf(", symmetry p %g (df %d)", p2, df2);
  std::printf("\n");
  EXPECT_GT(p0, kAlarm) << "the exact draws of the test";
  EXPECT_GT(p1, kAlarm) << "stationarity";
  EXPECT_GT(p2, kAlarm) << "detailed balance";
  EXPECT_GT(moved, trials / 20.0) << "the update hardly ever changes the cell";
  if (reversible) {
    EXPECT_GT(df2, 5);
  }
}

// An index drawn from the probabilities p.
int draw(const std::vector<double>& p, rng& r) {
  const double u = r() * std::accumulate(p.begin(), p.end(), 0.0);
  double c = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    c += p[i];
    if (u < c) return static_cast<int>(i);
  }
  return static_cast<int>(p.size()) - 1;
}

// Three individuals at a locus of two alleles and one of three; a fourth for the moves whose
// selection probabilities count trees or nodes that three individuals cannot make.
struct Data {
  const popFreq pf = testutil::frequencies({{0.4, 0.6}, {0.5, 0.3, 0.2}});
  const std::vector<genotype> d = testutil::parsegenotypes("A/B A/A\nA/A B/C\nB/B A/C\n");
  const std::vector<genotype> four =
      testutil::parsegenotypes("A/B A/A\nA/A B/C\nB/B A/C\nA/B A/B\n");
};

}  // namespace

// The updates that change the forest alone, with s, N (or its prior, where it is integrated out)
// and the frequencies held: status flips of each set, tree and lineage merges and splits with N
// known and integrated out, the Gibbs re-placement with N integrated out (and, as a control, the
// default sweep's at N known).
TEST(MixMoves, ForestUpdatesKeepTheForestsLawGivenTheRest) {
  const Data data;
  const double s = 0.4, N = 6;
  auto Nprior = prior("uniform(2.5,9.5)");
  popsizemarginal M(*Nprior);
  enum class move { flip, flips, rootmerge, lineagemerge, gibbsmarginal, gibbs };
  using fs = flipset;
  const struct Case {
    const char* name;
    move m;
    fs set;
    bool marginal;
    int T;
    bool four;
  } cases[] = {
      {"flips of shared ancestors", move::flip, fs::shared, false, 3, false},
      {"flips of every ancestor", move::flip, fs::ancestors, false, 2, false},
      {"three flips of every ancestor in a row", move::flips, fs::ancestors, false, 2, false},
      {"flips of every node", move::flip, fs::all, false, 2, false},
      {"tree merges and splits, N known", move::rootmerge, fs::shared, false, 2, false},
      {"tree merges and splits, N integrated out", move::rootmerge, fs::shared, true, 2, false},
      {"tree merges and splits, four individuals", move::rootmerge, fs::shared, true, 1, true},
      {"lineage merges and splits, N known", move::lineagemerge, fs::shared, false, 2, false},
      {"lineage merges and splits, N integrated out", move::lineagemerge, fs::shared, true, 2,
       false},
      {"lineage merges and splits, T = 3", move::lineagemerge, fs::shared, true, 3, false},
      {"lineage merges and splits, four individuals", move::lineagemerge, fs::shared, false, 2,
       true},
      {"Gibbs re-placement, N integrated out", move::gibbsmarginal, fs::shared, true, 2, false},
      {"Gibbs re-placement, N known", move::gibbs, fs::shared, false, 2, false},
  };
  for (const Case& c : cases) {
    const std::vector<genotype>& d = c.four ? data.four : data.d;
    exact::sprior sp;
    sp.fixed = s;
    const posterior post(d, c.T, data.pf, sp,
                         c.marginal ? exact::uniformm(3, 9) : exact::uniformm(6, 6), {});
    const int F = static_cast<int>(post.forests().size());
    const std::vector<double> prob = post.marginal(F, [](int f, int, int, int) { return f; });
    rng r(4242);
    std::unique_ptr<mpforest> f;
    auto start = [&]() {
      const int i = draw(prob, r);
      f = exact::build(post.forests()[static_cast<std::size_t>(i)], d, c.T, data.pf);
      f->reorder(r);
      return i;
    };
    auto step = [&]() {
      switch (c.m) {
        case move::flip:
          metro_flip(forestedit(*f), s, data.pf, r, c.set);
          break;
        case move::flips:
          metro_flips(forestedit(*f), 3, s, data.pf, r, c.set);
          break;
        case move::rootmerge:
          metro_rootmerge(forestedit(*f), s, N, c.marginal ? &M : nullptr, data.pf, r);
          break;
        case move::lineagemerge:
          metro_lineagemerge(forestedit(*f), s, N, c.marginal ? &M : nullptr, data.pf, r);
          break;
        case move::gibbsmarginal:
          gibbs_marginal(forestedit(*f), M, s, data.pf, r);
          break;
        case move::gibbs:
          gibbs_sample(forestedit(*f), N, s, data.pf, r);
          break;
      }
    };
    auto cell = [&]() { return post.forestindex(exact::forestkey(*f)); };
    checkupdate(std::string(c.name) + " (" + std::to_string(F) + " forests)", prob, 20000, true,
                start, step, cell);
    EXPECT_EQ(checkforest(*f), "");
    EXPECT_EQ(checktables(*f, data.pf), "");
  }
}

// The updates of the chain's parameters on their own, each from an exact draw of the whole state:
// the repeated updates of s (s given the forest), of log N and the exact draw of N (N given the
// forest), the joint update of s and the statuses of each set (s and the forest), and the Gibbs
// re-placement with N integrated out followed by the draw of N (forest and N together).
TEST(MixMoves, ParameterUpdatesKeepTheirLawGivenTheRest) {
  const Data data;
  const int T = 2;
  using fs = flipset;
  enum class move { s, logN, drawN, coupled, stems, gibbsdrawN };
  const struct Case {
    const char* name;
    move m;
    const char* sprior;
    const char* Nprior;
    fs set;
    int times;  // updates in a row in one call (the repeated updates keep what they computed)
    bool four;  // four individuals: more trees, whose kept reductions each update must keep right
  } cases[] = {
      {"one update of s", move::s, "beta(2,3)", "6", fs::shared, 1, false},
      {"three updates of s in a row", move::s, "beta(2,3)", "6", fs::shared, 3, false},
      {"updates of log N", move::logN, "0.4", "gamma(4,2)", fs::shared, 1, false},
      {"three updates of log N in a row", move::logN, "0.4", "gamma(4,2)", fs::shared, 3, false},
      {"exact draw of N, gamma prior", move::drawN, "0.4", "gamma(4,2)", fs::shared, 1, false},
      {"exact draw of N, uniform prior", move::drawN, "0.4", "uniform(2.5,9.5)", fs::shared, 1,
       false},
      {"s with the statuses of shared ancestors", move::coupled, "beta(2,3)", "6", fs::shared, 1,
       false},
      {"s with the statuses of every ancestor", move::coupled, "beta(2,3)", "6", fs::ancestors, 1,
       false},
      {"s with every status", move::coupled, "uniform(0,1)", "6", fs::all, 1, false},
      {"three of s with the statuses of every ancestor in a row, four individuals", move::coupled,
       "beta(2,3)", "6", fs::ancestors, 3, true},
      {"s with the stems summed out, then the stems drawn", move::stems, "beta(2,3)", "6",
       fs::shared, 1, false},
      {"three of s with the stems summed out, flat prior", move::stems, "uniform(0,1)", "6",
       fs::shared, 3, false},
      {"the stems drawn, s known", move::stems, "0.4", "6", fs::shared, 1, false},
      {"two of s with the stems summed out, four individuals", move::stems, "beta(2,3)", "6",
       fs::shared, 2, true},
      {"Gibbs re-placement and N drawn", move::gibbsdrawN, "0.4", "uniform(2.5,9.5)", fs::shared, 1,
       false},
  };
  for (const Case& c : cases) {
    const std::vector<genotype>& d = c.four ? data.four : data.d;
    auto sp = prior(c.sprior), Np = prior(c.Nprior);
    // The priors as the exact posterior takes them.
    exact::sprior es;
    es.bins = 8;
    if (const Constant* k = dynamic_cast<const Constant*>(sp.get())) {
      es.fixed = k->value();
      es.bins = 1;
    } else if (const Beta* b = dynamic_cast<const Beta*>(sp.get())) {
      es.a = b->a();
      es.b = b->b();
    }
    exact::mweights mw;
    const Gamma* gp = dynamic_cast<const Gamma*>(Np.get());
    if (Np->isconstant()) {
      mw = exact::uniformm(6, 6);
    } else if (gp != nullptr) {
      for (int m = 1; m <= 80; ++m) {
        const double w = gsl_cdf_gamma_P(m + 0.5, gp->shape(), gp->scale()) -
                         gsl_cdf_gamma_P(m - 0.5, gp->shape(), gp->scale());
        mw.emplace_back(m, w);
      }
    } else {
      mw = exact::uniformm(3, 9);
    }
    const posterior post(d, T, data.pf, es, mw, {});
    const int F = static_cast<int>(post.forests().size());
    // The position of N within m's interval, in halves: the prior's share of the lower half.
    auto lowerhalf = [&](int m) {
      if (gp == nullptr) return 0.5;
      const double lo = gsl_cdf_gamma_P(m - 0.5, gp->shape(), gp->scale());
      return (gsl_cdf_gamma_P(m, gp->shape(), gp->scale()) - lo) /
             (gsl_cdf_gamma_P(m + 0.5, gp->shape(), gp->scale()) - lo);
    };
    // Cells: (forest, bin of s) for the updates of s (on four individuals, with their thousands
    // of forests: the number of selfed statuses and the bin of s), (m, half) for those of N,
    // (forest, m) for the Gibbs step with the draw of N.
    const bool ofs = c.m == move::s || c.m == move::coupled || c.m == move::stems;
    const bool ofN = c.m == move::logN || c.m == move::drawN;
    const int S = post.sbins(), Mn = post.ms();
    const int statuses = 4 * T + 1;  // more than the statuses of four individuals below T
    auto scell = [&](int f, double sv) {
      return c.four ? post.sbin(sv) * statuses + post.forests()[static_cast<std::size_t>(f)].selfed
                    : f * S + post.sbin(sv);
    };
    std::vector<double> prob;
    if (ofs && c.four) {
      prob = post.marginal(S * statuses, [&](int f, int, int sb, int) {
        return sb * statuses + post.forests()[static_cast<std::size_t>(f)].selfed;
      });
    } else if (ofs) {
      prob = post.marginal(F * S, [S](int f, int, int sb, int) { return f * S + sb; });
    } else if (ofN) {
      const std::vector<double> pm = post.marginal(Mn, [](int, int mi, int, int) { return mi; });
      for (int mi = 0; mi < Mn; ++mi) {
        const double h = lowerhalf(post.m(mi));
        prob.push_back(pm[static_cast<std::size_t>(mi)] * h);
        prob.push_back(pm[static_cast<std::size_t>(mi)] * (1 - h));
      }
    } else {
      prob = post.marginal(F * Mn, [Mn](int f, int mi, int, int) { return f * Mn + mi; });
    }
    // The law of each forest, and of m given each forest.
    const std::vector<double> pF = post.marginal(F, [](int f, int, int, int) { return f; });

    rng r(777);
    chain ch(d, data.pf, *sp, *Np, T, r, 1.0, 0.3, 0, 0);
    std::unique_ptr<popsizemarginal> M;
    if (popsizemarginal::usable(*Np)) M = std::make_unique<popsizemarginal>(*Np);
    bool exceeded = false;
    std::map<int, double> bound;  // of the density of s given each forest
    auto start = [&]() {
      const int f = draw(pF, r);
      const exact::listedforest& lf = post.forests()[static_cast<std::size_t>(f)];
      std::unique_ptr<mpforest> x = exact::build(lf, d, T, data.pf);
      x->reorder(r);
      // s given the forest.
      if (es.fixed < 0) {
        const exact::reductions red = exact::rootreductions(*x, data.pf);
        auto density = [&](double v) {
          return es.density(v) * std::pow(v, lf.selfed) * std::pow(1 - v, lf.outcrossed) *
                 exact::founderproduct(red, v);
        };
        if (bound.count(f) == 0) bound[f] = exact::rejectionbound(density, 0, 1);
        ch.s = exact::rejectiondraw(density, 0, 1, bound[f], r, &exceeded);
      }
      // m given the forest, then N within m's interval from the prior.
      std::vector<double> pm(static_cast<std::size_t>(Mn), 0.0);
      for (int mi = 0; mi < Mn; ++mi) {
        for (int sb = 0; sb < S; ++sb)
          pm[static_cast<std::size_t>(mi)] += post.at(f, mi, sb, 0);
      }
      const int mi = draw(pm, r);
      const double m = post.m(mi);
      if (Np->isconstant()) {
        ch.N = m;
      } else if (gp != nullptr) {
        const double lo = gsl_cdf_gamma_P(m - 0.5, gp->shape(), gp->scale());
        const double hi = gsl_cdf_gamma_P(m + 0.5, gp->shape(), gp->scale());
        ch.N = gsl_cdf_gamma_Pinv(lo + (hi - lo) * r(), gp->shape(), gp->scale());
      } else {
        ch.N = m - 0.5 + r();
      }
      ch.swapforest(std::move(x));
      if (ofs) return scell(f, ch.s);
      if (ofN) return 2 * mi + (ch.N < m ? 0 : 1);
      return f * Mn + mi;
    };
    auto step = [&]() {
      switch (c.m) {
        case move::s:
          ch.metro_s(c.times, 0.3);
          break;
        case move::logN:
          ch.metro_logN(c.times, 0.4);
          break;
        case move::drawN:
          ch.drawN(*M);
          break;
        case move::coupled:
          ch.metro_s_coupled(c.times, 0.3, c.set);
          break;
        case move::stems:
          ch.metro_s_stems(c.times, 0.3);
          break;
        case move::gibbsdrawN:
          ch.reorder();
          gibbs_marginal(ch.edit(), *M, ch.s, ch.pf, ch.random());
          ch.drawN(*M);
          break;
      }
    };
    auto cell = [&]() {
      const int f = post.forestindex(exact::forestkey(ch.forest()));
      const int mi = post.mindex(ch.N);
      if (f < 0 || mi < 0) return -1;
      if (ofs) return scell(f, ch.s);
      if (ofN) return 2 * mi + (ch.N < post.m(mi) ? 0 : 1);
      return f * Mn + mi;
    };
    // The draw of N does not depend on the current N: no pair of states to balance.
    checkupdate(c.name, prob, 20000, c.m != move::drawN, start, step, cell);
    EXPECT_FALSE(exceeded) << "the bound of the rejection draws of s";
    EXPECT_EQ(checkforest(ch.forest()), "");
    EXPECT_EQ(checktables(ch.forest(), ch.pf), "");
  }
}

// The update of one locus's frequencies (a Dirichlet proposal around the current ones) with the
// forest and s held: the frequencies' law given them, in four bins of the first allele's
// frequency at each locus, with the frequencies integrated by quadrature. One locus at a time
// (reversible) and both in turn (stationary only), with broad and narrow proposals.
TEST(MixMoves, FrequencyUpdateKeepsTheFrequenciesLawGivenTheForest) {
  const Data data;
  const int T = 2;
  const double s = 0.4;
  exact::sprior es;
  es.fixed = s;
  exact::fprior fq;
  fq.variable = true;
  fq.bins = 4;
  const posterior post(data.d, T, data.pf, es, exact::uniformm(6, 6), fq);
  const int F = static_cast<int>(post.forests().size()), Q = post.qcells();
  // Cells: the bins of the frequencies (over the forests, which the update does not change; a
  // fault in its proposal ratio pulls the frequencies the same way in every forest).
  const std::vector<double> prob = post.marginal(Q, [](int, int, int, int qc) { return qc; });
  const std::vector<double> pF = post.marginal(F, [](int f, int, int, int) { return f; });
  const struct Case {
    const char* name;
    std::vector<int> loci;
    double c;  // the proposal's concentration
  } cases[] = {
      {"frequencies of the locus of two alleles", {0}, 5},
      {"frequencies of the locus of three alleles", {1}, 5},
      {"frequencies of the locus of three alleles, narrow proposals", {1}, 60},
      {"frequencies of both loci in turn", {0, 1}, 5},
  };
  auto sp = prior("0.4"), Np = prior("6");
  for (const Case& c : cases) {
    rng r(31337);
    chain ch(data.d, data.pf, *sp, *Np, T, r, 1.0, 0.3, 0, 0);
    bool exceeded = false;
    // The likelihood of the forest x at the frequencies pfq (0 where impossible), by the closed
    // form of the founder probabilities.
    auto likelihood = [&](mpforest& x, const popFreq& pfq) {
      for (int l = 0; l < pfq.nloci(); ++l) {
        if (!x.repeellocus(l, pfq)) return 0.0;
      }
      return exact::founderproduct(exact::rootreductions(x, pfq), s);
    };
    // Frequencies uniform on the simplex of each locus.
    auto uniformfrequencies = [&](popFreq& pfq) {
      for (int l = 0; l < pfq.nloci(); ++l) {
        double sum = 0;
        for (int a = 0; a < pfq.alleles(l); ++a)
          sum += pfq(l, a) = -std::log1p(-r());
        for (int a = 0; a < pfq.alleles(l); ++a)
          pfq(l, a) /= sum;
      }
    };
    // A bound of each forest's likelihood: 1.5 times its largest value on a grid of step 1/20
    // over both simplices, their edges included. Each locus's tables are peeled on its own grid
    // (they depend on that locus's frequencies only), and the reductions combined.
    std::map<int, double> bound;
    auto boundof = [&](int f, mpforest& x) {
      if (bound.count(f) > 0) return bound[f];
      popFreq pfq(data.pf);
      std::vector<std::vector<exact::reductions>> grid(2);
      for (int i = 0; i <= 20; ++i) {
        pfq(0, 0) = i / 20.0;
        pfq(0, 1) = 1 - i / 20.0;
        if (x.repeellocus(0, pfq)) grid[0].push_back(exact::rootreductions(x, pfq));
      }
      for (int j = 0; j <= 20; ++j) {
        for (int k = 0; j + k <= 20; ++k) {
          pfq(1, 0) = j / 20.0;
          pfq(1, 1) = k / 20.0;
          pfq(1, 2) = 1 - (j + k) / 20.0;
          if (x.repeellocus(1, pfq)) grid[1].push_back(exact::rootreductions(x, pfq));
        }
      }
      double top = 0;
      for (const exact::reductions& a : grid[0]) {
        for (const exact::reductions& b : grid[1]) {
          exact::reductions both = a;
          for (std::size_t r = 0; r < both.U.size(); ++r) {
            both.U[r][1] = b.U[r][1];
            both.V[r][1] = b.V[r][1];
          }
          top = std::max(top, exact::founderproduct(both, s));
        }
      }
      return bound[f] = 1.5 * top;
    };
    auto start = [&]() {
      const int f = draw(pF, r);
      std::unique_ptr<mpforest> x =
          exact::build(post.forests()[static_cast<std::size_t>(f)], data.d, T, data.pf);
      x->reorder(r);
      const double top = boundof(f, *x);
      popFreq pfq(data.pf);
      for (;;) {
        uniformfrequencies(pfq);
        const double v = likelihood(*x, pfq);
        if (v > top) exceeded = true;
        if (r() * top < v) break;
      }
      ch.pf = pfq;
      ch.swapforest(std::move(x));
      return post.qcell(ch.pf);
    };
    auto step = [&]() { ch.metro_pf_loci(c.loci, std::vector<double>(c.loci.size(), c.c)); };
    auto cell = [&]() {
      return post.forestindex(exact::forestkey(ch.forest())) < 0 ? -1 : post.qcell(ch.pf);
    };
    checkupdate(c.name, prob, 30000, c.loci.size() == 1, start, step, cell);
    EXPECT_FALSE(exceeded) << "the bound of the rejection draws of the frequencies";
    EXPECT_EQ(checktables(ch.forest(), ch.pf), "");
  }
}

// The repeated updates keep what one update computed for the next (the roots' reductions, the
// log posterior, the nodes a flip chooses among): a run of them in one call must be exactly the
// single updates one after another, which compute everything afresh. Two chains in the same
// state with random sources in the same state, one making the run in one call and the other call
// by call, must take the same decisions and end in the same state. On four individuals, where
// the forests hold up to four trees and an update leaves most of them alone, from 300 states.
TEST(MixMoves, RepeatedUpdatesInOneCallAreTheSingleUpdatesInARow) {
  const Data data;
  const int T = 2;
  using fs = flipset;
  enum class move { s, logN, coupled, flips, frequencies };
  const struct Case {
    const char* name;
    move m;
    fs set;
  } cases[] = {
      {"updates of s", move::s, fs::shared},
      {"updates of log N", move::logN, fs::shared},
      {"s with the statuses of shared ancestors", move::coupled, fs::shared},
      {"s with the statuses of every ancestor", move::coupled, fs::ancestors},
      {"s with every status", move::coupled, fs::all},
      {"flips of every ancestor", move::flips, fs::ancestors},
      {"flips of every node", move::flips, fs::all},
      {"frequency updates of the loci 0, 1, 0, 1, 1", move::frequencies, fs::shared},
  };
  const std::vector<exact::listedforest> forests = exact::enumerate(data.four, T, data.pf);
  auto sp = prior("beta(2,3)"), Np = prior("gamma(4,2)");
  const std::vector<int> loci = {0, 1, 0, 1, 1};
  const int times = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rng pick(55), ra(66), rb(66);
    chain a(data.four, data.pf, *sp, *Np, T, ra, 1.0, 0.3, 0, 0);
    chain b(data.four, data.pf, *sp, *Np, T, rb, 1.0, 0.3, 0, 0);
    int differ = 0, moved = 0;
    for (int trial = 0; trial < 300; ++trial) {
      const exact::listedforest& lf = forests[pick.rint(forests.size())];
      popFreq pf(data.pf);
      for (int l = 0; l < pf.nloci(); ++l) {
        const std::vector<double> q = testutil::randomlocus(pick, pf.alleles(l));
        for (int x = 0; x < pf.alleles(l); ++x)
          pf(l, x) = q[static_cast<std::size_t>(x)];
      }
      const double s = pick(), N = 4 + 20 * pick();
      for (chain* ch : {&a, &b}) {
        ch->pf = pf;
        ch->s = s;
        ch->N = N;
        ch->swapforest(exact::build(lf, data.four, T, pf));
      }
      int na = 0, nb = 0;
      switch (c.m) {
        case move::s:
          na = a.metro_s(times, 0.3);
          for (int i = 0; i < times; ++i)
            nb += b.metro_s(1, 0.3);
          break;
        case move::logN:
          na = a.metro_logN(times, 0.4);
          for (int i = 0; i < times; ++i)
            nb += b.metro_logN(1, 0.4);
          break;
        case move::coupled:
          na = a.metro_s_coupled(times, 0.3, c.set);
          for (int i = 0; i < times; ++i)
            nb += b.metro_s_coupled(1, 0.3, c.set);
          break;
        case move::flips:
          na = metro_flips(a.edit(), times, a.s, a.pf, a.random(), c.set);
          for (int i = 0; i < times; ++i)
            nb += metro_flip(b.edit(), b.s, b.pf, b.random(), c.set) ? 1 : 0;
          break;
        case move::frequencies: {
          const std::vector<double> conc(loci.size(), 4.0);
          for (bool ok : a.metro_pf_loci(loci, conc))
            na += ok ? 1 : 0;
          for (int l : loci) {
            for (bool ok : b.metro_pf_loci({l}, {4.0}))
              nb += ok ? 1 : 0;
          }
          break;
        }
      }
      moved += na;
      bool same = na == nb && a.s == b.s && a.N == b.N &&
                  exact::forestkey(a.forest()) == exact::forestkey(b.forest());
      for (int l = 0; l < pf.nloci(); ++l)
        same = same && a.pf[l] == b.pf[l];
      differ += same ? 0 : 1;
    }
    EXPECT_EQ(differ, 0) << "of 300 runs of " << times << " updates";
    EXPECT_GT(moved, 100) << "accepted updates";
    EXPECT_EQ(checktables(a.forest(), a.pf), "");
  }
}
