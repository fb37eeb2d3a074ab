#include "forest/availableMap.h"

#include <iostream>

#include "forest/mpforest.h"
#include "prob/util.h"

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
  cumsum[0] = pow2(T);
  for (int g = 1; g <= T; ++g)
    cumsum[g] = cumsum[g - 1] + pow2(g) * listsizes[g - 1];
}

availInfo availableMap::get(int pos) const {
  availInfo a;
  a.reset();
  if (pos < cumsum[0]) {
    a.generation(static_cast<int>(cumsum.size()) - 1);
    a.which(-1);
    a.SelfHist(static_cast<unsigned long>(pos) & 0xFFFFul);
    return a;
  }
  std::size_t g = 1;
  while (g < cumsum.size() && cumsum[g] <= pos)
    ++g;
  const int d = pos - cumsum[g - 1];
  const int block = pow2(static_cast<int>(g));
  a.generation(static_cast<int>(g));
  a.which(d / block);
  a.SelfHist(static_cast<unsigned long>(d % block) & 0xFFFFul);
  return a;
}

int availableMap::pos(const availInfo& a) const {
  int ret;
  if (a.which() < 0) {
    ret = static_cast<int>(a.SelfHist().to_ulong());
  } else {
    const int g = a.generation();
    ret = a.which() * pow2(g) + cumsum[g - 1] + static_cast<int>(a.SelfHist().to_ulong());
  }
  if (ret >= length()) {
    std::cerr << "\n\nError\n"
              << "ret " << ret << " " << length() << std::endl;
    a.print(std::cerr, "error in pos with");
    for (int c : cumsum)
      std::cerr << c << " ";
    std::cerr << std::endl;
  }
  return ret;
}
