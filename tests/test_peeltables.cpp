// Peel tables: leaves, the selfing and outcrossing transitions, products, the (U, V) reduction and
// the power-of-two scaling that keeps tables of large genealogies inside the range of a double.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "peel/peeltables.h"
#include "prob/random.h"
#include "support/testutil.h"

using testutil::frequencies;
using testutil::randomlocus;

namespace {

// A table with random non-negative entries in the upper triangle, about a third of them zero.
Peel randomtable(rng& gen, int A) {
  auto u = [&gen]() { return gen(0.0, 1.0); };
  Peel t;
  t.allocate(A, 0.0);
  for (int i = 0; i < A; ++i) {
    for (int j = i; j < A; ++j)
      t.at(i, j) = u() < 0.3 ? 0.0 : u();
  }
  return t;
}

// Full symmetric long-double copy of a table's values.
typedef std::vector<long double> Full;

Full full(const Peel& t) {
  const int A = t.alleles();
  Full f(A * A);
  for (int i = 0; i < A; ++i) {
    for (int j = i; j < A; ++j)
      f[A * i + j] = f[A * j + i] = std::ldexp(static_cast<long double>(t.at(i, j)), t.scale());
  }
  return f;
}

// Parent {i, j} selfs: each of the child's two alleles is i or j with probability 1/2.
Full bruteselfing(const Full& c, int A) {
  Full r(A * A, 0.0L);
  for (int i = 0; i < A; ++i) {
    for (int j = 0; j < A; ++j) {
      const int g[2] = {i, j};
      for (int x : g) {
        for (int y : g)
          r[A * i + j] += 0.25L * c[A * x + y];
      }
    }
  }
  return r;
}

// Parent {i, j} crossed with a random gamete: the child gets i or j with probability 1/2 and
// allele x from the population with probability q[x].
Full bruteoutcross(const Full& c, int A, const std::vector<double>& q) {
  Full r(A * A, 0.0L);
  for (int i = 0; i < A; ++i) {
    for (int j = 0; j < A; ++j) {
      const int g[2] = {i, j};
      for (int a : g) {
        for (int x = 0; x < A; ++x)
          r[A * i + j] += 0.5L * q[x] * c[A * a + x];
      }
    }
  }
  return r;
}

void expecttable(const Peel& t, const Full& want, double rel) {
  const int A = t.alleles();
  for (int i = 0; i < A; ++i) {
    for (int j = i; j < A; ++j) {
      const long double got = std::ldexp(static_cast<long double>(t.at(i, j)), t.scale());
      const long double w = want[A * i + j];
      EXPECT_LE(std::fabs(got - w), rel * std::fabs(w)) << "entry {" << i << "," << j << "}";
    }
  }
}

// Probability of the data under the table for a founder with inbreeding coefficient F.
long double inbredprob(const Full& t, int A, const std::vector<double>& q, long double F) {
  long double sum = 0;
  for (int i = 0; i < A; ++i) {
    sum += (F * q[i] + (1 - F) * q[i] * q[i]) * t[A * i + i];
    for (int j = i + 1; j < A; ++j)
      sum += 2 * (1 - F) * q[i] * q[j] * t[A * i + j];
  }
  return sum;
}

const std::vector<double> kQ = {0.3, 0.7};

Peel leaf(bool outcrossed, int a, int b, const std::vector<double>& q) {
  Peel t;
  t.allocate(static_cast<int>(q.size()), 0.0);
  const gtype g[2] = {static_cast<gtype>(a), static_cast<gtype>(b)};
  if (outcrossed) {
    t.OutcrossLeaf(g, q);
  } else {
    t.SelfingLeaf(g);
  }
  return t;
}

}  // namespace

TEST(PeelWorked, LeafTablesTwoAlleles) {
  struct Case {
    bool outcrossed;
    int a, b;
    double t00, t01, t11;
  } cases[] = {
      {false, 0, 1, 0, 0.5, 0},    {false, 1, 1, 0, 0.25, 1},  {true, 0, 1, 0.7, 0.5, 0.3},
      {true, 1, 0, 0.7, 0.5, 0.3}, {true, 0, 0, 0.3, 0.15, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.outcrossed ? "outcross " : "selfing ") << c.a << c.b);
    const Peel t = leaf(c.outcrossed, c.a, c.b, kQ);
    EXPECT_DOUBLE_EQ(t.at(0, 0), c.t00);
    EXPECT_DOUBLE_EQ(t.at(0, 1), c.t01);
    EXPECT_DOUBLE_EQ(t.at(1, 1), c.t11);
    EXPECT_EQ(t.at(1, 0), 0.0);
    EXPECT_EQ(t.scale(), 0);
  }
}

