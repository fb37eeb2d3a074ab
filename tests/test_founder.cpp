// Founder probabilities of root tables (psample, lpsample) and the elementary symmetric functions.
//
// The founder probability of a root table is sum_t (1 - s) s^t prod_l (V_l + 2^-t U_l): the
// founder's ancestry is t generations of selfing back to an outbred individual. The reference
// below sums that series directly in long double from the tables' values.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "peel/founder.h"
#include "peel/founderseries.h"
#include "peel/peeltables.h"
#include "peel/symmetricfunctions.h"
#include "prob/random.h"
#include "support/testutil.h"

using testutil::frequencies;

namespace {

// (U, V) of a table's values from the founder probabilities of a fully inbred (V) and a
// Hardy-Weinberg (U + V) individual.
std::pair<long double, long double> exactUV(const Peel& t, const std::vector<double>& q) {
  long double hw = 0, v = 0;
  const int A = t.alleles();
  for (int i = 0; i < A; ++i) {
    const long double tii = std::ldexp(static_cast<long double>(t.at(i, i)), t.scale());
    v += q[i] * tii;
    hw += static_cast<long double>(q[i]) * q[i] * tii;
    for (int j = i + 1; j < A; ++j)
      hw += 2.0L * q[i] * q[j] * std::ldexp(static_cast<long double>(t.at(i, j)), t.scale());
  }
  return std::make_pair(hw - v, v);
}

// sum_t (1 - s) s^t prod_l (V_l + 2^-t U_l), summed term by term; beyond t = 200 every factor is
// V_l to within 2^-200 U_l/V_l, and the rest of the series is summed in closed form.
long double exactfounder(double s, const PeelVector& pv, const popFreq& pf) {
  std::vector<std::pair<long double, long double>> uv;
  for (int l = 0; l < pv.nloci(); ++l)
    uv.push_back(exactUV(pv.pv[l], pf[l]));
  const int tcut = 200;
  long double sum = 0, st = 1;
  for (int t = 0; t <= tcut; ++t) {
    long double term = (1 - static_cast<long double>(s)) * st;
    const long double y = std::ldexp(1.0L, -t);
    for (const auto& p : uv)
      term *= p.second + y * p.first;
    sum += term;
    st *= s;
  }
  long double rest = st;  // s^(tcut + 1) = sum over t > tcut of (1 - s) s^t
  for (const auto& p : uv)
    rest *= p.second;
  return sum + rest;
}

enum class Kind { Random, ULocus, NegativeU, LargeRatio, VBelowU };

// A random locus table of a given kind (tables of non-negative entries, as the peeling makes).
Peel randomlocus(rng& gen, Kind kind, int A) {
  auto u = [&gen]() { return gen(0.0, 1.0); };
  Peel t;
  t.allocate(A, 0.0);
  for (int i = 0; i < A; ++i) {
    for (int j = i; j < A; ++j) {
      const bool diag = i == j;
      double v = 0;
      switch (kind) {
        case Kind::Random:
          v = u() < 0.3 ? 0.0 : u();
          break;
        case Kind::ULocus:  // V = 0: no homozygote fits the data
          v = diag ? 0.0 : 0.1 + u();
          break;
        case Kind::NegativeU:  // homozygotes only: U < 0
          v = diag ? 0.1 + u() : 0.0;
          break;
        case Kind::LargeRatio:  // U / V up to about 1e6
          v = diag ? std::pow(10.0, -6.5 * u()) : 0.5 + u();
          break;
        case Kind::VBelowU:  // 0 < V <= U
          v = diag ? 0.05 + 0.1 * u() : 0.5 + u();
          break;
      }
      t.at(i, j) = v;
    }
  }
  if (t.is_zero(0.0)) t.at(0, A - 1) = 0.5;  // some genotype fits the data
  return t;
}

struct RandomRoot {
  popFreq pf;
  PeelVector pv;
};

RandomRoot randomroot(rng& gen, int nloci, const std::vector<Kind>& kinds) {
  std::vector<std::vector<double>> q(nloci);
  std::vector<Kind> k(nloci);
  for (int l = 0; l < nloci; ++l) {
    k[l] = kinds[gen.rint(kinds.size())];
    q[l] = testutil::randomlocus(gen, 2 + static_cast<int>(gen.rint(4)));
  }
  RandomRoot r{frequencies(q), PeelVector()};
  r.pv.allocate(r.pf.alleles(), 0.0);
  for (int l = 0; l < nloci; ++l)
    r.pv.pv[l] = randomlocus(gen, k[l], r.pf.alleles(l));
  return r;
}

// The tables of one locus each of a selfed leaf of the given two-allele genotypes.
PeelVector selfedleaves(const std::vector<std::pair<int, int>>& loci) {
  genotype g(static_cast<int>(loci.size()));
  for (std::size_t l = 0; l < loci.size(); ++l) {
    g(static_cast<int>(l), 0) = static_cast<gtype>(loci[l].first);
    g(static_cast<int>(l), 1) = static_cast<gtype>(loci[l].second);
  }
  PeelVector pv(std::vector<int>(loci.size(), 2));
  pv.SelfingLeaf(g);
  return pv;
}

const std::vector<double> kQ = {0.3, 0.7};

}  // namespace

