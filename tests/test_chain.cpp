// The chain: reflections, start values, and the Metropolis updates' invariants.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include "chain/chain.h"
#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/forestcheck.h"
#include "moves/addremove.h"
#include "moves/gibbs.h"
#include "prob/priors.h"
#include "support/testutil.h"

using testutil::parsefrequencies;

namespace {

// The caller owns the parsed prior. The tests below declare these pointers before the chain that
// is built from *sp and *Np, so the priors outlive it.
std::unique_ptr<ctsdistribution> prior(const std::string& text) {
  std::istringstream in(text);
  return std::unique_ptr<ctsdistribution>(ctsdistributionparse(in));
}

// Repeats four fixed lines, so individual 5 equals individual 1. Locus 1 shows only A and B and
// locus 2 only A, B and C, which fits the two and three frequencies the tests pair with this
// sample.
std::vector<genotype> sample(int n) {
  std::string text;
  const char* words[] = {"A/B C/C", "B/B A/C", "A/A B/C", "B/A C/A"};
  for (int i = 0; i < n; ++i)
    text += std::string(words[i % 4]) + "\n";
  return testutil::parsegenotypes(text);
}

}  // namespace

TEST(Chain, Reflections) {
  struct Case {
    // Folding goes on until the value lies in [0, 1]: -2.25 becomes 2.25, then -0.25, then 0.25. A
    // double as large as 1e300 is a multiple of 2, the period of the folding, so it lands on 0.
    double in, out;
  } cases01[] = {{-0.2, 0.2}, {1.3, 0.7},    {3.5, 0.5}, {-0.3, 0.3},  {0.4, 0.4},   {1.0, 1.0},
                 {0.0, 0.0},  {-2.25, 0.25}, {5.0, 1.0}, {1e300, 0.0}, {-1e300, 0.0}};
  for (const Case& c : cases01) {
    SCOPED_TRACE(c.in);
    EXPECT_NEAR(reflect01(c.in), c.out, 1e-12);
  }
  EXPECT_TRUE(std::isnan(reflect01(std::numeric_limits<double>::quiet_NaN())));
  // The iterated reflection of the definition, for moderate values.
  for (double v = -7.3; v < 7.3; v += 0.0173) {
    double w = v;
    // One pass may not be enough, since 2 - w can be negative again: 3.5 gives -1.5, then 1.5,
    // then 0.5.
    for (;;) {
      while (w < 0)
        w = -w;
      if (w > 1) {
        w = 2 - w;
      } else {
        break;
      }
    }
    EXPECT_NEAR(reflect01(v), w, 1e-14) << v;
  }
  // Plain-scale N: bound m = 12, N = 13 and a step of -4 gives 2 * 12 - 9.
  EXPECT_EQ(reflect(12.0, 13.0 - 4.0), 15.0);
  // 14 lies above the bound and comes back unchanged: this reflection has a lower bound only.
  EXPECT_EQ(reflect(12.0, 14.0), 14.0);
}

