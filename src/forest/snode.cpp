#include "forest/snode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "peel/founder.h"
#include "prob/internalerror.h"

snode::snode(const genotype& gg, int l) : time_(0), label_(l), outcross(false), g(gg) {}

snode::snode(int t, snode* d, bool oc) : descendent_(1, d), time_(t), label_(-1), outcross(oc) {
  d->ancestor_ = this;
}

void snode::add(snode* d) {
  descendent_.push_back(d);
  d->ancestor_ = this;
}

void snode::erasedescendent(snode* d) {
  descendent_.erase(std::remove(descendent_.begin(), descendent_.end(), d), descendent_.end());
}

snode* snode::find_root() {
  snode* curr = this;
  while (curr->ancestor_ != nullptr)
    curr = curr->ancestor_;
  return curr;
}

snode* snode::up_n(int n) {
  snode* curr = this;
  for (int i = 0; i < n; ++i) {
    if (curr->ancestor_ == nullptr) throw std::domain_error("Cannot go up here in up_n");
    curr = curr->ancestor_;
  }
  return curr;
}

snode* snode::MROA() {
  snode* curr = this;
  while (!curr->outcross && curr->ancestor_ != nullptr)
    curr = curr->ancestor_;
  return curr;
}

void snode::recursive_peel(const popFreq& pf) {
  outside_valid_ = false;
  p.allocate(pf.alleles(), 0.0);
  if (descendent_.empty()) {
    if (outcross) {
      p.OutcrossLeaf(g, pf);
    } else {
      p.SelfingLeaf(g);
    }
    return;
  }
  descendent_[0]->recursive_peel(pf);
  PeelVector P(descendent_[0]->p);
  for (std::size_t i = 1; i < descendent_.size(); ++i) {
    descendent_[i]->recursive_peel(pf);
    P.multiply(descendent_[i]->p);
  }
  // The tables are rescaled by powers of two, so only a table without a positive entry is zero;
  // the placement weights give incompatible descendants no chance of meeting in one node.
  VARNOW_CHECK(!P.is_zero(0.0), "the descendants of a node at time " + std::to_string(time_) +
                                    " are incompatible at some locus (a peel product of zero)");
  if (ancestor_ != nullptr) {
    if (outcross) {
      p.OutcrossNode(P, pf);
    } else {
      p.SelfingNode(P);
    }
  } else {
    p = P;
  }
}

double snode::lpjoin(double self, const popFreq& pf, const PeelVector& pv) const {
  PeelVector tempp(pv);
  PeelVector tmppb;
  const snode* curr = this;
  const snode* desc = nullptr;
  for (;;) {
    for (const snode* d : curr->descendent_) {
      if (d != desc) tempp.multiply(d->p);
    }
    if (tempp.is_zero(0.0)) return -std::numeric_limits<double>::infinity();
    if (curr->ancestor_ == nullptr) break;
    tmppb = tempp;
    if (curr->outcross) {
      tempp.OutcrossNodeDirect(tmppb, pf);
    } else {
      tempp.SelfingNode(tmppb);
    }
    desc = curr;
    curr = curr->ancestor_;
  }
  return lpsample(self, tempp, pf) - lpsample(self, curr->p, pf);
}

double snode::pjoin(double self, const popFreq& pf, const PeelVector& pv) const {
  return std::exp(lpjoin(self, pf, pv));
}

void snode::fixProbVector() {
  for (snode* curr = this; curr != nullptr; curr = curr->ancestor_) {
    curr->outside_valid_ = false;
    curr->p = curr->descendent_[0]->p;
    for (std::size_t i = 1; i < curr->descendent_.size(); ++i) {
      curr->p.multiply(curr->descendent_[i]->p);
    }
  }
}

void snode::computeOutside(const popFreq& pf) {
  outsideVector O(pf.nloci());
  for (int l = 0; l < pf.nloci(); ++l) {
    O[l].allocate(pf.alleles(l));
    O[l].root(pf[l]);
  }
  outsideDown(O, pf);
  outside_valid_ = true;
  founder_self_ = -1;
}

scaled snode::rootfounder(double self, const popFreq& pf) {
  if (!(self == founder_self_)) {
    founder_ = psamplescaled(self, p, pf);
    founder_self_ = self;
  }
  return founder_;
}

void snode::outsideDown(const outsideVector& O, const popFreq& pf) {
  // O is the functional over this node's genotype. Running products from the left (R) and
  // products from the right (suffix) give, for each descendant, the functional times the
  // messages of its siblings; the full product times O is this node's join table.
  const std::size_t k = descendent_.size();
  bool inner = false;
  for (const snode* d : descendent_)
    inner = inner || !d->descendent_.empty();
  std::vector<PeelVector> suffix;
  if (inner && k > 1) {
    suffix.resize(k);
    suffix[k - 1] = descendent_[k - 1]->p;
    for (std::size_t i = k - 1; i-- > 1;) {
      suffix[i] = descendent_[i]->p;
      suffix[i].multiply(suffix[i + 1]);
    }
  }
  outsideVector R(O);
  outsideVector t;
  for (std::size_t i = 0; i < k; ++i) {
    snode* d = descendent_[i];
    if (!d->descendent_.empty()) {
      t = R;
      if (i + 1 < k) {
        for (std::size_t l = 0; l < t.size(); ++l)
          t[l].multiply(suffix[i + 1].pv[l]);
      }
      outsideVector below(t.size());
      for (std::size_t l = 0; l < t.size(); ++l) {
        if (d->outcross) {
          below[l].transposeOutcross(t[l], pf[static_cast<int>(l)]);
        } else {
          below[l].transposeSelfing(t[l]);
        }
      }
      d->outsideDown(below, pf);
    }
    for (std::size_t l = 0; l < R.size(); ++l)
      R[l].multiply(d->p.pv[l]);
  }
  // The reduced tables of every locus, then the symmetric ones: the joins read the first in
  // full and the second at a few entries.
  std::size_t fsize = 0, ssize = 0;
  for (const outsideLocus& o : R) {
    fsize += outsideLocus::reducedsize(o.alleles());
    ssize += outsideLocus::symmetricsize(o.alleles());
  }
  jt_.resize(fsize + ssize);
  jscale_.resize(R.size());
  double* f = jt_.data();
  double* sym = f + fsize;
  for (std::size_t l = 0; l < R.size(); ++l) {
    const outsideLocus& o = R[l];
    o.jointables(f, sym);
    f += outsideLocus::reducedsize(o.alleles());
    sym += outsideLocus::symmetricsize(o.alleles());
    jscale_[l] = o.scale();
  }
}

void availInfo::print(std::ostream& o, const char* message) const {
  o << message << "  Generation " << generation_ << " which = " << which_ << " "
    << "(" << SH.to_string() << ") "
    << " with selfing history " << SH.to_ulong() << ":   ";
  for (int i = 0; i <= generation_ - 2; ++i) {
    o << (SH[generation_ - 1 - i] ? "O" : "S") << "->";
  }
  o << (SH[0] ? "O" : "S") << "\n";
}