TEST(PeelWorked, SelfingNodeOfHomozygoteIndicator) {
  Peel c, t;
  c.allocate(2, 0.0);
  c.at(0, 0) = 1;
  t.SelfingNode(c);
  EXPECT_EQ(t.at(0, 0), 1.0);
  EXPECT_EQ(t.at(0, 1), 0.25);
  EXPECT_EQ(t.at(1, 1), 0.0);
}

TEST(PeelWorked, OneAllele) {
  const std::vector<double> q = {1.0};
  EXPECT_EQ(leaf(false, 0, 0, q).at(0, 0), 1.0);
  EXPECT_EQ(leaf(true, 0, 0, q).at(0, 0), 1.0);
}

TEST(PeelWorked, UVOfLeaves) {
  struct Case {
    bool outcrossed;
    int a, b;
    double U, V;
  } cases[] = {
      {false, 0, 1, 0.21, 0},
      {true, 0, 0, 0, 0.09},
      {true, 0, 1, 0, 0.42},
      {false, 1, 1, -0.21 / 2, 0.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.outcrossed ? "outcross " : "selfing ") << c.a << c.b);
    const Peel t = leaf(c.outcrossed, c.a, c.b, kQ);
    const std::pair<double, double> uv = t.UV(kQ);
    EXPECT_NEAR(uv.first, c.U, 1e-15);
    EXPECT_NEAR(uv.second, c.V, 1e-15);
    // U + V is the child's probability for a parent in Hardy-Weinberg proportions.
    EXPECT_NEAR(uv.first + uv.second, static_cast<double>(inbredprob(full(t), 2, kQ, 0)), 1e-15);
  }
}

TEST(PeelWorked, IsZeroLooksAtTheUpperTriangleOnly) {
  Peel t;
  t.allocate(3, 0.0);
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j)
      t.at(i, j) = 1e-17;
  }
  EXPECT_TRUE(t.is_zero(1e-16));
  t.at(2, 0) = 1.0;  // below the diagonal: never looked at
  EXPECT_TRUE(t.is_zero(1e-16));
  t.at(1, 2) = 2e-16;
  EXPECT_FALSE(t.is_zero(1e-16));
  // The peeling asks for zero only: any positive entry, however small, counts.
  Peel tiny;
  tiny.allocate(2, 0.0);
  EXPECT_TRUE(tiny.is_zero(0.0));
  tiny.at(1, 1) = 1e-300;
  EXPECT_FALSE(tiny.is_zero(0.0));
}

TEST(PeelWorked, PrintLayout) {
  std::ostringstream o;
  leaf(true, 0, 1, kQ).print(o);
  EXPECT_EQ(o.str(),
            "                A            B \n"
            "A                0.7          0.5 \n"
            "B                             0.3 \n");
}

// Each transition against a direct sum over the child's genotypes and the transmitted gametes.
TEST(PeelTransitions, NodesMatchBruteForceSums) {
  rng gen(11);
  for (int rep = 0; rep < 200; ++rep) {
    const int A = 1 + rep % 6;
    const std::vector<double> q = randomlocus(gen, A);
    SCOPED_TRACE(testing::Message() << "rep " << rep << " A " << A);
    const Peel c = randomtable(gen, A);
    Peel s, o, d;
    s.allocate(A, 9.0);  // the node builders clear their tables first
    o.allocate(A, 9.0);
    d.allocate(A, 9.0);
    s.SelfingNode(c);
    o.OutcrossNode(c, q);
    d.OutcrossNodeDirect(c, q);
    expecttable(s, bruteselfing(full(c), A), 1e-14);
    expecttable(o, bruteoutcross(full(c), A, q), 1e-14);
    expecttable(d, bruteoutcross(full(c), A, q), 1e-14);
    for (int i = 0; i < A; ++i) {
      for (int j = 0; j < i; ++j) {
        EXPECT_EQ(s.at(i, j), 0.0);
        EXPECT_EQ(o.at(i, j), 0.0);
        EXPECT_EQ(d.at(i, j), 0.0);
      }
    }
  }
}

