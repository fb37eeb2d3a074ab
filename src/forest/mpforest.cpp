/*
 * Keeps the forest as lists of nodes: the samples, all ancestors, and the same ancestors by time,
 * where available[t - 1] holds time t and the last list holds the roots. To take a sample out,
 * fixAvailable and swaplast bring its private ancestors and itself to the ends of their lists,
 * then remove_last_sample pops them and records the position held. insertsample rebuilds a lineage
 * from such a record. Other functions score the forest from these lists or number the groups they
 * imply.
 */
#include "forest/mpforest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "forest/nodelists.h"
#include "peel/founder.h"
#include "prob/util.h"

mpforest::mpforest(int T) : available(T > 0 ? T : 0) {}

mpforest::~mpforest() {
  destroy();
}

// Nodes are freed through the two owning lists, not by walking the trees; available only repeats
// pointers held in ancestors, so it is just cleared. With the lists empty, a second call frees
// nothing.
void mpforest::destroy() {
  std::for_each(sample.begin(), sample.end(), DeleteObject());
  std::for_each(ancestors.begin(), ancestors.end(), DeleteObject());
  sample.clear();
  ancestors.clear();
  for (auto& list : available)
    list.clear();
}

// The lineage joins the forest at time g, with new ancestors below it. For g = 3 and which() = 2,
// nodes are made at times 1 and 2, and the second goes under available[2][2]; which() = -1 makes a
// new root at g instead. Callers peel afterwards.
snode* mpforest::insertsample(snode* samp, const availInfo& a) {
  const int g = a.generation();
  samp->set_outcross(a.outcross(0, g));
  snode* prev = samp;
  for (int t = 1; t < g; ++t) {
    snode* node = new snode(t, prev, false);
    if (a.outcross(t, g)) node->set_outcross(true);
    available[t - 1].push_back(node);
    ancestors.push_back(node);
    prev = node;
  }
  if (a.which() == -1) {
    snode* root = new snode(g, prev, false);
    available[g - 1].push_back(root);
    ancestors.push_back(root);
    sample.push_back(samp);
    return root;
  }
  snode* aa = available[g - 1][a.which()];
  aa->add(prev);
  sample.push_back(samp);
  return aa->find_root();
}

// Climbs from the last sample to the first ancestor with another descendant, or to the root. The
// ancestors passed must already be last in their lists (fixAvailable), because they are popped
// without a search. Returns null when the whole tree went with the sample.
snode* mpforest::remove_last_sample(availInfo& AI) {
  snode* curr = sample.back();
  std::vector<snode*> ancs;
  SelfingHistory outcrosses;
  AI.reset();
  snode* result = nullptr;
  for (int i = 0;; ++i) {
    if (i > 0) {
      ancs.push_back(curr);
      available[i - 1].pop_back();
    }
    if (curr->up() == nullptr) {
      AI.generation(i);
      AI.which(-1);
      result = nullptr;
      break;
    }
    outcrosses[i] = curr->outcrossed();
    snode* a = curr->up();
    if (a->ndesc() > 1) {
      a->erasedescendent(curr);
      a->fixProbVector();
      AI.generation(i + 1);
      const std::vector<snode*>& list = available[i];
      AI.which(static_cast<int>(std::find(list.begin(), list.end(), a) - list.begin()));
      result = curr->find_root();
      break;
    }
    curr = a;
  }
  // Statuses were gathered from the sample upwards but are stored from the top down: at generation
  // 3, those of times 0, 1, 2 go to places 2, 1, 0.
  SelfingHistory sh;
  for (int j = 0; j < AI.generation(); ++j)
    sh[j] = outcrosses[AI.generation() - 1 - j];
  AI.SelfHist(sh);
  removeanclist(ancs);
  std::for_each(ancs.begin(), ancs.end(), DeleteObject());
  sample.pop_back();
  return result;
}

void mpforest::fixAvailable(snode* tofix) {
  int i = 0;
  snode* curr = tofix;
  for (;;) {
    snode* a = curr->up();
    // This ancestor survives the removal, and so does everything above it, so their order does not
    // matter.
    if (a->ndesc() > 1) return;
    curr = a;
    std::vector<snode*>& list = available[i];
    if (list.back() != a) std::iter_swap(std::find(list.begin(), list.end(), a), list.end() - 1);
    if (a->up() == nullptr) return;
    ++i;
  }
}

void mpforest::fixAvailable(const std::vector<snode*>& tofix) {
  std::vector<snode*> current(tofix);
  for (int Tim = 0;; ++Tim) {
    // One generation up; lineages that ended at a root drop out.
    std::vector<snode*> next;
    next.reserve(current.size());
    for (snode* c : current) {
      if (c->up() != nullptr) next.push_back(c->up());
    }
    current.swap(next);
    // A node that keeps a descendant outside the group survives the removal.
    std::map<snode*, int> counts;
    // A node appears in current once per descendant that leaves. With three descendants and two
    // leaving, its count is 2, not 3, so it stays and its lineage is followed no further.
    for (snode* c : current) {
      if (c->ndesc() >= 2) ++counts[c];
    }
    for (const auto& entry : counts) {
      if (entry.second != entry.first->ndesc()) {
        current.erase(std::remove(current.begin(), current.end(), entry.first), current.end());
      }
    }
    // The group leaves last member first, so an ancestor shared by two members goes only with the
    // earlier one and must take that member's place in the order.
    keep_first_copy(current);
    if (current.empty()) return;
    matchLast(Tim, current);
  }
}

