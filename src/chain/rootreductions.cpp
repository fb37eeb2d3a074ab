/*
 * Reduces each root's table at each locus to a pair (U, V) and a scale, and turns these into log
 * founder probabilities. make comes first and fills the arrays; after a table changes, locus or
 * root refreshes its entries, and loglik or logs reads them. Up to kPolynomialLoci loci the
 * probabilities are evaluated in batches straight from the arrays, beyond that through one series
 * per root, rebuilt on reading when its stale flag is set. A trial change is bracketed by keep
 * before it and putback when it is refused.
 */
#include "chain/rootreductions.h"

#include <cmath>

void rootReductions::make(const std::vector<snode*>& roots, const popFreq& pf) {
  tables_.resize(roots.size());
  for (std::size_t r = 0; r < roots.size(); ++r)
    tables_[r] = &roots[r]->peel();
  make(tables_, pf);
}

void rootReductions::make(const std::vector<const PeelVector*>& tables, const popFreq& pf) {
  // The overload for roots fills tables_ itself and passes it here, which leaves nothing to copy.
  if (&tables != &tables_) tables_ = tables;
  pf_ = &pf;
  nloci_ = pf.nloci();
  R_ = tables_.size();
  U_.resize(R_ * nloci_);
  V_.resize(U_.size());
  scale_.resize(U_.size());
  for (std::size_t r = 0; r < R_; ++r) {
    const PeelVector& t = *tables_[r];
    for (int l = 0; l < nloci_; ++l)
      set(r, l, t.pv[static_cast<std::size_t>(l)], pf[l]);
  }
  if (series()) {
    series_.resize(R_);
    // Series left from an earlier make no longer match the arrays, so each is built again before
    // its first read.
    stale_.assign(R_, 1);
  }
}

void rootReductions::set(std::size_t r, int l, const Peel& t, const std::vector<double>& q) {
  // With 3 roots, root 1 at locus 2 lies at 2 * 3 + 1 = 7: the roots of a locus are adjacent here,
  // whereas in scale_ the loci of a root are.
  const std::size_t i = static_cast<std::size_t>(l) * R_ + r;
  const std::pair<double, double> uv = t.UV(q);
  U_[i] = uv.first;
  V_[i] = uv.second;
  scale_[r * nloci_ + l] = t.scale();
}

void rootReductions::locus(std::size_t r, int l, const Peel& t, const std::vector<double>& q) {
  if (!series()) {
    set(r, l, t, q);
    return;
  }
  const std::size_t i = static_cast<std::size_t>(l) * R_ + r;
  // Read before set overwrites them, since replace needs the old factors to divide them out.
  const double u = U_[i], v = V_[i];
  const int sc = scale_[r * nloci_ + l];
  set(r, l, t, q);
  // A stale series is skipped because its rebuild reads the new arrays anyway; when replace
  // returns false, the series is left to such a rebuild too.
  if (!stale_[r] && !series_[r].replace(u, v, sc, U_[i], V_[i], scale_[r * nloci_ + l])) {
    stale_[r] = 1;
  }
}

void rootReductions::root(std::size_t r, const PeelVector& t, const popFreq& pf) {
  for (int l = 0; l < nloci_; ++l)
    set(r, l, t.pv[static_cast<std::size_t>(l)], pf[l]);
  if (series()) stale_[r] = 1;
}

// Must run before locus(r, l) overwrites the entries; a stale series is not copied, as putback
// restores the flag and the arrays suffice to rebuild it.
void rootReductions::keep(std::size_t i, std::size_t r, int l) {
  if (kept_.size() <= i) kept_.resize(i + 1);
  keptstate& k = kept_[i];
  const std::size_t at = static_cast<std::size_t>(l) * R_ + r;
  k.U = U_[at];
  k.V = V_[at];
  k.scale = scale_[r * nloci_ + l];
  if (series()) {
    k.stale = stale_[r] != 0;
    if (!k.stale) k.series = series_[r];  // copied into storage kept from call to call
  }
}

