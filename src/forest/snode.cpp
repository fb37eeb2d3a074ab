/*
 * Carries peel tables up the trees and placement information back down them. Going up, a node's
 * table is the product of its descendants' stored tables put through the transition of its status,
 * so the descendants have to be current first. Going down, computeOutside starts a functional at
 * the root, and outsideDown passes it on to the inner nodes, which combine it with their
 * descendants' tables into join tables. Flags on the root record whether the join tables still
 * match the peel tables. One-locus changes narrow that state to the stale loci and can be undone
 * through keptlocus.
 */
#include "forest/snode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/errors.h"
#include "peel/founder.h"
#include "peel/observation.h"

snode::snode(const genotype& gg, int l) : time_(0), label_(l), outcross(false), g(gg) {}

// Any earlier ancestor of d still lists d afterwards, so a caller that moves d has to erase it
// there. No tables are made here; the node needs a peel before they are read.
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

std::vector<Peel>& snode::productscratch(int nloci) {
  static thread_local std::vector<Peel> product;
  // Grows but does not shrink, and entries keep earlier products, so a locus has to be written
  // before it is read.
  if (product.size() < static_cast<std::size_t>(nloci)) product.resize(nloci);
  return product;
}

bool snode::peelstep(const popFreq& pf, int lo, int hi) {
  if (descendent_.empty()) {
    // The one-locus branch writes straight into p.pv[l], so the leaf's table vector must already
    // reach l.
    if (lo == 0 && hi == pf.nloci()) {
      leaftables(p, g, outcross, pf);
    } else {
      for (int l = lo; l < hi; ++l)
        leaftable(p.pv[l], g, l, outcross, pf);
    }
    return true;
  }
  std::vector<Peel>& P = productscratch(pf.nloci());
  for (int l = lo; l < hi; ++l) {
    P[l] = descendent_[0]->p.pv[l];
    for (std::size_t i = 1; i < descendent_.size(); ++i)
      P[l].multiply(descendent_[i]->p.pv[l]);
  }
  // The tables are rescaled by powers of two, so only a table without a positive entry is zero.
  for (int l = lo; l < hi; ++l) {
    // The loci of the range are all tested before p is touched; that is what lets false mean that
    // the old tables still stand.
    if (P[l].is_zero(0.0)) return false;
  }
  p.pv.resize(pf.nloci());
  for (int l = lo; l < hi; ++l) {
    // The root test comes before the status test, so a root's own status has no effect on its
    // tables.
    if (ancestor_ == nullptr) {
      p.pv[l] = P[l];
    } else if (outcross) {
      p.pv[l].OutcrossNode(P[l], pf[l]);
    } else {
      p.pv[l].SelfingNode(P[l]);
    }
  }
  return true;
}

void snode::peelchecked(const popFreq& pf, int lo, int hi) {
  // The placement weights give incompatible descendants no chance of meeting in one node.
  VARNOW_CHECK(peelstep(pf, lo, hi),
               "the descendants of a node at time " + std::to_string(time_) +
                   " are incompatible at " +
                   (hi - lo == 1 ? "locus " + std::to_string(lo + 1) : std::string("some locus")) +
                   " (a peel product of zero)");
}

void snode::recursive_peel(const popFreq& pf) {
  outside_valid_ = false;
  outside_partial_ = false;
  for (snode* d : descendent_)
    d->recursive_peel(pf);
  peelchecked(pf, 0, pf.nloci());
}

snode* snode::peelpath(const popFreq& pf) {
  snode* curr = this;
  for (;;) {
    curr->outside_valid_ = false;
    curr->outside_partial_ = false;
    curr->peelchecked(pf, 0, pf.nloci());
    if (curr->ancestor_ == nullptr) return curr;
    curr = curr->ancestor_;
  }
}

snode::locuspeel snode::repeellocusbelow(int l, const popFreq& pf, keptlocus* kept,
                                         bool missingonly) {
  bool changed = false;
  for (snode* d : descendent_) {
    const locuspeel below = d->repeellocusbelow(l, pf, kept, missingonly);
    if (below == locuspeel::impossible) return below;
    changed = below == locuspeel::changed || changed;
  }
  // With missingonly, a leaf that does not read the missing rate at l counts as unchanged. An
  // ancestor is peeled again as soon as one of its descendants changed.
  if (descendent_.empty()) changed = !missingonly || readsmissingrate(g, l);
  if (!changed) return locuspeel::unchanged;
  if (kept != nullptr) {
    if (kept->count == kept->tables.size()) {
      kept->tables.emplace_back();
      kept->nodes.push_back(nullptr);
      kept->outside.emplace_back();
    }
    kept->nodes[kept->count] = this;
    // Has to be recorded before invalidateOutside below alters the flags, or restorelocus would
    // put back the invalidated state.
    kept->outside[kept->count] = {outside_valid_, outside_partial_, outside_stale_};
    // The old table goes into kept; the one coming out of it is only storage to be written.
    std::swap(p.pv[l], kept->tables[kept->count++]);
  }
  invalidateOutside(l, pf.nloci());
  // When this is impossible and kept was given, p.pv[l] holds leftover storage from the swap, so
  // the node is unusable at l until restorelocus runs.
  return peelstep(pf, l, l + 1) ? locuspeel::changed : locuspeel::impossible;
}

