#include "chain/nullalleles.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "forest/mpforest.h"
#include "peel/observation.h"

nullallelemodel::nullallelemodel(const nullmodel& settings, const std::vector<genotype>& gg,
                                 const popFreq& ppf, rng& r, popFreq& pf)
    : settings_(settings) {
  // A start value where no genotype would fit (a null allele frequency of 0 or 1, a missing
  // rate of 1) is drawn again: such values have probability zero under the priors.
  auto start = [&r](ctsdistribution& prior, bool zero) {
    for (int tries = 0; tries < 1000; ++tries) {
      const double v = prior.sample(r);
      if ((v > 0 || (zero && v == 0)) && v < 1) return v;
    }
    throw std::domain_error(
        "the priors of the null-allele model give no start value within "
        "(0, 1)");
  };
  std::vector<double> beta(ppf.nloci()), missing(ppf.nloci());
  for (int l = 0; l < ppf.nloci(); ++l) {
    beta[l] = start(*settings_.beta, false);
    missing[l] = start(*settings_.missing, true);
  }
  pf = ppf.withnulls(beta, missing);
  observed_.assign(pf.nloci(), 0);
  for (const genotype& g : gg) {
    for (int l = 0; l < pf.nloci(); ++l)
      observed_[l] += seenobservation(g, l) ? 1 : 0;
  }
}

double nullallelemodel::observedterm(const popFreq& pf) const {
  double t = 0;
  for (int l = 0; l < pf.nloci(); ++l)
    t += observed_[l] * std::log1p(-pf.missing(l));
  return t;
}

double nullallelemodel::logposterior(const popFreq& pf, double lp) const {
  lp += observedterm(pf);
  for (int l = 0; l < pf.nloci(); ++l)
    lp += settings_.beta->log_pdf(pf(l, pf.nullallele(l))) +
          settings_.missing->log_pdf(pf.missing(l));
  return lp;
}

const parameterfiles& nullallelemodel::leaves() {
  static const parameterfiles files = {"nulls", "missing"};
  return files;
}

std::vector<std::vector<double>> nullallelemodel::parameters(const popFreq& pf) const {
  std::vector<std::vector<double>> p(2);
  for (int l = 0; l < pf.nloci(); ++l) {
    p[0].push_back(pf(l, pf.nullallele(l)));
    p[1].push_back(pf.missing(l));
  }
  return p;
}

observationacceptance nullallelemodel::update(observationstate& st) {
  observationacceptance acc;
  acc.accepted.assign(2, 0);
  const popFreq& pf = st.pf;
  // The roots' reductions of every locus and their founder probabilities' logarithms, kept
  // through the pass: an update recomputes only its locus's reductions and only the roots whose
  // tables it changed (every root for a null allele frequency, those with a missing genotype at
  // the locus for a missing rate).
  const int L = pf.nloci();
  roots_ = st.forest.nodesat(st.T);
  const int R = static_cast<int>(roots_.size());
  red_.make(roots_, pf);
  changed_.resize(R);
  for (int j = 0; j < R; ++j)
    changed_[j] = j;
  rootlog_.assign(R, 0.0);
  red_.logs(st.s, changed_, roots_, pf, rootlog_);
  double loglik = 0;
  for (double v : rootlog_)
    loglik += v;
  const bool jumps = ::pointmass(*settings_.beta) != nullptr;
  for (int l = 0; l < L; ++l) {
    acc.accepted[0] += step(st, l, false, loglik) ? 1 : 0;
    if (jumps) jump(st, l, loglik, acc.zero);
    acc.accepted[1] += step(st, l, true, loglik) ? 1 : 0;
  }
  return acc;
}

