// Nodes of the selfing genealogy forest and the description of one attachment of a new lineage.
//
// Time runs backwards: 0 is the sampled generation, T the generation of the roots. A node is one
// diploid individual at one time; its lineage continues through ancestor_ (one generation older).
// An outcrossed individual's other parent is not represented: the outcrossing transitions of the
// peel tables account for it with the population frequencies. The forest owns every node; nodes
// refer to one another by plain pointers and never free one another.
#ifndef VARNOW_FOREST_SNODE_H
#define VARNOW_FOREST_SNODE_H

#include <bitset>
#include <ostream>
#include <utility>
#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "peel/founder.h"
#include "peel/outside.h"
#include "peel/peeltables.h"

// Selfing statuses of the new individuals of a lineage: 1 outcrossed, 0 selfed.
typedef std::bitset<16> SelfingHistory;

class snode;

// The tables of one locus that a re-peel replaced, node by node, to be put back when the change
// is undone (mpforest::restorelocus). The storage is reused from one re-peel to the next.
struct keptlocus {
  // A node's outside tables' state before the re-peel (snode::computeOutside).
  struct outsidestate {
    bool valid = false, partial = false;
    std::vector<char> stale;
  };
  std::vector<snode*> nodes;
  std::vector<Peel> tables;           // tables[i] was nodes[i]'s
  std::vector<outsidestate> outside;  // and outside[i] its outside state
  std::size_t count = 0;              // entries in use
  void clear() { count = 0; }
};

class snode {
 public:
  // A sampled individual with data label l (1-based position in the data file).
  snode(const genotype& gg, int l);
  // A new ancestor at time t placed above d; d's ancestor becomes this node.
  snode(int t, snode* d, bool oc);

  snode* up() const { return ancestor_; }
  int ndesc() const { return static_cast<int>(descendent_.size()); }
  snode* desc(int i) const { return descendent_[i]; }
  const std::vector<snode*>& descendents() const { return descendent_; }
  const genotype& geno() const { return g; }
  int label() const { return label_; }
  int time() const { return time_; }
  bool outcrossed() const { return outcross; }
  void set_outcross(bool oc) { outcross = oc; }
  const PeelVector& peel() const { return p; }

  // Appends d to the descendants and makes this node d's ancestor.
  void add(snode* d);
  // Removes every occurrence of d from the descendants; d's ancestor link is left as it is.
  void erasedescendent(snode* d);
  snode* find_root();
  // The node n generations up. @throw std::domain_error if the lineage is shorter.
  snode* up_n(int n);
  // The most recent outcrossed ancestor, counting the node itself; the root if none.
  snode* MROA();

  // Recomputes the tables of this node and of every node below it.
  void recursive_peel(const popFreq& pf);
  // Recomputes the tables of this node and of its ancestors up to the root, from the tables of
  // their descendants, and returns the root: the same tables as recursive_peel on the root when
  // only this path changed (a lineage was attached below this node, or a descendant detached
  // from it) and every other table of the tree is current.
  snode* peelpath(const popFreq& pf);
  // Recomputes the table of locus l of this node and of every node below it, after something
  // changed at that locus only (its frequencies, or with null alleles its rate of other missing
  // genotypes, which changes the leaves of missing genotypes only: with missingonly set the nodes
  // above no leaf missing at l keep their tables). Each table it replaces goes into kept when
  // given, for restorelocus. Returns false when the descendants of a node are incompatible at l:
  // the tree is impossible there, and the re-peel stops at that node (the tables it replaced are
  // in kept; the others below are recomputed in part).
  bool repeellocus(int l, const popFreq& pf, keptlocus* kept = nullptr, bool missingonly = false);
  // Likelihood ratio of the tree with a further descendant lineage whose message to this node is
  // pv, over the tree as it is; 0 when the attachment is impossible. Reads the stored tables.
  double pjoin(double self, const popFreq& pf, const PeelVector& pv) const;
  // The logarithm of pjoin (minus infinity for an impossible attachment).
  double lpjoin(double self, const popFreq& pf, const PeelVector& pv) const;
  // After this node lost a descendant: recombines the products of descendants' tables of this
  // node and every ancestor up to the root. The root must be peeled again afterwards.
  void fixProbVector();

  // Fast joins. On a root: makes, for every node of the tree, the outside tables that give the
  // root's reduction after a lineage joins the node (peel/outside.h). They stay valid until the
  // root is peeled again; after one-locus re-peels (repeellocus) of a tree whose tables
  // were current, only those loci are made again. w is the pass's working storage.
  void computeOutside(const popFreq& pf, outside::workspace& w);
  bool outsideValid() const { return outside_valid_; }
  // The join tables (peel/outside.h): the reduced tables of every locus one after the
  // other, then the functionals themselves; and their scale per locus.
  const double* jointables() const { return jt_.data(); }
  const int* jointablescales() const { return jscale_.data(); }
  // On a root whose outside tables are current: its founder probability at selfing rate self,
  // kept with the outside tables for the last rate asked for.
  scaled rootfounder(double self, const popFreq& pf);

