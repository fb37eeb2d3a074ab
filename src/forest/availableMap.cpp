/*
 * Converts between an attachment position and its number with one table of running totals. The
 * constructors fill the table through build, at finds the block a number falls in and splits the
 * offset into node and history, and pos adds the same parts up again, so the two undo each other.
 */
#include "forest/availableMap.h"

#include <sstream>
#include <string>

#include "core/errors.h"
#include "forest/mpforest.h"
#include "prob/util.h"

namespace {

std::string describe(const availInfo& a, int length) {
  std::ostringstream o;
  o << "the position of generation " << a.generation() << ", node " << a.which() << ", history "
    << a.SelfHist().to_ulong() << " lies outside the map of " << length << " positions";
  return o.str();
}

}  // namespace

availableMap::availableMap(const mpforest& sf) {
  std::vector<int> sizes(sf.getT());
  for (int i = 0; i < sf.getT(); ++i)
    sizes[i] = sf.nleft(i);
  build(sizes);
}

availableMap::availableMap(const std::vector<int>& listsizes) {
  build(listsizes);
}

void availableMap::build(const std::vector<int>& listsizes) {
  const int T = static_cast<int>(listsizes.size());
  cumsum.resize(T + 1);
  // With T = 2 and list sizes 3 and 1 the totals are 4, 4 + 2*3 = 10 and 10 + 4*1 = 14.
  cumsum[0] = pow2(T);
  for (int g = 1; g <= T; ++g)
    cumsum[g] = cumsum[g - 1] + pow2(g) * listsizes[g - 1];
}

availInfo availableMap::at(int pos) const {
  availInfo a;
  a.reset();
  if (pos < cumsum[0]) {
    a.generation(static_cast<int>(cumsum.size()) - 1);
    // The negative node index is what pos recognises a new tree by.
    a.which(-1);
    a.SelfHist(static_cast<unsigned long>(pos) & 0xFFFFul);
    return a;
  }
  std::size_t g = 1;
  // The <= also steps over an empty list, whose total equals the one before it.
  while (g < cumsum.size() && cumsum[g] <= pos)
    ++g;
  const int d = pos - cumsum[g - 1];
  const int block = pow2(static_cast<int>(g));
  a.generation(static_cast<int>(g));
  // With totals 4, 10, 14, number 7 has offset 3 in blocks of 2: node 1, history 1.
  a.which(d / block);
  a.SelfHist(static_cast<unsigned long>(d % block) & 0xFFFFul);
  return a;
}

int availableMap::pos(const availInfo& a) const {
  // A position recorded on the forest the map describes always fits it.
  const int T = static_cast<int>(cumsum.size()) - 1;
  const long history = static_cast<long>(a.SelfHist().to_ulong());
  if (a.which() < 0) {
    VARNOW_CHECK(history < cumsum[0], describe(a, length()));
    return static_cast<int>(history);
  }
  const int g = a.generation();
  VARNOW_CHECK(g >= 1 && g <= T, describe(a, length()));
  const long block = pow2(g);
  const long ret = a.which() * block + cumsum[g - 1] + history;
  // A history of block or more would otherwise pass for a position of the next node.
  VARNOW_CHECK(history < block && ret < cumsum[g], describe(a, length()));
  return static_cast<int>(ret);
}
