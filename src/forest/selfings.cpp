/*
 * Gives each sample, in label order, its number of selfed generations back to the latest
 * outcrossing. lineageselfings counts them up the forest, and where a lineage reaches its root
 * still selfed, selfinggenerations adds a time drawn from foundertime.
 */
#include "forest/selfings.h"

#include <algorithm>
#include <map>

#include "peel/foundertime.h"

int lineageselfings(const snode* sample, const snode** root) {
  int count = 0;
  const snode* n = sample;
  while (n->up() != nullptr && !n->outcrossed()) {
    ++count;
    n = n->up();
  }
  *root = n->up() == nullptr ? n : nullptr;
  return count;
}

std::vector<long> selfinggenerations(const mpforest& f, double s, const popFreq& pf, rng& r) {
  std::vector<const snode*> bylabel(f.samples().begin(), f.samples().end());
  // Sorting fixes the order of the random draws, whatever the order of f.samples().
  std::sort(bylabel.begin(), bylabel.end(),
            [](const snode* a, const snode* b) { return a->label() < b->label(); });
  std::vector<long> generations;
  generations.reserve(bylabel.size());
  // Samples whose selfed lineages meet in one root must share a single draw, as they share that
  // founder.
  std::map<const snode*, long> founder;  // the t drawn for each root reached selfed
  for (const snode* sample : bylabel) {
    const snode* root = nullptr;
    long count = lineageselfings(sample, &root);
    if (root != nullptr) {
      auto it = founder.find(root);
      if (it == founder.end()) {
        std::vector<double> U, V;
        for (int l = 0; l < pf.nloci(); ++l) {
          const std::pair<double, double> uv = root->peel().UV(pf[l], static_cast<unsigned>(l));
          U.push_back(uv.first);
          V.push_back(uv.second);
        }
        it = founder.emplace(root, foundertime(U, V, s).draw(r)).first;
      }
      count += it->second;
    }
    generations.push_back(count);
  }
  return generations;
}
