/*
 * Carries out a move's edits on the forest's own lists and trees. Positions are numbered through
 * an availableMap built from the forest at the moment of the call, so a number or availInfo holds
 * only until the forest changes.
 */
#include "forest/forestedit.h"

#include <algorithm>

#include "forest/availableMap.h"

snode* forestedit::newancestor(int t, snode* d, bool outcross) {
  snode* n = new snode(t, d, outcross);
  f_->available[static_cast<std::size_t>(t) - 1].push_back(n);
  f_->ancestors.push_back(n);
  return n;
}

void forestedit::deleteancestors(const std::vector<snode*>& gone) {
  for (snode* n : gone) {
    std::vector<snode*>& list = f_->available[static_cast<std::size_t>(n->time()) - 1];
    // n must be in the list of its time, since erasing at end() is undefined.
    list.erase(std::find(list.begin(), list.end(), n));
  }
  f_->removeanclist(gone);
  for (snode* n : gone)
    delete n;
}

std::unique_ptr<snode> forestedit::takeoutsample(const popFreq& pf, rng& r) {
  return std::unique_ptr<snode>(f_->takeoutrandomsample(pf, r));
}

availInfo forestedit::takeoutlast(const popFreq& pf) {
  availInfo a;
  snode* rt = f_->remove_last_sample(a);
  if (rt != nullptr) rt->recursive_peel(pf);
  return a;
}

void forestedit::putat(snode* samp, const availInfo& a, const popFreq& pf) {
  f_->insertsample(samp, a)->recursive_peel(pf);
}

availInfo forestedit::position(int pos) const {
  return availableMap(*f_).at(pos);
}

int forestedit::number(const availInfo& a) const {
  return availableMap(*f_).pos(a);
}

void forestedit::placeat(std::unique_ptr<snode> samp, int pos, const popFreq& pf) {
  // Built before the insertion, because pos numbers the positions of the forest without the
  // sample.
  const availableMap am(*f_);
  snode* s = samp.release();
  f_->insertsample(s, am.at(pos));
  s->peelpath(pf);
}