bool nullallelemodel::step(observationstate& st, int l, bool missing, double& loglik) {
  ctsdistribution& prior = missing ? *settings_.missing : *settings_.beta;
  if (prior.isconstant()) return false;
  const popFreq& pf = st.pf;
  const double current = missing ? pf.missing(l) : pf(l, pf.nullallele(l));
  // A null allele frequency at the point mass 0 of its prior leaves it by jump only, and one
  // whose prior above 0 is a fixed value moves by jump only.
  const zeromixture* z = ::pointmass(prior);
  if (z != nullptr && (current == 0 || z->component().isconstant())) return false;
  const double proposed = reflect01(current + settings_.tune * st.r.normal());
  // The ends have probability zero under the priors, and there no genotype would fit the data (a
  // missing rate of 1, a null allele frequency of 1) or a tree might need the null allele (0):
  // refused without a look at the data.
  const double lprior = prior.log_pdf(proposed);
  if (!(proposed > 0 && proposed < 1) || !(lprior > -HUGE_VAL)) return false;
  return move(st, l, missing, proposed, lprior, prior.log_pdf(current), loglik);
}

bool nullallelemodel::move(observationstate& st, int l, bool missing, double proposed,
                           double lprior, double lcurrent, double& loglik) {
  popFreq& pf = st.pf;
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
  if (!st.forest.repeellocus(l, pf, &kept_, missing)) {
    // A tree impossible at the proposed value: the proposal has likelihood 0.
    putback(st, l, missing, current, saved);
    return false;
  }
  const int R = static_cast<int>(roots_.size());
  changed_.clear();
  if (missing) {
    for (std::size_t i = 0; i < kept_.count; ++i) {
      const snode* n = kept_.nodes[i];
      if (n->up() != nullptr) continue;
      changed_.push_back(
          static_cast<int>(std::find(roots_.begin(), roots_.end(), n) - roots_.begin()));
    }
  } else {
    for (int j = 0; j < R; ++j)
      changed_.push_back(j);
  }
  // The changed roots' reductions of locus l and founder probabilities, the old ones kept.
  const std::size_t c = changed_.size();
  saved_.resize(c);
  double lik = loglik;
  for (std::size_t i = 0; i < c; ++i) {
    const int j = changed_[i];
    red_.keep(i, j, l);
    saved_[i] = rootlog_[j];
    red_.locus(j, l, roots_[j]->peel().pv[l], pf[l]);
    lik -= rootlog_[j];
  }
  red_.logs(st.s, changed_, roots_, pf, rootlog_);
  for (int j : changed_)
    lik += rootlog_[j];
  const double observed =
      missing ? observed_[l] * (std::log1p(-proposed) - std::log1p(-current)) : 0.0;
  if (acceptlogratio(st.r, lik + observed + lprior - loglik - lcurrent)) {
    loglik = lik;
    return true;
  }
  putback(st, l, missing, current, saved);
  for (std::size_t i = 0; i < c; ++i) {
    const int j = changed_[i];
    red_.putback(i, j, l);
    rootlog_[j] = saved_[i];
  }
  return false;
}

void nullallelemodel::putback(observationstate& st, int l, bool missing, double current,
                              const std::vector<double>& saved) {
  if (missing) {
    st.pf.missing(l) = current;
  } else {
    for (int a = 0; a <= st.pf.nullallele(l); ++a)
      st.pf(l, a) = saved[a];
  }
  st.forest.restorelocus(l, kept_);
}

void nullallelemodel::jump(observationstate& st, int l, double& loglik, zerojumps& jumps) {
  const zeromixture* z = ::pointmass(*settings_.beta);
  const ctsdistribution& above = z->component();
  const auto* fixed = dynamic_cast<const Constant*>(&above);
  const double lw = std::log(z->weight()), l1w = std::log1p(-z->weight());
  const double q0 = fixed != nullptr ? 1.0 : reflectedpdf(0, settings_.tune);
  const double current = st.pf(l, st.pf.nullallele(l));
  if (current == 0) {
    const double b = fixed != nullptr ? fixed->value() : reflect01(settings_.tune * st.r.normal());
    ++jumps.tried;
    const double labove = above.log_pdf(b);
    if (!(b > 0 && b < 1) || !(labove > -HUGE_VAL)) return;
    if (move(st, l, false, b, l1w + labove - std::log(q0), lw, loglik)) ++jumps.accepted;
    return;
  }
  if (fixed == nullptr && !(st.r() < reflectedpdf(current, settings_.tune) / q0)) return;
  ++jumps.tried;
  if (move(st, l, false, 0.0, lw + std::log(q0), l1w + above.log_pdf(current), loglik)) {
    ++jumps.accepted;
  }
}
