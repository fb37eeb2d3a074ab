// Helpers over the forest's lists of nodes.
#ifndef VARNOW_FOREST_NODELISTS_H
#define VARNOW_FOREST_NODELISTS_H

#include <algorithm>
#include <set>
#include <vector>

// Deletes the object a pointer points to; applied over the lists of nodes the forest owns.
struct DeleteObject {
  template <class T>
  void operator()(const T* ptr) const {
    delete ptr;
  }
};

// Keeps the first occurrence of each value, in input order.
template <class X>
void keep_first_copy(std::vector<X>& a) {
  a.erase(std::unique(a.begin(), a.end()), a.end());
  std::set<X> seen;
  typename std::vector<X>::iterator out = a.begin();
  for (typename std::vector<X>::iterator it = a.begin(); it != a.end(); ++it) {
    if (seen.insert(*it).second) *out++ = *it;
  }
  a.erase(out, a.end());
}

#endif
