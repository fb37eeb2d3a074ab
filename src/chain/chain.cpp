#include "chain/chain.h"

#include <sstream>
#include <stdexcept>

chain::chain(const std::vector<genotype>& gend, const popFreq& ppf, ctsdistribution& sp,
             ctsdistribution& Np, int TT, rng& rnd, double tuneN, double tunes, double startN,
             double starts)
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
  x = std::make_unique<mpforest>(gg, s, static_cast<int>(N + 0.5), T, pf, r);
}

double chain::lposterior(bool repeel) {
  // A re-peel of tables that are current recomputes exactly the same numbers.
  return x->peel(s, pf, repeel && !tables_current) + x->lprobtrees(s, N, T) + NPrior.log_pdf(N) +
         sPrior.log_pdf(s) + (NtopPrior != nullptr ? NtopPrior->log_pdf(Ntop) : 0.0);
}

void chain::separatetop(ctsdistribution& prior, rng& rnd) {
  if (T < 2) {
    throw std::domain_error(
        "a size of its own for generation T needs T of at least 2: generations 1 ... T - 1 are "
        "left to N\n");
  }
  // As N: drawn from a proper prior, else N's start value.
  const double start = prior.proper() ? prior.sample(rnd) : N;
  if (!(start >= 1 && start < 2147483647.0)) {
    std::ostringstream msg;
    msg << "the start value of Ntop is " << start
        << ", not a population size that can be used (1 to 2147483646): give \"Ntop\" a prior "
           "of plausible sizes\n";
    throw std::domain_error(msg.str());
  }
  NtopPrior = &prior;
  Ntop = start;
  x = std::make_unique<mpforest>(gg, s, static_cast<int>(N + 0.5), T, pf, r, Ntop);
}

bool chain::metro_Ntop(bool logarithm) {
  if (NtopPrior == nullptr || NtopPrior->isconstant()) return false;
  const double z = r.normal();
  double Nprime;
  if (!logarithm) {
    // Every size that rounds to the number of roots or more is possible.
    Nprime = reflect(x->nroots() - 0.5, Ntop + tune_N * z);
  } else {
    Nprime = std::exp(std::log(Ntop) + tune_N * z);
  }
  double delta = x->lprobtrees(s, N, T, Nprime) + NtopPrior->log_pdf(Nprime) -
                 x->lprobtrees(s, N, T, Ntop) - NtopPrior->log_pdf(Ntop);
  if (logarithm) delta += std::log(Nprime) - std::log(Ntop);
  const bool ok = accept(delta);
  if (ok) {
    Ntop = Nprime;
    x->setTopN(Ntop);
  }
  return ok;
}

bool chain::accept(double delta) {
  const double a = std::exp(delta);
  if (a > 1) return true;
  return r() < a;
}

bool chain::metro_s() {
  if (sPrior.isconstant()) return false;
  const double z = r.normal();
  const double sprime = reflect01(s + tune_s * z);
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
  // Only loci with two or more alleles can trade frequency between two of them.
  std::vector<int> eligible;
  for (int l = 0; l < pf.nloci(); ++l) {
    if (pf.alleles(l) >= 2) eligible.push_back(l);
  }
  if (eligible.empty()) return false;
  const double L = x->peel(s, pf, false);
  const int locus = eligible[r.rint(eligible.size())];
  const std::pair<int, int> ab = r.sample2int(pf.alleles(locus));
  const int a = ab.first, b = ab.second;
  const double f = pf(locus, a);
  const double sum = f + pf(locus, b);
  const double u = r();
  // A draw of exactly 0 would give allele a the frequency 0, and a carried allele of frequency 0
  // gives every genealogy the likelihood 0: that proposal (of probability zero) is rejected.
  if (!(u > 0)) return false;
  pf(locus, a) = u * sum;
  pf(locus, b) = sum - pf(locus, a);
  tables_current = false;
  const double delta = x->peel(s, pf, true) - L;
  tables_current = true;
  if (accept(delta)) return true;
  pf(locus, a) = f;
  pf(locus, b) = sum - f;
  tables_current = false;
  x->peel(s, pf, true);
  tables_current = true;
  return false;
}
