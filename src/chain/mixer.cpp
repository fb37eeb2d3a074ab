/*
 * Runs one sweep of the chain's updates at a time and tunes their proposal scales from the
 * outcomes. A single table, mixoptions(), supplies the default settings, the moves of the forest
 * that a sweep makes and the labels of their acceptance rates. The constructor sets up the scales
 * and one pair of counters per table row. Then sweep() hands each scale's current value to the
 * chain and records how many proposals were accepted, so that the next batch uses the adjusted
 * value. After freeze() the counting goes on but the scales stay put.
 */
#include "chain/mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "moves/addremove.h"
#include "moves/flip.h"
#include "moves/gibbs.h"
#include "moves/lineagemerge.h"
#include "moves/treemerge.h"

adaptivescale::adaptivescale(double initial, double target, bool grows, double lowest,
                             double highest)
    : value_(initial),
      target_(target),
      grows_(grows),
      lowest_(lowest),
      highest_(highest),
      frozen_(false) {}

// The totals are updated before the early return, so rates still accumulate when frozen. An
// example for a step with target 0.44: 6 of 10 accepted in the first batch has gain 1, so the
// value is multiplied by exp(0.16), about 1.17. With grows_ false the sign turns and it is
// multiplied by about 0.85. A batch without trials leaves the scale alone and avoids dividing by
// zero.
void adaptivescale::record(int accepted, int trials) {
  accepted_ += accepted;
  trials_ += trials;
  if (frozen_ || trials <= 0) return;
  ++batches_;
  const double gain = std::pow(static_cast<double>(batches_), -0.6);
  const double rate = static_cast<double>(accepted) / trials;
  const double move = gain * (rate - target_) * (grows_ ? 1 : -1);
  value_ = std::min(highest_, std::max(lowest_, value_ * std::exp(move)));
}

// The initial step is returned as given, and only a learned one is held within [1e-4, 2]. Freezing
// does not discard what was learned.
double zeroscale::value() const {
  if (count_ == 0) return initial_;
  return std::min(2.0, std::max(1e-4, std::sqrt(m2_)));
}

void zeroscale::observe(double s) {
  if (frozen_ || !(s > 0)) return;
  ++count_;
  m2_ += std::pow(static_cast<double>(count_), -0.6) * (s * s - m2_);
}

// Integer division: 10 updates give 2 jumps, while 4 give 0, raised to 1. Even 0 updates give one
// jump.
int zerojumpsper(int supdates) {
  return std::max(1, supdates / 5);
}

namespace {

const int kMost = std::numeric_limits<int>::max();
const char* const kNodeSets = "be 0 (shared nodes), 1 (ancestors) or 2 (all nodes)";

}  // namespace

