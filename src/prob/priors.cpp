/*
 * Evaluates and samples the prior distributions, and builds them from their text form. The parser
 * picks a type by name, reads its bracketed numbers and returns a heap object; the component of a
 * mixture goes through the same parser from a string of its own. Parameters sit in an array behind
 * _p, which sampling and density code read by position. Parsing does not check parameter ranges:
 * priorproblem does that, and rateproblem adds the limits for a rate, so both belong between
 * parsing and use.
 */
#include "prob/priors.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "data/newio.h"
#include "prob/util.h"

namespace {

// The array passes to the ctsdistribution base, whose destructor frees it. Position matters: the
// first argument is _p[0] and the second _p[1].
double* params(double a, double b) {
  return new double[2]{a, b};
}

}  // namespace

ctsdistribution::~ctsdistribution() {
  // Parameter arrays must come from new[], even those of one element, to match this delete[].
  if (_p != nullptr) delete[] _p;
}

double improperuniform::sample(rng&) {
  throw std::domain_error("cannot generate from an improper distribtion");
}

uniform::uniform(double a, double b) : ctsdistribution(params(a, b)) {}

double uniform::sample(rng& r) {
  return r(_p[0], _p[1]);
}

double uniform::log_pdf(const double& x) const {
  // Outside [a, b] the density is zero, so a proposal there is always rejected.
  if (x >= _p[0] && x <= _p[1]) return -std::log(_p[1] - _p[0]);
  return -std::numeric_limits<double>::infinity();
}

normal::normal(double mu, double sigma) : ctsdistribution(params(mu, sigma)) {}

double normal::sample(rng& r) {
  return _p[0] + _p[1] * r.normal();
}

double normal::log_pdf(const double& x) const {
  return std::log(gsl_ran_gaussian_pdf(x - _p[0], _p[1]));
}

Gamma::Gamma(double a, double b) : ctsdistribution(params(a, b)) {}

double Gamma::sample(rng& r) {
  return r.rgamma(_p[0], _p[1]);
}

double Gamma::log_pdf(const double& x) const {
  return std::log(gsl_ran_gamma_pdf(x, _p[0], _p[1]));
}

Beta::Beta(double a, double b) : ctsdistribution(params(a, b)) {}

double Beta::sample(rng& r) {
  // The ratio of two independent gamma draws with the same scale is a beta draw; the common scale
  // cancels, so 1 serves.
  const double g1 = r.rgamma(_p[0], 1.0);
  const double g2 = r.rgamma(_p[1], 1.0);
  return g1 / (g1 + g2);
}

double Beta::log_pdf(const double& x) const {
  const double a = _p[0], b = _p[1];
  // The lgamma terms are the log of the normalising constant. With a = b = 2 it is 3!/(1! 1!) = 6,
  // so at x = 0.5 the density is 6 * 0.25 = 1.5.
  return (a - 1) * std::log(x) + (b - 1) * std::log(1 - x) - varnow::lgamma(a) - varnow::lgamma(b) +
         varnow::lgamma(a + b);
}

// Log of the beta-binomial probability of k successes and m failures, with the success rate
// integrated over this prior: C(k+m, k) B(k+a, m+b) / B(a, b). For a = b = 1 and k = m = 1 it is 2
// * (1/6) / 1 = 1/3, equal weight on the three possible counts.
double Beta::log_posterior(int k, int m) const {
  using varnow::lgamma;
  const double a = _p[0], b = _p[1];
  return lgamma(m + b) - lgamma(k + m + a + b) + lgamma(k + a) - lgamma(a) - lgamma(b) +
         lgamma(a + b) + lgamma(k + m + 1) - lgamma(k + 1) - lgamma(m + 1);
}

Constant::Constant(double c) : ctsdistribution(new double[1]{c}) {}

zeromixture::zeromixture(double w, ctsdistribution* component)
    : ctsdistribution(new double[1]{w}), above_(component) {}

double zeromixture::sample(rng& r) {
  if (r() < _p[0]) return 0.0;
  return above_->sample(r);
}

double zeromixture::log_pdf(const double& x) const {
  // The value at exactly 0 is the log of a probability, elsewhere of a density, and the
  // component's own density at 0 is not used. For w = 0.2 over uniform(0,1), x = 0 gives log 0.2
  // and x = 0.3 gives log 0.8.
  if (x == 0) return std::log(_p[0]);
  return std::log1p(-_p[0]) + above_->log_pdf(x);
}

zeromixture* zeromixture::clone() const {
  // The component is cloned too, so the copy does not share it with this mixture.
  return new zeromixture(_p[0], above_->clone());
}