bool snode::repeellocus(int l, const popFreq& pf, keptlocus* kept, bool missingonly) {
  return repeellocusbelow(l, pf, kept, missingonly) != locuspeel::impossible;
}

bool snode::retable(const popFreq& pf) {
  if (!peelstep(pf, 0, pf.nloci())) return false;
  outside_valid_ = false;
  outside_partial_ = false;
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

// Follows the new message from this node to the root without changing a stored table. At each node
// it multiplies in the descendants other than the one it came from (at the first node, all of
// them), then applies that node's transition. The result is the root's reduction with the new
// lineage minus the reduction of the root's stored table.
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
    // The transition reads its input while writing tempp, so the product is copied first.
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
    // Reads the first descendant untested, so each node on the path must have one left. The bare
    // product is stored, without the transition peelstep applies, hence the need for a later peel.
    curr->p = curr->descendent_[0]->p;
    for (std::size_t i = 1; i < curr->descendent_.size(); ++i) {
      curr->p.multiply(curr->descendent_[i]->p);
    }
  }
}

namespace {

void sizelevel(outside::level& W, std::size_t size, std::size_t slots) {
  W.R.resize(size);
  W.t.resize(size);
  W.below.resize(size);
  W.Rscale.resize(slots);
  W.tscale.resize(slots);
  W.belowscale.resize(slots);
}

}  // namespace

void snode::computeOutside(const popFreq& pf, outside::workspace& w) {
  // After one-locus re-peels of a tree whose tables were current, only those loci are made again.
  w.loci.clear();
  // A locus's index in w.loci is its slot; the working arrays are laid out by slot, not by locus.
  for (int l = 0; l < pf.nloci(); ++l) {
    if (!outside_partial_ || outside_stale_[l]) w.loci.push_back(l);
  }
  const std::size_t slots = w.loci.size();
  w.offset.resize(slots);
  w.size = 0;
  for (std::size_t i = 0; i < slots; ++i) {
    w.offset[i] = w.size;
    w.size += outside::pairsize(pf.alleles(w.loci[i]));
  }
  {
    // Join tables are laid out over all loci even when few are remade, so a partial pass writes
    // where the full pass did. With reduced sizes 2 and 3 and pair sizes 3 and 6, the reduced
    // parts start at 0 and 2, the pair parts at 5 and 8, and jointsize is 14.
    std::vector<std::size_t> reduced(pf.nloci()), pair(pf.nloci());
    std::size_t size = 0;
    for (int l = 0; l < pf.nloci(); ++l) {
      reduced[l] = size;
      size += outside::reducedsize(pf.alleles(l));
    }
    for (int l = 0; l < pf.nloci(); ++l) {
      pair[l] = size;
      size += outside::pairsize(pf.alleles(l));
    }
    w.jointsize = size;
    w.reducedoffset.resize(slots);
    w.pairoffset.resize(slots);
    for (std::size_t i = 0; i < slots; ++i) {
      w.reducedoffset[i] = reduced[w.loci[i]];
      w.pairoffset[i] = pair[w.loci[i]];
    }
  }
  // One level per depth, sized before the descent because outsideDown holds a reference into
  // w.levels while it recurses.
  if (w.levels.size() < static_cast<std::size_t>(time_) + 1) w.levels.resize(time_ + 1);
  for (outside::level& W : w.levels)
    sizelevel(W, w.size, slots);
  w.O.resize(w.size);
  w.Oscale.resize(slots);
  for (std::size_t i = 0; i < slots; ++i) {
    const int l = w.loci[i];
    outside::root(w.O.data() + w.offset[i], pf.alleles(l), pf[l], &w.Oscale[i]);
  }
  outsideDown(w.O.data(), w.Oscale.data(), pf, 0, outside_partial_, w);
  outside_valid_ = true;
  outside_partial_ = false;
  outside_stale_.clear();
  // Forgets the kept founder probability, which belonged to the root's earlier tables.
  founder_self_ = -1;
}