// A leaf is the transition of the indicator table of the observed genotype.
TEST(PeelTransitions, LeavesAreTransitionsOfIndicators) {
  rng gen(12);
  for (int A = 1; A <= 5; ++A) {
    const std::vector<double> q = randomlocus(gen, A);
    for (int a = 0; a < A; ++a) {
      for (int b = 0; b < A; ++b) {
        SCOPED_TRACE(testing::Message() << "A " << A << " genotype " << a << b);
        Full ind(A * A, 0.0L);
        ind[A * a + b] = ind[A * b + a] = 1;
        expecttable(leaf(false, a, b, q), bruteselfing(ind, A), 1e-15);
        expecttable(leaf(true, a, b, q), bruteoutcross(ind, A, q), 1e-15);
      }
    }
  }
}

// V + (1 - F) U is the probability of the data for a founder with inbreeding coefficient F.
TEST(PeelTransitions, UVGivesTheInbredFounderProbability) {
  rng gen(13);
  for (int rep = 0; rep < 100; ++rep) {
    const int A = 1 + rep % 6;
    const std::vector<double> q = randomlocus(gen, A);
    const Peel t = randomtable(gen, A);
    const std::pair<double, double> uv = t.UV(q);
    for (double F : {0.0, 0.3, 1.0}) {
      const long double want = inbredprob(full(t), A, q, F);
      EXPECT_NEAR(uv.second + (1 - F) * uv.first, static_cast<double>(want), 1e-14)
          << "A " << A << " F " << F;
    }
  }
}

// Small genealogies never leave scale 0, and their entries are exactly the straightforward
// products and transitions (so that short runs keep their draws).
TEST(PeelScaling, ScaleStaysZeroAndEntriesExactWhileInRange) {
  rng gen(14);
  const int A = 4;
  Peel acc;
  acc.allocate(A, 1.0);
  std::vector<double> plain(A * A, 1.0);
  for (int step = 0; step < 40; ++step) {
    Peel t = randomtable(gen, A);
    for (int i = 0; i < A; ++i) {
      for (int j = i; j < A; ++j) {
        t.at(i, j) += 0.5;
        plain[A * i + j] *= t.at(i, j);
      }
    }
    acc.multiply(t);
  }
  ASSERT_EQ(acc.scale(), 0);
  for (int i = 0; i < A; ++i) {
    for (int j = i; j < A; ++j) {
      EXPECT_EQ(acc.at(i, j), plain[A * i + j]);
      EXPECT_EQ(acc.value(i, j), plain[A * i + j]);
    }
  }
}

// Long products fall below the range of a double; the scaled table keeps their values, and the
// transitions and (U, V) of a scaled table are those of its values.
TEST(PeelScaling, LongProductsKeepTheirValues) {
  rng gen(15);
  for (int rep = 0; rep < 20; ++rep) {
    const int A = 2 + rep % 4;
    const std::vector<double> q = randomlocus(gen, A);
    SCOPED_TRACE(testing::Message() << "rep " << rep << " A " << A);
    Peel acc;
    acc.allocate(A, 1.0);
    Full want(A * A, 1.0L);
    double plainmax = 1;  // the straightforward double product of the largest entry
    for (int k = 0; k < 1100; ++k) {
      Peel t = randomtable(gen, A);
      for (int i = 0; i < A; ++i) {
        for (int j = i; j < A; ++j) {
          t.at(i, j) = 0.1 + 0.3 * t.at(i, j);
          want[A * i + j] *= t.at(i, j);
        }
      }
      plainmax *= 0.4;
      acc.multiply(t);
    }
    ASSERT_EQ(plainmax, 0.0);  // the straightforward product underflows
    for (int i = 0; i < A; ++i) {
      for (int j = 0; j < i; ++j)
        want[A * i + j] = want[A * j + i];
    }
    EXPECT_LT(acc.scale(), -1000);
    expecttable(acc, want, 1e-12);
    EXPECT_FALSE(acc.is_zero(0.0));

    Peel s, o, c;
    s.SelfingNode(acc);
    o.OutcrossNode(acc, q);
    expecttable(s, bruteselfing(want, A), 1e-12);
    expecttable(o, bruteoutcross(want, A, q), 1e-12);
    c.allocate(A, 0.0);
    c.copy(o);
    EXPECT_EQ(c.scale(), o.scale());
    expecttable(c, bruteoutcross(want, A, q), 1e-12);

    const std::pair<double, double> uv = acc.UV(q);
    const long double V = inbredprob(want, A, q, 1), HW = inbredprob(want, A, q, 0);
    EXPECT_NEAR(std::log(uv.second) + acc.scale() * std::log(2.0), std::log(V), 1e-12);
    const double ratio = static_cast<double>(HW / V);
    EXPECT_NEAR((uv.first + uv.second) / uv.second, ratio, 1e-12 * ratio);
  }
}

