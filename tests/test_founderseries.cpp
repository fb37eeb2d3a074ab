// The founder probability of many loci in linear time (founderSeries), against the series
// sum_t (1 - s) s^t prod_l (V_l + 2^-t U_l) summed term by term in long double with an exponent of
// its own, on hostile reductions: u-loci (V = 0), U < 0 down to U = -V, |U/V| up to 1e300, scales
// far outside the range of a double, s at 0, near 0, near 1 and at 1, thousands of loci.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "forest/mpforest.h"
#include "peel/founder.h"
#include "peel/founderseries.h"
#include "prob/random.h"
#include "support/testutil.h"

namespace {

// A long double with an exponent of its own: m 2^e.
struct big {
  long double m = 0;
  long e = 0;
  void norm() {
    if (m == 0 || !std::isfinite(m)) return;
    int k;
    m = std::frexp(m, &k);
    e += k;
  }
  void times(long double x) {
    m *= x;
    norm();
  }
  void plus(const big& o) {
    if (o.m == 0) return;
    if (m == 0) {
      *this = o;
      return;
    }
    if (e >= o.e) {
      m += std::ldexp(o.m, static_cast<int>(std::max(o.e - e, -20000L)));
    } else {
      m = std::ldexp(m, static_cast<int>(std::max(e - o.e, -20000L))) + o.m;
      e = o.e;
    }
    norm();
  }
  long double log() const { return std::log(m) + e * std::log(2.0L); }
};

// The reductions of a root: locus l's values U[l] 2^scale[l], V[l] 2^scale[l].
struct Root {
  std::vector<double> U, V;
  std::vector<int> scale;
};

// The series term by term up to t0, where every factor is V_l (1 + 2^-t0 x_l) with 2^-t0 sum |x_l|
// below 2^-80, and the rest of it in closed form as if those factors were V_l.
big reference(double s, const Root& r) {
  const int L = static_cast<int>(r.U.size());
  long double S = 0;
  int z = 0;
  for (int l = 0; l < L; ++l) {
    if (r.V[l] > 0) {
      S += std::fabs(static_cast<long double>(r.U[l]) / r.V[l]);
    } else {
      ++z;
    }
  }
  int t0 = 100;
  while (std::ldexp(S, -t0) > std::ldexp(1.0L, -80))
    ++t0;
  const long double ls = s;
  big sum, st;  // st = s^t
  st.m = 1;
  for (int t = 0; t <= t0 && st.m != 0; ++t) {
    big term = st;
    term.times(1 - ls);
    const long double y = std::ldexp(1.0L, -t);
    for (int l = 0; l < L; ++l) {
      term.times(static_cast<long double>(r.V[l]) + y * r.U[l]);
      term.e += r.scale[l];
    }
    sum.plus(term);
    st.times(ls);
  }
  // sum_{t > t0} (1 - s) s^t 2^-tz prod V prod_{u-loci} U = prod (s 2^-z)^(t0+1) (1 - s) / (1 -
  // s 2^-z); with z = 0 the factor (1 - s) / (1 - s) is 1, also at s = 1.
  big rest = st;  // s^(t0 + 1)
  rest.e -= static_cast<long>(t0 + 1) * z;
  rest.times(z == 0 ? 1.0L : (1 - ls) / (1 - std::ldexp(ls, -z)));
  for (int l = 0; l < L; ++l) {
    rest.times(r.V[l] > 0 ? static_cast<long double>(r.V[l]) : static_cast<long double>(r.U[l]));
    rest.e += r.scale[l];
  }
  sum.plus(rest);
  return sum;
}

enum class Kind { Typical, Negative, MinusOne, ULocus, Huge, Small };

// One locus's reduction of the given kind, with a scale of up to +-scales.
void addlocus(rng& gen, Kind kind, int scales, Root& r) {
  const double V = gen(0.01, 1.0);
  double U = 0, v = V;
  switch (kind) {
    case Kind::Typical:  // x in [-1, 2]
      U = V * gen(-1.0, 2.0);
      break;
    case Kind::Negative:  // x in [-1, -0.5]: the factor of t = 0 is small
      U = -V * gen(0.5, 1.0);
      break;
    case Kind::MinusOne:  // U + V = 0: the factor of t = 0 is 0
      U = -V;
      break;
    case Kind::ULocus:  // V = 0
      U = gen(0.01, 1.0);
      v = 0;
      break;
    case Kind::Huge:  // x up to 1e300
      U = gen(0.5, 1.0);
      v = U * std::pow(10.0, -gen(3.0, 300.0));
      break;
    case Kind::Small:  // |x| up to 1e-3: with few such loci there are no head terms at all
      U = V * gen(-1e-3, 1e-3);
      break;
  }
  const int k = scales > 0 ? static_cast<int>(gen.rint(2 * scales + 1)) - scales : 0;
  r.U.push_back(U);
  r.V.push_back(v);
  r.scale.push_back(k);
}

Root randomroot(rng& gen, int L, const std::vector<Kind>& kinds, int scales) {
  Root r;
  for (int l = 0; l < L; ++l)
    addlocus(gen, kinds[gen.rint(kinds.size())], scales, r);
  return r;
}

// The relative difference of got from want.
double relative(const scaled& got, const big& want) {
  if (want.m == 0) return got.m == 0 ? 0 : HUGE_VAL;
  const long double g = std::ldexp(static_cast<long double>(got.m),
                                   static_cast<int>(std::max(got.e - want.e, -20000L)));
  return static_cast<double>(std::fabs(g - want.m) / std::fabs(want.m));
}

const double kSelfs[] = {0.0, 1e-300, 1e-6, 0.3, 0.9, 1 - 1e-6, 1 - 1e-12, 1.0};

}  // namespace

