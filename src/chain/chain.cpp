#include "chain/chain.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "peel/observation.h"

chain::chain(const std::vector<genotype>& gend, const popFreq& ppf, ctsdistribution& sp,
             ctsdistribution& Np, int TT, rng& rnd, double tuneN, double tunes, double startN,
             double starts, const nullmodel* nulls, const placementprogress* progress)
    : gg(gend),
      perm(gend.size()),
      s(0),
      N(0),
      T(TT),
      pf(ppf),
      r(rnd),
      sPrior(sp),
      NPrior(Np),
      tune_N(tuneN),
      tune_s(tunes) {
  const int n = static_cast<int>(gend.size());
  for (int i = 0; i < n; ++i)
    perm[i] = i;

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
  if (nulls != nullptr) {
    nulls_ = *nulls;
    // A start value where no genotype would fit (a null allele frequency of 0 or 1, a missing
    // rate of 1) is drawn again: such values have probability zero under the priors.
    auto start = [this](ctsdistribution& prior, bool zero) {
      for (int tries = 0; tries < 1000; ++tries) {
        const double v = prior.sample(r);
        if ((v > 0 || (zero && v == 0)) && v < 1) return v;
      }
      throw std::domain_error(
          "the priors of the null-allele model give no start value within "
          "(0, 1)");
    };
    std::vector<double> beta(pf.nloci()), missing(pf.nloci());
    for (int l = 0; l < pf.nloci(); ++l) {
      beta[l] = start(*nulls_.beta, false);
      missing[l] = start(*nulls_.missing, true);
    }
    pf = ppf.withnulls(beta, missing);
    observed_.assign(pf.nloci(), 0);
    for (const genotype& g : gg) {
      for (int l = 0; l < pf.nloci(); ++l)
        observed_[l] += seenobservation(g, l) ? 1 : 0;
    }
  }
  zero_ = ::pointmass(sPrior);
  x = std::make_unique<mpforest>(
      gg, s, static_cast<int>(N + 0.5), T, pf, r, progress,
      mpforest::weighseverypositionatstart(static_cast<int>(gg.size()), T, pf.nloci()));
}

double chain::observedterm() const {
  double t = 0;
  for (int l = 0; l < pf.nloci(); ++l)
    t += observed_[l] * std::log1p(-pf.missing(l));
  return t;
}

std::vector<double> chain::nullfrequencies() const {
  std::vector<double> beta;
  for (int l = 0; l < pf.nloci() && nulls(); ++l)
    beta.push_back(pf(l, pf.nullallele(l)));
  return beta;
}

std::vector<double> chain::missingrates() const {
  std::vector<double> m;
  for (int l = 0; l < pf.nloci() && nulls(); ++l)
    m.push_back(pf.missing(l));
  return m;
}

double chain::lposterior(bool repeel) {
  // A re-peel of tables that are current recomputes exactly the same numbers.
  double lp = x->peel(s, pf, repeel && !tables_current) + x->lprobtrees(s, N, T) +
              NPrior.log_pdf(N) + sPrior.log_pdf(s);
  if (nulls()) {
    lp += observedterm();
    for (int l = 0; l < pf.nloci(); ++l)
      lp += nulls_.beta->log_pdf(pf(l, pf.nullallele(l))) + nulls_.missing->log_pdf(pf.missing(l));
  }
  return lp;
}

bool chain::accept(double delta) {
  const double a = std::exp(delta);
  if (a > 1) return true;
  return r() < a;
}

bool chain::metro_s() {
  if (sPrior.isconstant() || walksofs(1) == 0) return false;
  const double z = r.normal();
  const double sprime = reflect01(s + tune_s * z);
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
    Nprime = reflect(static_cast<double>(x->minN()), N + tune_N * z);
  } else {
    Nprime = std::exp(std::log(N) + tune_N * z);
  }
  double delta = x->lprobtrees(s, Nprime, T) + NPrior.log_pdf(Nprime) - x->lprobtrees(s, N, T) -
                 NPrior.log_pdf(N);
  if (logarithm) delta += std::log(Nprime) - std::log(N);
  const bool ok = accept(delta);
  if (ok) N = Nprime;
  return ok;
}

bool chain::metro_pf() {
  // Only loci with two or more alleles can trade frequency between two of them; a null allele
  // keeps its own (metro_nulls updates it).
  const int null = nulls() ? 1 : 0;
  std::vector<int> eligible;
  for (int l = 0; l < pf.nloci(); ++l) {
    if (pf.alleles(l) - null >= 2) eligible.push_back(l);
  }
  if (eligible.empty()) return false;
  const double L = x->peel(s, pf, false);
  const int locus = eligible[r.rint(eligible.size())];
  const std::pair<int, int> ab = r.sample2int(pf.alleles(locus) - null);
  const int a = ab.first, b = ab.second;
  const double f = pf(locus, a);
  const double sum = f + pf(locus, b);
  const double u = r();
  // A draw of exactly 0 would give allele a the frequency 0, and a carried allele of frequency 0
  // gives every genealogy the likelihood 0: that proposal (of probability zero) is rejected.
  if (!(u > 0)) return false;
  pf(locus, a) = u * sum;
  pf(locus, b) = sum - pf(locus, a);
  // Only that locus's tables change: they are made again, the old ones kept for a rejection.
  x->peellocus(locus, pf, &pfkept_);
  const double delta = x->peel(s, pf, false) - L;
  if (accept(delta)) return true;
  pf(locus, a) = f;
  pf(locus, b) = sum - f;
  x->restorelocus(locus, pfkept_);
  return false;
}

