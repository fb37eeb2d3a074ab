// The chain's updates for the mixing sweep: repeated updates of s and of log N that reuse the
// current state's value, the update of one locus's frequencies that recomputes that locus only,
// and the status flip.
#include <algorithm>
#include <cmath>
#include <vector>

#include "chain/chain.h"
#include "chain/rootreductions.h"
#include "core/errors.h"
#include "peel/founder.h"
#include "peel/observation.h"
#include "prob/util.h"

namespace {

// The status term of the forest prior: selfed and outcrossed nodes below T.
void statuscounts(const mpforest& f, int* selfed, int* outcrossed) {
  *selfed = *outcrossed = 0;
  for (const snode* s : f.samples())
    (s->outcrossed() ? *outcrossed : *selfed) += 1;
  for (int t = 1; t < f.getT(); ++t) {
    for (const snode* n : f.nodesat(t))
      (n->outcrossed() ? *outcrossed : *selfed) += 1;
  }
}

double statusterm(int selfed, int outcrossed, double self) {
  return (selfed > 0 ? selfed * std::log(self) : 0.0) +
         (outcrossed > 0 ? outcrossed * std::log(1 - self) : 0.0);
}

}  // namespace

int chain::metro_s(int times, double step) {
  if (sPrior.isconstant() || walksofs(times) == 0) return 0;
  // Only the founder probabilities and the status term depend on s; the tables do not.
  int selfed, outcrossed;
  statuscounts(*x, &selfed, &outcrossed);
  return walks_s(rootreductions(), selfed, outcrossed, times, step);
}

int chain::walks_s(const rootReductions& red, int selfed, int outcrossed, int times, double step) {
  double L = red.loglik(s) + statusterm(selfed, outcrossed, s) + sPrior.log_pdf(s);
  int accepted = 0;
  for (int i = 0; i < times; ++i) {
    const double sprime = reflect01(s + step * r.normal());
    // Above a point mass at 0 the walk stays above 0.
    if (zero_ != nullptr && !(sprime > 0)) continue;
    const double Lprime =
        red.loglik(sprime) + statusterm(selfed, outcrossed, sprime) + sPrior.log_pdf(sprime);
    if (accept(Lprime - L)) {
      s = sprime;
      L = Lprime;
      ++accepted;
    }
  }
  return accepted;
}

int chain::metro_s_coupled(int times, double step, flipset set) {
  if (sPrior.isconstant() || walksofs(times) == 0) return 0;
  const std::vector<snode*> nodes = flipnodes(*x, set);
  const std::vector<snode*>& roots = x->nodesat(T);
  rootReductions& red = rootreductions();
  // The statuses of the nodes outside the set keep their prior term.
  int selfed, outcrossed;
  statuscounts(*x, &selfed, &outcrossed);
  for (const snode* n : nodes)
    (n->outcrossed() ? outcrossed : selfed) -= 1;
  double L = red.loglik(s) + statusterm(selfed, outcrossed, s) + sPrior.log_pdf(s);
  int accepted = 0;
  std::vector<snode*> flipped, path;
  std::vector<PeelVector> kept;
  std::vector<std::size_t> changed;  // indices of the roots whose trees changed
  std::vector<bool> valid;
  for (int i = 0; i < times; ++i) {
    const double sprime = reflect01(s + step * r.normal());
    if (zero_ != nullptr && !(sprime > 0)) continue;
    const bool up = sprime > s;
    const double rho = up ? (sprime - s) / (1 - s) : (s - sprime) / s;
    flipped.clear();
    for (snode* n : nodes) {
      // Only the nodes whose status can change draw a uniform.
      if (n->outcrossed() != up) continue;
      if (r() < rho) flipped.push_back(n);
    }
    // A status enters the tables of its own node only, so the tables that change are those on
    // the paths from the flipped nodes to their roots, recomputed from the youngest up.
    path.clear();
    for (snode* n : flipped) {
      n->set_outcross(!up);
      for (snode* a = n; a != nullptr; a = a->up())
        path.push_back(a);
    }
    std::sort(path.begin(), path.end(), [](const snode* a, const snode* b) {
      return a->time() != b->time() ? a->time() < b->time() : a < b;
    });
    path.erase(std::unique(path.begin(), path.end()), path.end());
    changed.clear();
    valid.clear();
    for (snode* a : path) {
      if (a->up() != nullptr) continue;
      changed.push_back(
          static_cast<std::size_t>(std::find(roots.begin(), roots.end(), a) - roots.begin()));
      valid.push_back(a->outsideValid());
    }
    kept.resize(path.size());
    std::size_t done = 0;
    bool possible = true;
    for (; done < path.size(); ++done) {
      kept[done] = path[done]->peel();
      if (!path[done]->retable(pf)) {
        possible = false;
        break;
      }
    }
    double Lprime = -INFINITY;
    if (possible) {
      for (std::size_t j : changed)
        red.root(j, roots[j]->peel(), pf);
      Lprime = red.loglik(sprime) + statusterm(selfed, outcrossed, sprime) + sPrior.log_pdf(sprime);
    }
    if (accept(Lprime - L)) {
      s = sprime;
      L = Lprime;
      ++accepted;
      continue;
    }
    for (snode* n : flipped)
      n->set_outcross(up);
    for (std::size_t j = 0; j < done; ++j)
      path[j]->swaptable(kept[j]);
    for (std::size_t j = 0; j < changed.size(); ++j) {
      snode* root = roots[changed[j]];
      root->outsideValid(valid[j]);
      if (possible) red.root(changed[j], root->peel(), pf);
    }
  }
  return accepted;
}

