// The population map of a VCF's samples: which population each sample belongs to.
//
// One line per sample: its name and its population, separated by a tab (the two fields may then
// hold blanks) or, on a line without a tab, by blanks. Empty lines and lines starting with '#'
// are comments.
#ifndef VARNOW_CONVERT_POPMAP_H
#define VARNOW_CONVERT_POPMAP_H

#include <string>
#include <vector>

namespace convert {

struct PopMapEntry {
  std::string sample;
  std::string population;
  int line = 0;
};

// The entries in file order.
// @throw InputError naming the file and line for a line that is not two fields, and for a sample
// named twice.
std::vector<PopMapEntry> readpopmap(const std::string& file);

}  // namespace convert

#endif