namespace {

// Reads one parameter into v. NaN and the infinities do not read as numbers, and neither does a
// number too large for a double: these are named. After any other text that does not read the
// stream stays failed, so that the error reported is the one for the character expected next.
void readparameter(std::istream& is, double& v) {
  if (is >> v) return;
  // On overflow, as with 1e999, extraction stores the largest double with the sign of the input;
  // text that is no number stores 0.
  if (std::fabs(v) == std::numeric_limits<double>::max()) {
    throw std::domain_error("a parameter of the prior is too large for a number");
  }
  // The failed state must be cleared before the offending word can be read. The word is capped at
  // 16 characters, enough for a signed "infinity".
  is.clear();
  std::string word;
  if (is.peek() == '+' || is.peek() == '-') word += static_cast<char>(is.get());
  while (word.size() < 16 && std::isalpha(is.peek()))
    word += static_cast<char>(is.get());
  // The sign is dropped and case folded for the comparison only; the message quotes the word as
  // collected, so "-Inf" matches "inf" but is reported as "-Inf".
  std::string bare;
  for (char c : word) {
    if (std::isalpha(static_cast<unsigned char>(c)))
      bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (bare == "nan" || bare == "inf" || bare == "infinity") {
    throw std::domain_error("the parameter " + word +
                            " of the prior is not a finite number; a prior's parameters are "
                            "finite numbers");
  }
  is.setstate(std::ios::failbit);
}

}  // namespace

template <>
double readparfrombrackets<double>(std::istream& is) {
  if (skipblank(is, '\n') != '(') throw std::domain_error("expected a '(' in readparfrombrackets");
  // Starts at 0 because a stream already at its end leaves v untouched, and readparameter takes
  // the largest double as the sign of overflow.
  double v = 0;
  readparameter(is, v);
  if (skipblank(is, '\n') != ')') {
    throw std::domain_error("expected a ')' to close brackets in readparfrombrackets");
  }
  return v;
}

template <>
std::pair<double, double> readpairfrombrackets<double, double>(std::istream& is) {
  double first = 0, second = 0;
  if (skipblank(is, '\n') != '(') throw std::domain_error("expected a '(' in readpairfrombrackets");
  readparameter(is, first);
  if (skipblank(is, '\n') != ',') throw std::domain_error("expected a ',' in readpairfrombrackets");
  readparameter(is, second);
  if (skipblank(is, '\n') != ')') {
    throw std::domain_error("expected a ')' to close brackets in readpairfrombrackets");
  }
  return std::make_pair(first, second);
}

namespace {

// zero(w, PRIOR) after its name: the weight, then the component, the whole text up to the
// bracket that closes zero's.
zeromixture* readzero(std::istream& is) {
  if (skipblank(is, '\n') != '(') throw std::domain_error("expected a '(' in zero(w, PRIOR)");
  double w = 0;
  readparameter(is, w);
  if (skipblank(is, '\n') != ',') {
    throw std::domain_error("expected a ',' after the weight w in zero(w, PRIOR)");
  }
  std::string inner;
  // depth counts brackets opened inside the component, so its own ')' does not end the scan. In
  // zero(0.2,uniform(0,1)) the first ')' brings depth from 1 to 0 and is kept; the second arrives
  // at depth 0 and ends the loop, leaving "uniform(0,1)".
  for (int depth = 0;;) {
    const int ch = is.get();
    if (ch == std::char_traits<char>::eof()) {
      throw std::domain_error("expected a ')' to close zero(w, PRIOR)");
    }
    if (ch == ')' && depth == 0) break;
    depth += ch == '(' ? 1 : ch == ')' ? -1 : 0;
    inner += static_cast<char>(ch);
  }
  std::istringstream in(inner);
  // Held by a unique_ptr because the checks below can throw; ownership is released only when the
  // mixture is built.
  std::unique_ptr<ctsdistribution> above(ctsdistributionparse(in));
  for (int ch = in.get(); ch != std::char_traits<char>::eof(); ch = in.get()) {
    if (!std::isspace(ch)) {
      throw std::domain_error(
          "the PRIOR of zero(w, PRIOR) must be one prior, such as "
          "uniform(0,1); \"" +
          inner + "\" has more after it");
    }
  }
  if (pointmass(*above) != nullptr) {
    throw std::domain_error("the PRIOR of zero(w, PRIOR) cannot itself be zero(...)");
  }
  return new zeromixture(w, above.release());
}

}  // namespace

ctsdistribution* ctsdistributionparse(std::istream& is) {
  // Clears end-of-file or failure flags left by earlier reads, which would otherwise make this
  // read fail. The caller owns the object returned.
  is.clear();
  const int c = skipblank(is, '\n');
  if (c == std::char_traits<char>::eof()) {
    throw std::domain_error("no data in stream while parsing ctsdistribution");
  }
  is.putback(static_cast<char>(c));
  // A bare number is shorthand for a constant prior. Only a leading digit selects it, so a
  // negative constant has to be written as Constant(-1).
  if (std::isdigit(c)) {
    double v;
    if (!(is >> v))
      throw std::domain_error("the value of the constant prior is too large for a number");
    return new Constant(v);
  }
  std::string name;
  for (;;) {
    const int ch = is.get();
    if (ch == std::char_traits<char>::eof()) break;
    if (ch == '(') {
      // The bracket goes back because the parameter readers expect to consume it themselves.
      is.putback('(');
      break;
    }
    name += static_cast<char>(ch);
  }
  if (name == "Improperuniform" || name == "improperuniform") return new improperuniform();
  if (name == "positiveuniform" || name == "Positiveuniform") return new improperuniform();
  if (name == "normal" || name == "Normal") {
    const auto p = readpairfrombrackets<double, double>(is);
    return new normal(p.first, p.second);
  }
  if (name == "Constant" || name == "constant") {
    return new Constant(readparfrombrackets<double>(is));
  }
  if (name == "Gamma" || name == "gamma") {
    const auto p = readpairfrombrackets<double, double>(is);
    return new Gamma(p.first, p.second);
  }
  if (name == "Uniform" || name == "uniform") {
    const auto p = readpairfrombrackets<double, double>(is);
    return new uniform(p.first, p.second);
  }
  if (name == "Beta" || name == "beta") {
    const auto p = readpairfrombrackets<double, double>(is);
    return new Beta(p.first, p.second);
  }
  if (name == "zero" || name == "Zero") return readzero(is);
  throw std::domain_error(name + " not known as a distribution name in ctsdistributionparse\n");
}

// Returns an empty string when no problem is found. Types without a branch here, such as Constant,
// pass. The tests are negated comparisons so that a NaN parameter is reported as well.
std::string priorproblem(const ctsdistribution& d) {
  std::ostringstream msg;
  if (const auto* u = dynamic_cast<const uniform*>(&d)) {
    // The width is tested separately because finite bounds can still overflow it: -1e308 and 1e308
    // are ordered, but their difference is infinite.
    if (!(u->a() < u->b()) || !std::isfinite(u->b() - u->a()))
      msg << "the bounds of a uniform prior must satisfy a < b (with a finite width); they are "
          << u->a() << " and " << u->b();
  } else if (const auto* n = dynamic_cast<const normal*>(&d)) {
    if (!(n->sigma() > 0))
      msg << "the sigma of a normal prior must be positive; it is " << n->sigma();
  } else if (const auto* g = dynamic_cast<const Gamma*>(&d)) {
    if (!(g->shape() > 0) || !(g->scale() > 0))
      msg << "the shape and the scale of a gamma prior must be positive; they are " << g->shape()
          << " and " << g->scale();
  } else if (const auto* b = dynamic_cast<const Beta*>(&d)) {
    if (!(b->a() > 0) || !(b->b() > 0))
      msg << "the parameters of a beta prior must be positive; they are " << b->a() << " and "
          << b->b();
  } else if (const zeromixture* z = pointmass(d)) {
    if (!(z->weight() > 0 && z->weight() < 1)) {
      msg << "the weight w of zero(w, PRIOR) is the prior probability of 0 and must lie "
             "strictly between 0 and 1; it is "
          << z->weight();
    } else {
      // The component has to satisfy the rules of its own type, so the check recurses and prefixes
      // what it finds.
      const std::string inner = priorproblem(z->component());
      if (!inner.empty()) msg << "the PRIOR above 0 of zero(w, PRIOR): " << inner;
    }
  }
  return msg.str();
}

// Returns an empty string when d can serve as the prior of a rate. The flag zero says whether a
// fixed rate may be 0. Order of uniform bounds and positivity of beta parameters are left to
// priorproblem.
std::string rateproblem(const ctsdistribution& d, bool zero) {
  // The mixture already puts its weight on 0, so its component is checked with zero false:
  // zero(0.5, 0) is refused, while zero(0.5, 0.1) passes.
  if (const zeromixture* z = pointmass(d)) return rateproblem(z->component(), false);
  std::ostringstream msg;
  if (const auto* u = dynamic_cast<const uniform*>(&d)) {
    if (!(u->a() >= 0 && u->b() <= 1)) {
      msg << "a uniform prior of a rate must lie within [0, 1]; its bounds are " << u->a()
          << " and " << u->b();
    }
  } else if (const auto* c = dynamic_cast<const Constant*>(&d)) {
    // A fixed rate of 1 is refused, although a uniform prior may have 1 as its upper bound.
    if (!((zero ? c->value() >= 0 : c->value() > 0) && c->value() < 1)) {
      msg << "a fixed rate must lie " << (zero ? "in [0, 1)" : "above 0 and below 1") << "; it is "
          << c->value();
    }
  } else if (dynamic_cast<const Beta*>(&d) == nullptr) {
    msg << "a rate lies in [0, 1): give uniform(a,b) with 0 <= a < b <= 1, beta(a,b), or a "
           "number "
        << (zero ? "from 0 to below 1" : "above 0 and below 1");
  }
  return msg.str();
}
