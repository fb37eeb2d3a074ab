// The depth the posterior of s needs: the limits' table, the advice it gives, the warning of a run
// whose T is too short (from summaries of fixed draws), and the whole path on a small population
// simulated forward at s = 0.9: the warning at T = 1 in varnow's summary and in varnow-summary's,
// and none at the T it names; varnow --T=auto choosing that T by its pilot.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "summary/depth.h"
#include "summary/mcmcstats.h"
#include "support/testutil.h"

using varnow::summary::advised_T;
using varnow::summary::depth_limit;
using varnow::summary::depth_limits;
using varnow::summary::depth_warning;
using varnow::summary::DepthLimit;

namespace {

// Four chains of draws spread evenly (in ranks) over [mean - half, mean + half].
varnow::summary::ParameterSummary summary_of(double mean, double half) {
  varnow::summary::Chains draws(4);
  for (std::size_t c = 0; c < draws.size(); ++c) {
    for (int i = 0; i < 200; ++i) {
      const double u = ((i * 4 + static_cast<int>(c)) % 800 + 0.5) / 800;
      draws[c].push_back(mean + half * (2 * u - 1));
    }
  }
  return varnow::summary::summarise(draws, varnow::summary::Bounds{0.0, 1.0});
}

// The measured depth of a run at depth T: the deepest measured one at most T.
const DepthLimit& measured(int T) {
  const DepthLimit* d = &depth_limits().front();
  for (const DepthLimit& e : depth_limits()) {
    if (e.T <= T) d = &e;
  }
  return *d;
}

}  // namespace

TEST(Depth, TheTableGrowsWithTAndEndsWithoutALimit) {
  const std::vector<DepthLimit>& limits = depth_limits();
  ASSERT_GE(limits.size(), 2u);
  EXPECT_EQ(limits.front().T, 1);
  for (std::size_t i = 1; i < limits.size(); ++i) {
    EXPECT_GT(limits[i].T, limits[i - 1].T);
    EXPECT_GT(limits[i].s_limit, limits[i - 1].s_limit);
  }
  for (std::size_t i = 0; i + 1 < limits.size(); ++i) {
    EXPECT_GT(limits[i].s_limit, 0);
    EXPECT_LT(limits[i].s_limit, 1);
  }
  EXPECT_TRUE(std::isinf(limits.back().s_limit));
}

// For every T a run can have and every posterior mean on a fine grid: T is kept exactly when the
// mean lies below the limit of its measured depth; otherwise the advice is deeper, the shallowest
// measured depth whose limit lies above the mean (following it ends the warning), or the deepest.
TEST(Depth, AdviceIsTheShallowestMeasuredDepthThatReadsTheMean) {
  for (int T = 1; T <= 16; ++T) {
    int before = T;
    for (int k = 0; k <= 1000; ++k) {
      const double m = k / 1000.0;
      SCOPED_TRACE("T " + std::to_string(T) + ", mean " + std::to_string(m));
      const int a = advised_T(T, m);
      EXPECT_GE(a, before);  // never shallower for a higher mean
      before = a;
      if (m < measured(T).s_limit) {
        EXPECT_EQ(a, T);
        continue;
      }
      EXPECT_GT(a, T);
      EXPECT_EQ(advised_T(a, m), a);  // a run at the advice is not warned again
      const bool deepest = a == depth_limits().back().T;
      if (!deepest) {
        EXPECT_LT(m, depth_limit(a));
      }
      for (const DepthLimit& d : depth_limits()) {
        if (d.T > T && d.T < a) {
          EXPECT_GE(m, d.s_limit);  // nothing shallower would do
        }
      }
    }
  }
  EXPECT_EQ(advised_T(1, std::nan("")), 1);
}

TEST(Depth, WarningOnSummariesOfFixedDraws) {
  const double first = depth_limits()[0].s_limit;
  // Well above the limit of T = 1, and below that of the next measured depth.
  const double high = (first + depth_limits()[1].s_limit) / 2;
  const varnow::summary::ParameterSummary above = summary_of(high, 0.05);
  const std::string w = depth_warning(1, above);
  EXPECT_NE(w.find("T = 1 is too short"), std::string::npos) << w;
  EXPECT_NE(w.find("--T=" + std::to_string(depth_limits()[1].T) + " "), std::string::npos) << w;
  EXPECT_EQ(w.find('\n'), std::string::npos) << w;  // one line
  EXPECT_EQ(depth_warning(depth_limits()[1].T, above), "");
  // Below the limit: no warning; the deepest measured depth is never warned.
  EXPECT_EQ(depth_warning(1, summary_of(first - 0.1, 0.05)), "");
  EXPECT_EQ(depth_warning(depth_limits().back().T, summary_of(0.97, 0.02)), "");
  // An s fixed by its prior cannot be read too low.
  varnow::summary::ParameterSummary fixed = summary_of(0.95, 0);
  ASSERT_TRUE(fixed.constant);
  EXPECT_EQ(depth_warning(1, fixed), "");
  // T as a log lists it.
  struct Case {
    const char* T;
    bool warned;
  };
  for (const Case& c : std::vector<Case>{{"1", true},
                                         {"01", true},
                                         {"auto", false},
                                         {"", false},
                                         {"0", false},
                                         {"1x", false},
                                         {"-1", false}}) {
    SCOPED_TRACE(c.T);
    EXPECT_EQ(!depth_warning(std::string(c.T), above).empty(), c.warned);
  }
}