int chain::metro_logN(int times, double step) {
  if (NPrior.isconstant()) return 0;
  double L = x->lprobtrees(s, N, T) + NPrior.log_pdf(N);
  int accepted = 0;
  for (int i = 0; i < times; ++i) {
    const double Nprime = std::exp(std::log(N) + step * r.normal());
    const double Lprime = x->lprobtrees(s, Nprime, T) + NPrior.log_pdf(Nprime);
    // A proposal below the forest's smallest population size has a log prior of minus infinity
    // or not a number, and is rejected.
    if (accept(Lprime - L + std::log(Nprime) - std::log(N))) {
      N = Nprime;
      L = Lprime;
      ++accepted;
    }
  }
  return accepted;
}

namespace {

// log of the Dirichlet density with parameters alpha at q, without the normalising term of the
// sum of the parameters (equal in both directions of the proposal).
double ldirichlet(const std::vector<double>& alpha, const std::vector<double>& q) {
  double lp = 0;
  for (std::size_t a = 0; a < q.size(); ++a)
    lp += (alpha[a] - 1) * std::log(q[a]) - varnow::lgamma(alpha[a]);
  return lp;
}

}  // namespace

std::vector<bool> chain::metro_pf_loci(const std::vector<int>& loci, const std::vector<double>& c) {
  std::vector<bool> outcome(loci.size(), false);
  rootReductions& red = rootreductions();
  double L = red.loglik(s);
  const std::vector<snode*>& roots = x->nodesat(T);
  std::vector<snode::outsidemark> marks(roots.size());
  for (std::size_t i = 0; i < loci.size(); ++i) {
    const int l = loci[i];
    // The proposal is of the proportions of the alleles that amplify; with null alleles the
    // null's frequency (the null-allele model updates it) and so their total 1 - beta stay.
    const int A = pf.amplifying(l);
    if (A < 2) continue;
    const double visible = pf.amplifyingfrequency(l);
    const std::vector<double> original(pf[l]);
    std::vector<double> q(pf[l].begin(), pf[l].begin() + A), alpha(static_cast<std::size_t>(A));
    for (double& x : q)
      x /= visible;
    std::vector<double> qprime(static_cast<std::size_t>(A)), back(static_cast<std::size_t>(A));
    double sum = 0;
    for (int a = 0; a < A; ++a) {
      alpha[a] = c[i] * q[a] + 1;
      qprime[a] = r.rgamma(alpha[a], 1.0);
      sum += qprime[a];
    }
    bool positive = sum > 0;
    for (int a = 0; a < A; ++a) {
      qprime[a] /= sum;
      positive = positive && qprime[a] > 0;
      back[a] = c[i] * qprime[a] + 1;
    }
    // The roots' outside tables are valid again if the locus is put back as it was.
    for (std::size_t j = 0; j < roots.size(); ++j)
      marks[j] = roots[j]->outsideMark(l);
    double delta = -INFINITY, Lprime = -INFINITY;
    if (positive) {
      for (int a = 0; a < A; ++a)
        pf(l, a) = qprime[a] * visible;
      if (x->repeellocus(l, pf)) {
        for (std::size_t j = 0; j < roots.size(); ++j)
          red.locus(j, l, roots[j]->peel().pv[l], pf[l]);
        Lprime = red.loglik(s);
        delta = Lprime - L + ldirichlet(back, q) - ldirichlet(alpha, qprime);
      }
    }
    if (accept(delta)) {
      outcome[i] = true;
      L = Lprime;
      continue;
    }
    for (int a = 0; a < A; ++a)
      pf(l, a) = original[a];
    if (positive) {
      x->repeellocus(l, pf);
      for (std::size_t j = 0; j < roots.size(); ++j) {
        red.locus(j, l, roots[j]->peel().pv[l], pf[l]);
        roots[j]->restoreOutside(marks[j], l);
      }
    }
  }
  return outcome;
}

