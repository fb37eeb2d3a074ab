// The chain's updates for the mixing sweep: repeated updates of s and of log N that reuse the
// current state's value, the update of one locus's frequencies that recomputes that locus only,
// and the status flip.
#include <cmath>
#include <vector>

#include "chain/chain.h"
#include "prob/util.h"

int chain::metro_s(int times, double step) {
  if (sPrior.isconstant()) return 0;
  // Only the founder probabilities and the status term depend on s; the tables do not.
  double L = x->peel(s, pf, false) + x->lprobtrees(s, N, T) + sPrior.log_pdf(s);
  int accepted = 0;
  for (int i = 0; i < times; ++i) {
    const double sprime = reflect01(s + step * r.normal());
    const double Lprime =
        x->peel(sprime, pf, false) + x->lprobtrees(sprime, N, T) + sPrior.log_pdf(sprime);
    if (accept(Lprime - L)) {
      s = sprime;
      L = Lprime;
      ++accepted;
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

bool chain::metro_pf_locus(int l, double c) {
  const int A = pf.alleles(l);
  if (A < 2) return false;
  std::vector<double> q(pf[l]), alpha(static_cast<std::size_t>(A));
  std::vector<double> qprime(static_cast<std::size_t>(A)), back(static_cast<std::size_t>(A));
  double sum = 0;
  for (int a = 0; a < A; ++a) {
    alpha[a] = c * q[a] + 1;
    qprime[a] = r.rgamma(alpha[a], 1.0);
    sum += qprime[a];
  }
  bool positive = sum > 0;
  for (int a = 0; a < A; ++a) {
    qprime[a] /= sum;
    positive = positive && qprime[a] > 0;
    back[a] = c * qprime[a] + 1;
  }
  const double L = x->peel(s, pf, false);
  // The roots' outside tables stay valid if the locus is put back as it was.
  std::vector<bool> valid;
  for (const snode* root : x->nodesat(T))
    valid.push_back(root->outsideValid());
  double delta = -INFINITY;
  if (positive) {
    for (int a = 0; a < A; ++a)
      pf(l, a) = qprime[a];
    if (x->peel_locus(pf, l)) {
      delta = x->peel(s, pf, false) - L + ldirichlet(back, q) - ldirichlet(alpha, qprime);
    }
  }
  if (accept(delta)) return true;
  for (int a = 0; a < A; ++a)
    pf(l, a) = q[a];
  if (positive) {
    x->peel_locus(pf, l);
    const std::vector<snode*>& roots = x->nodesat(T);
    for (std::size_t i = 0; i < roots.size(); ++i)
      roots[i]->outsideValid(valid[i]);
  }
  return false;
}
