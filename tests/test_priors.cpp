// Prior distributions of s and N: the text parser, densities, draws, clones and the beta-binomial
// posterior.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "data/newio.h"
#include "prob/priors.h"
#include "prob/random.h"
#include "prob/util.h"

namespace {

using Prior = std::unique_ptr<ctsdistribution>;

const double kInf = std::numeric_limits<double>::infinity();
// acos(-1) is pi, so this is log(2 pi); half of it is the constant term of a normal log density.
const double kLog2Pi = std::log(2 * std::acos(-1.0));

// The parser returns a raw pointer that the Prior takes over and deletes. The stream is gone once
// this returns, so the tests can use the result only because a prior keeps its own values. Parse
// errors pass through as exceptions.
Prior parse(const std::string& text) {
  std::istringstream is(text);
  return Prior(ctsdistributionparse(is));
}

// The class and, where the class shows them, the parameters of the parsed prior; or "! " and
// the message of the error.
std::string describe(const std::string& text) {
  // Declared outside the try block so that the parsed prior is still there for the casts below.
  // Only a std::domain_error becomes text; another exception type would escape and fail the test.
  Prior p;
  try {
    p = parse(text);
  } catch (const std::domain_error& e) {
    return std::string("! ") + e.what();
  }
  std::ostringstream o;
  rng r(1);
  // A dynamic_cast also matches derived classes, so if a prior class is ever derived from another
  // in this chain, it has to be tested before its base.
  if (dynamic_cast<improperuniform*>(p.get())) {
    o << "improperuniform";
  } else if (dynamic_cast<uniform*>(p.get())) {
    o << "uniform";
  } else if (auto* n = dynamic_cast<normal*>(p.get())) {
    // Written with the stream's default six significant digits, so the expected strings hold the
    // shortest form: 1e1 in the text comes back as 10.
    o << "normal " << n->mu() << " " << n->sigma();
  } else if (dynamic_cast<Gamma*>(p.get())) {
    o << "Gamma";
  } else if (auto* b = dynamic_cast<Beta*>(p.get())) {
    o << "Beta " << b->a() << " " << b->b();
  } else if (dynamic_cast<Constant*>(p.get())) {
    // The fixed value is read by drawing it; a Constant takes nothing from the generator, so the
    // seed has no influence.
    o << "Constant " << p->sample(r);
  } else {
    // typeid applied to a reference to a polymorphic class names the class of the object, not
    // ctsdistribution.
    const ctsdistribution& d = *p;
    o << "unexpected class " << typeid(d).name();
  }
  return o.str();
}

// Follows the name as the parser read it: what stands before the '(' or, without one, the whole
// text. Leading blanks and tabs are dropped but a newline is not, and a blank before the bracket
// stays in the name, hence "uniform " in one case below. The closing newline is part of the
// message.
const std::string kUnknown = " not known as a distribution name in ctsdistributionparse\n";
// Follows the offending word, which the message quotes as spelled but without its sign:
// "+infinity" is reported as infinity and "-Inf" as Inf.
const std::string kNotFinite =
    " of the prior is not a finite number; a prior's parameters are finite numbers";

TEST(PriorParser, NamesChooseTheClassAndBracketsHoldTheParameters) {
  struct Case {
    std::string text;
    std::string result;
  };
  // Text that starts with a digit is a constant and what follows the number is ignored, so "5abc"
  // gives 5, while "-1" and ".5" are taken for names. A newline may precede a parameter but not
  // the ',' or ')' after it. A parameter that is no number is reported as the missing character
  // that should follow it. Overflow is an error, but underflow is accepted as 0.
  const Case cases[] = {
      {"uniform(0,1)", "uniform"},
      {"Uniform(0,1)", "uniform"},
      {"  uniform( 0 , 1 )", "uniform"},
      {"uniform(0,1) and more words", "uniform"},
      {"positiveuniform", "improperuniform"},
      {"Positiveuniform", "improperuniform"},
      {"improperuniform", "improperuniform"},
      {"Improperuniform(3) ignored", "improperuniform"},
      {"normal(0,1)", "normal 0 1"},
      {"Normal(-2.5,0.5)", "normal -2.5 0.5"},
      {"normal(\n1,2)", "normal 1 2"},
      {"gamma(2,50)", "Gamma"},
      {"Gamma(1,1)", "Gamma"},
      {"beta(2,3)", "Beta 2 3"},
      {"Beta(0.5, 1e1)", "Beta 0.5 10"},
      {"constant(0.25)", "Constant 0.25"},
      {"Constant( 7 )", "Constant 7"},
      {"0.25", "Constant 0.25"},
      {"  \t 0.25", "Constant 0.25"},
      {"5abc", "Constant 5"},
      {"1e2", "Constant 100"},
      // Errors.
      {"", "! no data in stream while parsing ctsdistribution"},
      {"   \t ", "! no data in stream while parsing ctsdistribution"},
      {"Weibull(1,2)", "! Weibull" + kUnknown},
      {"UNIFORM(0,1)", "! UNIFORM" + kUnknown},
      {"uniform (0,1)", "! uniform " + kUnknown},
      {"constant 5", "! constant 5" + kUnknown},
      {"-1", "! -1" + kUnknown},
      {".5", "! .5" + kUnknown},
      {"\nuniform(0,1)", "! \nuniform" + kUnknown},
      {"uniform(0;1)", "! expected a ',' in readpairfrombrackets"},
      {"uniform(x,1)", "! expected a ',' in readpairfrombrackets"},
      {"uniform(0\n,1)", "! expected a ',' in readpairfrombrackets"},
      {"uniform(0,x)", "! expected a ')' to close brackets in readpairfrombrackets"},
      {"uniform(0,1\n)", "! expected a ')' to close brackets in readpairfrombrackets"},
      {"beta(2,3", "! expected a ')' to close brackets in readpairfrombrackets"},
      {"beta(2,3,4)", "! expected a ')' to close brackets in readpairfrombrackets"},
      {"uniform", "! expected a '(' in readpairfrombrackets"},
      {"normal", "! expected a '(' in readpairfrombrackets"},
      {"constant", "! expected a '(' in readparfrombrackets"},
      {"constant(5", "! expected a ')' to close brackets in readparfrombrackets"},
      {"constant(5,6)", "! expected a ')' to close brackets in readparfrombrackets"},
      {"constant(x)", "! expected a ')' to close brackets in readparfrombrackets"},
      {"uniform(-x,1)", "! expected a ',' in readpairfrombrackets"},
      {"uniform(0,information)", "! expected a ')' to close brackets in readpairfrombrackets"},
      // NaN, infinities and numbers too large for a double are named.
      {"constant(nan)", "! the parameter nan" + kNotFinite},
      {"uniform(1,inf)", "! the parameter inf" + kNotFinite},
      {"uniform(-Inf,1)", "! the parameter Inf" + kNotFinite},
      {"normal( NaN ,1)", "! the parameter NaN" + kNotFinite},
      {"gamma(2,+infinity)", "! the parameter infinity" + kNotFinite},
      {"gamma(2,1e999)", "! a parameter of the prior is too large for a number"},
      {"constant(-1e400)", "! a parameter of the prior is too large for a number"},
      {"1e999", "! the value of the constant prior is too large for a number"},
      {"constant(1e-400)", "Constant 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(describe(c.text), c.result);
  }
}

TEST(PriorParser, OneStreamCanBeRefilledAndParsedAgain) {
  std::istringstream is("Weibull");
  // Without a '(' the name runs to the end of the text. str() replaces the text but does not clear
  // the stream's state flags, and the test never calls clear(), so the parser itself has to cope
  // with a stream left at its end.
  EXPECT_THROW(ctsdistributionparse(is), std::domain_error);  // leaves the stream at its end
  is.str("beta(2,3)");
  Prior b(ctsdistributionparse(is));
  ASSERT_NE(dynamic_cast<Beta*>(b.get()), nullptr);
  is.str("positiveuniform");
  Prior i(ctsdistributionparse(is));
  EXPECT_FALSE(i->proper());
}

TEST(PriorParser, BracketReadersSkipBlanks) {
  std::istringstream one(" ( 2.5 ) rest");
  EXPECT_EQ(readparfrombrackets<double>(one), 2.5);
  std::istringstream two("\t( 1 ,\t2\t) rest");
  // The extra parentheses keep the macro from splitting its arguments at the comma between the
  // template parameters.
  EXPECT_EQ((readpairfrombrackets<double, double>(two)), std::make_pair(1.0, 2.0));
  std::string rest;
  // Reading "rest" next shows that the reader stopped right after the ')' and took nothing beyond
  // it.
  two >> rest;
  EXPECT_EQ(rest, "rest");
}

TEST(Skipblank, ReturnsTheFirstOtherCharacterTheStopCharacterOrTheEnd) {
  std::istringstream is("  \t x\n # comment\n\t y # last");
  // Each call consumes the character it returns, so the expectations down to the end of the text
  // depend on one another and must stay in this order.
  EXPECT_EQ(skipblank(is, '\n'), 'x');
  EXPECT_EQ(skipblank(is, '\n'), '\n');
  EXPECT_EQ(skipblank(is, '\n'), '\n');  // the comment stands for its newline
  EXPECT_EQ(skipblank(is, '\n'), 'y');
  EXPECT_EQ(skipblank(is, '\n'), '\n');  // a comment ending the text still stands for a newline
  EXPECT_EQ(skipblank(is, '\n'), std::char_traits<char>::eof());
  std::istringstream nostop(" \n\n z");
  // With ';' as the stop character a newline is white space like any other, so both are passed
  // over.
  EXPECT_EQ(skipblank(nostop, ';'), 'z');
}

TEST(PriorDensity, UniformIsFlatInsideItsRangeAndImpossibleOutside) {
  const Prior unit = parse("uniform(0,1)");
  // Both ends belong to the range. The density is 1/(1-0), whose logarithm is 0; for
  // uniform(10,500) below it is 1/490.
  for (double x : {0.0, 1e-9, 0.5, 1.0})
    EXPECT_EQ(unit->log_pdf(x), 0.0) << x;
  for (double x : {-1e-9, 1.0 + 1e-9, 3.0, -5.0})
    EXPECT_EQ(unit->log_pdf(x), -kInf) << x;
  const Prior wide = parse("uniform(10,500)");
  for (double x : {10.0, 100.0, 500.0})
    EXPECT_DOUBLE_EQ(wide->log_pdf(x), -std::log(490.0)) << x;
  for (double x : {9.99, 500.01, 0.0})
    EXPECT_EQ(wide->log_pdf(x), -kInf) << x;
  EXPECT_DOUBLE_EQ(parse("uniform(0,2)")->log_pdf(1.5), -std::log(2.0));
  EXPECT_TRUE(wide->proper());
  EXPECT_FALSE(wide->isconstant());
}

TEST(PriorDensity, NormalGammaAndBetaAgreeWithTheirFormulas) {
  const Prior n01 = parse("normal(0,1)");
  EXPECT_NEAR(n01->log_pdf(0), -0.5 * kLog2Pi, 1e-12);
  const Prior n = parse("normal(3,2)");
  for (double x : {-4.0, 0.0, 3.0, 7.5}) {
    const double z = (x - 3) / 2;
    // For x = 7.5, z is 2.25 and the log density is -2.53125 - 0.69315 - 0.91894 = -4.14322. The
    // second parameter is thus the standard deviation, not the variance.
    EXPECT_NEAR(n->log_pdf(x), -0.5 * z * z - std::log(2.0) - 0.5 * kLog2Pi, 1e-12) << x;
  }
  // The second parameter is the scale, not the rate: shape 2 and scale 50 give the term -x/50 and
  // a mean of 100.
  const Prior g = parse("gamma(2,50)");
  for (double x : {1.0, 50.0, 100.0, 400.0})
    EXPECT_NEAR(g->log_pdf(x), std::log(x) - x / 50 - 2 * std::log(50.0) - std::lgamma(2.0), 1e-12)
        << x;
  EXPECT_EQ(g->log_pdf(-1), -kInf);

  EXPECT_NEAR(parse("Beta(1,1)")->log_pdf(0.5), 0, 1e-12);
  const Prior b = parse("beta(2.5,4)");
  for (double x : {0.01, 0.3, 0.5, 0.99}) {
    // The exponents are a-1 = 1.5 and b-1 = 3, and 6.5 is a+b in the normalising constant.
    const double exact = 1.5 * std::log(x) + 3 * std::log(1 - x) - std::lgamma(2.5) -
                         std::lgamma(4.0) + std::lgamma(6.5);
    EXPECT_NEAR(b->log_pdf(x), exact, 1e-9) << x;
  }
  // Pointers, because an initializer list would have to copy the Priors and a unique_ptr cannot be
  // copied.
  for (const Prior* p : {&n, &g, &b}) {
    EXPECT_TRUE((*p)->proper());
    EXPECT_FALSE((*p)->isconstant());
  }
}

// The log density is 0 for negative values too, so this prior by itself does not keep a parameter
// positive.
TEST(PriorDensity, ImproperUniformIsFlatEverywhereAndCannotBeSampled) {
  const Prior p = parse("positiveuniform");
  for (double x : {-1e6, -1.0, 0.0, 3.0, 1e9})
    EXPECT_EQ(p->log_pdf(x), 0.0) << x;
  EXPECT_FALSE(p->proper());
  EXPECT_FALSE(p->isconstant());
  rng r(1);
  try {
    p->sample(r);
    ADD_FAILURE() << "no exception";
  } catch (const std::domain_error& e) {
    // The whole message is compared letter by letter, so a change to its wording or spelling has
    // to be made here as well.
    EXPECT_STREQ(e.what(), "cannot generate from an improper distribtion");
  }
}

TEST(PriorDensity, ConstantIsAFixedValueThatDrawsNothing) {
  for (const char* text : {"0.25", "constant(0.25)"}) {
    SCOPED_TRACE(text);
    const Prior p = parse(text);
    EXPECT_TRUE(p->isconstant());
    EXPECT_TRUE(p->proper());
    EXPECT_EQ(p->log_pdf(0.25), 0.0);
    // The density does not test for the fixed value: 7 gets the same 0 as 0.25.
    EXPECT_EQ(p->log_pdf(7), 0.0);
    rng r(4), twin(4);
    EXPECT_EQ(p->sample(r), 0.25);
    // The twin has the same seed and was not used, so equal next numbers mean that sample() took
    // nothing from r.
    EXPECT_EQ(r(), twin());
  }
}

// The twin generator repeats by hand the draws each prior should make. Results agree only if every
// sample() uses the same generator calls in the same order, so a change in how a prior draws shows
// up here even when its distribution stays right.
TEST(PriorSample, DrawsComeFromTheRandomSourceInOrder) {
  rng r(31), twin(31);
  const Prior u = parse("uniform(2,6)");
  const Prior n = parse("normal(1,3)");
  const Prior g = parse("gamma(2,50)");
  const Prior b = parse("beta(2,3)");
  for (int i = 0; i < 100; ++i) {
    EXPECT_DOUBLE_EQ(u->sample(r), 2 + 4 * twin());
    EXPECT_DOUBLE_EQ(n->sample(r), 1 + 3 * twin.normal());
    EXPECT_DOUBLE_EQ(g->sample(r), twin.rgamma(2, 50));
    // A beta(2,3) draw is g1/(g1+g2) from gammas of shape 2 and 3 with scale 1. Separate
    // statements fix which is drawn first; within one expression the order would be unspecified.
    const double g1 = twin.rgamma(2, 1);
    const double g2 = twin.rgamma(3, 1);
    EXPECT_DOUBLE_EQ(b->sample(r), g1 / (g1 + g2));
  }
  EXPECT_EQ(r(), twin());
}

TEST(PriorClone, ACloneIsTheSameDistributionWithItsOwnParameters) {
  for (const char* text : {"positiveuniform", "uniform(2,6)", "normal(1,3)", "gamma(2,50)",
                           "beta(2,3)", "constant(0.25)"}) {
    SCOPED_TRACE(text);
    Prior original = parse(text);
    // Parsed separately, so that there is still something to compare with after the original is
    // destroyed.
    const Prior reference = parse(text);
    Prior copy(original->clone());
    original.reset();  // the clone must not share the parameter array
    const ctsdistribution &c = *copy, &e = *reference;
    EXPECT_EQ(typeid(c), typeid(e));
    EXPECT_EQ(copy->proper(), reference->proper());
    EXPECT_EQ(copy->isconstant(), reference->isconstant());
    for (double x : {-1.0, 0.3, 4.0, 100.0}) {
      const double a = copy->log_pdf(x), e = reference->log_pdf(x);
      // NaN is unequal to itself, so EXPECT_EQ would fail even where both densities are NaN.
      if (std::isnan(e)) {
        EXPECT_TRUE(std::isnan(a)) << x;
      } else {
        EXPECT_EQ(a, e) << x;
      }
    }
    EXPECT_EQ(copy->log_posterior(3, 4), reference->log_posterior(3, 4));
    // Sampling an improper prior throws, so only proper ones are drawn from, each copy with its
    // own generator of the same seed.
    if (reference->proper()) {
      rng r1(8), r2(8);
      EXPECT_EQ(copy->sample(r1), reference->sample(r2));
    }
  }
}

TEST(BetaPosterior, IsTheBetaBinomialLogProbability) {
  struct Params {
    double a, b;
  };
  for (const Params& ab : {Params{1, 1}, Params{2, 3}, Params{0.5, 0.5}, Params{7.5, 1.2}}) {
    SCOPED_TRACE(testing::Message() << "Beta(" << ab.a << "," << ab.b << ")");
    const Beta prior(ab.a, ab.b);
    for (int n : {0, 1, 5, 30}) {
      // The probabilities of 0 to n successes must sum to one. With Beta(2,3) and n = 1 they are
      // 3/5 for k = 0 and 2/5 for k = 1; with n = 0 the single term is 1.
      double total = 0;
      for (int k = 0; k <= n; ++k) {
        const int m = n - k;
        // C(n,k) B(k+a, m+b) / B(a,b), with the library's log-gamma.
        const double exact = std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(m + 1.0) +
                             std::lgamma(k + ab.a) + std::lgamma(m + ab.b) -
                             std::lgamma(n + ab.a + ab.b) - std::lgamma(ab.a) - std::lgamma(ab.b) +
                             std::lgamma(ab.a + ab.b);
        const double lp = prior.log_posterior(k, m);
        EXPECT_NEAR(lp, exact, 1e-8) << k << " successes, " << m << " failures";
        total += std::exp(lp);
      }
      EXPECT_NEAR(total, 1.0, 1e-8) << n << " trials";
    }
  }
  // A uniform prior makes every count of successes equally likely.
  EXPECT_NEAR(Beta(1, 1).log_posterior(4, 6), -std::log(11.0), 1e-9);
}

// The class decides, not the shape: uniform(0,1) returns 0 here, although Beta(1,1), the same
// distribution, gives -log(8) for 3 successes and 4 failures.
TEST(BetaPosterior, OtherPriorsContributeNothing) {
  for (const char* text : {"positiveuniform", "uniform(0,1)", "normal(0,1)", "gamma(2,50)", "0.5"})
    EXPECT_EQ(parse(text)->log_posterior(3, 4), 0.0) << text;
}

}  // namespace