// Every mix of loci at every s, from 65 to 3000 loci: the sum of the direct terms and the closed
// tail agrees with the long-double series to rounding (a few units of 1e-16 per locus at most).
TEST(FounderSeries, AgainstTheSeriesOnHostileReductions) {
  rng gen(41);
  const std::vector<std::vector<Kind>> mixes = {
      {Kind::Typical},
      {Kind::Negative},
      {Kind::Typical, Kind::ULocus},
      {Kind::Typical, Kind::Negative, Kind::MinusOne},
      {Kind::Typical, Kind::Huge},
      {Kind::Typical, Kind::Negative, Kind::MinusOne, Kind::ULocus, Kind::Huge},
  };
  int cases = 0;
  for (int L : {65, 100, 700, 3000}) {
    for (std::size_t m = 0; m < mixes.size(); ++m) {
      for (int scales : {0, 1000}) {
        const Root r = randomroot(gen, L, mixes[m], scales);
        for (double s : kSelfs) {
          SCOPED_TRACE(testing::Message()
                       << "L " << L << " mix " << m << " scales " << scales << " s " << s);
          const big want = reference(s, r);
          bool impossible = true;
          founderWorkspace w;
          const scaled got = seriesfounder(s, r.U.data(), r.V.data(), 1, r.scale.data(), nullptr, L,
                                           &impossible, w);
          EXPECT_FALSE(impossible);
          // With s = 1 a u-locus makes the founder probability 0.
          EXPECT_LE(relative(got, want), 1e-15 * L) << got.log() << " vs " << want.log();
          if (want.m > 0) {
            const double lw = static_cast<double>(want.log());
            EXPECT_NEAR(got.log(), lw, 1e-15 * L + 4e-16 * std::fabs(lw));
          }
          ++cases;
        }
      }
    }
  }
  EXPECT_EQ(cases, 4 * 6 * 2 * 8);
}

// The series form splits the loci into scales shared by every root and a root's own, as the
// polynomial form does; a locus with U = V = 0 makes the root impossible.
TEST(FounderSeries, SharedScalesAndImpossibleLoci) {
  rng gen(42);
  Root r = randomroot(gen, 200, {Kind::Typical, Kind::ULocus}, 50);
  std::vector<int> shared(200), own(200);
  for (int l = 0; l < 200; ++l) {
    shared[l] = static_cast<int>(gen.rint(600)) - 300;
    own[l] = r.scale[l] - shared[l];
  }
  founderWorkspace w;
  const scaled whole =
      seriesfounder(0.4, r.U.data(), r.V.data(), 1, r.scale.data(), nullptr, 200, nullptr, w);
  const scaled split =
      seriesfounder(0.4, r.U.data(), r.V.data(), 1, shared.data(), own.data(), 200, nullptr, w);
  EXPECT_EQ(whole.m, split.m);
  EXPECT_EQ(whole.e, split.e);
  r.U[77] = r.V[77] = 0;
  bool impossible = false;
  const scaled none =
      seriesfounder(0.4, r.U.data(), r.V.data(), 1, r.scale.data(), nullptr, 200, &impossible, w);
  EXPECT_TRUE(impossible);
  EXPECT_EQ(none.m, 0.0);
}