TEST(Chain, StartValues) {
  // Each case: the priors, the start settings, the sample size, and the expected start values
  // (a negative expectation means "drawn from the prior", checked against a twin generator).
  struct Case {
    const char* sprior;
    const char* Nprior;
    // A startN of 0 under positiveuniform gives 50, or n when n is larger. A startN of 5e-7 is not
    // taken as unset, as it ends at n = 4 and not at 50, whereas a starts of 5e-7 does lead to a
    // draw from the prior. A constant prior overrides starts, as 0.25 does 0.9.
    double startN, starts;
    int n;
    double N, s;
  } cases[] = {
      {"uniform(0,1)", "positiveuniform", 0, 0, 4, 50, -1},
      {"uniform(0,1)", "positiveuniform", 0, 0, 60, 60, -1},
      {"uniform(0,1)", "positiveuniform", 30, 0.4, 4, 30, 0.4},
      {"uniform(0,1)", "constant(20)", 0, 0.4, 4, 20, 0.4},
      {"uniform(0,1)", "constant(20)", 0, 0.4, 25, 25, 0.4},
      {"0.25", "positiveuniform", 10, 0.9, 4, 10, 0.25},
      {"uniform(0,1)", "positiveuniform", 5e-7, 5e-7, 4, 4, -1},
  };
  const popFreq pf = parsefrequencies("0.5 0.5\n0.3 0.3 0.4\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sprior) + " " + c.Nprior + " n=" + std::to_string(c.n));
    auto sp = prior(c.sprior), Np = prior(c.Nprior);
    const std::vector<genotype> d = sample(c.n);
    rng r(7), twin(7);
    chain ch(d, pf, *sp, *Np, 2, r, 10, 0.2, c.startN, c.starts);
    EXPECT_EQ(ch.N, c.N);
    // Comparing with the twin's first number works only while the constructor draws s before it
    // uses the generator for anything else.
    EXPECT_EQ(ch.s, c.s < 0 ? twin() : c.s);
    EXPECT_EQ(ch.forest().nsamples(), c.n);
    EXPECT_EQ(checkforest(ch.forest()), "");
  }
  // A proper prior of N with startN 0: a draw from the prior, raised to n when smaller.
  {
    auto sp = prior("uniform(0,1)"), Np = prior("gamma(2,50)");
    rng r(3), twin(3);
    const std::vector<genotype> d = sample(4);
    chain ch(d, pf, *sp, *Np, 2, r, 10, 0.2, 0, 0);
    // The twin has to draw in the constructor's order, s first and then N, or both expectations
    // fail.
    const double s = twin();
    EXPECT_EQ(ch.s, s);
    EXPECT_EQ(ch.N, std::max(4.0, twin.rgamma(2, 50)));
  }
}

TEST(Chain, StartValueOfSOutsideTheUnitIntervalIsRefused) {
  const popFreq pf = parsefrequencies("0.5 0.5\n0.3 0.3 0.4\n");
  const std::vector<genotype> d = sample(4);
  struct Case {
    const char* sprior;
    double starts;
  } cases[] = {{"uniform(0,1)", 1.5}, {"uniform(0,1)", -0.5}, {"constant(2)", 0}};
  // The constant(2) case leaves starts at 0, so the bad value comes from the prior: the range
  // check must cover the value finally chosen, not just the setting.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sprior);
    auto sp = prior(c.sprior), Np = prior("positiveuniform");
    rng r(1);
    try {
      chain ch(d, pf, *sp, *Np, 2, r, 10, 0.2, 0, c.starts);
      FAIL() << "accepted s = " << ch.s;
    } catch (const std::domain_error& e) {
      EXPECT_NE(std::string(e.what()).find("outside [0, 1]"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("\"starts\""), std::string::npos);
    }
  }
}

TEST(Chain, StartValueOfNThatIsNoPopulationSizeIsRefused) {
  const popFreq pf = parsefrequencies("0.5 0.5\n0.3 0.3 0.4\n");
  const std::vector<genotype> d = sample(4);
  // Both values exceed 2147483647, the largest signed 32-bit integer; 3e9 would still fit an
  // unsigned one.
  for (double startN : {1e10, 3e9}) {
    SCOPED_TRACE(startN);
    auto sp = prior("uniform(0,1)"), Np = prior("positiveuniform");
    rng r(1);
    EXPECT_THROW(chain(d, pf, *sp, *Np, 2, r, 10, 0.2, startN, 0.5), std::domain_error);
  }
  auto sp = prior("uniform(0,1)"), Np = prior("constant(1e12)");
  rng r(1);
  EXPECT_THROW(chain(d, pf, *sp, *Np, 2, r, 10, 0.2, 0, 0.5), std::domain_error);
}