// One locus, q = (0.3, 0.7), the root's only descendant a selfed sample.
TEST(PsampleWorked, SelfedSampleUnderItsRoot) {
  const popFreq pf = frequencies({kQ});
  struct Case {
    int a, b;
    double s, want;
  } cases[] = {
      {0, 1, 0.5, 0.21 * 0.5 / 0.75},                    // a u-locus: 0.14
      {1, 1, 0.5, 0.7 * 0.5 * (1 / 0.5 - 0.15 / 0.75)},  // 0.63
      {1, 1, 0.0, 0.7 - 0.21 / 2},                       // Hardy-Weinberg
      {0, 1, 0.0, 0.21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << c.b << " s " << c.s);
    const PeelVector pv = selfedleaves({{c.a, c.b}});
    EXPECT_NEAR(psample(c.s, pv, pf), c.want, 1e-15);
    EXPECT_NEAR(lpsample(c.s, pv, pf), std::log(c.want), 1e-14);
  }
  EXPECT_NEAR(psample(0.5, selfedleaves({{0, 1}}), pf), 0.14, 1e-15);
  EXPECT_NEAR(psample(0.5, selfedleaves({{1, 1}}), pf), 0.63, 1e-15);
}

TEST(EsymFunc, NewtonIdentities) {
  const e_sym_func e({2, 3});
  EXPECT_DOUBLE_EQ(e(0), 1);
  EXPECT_DOUBLE_EQ(e(1), 5);
  EXPECT_DOUBLE_EQ(e(2), 6);
  const e_sym_func none(std::vector<double>{});
  EXPECT_EQ(none(0), 1);

  // Against the sums over subsets, for small positive values.
  rng gen(21);
  auto u = [&gen]() { return gen(0.0, 1.0); };
  for (int m = 1; m <= 8; ++m) {
    std::vector<double> x(m);
    for (double& v : x)
      v = u();
    std::vector<long double> want(m + 1, 0.0L);
    for (unsigned set = 0; set < (1u << m); ++set) {
      long double prod = 1;
      int k = 0;
      for (int i = 0; i < m; ++i) {
        if (set & (1u << i)) {
          prod *= x[i];
          ++k;
        }
      }
      want[k] += prod;
    }
    const e_sym_func e(x);
    for (int k = 0; k <= m; ++k)
      EXPECT_NEAR(e(k), static_cast<double>(want[k]), 1e-12 * static_cast<double>(want[k]))
          << "m " << m << " k " << k;
  }
}