// The stem of a tree is the lineage from its oldest branching node (or its sampled individual,
// if it has one) up to T - 1: nodes n_0 = b, n_1 = b's ancestor, ..., n_{m-1} at T - 1, with
// m = T - time(b) (none when the root itself branches). Write P for the product of b's
// descendants' tables (for a sampled individual, its observation's table), a table over b's
// genotype. The statuses of the stem enter nothing but the tree's likelihood and their prior
// terms, and summed over them the tree's likelihood is the founder probability of P itself:
// n_0's genotype is that of an individual t generations selfed from an outbred one, t the number
// of selfed nodes below the stem's first outcrossed one (or, with none, m plus the root's own
// selfing generations), so t has the distribution (1 - s) s^t of a founder's (peel/founder.h);
// and once an outcrossed node has passed on one gene from above, the nodes above it change
// nothing below (the other gamete is the population's, the traced gene a random one of the
// population's too). Given t < m the nodes above n_t are selfed with probability s each.
//
// So s is updated from its conditional with every stem summed out, and the stems are drawn
// afresh from theirs given s: t from (1 - s) s^t prod_l (V_l + 2^-t U_l) for t < m and the rest
// s^m F_s(2^-m U, V) (the founder probability of P with m generations of selfing added), (U, V)
// P's reductions; then the statuses from t. Together one update of s and the stems' statuses
// from their joint conditional given the trees' shapes and the other statuses.
int chain::metro_s_stems(int times, double step) {
  const std::vector<snode*>& roots = x->nodesat(T);
  const std::size_t R = roots.size();
  stembase_.resize(R);
  stemlength_.resize(R);
  stemtables_.resize(R);
  if (stemP_.size() < R) stemP_.resize(R);
  int selfed, outcrossed;
  statuscounts(*x, &selfed, &outcrossed);
  for (std::size_t j = 0; j < R; ++j) {
    snode* b = roots[j];
    while (b->ndesc() == 1)
      b = b->desc(0);
    stembase_[j] = b;
    stemlength_[j] = T - b->time();
    PeelVector& P = stemP_[j];
    if (b == roots[j]) {
      stemtables_[j] = &b->peel();  // a root's table is its descendants' product
      continue;
    }
    for (snode* n = b; n != roots[j]; n = n->up())
      (n->outcrossed() ? outcrossed : selfed) -= 1;
    P.pv.resize(static_cast<std::size_t>(pf.nloci()));
    for (int l = 0; l < pf.nloci(); ++l) {
      Peel& t = P.pv[static_cast<std::size_t>(l)];
      if (b->ndesc() == 0) {
        observationtable(t, b->geno(), l, pf);
      } else {
        t = b->desc(0)->peel().pv[static_cast<std::size_t>(l)];
        for (int i = 1; i < b->ndesc(); ++i)
          t.multiply(b->desc(i)->peel().pv[static_cast<std::size_t>(l)]);
      }
    }
    stemtables_[j] = &P;
  }
  rootReductions& red = stemreductions_;
  red.make(stemtables_, pf);

  int accepted = 0;
  if (!sPrior.isconstant() && walksofs(times) > 0)
    accepted = walks_s(red, selfed, outcrossed, times, step);
  drawstems();
  return accepted;
}