// Batches of roots (the form of the placement weights' joins): four at a time side by side,
// sharing their head terms and degree, the last group partly filled; a group with a huge ratio or
// an irregular x is taken one root at a time; scales shared by every root or not; a root with a
// locus no genotype fits. Every root against the long-double series.
TEST(FounderSeries, BatchesAgainstTheSeries) {
  rng gen(44);
  const std::vector<std::vector<Kind>> mixes = {
      {Kind::Typical},
      {Kind::Typical, Kind::Negative, Kind::MinusOne, Kind::ULocus},
      {Kind::Small, Kind::ULocus},
      {Kind::Typical, Kind::Huge},
  };
  for (int rep = 0; rep < 60; ++rep) {
    const int L = rep % 2 == 0 ? 65 : 300;
    const int count = 1 + rep % 9;
    const std::size_t stride = count + rep % 3;
    const double s = kSelfs[rep % 8];
    const bool shared = rep % 4 < 2;
    const int none = rep % 5 == 0 ? rep % count : -1;  // the root with an impossible locus
    std::vector<Root> roots;
    std::vector<double> U(stride * L, -1.0), V(stride * L, -1.0);
    std::vector<int> locusscale(L, 0), rootscale(count * L);
    for (int l = 0; l < L && shared; ++l)
      locusscale[l] = static_cast<int>(gen.rint(41)) - 20;
    for (int j = 0; j < count; ++j) {
      // Mostly one mix per batch; now and then a root of another beside them.
      const std::size_t mix = (rep / 9 + (j == 2 && rep % 3 == 0)) % mixes.size();
      roots.push_back(randomroot(gen, L, mixes[mix], 30));
      if (j == none) roots[j].U[L / 2] = roots[j].V[L / 2] = 0;
      for (int l = 0; l < L; ++l) {
        U[l * stride + j] = roots[j].U[l];
        V[l * stride + j] = roots[j].V[l];
        rootscale[j * L + l] = roots[j].scale[l];
        roots[j].scale[l] += locusscale[l];  // the reference's scales: both together
      }
    }
    std::vector<scaled> p(count);
    std::vector<founderStatus> status(count);
    SCOPED_TRACE(testing::Message()
                 << "rep " << rep << " loci " << L << " s " << s << " roots " << count);
    founderWorkspace w;
    seriesfounders(s, U.data(), V.data(), stride, shared ? locusscale.data() : nullptr,
                   rootscale.data(), L, count, p.data(), status.data(), w);
    for (int j = 0; j < count; ++j) {
      if (j == none) {
        EXPECT_EQ(status[j], founderStatus::impossible);
        EXPECT_EQ(p[j].m, 0.0);
        continue;
      }
      const big want = reference(s, roots[j]);
      if (want.m == 0) {
        EXPECT_EQ(status[j], founderStatus::notpositive) << "root " << j;
        continue;
      }
      ASSERT_EQ(status[j], founderStatus::valid) << "root " << j;
      EXPECT_LE(relative(p[j], want), 1e-15 * L) << "root " << j;
    }
  }
}

// Kept per root: random sequences of one-locus changes, each followed by the value at several s
// against a fresh build and the long-double series. Ordinary changes are taken in place; hostile
// ones (a factor V + U = 0 that cannot be divided out, a huge ratio that leaves the room of the
// degree or, taken out again, leaves far more head terms than needed, a locus no genotype fits)
// say that the form must be built again from every locus, and it is.
TEST(FounderSeries, OneLocusChangesAgainstAFreshBuild) {
  rng gen(43);
  // Ordinary loci, and loci of small ratios whose series is its tail alone (no head terms).
  for (const std::vector<Kind>& ordinary :
       {std::vector<Kind>{Kind::Typical, Kind::Negative, Kind::ULocus},
        std::vector<Kind>{Kind::Small, Kind::ULocus}}) {
    const std::vector<Kind> all = {Kind::Typical, Kind::Negative, Kind::MinusOne, Kind::ULocus,
                                   Kind::Huge};
    const int L = ordinary[0] == Kind::Small ? 100 : 300;
    Root r = randomroot(gen, L, ordinary, 100);
    founderWorkspace w;
    founderSeries kept;
    kept.build(r.U.data(), r.V.data(), 1, r.scale.data(), nullptr, L, true, w);
    int rebuilt[2] = {0, 0}, impossible = 0;
    for (int step = 0; step < 800; ++step) {
      const int phase = step < 300 ? 0 : 1;
      const int l = static_cast<int>(gen.rint(L));
      Root one;
      if (phase == 1 && step % 50 == 49) {
        one.U = {0.0};  // no genotype fits
        one.V = {0.0};
        one.scale = {0};
      } else {
        const std::vector<Kind>& kinds = phase == 0 || step % 10 != 9 ? ordinary : all;
        addlocus(gen, kinds[gen.rint(kinds.size())], 100, one);
      }
      const bool inplace =
          kept.replace(r.U[l], r.V[l], r.scale[l], one.U[0], one.V[0], one.scale[0]);
      r.U[l] = one.U[0];
      r.V[l] = one.V[0];
      r.scale[l] = one.scale[0];
      if (!inplace) {
        kept.build(r.U.data(), r.V.data(), 1, r.scale.data(), nullptr, L, true, w);
        ++rebuilt[phase];
      }
      founderSeries fresh;
      fresh.build(r.U.data(), r.V.data(), 1, r.scale.data(), nullptr, L, false, w);
      ASSERT_EQ(kept.impossible(), fresh.impossible());
      if (kept.impossible()) {
        ++impossible;
        EXPECT_EQ(kept.value(0.5, w).m, 0.0);
        continue;
      }
      for (double s : {0.0, 0.5, 0.9, 1 - 1e-9}) {
        SCOPED_TRACE(testing::Message() << "step " << step << " s " << s);
        const big want = reference(s, r);
        EXPECT_LE(relative(kept.value(s, w), want), 1e-12);
        EXPECT_LE(relative(fresh.value(s, w), want), 1e-12);
      }
    }
    EXPECT_EQ(rebuilt[0], 0);
    EXPECT_GT(rebuilt[1], 0);
    EXPECT_GT(impossible, 0);
  }
}