nullacceptance chain::metro_nulls() {
  nullacceptance acc;
  if (!nulls()) return acc;
  // The roots' reductions of every locus and their founder probabilities' logarithms, kept
  // through the pass: an update recomputes only its locus's reductions and only the roots whose
  // tables it changed (every root for a null allele frequency, those with a missing genotype at
  // the locus for a missing rate).
  const int L = pf.nloci();
  nullroots_ = x->nodesat(T);
  const int R = static_cast<int>(nullroots_.size());
  nullred_.make(nullroots_, pf);
  nullchanged_.resize(R);
  for (int j = 0; j < R; ++j)
    nullchanged_[j] = j;
  nullrootlog_.assign(R, 0.0);
  nullred_.logs(s, nullchanged_, nullroots_, pf, nullrootlog_);
  double loglik = 0;
  for (double v : nullrootlog_)
    loglik += v;
  const bool jumps = ::pointmass(*nulls_.beta) != nullptr;
  for (int l = 0; l < L; ++l) {
    acc.beta += nullstep(l, false, loglik) ? 1 : 0;
    if (jumps) nulljump(l, loglik, acc.zero);
    acc.missing += nullstep(l, true, loglik) ? 1 : 0;
  }
  return acc;
}

bool chain::nullstep(int l, bool missing, double& loglik) {
  ctsdistribution& prior = missing ? *nulls_.missing : *nulls_.beta;
  if (prior.isconstant()) return false;
  const int null = pf.nullallele(l);
  const double current = missing ? pf.missing(l) : pf(l, null);
  // A null allele frequency at the point mass 0 of its prior leaves it by nulljump only, and one
  // whose prior above 0 is a fixed value moves by nulljump only.
  const zeromixture* z = ::pointmass(prior);
  if (z != nullptr && (current == 0 || z->component().isconstant())) return false;
  const double proposed = reflect01(current + nulls_.tune * r.normal());
  // The ends have probability zero under the priors, and there no genotype would fit the data (a
  // missing rate of 1, a null allele frequency of 1) or a tree might need the null allele (0):
  // refused without a look at the data.
  const double lprior = prior.log_pdf(proposed);
  if (!(proposed > 0 && proposed < 1) || !(lprior > -HUGE_VAL)) return false;
  return nullmove(l, missing, proposed, lprior, prior.log_pdf(current), loglik);
}

bool chain::nullmove(int l, bool missing, double proposed, double lprior, double lcurrent,
                     double& loglik) {
  const int null = pf.nullallele(l);
  const double current = missing ? pf.missing(l) : pf(l, null);
  const std::vector<double> saved = pf[l];
  if (missing) {
    pf.missing(l) = proposed;
  } else {
    const double scale = (1 - proposed) / (1 - current);
    for (int a = 0; a < null; ++a)
      pf(l, a) *= scale;
    pf(l, null) = proposed;
  }
  // A missing rate changes the leaves of the missing genotypes (and the factor 1 - missing of
  // every genotype observed), so only the trees with one.
  x->peellocus(l, pf, &nullkept_, missing);
  const int R = static_cast<int>(nullroots_.size());
  nullchanged_.clear();
  if (missing) {
    for (std::size_t i = 0; i < nullkept_.count; ++i) {
      const snode* n = nullkept_.nodes[i];
      if (n->up() != nullptr) continue;
      nullchanged_.push_back(static_cast<int>(std::find(nullroots_.begin(), nullroots_.end(), n) -
                                              nullroots_.begin()));
    }
  } else {
    for (int j = 0; j < R; ++j)
      nullchanged_.push_back(j);
  }
  // The changed roots' reductions of locus l and founder probabilities, the old ones kept.
  const std::size_t c = nullchanged_.size();
  nullsaved_.resize(c);
  double lik = loglik;
  for (std::size_t i = 0; i < c; ++i) {
    const int j = nullchanged_[i];
    nullred_.keep(i, j, l);
    nullsaved_[i] = nullrootlog_[j];
    nullred_.locus(j, l, nullroots_[j]->peel().pv[l], pf[l]);
    lik -= nullrootlog_[j];
  }
  nullred_.logs(s, nullchanged_, nullroots_, pf, nullrootlog_);
  for (int j : nullchanged_)
    lik += nullrootlog_[j];
  const double observed =
      missing ? observed_[l] * (std::log1p(-proposed) - std::log1p(-current)) : 0.0;
  if (accept(lik + observed + lprior - loglik - lcurrent)) {
    loglik = lik;
    return true;
  }
  if (missing) {
    pf.missing(l) = current;
  } else {
    for (int a = 0; a <= null; ++a)
      pf(l, a) = saved[a];
  }
  x->restorelocus(l, nullkept_);
  for (std::size_t i = 0; i < c; ++i) {
    const int j = nullchanged_[i];
    nullred_.putback(i, j, l);
    nullrootlog_[j] = nullsaved_[i];
  }
  return false;
}