void chain::drawstems() {
  const std::vector<snode*>& roots = x->nodesat(T);
  const rootReductions& red = stemreductions_;
  const int L = pf.nloci();
  // The tails (every stem node selfed) of the stems there are, side by side.
  std::vector<std::size_t> which;
  for (std::size_t j = 0; j < roots.size(); ++j) {
    if (stemlength_[j] > 0) which.push_back(j);
  }
  const std::size_t c = which.size();
  if (c == 0) return;
  std::vector<double>& U = stemU_;
  std::vector<double>& V = stemV_;
  std::vector<int>& sc = stemscale_;
  U.resize(static_cast<std::size_t>(L) * c);
  V.resize(U.size());
  sc.resize(U.size());
  for (std::size_t i = 0; i < c; ++i) {
    const std::size_t j = which[i];
    for (int l = 0; l < L; ++l) {
      const std::size_t at = static_cast<std::size_t>(l) * c + i;
      U[at] = std::ldexp(red.U(j, l), -stemlength_[j]);
      V[at] = red.V(j, l);
      sc[i * static_cast<std::size_t>(L) + static_cast<std::size_t>(l)] = red.scale(j, l);
    }
  }
  stemtails_.evaluate(s, U.data(), V.data(), c, nullptr, sc.data(), L, static_cast<int>(c));

  const double logs = std::log(s), log1ms = std::log(1 - s);
  std::vector<double> lw;
  for (std::size_t i = 0; i < c; ++i) {
    const std::size_t j = which[i];
    const int m = stemlength_[j];
    // The weights of t = 0 ... m - 1 and of the tail, as logarithms.
    lw.assign(static_cast<std::size_t>(m) + 1, -HUGE_VAL);
    double scales = 0;
    for (int l = 0; l < L; ++l)
      scales += red.scale(j, l);
    for (int t = 0; t < m; ++t) {
      double v = log1ms + (t > 0 ? t * logs : 0.0) + scales * M_LN2;
      for (int l = 0; l < L && v > -HUGE_VAL; ++l) {
        const double y = red.V(j, l) + std::ldexp(red.U(j, l), -t);
        v += y > 0 ? std::log(y) : -HUGE_VAL;
      }
      lw[static_cast<std::size_t>(t)] = v;
    }
    const double tail = stemtails_.logfounder(i, [&] {
      PeelVector P(*stemtables_[j]);
      for (Peel& t : P.pv) {
        for (int k = 0; k < m; ++k) {
          Peel q;
          q = t;
          t.SelfingNode(q);
        }
      }
      return lpsample(s, P, pf);
    });
    lw[static_cast<std::size_t>(m)] = m * logs + tail;
    const double top = *std::max_element(lw.begin(), lw.end());
    VARNOW_CHECK(top > -HUGE_VAL, "a tree's stem has no possible selfing history");
    double total = 0;
    for (double& w : lw) {
      w = std::exp(w - top);
      total += w;
    }
    const double u = r() * total;
    int t = 0;
    for (double cum = lw[0]; t < m && !(u < cum); cum += lw[static_cast<std::size_t>(t)])
      ++t;
    // The statuses from t: selfed below n_t, n_t outcrossed, and above it selfed with
    // probability s each; with t = m every one selfed.
    bool changed = false;
    int k = 0;
    for (snode* n = stembase_[j]; n != roots[j]; n = n->up(), ++k) {
      const bool out = k < t ? false : k == t ? true : !(r() < s);
      if (out != n->outcrossed()) {
        n->set_outcross(out);
        changed = true;
      }
    }
    if (!changed) continue;
    for (snode* n = stembase_[j]; n != nullptr; n = n->up()) {
      VARNOW_CHECK(n->retable(pf), "a selfing history drawn for a tree's stem is impossible");
    }
  }
}