TEST(PeelVectorTest, LociOneByOne) {
  const popFreq pf = frequencies({{0.3, 0.7}, {0.2, 0.3, 0.5}});
  genotype g(2);
  g(0, 0) = 1;
  g(0, 1) = 0;
  g(1, 0) = 2;
  g(1, 1) = 2;
  PeelVector s(pf.alleles()), o(pf.alleles());
  s.SelfingLeaf(g);
  o.OutcrossLeaf(g, pf);
  ASSERT_EQ(s.nloci(), 2);
  EXPECT_EQ(s.pv[0].at(0, 1), 0.5);
  EXPECT_EQ(s.pv[1].at(2, 2), 1.0);
  EXPECT_EQ(s.pv[1].at(0, 2), 0.25);
  EXPECT_DOUBLE_EQ(o.pv[0].at(0, 0), 0.7);
  EXPECT_DOUBLE_EQ(o.pv[1].at(2, 2), 0.5);
  EXPECT_DOUBLE_EQ(o.pv[1].at(1, 2), 0.25);
  EXPECT_EQ(s.UV(pf[1], 1), s.pv[1].UV(pf[1]));

  // A vector is zero as soon as one of its loci is.
  EXPECT_FALSE(s.is_zero(0.0));
  PeelVector z(s);
  z.pv[1].allocate(3, 0.0);
  EXPECT_TRUE(z.is_zero(0.0));
  PeelVector p(s);
  p.multiply(o);
  EXPECT_EQ(p.pv[0].at(0, 1), 0.25);
  EXPECT_EQ(p.pv[1].at(2, 2), 0.5);

  std::ostringstream want, got;
  s.pv[0].print(want);
  want << "\n";
  s.pv[1].print(want);
  want << "\n";
  got << s;
  EXPECT_EQ(got.str(), want.str());
}

// The outcrossing form {i, j} = (d_i + d_j) / 2, which the placement weights rely on: selfing
// leaves it unchanged, outcrossing maps it to the form with diagonal (Q d + sum_x q_x d_x) / 2
// (Q = sum_x q_x, which the frequencies file only gets to within 1e-8 of one), and its reduction
// is U = (Q - 1) sum_x q_x d_x, V = sum_x q_x d_x.
TEST(PeelTransitions, OutcrossingFormUnderSelfingAndOutcrossing) {
  rng gen(41);
  auto u = [&gen]() { return gen(0.0, 1.0); };
  for (int rep = 0; rep < 50; ++rep) {
    const int A = 1 + static_cast<int>(gen.rint(9));
    std::vector<double> q = randomlocus(gen, A), d(A);
    for (double& x : q)
      x *= 1 + 1e-8 * (u() - 0.5);
    double Q = 0, D = 0;
    for (int a = 0; a < A; ++a) {
      d[a] = u() < 0.3 ? 0.0 : u();
      Q += q[a];
      D += q[a] * d[a];
    }
    Peel M, S, O;
    M.allocate(A, 0.0);
    M.OutcrossForm(d.data(), 7);
    S.SelfingNode(M);
    O.OutcrossNodeDirect(M, q);
    EXPECT_EQ(S.scale(), 7);
    EXPECT_EQ(O.scale(), 7);
    for (int i = 0; i < A; ++i) {
      for (int j = i; j < A; ++j) {
        EXPECT_NEAR(S.at(i, j), M.at(i, j), 1e-15);
        const double di = 0.5 * (Q * d[i] + D), dj = 0.5 * (Q * d[j] + D);
        EXPECT_NEAR(O.at(i, j), i == j ? di : 0.5 * (di + dj), 1e-15);
      }
    }
    const std::pair<double, double> uv = M.UV(q);
    EXPECT_NEAR(uv.first, (Q - 1) * D, 1e-15);
    EXPECT_NEAR(uv.second, D, 1e-15);
  }
}
