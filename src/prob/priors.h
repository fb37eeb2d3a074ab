// Prior distributions of s and N and the parser of their text form, such as "uniform(0,1)".
#ifndef VARNOW_PROB_PRIORS_H
#define VARNOW_PROB_PRIORS_H

#include <algorithm>
#include <cmath>
#include <istream>
#include <memory>
#include <string>
#include <utility>

#include "prob/random.h"

template <class T, class P>
class distribution {
 public:
  distribution() = default;
  explicit distribution(P p) : _p(p) {}
  distribution(const distribution&) = delete;
  distribution& operator=(const distribution&) = delete;
  virtual T sample(rng& r) = 0;
  virtual double log_pdf(const T& x) const = 0;
  virtual distribution* clone() const = 0;
  virtual ~distribution() = default;

 protected:
  P _p{};
};

// A continuous prior. _p is the parameter array, owned by the object.
class ctsdistribution : public distribution<double, double*> {
 public:
  ctsdistribution() = default;
  explicit ctsdistribution(double* p) : distribution<double, double*>(p) {}
  ctsdistribution* clone() const override = 0;
  ~ctsdistribution() override;
  virtual bool proper() const { return true; }
  virtual bool isconstant() const { return false; }
  // Log probability of k successes and m failures when the prior is that of a binomial rate.
  virtual double log_posterior(int, int) const { return 0.0; }
  // The smallest and the largest value the prior gives mass to, infinite where it has no bound
  // (so by default, for a prior that does not say).
  virtual std::pair<double, double> support() const { return {-HUGE_VAL, HUGE_VAL}; }

  // Probabilities of intervals and draws within them (prob/intervals.cpp), for the exact draw of
  // the population size given the forest. Available (intervals() true) for the uniform, normal,
  // gamma and beta priors.
  virtual bool intervals() const { return false; }
  // P(X < x) and P(X >= x), each accurate also where it is tiny.
  virtual double cdf(double x) const;
  virtual double ccdf(double x) const;
  // A draw from the distribution restricted to [lo, hi), an interval of positive probability.
  virtual double sampleinterval(double lo, double hi, rng& r) const;
};

// Flat density on the whole line; cannot be sampled.
class improperuniform : public ctsdistribution {
 public:
  double sample(rng& r) override;
  double log_pdf(const double&) const override { return 0.0; }
  improperuniform* clone() const override { return new improperuniform(); }
  bool proper() const override { return false; }
};

// Flat density on [a, b]; minus infinity outside it.
class uniform : public ctsdistribution {
 public:
  uniform(double a, double b);
  double sample(rng& r) override;
  double log_pdf(const double& x) const override;
  uniform* clone() const override { return new uniform(_p[0], _p[1]); }
  std::pair<double, double> support() const override { return {_p[0], _p[1]}; }
  bool intervals() const override { return true; }
  double cdf(double x) const override;
  double ccdf(double x) const override;
  double sampleinterval(double lo, double hi, rng& r) const override;
  double a() const { return _p[0]; }
  double b() const { return _p[1]; }
};

class normal : public ctsdistribution {
 public:
  normal(double mu, double sigma);
  double sample(rng& r) override;
  double log_pdf(const double& x) const override;
  normal* clone() const override { return new normal(_p[0], _p[1]); }
  bool intervals() const override { return true; }
  double cdf(double x) const override;
  double ccdf(double x) const override;
  double sampleinterval(double lo, double hi, rng& r) const override;
  double mu() const { return _p[0]; }
  double sigma() const { return _p[1]; }
};

// Gamma with shape a and scale b (mean a b).
class Gamma : public ctsdistribution {
 public:
  Gamma(double a, double b);
  double sample(rng& r) override;
  double log_pdf(const double& x) const override;
  Gamma* clone() const override { return new Gamma(_p[0], _p[1]); }
  std::pair<double, double> support() const override { return {0.0, HUGE_VAL}; }
  bool intervals() const override { return true; }
  double cdf(double x) const override;
  double ccdf(double x) const override;
  double sampleinterval(double lo, double hi, rng& r) const override;
  double shape() const { return _p[0]; }
  double scale() const { return _p[1]; }
};

