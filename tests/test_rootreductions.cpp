// The roots' founder probabilities kept through one-locus changes (rootReductions), against the
// founder probabilities of every root's full tables after every change; with few loci (the
// polynomial form, several roots at a time) and with many (each root's series changed in place).
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "chain/rootreductions.h"
#include "data/genotype.h"
#include "data/popFreq.h"
#include "forest/forestcheck.h"
#include "forest/mpforest.h"
#include "peel/founder.h"
#include "prob/random.h"
#include "support/testutil.h"

namespace {

// n individuals in families of three selfed from one random parent, a few genotypes missing.
std::vector<genotype> families(int n, const std::vector<int>& alleles, rng& r) {
  const int L = static_cast<int>(alleles.size());
  std::vector<genotype> d;
  genotype parent(L);
  for (int i = 0; i < n; ++i) {
    if (i % 3 == 0) {
      for (int l = 0; l < L; ++l) {
        parent(l, 0) = static_cast<gtype>(r.rint(alleles[l]));
        parent(l, 1) = static_cast<gtype>(r.rint(alleles[l]));
      }
    }
    genotype g(L);
    for (int l = 0; l < L; ++l) {
      const bool missing = r() < 0.03;
      g(l, 0) = missing ? -1 : parent(l, static_cast<int>(r.rint(2)));
      g(l, 1) = missing ? -1 : parent(l, static_cast<int>(r.rint(2)));
    }
    d.push_back(g);
  }
  return d;
}

// The straightforward log-likelihood: every root's founder probability from its full tables.
double fromtables(const mpforest& f, double s, const popFreq& pf) {
  double lp = 0;
  for (const snode* root : f.nodesat(f.getT()))
    lp += lpsample(s, root->peel(), pf);
  return lp;
}

}  // namespace

// Random runs of one-locus changes (new frequencies; with null alleles also new missing rates,
// which change only the trees with a missing leaf there), each taken or undone, and now and then a
// status flip that changes every locus of one root: after each the kept log-likelihood at several
// s, and each root's logarithm, agree with the full tables'; an undoing puts back exactly what
// was there.
TEST(RootReductions, OneLocusChangesAgainstTheFullTables) {
  for (const int L : {12, 90}) {
    for (const bool nulls : {false, true}) {
      SCOPED_TRACE(testing::Message() << L << " loci" << (nulls ? " with null alleles" : ""));
      rng r(51 + L + nulls);
      popFreq pf = testutil::randomfrequencies(r, L, 2, 3);
      const std::vector<genotype> d = families(30, pf.alleles(), r);
      if (nulls) {
        pf = pf.withnulls(std::vector<double>(L, 0.1), std::vector<double>(L, 0.05));
      }
      mpforest f(d, 0.5, 60, 3, pf, r);
      const std::vector<snode*>& roots = f.nodesat(3);
      const std::size_t R = roots.size();
      rootReductions red;
      red.make(roots, pf);
      std::vector<int> all(R);
      for (std::size_t j = 0; j < R; ++j)
        all[j] = static_cast<int>(j);
      std::vector<double> logs(R);
      int undone = 0, flips = 0;
      for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        if (step % 20 == 19) {
          // A status flip below a root: every locus of that tree changes.
          const std::vector<snode*>& below = f.nodesat(1);
          snode* n = below[r.rint(below.size())];
          snode* root = n->find_root();
          n->set_outcross(!n->outcrossed());
          if (!repeeltree(root, pf)) {
            n->set_outcross(!n->outcrossed());
            ASSERT_TRUE(repeeltree(root, pf));
          }
          for (std::size_t j = 0; j < R; ++j) {
            if (roots[j] == root) red.root(j, root->peel(), pf);
          }
          ++flips;
        } else {
          const int l = static_cast<int>(r.rint(L));
          const double before = red.loglik(0.5);
          popFreq changed = pf;
          const bool missing = nulls && step % 2 == 1;
          if (missing) {
            changed.missing(l) = r(0.01, 0.5);
          } else {
            const std::vector<double> q = testutil::randomlocus(r, pf.alleles(l) - nulls);
            const double visible = nulls ? 1 - pf(l, pf.nullallele(l)) : 1.0;
            for (std::size_t a = 0; a < q.size(); ++a)
              changed(l, static_cast<int>(a)) = q[a] * visible;
          }
          keptlocus kept;
          f.repeellocus(l, changed, &kept, missing);
          for (std::size_t j = 0; j < R; ++j) {
            red.keep(j, j, l);
            red.locus(j, l, roots[j]->peel().pv[l], changed[l]);
          }
          if (step % 3 == 0) {
            f.restorelocus(l, kept);
            for (std::size_t j = 0; j < R; ++j)
              red.putback(j, j, l);
            EXPECT_EQ(red.loglik(0.5), before);
            ++undone;
          } else {
            pf = changed;
          }
        }
        for (const double s : {0.0, 0.5, 0.97}) {
          const double want = fromtables(f, s, pf);
          EXPECT_NEAR(red.loglik(s), want, 1e-12 * std::fabs(want)) << "s " << s;
        }
        red.logs(0.3, all, roots, pf, logs);
        for (std::size_t j = 0; j < R; ++j) {
          const double want = lpsample(0.3, roots[j]->peel(), pf);
          EXPECT_NEAR(logs[j], want, 1e-12 * std::fabs(want)) << "root " << j;
        }
      }
      EXPECT_GT(undone, 10);
      EXPECT_GT(flips, 2);
    }
  }
}

// A founder probability that the batch's form finds not positive is computed again on its own,
// which reports it: the reductions end the update as the peel does, never with a silent minus
// infinity. A selfed heterozygote under its root: at s = 1 the founder cannot be heterozygous.
TEST(RootReductions, AFounderProbabilityThatIsNotPositiveIsReportedAsByThePeel) {
  const popFreq pf = testutil::frequencies({{0.3, 0.7}});
  snode leaf(testutil::genotypeof({{0, 1}}), 1);
  snode root(1, &leaf, false);
  root.recursive_peel(pf);
  const std::vector<snode*> roots = {&root};
  rootReductions red;
  red.make(roots, pf);
  EXPECT_DOUBLE_EQ(red.loglik(0.5), lpsample(0.5, root.peel(), pf));
  std::vector<double> logs(1);
  testing::internal::CaptureStderr();
  EXPECT_THROW(lpsample(1.0, root.peel(), pf), std::range_error);
  EXPECT_THROW(red.loglik(1.0), std::range_error);
  EXPECT_THROW(red.logs(1.0, {0}, roots, pf, logs), std::range_error);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}
