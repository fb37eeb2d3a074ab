// The debug pass of the mixing sweep's updates: long random sequences of every update of the
// chain, in random order with random arguments, with the forest and everything it keeps checked
// after each one:
// - the forest's structure (checkforest);
// - every node's stored tables against a full re-peel from the leaves computed beside the forest
//   (checktables), so that a table an update forgot to recompute, or restored wrongly after a
//   rejection, shows at the update that left it;
// - the chain's stored likelihood against its own full re-peel (every 25 updates, since a re-peel
//   makes the caches new);
// - the placement weights from the roots' kept outside tables and founder probabilities against
//   their straightforward computation (now and then: they make those caches current);
// - the parameters within their ranges and the frequencies of every locus summing to one.
// With fixed and variable frequencies, with null alleles, N integrated out or not, T = 1 to 5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "forest/forestcheck.h"
#include "forest/mpforest.h"
#include "forest/popsize.h"
#include "moves/addremove.h"
#include "moves/flip.h"
#include "moves/gibbs.h"
#include "moves/lineagemerge.h"
#include "moves/treemerge.h"
#include "prob/priors.h"
#include "prob/random.h"
#include "support/testutil.h"

namespace {

std::unique_ptr<ctsdistribution> prior(const std::string& text) {
  std::istringstream in(text);
  return std::unique_ptr<ctsdistribution>(ctsdistributionparse(in));
}

// Everything a sequence of updates must keep; empty when it holds, else the first problem.
std::string problems(chain& ch, rng& r, bool weights) {
  std::string p = checkforest(ch.forest());
  if (!p.empty()) return "forest: " + p;
  p = checktables(ch.forest(), ch.pf);
  if (!p.empty()) return "tables: " + p;
  if (!(ch.s >= 0 && ch.s <= 1)) return "s outside [0, 1]";
  if (!(ch.N >= ch.forest().minN() - 0.5)) return "N below the forest's largest count";
  for (int l = 0; l < ch.pf.nloci(); ++l) {
    double sum = 0;
    for (int a = 0; a < ch.pf.alleles(l); ++a) {
      if (!(ch.pf(l, a) > 0)) return "a frequency not above 0 at locus " + std::to_string(l);
      sum += ch.pf(l, a);
    }
    if (std::fabs(sum - 1) > 1e-12) return "the frequencies of locus " + std::to_string(l);
    if (ch.pf.nulls() && !(ch.pf.missing(l) > 0 && ch.pf.missing(l) < 1))
      return "a missing rate outside (0, 1)";
  }
  if (!std::isfinite(ch.lposterior(false))) return "the log posterior is not finite";
  if (weights) {
    // The placement weights of an individual's genotype, from the kept outside tables and
    // founder probabilities and from scratch.
    std::unique_ptr<mpforest> f = ch.swapforest(nullptr);
    const genotype& g = ch.genotypes()[r.rint(ch.genotypes().size())];
    const std::vector<double> fast = f->calculateP(g, ch.s, ch.N, ch.T, ch.pf);
    const std::vector<double> direct = f->calculateP_direct(g, ch.s, ch.N, ch.T, ch.pf);
    ch.swapforest(std::move(f));
    if (fast.size() != direct.size()) return "placement weights of another length";
    const double top = *std::max_element(direct.begin(), direct.end());
    for (std::size_t i = 0; i < fast.size(); ++i) {
      if (!(std::fabs(fast[i] - direct[i]) <= 1e-9 * top)) return "placement weights differ";
    }
  }
  return std::string();
}

}  // namespace