class Beta : public ctsdistribution {
 public:
  Beta(double a, double b);
  double sample(rng& r) override;
  double log_pdf(const double& x) const override;
  Beta* clone() const override { return new Beta(_p[0], _p[1]); }
  std::pair<double, double> support() const override { return {0.0, 1.0}; }
  bool intervals() const override { return true; }
  double cdf(double x) const override;
  double ccdf(double x) const override;
  double sampleinterval(double lo, double hi, rng& r) const override;
  double log_posterior(int k, int m) const override;
  double a() const { return _p[0]; }
  double b() const { return _p[1]; }
};

// A point mass at c.
class Constant : public ctsdistribution {
 public:
  explicit Constant(double c);
  double sample(rng&) override { return _p[0]; }
  double log_pdf(const double&) const override { return 0.0; }
  Constant* clone() const override { return new Constant(_p[0]); }
  std::pair<double, double> support() const override { return {_p[0], _p[0]}; }
  bool isconstant() const override { return true; }
  double value() const { return _p[0]; }
};

// A point mass at 0 beside a prior of the values above it, the text zero(w, PRIOR): the value is
// 0 with probability w (0 < w < 1), otherwise drawn from PRIOR (the component). The answer to
// "is it 0 at all?" is then a posterior probability.
//
// log_pdf is the density with respect to the point mass at 0 plus length: log w at 0, and
// log(1 - w) plus the component's log density above 0. A move from 0 to a value above it (or
// back) compares a probability with a density, so it needs the density of its proposal (a
// reversible-jump move, chain/zero.cpp); every other move stays on one side of 0.
class zeromixture : public ctsdistribution {
 public:
  // Takes ownership of the component.
  zeromixture(double w, ctsdistribution* component);
  // One uniform draw decides 0 (below w); otherwise the component's draw follows.
  double sample(rng& r) override;
  double log_pdf(const double& x) const override;
  zeromixture* clone() const override;
  bool proper() const override { return above_->proper(); }
  // 0 and the component's support.
  std::pair<double, double> support() const override {
    const std::pair<double, double> above = above_->support();
    return {std::min(0.0, above.first), std::max(0.0, above.second)};
  }
  double weight() const { return _p[0]; }
  const ctsdistribution& component() const { return *above_; }

 private:
  std::unique_ptr<ctsdistribution> above_;  // the prior of the values above 0
};

// The point mass at 0 of d, or null when d has none.
inline const zeromixture* pointmass(const ctsdistribution& d) {
  return dynamic_cast<const zeromixture*>(&d);
}

// Reads one prior from is and returns a new distribution owned by the caller. A leading digit
// reads a Constant; otherwise a name up to "(" chooses the class and its bracketed parameters.
// zero(w, PRIOR) reads w and then PRIOR, which must be the whole text up to the closing bracket.
// @throw std::domain_error on any malformed text.
ctsdistribution* ctsdistributionparse(std::istream& is);

// What keeps a parsed prior from being sampled and evaluated (empty when nothing does): a uniform
// needs a < b with a finite width, a normal a positive sigma, Gamma and Beta positive parameters.
// The parser accepts any numbers; outside these ranges the densities are not defined (GSL stops
// the program) or the draws are not numbers. zero(w, PRIOR) needs 0 < w < 1 and a PRIOR without
// such a problem (that it is a prior of a rate above 0 is rateproblem's).
std::string priorproblem(const ctsdistribution& d);

// What keeps a parsed prior from being the prior of a rate or frequency, whose values lie in
// [0, 1) (empty when nothing does): a uniform must lie within [0, 1], a beta is fine, a constant
// must lie in [0, 1), above 0 unless zero is set; a normal, a gamma or the improper uniform reach
// outside. zero(w, PRIOR) is a rate prior when PRIOR is one above 0.
std::string rateproblem(const ctsdistribution& d, bool zero);

// "(" number ")".
template <class T>
T readparfrombrackets(std::istream& is);
// "(" number "," number ")".
template <class T, class U>
std::pair<T, U> readpairfrombrackets(std::istream& is);
template <>
double readparfrombrackets<double>(std::istream& is);
template <>
std::pair<double, double> readpairfrombrackets<double, double>(std::istream& is);

#endif