// Puts lines, in order, in the last n places of the list; they must be distinct and present. Each
// is searched for afresh because earlier swaps move nodes: for A B C D and lines B, A the list
// becomes A C B D, then D C B A.
void mpforest::matchLast(int Tim, const std::vector<snode*>& lines) {
  std::vector<snode*>& L = available[Tim];
  const std::size_t n = lines.size(), m = L.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::iter_swap(std::find(L.begin(), L.end(), lines[i]), L.begin() + (m - n + i));
  }
}

namespace {

// count log p, where no event at all has probability one whatever p is.
double statusterm(int count, double logp) {
  // With self = 1, log(1 - self) is minus infinity, and zero times that would be NaN.
  return count > 0 ? count * logp : 0.0;
}

}  // namespace

double mpforest::lpselfing(double self) const {
  const double logself = std::log(self), log1ms = std::log(1 - self);
  int nout = 0;
  for (const snode* s : sample)
    nout += s->outcrossed() ? 1 : 0;
  double lp = statusterm(nsamples() - nout, logself) + statusterm(nout, log1ms);
  // Stops before the last list: a root has no parent, so its status carries no factor.
  for (int i = 0; i + 1 < getT(); ++i) {
    nout = 0;
    for (const snode* s : available[i])
      nout += s->outcrossed() ? 1 : 0;
    const int k = static_cast<int>(available[i].size());
    lp = lp + statusterm(k - nout, logself) + statusterm(nout, log1ms);
  }
  return lp;
}

double mpforest::lprobtrees(double s, double N, int T) const {
  const double useN = std::floor(N + 0.5);
  const double lNfac = varnow::lgamma(useN + 1);
  double nprev = nsamples();
  double lp = 0;
  for (int i = 0; i < T && i < getT(); ++i) {
    const double k = static_cast<double>(available[i].size());
    // k distinct parents cannot be chosen among fewer individuals.
    if (useN < k) return -std::numeric_limits<double>::infinity();
    // Adds log(N! / (N - k)! / N^nprev). For N = 10 and three lineages with two parents this is
    // log(10 * 9 / 1000).
    lp = lp + ((lNfac - varnow::lgamma(useN - k + 1)) - nprev * std::log(useN));
    nprev = k;
  }
  return lp + lpselfing(s);
}

int mpforest::whichavailable(const snode* a, int gen) const {
  const std::vector<snode*>& list = available[gen];
  auto found = std::find(list.begin(), list.end(), a);
  if (found == list.end()) throw std::domain_error("This is not available in whichavailable");
  return static_cast<int>(found - list.begin());
}

// Groups are numbered from 1 by place in the list, so reordering that list renumbers them. Labels
// index the result, so each must lie in 1 ... nsamples().
std::vector<int> mpforest::partition(int gen) const {
  if (gen == -1) gen = getT() - 1;
  std::vector<int> pt(nsamples(), 0);
  for (snode* s : sample)
    pt[s->label() - 1] = whichavailable(s->up_n(gen + 1), gen) + 1;
  return pt;
}

std::vector<int> mpforest::partitionMROA() const {
  std::vector<int> pt(nsamples(), 0);
  std::map<snode*, int> part;
  int count = 0;
  for (snode* s : sample) {
    snode* mroa = s->MROA();
    auto found = part.find(mroa);
    // Numbers follow first appearance in the current sample order.
    if (found == part.end()) found = part.emplace(mroa, ++count).first;
    pt[s->label() - 1] = found->second;
  }
  return pt;
}

std::vector<double> mpforest::calculateP(const genotype& g, double self, double N, int T,
                                         const popFreq& pf) {
  return placement_.calculate(available, g, self, N, T, pf);
}

std::vector<double> mpforest::calculateP_direct(const genotype& g, double self, double N, int T,
                                                const popFreq& pf) const {
  return placementWeights::direct(available, g, self, N, T, pf);
}

// Without repeel the roots' stored tables are used as they are, so they must be current.
double mpforest::peel(double self, const popFreq& pf, bool repeel) {
  double lp = 0;
  if (available.empty() || available.back().empty()) return 0;
  for (snode* root : available.back()) {
    if (repeel) root->recursive_peel(pf);
    lp = lp + lpsample(self, root->peel(), pf);
  }
  return lp;
}

bool mpforest::repeellocus(int l, const popFreq& pf, keptlocus* kept, bool missingonly) {
  if (kept != nullptr) kept->clear();
  if (available.empty()) return true;
  for (snode* root : available.back()) {
    // A failure stops here, with earlier trees already done and later ones untouched.
    if (!root->repeellocus(l, pf, kept, missingonly)) return false;
  }
  return true;
}

void mpforest::swaplast(int i) {
  std::swap(sample[i], sample.back());
}

void mpforest::reorder(rng& r) {
  permute(sample, r);
}

// Compares pointers only and frees nothing, so callers delete the nodes afterwards.
void mpforest::removeanclist(const std::vector<snode*>& ancs) {
  if (ancs.empty()) return;
  ancestors.erase(std::remove_if(ancestors.begin(), ancestors.end(),
                                 [&ancs](const snode* a) {
                                   return std::find(ancs.begin(), ancs.end(), a) != ancs.end();
                                 }),
                  ancestors.end());
}

std::vector<int> mpforest::counts() const {
  std::vector<int> k(available.size() + 1);
  k[0] = nsamples();
  for (std::size_t t = 0; t < available.size(); ++t)
    k[t + 1] = static_cast<int>(available[t].size());
  return k;
}