void rootReductions::putback(std::size_t i, std::size_t r, int l) {
  const keptstate& k = kept_[i];
  const std::size_t at = static_cast<std::size_t>(l) * R_ + r;
  U_[at] = k.U;
  V_[at] = k.V;
  scale_[r * nloci_ + l] = k.scale;
  if (series()) {
    stale_[r] = k.stale ? 1 : 0;
    // Swapping avoids a copy but leaves the refused series in the slot, so each putback needs its
    // own keep.
    if (!k.stale) std::swap(series_[r], kept_[i].series);
  }
}

const founderSeries& rootReductions::current(std::size_t r) const {
  if (stale_[r]) {
    series_[r].build(U_.data() + r, V_.data() + r, R_, scale_.data() + r * nloci_, nullptr, nloci_,
                     true, batch_.workspace());
    stale_[r] = 0;
  }
  return series_[r];
}

double rootReductions::loglik(double self) const {
  if (R_ == 0) return 0;
  // The founder probability of root r by the straightforward computation, which reports one that
  // is not positive.
  auto straightforward = [&](std::size_t r) { return lpsample(self, *tables_[r], *pf_); };
  double lp = 0;
  if (series()) {
    for (std::size_t r = 0; r < R_; ++r) {
      const founderSeries& f = current(r);
      const scaled p = f.value(self, batch_.workspace());
      double v = 0;
      switch (founderstatusof(p, f.impossible())) {
        case founderStatus::valid:
          v = p.log();
          break;
        case founderStatus::impossible:
          // One impossible root makes the whole product zero, so the remaining roots are not
          // evaluated.
          return -INFINITY;
        case founderStatus::notpositive:
          v = straightforward(r);
          if (v == -HUGE_VAL) return -INFINITY;
      }
      lp = lp + v;
    }
    return lp;
  }
  batch_.evaluate(self, U_.data(), V_.data(), R_, nullptr, scale_.data(), nloci_,
                  static_cast<int>(R_));
  for (std::size_t r = 0; r < R_; ++r) {
    const double v = batch_.logfounder(r, [&] { return straightforward(r); });
    if (v == -HUGE_VAL) return -INFINITY;
    lp = lp + v;
  }
  return lp;
}

void rootReductions::logs(double self, const std::vector<int>& which,
                          const std::vector<snode*>& roots, const popFreq& pf,
                          std::vector<double>& logs) const {
  const int L = nloci_;
  const int c = static_cast<int>(which.size());
  // With no roots asked for, logs stays as it was.
  if (c == 0) return;
  // Reports a founder probability that is not positive.
  auto straightforward = [&](int j) { return lpsample(self, roots[j]->peel(), pf); };
  if (series()) {
    for (const int j : which) {
      const founderSeries& f = current(static_cast<std::size_t>(j));
      const scaled p = f.value(self, batch_.workspace());
      switch (founderstatusof(p, f.impossible())) {
        case founderStatus::valid:
          logs[j] = p.log();
          break;
        case founderStatus::impossible:
          logs[j] = -HUGE_VAL;
          break;
        case founderStatus::notpositive:
          logs[j] = straightforward(j);
      }
    }
    return;
  }
  // The roots asked for, side by side.
  bu_.resize(static_cast<std::size_t>(L) * c);
  bv_.resize(bu_.size());
  bscale_.resize(bu_.size());
  for (int i = 0; i < c; ++i) {
    const int j = which[i];
    for (int l = 0; l < L; ++l) {
      // For which = {4, 7} of 10 roots, root 7 at locus 3 is copied from 3 * 10 + 7 = 37 to 3 * 2
      // + 1 = 7.
      bu_[static_cast<std::size_t>(l) * c + i] = U_[static_cast<std::size_t>(l) * R_ + j];
      bv_[static_cast<std::size_t>(l) * c + i] = V_[static_cast<std::size_t>(l) * R_ + j];
      bscale_[static_cast<std::size_t>(i) * L + l] = scale_[static_cast<std::size_t>(j) * L + l];
    }
  }
  batch_.evaluate(self, bu_.data(), bv_.data(), static_cast<std::size_t>(c), nullptr,
                  bscale_.data(), L, c);
  for (int i = 0; i < c; ++i) {
    const int j = which[i];
    // Results are read by position i in the batch but stored by root index j; entries of other
    // roots keep their values.
    logs[j] = batch_.logfounder(static_cast<std::size_t>(i), [&] { return straightforward(j); });
  }
}
