// Numbering of every attachment position of a new lineage in the current forest.
//
// Positions 0 ... 2^T - 1 found a new tree with a T-generation history (the history is the
// position). Then, for g = 1 ... T in order, the block cumsum[g-1] ... cumsum[g] - 1 joins one of
// the nodes at time g: position cumsum[g-1] + w 2^g + h joins node w of the time-g list with the
// g-generation history h. The map describes the forest as it was when the map was built.
#ifndef VARNOW_FOREST_AVAILABLEMAP_H
#define VARNOW_FOREST_AVAILABLEMAP_H

#include <vector>

#include "forest/snode.h"

class mpforest;

class availableMap {
 public:
  explicit availableMap(const mpforest& sf);
  // From the sizes of the per-generation node lists, time 1 first; T is their number.
  explicit availableMap(const std::vector<int>& listsizes);

  int length() const { return cumsum.back(); }
  // The attachment position numbered pos (0 <= pos < length()).
  availInfo at(int pos) const;
  // The position of a.
  // @throw internal_error when a lies outside the map.
  int pos(const availInfo& a) const;

 private:
  void build(const std::vector<int>& listsizes);

  std::vector<int> cumsum;  // cumsum[0] = 2^T; cumsum[g] = cumsum[g-1] + 2^g |available[g-1]|
};

#endif