// Random roots of up to 30 loci mixing u-loci (V = 0), loci with 0 < V <= U, with U/V up to 1e6,
// and with negative U, against the series summed in long double.
TEST(PsampleExact, RandomTablesAgainstTheSeries) {
  rng gen(22);
  auto u = [&gen]() { return gen(0.0, 1.0); };
  const std::vector<Kind> all = {Kind::Random, Kind::ULocus, Kind::NegativeU, Kind::LargeRatio,
                                 Kind::VBelowU};
  const std::vector<std::vector<Kind>> mixes = {
      all,
      {Kind::NegativeU},
      {Kind::LargeRatio},
      {Kind::VBelowU},
      {Kind::LargeRatio, Kind::NegativeU},
      {Kind::ULocus, Kind::NegativeU},
      {Kind::ULocus},
  };
  const double selfs[] = {0.0, 0.1, 0.5, 0.9, 0.99};
  int vbelowu = 0, large = 0, negative = 0, ulocus = 0;
  for (int rep = 0; rep < 400; ++rep) {
    const int nloci = rep < 30 ? 30 : 1 + static_cast<int>(gen.rint(30));
    const std::vector<Kind>& mix = mixes[rep % mixes.size()];
    const double s = rep % 6 == 5 ? u() : selfs[(rep / 7) % 5];
    const RandomRoot r = randomroot(gen, nloci, mix);
    for (int l = 0; l < nloci; ++l) {
      const std::pair<double, double> uv = r.pv.UV(r.pf[l], static_cast<unsigned>(l));
      vbelowu += uv.second > 0 && uv.second <= uv.first;
      large += uv.first > 1e5 * uv.second;
      negative += uv.first < 0;
      ulocus += uv.second == 0;
    }
    const long double want = exactfounder(s, r.pv, r.pf);
    SCOPED_TRACE(testing::Message() << "rep " << rep << " loci " << nloci << " s " << s);
    const double got = psample(s, r.pv, r.pf);
    EXPECT_LE(std::fabs(got - want), 1e-12 * want) << got << " vs " << static_cast<double>(want);
    EXPECT_NEAR(lpsample(s, r.pv, r.pf), std::log(static_cast<double>(want)), 1e-12);
  }
  // Every kind of locus was exercised.
  EXPECT_GT(vbelowu, 100);
  EXPECT_GT(large, 100);
  EXPECT_GT(negative, 100);
  EXPECT_GT(ulocus, 100);
}

// The founder probability is linear in each locus's table, so scaling the tables by powers of two
// shifts its logarithm; lpsample stays finite where the probability itself underflows.
TEST(PsampleExact, ScaledTablesShiftTheLogarithm) {
  rng gen(23);
  const std::vector<Kind> all = {Kind::Random, Kind::ULocus, Kind::NegativeU, Kind::LargeRatio,
                                 Kind::VBelowU};
  for (int rep = 0; rep < 40; ++rep) {
    const int nloci = 1 + rep % 30;
    const double s = 0.1 + 0.8 * (rep % 5) / 4.0;
    const RandomRoot r = randomroot(gen, nloci, all);
    PeelVector scaled(r.pv);
    long double shift = 0;
    for (int l = 0; l < nloci; ++l) {
      const int k = 300 + static_cast<int>(gen.rint(500));
      Peel c;
      c.allocate(r.pf.alleles(l), std::ldexp(1.0, -k));
      scaled.pv[l].multiply(c);
      shift -= k * std::log(2.0L);
    }
    SCOPED_TRACE(testing::Message() << "rep " << rep << " loci " << nloci << " s " << s);
    const double base = lpsample(s, r.pv, r.pf);
    const double got = lpsample(s, scaled, r.pf);
    ASSERT_TRUE(std::isfinite(got));
    EXPECT_NEAR(got, base + static_cast<double>(shift), 1e-12 * std::fabs(got));
    if (got < -746) {
      EXPECT_EQ(psample(s, scaled, r.pf), 0.0);
    } else {
      EXPECT_NEAR(psample(s, scaled, r.pf), std::exp(got), 1e-11 * std::exp(got));
    }
  }
}

