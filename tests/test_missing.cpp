// Missing genotypes: an individual's locus with a missing allele is unobserved, so the likelihood
// is the sum over every genotype that could stand there, and an individual missing everywhere is
// placed by the forest prior alone.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/availableMap.h"
#include "forest/mpforest.h"
#include "moves/gibbs.h"
#include "support/testutil.h"

using testutil::parsefrequencies;
using testutil::parsegenotypes;

namespace {

// A fixed forest of T = 2 over the genotypes d:
//   root0(t2) <- a(t1, outcrossed) <- {1 (selfed), 2 (outcrossed)}
//   root1(t2) <- b(t1, selfed)     <- {3 (selfed)}
//   root0     <- c(t1, selfed)     <- {4 (outcrossed)}
double loglikelihood(const std::vector<genotype>& d, double s, const popFreq& pf) {
  mpforest f(2);
  f.insertsample(new snode(d[0], 1), availInfo(2, -1, SelfingHistory(0b01)))->recursive_peel(pf);
  f.insertsample(new snode(d[1], 2), availInfo(1, 0, SelfingHistory(0b1)))->recursive_peel(pf);
  f.insertsample(new snode(d[2], 3), availInfo(2, -1, SelfingHistory(0b00)))->recursive_peel(pf);
  f.insertsample(new snode(d[3], 4), availInfo(2, 0, SelfingHistory(0b10)))->recursive_peel(pf);
  return f.peel(s, pf, true);
}

}  // namespace

TEST(Missing, LikelihoodIsTheSumOverTheGenotypesThatCouldStandThere) {
  const popFreq pf = parsefrequencies("0.2 0.3 0.5\n0.6 0.4\n");
  const std::string rest = "A/B B/B\nC/C A/B\nB/C A/A\n";
  for (const char* missing : {"?/? B/A", "A/? B/A", "?/C B/A"}) {
    SCOPED_TRACE(missing);
    const double s = 0.45;
    const double withmissing =
        loglikelihood(parsegenotypes(std::string(missing) + "\n" + rest), s, pf);
    double sum = 0;
    for (int a = 0; a < 3; ++a) {
      for (int b = a; b < 3; ++b) {
        std::string filled = std::string(1, static_cast<char>('A' + a)) + "/" +
                             static_cast<char>('A' + b) + " B/A\n" + rest;
        sum += std::exp(loglikelihood(parsegenotypes(filled), s, pf));
      }
    }
    EXPECT_NEAR(std::exp(withmissing) / sum, 1.0, 1e-12);
  }
  // A locus missing in every individual contributes nothing.
  const popFreq more = parsefrequencies("0.2 0.3 0.5\n0.6 0.4\n0.1 0.9\n");
  const double without = loglikelihood(parsegenotypes("A/B B/A\n" + rest), 0.3, pf);
  const double extra = loglikelihood(
      parsegenotypes("A/B B/A ?/?\nA/B B/B ?/?\nC/C A/B A/?\nB/C A/A ?/B\n"), 0.3, more);
  EXPECT_NEAR(extra, without, 1e-12);
}

TEST(Missing, AnIndividualMissingEverywhereIsPlacedByThePriorAlone) {
  // Every weight is the prior factor of its position: the statuses of the new individuals, the
  // chance that each new ancestor is none of those already there, and 1/N for the one it meets.
  const popFreq pf = parsefrequencies("0.2 0.3 0.5\n0.6 0.4\n");
  const std::vector<genotype> d = parsegenotypes("A/B B/B\nC/C A/B\nB/C A/A\nA/A B/A\nC/A A/A\n");
  const genotype nothing = parsegenotypes("?/? ?/?\n")[0];
  for (int T = 1; T <= 3; ++T) {
    SCOPED_TRACE(T);
    rng r(40 + T);
    const double s = 0.3, N = 8;
    mpforest f(d, s, static_cast<int>(N), T, pf, r);
    for (int i = 0; i < 10; ++i)
      gibbs_sample(forestedit(f), N, s, pf, r);
    const std::vector<double> p = f.calculateP(nothing, s, N, T, pf);
    const availableMap am(f);
    ASSERT_EQ(static_cast<int>(p.size()), am.length());
    for (int q = 0; q < am.length(); ++q) {
      const availInfo a = am.at(q);
      const int g = a.generation();
      double prior = 1;
      for (int t = 0; t < g; ++t)
        prior *= a.outcross(t, g) ? 1 - s : s;
      for (int t = 1; t < g; ++t)
        prior *= 1 - f.nleft(t - 1) / N;
      prior *= a.which() < 0 ? 1 - f.nleft(T - 1) / N : 1 / N;
      EXPECT_NEAR(p[q] / prior, 1.0, 1e-12) << "position " << q;
    }
  }
}

TEST(Missing, RunsEndToEnd) {
  testutil::TempDir dir;
  testutil::writefile(dir.file("data.txt"),
                      "A/B C/C ?/?\nB/B A/? B/A\n?/A B/C A/A\nB/A C/A B/B\n?/? ?/? ?/?\n");
  for (const char* freq : {"--varf", "--freq=freq.txt"}) {
    SCOPED_TRACE(freq);
    testutil::writefile(dir.file("freq.txt"), "0.5 0.5\n0.3 0.3 0.4\n0.6 0.4\n");
    const testutil::RunResult r = testutil::run(
        VARNOW_BINARY,
        {"--d=data.txt", freq, "--burnin=2", "--reps=3", "--bet=2", "--k=2", "--N=gamma(2,20)"},
        dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::lines(testutil::readfile(dir.file("res"))).size(), 3u);
  }
}
