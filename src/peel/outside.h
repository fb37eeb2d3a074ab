// Outside functionals: the reduction (U, V) of a root's table (Peel::UV) is linear in the table of
// every node below it, so for each node n and locus there are two tables wu, wv over n's genotype
// such that attaching one more descendant lineage with message m to n changes the root's
// reduction at that locus to
//   U' = sum_y wu(y) m(y) 2^(scale + m.scale()),   V' = sum_y wv(y) m(y) 2^(scale + m.scale()).
// They are made top-down: at the root the functional of UV itself; at a child, the parent's
// functional times the product of the siblings' messages, carried through the transpose of the
// child's selfing or outcrossing transition; finally each node's functional is multiplied by the
// product of its own descendants' messages.
//
// A locus's pair of functionals is held in place, in caller-owned storage, as 2 A^2 doubles (wu
// then wv, each in the A x A layout of a Peel, upper triangle used) with one scale: the values
// are the stored ones times 2^scale. The operations below write into existing storage and never
// allocate, so that the functionals of a whole tree are made in a few reused buffers. Whenever
// the largest magnitude of a result falls below kRescaleBelow it is rescaled by a power of two
// (exact), after every product and every transpose.
#ifndef VARNOW_PEEL_OUTSIDE_H
#define VARNOW_PEEL_OUTSIDE_H

#include <cstddef>
#include <vector>

#include "peel/peeltables.h"

namespace outside {

// The doubles of one locus's pair of functionals.
inline std::size_t pairsize(int A) {
  return 2 * static_cast<std::size_t>(A) * A;
}

// The functional of UV over a root's own table; the scale becomes 0.
void root(double* w, int A, const std::vector<double>& q, int* scale);
// w = src times the table t, element by element (src may be w); the scale is src's plus t's.
void multiply(double* w, const double* src, int srcscale, const Peel& t, int* scale);
// multiply, and reduce (below) of the product into f, in one pass: the same numbers as the two.
void multiplyreduce(double* w, const double* src, int srcscale, const Peel& t, int* scale,
                    double* f);
// From the functional over a parent's genotype to the functional over the genotype of a selfed
// (or outcrossed) child: the transpose of the child's transition. out must not be w.
void transposeSelfing(double* out, const double* w, int A, int wscale, int* scale);
void transposeOutcross(double* out, const double* w, int A, int wscale,
                       const std::vector<double>& q, int* scale);

// Join tables for the joins of many lineages at once, all with the functional's scale: the pair
// itself (u, then v, pairsize(A) values, upper triangles), for a lineage selfed all the way up,
// whose message has the few non-zero entries of its leaf table; and the reduced tables that
// reduce() writes, reducedsize(A) values: G(u), then G(v), with G(w)(a) = w{a, a} + (1/2)
// sum_{j != a} w{a, j}. A message of the outcrossing form M{i, j} = (M{i, i} + M{j, j}) / 2 (the
// message of an outcrossed individual, and of any lineage with an outcrossed individual below
// selfed ones: selfing leaves that form unchanged) meets the functional in
// sum_a G(w)(a) M{a, a}.
inline std::size_t reducedsize(int A) {
  return 2 * static_cast<std::size_t>(A);
}
void reduce(const double* w, int A, double* f);

// The working storage of the outside pass over a tree (snode::computeOutside), one level per
// generation below the root, grown to the largest tree and kept from one pass to the next by
// whoever makes the outside tables (the placement weights of a forest). Slot i holds the pair of
// functionals of the i-th locus made (pairsize of its alleles, at offset[i]) with scale[i].
struct level {
  std::vector<double> R, t, below;              // running product, a child's product, its transpose
  std::vector<int> Rscale, tscale, belowscale;  // their scales
  std::vector<std::vector<Peel>> suffix;        // products of the descendants' messages from i on
};
struct workspace {
  std::vector<int> loci;            // the locus of each slot
  std::vector<std::size_t> offset;  // where each slot's pair starts
  std::size_t size = 0;             // doubles of one set of functionals
  // Where each slot's reduced join table and functional start in a node's join tables, and the
  // size of those.
  std::vector<std::size_t> reducedoffset, pairoffset;
  std::size_t jointsize = 0;
  std::vector<level> levels;
  std::vector<double> O;  // the root's functionals
  std::vector<int> Oscale;
};

}  // namespace outside

#endif
