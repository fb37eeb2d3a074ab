/*
 * Turns a run's draws into summary rows, judges each row against the ESS and R-hat targets, and
 * puts the outcome into words. check_convergence builds the rows, appends those of the null allele
 * frequencies and hands them to judge, whose verdict the text functions then read. The verdict
 * holds pointers into the rows, so the rows must stay in place for as long as it is used. With too
 * few draws the rows stay empty, which convergence_text takes as its sign to explain the lack of
 * draws instead.
 */
#include "summary/convergence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace varnow::summary {

namespace {

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// v with `decimals` decimals, or more, up to six, until the number shown lies on the same side of
// target as v (at or below it when `below`, else at or above).
std::string truthful(double v, double target, int decimals, bool below) {
  auto side = [&](double x) { return below ? x <= target : x >= target; };
  std::string text = fixed(v, decimals);
  // The text is parsed back because rounding can carry it across the target. For an ESS of 399.96
  // against 400, "400" and "400.0" both land on the other side, and "399.96" ends the loop. Six
  // decimals is the limit, so a value still closer to the target can read as equal to it.
  for (int d = decimals + 1; d <= 6 && side(std::strtod(text.c_str(), nullptr)) != side(v); ++d)
    text = fixed(v, d);
  return text;
}

double smaller_ess(const ParameterSummary& p) {
  return std::min(p.ess_bulk, p.ess_tail);
}

// Tells the null allele rows by the key null_frequency_rows gives them, so no key in
// parameter_rows may begin with "null". rfind from position 0 tests only the start of the key.
bool is_null_row(const ParameterRow& r) {
  return r.key.rfind("null", 0) == 0;
}

}  // namespace

std::vector<ParameterRow> parameter_rows(const RunDraws& d, const Bounds& sbounds) {
  return {{"s", "s", summarise(d.s, sbounds)},
          {"N", "N", summarise(d.N)},
          {"trees", "trees", summarise(d.trees)},
          {"log posterior", "lposterior", summarise(d.lposterior)}};
}

std::vector<ParameterRow> null_frequency_rows(const std::vector<Chains>& nulls,
                                              const Bounds& bounds,
                                              const std::vector<std::string>& names) {
  std::vector<ParameterRow> rows;
  for (std::size_t l = 0; l < nulls.size(); ++l) {
    const std::string number = std::to_string(l + 1);
    // An empty name falls back to the number just as an absent one does: names "A" and "" for
    // three loci give "null A", "null 2" and "null 3". The key uses the number in every case, so
    // it stays unique when two loci share a name.
    const std::string name = l < names.size() && !names[l].empty() ? names[l] : number;
    rows.push_back({"null " + name, "null" + number, summarise(nulls[l], bounds)});
  }
  return rows;
}

ConvergenceVerdict judge(const std::vector<ParameterRow>& rows, const ConvergenceTarget& target) {
  ConvergenceVerdict v;
  // Without rows the verdict is not met; starting from true would report convergence with nothing
  // judged.
  v.met = !rows.empty();
  for (const ParameterRow& r : rows) {
    const ParameterSummary& p = r.summary;
    ParameterVerdict pv;
    pv.row = &r;
    pv.constant = p.constant;
    if (!p.constant) {
      const double ess = smaller_ess(p);
      const bool several = p.chains >= 2;
      // With one chain R-hat is not required, so a NaN there does not fail the row. Comparisons
      // with NaN are false, so without this flag a row with a NaN diagnostic could be neither few
      // nor apart and would pass.
      pv.computable = !std::isnan(ess) && (!several || !std::isnan(p.rhat));
      pv.few = !std::isnan(ess) && ess < target.ess;
      pv.apart = several && !std::isnan(p.rhat) && p.rhat > target.rhat;
    }
    v.met = v.met && pv.passes();
    v.parameters.push_back(pv);
    v.chains = std::max(v.chains, p.chains);
    if (p.chains > 0) v.draws_per_chain = p.draws / p.chains;
  }
  return v;
}

Convergence check_convergence(const RunDraws& d, const ConvergenceTarget& target,
                              const Bounds& sbounds, const Bounds& nullbounds,
                              const std::vector<std::string>& locus_names) {
  Convergence c;
  const std::size_t draws = d.s.empty() ? 0 : d.s.front().size();
  c.verdict.chains = d.s.size();
  // Set before the early return because convergence_text reports this count when there are no
  // rows.
  c.verdict.draws_per_chain = draws;
  if (draws < min_draws_for_diagnostics) return c;
  c.rows = parameter_rows(d, sbounds);
  const std::vector<ParameterRow> nulls = null_frequency_rows(d.nulls, nullbounds, locus_names);
  c.rows.insert(c.rows.end(), nulls.begin(), nulls.end());
  // Judged only once the null rows are in: a later insert could reallocate c.rows and invalidate
  // the row pointers in the verdict. The result replaces the whole verdict, including the two
  // counts set above.
  c.verdict = judge(c.rows, target);
  return c;
}