TEST(Chain, UpdatesKeepTheirInvariants) {
  const popFreq pf = parsefrequencies("0.5 0.5\n0.3 0.3 0.4\n");
  const std::vector<genotype> d = sample(8);
  auto sp = prior("uniform(0,1)"), Np = prior("gamma(2,20)");
  rng r(17);
  chain ch(d, pf, *sp, *Np, 3, r, 5, 0.2, 0, 0);
  for (int sweep = 0; sweep < 30; ++sweep) {
    ch.reorder();
    // The free functions change the chain's own forest through edit() and take its current N, s
    // and pf, so each step sees what the previous one left.
    gibbs_sample(ch.edit(), ch.N, ch.s, ch.pf, ch.random());
    ch.metro_s();
    EXPECT_GE(ch.s, 0.0);
    EXPECT_LE(ch.s, 1.0);
    ch.metro_N(sweep % 2 == 0);
    // N is real but counts rounded half upward, so the bound applies to the rounded value: with
    // minN 8, N = 7.5 is still allowed.
    EXPECT_GE(std::floor(ch.N + 0.5), ch.forest().minN());
    metro_addremove(ch.edit(), 3, ch.N, ch.s, ch.pf, ch.random());
    ch.metro_pf();
    for (int l = 0; l < ch.pf.nloci(); ++l) {
      double sum = 0;
      for (int a = 0; a < ch.pf.alleles(l); ++a) {
        EXPECT_GE(ch.pf(l, a), 0.0);
        sum += ch.pf(l, a);
      }
      EXPECT_NEAR(sum, 1.0, 1e-12);
    }
    // Fatal, unlike the checks above, because further sweeps on a broken forest would tell
    // nothing.
    ASSERT_EQ(checkforest(ch.forest()), "");
    // The stored tables match the chain's frequencies after every update.
    const double stored = ch.lposterior(false);
    // The tolerance is relative because the size of a log posterior depends on the data: at -200
    // it allows a difference of 2e-7.
    EXPECT_NEAR(ch.lposterior(true), stored, 1e-9 * std::fabs(stored));
  }
}

TEST(Chain, PointMassPriorsNeverMoveAndDrawNothing) {
  const popFreq pf = parsefrequencies("0.5 0.5\n0.3 0.3 0.4\n");
  const std::vector<genotype> d = sample(5);
  auto sp = prior("constant(0.4)"), Np = prior("constant(30)");
  rng r(5), twin(5);
  chain ch(d, pf, *sp, *Np, 2, r, 5, 0.2, 0, 0);
  // Building a chain may use random numbers too. This second chain, never updated, brings twin to
  // the same point as r, so the final comparison detects any draw made by the updates alone.
  chain same(d, pf, *sp, *Np, 2, twin, 5, 0.2, 0, 0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(ch.metro_s());
    EXPECT_FALSE(ch.metro_N(false));
    EXPECT_FALSE(ch.metro_N(true));
  }
  EXPECT_EQ(ch.s, 0.4);
  EXPECT_EQ(ch.N, 30);
  EXPECT_EQ(r(), twin());
}

TEST(Chain, FrequencyUpdateSkipsLociWithOneAllele) {
  // Only locus 2 has two alleles: every accepted change is there.
  const popFreq pf = parsefrequencies("1\n0.5 0.5\n1\n");
  std::istringstream in("A/A A/B A/A\nA/A B/B A/A\nA/A A/A A/A\n");
  const std::vector<genotype> d = readgenotypes(in);
  auto sp = prior("uniform(0,1)"), Np = prior("positiveuniform");
  rng r(8);
  chain ch(d, pf, *sp, *Np, 2, r, 5, 0.2, 0, 0);
  int accepted = 0;
  for (int i = 0; i < 50; ++i)
    accepted += ch.metro_pf() ? 1 : 0;
  // Without an accepted change, the checks below would also pass for an update that does nothing.
  EXPECT_GT(accepted, 0);
  // Exact equality is intended: a locus with one allele must not even be rescaled, while locus 2
  // may carry rounding error.
  EXPECT_EQ(ch.pf(0, 0), 1.0);
  EXPECT_EQ(ch.pf(2, 0), 1.0);
  EXPECT_NEAR(ch.pf(1, 0) + ch.pf(1, 1), 1.0, 1e-12);

  // No locus with two alleles: the update refuses without a draw.
  const popFreq mono = parsefrequencies("1\n1\n1\n");
  std::istringstream in2("A/A A/A A/A\nA/A A/A A/A\n");
  const std::vector<genotype> d2 = readgenotypes(in2);
  rng r2(8), twin(8);
  chain c2(d2, mono, *sp, *Np, 2, r2, 5, 0.2, 0.5, 0.5);
  chain c3(d2, mono, *sp, *Np, 2, twin, 5, 0.2, 0.5, 0.5);
  EXPECT_FALSE(c2.metro_pf());
  // Equal next numbers show that the refused update left r2 where the constructor had left it.
  EXPECT_EQ(r2(), twin());
}