// Built once, on the first call. The order of the rows matters: mixsettingsfrom() matches values
// to rows by position, and the mixer's move counters use the same index.
const std::vector<mixoption>& mixoptions() {
  using M = mixsettings;
  static const std::vector<mixoption> table = {
      {"mixs", "with mix: updates of s per sweep", 10, 0, kMost, nullptr,
       [](M& m, int v) { m.supdates = v; }, [](const M& m) { return m.supdates; }},
      {"mixN", "with mix: updates of log N per sweep", 10, 0, kMost, nullptr,
       [](M& m, int v) { m.Nupdates = v; }, [](const M& m) { return m.Nupdates; }},
      {"mixflip", "with mix: status flips per sweep", 50, 0, kMost, nullptr,
       [](M& m, int v) { m.flips = v; }, [](const M& m) { return m.flips; },
       movephase::afteraddremove,
       [](chain& c, int times, popsizemarginal*, const M& m) {
         return metro_flips(c.edit(), times, c.s, c.pf, c.random(), m.flipset);
       },
       "status flip"},
      {"mixflipset", "with mix: nodes flipped (0 shared, 1 ancestors, 2 all)", 1, 0, 2, kNodeSets,
       [](M& m, int v) { m.flipset = static_cast<flipset>(v); },
       [](const M& m) { return static_cast<int>(m.flipset); }},
      {"mixpf", "with mix and varf: frequency passes per sweep", 1, 0, kMost, nullptr,
       [](M& m, int v) { m.pfpasses = v; }, [](const M& m) { return m.pfpasses; }},
      {"mixsz", "with mix: joint updates of s and statuses per sweep", 10, 0, kMost, nullptr,
       [](M& m, int v) { m.coupled = v; }, [](const M& m) { return m.coupled; }},
      {"mixszset", "with mix: their nodes (0 shared, 1 ancestors, 2 all)", 1, 0, 2, kNodeSets,
       [](M& m, int v) { m.coupledset = static_cast<flipset>(v); },
       [](const M& m) { return static_cast<int>(m.coupledset); }},
      {"mixstem", "with mix: updates of s with the trees' stems summed out per sweep", 10, 0, kMost,
       nullptr, [](M& m, int v) { m.stems = v; }, [](const M& m) { return m.stems; }},
      {"mixmerge", "with mix: merges or splits of trees per sweep", 20, 0, kMost, nullptr,
       [](M& m, int v) { m.merges = v; }, [](const M& m) { return m.merges; },
       movephase::afterplacements,
       [](chain& c, int times, popsizemarginal* N, const M&) {
         int ok = 0;
         for (int i = 0; i < times; ++i)
           ok += metro_rootmerge(c.edit(), c.s, c.N, N, c.pf, c.random()) ? 1 : 0;
         return ok;
       },
       "tree merge/split"},
      {"mixlineage", "with mix: merges or splits of lineages below T per sweep", 20, 0, kMost,
       nullptr, [](M& m, int v) { m.lineagemerges = v; },
       [](const M& m) { return m.lineagemerges; }, movephase::afterplacements,
       [](chain& c, int times, popsizemarginal* N, const M&) {
         int ok = 0;
         for (int i = 0; i < times; ++i)
           ok += metro_lineagemerge(c.edit(), c.s, c.N, N, c.pf, c.random()) ? 1 : 0;
         return ok;
       },
       "lineage merge/split"},
      {"mixmarginal", "with mix: N integrated out of the Gibbs steps (0/1)", 1, 0, 1,
       "be 0 (off) or 1 (on)", [](M& m, int v) { m.marginalN = v != 0; },
       [](const M& m) { return m.marginalN ? 1 : 0; }},
  };
  return table;
}

// The fields without an initialiser in the struct get their first value here, so each of them
// needs a row in the table.
mixsettings::mixsettings() {
  for (const mixoption& o : mixoptions())
    o.set(*this, o.value);
}

// Starts from the defaults, so whatever is not overwritten here, such as marginalN, keeps its
// default value.
mixsettings mixsettings::noupdates() {
  mixsettings m;
  m.gibbs = m.k = 0;
  m.supdates = m.Nupdates = m.flips = m.coupled = m.stems = m.merges = m.lineagemerges = 0;
  m.flipset = m.coupledset = flipset::shared;
  m.pfpasses = 1;
  return m;
}

// A short list leaves the remaining settings at their defaults, and surplus values are ignored.
// Ranges are not checked here.
mixsettings mixsettingsfrom(const std::vector<int>& values) {
  mixsettings m;
  const std::vector<mixoption>& table = mixoptions();
  for (std::size_t i = 0; i < table.size() && i < values.size(); ++i)
    table[i].set(m, values[i]);
  return m;
}

