/*
 * Tests a whole forest for consistency and returns the first problem found as text, or an empty
 * string when there is none. The per-time lists are checked first, then that the ancestor list
 * holds the same nodes, then the links of these nodes and of the samples, and last the labels.
 * Nothing in the forest is changed.
 */
#include "forest/forestcheck.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "forest/mpforest.h"

namespace {

std::string describe(const snode* n) {
  std::ostringstream s;
  s << "node at time " << n->time() << " (label " << n->label() << ")";
  return s.str();
}

// Checks the links of one node to its ancestor and descendants.
std::string checklinks(const snode* n, int T) {
  if (n->time() < T) {
    const snode* a = n->up();
    if (a == nullptr) return describe(n) + " below T has no ancestor";
    if (a->time() != n->time() + 1) return describe(n) + " has an ancestor at the wrong time";
    // Exactly one entry is required, so both a missing link and a doubled one are caught; the loop
    // below checks the opposite direction.
    if (std::count(a->descendents().begin(), a->descendents().end(), n) != 1) {
      return describe(n) + " is not listed once among its ancestor's descendants";
    }
  } else if (n->up() != nullptr) {
    return describe(n) + " at time T has an ancestor";
  }
  for (const snode* d : n->descendents()) {
    if (d->up() != n) return describe(n) + " lists a descendant whose ancestor is another node";
  }
  if (n->time() > 0 && n->ndesc() == 0) return describe(n) + " has no descendant";
  return std::string();
}

}  // namespace

std::string checkforest(const mpforest& f) {
  const int T = f.getT();
  std::map<const snode*, int> listed;  // node -> time of the list it is in
  for (int t = 1; t <= T; ++t) {
    for (const snode* n : f.nodesat(t)) {
      if (!listed.emplace(n, t).second) return describe(n) + " is listed twice";
      if (n->time() != t) return describe(n) + " is in the list of time " + std::to_string(t);
    }
    // Each node above time 0 needs a descendant of its own one step earlier, so going back in time
    // the lists can shrink or stay level but not grow.
    if (t > 1 && f.nleft(t - 1) > f.nleft(t - 2)) {
      return "more nodes at time " + std::to_string(t) + " than at time " + std::to_string(t - 1);
    }
  }
  if (T > 0 && f.nleft(0) > f.nsamples()) return "more nodes at time 1 than samples";
  std::set<const snode*> ancs;
  for (const snode* a : f.ancestorlist()) {
    if (!ancs.insert(a).second) return describe(a) + " is twice in the ancestor list";
    if (listed.find(a) == listed.end()) return describe(a) + " is in no list of its time";
  }
  // The loop above showed that each ancestor is listed and none is repeated, so equal sizes mean
  // equal sets.
  if (ancs.size() != listed.size()) return "a listed node is missing from the ancestor list";
  for (const snode* a : f.ancestorlist()) {
    const std::string problem = checklinks(a, T);
    if (!problem.empty()) return problem;
  }
  std::vector<int> labels;
  for (const snode* s : f.samples()) {
    if (s->time() != 0) return describe(s) + " is a sample away from time 0";
    if (s->ndesc() != 0) return describe(s) + " is a sample with descendants";
    const std::string problem = checklinks(s, T);
    if (!problem.empty()) return problem;
    labels.push_back(s->label());
  }
  std::sort(labels.begin(), labels.end());
  // After sorting, label i + 1 must stand at index i: labels 1, 3, 3 fail at index 1, where 3
  // stands instead of 2.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] != static_cast<int>(i) + 1) return "the sample labels are not 1 ... n once each";
  }
  return std::string();
}