void snode::invalidateOutside(int l, int nloci) {
  if (ancestor_ == nullptr && (outside_valid_ || outside_partial_)) {
    // Coming from fully current tables the marks start clean; otherwise they add up, so re-peels
    // of loci 2 and 5 leave both marked. A root with neither flag set stays wholly out of date.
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

void snode::outsideDown(const double* O, const int* Oscale, const popFreq& pf, int depth, bool some,
                        outside::workspace& w) {
  // O is the functional over this node's genotype, slot by slot (outside::workspace). Running
  // products from the left (R) and products from the right (suffix) give, for each descendant, the
  // functional times the messages of its siblings; the full product times O is this node's join
  // table, made in place.
  outside::level& W = w.levels[depth];
  const std::size_t slots = w.loci.size();
  const std::size_t k = descendent_.size();
  // Suffix products serve the functionals handed to inner descendants; if all descendants are
  // leaves, none are needed.
  bool inner = false;
  for (const snode* d : descendent_)
    inner = inner || !d->descendent_.empty();
  // suffix[i][j]: the product of the messages of descendants i ... k - 1 at slot j.
  if (inner && k > 1) {
    if (W.suffix.size() < k) W.suffix.resize(k);
    // Runs from k - 1 down to 1. Descendant i uses suffix[i + 1], so suffix[0] is not needed.
    for (std::size_t i = k; i-- > 1;) {
      W.suffix[i].resize(slots);
      for (std::size_t j = 0; j < slots; ++j) {
        W.suffix[i][j] = descendent_[i]->p.pv[w.loci[j]];
        if (i + 1 < k) W.suffix[i][j].multiply(W.suffix[i + 1][j]);
      }
    }
  }
  // The join tables: the reduced ones of every locus, then the functionals (with some loci only,
  // the other loci's parts are kept).
  if (!some) {
    jt_.resize(w.jointsize);
    jscale_.resize(pf.nloci());
  }
  // R, the functional times the messages of the descendants before i: O itself at first, the
  // join table after the last.
  const double* R = O;
  const int* Rscale = Oscale;
  for (std::size_t i = 0; i < k; ++i) {
    snode* d = descendent_[i];
    if (!d->descendent_.empty()) {
      const double* t = R;
      const int* tscale = Rscale;
      // With three descendants, the middle one gets O times message 0 (in R) times suffix[2]. The
      // last has no siblings to its right, so R serves as it is.
      if (i + 1 < k) {
        for (std::size_t j = 0; j < slots; ++j) {
          outside::multiply(W.t.data() + w.offset[j], R + w.offset[j], Rscale[j],
                            W.suffix[i + 1][j], &W.tscale[j]);
        }
        t = W.t.data();
        tscale = W.tscale.data();
      }
      for (std::size_t j = 0; j < slots; ++j) {
        const int l = w.loci[j];
        if (d->outcross) {
          outside::transposeOutcross(W.below.data() + w.offset[j], t + w.offset[j], pf.alleles(l),
                                     tscale[j], pf[l], &W.belowscale[j]);
        } else {
          outside::transposeSelfing(W.below.data() + w.offset[j], t + w.offset[j], pf.alleles(l),
                                    tscale[j], &W.belowscale[j]);
        }
      }
      // The recursion writes to deeper levels, so this level's R and suffix survive it, and below
      // can be reused for the next descendant.
      d->outsideDown(W.below.data(), W.belowscale.data(), pf, depth + 1, some, w);
    }
    if (i + 1 < k) {
      for (std::size_t j = 0; j < slots; ++j) {
        outside::multiply(W.R.data() + w.offset[j], R + w.offset[j], Rscale[j], d->p.pv[w.loci[j]],
                          &W.Rscale[j]);
      }
      R = W.R.data();
      Rscale = W.Rscale.data();
    } else {
      for (std::size_t j = 0; j < slots; ++j) {
        const int l = w.loci[j];
        double* pair = jt_.data() + w.pairoffset[j];
        outside::multiplyreduce(pair, R + w.offset[j], Rscale[j], d->p.pv[l], &jscale_[l],
                                jt_.data() + w.reducedoffset[j]);
      }
    }
  }
}

void availInfo::print(std::ostream& o, const char* message) const {
  o << message << "  Generation " << generation_ << " which = " << which_ << " "
    << "(" << SH.to_string() << ") "
    << " with selfing history " << SH.to_ulong() << ":   ";
  // Prints from time 0 to older times, the reverse of bit order: generation 3 with history 4 gives
  // O->S->S.
  for (int i = 0; i <= generation_ - 2; ++i) {
    o << (SH[generation_ - 1 - i] ? "O" : "S") << "->";
  }
  o << (SH[0] ? "O" : "S") << "\n";
}