TEST(MixCheck, RandomSequencesOfUpdatesKeepTheForestAndItsTablesConsistent) {
  const struct Case {
    const char* name;
    bool varf, nulls;
    int T;
    const char* Nprior;
  } cases[] = {
      {"variable frequencies, N integrated out, T = 3", true, false, 3, "gamma(2,50)"},
      {"variable frequencies and null alleles, T = 2", true, true, 2, "gamma(2,50)"},
      {"fixed frequencies, N not integrated out, T = 5", false, false, 5, "positiveuniform"},
      {"null alleles, fixed frequencies, T = 1", false, true, 1, "uniform(5,80)"},
  };
  using fs = flipset;
  const fs sets[] = {fs::shared, fs::ancestors, fs::all};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rng r(99);
    // Nine individuals at three loci of 2 to 4 alleles, a tenth of their genotypes missing.
    const popFreq pf = testutil::randomfrequencies(r, 3, 2, 4);
    std::vector<genotype> d = testutil::randomgenotypes(r, 9, pf.alleles());
    for (genotype& g : d) {
      for (int l = 0; l < pf.nloci(); ++l) {
        if (r() < 0.1) g(l, 0) = g(l, 1) = -1;
      }
    }
    auto sp = prior("uniform(0,1)"), Np = prior(c.Nprior);
    auto beta = prior("uniform(0,0.5)"), missing = prior("beta(1,9)");
    const nullmodel model{beta.get(), missing.get(), 0.1};
    chain ch(d, pf, *sp, *Np, c.T, r, 0.5, 0.2, 0, 0, c.nulls ? &model : nullptr);
    std::unique_ptr<popsizemarginal> M;
    if (popsizemarginal::usable(*Np)) M = std::make_unique<popsizemarginal>(*Np);
    const int n = static_cast<int>(d.size());
    int done[21] = {0};
    for (int step = 0; step < 10000; ++step) {
      const int which = static_cast<int>(r.rint(20));
      const fs set = sets[r.rint(3)];
      switch (which) {
        case 0:
          ch.reorder();
          break;
        case 1:
          gibbs_sample(ch.edit(), ch.N, ch.s, ch.pf, ch.random());
          break;
        case 2:
          metro_addremove(ch.edit(), static_cast<int>(r.rint(static_cast<unsigned long>(n + 1))),
                          ch.N, ch.s, ch.pf, ch.random());
          break;
        case 3:
          ch.metro_s();
          break;
        case 4:
          ch.metro_N(r() < 0.5);
          break;
        case 5:
          ch.metro_s(1 + static_cast<int>(r.rint(5)), 0.05 + r());
          break;
        case 6:
          ch.metro_logN(1 + static_cast<int>(r.rint(5)), 0.05 + r());
          break;
        case 7:
          metro_flip(ch.edit(), ch.s, ch.pf, ch.random(), set);
          break;
        case 8:
          metro_flips(ch.edit(), 1 + static_cast<int>(r.rint(10)), ch.s, ch.pf, ch.random(), set);
          break;
        case 9:
          ch.metro_s_coupled(1 + static_cast<int>(r.rint(5)), 0.05 + r(), set);
          break;
        case 10:
          metro_rootmerge(ch.edit(), ch.s, ch.N, nullptr, ch.pf, ch.random());
          break;
        case 11:
          metro_lineagemerge(ch.edit(), ch.s, ch.N, nullptr, ch.pf, ch.random());
          break;
        case 12:
        case 13:
        case 14:
          // With N integrated out: a re-placement or a merge, then (as the sweep does before
          // anything reads N) the draw of N.
          if (!M) continue;
          if (which == 12) gibbs_marginal(ch.edit(), *M, ch.s, ch.pf, ch.random());
          if (which == 13) metro_rootmerge(ch.edit(), ch.s, ch.N, M.get(), ch.pf, ch.random());
          if (which == 14) metro_lineagemerge(ch.edit(), ch.s, ch.N, M.get(), ch.pf, ch.random());
          ch.drawN(*M);
          break;
        case 15:
          if (!c.varf) continue;
          ch.metro_pf();
          break;
        case 16:
        case 17: {
          if (!c.varf) continue;
          std::vector<int> loci;
          std::vector<double> conc;
          for (int l = 0; l < pf.nloci(); ++l) {
            if (r() < 0.6) {
              loci.push_back(l);
              conc.push_back(which == 16 ? 2 + 10 * r() : 100 + 1000 * r());
            }
          }
          ch.metro_pf_loci(loci, conc);
          break;
        }
        case 18:
          if (!c.nulls) continue;
          ch.metro_nulls();
          break;
        case 19:
          ch.metro_s_stems(1 + static_cast<int>(r.rint(5)), 0.05 + r());
          break;
      }
      ++done[which];
      const std::string p = problems(ch, r, r() < 0.2);
      ASSERT_EQ(p, "") << "after update " << which << " at step " << step;
      if (step % 25 == 24) {
        const double stored = ch.loglikelihood(false);
        const double repeeled = ch.loglikelihood(true);
        ASSERT_NEAR(stored, repeeled, 1e-9 * std::fabs(repeeled)) << "at step " << step;
      }
    }
    // Every update that applies ran many times.
    for (int which = 0; which < 20; ++which) {
      const bool applies = which < 12 || (which <= 14 && M) ||
                           (which >= 15 && which <= 17 && c.varf) || (which == 18 && c.nulls) ||
                           which == 19;
      if (applies) {
        EXPECT_GT(done[which], 100) << "update " << which;
      }
    }
  }
}
