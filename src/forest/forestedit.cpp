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
    list.erase(std::find(list.begin(), list.end(), n));
  }
  f_->removeanclist(gone);
  for (snode* n : gone)
    delete n;
}

std::unique_ptr<snode> forestedit::takeoutsample(const popFreq& pf, rng& r) {
  return std::unique_ptr<snode>(f_->takeoutrandomsample(pf, r));
}

void forestedit::placeat(std::unique_ptr<snode> samp, int pos, const popFreq& pf) {
  const availableMap am(*f_);
  snode* s = samp.release();
  f_->insertsample(s, am.at(pos));
  s->peelpath(pf);
}