std::string ess_display(double ess, double target) {
  if (std::isnan(ess)) return "not computable";
  return truthful(ess, target, 0, false);
}

std::string rhat_display(double rhat, double target) {
  if (std::isnan(rhat)) return "not computable";
  return truthful(rhat, target, 3, true);
}

std::string convergence_text(const Convergence& c, const ConvergenceTarget& target) {
  if (c.rows.empty()) {
    const std::size_t n = c.verdict.draws_per_chain;
    return "ESS and R-hat not computable from " + std::to_string(n) +
           (n == 1 ? " draw" : " draws") + " per chain (they need at least " +
           std::to_string(min_draws_for_diagnostics) + ")";
  }
  std::ostringstream o;
  const bool several = c.verdict.chains >= 2;
  // The parameters one by one; the null allele frequencies by their slowest.
  const ParameterRow* slowest = nullptr;
  const ParameterRow* farthest = nullptr;
  for (const ParameterRow& r : c.rows) {
    if (!is_null_row(r) || r.summary.constant) continue;
    const double ess = smaller_ess(r.summary);
    // A NaN takes the place and no number after it can win it back, since a comparison with NaN is
    // false. The line then says "not computable" rather than hiding that locus behind a computable
    // one.
    if (slowest == nullptr || std::isnan(ess) || ess < smaller_ess(slowest->summary)) slowest = &r;
    if (farthest == nullptr || std::isnan(r.summary.rhat) ||
        r.summary.rhat > farthest->summary.rhat)
      farthest = &r;
  }
  for (int part = 0; part < (several ? 2 : 1); ++part) {
    o << (part == 0 ? "ESS" : "; R-hat");
    const char* sep = " ";
    for (const ParameterRow& r : c.rows) {
      if (is_null_row(r)) continue;
      o << sep << r.name << " ";
      if (r.summary.constant) {
        o << "-";
      } else if (part == 0) {
        o << ess_display(smaller_ess(r.summary), target.ess);
      } else {
        o << rhat_display(r.summary.rhat, target.rhat);
      }
      sep = ", ";
    }
  }
  // The first null row that is not constant sets both pointers, so this one test covers farthest
  // as well.
  if (slowest != nullptr) {
    o << "; null allele frequencies: smallest ESS "
      << ess_display(smaller_ess(slowest->summary), target.ess) << " (" << slowest->name << ")";
    if (several) {
      o << ", largest R-hat " << rhat_display(farthest->summary.rhat, target.rhat) << " ("
        << farthest->name << ")";
    }
  }
  return o.str();
}

std::string shortfall_text(const ConvergenceVerdict& v, const ConvergenceTarget& target) {
  std::string text;
  for (const ParameterVerdict& p : v.parameters) {
    if (p.passes()) continue;
    const ParameterSummary& s = p.row->summary;
    std::string why;
    // This wording wins over the others: a row with a low ESS and a NaN R-hat is listed as not
    // computable, without its ESS.
    if (!p.computable) {
      why = "ESS or R-hat not computable";
    } else {
      if (p.few) why = "ESS " + ess_display(smaller_ess(s), target.ess);
      if (p.apart) {
        why += std::string(why.empty() ? "" : ", ") + "R-hat " + rhat_display(s.rhat, target.rhat);
      }
    }
    text += (text.empty() ? "" : ", ") + p.row->name + " (" + why + ")";
  }
  return text;
}

std::string verdict_sentence(const Convergence& c, const ConvergenceTarget& target, int sweeps,
                             bool stopped) {
  std::ostringstream o;
  const bool several = c.verdict.chains >= 2;
  std::ostringstream wanted;
  wanted << "ESS at least " << target.ess;
  if (several) wanted << " and R-hat at most " << target.rhat;
  std::size_t nulls = 0;
  for (const ParameterRow& r : c.rows)
    nulls += is_null_row(r) ? 1 : 0;
  const std::string every =
      "s, N, trees, log posterior" +
      (nulls > 0 ? " and the " + std::to_string(nulls) + " null allele frequencies" : "");
  if (c.verdict.met) {
    o << "The stop rule was met: every parameter (" << every << ") has " << wanted.str() << ".";
    return o.str();
  }
  o << "The stop rule was NOT met within " << (stopped ? "the " : "the cap of ") << sweeps
    << " recorded sweeps per chain";
  if (stopped) o << " (the run was stopped)";
  o << ": wanted " << wanted.str() << " for every parameter (" << every << "); ";
  // No parameter was judged, so there is no shortfall to list; convergence_text gives the number
  // of draws as the reason.
  if (c.rows.empty()) {
    o << convergence_text(c, target) << ".";
  } else {
    o << "short of it: " << shortfall_text(c.verdict, target) << ".";
  }
  return o.str();
}

}  // namespace varnow::summary
