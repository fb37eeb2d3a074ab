// Long runs stay consistent: many sweeps of the chain, with the forest's consistency check every
// few hundred sweeps and the stored log-likelihood compared with a full re-peel.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "chain/chain.h"
#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/forestcheck.h"
#include "moves/addremove.h"
#include "moves/gibbs.h"
#include "prob/priors.h"
#include "prob/random.h"

namespace {

// The caller owns the parsed distribution. The test keeps each one in a local declared before the
// chain, so it outlives the chain built from it.
std::unique_ptr<ctsdistribution> prior(const std::string& text) {
  std::istringstream in(text);
  return std::unique_ptr<ctsdistribution>(ctsdistributionparse(in));
}

// Fourteen individuals at five loci, with missing alleles and a locus of one allele.
const char* kData =
    "A/B C/C A/A A/A B/D\n"
    "B/B A/C B/A A/A A/A\n"
    "A/A B/C A/A A/A C/D\n"
    "B/A C/A B/B A/A ?/?\n"
    "A/A C/C A/B A/A D/D\n"
    "B/B B/B A/A A/A A/B\n"
    "A/B C/C ?/A A/A B/B\n"
    "A/A A/A A/A A/A A/C\n"
    "B/B C/C B/B A/A C/C\n"
    "A/B B/C A/B A/A D/A\n"
    "A/A C/C A/A A/A B/B\n"
    "B/B A/A B/B A/A A/A\n"
    "A/B C/B A/A A/A C/B\n"
    "B/B C/C A/B A/A D/B\n";
// One line per locus and one number per allele, each line summing to 1. The fourth locus has only
// allele A, hence the single 1.
const char* kFreq = "0.5 0.5\n0.3 0.3 0.4\n0.6 0.4\n1\n0.1 0.2 0.3 0.4\n";

}  // namespace

TEST(LongRun, SlowManySweepsKeepTheForestAndTheStoredLikelihoodConsistent) {
  struct Case {
    const char* what;
    bool varf;
    bool logN;
    int T;
    const char* Nprior;
    unsigned long seed;
  } cases[] = {
      {"fixed frequencies", false, false, 5, "gamma(2,20)", 3},
      {"variable frequencies", true, false, 5, "gamma(2,20)", 4},
      {"log-scale N, deeper genealogies", true, true, 8, "uniform(14,400)", 5},
      {"one generation", false, false, 1, "gamma(2,20)", 6},
  };
  // Each case gets 1500 / 250 = 6 checks and 1500 * 3 = 4500 Gibbs calls.
  const int sweeps = 1500, every = 250, between = 3, k = 4;
  // A failed ASSERT returns from the whole test, so the cases after it do not run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream datain(kData), freqin(kFreq);
    const std::vector<genotype> d = readgenotypes(datain);
    const popFreq pf = c.varf ? popFreq(d, true) : popFreq(freqin);
    auto sp = prior("uniform(0,1)"), Np = prior(c.Nprior);
    rng r(c.seed);
    chain ch(d, pf, *sp, *Np, c.T, r, c.logN ? 0.3 : 10, 0.2, 0, 0);
    // An empty string means no inconsistency. Checking before the first sweep separates a bad
    // starting forest from damage done by the moves.
    ASSERT_EQ(checkforest(ch.forest()), "");
    double worst = 0;
    for (int sweep = 1; sweep <= sweeps; ++sweep) {
      ch.reorder();
      for (int b = 0; b < between; ++b)
        gibbs_sample(ch.edit(), ch.N, ch.s, ch.pf, ch.random());
      ch.metro_s();
      ch.metro_N(c.logN);
      metro_addremove(ch.edit(), k, ch.N, ch.s, ch.pf, ch.random());
      if (c.varf) ch.metro_pf();
      // Sweeps count from 1, so checks fall at 250, 500 and so on up to 1500, and the final state
      // is covered.
      if (sweep % every != 0) continue;
      SCOPED_TRACE(sweep);
      ASSERT_EQ(checkforest(ch.forest()), "");
      // Read the stored value before asking for the re-peel, so that the recomputation cannot
      // influence it.
      const double stored = ch.loglikelihood(false);
      const double fresh = ch.loglikelihood(true);
      ASSERT_TRUE(std::isfinite(stored) && std::isfinite(fresh)) << stored << " " << fresh;
      // The error is relative to the re-peeled value: at a log-likelihood of -200, the 1e-9 bound
      // allows a difference of 2e-7.
      const double drift = std::fabs(stored - fresh) / std::fabs(fresh);
      worst = std::max(worst, drift);
      ASSERT_LE(drift, 1e-9) << "stored " << stored << ", re-peeled " << fresh;
    }
    RecordProperty(std::string("worst relative drift, ") + c.what, std::to_string(worst));
  }
}