mixer::mixer(const mixsettings& set, int nloci, const ctsdistribution& Nprior) : set_(set) {
  // marginal_ stays null if the setting is off or the prior cannot be integrated, and that null is
  // what makes sweep() and the reports treat N as a sampled parameter.
  if (set.marginalN && popsizemarginal::usable(Nprior))
    marginal_.reset(new popsizemarginal(Nprior));
  // Targets: 0.44 for one-dimensional random-walk updates, about 0.3 for the frequencies of a
  // locus (several dimensions at once) (Roberts and Rosenthal 2001).
  s_ = adaptivescale(set.steps, 0.44, true, 1e-4, 2.0);
  N_ = adaptivescale(set.stepN, 0.44, true, 1e-4, 5.0);
  coupled_ = adaptivescale(set.steps, 0.3, true, 1e-4, 2.0);
  stems_ = adaptivescale(set.steps, 0.44, true, 1e-4, 2.0);
  pf_.assign(static_cast<std::size_t>(nloci), adaptivescale(set.conc, 0.3, false, 1.0, 1e7));
  zero_ = zeroscale(set.steps, set.adapt);
  // One slot for each row, including rows that are not moves, so that a row's index serves
  // directly; those slots stay 0.
  move_ok_.assign(mixoptions().size(), 0);
  move_trials_.assign(mixoptions().size(), 0);
  // The scales built above start out adapting, so a run without adaptation has to stop them here.
  if (!set.adapt) freeze();
}

void mixer::freeze() {
  s_.freeze();
  N_.freeze();
  coupled_.freeze();
  stems_.freeze();
  zero_.freeze();
  for (adaptivescale& a : pf_)
    a.freeze();
}

void mixer::sweep(chain& c, bool varf) {
  c.reorder();
  if (marginal_) {
    // Nothing reads N between these re-placements and its exact draw.
    for (int b = 0; b < set_.gibbs; ++b)
      gibbs_marginal(c.edit(), *marginal_, c.s, c.pf, c.random());
    moves(c, movephase::afterplacements, marginal_.get());
    // From here on N fits the forest again, which the add/remove move below relies on as it takes
    // c.N.
    c.drawN(*marginal_);
  } else {
    for (int b = 0; b < set_.gibbs; ++b)
      gibbs_sample(c.edit(), c.N, c.s, c.pf, c.random());
    moves(c, movephase::afterplacements, nullptr);
  }
  // Above a point mass at 0 the walks of s move only while s > 0; the jumps leave and reach 0.
  int walks = c.walksofs(set_.supdates);
  s_.record(c.metro_s(set_.supdates, s_.value()), walks);
  if (set_.szero) {
    // The acceptances of the jumps are only counted for the report; their step learns from the
    // values of s seen at the end of sweeps.
    const zerojumps j = c.metro_s_zero(zerojumpsper(set_.supdates), zero_.value());
    jumps_.tried += j.tried;
    jumps_.accepted += j.accepted;
  }
  // N given the forest was drawn exactly just now.
  if (!marginal_) N_.record(c.metro_logN(set_.Nupdates, N_.value()), set_.Nupdates);
  // With no individual to move the move changes nothing (and is accepted); it is not made, as it
  // would cost two evaluations of the whole forest.
  const bool moved = set_.k == 0 || metro_addremove(c.edit(), set_.k, c.N, c.s, c.pf, c.random());
  addremove_ok_ += moved ? 1 : 0;
  addremove_trials_ += 1;
  moves(c, movephase::afteraddremove, nullptr);
  if (set_.coupled > 0) {
    walks = c.walksofs(set_.coupled);
    coupled_.record(c.metro_s_coupled(set_.coupled, coupled_.value(), set_.coupledset), walks);
  }
  if (set_.stems > 0) {
    walks = c.walksofs(set_.stems);
    stems_.record(c.metro_s_stems(set_.stems, stems_.value()), walks);
  }
  // A second round of updates lets s respond to the statuses just flipped. It feeds the same
  // scale, which then gets two batches in a sweep.
  if (set_.flips > 0 && set_.supdates > 0) {
    walks = c.walksofs(set_.supdates);
    s_.record(c.metro_s(set_.supdates, s_.value()), walks);
  }
  if (set_.szero) zero_.observe(c.s);
  if (varf) {
    std::vector<int> loci;
    std::vector<double> conc;
    // All passes are gathered into one call, so a locus keeps the same concentration throughout
    // the sweep. With two passes over usable loci 0 and 3 the list is 0, 3, 0, 3.
    for (int pass = 0; pass < set_.pfpasses; ++pass) {
      for (int l = 0; l < c.pf.nloci(); ++l) {
        // With fewer than two amplifying alleles there are no proportions to change.
        // metro_pf_loci() would report such a locus as not accepted, and recording that would
        // wrongly raise its concentration.
        if (c.pf.amplifying(l) < 2) continue;
        loci.push_back(l);
        conc.push_back(pf_[static_cast<std::size_t>(l)].value());
      }
    }
    const std::vector<bool> ok = c.metro_pf_loci(loci, conc);
    // Outcomes are in the order of the list, and each is a batch of one, so a locus adapts once
    // per pass.
    for (std::size_t i = 0; i < loci.size(); ++i)
      pf_[static_cast<std::size_t>(loci[i])].record(ok[i] ? 1 : 0, 1);
  }
}

