// Per-locus peel tables over unordered genotypes, and a vector of them with one table per locus.
//
// A table belongs to one individual of a genealogy: entry {i, j} is the probability of the
// observed genotypes below it given that its parent (or, at a root, the root itself) has genotype
// {i, j}. Entries are kept in the upper triangle of an A x A array (index A i + j, i <= j).
//
// Probabilities of large genealogies fall far below the range of a double, so a table stores its
// entries multiplied by a power of two: the table's values are at(i, j) * 2^scale(). Every
// operation is linear in its tables, and multiplying by a power of two is exact, so the stored
// entries are the straightforward products rescaled without rounding; the scale only changes when
// the largest entry of a table falls below 2^-256 (kRescaleBelow).
#ifndef VARNOW_PEEL_PEELTABLES_H
#define VARNOW_PEEL_PEELTABLES_H

#include <ostream>
#include <utility>
#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"

// The rescaling threshold of every number kept as a mantissa times a power of two: a table whose
// largest entry falls below it moves powers of two into its scale, and a single number is kept
// within [kRescaleBelow, 1 / kRescaleBelow]. Far from both ends of the range of a double, so that
// products of a few such numbers neither underflow nor overflow.
constexpr double kRescaleBelow = 0x1p-256;

class Peel {
 public:
  // A table of a*a entries equal to val, with scale 0.
  void allocate(int a, double val);
  int alleles() const { return alleles_; }
  double& at(int i, int j) { return p_[alleles_ * i + j]; }
  double at(int i, int j) const { return p_[alleles_ * i + j]; }
  // The A x A entries (upper triangle used), row by row.
  const double* data() const { return p_.data(); }
  double& ordered_at(int i, int j) { return i <= j ? at(i, j) : at(j, i); }
  double ordered_at(int i, int j) const { return i <= j ? at(i, j) : at(j, i); }
  // log2 of the factor by which the stored entries are to be multiplied.
  int scale() const { return scale_; }
  // Entry {i, j} with the scale applied (0 if it is below the range of a double).
  double value(int i, int j) const;

  // Leaf of a sampled individual with allele codes g[0], g[1]: the probability of its genotype
  // given its parent's when it is the product of selfing. Writes into a zeroed table. A missing
  // allele makes the locus unobserved: every entry is one, selfed or outcrossed.
  void SelfingLeaf(const gtype* g);
  // The same for an outcrossed individual (the other gamete drawn from freq). Adds into a zeroed
  // table.
  void OutcrossLeaf(const gtype* g, const std::vector<double>& freq);
  // The leaves when the table's last allele is a null allele (data/popFreq.h), with missing the
  // rate of genotypes missing for other reasons: the selfing or outcrossing transition applied to
  // the observation's table (observation()), written out for the few shapes that table has. Like
  // those, they write into a zeroed table of the locus's size. With the observation's table the
  // indicator of the observed genotype they would be SelfingLeaf and OutcrossLeaf.
  void NullSelfingLeaf(const gtype* g, double missing);
  void NullOutcrossLeaf(const gtype* g, const std::vector<double>& freq, double missing);
  // The same by the transitions themselves, SelfingNode or OutcrossNode of the observation's
  // table: the straightforward form, kept to check the fast one.
  void NullLeafDirect(const gtype* g, const std::vector<double>* freq, double missing);
  // This table becomes the probability of the observation g[0], g[1] given the individual's own
  // true genotype x, the last allele being the null, and each genotype reading as missing with
  // probability missing for other reasons: ?/? is seen from the null homozygote with probability
  // 1 and from every other genotype with probability missing. An observed genotype is seen with
  // probability 1 - missing from the true genotypes it stands for (a heterozygote A/B from AB, a
  // homozygote A/A from AA and from A with the null), whatever they are: the table leaves that
  // common factor out (it is 1 there, 0 elsewhere) and the caller accounts for it, so that a
  // change of missing changes the leaves of ?/? only. A half-missing A/? gives one everywhere:
  // it is treated as missing whatever the model, as without null alleles.
  void observation(const gtype* g, double missing);
  // This table becomes the parent's table of a selfed individual whose table is c.
  void SelfingNode(const Peel& c);
  // This table becomes the parent's table of an outcrossed individual whose table is c, in
  // O(A^2) operations.
  void OutcrossNode(const Peel& c, const std::vector<double>& freq);
  // The same transition as a sum over every child genotype and transmitted gamete, O(A^3): the
  // straightforward form, kept to check the fast one.
  void OutcrossNodeDirect(const Peel& c, const std::vector<double>& freq);
  // h(a) = sum_x freq[x] {a, x} for every allele a: the table of an outcrossed child, as a
  // function of the allele a its parent passes on (the other gamete drawn from freq).
  void passed(const std::vector<double>& freq, double* h) const;
  // This table becomes the outcrossing form with diagonal d and scale: {i, j} is (d_i + d_j) / 2.
  void OutcrossForm(const double* d, int scale);
  // Element-wise product over all A*A elements.
  void multiply(const Peel& o);
  // Copies the entries and the scale of a table of the same size.
  void copy(const Peel& o);
  // True when no upper-triangle entry exceeds mn in absolute value.
  bool is_zero(double mn) const;
  // (U, V) of the stored entries: a founder with inbreeding coefficient F gives the data the
  // probability (V + (1 - F) U) 2^scale(). U may be negative.
  std::pair<double, double> UV(const std::vector<double>& popf) const;
  void print(std::ostream& o) const;

 private:
  // The table of an unobserved locus: one for every genotype of the parent.
  void missingLeaf();
  // Adds w to every genotype containing allele c (twice to the homozygote).
  void addallele(int c, double w);
  // Keeps the largest entry within the range of a double by moving powers of two into scale_.
  void rescale();
  // The same, given the largest upper-triangle entry mx.
  void rescale(double mx);

  int alleles_ = 0;        // A, the number of alleles at the locus
  std::vector<double> p_;  // the table, A*A elements
  int scale_ = 0;          // the values are p_ * 2^scale_
};

class PeelVector {
 public:
  PeelVector() = default;
  explicit PeelVector(const std::vector<int>& alleles) { allocate(alleles, 0.0); }
  void allocate(const std::vector<int>& alleles, double val);
  // The leaves of the calls g, without null alleles or likelihoods (the forest's leaves come from
  // the observation model, peel/observation.h).
  void SelfingLeaf(const genotype& g);
  void OutcrossLeaf(const genotype& g, const popFreq& pf);
  void SelfingNode(const PeelVector& c);
  void OutcrossNode(const PeelVector& c, const popFreq& pf);
  void OutcrossNodeDirect(const PeelVector& c, const popFreq& pf);
  void multiply(const PeelVector& o);
  void copy(const PeelVector& o);
  // True when the table of at least one locus is_zero(mn).
  bool is_zero(double mn) const;
  std::pair<double, double> UV(const std::vector<double>& popf, unsigned i) const {
    return pv[i].UV(popf);
  }
  int nloci() const { return static_cast<int>(pv.size()); }

  std::vector<Peel> pv;  // one table per locus
};

std::ostream& operator<<(std::ostream& o, const PeelVector& p);

#endif
