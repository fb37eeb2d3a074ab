#include "peel/peeltables.h"

#include <algorithm>
#include <cmath>
#include <iomanip>

namespace {

// Tables of up to this many alleles keep the outcrossing sums on the stack.
const int kMaxDirect = 64;

}  // namespace

void Peel::allocate(int a, double val) {
  alleles_ = a;
  p_.assign(static_cast<std::size_t>(a) * a, val);
  scale_ = 0;
}

double Peel::value(int i, int j) const {
  return std::ldexp(at(i, j), scale_);
}

void Peel::rescale() {
  // Almost always some entry lies above the threshold, and the first one found settles it.
  for (int i = 0; i < alleles_; ++i) {
    for (int j = i; j < alleles_; ++j) {
      if (at(i, j) >= kRescaleBelow) return;
    }
  }
  double mx = 0;
  for (int i = 0; i < alleles_; ++i) {
    for (int j = i; j < alleles_; ++j)
      mx = std::max(mx, at(i, j));
  }
  rescale(mx);
}

// Zero has no usable exponent, so a table whose maximum is 0 is left alone. With mx = 1.5 *
// 2^-300, e is -300: the entries are multiplied by 2^300, the maximum becomes 1.5 and scale_ drops
// by 300.
void Peel::rescale(double mx) {
  if (!(mx > 0) || mx >= kRescaleBelow) return;
  const int e = std::ilogb(mx);
  for (double& x : p_)
    x = std::ldexp(x, -e);
  scale_ += e;
}

// Walks column c down to the diagonal, then row c from the diagonal. Both loops visit {c, c},
// which is how the homozygote gets 2w. With three alleles and c = 1 the visits are {0,1}, {1,1},
// {1,1}, {1,2}.
void Peel::addallele(int c, double w) {
  for (int r = 0; r <= c; ++r)
    at(r, c) += w;
  for (int j = c; j < alleles_; ++j)
    at(c, j) += w;
}

void Peel::missingLeaf() {
  for (int i = 0; i < alleles_; ++i) {
    for (int j = i; j < alleles_; ++j)
      at(i, j) = 1.0;
  }
}

void Peel::SelfingLeaf(const gtype* g) {
  const int a = g[0], b = g[1];
  if (a == -1 || b == -1) return missingLeaf();
  // Under selfing a heterozygote can only come from a parent with the same two alleles, so one
  // entry is set and the others rely on the table having been zeroed.
  if (a != b) {
    at(std::min(a, b), std::max(a, b)) = 0.5;
    return;
  }
  for (int x = 0; x < a; ++x)
    at(x, a) = 0.25;
  at(a, a) = 1.0;
  for (int x = a + 1; x < alleles_; ++x)
    at(a, x) = 0.25;
}

void Peel::OutcrossLeaf(const gtype* g, const std::vector<double>& freq) {
  const int a = g[0], b = g[1];
  if (a == -1 || b == -1) return missingLeaf();
  // A parent passes a with probability 1/2 per copy and the other gamete supplies b, or the
  // reverse. Parent {a, b} thus collects (freq[a] + freq[b]) / 2, and parent {a, a} gets freq[b]
  // through the double addition.
  if (a != b) {
    addallele(a, 0.5 * freq[b]);
    addallele(b, 0.5 * freq[a]);
  } else {
    // One call only: passing a and receiving a is a single event, and a second call would count it
    // twice.
    addallele(a, 0.5 * freq[a]);
  }
}

void Peel::observation(const gtype* g, double missing) {
  allocate(alleles_, 0.0);
  const int a = g[0], b = g[1], null = alleles_ - 1;
  if ((a == -1) != (b == -1)) return missingLeaf();
  if (a == -1) {
    for (int i = 0; i < alleles_; ++i) {
      for (int j = i; j < alleles_; ++j)
        at(i, j) = missing;
    }
    // Has to follow the fill above, which also wrote missing into this entry.
    at(null, null) = 1.0;
  } else if (a != b) {
    at(std::min(a, b), std::max(a, b)) = 1.0;
  } else {
    at(a, a) = 1.0;
    at(a, null) = 1.0;
  }
}