TEST(PsampleErrors, NoPositiveProbabilityIsReportedAndThrown) {
  // Locus 1 is a u-locus (a heterozygous selfed sample), locus 2 a v-locus: with s = 1 the
  // founder is fully inbred and cannot be heterozygous.
  const popFreq pf = frequencies({kQ, kQ});
  const PeelVector pv = selfedleaves({{0, 1}, {1, 1}});
  testing::internal::CaptureStderr();
  std::string what;
  try {
    psample(1.0, pv, pf);
  } catch (const std::range_error& e) {
    what = e.what();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(what, "Error in psample - got a negative probability\n");
  std::ostringstream want;
  want << "Error in psample with self=1\n"
       << " pv = 0.7    pu = 0.21  sm = 0\n"
       << "i = 0 e_i = 1\n"
       << "zeros 1\n"
       << pv << "\n"
       << pf << "\n"
       << "u\n0.21 \n"
       << "v \n0.7 \n"
       << "x \n-0.15 \n";
  EXPECT_EQ(err, want.str());

  // lpsample reports the same way, and an all-zero locus is no probability either.
  testing::internal::CaptureStderr();
  EXPECT_THROW(lpsample(1.0, pv, pf), std::range_error);
  PeelVector zero(pv);
  zero.pv[1].allocate(2, 0.0);
  EXPECT_THROW(psample(0.5, zero, pf), std::range_error);
  testing::internal::GetCapturedStderr();

  // With s = 1 and no u-locus the series diverges against the factor 1 - s: not a number, returned
  // as it is.
  EXPECT_TRUE(std::isnan(psample(1.0, selfedleaves({{1, 1}}), frequencies({kQ}))));
}

TEST(Psample, ManyLociAgreeWithTheSeries) {
  // The powers of two of the sum over j are exact in floating point for any number of loci.
  rng gen(31);
  for (int nloci : {30, 31, 32, 60, 200}) {
    SCOPED_TRACE(nloci);
    const popFreq pf = frequencies(std::vector<std::vector<double>>(nloci, kQ));
    PeelVector ones;
    ones.allocate(pf.alleles(), 1.0);
    EXPECT_NEAR(psample(0.5, ones, pf), 1.0, 1e-12);
    const RandomRoot r = randomroot(gen, nloci, {Kind::Random, Kind::NegativeU, Kind::VBelowU});
    for (double s : {0.1, 0.6, 0.95}) {
      const long double exact = exactfounder(s, r.pv, r.pf);
      EXPECT_NEAR(lpsample(s, r.pv, r.pf), static_cast<double>(std::log(exact)), 1e-10);
    }
  }
}

// Founder probabilities of a batch of roots (the form the placement weights use), each root
// against the series in long double: batches of one to nine roots (taken four at a time, the last
// group partly filled), reductions stored with a stride beyond the batch, scales shared by every
// root or not, a root with a locus that no genotype fits (impossible), and more loci than the
// four-lane form handles (the roots taken one at a time).
TEST(FounderBatch, EveryRootAgainstTheSeries) {
  rng gen(23);
  const std::vector<std::vector<Kind>> mixes = {
      {Kind::Random, Kind::ULocus, Kind::NegativeU, Kind::LargeRatio, Kind::VBelowU},
      {Kind::NegativeU},
      {Kind::LargeRatio, Kind::NegativeU},
      {Kind::ULocus, Kind::NegativeU},
      {Kind::ULocus},
  };
  const double selfs[] = {0.0, 0.1, 0.5, 0.9, 0.99};
  // One workspace kept through every batch (of other loci and other s) gives the results of a
  // fresh one, bit for bit.
  founderWorkspace kept;
  for (int rep = 0; rep < 300; ++rep) {
    const int nloci =
        rep % 10 == 9 ? 65 + static_cast<int>(gen.rint(6)) : 1 + static_cast<int>(gen.rint(40));
    const double s = selfs[rep % 5];
    const int count = 1 + rep % 9;
    const std::size_t stride = count + rep % 3;
    const int none = rep % 3 == 0 ? rep % count : -1;  // the root with an impossible locus
    const bool shared = rep % 4 < 2;                   // with scales every root shares
    std::vector<RandomRoot> roots;
    std::vector<double> U(stride * nloci, -1.0), V(stride * nloci, -1.0);
    std::vector<int> locusscale(nloci, 0), rootscale(count * nloci);
    long double shift = 1;
    for (int l = 0; l < nloci && shared; ++l) {
      locusscale[l] = static_cast<int>(gen.rint(41)) - 20;
      shift = std::ldexp(shift, locusscale[l]);
    }
    for (int j = 0; j < count; ++j) {
      roots.push_back(randomroot(gen, nloci, mixes[(rep + j) % mixes.size()]));
      for (int l = 0; l < nloci; ++l) {
        const std::pair<double, double> uv = roots[j].pv.UV(roots[j].pf[l], l);
        U[l * stride + j] = j == none && l == nloci / 2 ? 0.0 : uv.first;
        V[l * stride + j] = j == none && l == nloci / 2 ? 0.0 : uv.second;
        rootscale[j * nloci + l] = roots[j].pv.pv[l].scale();
      }
    }
    std::vector<scaled> p(count);
    std::vector<founderStatus> status(count);
    SCOPED_TRACE(testing::Message()
                 << "rep " << rep << " loci " << nloci << " s " << s << " roots " << count);
    founderWorkspace fresh;
    founderprobabilities(s, U.data(), V.data(), stride, shared ? locusscale.data() : nullptr,
                         rootscale.data(), nloci, count, p.data(), status.data(), fresh);
    std::vector<scaled> pkept(count);
    std::vector<founderStatus> statuskept(count);
    founderprobabilities(s, U.data(), V.data(), stride, shared ? locusscale.data() : nullptr,
                         rootscale.data(), nloci, count, pkept.data(), statuskept.data(), kept);
    for (int j = 0; j < count; ++j) {
      EXPECT_EQ(statuskept[j], status[j]);
      EXPECT_EQ(pkept[j].m, p[j].m);
      EXPECT_EQ(pkept[j].e, p[j].e);
    }
    for (int j = 0; j < count; ++j) {
      if (j == none) {
        EXPECT_EQ(status[j], founderStatus::impossible);
        EXPECT_EQ(p[j].m, 0.0);
        continue;
      }
      ASSERT_EQ(status[j], founderStatus::valid) << "root " << j;
      const long double want = exactfounder(s, roots[j].pv, roots[j].pf) * shift;
      const long double got =
          std::ldexp(static_cast<long double>(p[j].m), static_cast<int>(p[j].e));
      EXPECT_LE(std::fabs(got - want), 1e-12L * want) << "root " << j;
    }
  }
}

// A founder probability that is not positive is left to the caller, without a report; one that is
// not a number is passed on.
TEST(FounderBatch, NotPositiveIsLeftToTheCaller) {
  // The first root: locus 1 a u-locus, locus 2 a v-locus; with s = 1 the founder cannot be
  // heterozygous. The second root: no data at locus 1 (U = 0, V = 1) and the same v-locus; with
  // s = 1 its series diverges against the factor 1 - s.
  const popFreq pf = frequencies({kQ, kQ});
  const PeelVector pv = selfedleaves({{0, 1}, {1, 1}});
  const std::pair<double, double> ulocus = pv.UV(pf[0], 0), vlocus = pv.UV(pf[1], 1);
  const double U[4] = {ulocus.first, 0.0, vlocus.first, vlocus.first};
  const double V[4] = {ulocus.second, 1.0, vlocus.second, vlocus.second};
  const int rootscale[4] = {0, 0, 0, 0};
  scaled p[2];
  founderStatus status[2];
  testing::internal::CaptureStderr();
  founderWorkspace w;
  founderprobabilities(1.0, U, V, 2, nullptr, rootscale, 2, 2, p, status, w);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(status[0], founderStatus::notpositive);
  EXPECT_EQ(status[1], founderStatus::valid);
  EXPECT_TRUE(std::isnan(p[1].m));
}
