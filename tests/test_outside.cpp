// The outside functionals' one-pass product and reduction against the product and the reduction
// made one after the other: the same numbers, bit for bit, also where the product is rescaled.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "peel/outside.h"
#include "peel/peeltables.h"
#include "prob/random.h"

TEST(Outside, MultiplyReduceGivesTheNumbersOfMultiplyThenReduce) {
  rng r(17);
  // Allele counts on and beyond the stack sums (64), entries of ordinary size and entries so small
  // that the product is rescaled.
  for (int A : {1, 2, 5, 11, 70}) {
    for (double size : {1.0, 0x1p-200}) {
      SCOPED_TRACE("A " + std::to_string(A) + ", size " + std::to_string(std::ilogb(size)));
      const std::size_t AA = static_cast<std::size_t>(A) * A;
      // A functional pair (u of either sign, v non-negative) and a table with zeros off its
      // diagonal.
      std::vector<double> w(outside::pairsize(A), 0.0);
      Peel t;
      t.allocate(A, 0.0);
      for (int i = 0; i < A; ++i) {
        for (int j = i; j < A; ++j) {
          w[A * i + j] = (r() - 0.3) * size;
          w[AA + A * i + j] = r() * size;
          t.at(i, j) = i != j && r() < 0.3 ? 0.0 : (0.1 + r()) * size;
        }
      }
      std::vector<double> one(w.size()), two(w.size());
      std::vector<double> f1(outside::reducedsize(A)), f2(outside::reducedsize(A));
      int s1 = 0, s2 = 0;
      outside::multiply(one.data(), w.data(), 3, t, &s1);
      outside::reduce(one.data(), A, f1.data());
      outside::multiplyreduce(two.data(), w.data(), 3, t, &s2, f2.data());
      EXPECT_EQ(s1, s2);
      if (size < 1) {
        EXPECT_LT(s1, 3) << "the product was not rescaled";
      }
      for (int i = 0; i < A; ++i) {
        for (int j = i; j < A; ++j) {
          ASSERT_EQ(one[A * i + j], two[A * i + j]);
          ASSERT_EQ(one[AA + A * i + j], two[AA + A * i + j]);
        }
      }
      for (std::size_t a = 0; a < f1.size(); ++a)
        ASSERT_EQ(f1[a], f2[a]) << "reduced entry " << a;
    }
  }
}
