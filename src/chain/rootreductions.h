// The roots' founder probabilities through a run of updates that change s or one locus at a time.
//
// The founder probability of a root depends on its tables only through their reductions (U, V)
// of each locus (Peel::UV) and their scales, so a run of updates keeps those of every root and
// recomputes only the loci and roots an update changed. Up to the loci of the polynomial form the
// founder probabilities are then evaluated from all loci, several roots at a time
// (founderprobabilities). Beyond it each root also keeps its founder probability's series
// (founderSeries): a change at one locus divides out the locus's old factors and multiplies in
// the new ones, and a new s reads the kept products, so that neither costs more with more loci.
#ifndef VARNOW_CHAIN_ROOTREDUCTIONS_H
#define VARNOW_CHAIN_ROOTREDUCTIONS_H

#include <cstddef>
#include <vector>

#include "data/popFreq.h"
#include "forest/snode.h"
#include "peel/founder.h"
#include "peel/founderbatch.h"
#include "peel/founderseries.h"
#include "peel/peeltables.h"

class rootReductions {
 public:
  // Every locus of every root (the last list of the forest, in its order).
  void make(const std::vector<snode*>& roots, const popFreq& pf);
  // The same for tables that are not a root's: each table counts as a root (founder) of its own.
  // The tables must stay where they are, unchanged, while the reductions are read.
  void make(const std::vector<const PeelVector*>& tables, const popFreq& pf);
  std::size_t roots() const { return R_; }

  // Root r's reduction of locus l from its table there, after the table changed.
  void locus(std::size_t r, int l, const Peel& t, const std::vector<double>& q);
  // Every locus of root r from its tables, after they changed.
  void root(std::size_t r, const PeelVector& t, const popFreq& pf);
  // Keeps root r's state of locus l in slot i, to be put back by putback(i, r, l) when the change
  // that follows is undone.
  void keep(std::size_t i, std::size_t r, int l);
  void putback(std::size_t i, std::size_t r, int l);

  // The log-likelihood at selfing rate self: the sum of the roots' log founder probabilities;
  // minus infinity when a root is impossible (no genotype fits at some locus).
  // @throw std::range_error (after lpsample's report of the root's table) when a founder
  //        probability is not positive otherwise. The roots and frequencies of make must still
  //        be there, their tables those the reductions were made from.
  double loglik(double self) const;
  // The logarithms of the founder probabilities of the roots `which` at self into logs[r], minus
  // infinity for a root that no genotype fits at some locus.
  // @throw std::range_error (after lpsample's report of roots[r]'s table) when one is not positive.
  void logs(double self, const std::vector<int>& which, const std::vector<snode*>& roots,
            const popFreq& pf, std::vector<double>& logs) const;

  // The reductions as kept: root r's of locus l.
  double U(std::size_t r, int l) const { return U_[static_cast<std::size_t>(l) * R_ + r]; }
  double V(std::size_t r, int l) const { return V_[static_cast<std::size_t>(l) * R_ + r]; }
  int scale(std::size_t r, int l) const { return scale_[r * nloci_ + l]; }
  int nloci() const { return nloci_; }

 private:
  bool series() const { return nloci_ > kPolynomialLoci; }
  void set(std::size_t r, int l, const Peel& t, const std::vector<double>& q);
  // Root r's series, made again first when it is stale.
  const founderSeries& current(std::size_t r) const;

  int nloci_ = 0;
  std::size_t R_ = 0;                      // roots
  std::vector<double> U_, V_;              // locus l, root r at l * R + r
  std::vector<int> scale_;                 // root r, locus l at r * nloci + l
  std::vector<const PeelVector*> tables_;  // the tables of make (the roots' own)
  const popFreq* pf_ = nullptr;            // and the frequencies
  // The batches of founder probabilities: the roots asked for, their reductions, and results.
  mutable std::vector<double> bu_, bv_;
  mutable std::vector<int> bscale_;
  mutable founderbatch batch_;
  // Beyond the polynomial form: each root's series, whether it must be made again before it is
  // read, and the kept states (reductions, scale, series) of keep().
  mutable std::vector<founderSeries> series_;
  mutable std::vector<char> stale_;
  struct keptstate {
    double U = 0, V = 0;
    int scale = 0;
    bool stale = true;
    founderSeries series;
  };
  std::vector<keptstate> kept_;
};

#endif
