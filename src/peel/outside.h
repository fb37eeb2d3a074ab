// Outside functionals: the reduction (U, V) of a root's table (Peel::UV) is linear in the table of
// every node below it, so for each node n and locus there are two tables wu, wv over n's genotype
// such that attaching one more descendant lineage with message m to n changes the root's
// reduction at that locus to
//   U' = sum_y wu(y) m(y) 2^(scale + m.scale()),   V' = sum_y wv(y) m(y) 2^(scale + m.scale()).
// They are made top-down: at the root the functional of UV itself; at a child, the parent's
// functional times the product of the siblings' messages, carried through the transpose of the
// child's selfing or outcrossing transition; finally each node's functional is multiplied by the
// product of its own descendants' messages.
#ifndef VARNOW_PEEL_OUTSIDE_H
#define VARNOW_PEEL_OUTSIDE_H

#include <vector>

#include "peel/probMap.h"

// The pair of functionals of one locus, in the A x A layout of a Peel (upper triangle used).
class outsideLocus {
 public:
  void allocate(int a);
  int alleles() const { return alleles_; }
  int scale() const { return scale_; }
  const std::vector<double>& u() const { return u_; }
  const std::vector<double>& v() const { return v_; }

  // The functional of UV over a root's own table.
  void root(const std::vector<double>& q);
  // Element-wise product with a table (scales add).
  void multiply(const Peel& t);
  // From the functional over a parent's genotype to the functional over the genotype of a selfed
  // (or outcrossed) child: the transpose of the child's transition.
  void transposeSelfing(const outsideLocus& parent);
  void transposeOutcross(const outsideLocus& parent, const std::vector<double>& q);
  // Join tables for the joins of many lineages at once, all with this functional's scale,
  // written by jointables(kmax, f, sym):
  //
  // - f, reducedsize(A, kmax) values: F_0 ... F_kmax of u, then of v, A values each. A lineage
  //   whose topmost k individuals are selfed, below an outcrossed one, passes up the message
  //   S^k M with M of the outcrossing form M{i, j} = (M{i, i} + M{j, j}) / 2 (S the selfing
  //   transition); its dot product is sum_a F_k(a) M{a, a}, with F_k = G((S^T)^k w) and
  //   G(w)(a) = w{a, a} + (1/2) sum_{j != a} w{a, j}.
  // - sym, symmetricsize(A) values: (S^T)^kmax w of u, then of v, as full symmetric A x A
  //   tables: a lineage of kmax + 1 individuals selfed all the way up passes S^kmax of its leaf
  //   table, whose few non-zero entries these meet.
  static std::size_t reducedsize(int A, int kmax) {
    return 2 * static_cast<std::size_t>(A) * (kmax + 1);
  }
  static std::size_t symmetricsize(int A) { return 2 * static_cast<std::size_t>(A) * A; }
  void jointables(int kmax, double* f, double* sym) const;

 private:
  void rescale();

  int alleles_ = 0;
  std::vector<double> u_, v_;  // functionals giving U and V; values are u_ 2^scale_
  int scale_ = 0;
};

typedef std::vector<outsideLocus> outsideVector;

#endif
