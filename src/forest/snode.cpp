#include "forest/snode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "peel/sampSelfingGenotypes.h"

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
  // The tables are rescaled by powers of two, so only a table without a positive entry is zero.
  if (P.is_zero(0.0)) {
    std::cerr << "Should never be zero here" << std::endl;
    std::exit(1);
  }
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
      tempp.OutcrossNode(tmppb, pf);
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
    curr->p = curr->descendent_[0]->p;
    for (std::size_t i = 1; i < curr->descendent_.size(); ++i) {
      curr->p.multiply(curr->descendent_[i]->p);
    }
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
