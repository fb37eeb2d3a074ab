// The chain's reversible-jump updates for a point mass at 0 in a prior (zero(w, PRIOR)): between
// s = 0 and s > 0 together with the selfing statuses, and between a locus's null allele frequency
// 0 and above it (chain/nullalleles.cpp). docs/zero.md derives their acceptance ratios.
//
// Both propose the value above 0 from the reflected normal q = reflectedpdf(., step) and leave it
// with probability q(v) / q(0), which is largest (1) at 0: the jump back is tried where the jump
// from 0 lands, and the two selection probabilities leave q(0) alone in the ratio.
#include <algorithm>
#include <cmath>
#include <vector>

#include "chain/chain.h"
#include "peel/founder.h"

int chain::walksofs(int times) const {
  if (zero_ == nullptr) return times;
  return s == 0 || zero_->component().isconstant() ? 0 : times;
}

namespace {

// The tables of the trees whose statuses a move changed, made again from the changed nodes up
// to their roots (the youngest first), and what putting them back needs.
class statuschange {
 public:
  // False when a tree has become impossible (its tables are then partly made again).
  bool retable(const std::vector<snode*>& changed, const popFreq& pf) {
    path_.clear();
    for (snode* n : changed) {
      for (snode* a = n; a != nullptr; a = a->up())
        path_.push_back(a);
    }
    std::sort(path_.begin(), path_.end(), [](const snode* a, const snode* b) {
      return a->time() != b->time() ? a->time() < b->time() : a < b;
    });
    path_.erase(std::unique(path_.begin(), path_.end()), path_.end());
    roots_.clear();
    valid_.clear();
    for (snode* a : path_) {
      if (a->up() != nullptr) continue;
      roots_.push_back(a);
      valid_.push_back(a->outsideValid());
    }
    kept_.resize(path_.size());
    for (done_ = 0; done_ < path_.size(); ++done_) {
      kept_[done_] = path_[done_]->peel();
      if (!path_[done_]->retable(pf)) return false;
    }
    return true;
  }
  // Puts back every table retable replaced (the statuses are the caller's).
  void undo() {
    for (std::size_t j = 0; j < done_; ++j)
      path_[j]->swaptable(kept_[j]);
    for (std::size_t j = 0; j < roots_.size(); ++j)
      roots_[j]->outsideValid(valid_[j]);
  }

 private:
  std::vector<snode*> path_, roots_;
  std::vector<PeelVector> kept_;
  std::vector<bool> valid_;  // the roots' outside tables were current
  std::size_t done_ = 0;
};

}  // namespace

zerojumps chain::metro_s_zero(int times, double step) {
  zerojumps out;
  if (zero_ == nullptr) return out;
  const ctsdistribution& above = zero_->component();
  const auto* fixed = dynamic_cast<const Constant*>(&above);
  const double lw = std::log(zero_->weight()), l1w = std::log1p(-zero_->weight());
  // A fixed value above 0 is proposed with probability 1, and always jumped back from.
  const double q0 = fixed != nullptr ? 1.0 : reflectedpdf(0, step);
  const std::vector<snode*> nodes = flipnodes(*x, flipset::all);
  std::vector<snode*> flipped;
  statuschange change;
  for (int i = 0; i < times; ++i) {
    const bool birth = s == 0;
    double sprime = 0, lratio = 0;
    flipped.clear();
    if (birth) {
      sprime = fixed != nullptr ? fixed->value() : reflect01(step * r.normal());
      ++out.tried;
      const double labove = above.log_pdf(sprime);
      if (!(sprime > 0 && sprime < 1) || !(labove > -HUGE_VAL)) continue;
      // Each node becomes selfed with probability s': the statuses' prior under s', which
      // cancels with it in the ratio.
      for (snode* n : nodes) {
        if (r() < sprime) flipped.push_back(n);
      }
      lratio = l1w + labove - lw - std::log(q0);
    } else {
      if (fixed == nullptr && !(r() < reflectedpdf(s, step) / q0)) continue;
      ++out.tried;
      for (snode* n : nodes) {
        if (!n->outcrossed()) flipped.push_back(n);
      }
      lratio = lw + std::log(q0) - l1w - above.log_pdf(s);
    }
    const double before = x->peel(s, pf, false);
    for (snode* n : flipped)
      n->set_outcross(!birth);
    double delta = -HUGE_VAL;
    if (change.retable(flipped, pf)) delta = x->peel(sprime, pf, false) - before + lratio;
    if (accept(delta)) {
      s = sprime;
      ++out.accepted;
      continue;
    }
    for (snode* n : flipped)
      n->set_outcross(birth);
    change.undo();
  }
  return out;
}
