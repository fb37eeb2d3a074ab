#include "chain/chain.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "chain/nullalleles.h"

namespace {

// The observation model of a chain: with nulls the null-allele model, which gives pf (the
// frequencies of the alleles that amplify, ppf) its null alleles and missing rates; else the
// model without parameters, pf left as it is.
std::unique_ptr<observationmodel> observationmodelof(const nullmodel* nulls,
                                                     const std::vector<genotype>& gg,
                                                     const popFreq& ppf, rng& r, popFreq& pf) {
  if (nulls != nullptr) return std::make_unique<nullallelemodel>(*nulls, gg, ppf, r, pf);
  return std::make_unique<observationmodel>();
}

}  // namespace

chain::chain(const std::vector<genotype>& gend, const popFreq& ppf, ctsdistribution& sp,
             ctsdistribution& Np, int TT, rng& rnd, double tuneN, double tunes, double startN,
             double starts, const nullmodel* nulls, const placementprogress* progress)
    : s(0), N(0), pf(ppf), T(TT), gg(gend), r(rnd), sPrior(sp), NPrior(Np), steps_{tunes, tuneN} {
  const int n = static_cast<int>(gend.size());

  if (std::fabs(starts) < 1e-6) {
    s = sPrior.sample(r);
    // A continuous prior reaching 1 draws s = 1 only by rounding (a beta with a small b), and at
    // s = 1 every founder probability is 0: such a draw is made again.
    for (int tries = 0; tries < 1000 && s >= 1 && !sPrior.isconstant(); ++tries)
      s = sPrior.sample(r);
  } else {
    s = starts;
  }
  if (NPrior.proper() && startN == 0) {
    N = NPrior.sample(r);
  } else if (startN > 0) {
    N = startN;
  } else {
    N = 50.0;
  }
  if (NPrior.isconstant()) N = NPrior.sample(r);
  if (sPrior.isconstant()) s = sPrior.sample(r);
  if (N < n) N = n;

  // A selfing rate outside [0, 1] makes every founder probability meaningless.
  if (!(s >= 0 && s <= 1)) {
    std::ostringstream msg;
    msg << "the start value of s is " << s
        << ", outside [0, 1]: set \"starts\" within [0, 1], or give \"self\" a prior on [0, 1]";
    throw std::domain_error(msg.str());
  }
  // The forest counts individuals with ints.
  if (!(N >= 1 && N < 2147483647.0)) {
    std::ostringstream msg;
    msg << "the start value of N is " << N
        << ", not a population size that can be used (1 to 2147483646): set \"startN\", or give "
           "\"N\" a prior of plausible sizes";
    throw std::domain_error(msg.str());
  }
  observations_ = observationmodelof(nulls, gg, ppf, r, pf);
  zero_ = ::pointmass(sPrior);
  x = std::make_unique<mpforest>(
      gg, s, static_cast<int>(N + 0.5), T, pf, r, progress,
      mpforest::weighseverypositionatstart(static_cast<int>(gg.size()), T, pf.nloci()));
}

double chain::lposterior(bool repeel) {
  // A re-peel of tables that are current recomputes exactly the same numbers.
  double lp = x->peel(s, pf, repeel && !tables_current) + x->lprobtrees(s, N, T) +
              NPrior.log_pdf(N) + sPrior.log_pdf(s);
  return observations_->logposterior(pf, lp);
}

bool chain::metro_s() {
  if (sPrior.isconstant() || walksofs(1) == 0) return false;
  const double z = r.normal();
  const double sprime = reflect01(s + steps_.s * z);
  if (zero_ != nullptr && !(sprime > 0)) return false;
  const double L = x->peel(s, pf, false) + x->lprobtrees(s, N, T) + sPrior.log_pdf(s);
  // The tables do not depend on s: when they are current the re-peel is skipped.
  const double Lprime =
      x->peel(sprime, pf, !tables_current) + x->lprobtrees(sprime, N, T) + sPrior.log_pdf(sprime);
  const bool ok = accept(Lprime - L);
  if (ok) s = sprime;
  return ok;
}

bool chain::metro_N(bool logarithm) {
  if (NPrior.isconstant()) return false;
  const double z = r.normal();
  double Nprime;
  if (!logarithm) {
    Nprime = reflect(static_cast<double>(x->minN()), N + steps_.N * z);
  } else {
    Nprime = std::exp(std::log(N) + steps_.N * z);
  }
  double delta = x->lprobtrees(s, Nprime, T) + NPrior.log_pdf(Nprime) - x->lprobtrees(s, N, T) -
                 NPrior.log_pdf(N);
  if (logarithm) delta += std::log(Nprime) - std::log(N);
  const bool ok = accept(delta);
  if (ok) N = Nprime;
  return ok;
}

bool chain::metro_pf() {
  // Only loci with two or more alleles that amplify can trade frequency between two of them; a
  // null allele keeps its own (the null-allele model updates it).
  std::vector<int> eligible;
  for (int l = 0; l < pf.nloci(); ++l) {
    if (pf.amplifying(l) >= 2) eligible.push_back(l);
  }
  if (eligible.empty()) return false;
  const double L = x->peel(s, pf, false);
  const int locus = eligible[r.rint(eligible.size())];
  const std::pair<int, int> ab = r.sample2int(pf.amplifying(locus));
  const int a = ab.first, b = ab.second;
  const double f = pf(locus, a);
  const double sum = f + pf(locus, b);
  const double u = r();
  // A draw of exactly 0 would give allele a the frequency 0, and a carried allele of frequency 0
  // gives every genealogy the likelihood 0: that proposal (of probability zero) is rejected.
  if (!(u > 0)) return false;
  pf(locus, a) = u * sum;
  pf(locus, b) = sum - pf(locus, a);
  // Only that locus's tables change: they are made again, the old ones kept for a rejection. A
  // tree made impossible (an allele a genotype needs at a frequency that rounds to 0) rejects the
  // proposal.
  if (x->repeellocus(locus, pf, &pfkept_) && accept(x->peel(s, pf, false) - L)) return true;
  pf(locus, a) = f;
  pf(locus, b) = sum - f;
  x->restorelocus(locus, pfkept_);
  return false;
}

nullacceptance chain::metro_nulls() {
  const observationacceptance a = metro_observations();
  nullacceptance acc;
  if (a.accepted.size() == 2) {
    acc.beta = a.accepted[0];
    acc.missing = a.accepted[1];
  }
  acc.zero = a.zero;
  return acc;
}

std::vector<double> chain::parameter(std::size_t k) const {
  const std::vector<std::vector<double>> p = observations_->parameters(pf);
  return k < p.size() ? p[k] : std::vector<double>();
}
