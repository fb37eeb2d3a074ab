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

#include "peel/peeltables.h"

// The pair of functionals of one locus, in the A x A layout of a Peel (upper triangle used).
class outsideLocus {
 public:
  void allocate(int a);
  int alleles() const { return alleles_; }
  int scale() const { return scale_; }

  // The functional of UV over a root's own table.
  void root(const std::vector<double>& q);
  // Element-wise product with a table (scales add).
  void multiply(const Peel& t);
  // From the functional over a parent's genotype to the functional over the genotype of a selfed
  // (or outcrossed) child: the transpose of the child's transition.
  void transposeSelfing(const outsideLocus& parent);
  void transposeOutcross(const outsideLocus& parent, const std::vector<double>& q);
  // Join tables for the joins of many lineages at once, all with this functional's scale,
  // written by jointables(f, sym):
  //
  // - f, reducedsize(A) values: G(u), then G(v), with G(w)(a) = w{a, a} + (1/2) sum_{j != a}
  //   w{a, j}. A message of the outcrossing form M{i, j} = (M{i, i} + M{j, j}) / 2 (the message of
  //   an outcrossed individual, and of any lineage with an outcrossed individual below selfed
  //   ones: selfing leaves that form unchanged) meets the functional in sum_a G(w)(a) M{a, a}.
  // - sym, symmetricsize(A) values: u, then v, as full symmetric A x A tables, for a lineage
  //   selfed all the way up, whose message has the few non-zero entries of its leaf table.
  static std::size_t reducedsize(int A) { return 2 * static_cast<std::size_t>(A); }
  static std::size_t symmetricsize(int A) { return 2 * static_cast<std::size_t>(A) * A; }
  void jointables(double* f, double* sym) const;

 private:
  void rescale();

  int alleles_ = 0;
  std::vector<double> u_, v_;  // functionals giving U and V; values are u_ 2^scale_
  int scale_ = 0;
};

typedef std::vector<outsideLocus> outsideVector;

#endif
