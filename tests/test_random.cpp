// The random source, the discrete samplers, the shuffle, log-gamma and powers of two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "prob/random.h"
#include "prob/util.h"

namespace {

TEST(RandomSource, TheSameSeedDrawsTheSameStream) {
  // The streams of a and b agree only while both make the same calls in the same order, so each
  // kind of draw is paired and a mismatch in how much one consumes shows up in the comparisons
  // after it.
  rng a(17), b(17), other(18);
  bool differs = false;
  for (int i = 0; i < 200; ++i) {
    const double u = a();
    EXPECT_EQ(u, b());
    // The short circuit draws from other only until the first difference; one unequal value is
    // enough to tell the seeds apart.
    differs = differs || u != other();
    EXPECT_EQ(a(2, 5), b(2, 5));
    EXPECT_EQ(a.rint(7), b.rint(7));
    EXPECT_EQ(a.normal(), b.normal());
    EXPECT_EQ(a.rgamma(0.7, 3), b.rgamma(0.7, 3));
    EXPECT_EQ(a.sample2int(9), b.sample2int(9));
  }
  EXPECT_TRUE(differs);
}

TEST(RandomSource, DrawsLieInTheirRanges) {
  rng r(3), twin(3);
  for (int i = 0; i < 1000; ++i) {
    const double u = r();
    EXPECT_EQ(u, twin());
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
    const double x = r(-2, 6);
    // A draw from a range is one plain draw scaled to it: u = 0.25 gives -2 + 8 * 0.25 = 0.
    EXPECT_DOUBLE_EQ(x, -2 + 8 * twin());
    EXPECT_GE(x, -2.0);
    EXPECT_LT(x, 6.0);
    EXPECT_LT(r.rint(5), 5u);
    // Repeats the integer draw of r to keep the twin in step; without it the next round would
    // compare different places of the stream.
    twin.rint(5);
  }
}

TEST(Samplers, AllZeroWeightsThrowUnderflow) {
  rng r(1);
  for (const std::vector<double>& p : {std::vector<double>{0, 0, 0}, std::vector<double>{0}}) {
    try {
      gen_from_p(p, r);
      ADD_FAILURE() << "no exception";
    } catch (const std::underflow_error& e) {
      // The text is compared whole, including the two blanks before the function name, which is
      // gen_from_cump although gen_from_p was called.
      EXPECT_STREQ(e.what(), "sum of probabilities is equal to zero in  gen_from_cump");
    }
  }
  EXPECT_THROW(gen_from_cump({0, 0}, r), std::underflow_error);
}

TEST(Samplers, EachCallConsumesExactlyOneUniformDraw) {
  // The twin generator predicts each draw: the smallest i with running total >= u * total.
  const std::vector<std::vector<double>> weights = {{2, 0, 0},    {0, 3},          {5},
                                                    {1, 2, 3, 4}, {0, 0, 1, 0, 1}, {0.25, 0, 0.75}};
  rng r(11), twin(11);
  for (const std::vector<double>& p : weights) {
    const double total = std::accumulate(p.begin(), p.end(), 0.0);
    for (int i = 0; i < 2000; ++i) {
      const double target = twin() * total;
      int expected = 0;
      double running = p[0];
      // With weights 1, 2, 3, 4 and u = 0.35 the target is 3.5; the totals 1 and 3 fall short and
      // 6 reaches it, so index 2 is expected. The bound on the index covers a last total that
      // rounding leaves below the target.
      while (running < target && expected + 1 < static_cast<int>(p.size()))
        running += p[++expected];
      ASSERT_EQ(gen_from_p(p, r), expected);
      ASSERT_GT(p[expected], 0.0) << "a zero weight was drawn";
    }
  }
  // Equal next values after 12000 draws show that no call took more or less than one, not even for
  // the single weight 5, where the result is certain.
  EXPECT_EQ(r(), twin());
}

TEST(Samplers, ProportionsFollowTheWeights) {
  // Chi-square goodness of fit over 200000 draws; a fault-free sampler exceeds the bound with
  // probability about 1e-9 (4 degrees of freedom), and the seed is fixed.
  const std::vector<double> p = {1, 2, 0, 3, 4, 0.5};
  const double total = std::accumulate(p.begin(), p.end(), 0.0);
  const int n = 200000;
  std::vector<int> counts(p.size(), 0);
  rng r(20240611);
  for (int i = 0; i < n; ++i)
    ++counts[gen_from_p(p, r)];
  EXPECT_EQ(counts[2], 0);
  double chi2 = 0;
  for (std::size_t k = 0; k < p.size(); ++k) {
    // An expected count of zero would make the term 0/0; the zero weight is checked exactly above
    // instead.
    if (p[k] == 0) continue;
    const double expected = n * p[k] / total;
    chi2 += (counts[k] - expected) * (counts[k] - expected) / expected;
  }
  EXPECT_LT(chi2, 48.0);
}

TEST(Samplers, CumsumGivesRunningTotals) {
  const std::vector<double> p = {0.5, 0, 2, 1.5};
  std::vector<double> cp(p.size());
  // The functor carries its total from element to element, so each vector needs a new one; a zero
  // weight repeats the total before it.
  std::transform(p.begin(), p.end(), cp.begin(), cumsum<double>());
  EXPECT_EQ(cp, (std::vector<double>{0.5, 0.5, 2.5, 4}));
}

TEST(Samplers, CumulativeDrawTakesTheFirstIndexReachingTheTarget) {
  // With totals (0, 0, 1, 1) the draw is 2 unless u is exactly 0.
  rng r(5);
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(gen_from_cump({0, 0, 1, 1}, r), 2u);
}

TEST(Samplers, TwoDifferentIntegers) {
  rng r(2), twin(2);
  // With two values both rint(1) calls give 0, and the first number then steps over the second,
  // which leaves (1, 0) every time.
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(r.sample2int(2), std::make_pair(1, 0));
  for (int i = 0; i < 200; ++i)
    twin.rint(1), twin.rint(1);
  EXPECT_EQ(r(), twin());

  std::vector<int> firsts(6, 0), seconds(6, 0);
  for (int i = 0; i < 6000; ++i) {
    const std::pair<int, int> p = r.sample2int(6);
    int first = static_cast<int>(twin.rint(5));
    const int second = static_cast<int>(twin.rint(5));
    // Stepping over second keeps the two apart: with second = 2, draws 0 and 1 stay, and 2, 3, 4
    // become 3, 4, 5.
    if (first >= second) ++first;
    ASSERT_EQ(p, std::make_pair(first, second));
    ASSERT_NE(p.first, p.second);
    ++firsts[p.first];
    ++seconds[p.second];
  }
  // The second number is rint(5) unshifted, hence at most 4; only the first can be 5.
  EXPECT_EQ(seconds[5], 0);
  for (int k = 0; k < 6; ++k)
    EXPECT_GT(firsts[k], 0) << k;
}

TEST(Samplers, PermuteSwapsEachPositionWithOneDrawnFromAll) {
  rng r(9), twin(9);
  std::vector<int> none;
  permute(none, r);
  std::vector<int> one = {42};
  permute(one, r);
  EXPECT_EQ(one, std::vector<int>{42});
  // One twin draw stands for both calls: the empty vector consumes nothing, the single element one
  // draw.
  twin.rint(1);
  EXPECT_EQ(r(), twin());

  std::vector<int> x(10);
  std::iota(x.begin(), x.end(), 0);
  std::vector<int> expected = x;
  for (int round = 0; round < 50; ++round) {
    permute(x, r);
    for (std::size_t i = 0; i < expected.size(); ++i)
      std::swap(expected[i], expected[twin.rint(expected.size())]);
    ASSERT_EQ(x, expected);
  }
  // Sorting back to 0 ... 9 shows that the swaps neither lost nor doubled a value.
  std::vector<int> sorted = x;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> identity(10);
  std::iota(identity.begin(), identity.end(), 0);
  EXPECT_EQ(sorted, identity);
}

TEST(LogGamma, AgreesWithTheExactValues) {
  EXPECT_NEAR(varnow::lgamma(1), 0, 1e-9);
  EXPECT_NEAR(varnow::lgamma(2), 0, 1e-9);
  // Gamma(1/2) is the square root of pi, and acos(-1) is pi.
  EXPECT_NEAR(varnow::lgamma(0.5), std::log(std::sqrt(std::acos(-1.0))), 1e-9);
  // Gamma(n) = (n-1)!
  double logfactorial = 0;
  for (int n = 2; n <= 60; ++n) {
    logfactorial += std::log(n - 1.0);
    // The error bound is absolute while the logarithm is below 1 and relative above.
    EXPECT_NEAR(varnow::lgamma(n), logfactorial, 1e-9 * std::max(1.0, logfactorial)) << n;
  }
  for (double x = 0.05; x < 200; x *= 1.37)
    EXPECT_NEAR(varnow::lgamma(x), std::lgamma(x), 1e-9 * std::max(1.0, std::fabs(std::lgamma(x))))
        << x;
}

TEST(PowerOfTwo, WithinZeroToThirty) {
  EXPECT_EQ(pow2(0), 1);
  // 2^30 is the largest power of two that a 32-bit int holds.
  EXPECT_EQ(pow2(30), 1073741824);
  for (int x = 0; x <= 30; ++x)
    EXPECT_EQ(pow2(x), static_cast<int>(std::ldexp(1.0, x))) << x;
}

// An out-of-range power is a fault of the caller: an internal error naming the argument and the
// place of the check, never an input error.
TEST(PowerOfTwo, OutOfRangeIsAnInternalErrorNamingItsPlace) {
  // The smallest int is written as a difference because 2147483648 by itself does not fit an int.
  for (int x : {31, -1, 32, 1000, -2147483647 - 1}) {
    SCOPED_TRACE(x);
    try {
      volatile int v = pow2(x);
      (void)v;
      ADD_FAILURE() << "no exception";
    } catch (const std::domain_error&) {
      // Handlers are tried in order, so an internal_error derived from either input error type
      // would end up here or in the next one and fail.
      ADD_FAILURE() << "reported as an input error";
    } catch (const std::out_of_range&) {
      ADD_FAILURE() << "reported as an input error";
    } catch (const internal_error& e) {
      EXPECT_TRUE(std::regex_match(
          e.what(),
          std::regex("pow2\\(" + std::to_string(x) + "\\): .* \\(src/prob/util\\.cpp:[0-9]+\\)")))
          << e.what();
    }
  }
}

// The handlers that report input errors catch std::exception; a failed check passes them by.
TEST(InternalCheck, PassesHandlersOfInputErrors) {
  bool reported = false;
  try {
    try {
      VARNOW_CHECK(false, std::string("the check"));
    } catch (const std::exception&) {
      reported = true;
    }
    // Reached if the check threw nothing or if the inner handler swallowed the exception.
    ADD_FAILURE() << "no exception";
  } catch (const internal_error& e) {
    EXPECT_EQ(internalerrormessage(e).rfind("internal error: the check (", 0), 0u);
  }
  EXPECT_FALSE(reported);
}

TEST(InternalCheck, ThrowsOnlyWhenTheConditionFailsAndComposesTheMessageOnlyThen) {
  // Counts how often the message argument is evaluated; an ordinary function call would evaluate
  // it even when the condition holds.
  int composed = 0;
  auto what = [&composed]() {
    ++composed;
    return std::string("the check");
  };
  EXPECT_NO_THROW(VARNOW_CHECK(1 + 1 == 2, what()));
  EXPECT_EQ(composed, 0);
  // The failing check must stay exactly two lines below this one, since its line number is looked
  // for in the message.
  const int line = __LINE__ + 2;
  try {
    VARNOW_CHECK(1 + 1 == 3, what());
    ADD_FAILURE() << "no exception";
  } catch (const internal_error& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("the check (", 0), 0u) << text;
    EXPECT_NE(text.find("test_random.cpp:" + std::to_string(line) + ")"), std::string::npos)
        << text;
  }
  EXPECT_EQ(composed, 1);
}

}  // namespace