void Peel::NullLeafDirect(const gtype* g, const std::vector<double>* freq, double missing) {
  // The straightforward form allocates the observation's table afresh.
  Peel e;
  e.allocate(alleles_, 0.0);
  e.observation(g, missing);
  if (freq == nullptr) {
    SelfingNode(e);
  } else {
    OutcrossNode(e, *freq);
  }
}

void Peel::NullSelfingLeaf(const gtype* g, double missing) {
  const int a = g[0], b = g[1], null = alleles_ - 1;
  if ((a == -1) != (b == -1)) return missingLeaf();
  if (a == -1) {
    // Selfing the observation's table m + (1 - m) [null homozygote]: the null homozygote keeps
    // 1, a genotype with one null copy gets m / 2 + m / 4 + 1 / 4, every other one m.
    for (int i = 0; i < null; ++i) {
      for (int j = i; j < null; ++j)
        at(i, j) = missing;
      // Summed in the order SelfingNode uses, so this entry rounds as it does there. With missing
      // = 0.1 it is 0.05 + 0.025 + 0.25 = 0.325.
      at(i, null) = (0.5 * missing + 0.25 * missing) + 0.25;
    }
    at(null, null) = 1.0;
    return;
  }
  if (a != b) {
    at(std::min(a, b), std::max(a, b)) = 0.5;
    return;
  }
  // A/A from AA or from A and the null: the homozygote's leaf, with 1/2 + 1/4 for the parent
  // {a, null}.
  for (int x = 0; x < a; ++x)
    at(x, a) = 0.25;
  at(a, a) = 1.0;
  // Stops before the null, whose entry is larger: of the children of {a, null}, both {a, null}
  // (1/2) and {a, a} (1/4) read as A/A.
  for (int x = a + 1; x < null; ++x)
    at(a, x) = 0.25;
  at(a, null) = 0.75;
}

void Peel::NullOutcrossLeaf(const gtype* g, const std::vector<double>& freq, double missing) {
  const int a = g[0], b = g[1], null = alleles_ - 1;
  if ((a == -1) != (b == -1)) return missingLeaf();
  // The outcrossing form (d_i + d_j) / 2, d_i the observation's probability when the parent
  // passes i and the other gamete comes from freq: for an observed genotype d is non-zero at two
  // alleles, and the form is their contributions d_c / 2 to every genotype containing c.
  if (a != b && a != -1) {
    addallele(a, 0.5 * freq[b]);
    addallele(b, 0.5 * freq[a]);
    return;
  }
  if (a != -1) {
    // With freq[a] = 0.3 and freq[null] = 0.1, parent {a, a} gets 0.4, {a, null} gets 0.2 + 0.15 =
    // 0.35, the null homozygote 0.3, and {a, x} for another allele x 0.2.
    addallele(a, 0.5 * (freq[a] + freq[null]));
    addallele(null, 0.5 * freq[a]);
    return;
  }
  // ?/?: m for a passed allele that amplifies, m + (1 - m) q_null for the null (the frequencies
  // sum to one).
  const double other = missing;
  // For missing = 0.1 and freq[null] = 0.2 this is 0.1 + 0.9 * 0.2 = 0.28, and a parent with one
  // null copy gets (0.1 + 0.28) / 2 = 0.19.
  const double nullpassed = missing + (1 - missing) * freq[null];
  for (int i = 0; i < null; ++i) {
    for (int j = i; j < null; ++j)
      at(i, j) = other;
    at(i, null) = 0.5 * (other + nullpassed);
  }
  at(null, null) = nullpassed;
}