// Must not be called with movephase::none, since the rows of that phase have no move to call.
void mixer::moves(chain& c, movephase phase, popsizemarginal* M) {
  const std::vector<mixoption>& table = mixoptions();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].phase != phase) continue;
    const int times = table[i].get(set_);
    if (times > 0) move_ok_[i] += table[i].move(c, times, M, set_);
    move_trials_[i] += times;
  }
}

void mixer::moverates(std::ostream& o, movephase phase) const {
  const std::vector<mixoption>& table = mixoptions();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].phase == phase && table[i].get(set_) > 0)
      o << "  " << table[i].rate << ": " << move_ok_[i] / move_trials_[i];
  }
}

std::string mixer::scales(bool varf) const {
  std::ostringstream o;
  // Writes the separator only once something is in the stream, so any of the entries may come
  // first.
  const auto next = [&o]() -> std::ostream& { return o << (o.tellp() > 0 ? ", " : ""); };
  if (!set_.sfixed) next() << "step of s " << s_.value();
  if (!marginal_ && !set_.Nfixed) next() << "step of log N " << N_.value();
  if (set_.coupled > 0 && !set_.sfixed)
    next() << "step of s with the statuses " << coupled_.value();
  if (set_.stems > 0 && !set_.sfixed)
    next() << "step of s with the stems summed out " << stems_.value();
  if (set_.szero) next() << "step of s from 0 " << zero_.value();
  if (varf && !pf_.empty()) {
    next() << "concentration of the frequency proposals";
    for (const adaptivescale& a : pf_)
      o << " " << a.value();
  }
  if (o.tellp() == 0) o << "none (the parameters they would move are fixed)";
  return o.str();
}

// Rate times trials recovers each locus's accepted count, so loci are pooled by their trials: 3 of
// 10 and 1 of 2 give 4/12, about 0.33, not the mean 0.4.
double mixer::rate_pf() const {
  double ok = 0, trials = 0;
  for (const adaptivescale& a : pf_) {
    ok += a.rate() * a.trials();
    trials += a.trials();
  }
  return trials > 0 ? ok / trials : 0.0;
}

// The rates cover all sweeps since construction, those made while adapting included.
std::string mixer::rates(bool varf) const {
  std::ostringstream o;
  o << "  s: " << s_.rate();
  if (marginal_) {
    o << "  N: drawn given the forest";
  } else {
    o << "  log N: " << N_.rate();
  }
  o << "  add/remove " << set_.k << ": "
    << (addremove_trials_ > 0 ? addremove_ok_ / addremove_trials_ : 0.0);
  moverates(o, movephase::afteraddremove);
  if (set_.coupled > 0) o << "  s with statuses: " << coupled_.rate();
  if (set_.stems > 0) o << "  s with stems summed out: " << stems_.rate();
  moverates(o, movephase::afterplacements);
  if (varf) o << "  popfreq: " << rate_pf();
  return o.str();
}
