/*
 * Turns draws of a parameter that can sit exactly at 0 into one summary and renders that as text,
 * warnings and table columns. summarise_zero does the counting and arithmetic, and the functions
 * that print or judge a ZeroSummary rely on its conventions: NaN where a quantity has no meaning,
 * infinity for a Bayes factor with no draw at 0. The weight it needs can be read from a prior's
 * text with zero_weight. Separately, add_zero_row turns the draws of s into 0/1 indicators and
 * enters them among the convergence rows.
 */
#include "summary/pointmass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "prob/priors.h"
#include "summary/report.h"

namespace varnow::summary {

namespace {

const double not_a_number = std::nan("");

std::string tsv_value(double v) {
  // Infinity is tested first because isfinite rejects it too; what fails the next test is then
  // NaN.
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  if (!std::isfinite(v)) return "NA";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string percent(double fraction) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f%%", 100 * fraction);
  return buf;
}

}  // namespace

std::string fixed3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

std::string plain_number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The Bayes factor for the text: "> 3999" when no draw is at 0, "< 0.00025" when every draw
// is, else the number.
std::string factor_text(const ZeroSummary& z) {
  // With w = 0.5 the prior odds are 1, so 3999 draws all above 0 give a low end of 3999 / 1, and
  // all at 0 a high end of 1 / 3999, about 0.00025.
  if (z.at_zero == 0) return "> " + format_number(z.bayes_factor_low);
  if (z.at_zero == z.draws) return "< " + format_number(z.bayes_factor_high);
  return format_number(z.bayes_factor);
}

std::string interval_text(const Interval& i) {
  return "[" + format_number(i.low) + ", " + format_number(i.high) + "]";
}

std::optional<double> zero_weight(const std::string& prior) {
  std::istringstream in(prior);
  try {
    const std::unique_ptr<ctsdistribution> p(ctsdistributionparse(in));
    // A prior that parses but has no point mass falls through to the same empty result as a text
    // that throws.
    if (const zeromixture* z = pointmass(*p)) return z->weight();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

ZeroSummary summarise_zero(const Chains& chains, double weight, const Bounds& bounds) {
  ZeroSummary z;
  z.weight = weight;
  Chains indicator;
  std::vector<double> above;
  for (const std::vector<double>& c : chains) {
    std::vector<double> ind;
    for (double x : c) {
      // The comparison is exact, so a tiny positive draw counts as above 0. The indicator keeps
      // the chains apart for the ESS, while the draws above 0 are pooled.
      ind.push_back(x == 0 ? 1.0 : 0.0);
      if (x == 0) {
        ++z.at_zero;
      } else {
        above.push_back(x);
      }
      ++z.draws;
    }
    indicator.push_back(std::move(ind));
  }
  const double D = static_cast<double>(z.draws), Z = static_cast<double>(z.at_zero);
  z.p_zero = D > 0 ? Z / D : not_a_number;
  z.ess = z.mcse = not_a_number;
  // The variance p (1 - p) is 0 outside this case. Inside it, p = 0.2 with an ESS of 400 gives
  // sqrt(0.16 / 400) = 0.02.
  if (z.at_zero > 0 && z.at_zero < z.draws) {
    z.ess = ess_bulk(indicator);
    z.mcse = std::sqrt(z.p_zero * (1 - z.p_zero) / z.ess);
  }
  const double prior_odds = (1 - weight) / weight;
  const double above_count = D - Z;
  // With w = 0.2 and 200 of 1000 draws at 0, the prior odds are 4 and the factor is 800 / 200 / 4
  // = 1. The low end needs no test for Z = 0 because it divides by Z + 1.
  z.bayes_factor = Z > 0 ? above_count / Z / prior_odds : HUGE_VAL;
  z.bayes_factor_low = above_count / (Z + 1) / prior_odds;
  z.bayes_factor_high = Z > 0 ? (above_count + 1) / Z / prior_odds : HUGE_VAL;
  z.mean_above = above.empty() ? not_a_number : mean(above);
  z.hdi_above = above.empty() ? Interval{not_a_number, not_a_number} : hdi(above, 0.95, bounds);
  return z;
}

bool null_called(const ZeroSummary& z) {
  return z.bayes_factor >= null_call_bayes_factor;
}

void write_zero(std::ostream& o, const ZeroSummary& z) {
  o << "Point mass at s = 0 (prior P(s = 0) = " << plain_number(z.weight) << "):\n";
  o << "  P(s = 0 | data) = " << fixed3(z.p_zero);
  if (z.at_zero == 0) {
    o << " (no draw at 0 among " << z.draws << ")";
  } else if (z.at_zero == z.draws) {
    o << " (every one of the " << z.draws << " draws at 0)";
  } else {
    o << " (Monte Carlo error " << fixed3(z.mcse) << ", ESS of its indicator "
      << static_cast<long>(std::floor(z.ess)) << ")";
  }
  o << "\n  Bayes factor against s = 0 (posterior odds of s > 0 over the prior odds): "
    << factor_text(z) << "\n";
  if (z.at_zero == z.draws) {
    o << "  s given s > 0: no draw above 0\n";
  } else {
    o << "  s given s > 0 (" << percent(1 - z.p_zero) << " of the draws): mean "
      << format_number(z.mean_above) << ", 95% HDI " << interval_text(z.hdi_above) << "\n";
  }
}

void add_zero_row(Convergence& c, const Chains& s, const ConvergenceTarget& target) {
  if (c.rows.empty()) return;
  Chains indicator;
  for (const std::vector<double>& chain : s) {
    std::vector<double> ind;
    for (double x : chain)
      ind.push_back(x == 0 ? 1.0 : 0.0);
    indicator.push_back(std::move(ind));
  }
  c.rows.push_back({"s = 0", "s_zero", summarise(indicator)});
  // The earlier verdict did not cover the new row, so it is replaced by one over all the rows.
  c.verdict = judge(c.rows, target);
}

std::vector<std::string> zero_warnings(const std::optional<ZeroSummary>& s,
                                       const std::vector<ZeroSummary>& nulls, double minimum) {
  std::vector<std::string> w;
  // An ESS of NaN, from draws all on one side of 0, raises no warning.
  if (s && std::isfinite(s->ess) && s->ess < minimum) {
    w.push_back("P(s = 0 | data) rests on an ESS of " +
                std::to_string(static_cast<long>(std::floor(s->ess))) +
                " of its indicator, below " + plain_number(minimum) +
                ": the chains moved between s = 0 and s > 0 too seldom for a dependable "
                "probability; run them longer.");
  }
  std::string slow;
  for (std::size_t l = 0; l < nulls.size(); ++l) {
    if (std::isfinite(nulls[l].ess) && nulls[l].ess < minimum)
      slow += (slow.empty() ? "" : ", ") + std::to_string(l + 1);
  }
  if (!slow.empty()) {
    w.push_back("the probability of a null allele at loci " + slow +
                " rests on an ESS of its indicator below " + plain_number(minimum) +
                ": run longer for dependable calls.");
  }
  return w;
}

std::string with_zero_columns(const std::string& tsv,
                              const std::map<std::string, ZeroSummary>& zeros) {
  std::istringstream in(tsv);
  std::ostringstream out;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    out << line;
    if (header) {
      out << "\tp_zero\tp_zero_mcse\tbayes_factor\tmean_above_0\thdi95_low_above_0"
             "\thdi95_high_above_0\tnull_call\n";
      header = false;
      continue;
    }
    // In a line without a tab, find gives npos and the whole line becomes the key.
    const std::string key = line.substr(0, line.find('\t'));
    const auto it = zeros.find(key);
    if (it == zeros.end()) {
      // Seven fields, as many as the header gains, keep the columns aligned.
      out << "\tNA\tNA\tNA\tNA\tNA\tNA\tNA\n";
      continue;
    }
    const ZeroSummary& z = it->second;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    const bool null = key.rfind("null", 0) == 0;
    out << '\t' << tsv_value(z.p_zero) << '\t' << tsv_value(z.mcse) << '\t'
        << tsv_value(z.bayes_factor) << '\t' << tsv_value(z.mean_above) << '\t'
        << tsv_value(z.hdi_above.low) << '\t' << tsv_value(z.hdi_above.high) << '\t'
        << (null ? (null_called(z) ? "1" : "0") : "NA") << '\n';
  }
  return out.str();
}

}  // namespace varnow::summary
