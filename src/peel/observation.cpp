#include "peel/observation.h"

#include "data/likelihoods.h"

namespace {

// e (zeroed, of the locus's alleles) becomes E of likelihoods: E{i, j} = the likelihood of {i, j},
// with null alleles that of the genotype read from it ({a, null} reads as a/a; the null
// homozygote, which gives no reads, 0).
void likelihoodtable(Peel& e, const genotypelikelihoods& gl, int l, const popFreq& pf) {
  const int m = gl.alleles(l);
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i <= j; ++i)
      e.at(i, j) = gl(l, i, j);
  }
  if (pf.nulls()) {
    const int null = pf.nullallele(l);
    for (int a = 0; a < m; ++a)
      e.at(a, null) = gl(l, a, a);
  }
}

void likelihoodleaf(Peel& t, const genotypelikelihoods& gl, int l, bool outcrossed,
                    const popFreq& pf) {
  // The observation's table, its storage kept between calls: the thread's own (thread_local), as
  // the products of snode::peelstep, since leaves are made in every peel, far from any owner of
  // the computation; each chain of --chains, on a thread of its own, has its own.
  static thread_local Peel e;
  e.allocate(pf.alleles(l), 0.0);
  likelihoodtable(e, gl, l, pf);
  if (outcrossed) {
    t.OutcrossNode(e, pf[l]);
  } else {
    t.SelfingNode(e);
  }
}

// The leaf of a call, t zeroed.
void callleaf(Peel& t, const gtype* g, int l, bool outcrossed, const popFreq& pf) {
  if (pf.nulls()) {
    if (outcrossed) {
      t.NullOutcrossLeaf(g, pf[l], pf.missing(l));
    } else {
      t.NullSelfingLeaf(g, pf.missing(l));
    }
  } else if (outcrossed) {
    t.OutcrossLeaf(g, pf[l]);
  } else {
    t.SelfingLeaf(g);
  }
}

}  // namespace

void leaftable(Peel& t, const genotype& g, int l, bool outcrossed, const popFreq& pf) {
  t.allocate(pf.alleles(l), 0.0);
  if (g.likelihoods != nullptr && g.likelihoods->alleles(l) > 0) {
    likelihoodleaf(t, *g.likelihoods, l, outcrossed, pf);
  } else {
    callleaf(t, g[l], l, outcrossed, pf);
  }
}

void leaftables(PeelVector& p, const genotype& g, bool outcrossed, const popFreq& pf) {
  p.allocate(pf.alleles(), 0.0);
  const genotypelikelihoods* gl = g.likelihoods.get();
  for (int l = 0; l < pf.nloci(); ++l) {
    if (gl != nullptr && gl->alleles(l) > 0) {
      likelihoodleaf(p.pv[l], *gl, l, outcrossed, pf);
    } else {
      callleaf(p.pv[l], g[l], l, outcrossed, pf);
    }
  }
}

void observationtable(Peel& e, const genotype& g, int l, const popFreq& pf) {
  e.allocate(pf.alleles(l), 0.0);
  if (g.likelihoods != nullptr && g.likelihoods->alleles(l) > 0) {
    likelihoodtable(e, *g.likelihoods, l, pf);
  } else if (pf.nulls()) {
    e.observation(g[l], pf.missing(l));
  } else {
    // A call: the indicator of its genotype; a missing allele makes every genotype fit.
    const int a = g(l, 0), b = g(l, 1);
    if (a == -1 || b == -1) {
      for (int i = 0; i < e.alleles(); ++i) {
        for (int j = i; j < e.alleles(); ++j)
          e.at(i, j) = 1.0;
      }
    } else {
      e.ordered_at(a, b) = 1.0;
    }
  }
}