void Peel::SelfingNode(const Peel& c) {
  // A selfed child of {i, j} is {i, j} with probability 1/2 and each homozygote with probability
  // 1/4; a homozygous parent's child is its own genotype.
  alleles_ = c.alleles_;
  const int A = alleles_;
  p_.resize(c.p_.size());
  double mx = 0;
  for (int i = 0; i < A; ++i) {
    // resize keeps old contents, so the lower triangle is cleared explicitly; multiply runs over
    // the whole array, including these entries.
    for (int j = 0; j < i; ++j)
      at(i, j) = 0.0;
    const double hi = c.at(i, i);
    at(i, i) = 0.0 + hi;
    mx = std::max(mx, at(i, i));
    for (int j = i + 1; j < A; ++j) {
      at(i, j) = (0.5 * c.at(i, j) + 0.25 * hi) + 0.25 * c.at(j, j);
      mx = std::max(mx, at(i, j));
    }
  }
  // The child's scale must be in place before rescale, which adds to it.
  scale_ = c.scale_;
  rescale(mx);
}

void Peel::OutcrossNode(const Peel& c, const std::vector<double>& freq) {
  // The parent {i, j} passes i or j with probability 1/2 each and the other gamete carries x with
  // probability q[x], so T{i, j} = (h(i) + h(j)) / 2 with h(a) = sum_x q[x] c{a, x}.
  alleles_ = c.alleles_;
  const int A = alleles_;
  p_.resize(c.p_.size());
  double h[kMaxDirect];
  std::vector<double> hbig;
  double* hv = h;
  if (A > kMaxDirect) {
    hbig.resize(A);
    hv = hbig.data();
  }
  // Computing h once per allele, in O(A^2), leaves constant work for each genotype below.
  c.passed(freq, hv);
  double mx = 0;
  for (int i = 0; i < A; ++i) {
    for (int j = 0; j < i; ++j)
      at(i, j) = 0.0;
    at(i, i) = hv[i];
    mx = std::max(mx, at(i, i));
    for (int j = i + 1; j < A; ++j) {
      at(i, j) = 0.5 * (hv[i] + hv[j]);
      mx = std::max(mx, at(i, j));
    }
  }
  scale_ = c.scale_;
  rescale(mx);
}

// Column then row, so that only the upper triangle is read and {a, a} counts once. The sums are of
// stored entries: the caller must carry the table's scale along.
void Peel::passed(const std::vector<double>& freq, double* h) const {
  const int A = alleles_;
  for (int a = 0; a < A; ++a) {
    double sum = 0;
    for (int x = 0; x < a; ++x)
      sum += freq[x] * at(x, a);
    for (int x = a; x < A; ++x)
      sum += freq[x] * at(a, x);
    h[a] = sum;
  }
}

// Neither resizes nor rescales: the table must already have its size, d must hold one value per
// allele, and scale is taken as given.
void Peel::OutcrossForm(const double* d, int scale) {
  const int A = alleles_;
  for (int i = 0; i < A; ++i) {
    for (int j = 0; j < i; ++j)
      at(i, j) = 0.0;
    at(i, i) = d[i];
    for (int j = i + 1; j < A; ++j)
      at(i, j) = 0.5 * (d[i] + d[j]);
  }
  scale_ = scale;
}

void Peel::OutcrossNodeDirect(const Peel& c, const std::vector<double>& freq) {
  alleles_ = c.alleles_;
  // Clears this table before c is read, so c must be a different object.
  p_.assign(c.p_.size(), 0.0);
  const int A = alleles_;
  for (int a = 0; a < A; ++a) {
    const double hom = c.at(a, a);
    if (hom > 0) addallele(a, 0.5 * hom * freq[a]);
    for (int b = a + 1; b < A; ++b) {
      const double val = c.at(a, b);
      if (!(val > 0)) continue;
      addallele(a, 0.5 * val * freq[b]);
      addallele(b, 0.5 * val * freq[a]);
    }
  }
  scale_ = c.scale_;
  // Entries build up over many additions, so the maximum is known only now and needs a full scan.
  rescale();
}

void Peel::multiply(const Peel& o) {
  for (std::size_t k = 0; k < p_.size(); ++k)
    p_[k] *= o.p_[k];
  // Stored maxima of 2^-200 and 2^-100 at the same genotype give 2^-300, below the threshold, so
  // rescale brings that entry back to 1 and lowers the scale by 300.
  scale_ += o.scale_;
  rescale();
}

