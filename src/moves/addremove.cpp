#include "moves/addremove.h"

#include <cmath>
#include <numeric>
#include <vector>

namespace {

// Takes the last `count` individuals of the sample order out, last first.
void takeout(forestedit f, std::size_t count, const popFreq& pf) {
  for (std::size_t i = 0; i < count; ++i)
    f.takeoutlast(pf);
}

}  // namespace

bool metro_addremove(forestedit f, int k, double N, double self, const popFreq& pf, rng& r) {
  const double oldll = f.logjoint(self, N, pf);
  const std::vector<snode*>& sample = f.samples();
  const std::vector<snode*> group(sample.end() - k, sample.end());
  double lpfor = 0, lpback = 0;
  std::vector<availInfo> backwards;
  backwards.reserve(k);
  f.readytotakeout(group);

  // Reverse pass: take the group out last-first, scoring the positions they held.
  for (int i = k - 1; i >= 0; --i) {
    const availInfo AB = f.takeoutlast(pf);
    const std::vector<double> p = f.placementweights(group[i]->geno(), self, N, pf);
    const int oldpos = f.number(AB);
    const double sum = std::accumulate(p.begin(), p.end(), 0.0);
    lpback = lpback + std::log(p[oldpos]) - std::log(sum);
    backwards.push_back(AB);
  }

  // Forward pass: place them again first-last at drawn positions.
  bool failed = false;
  for (int i = 0; i < k; ++i) {
    snode* samp = group[i];
    const std::vector<double> p = f.placementweights(samp->geno(), self, N, pf);
    const double sm = std::accumulate(p.begin(), p.end(), 0.0);
    if (sm <= 0) {
      failed = true;
      takeout(f, static_cast<std::size_t>(i), pf);
      break;
    }
    const int add = gen_from_p(p, r);
    lpfor = lpfor + std::log(p[add]) - std::log(sm);
    f.putat(samp, f.position(add), pf);
  }

  if (!failed) {
    const double x = f.logjoint(self, N, pf) + lpback - oldll - lpfor;
    const double ra = std::exp(x);
    if (ra > 1) return true;
    if (r() < ra) return true;
    takeout(f, group.size(), pf);
  }

  // Restore the old positions, first-last, on the forest states they were recorded on.
  for (int i = 0; i < k; ++i)
    f.putat(group[i], backwards[k - 1 - i], pf);
  return false;
}