// Beyond 64 loci psample and lpsample take the series form, and report a founder probability
// that is not positive as before: with s = 1 a heterozygous selfed sample cannot descend from a
// fully inbred founder.
TEST(FounderSeries, NotPositiveIsReportedBeyondTheFormOfFewLoci) {
  const int L = 100;
  const popFreq pf = testutil::frequencies(std::vector<std::vector<double>>(L, {0.3, 0.7}));
  std::vector<std::pair<int, int>> loci(L, {1, 1});
  loci[10] = {0, 1};
  PeelVector pv(pf.alleles());
  pv.SelfingLeaf(testutil::genotypeof(loci));
  EXPECT_GT(psample(0.5, pv, pf), 0.0);
  testing::internal::CaptureStderr();
  EXPECT_THROW(lpsample(1.0, pv, pf), std::range_error);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Error in psample with self=1\n", 0), 0u) << err;
  EXPECT_NE(err.find("zeros 1\n"), std::string::npos);
  // Without the heterozygote the limit at s = 1 is the fully inbred founder's, prod V.
  loci[10] = {1, 1};
  pv.allocate(pf.alleles(), 0.0);
  pv.SelfingLeaf(testutil::genotypeof(loci));
  EXPECT_NEAR(lpsample(1.0, pv, pf), L * std::log(0.7), 1e-12);
}

// Beyond 64 loci as below: a root whose tables are not zero but that needs an allele of frequency
// 0 (a null allele at the point mass 0 of its prior, needed by A/A, B/B and C/C outcrossed from
// one parent at the first locus) has founder probability 0, without a report; with the null's
// frequency above 0 it is positive.
TEST(FounderSeries, ARootThatNeedsAnAlleleOfFrequencyZeroHasProbabilityZero) {
  const int L = 100;
  std::string text;
  for (const char* first : {"A/A", "B/B", "C/C"}) {
    text += first;
    for (int l = 1; l < L; ++l)
      text += l % 2 == 0 ? " A/B" : " B/B";
    text += "\n";
  }
  const std::vector<genotype> d = testutil::parsegenotypes(text);
  std::vector<std::vector<double>> q(L, {0.6, 0.4});
  q[0] = {0.3, 0.3, 0.4};
  auto tree = [&d](const popFreq& pf) {
    auto f = std::make_unique<mpforest>(1);
    f->insertsample(new snode(d[0], 1), availInfo(1, -1, SelfingHistory(1)));
    for (int i = 1; i < 3; ++i)
      f->insertsample(new snode(d[i], i + 1), availInfo(1, 0, SelfingHistory(1)));
    f->nodesat(1).front()->recursive_peel(pf);
    return f;
  };
  std::vector<double> beta(L, 0.1), missing(L, 0.05);
  beta[0] = 0;
  const popFreq zero = testutil::frequencies(q).withnulls(beta, missing);
  const auto f = tree(zero);
  testing::internal::CaptureStderr();
  EXPECT_EQ(lpsample(0.3, f->nodesat(1).front()->peel(), zero), -HUGE_VAL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  beta[0] = 0.1;
  const popFreq some = testutil::frequencies(q).withnulls(beta, missing);
  const auto g = tree(some);
  EXPECT_GT(lpsample(0.3, g->nodesat(1).front()->peel(), some), -HUGE_VAL);
}