void Peel::copy(const Peel& o) {
  std::copy(o.p_.begin(), o.p_.end(), p_.begin());
  scale_ = o.scale_;
}

bool Peel::is_zero(double mn) const {
  for (int i = 0; i < alleles_; ++i) {
    for (int j = i; j < alleles_; ++j) {
      // Compares stored entries, without applying scale_.
      if (std::fabs(at(i, j)) > mn) return false;
    }
  }
  return true;
}

std::pair<double, double> Peel::UV(const std::vector<double>& popf) const {
  const std::vector<double>& q = popf;
  double tu = 0, u = 0, v = 0;
  for (int i = 0; i < alleles_; ++i) {
    for (int j = i + 1; j < alleles_; ++j)
      tu += q[i] * (at(i, j) * 2 * q[j]);
    u += q[i] * (at(i, i) * (1 - q[i]));
    v += at(i, i) * q[i];
  }
  return std::make_pair(tu - u, v);
}

void Peel::print(std::ostream& o) const {
  o << "     ";
  for (int i = 0; i < alleles_; ++i)
    o << std::right << std::setw(12) << asAllele(i) << " ";
  o << "\n";
  for (int i = 0; i < alleles_; ++i) {
    o << asAllele(i) << "       ";
    for (int j = 0; j < i; ++j)
      o << "             ";
    for (int j = i; j < alleles_; ++j)
      o << std::right << std::setw(12) << value(i, j) << " ";
    o << "\n";
  }
}

void PeelVector::allocate(const std::vector<int>& alleles, double val) {
  pv.resize(alleles.size());
  for (std::size_t l = 0; l < alleles.size(); ++l)
    pv[l].allocate(alleles[l], val);
}

void PeelVector::SelfingLeaf(const genotype& g) {
  for (std::size_t l = 0; l < pv.size(); ++l)
    pv[l].SelfingLeaf(g[static_cast<int>(l)]);
}

void PeelVector::OutcrossLeaf(const genotype& g, const popFreq& pf) {
  for (std::size_t l = 0; l < pv.size(); ++l) {
    pv[l].OutcrossLeaf(g[static_cast<int>(l)], pf[static_cast<int>(l)]);
  }
}

void PeelVector::SelfingNode(const PeelVector& c) {
  pv.resize(c.pv.size());
  for (std::size_t l = 0; l < pv.size(); ++l)
    pv[l].SelfingNode(c.pv[l]);
}

void PeelVector::OutcrossNode(const PeelVector& c, const popFreq& pf) {
  pv.resize(c.pv.size());
  for (std::size_t l = 0; l < pv.size(); ++l)
    pv[l].OutcrossNode(c.pv[l], pf[static_cast<int>(l)]);
}

void PeelVector::OutcrossNodeDirect(const PeelVector& c, const popFreq& pf) {
  pv.resize(c.pv.size());
  for (std::size_t l = 0; l < pv.size(); ++l)
    pv[l].OutcrossNodeDirect(c.pv[l], pf[static_cast<int>(l)]);
}

// Loops over this vector's loci, so o needs at least as many, with matching table sizes; the same
// holds for copy.
void PeelVector::multiply(const PeelVector& o) {
  for (std::size_t l = 0; l < pv.size(); ++l)
    pv[l].multiply(o.pv[l]);
}

void PeelVector::copy(const PeelVector& o) {
  for (std::size_t l = 0; l < pv.size(); ++l)
    pv[l].copy(o.pv[l]);
}

bool PeelVector::is_zero(double mn) const {
  for (const Peel& p : pv) {
    // One such locus is enough, since the probability of the data is a product over loci.
    if (p.is_zero(mn)) return true;
  }
  return false;
}

std::ostream& operator<<(std::ostream& o, const PeelVector& p) {
  for (const Peel& t : p.pv) {
    t.print(o);
    o << "\n";
  }
  return o;
}
