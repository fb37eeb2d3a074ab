/*
 * Checks a forest in two ways and rebuilds the tables of a tree in place. The structural check
 * goes through the lists by time first, then the ancestor list, then the links of each node and
 * the samples, and stops at the first problem. The table check recomputes each tree from its
 * leaves into separate storage and compares on the way up, while the rebuild takes the same
 * bottom-up order but writes into the nodes themselves.
 */
#include "forest/forestcheck.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "forest/mpforest.h"
#include "peel/observation.h"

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
    // A count of one rules out both a missing link and a doubled one, which would multiply the
    // same tables in twice.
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
    // List index t - 1 holds time t. Each node there needs a descendant of its own one generation
    // down, so the lists can only shrink going back in time.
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
  // The ancestors are distinct and all listed by now, so equal sizes mean equal sets.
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
  // Once sorted, a gap or a repeat shows as a mismatch: labels 1, 2, 2 fail at i = 2, where 3 is
  // due.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] != static_cast<int>(i) + 1) return "the sample labels are not 1 ... n once each";
  }
  return std::string();
}

namespace {

// The largest difference between two tables of one locus, relative to the largest entry of
// `fresh`, with each table's scale applied (a difference of scales is exact in powers of two).
double tabledifference(const Peel& stored, const Peel& fresh) {
  if (stored.alleles() != fresh.alleles()) return INFINITY;
  const int A = fresh.alleles();
  double largest = 0, diff = 0;
  for (int i = 0; i < A; ++i) {
    for (int j = i; j < A; ++j) {
      largest = std::max(largest, std::fabs(fresh.at(i, j)));
      // Brings the stored entry to the scale of fresh: 0.5 at scale 3 against scale 2 becomes 0.5
      // * 2 = 1.
      const double s = std::ldexp(stored.at(i, j), stored.scale() - fresh.scale());
      diff = std::max(diff, std::fabs(s - fresh.at(i, j)));
    }
  }
  // Two tables of zeros agree, and this return keeps them from the division. A nonzero entry
  // against a fresh table of zeros has no relative size and counts as infinitely far off.
  if (diff == 0) return 0;
  return largest > 0 ? diff / largest : INFINITY;
}

// The tables of n as a full re-peel makes them, into out; compares n's stored tables and those of
// every node below it with them and returns the first difference beyond tolerance.
std::string freshtables(const snode* n, const popFreq& pf, double tolerance, PeelVector& out) {
  out.allocate(pf.alleles(), 0.0);
  if (n->ndesc() == 0) {
    leaftables(out, n->geno(), n->outcrossed(), pf);
  } else {
    PeelVector P, child;
    for (int i = 0; i < n->ndesc(); ++i) {
      // The descendants are compared before n, and n is built from their fresh tables rather than
      // the stored ones. A wrong table is therefore reported at the node where it arises, not at
      // an ancestor.
      const std::string problem = freshtables(n->desc(i), pf, tolerance, child);
      if (!problem.empty()) return problem;
      // The first descendant's tables start the product, so P needs no initial table of ones.
      if (i == 0) {
        P = child;
      } else {
        P.multiply(child);
      }
    }
    // A root has no transition to an older generation, so its tables are the bare product.
    if (n->up() == nullptr) {
      out = std::move(P);
    } else if (n->outcrossed()) {
      out.OutcrossNode(P, pf);
    } else {
      out.SelfingNode(P);
    }
  }
  if (n->peel().nloci() != out.nloci())
    return describe(n) + " has tables of another number of loci";
  for (int l = 0; l < out.nloci(); ++l) {
    const std::size_t ul = static_cast<std::size_t>(l);
    const double d = tabledifference(n->peel().pv[ul], out.pv[ul]);
    // Written as a negation so that a NaN, as infinity over infinity gives, is reported too.
    if (!(d <= tolerance)) {
      std::ostringstream s;
      s << describe(n) << ": the stored table of locus " << l
        << " differs from a full re-peel's by " << d << " of its largest entry";
      return s.str();
    }
  }
  return std::string();
}

}  // namespace

std::string checktables(const mpforest& f, const popFreq& pf, double tolerance) {
  // The lists by time start at 1, so with T = 0 there is no root list to walk and nothing is
  // compared.
  if (f.getT() == 0) return std::string();
  PeelVector root;
  for (const snode* r : f.nodesat(f.getT())) {
    const std::string problem = freshtables(r, pf, tolerance, root);
    if (!problem.empty()) return problem;
  }
  return std::string();
}

bool repeeltree(snode* root, const popFreq& pf) {
  for (snode* d : root->descendents()) {
    // Stops at the first failure, so the ancestors of the failing node and the siblings not yet
    // visited keep their earlier tables.
    if (!repeeltree(d, pf)) return false;
  }
  return root->retable(pf);
}