  // Local changes of the tables, for moves that change a tree's statuses or one locus's
  // frequencies without changing its shape (src/moves/).
  //
  // Recomputes this node's table from the stored tables of its descendants (or from its genotype
  // and status, for a sampled individual), exactly as recursive_peel would. Returns false, with
  // the table unchanged, when their product is zero at some locus: the tree is impossible.
  bool retable(const popFreq& pf);
  // Exchanges the stored table with t (to keep the old one while a change is tried).
  void swaptable(PeelVector& t) { std::swap(p, t); }
  // On a root: marks the outside tables stale after its tables changed, or, with valid true,
  // current again after every table of the tree was put back as it was when they were made.
  void outsideValid(bool valid) {
    outside_valid_ = valid;
    outside_partial_ = false;
  }
  // On a root: the state of its outside tables as far as locus l is concerned, to be put back by
  // restoreOutside(mark, l) after locus l's tables were changed and then put back as they were.
  struct outsidemark {
    bool valid = false, partial = false, stale = false;
  };
  outsidemark outsideMark(int l) const {
    return {outside_valid_, outside_partial_, outside_partial_ && outside_stale_[l] != 0};
  }
  void restoreOutside(const outsidemark& m, int l) {
    outside_valid_ = m.valid;
    outside_partial_ = m.partial;
    if (m.partial) outside_stale_[l] = m.stale ? 1 : 0;
  }

 private:
  snode* ancestor_ = nullptr;       // the individual one generation older; null for a root
  std::vector<snode*> descendent_;  // nodes whose ancestor is this one, in order of attachment
  int time_;                        // generations back from the sample
  int label_;                       // data label of a sampled individual; -1 for ancestors
  bool outcross;                    // product of outcrossing (never for a root)
  genotype g;                       // observed genotype of a sampled individual
  PeelVector p;                     // this node's peel tables
  // join tables of every locus, made from the outside tables times the descendants' product
  std::vector<double> jt_;
  std::vector<int> jscale_;     // and their scales
  bool outside_valid_ = false;  // on a root: the outside tables of its tree are current
  // On a root: the outside tables are current but for the loci marked stale (one-locus re-peels).
  bool outside_partial_ = false;
  std::vector<char> outside_stale_;
  scaled founder_;            // on a root: its founder probability at founder_self_
  double founder_self_ = -1;  // (a rate that is never asked for while nothing is kept)

  // loci: with it, O holds the functionals of these loci only, and the join tables of the others
  // stay as they are.
  // O, Oscale: the functionals over this node's genotype of the loci being made (slot by slot,
  // forest/snode.cpp), depth the generations below the root; some: only some loci are made, the
  // join tables of the others stay as they are.
  void outsideDown(const double* O, const int* Oscale, const popFreq& pf, int depth, bool some,
                   outside::workspace& w);
  // After a one-locus re-peel of l: on a root whose outside tables were current (or current but
  // for some loci), marks l stale.
  void invalidateOutside(int l, int nloci);
  // The peel step, the one place where a node's tables are made: for the loci lo ... hi - 1, the
  // product of its descendants' stored tables times the transition of its status (a root keeps
  // the product), or for a sampled individual the leaf tables of its observation. Returns false,
  // the tables unchanged, when a product is zero: the descendants are incompatible at that locus,
  // and the tree is impossible.
  bool peelstep(const popFreq& pf, int lo, int hi);
  // peelstep where an impossible tree is a fault of the program: an internal error.
  void peelchecked(const popFreq& pf, int lo, int hi);
  // repeellocus at this node: whether its table changed, or the tree became impossible.
  enum class locuspeel { unchanged, changed, impossible };
  locuspeel repeellocusbelow(int l, const popFreq& pf, keptlocus* kept, bool missingonly);
  // The working storage of the products, one table per locus: a product is made and used within
  // one peelstep, so one serves every node of a thread. It is the thread's own (thread_local):
  // every peel of every tree, move and test comes through peelstep, from nodes that know no owner
  // of the computation, and a thread's own storage gives each chain of --chains its own without
  // a workspace in the signatures of every peel (recursive_peel, peelpath, repeellocus, retable,
  // lpjoin) and their callers.
  static std::vector<Peel>& productscratch(int nloci);
  friend void restorelocus(keptlocus& kept, int l);
};

// Puts the kept tables of locus l back into their nodes.
void restorelocus(keptlocus& kept, int l);

// One attachment position of a new lineage: it meets the forest at time generation_, joining the
// node which_ of that time's list (or founding a new tree when which_ is -1), and the g new
// individuals at times 0 ... g-1 have the statuses of SH (time t at bit g-1-t).
class availInfo {
 public:
  availInfo() = default;
  availInfo(int gen, int which, SelfingHistory sh) : generation_(gen), which_(which), SH(sh) {}

  int generation() const { return generation_; }
  int which() const { return which_; }
  const SelfingHistory& SelfHist() const { return SH; }
  void generation(int g) { generation_ = g; }
  void which(int w) { which_ = w; }
  void SelfHist(const SelfingHistory& sh) { SH = sh; }
  void SelfHist(unsigned long sh) { SH = SelfingHistory(sh); }
  void reset() {
    generation_ = 0;
    which_ = 0;
    SH.reset();
  }
  // Status of the new individual at time i for a history of gen generations.
  bool outcross(int i, int gen) const { return SH[gen - 1 - i]; }
  void print(std::ostream& o, const char* message) const;

  bool operator==(const availInfo& o) const {
    return generation_ == o.generation_ && which_ == o.which_ && SH == o.SH;
  }

 private:
  int generation_ = 0;  // time at which the lineage meets the forest, 1 ... T
  int which_ = 0;       // index of the joined node in its time's list; -1 for a new tree
  SelfingHistory SH;    // statuses of the new individuals
};

#endif
