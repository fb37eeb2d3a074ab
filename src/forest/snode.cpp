#include "forest/snode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "peel/founder.h"
#include "peel/observation.h"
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
  outside_partial_ = false;
  if (descendent_.empty()) return leaftables(p, g, outcross, pf);
  p.allocate(pf.alleles(), 0.0);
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

bool snode::recursive_peel_locus(int l, const popFreq& pf, keptlocus* kept, bool missingonly) {
  bool changed = false;
  for (snode* d : descendent_)
    changed = d->recursive_peel_locus(l, pf, kept, missingonly) || changed;
  if (descendent_.empty()) changed = !missingonly || readsmissingrate(g, l);
  if (!changed) return false;
  Peel& t = p.pv[l];
  if (kept != nullptr) {
    if (kept->count == kept->tables.size()) {
      kept->tables.emplace_back();
      kept->nodes.push_back(nullptr);
      kept->outside.emplace_back();
    }
    kept->nodes[kept->count] = this;
    kept->outside[kept->count] = {outside_valid_, outside_partial_, outside_stale_};
    std::swap(t, kept->tables[kept->count++]);
  }
  invalidateOutside(l, pf.nloci());
  if (descendent_.empty()) {
    leaftable(t, g, l, outcross, pf);
    return true;
  }
  static thread_local Peel P;
  P = descendent_[0]->p.pv[l];
  for (std::size_t i = 1; i < descendent_.size(); ++i)
    P.multiply(descendent_[i]->p.pv[l]);
  VARNOW_CHECK(!P.is_zero(0.0), "the descendants of a node at time " + std::to_string(time_) +
                                    " are incompatible at locus " + std::to_string(l + 1) +
                                    " (a peel product of zero)");
  if (ancestor_ == nullptr) {
    t = P;
  } else if (outcross) {
    t.OutcrossNode(P, pf[l]);
  } else {
    t.SelfingNode(P);
  }
  return true;
}

void restorelocus(keptlocus& kept, int l) {
  // The outside tables were not made again in between: with the old tables back they are as
  // current as they were.
  for (std::size_t i = 0; i < kept.count; ++i) {
    snode* n = kept.nodes[i];
    std::swap(n->p.pv[l], kept.tables[i]);
    const keptlocus::outsidestate& o = kept.outside[i];
    n->outside_valid_ = o.valid;
    n->outside_partial_ = o.partial;
    n->outside_stale_ = o.stale;
  }
  kept.clear();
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
    curr->outside_partial_ = false;
    curr->p = curr->descendent_[0]->p;
    for (std::size_t i = 1; i < curr->descendent_.size(); ++i) {
      curr->p.multiply(curr->descendent_[i]->p);
    }
  }
}

void snode::computeOutside(const popFreq& pf) {
  // After one-locus re-peels of a tree whose tables were current, only those loci are made again.
  std::vector<int> loci;
  if (outside_partial_) {
    for (int l = 0; l < pf.nloci(); ++l) {
      if (outside_stale_[l]) loci.push_back(l);
    }
  }
  const bool some = outside_partial_;
  const int count = some ? static_cast<int>(loci.size()) : pf.nloci();
  outsideVector O(count);
  for (int i = 0; i < count; ++i) {
    const int l = some ? loci[i] : i;
    O[i].allocate(pf.alleles(l));
    O[i].root(pf[l]);
  }
  outsideDown(O, pf, some ? &loci : nullptr);
  outside_valid_ = true;
  outside_partial_ = false;
  outside_stale_.clear();
  founder_self_ = -1;
}

void snode::invalidateOutside(int l, int nloci) {
  if (ancestor_ == nullptr && (outside_valid_ || outside_partial_)) {
    if (!outside_partial_) outside_stale_.assign(nloci, 0);
    outside_partial_ = true;
    outside_stale_[l] = 1;
  }
  outside_valid_ = false;
}

scaled snode::rootfounder(double self, const popFreq& pf) {
  if (!(self == founder_self_)) {
    founder_ = psamplescaled(self, p, pf);
    founder_self_ = self;
  }
  return founder_;
}

void snode::outsideDown(const outsideVector& O, const popFreq& pf, const std::vector<int>* loci) {
  // O is the functional over this node's genotype (O[i] of locus loci[i], or of locus i without
  // loci). Running products from the left (R) and products from the right (suffix) give, for
  // each descendant, the functional times the messages of its siblings; the full product times O
  // is this node's join table.
  auto locus = [loci](std::size_t i) {
    return loci != nullptr ? static_cast<std::size_t>((*loci)[i]) : i;
  };
  const std::size_t k = descendent_.size();
  bool inner = false;
  for (const snode* d : descendent_)
    inner = inner || !d->descendent_.empty();
  // suffix[i][j]: the product of the messages of descendants i ... k - 1 at the j-th locus of O.
  std::vector<std::vector<Peel>> suffix;
  if (inner && k > 1) {
    suffix.resize(k);
    for (std::size_t i = k; i-- > 1;) {
      suffix[i].resize(O.size());
      for (std::size_t j = 0; j < O.size(); ++j) {
        suffix[i][j] = descendent_[i]->p.pv[locus(j)];
        if (i + 1 < k) suffix[i][j].multiply(suffix[i + 1][j]);
      }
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
          t[l].multiply(suffix[i + 1][l]);
      }
      outsideVector below(t.size());
      for (std::size_t l = 0; l < t.size(); ++l) {
        if (d->outcross) {
          below[l].transposeOutcross(t[l], pf[static_cast<int>(locus(l))]);
        } else {
          below[l].transposeSelfing(t[l]);
        }
      }
      d->outsideDown(below, pf, loci);
    }
    for (std::size_t l = 0; l < R.size(); ++l)
      R[l].multiply(d->p.pv[locus(l)]);
  }
  // The reduced tables of every locus, then the symmetric ones: the joins read the first in
  // full and the second at a few entries. With loci, the other loci's parts are kept.
  if (loci != nullptr) {
    std::size_t fsize = 0;
    std::vector<std::size_t> foff(pf.nloci()), soff(pf.nloci());
    for (int l = 0; l < pf.nloci(); ++l) {
      foff[l] = fsize;
      fsize += outsideLocus::reducedsize(pf.alleles(l));
    }
    std::size_t ssize = fsize;
    for (int l = 0; l < pf.nloci(); ++l) {
      soff[l] = ssize;
      ssize += outsideLocus::symmetricsize(pf.alleles(l));
    }
    for (std::size_t i = 0; i < R.size(); ++i) {
      const std::size_t l = locus(i);
      R[i].jointables(jt_.data() + foff[l], jt_.data() + soff[l]);
      jscale_[l] = R[i].scale();
    }
    return;
  }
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
