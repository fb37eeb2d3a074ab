/*
 * Summarises the draws of a run's chains into one row per quantity, then judges those rows against
 * the stop rule or renders them as a line of text. Rows are recognised by their key, not by their
 * printed name, so a key changed in parameter_rows must be changed in the other two functions too.
 */
#include "summary/convergence.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace varnow::summary {

std::vector<ParameterRow> parameter_rows(const RunDraws& d) {
  return {{"s", "s", summarise(d.s)},
          {"N", "N", summarise(d.N)},
          {"trees", "trees", summarise(d.trees)},
          {"log posterior", "lposterior", summarise(d.lposterior)}};
}

bool converged(const std::vector<ParameterRow>& rows, double ess) {
  for (const ParameterRow& r : rows) {
    if (r.key == "lposterior" || r.summary.constant) continue;
    const ParameterSummary& p = r.summary;
    if (r.key != "trees" && !(std::min(p.ess_bulk, p.ess_tail) >= ess)) return false;
    // Written as a negated comparison so that a NaN R-hat counts as not converged.
    if (p.chains >= 2 && !(p.rhat <= rhat_maximum)) return false;
  }
  return true;
}

std::string convergence_text(const std::vector<ParameterRow>& rows) {
  std::ostringstream o;
  o << "ESS";
  const char* sep = " ";
  for (const ParameterRow& r : rows) {
    if (r.key != "s" && r.key != "N") continue;
    o << sep << r.name << " ";
    if (r.summary.constant) {
      o << "-";
    } else {
      // Rounding down keeps the text from overstating progress: 399.7 prints as 399, not as a
      // reached 400.
      o << static_cast<long>(std::floor(std::min(r.summary.ess_bulk, r.summary.ess_tail)));
    }
    sep = ", ";
  }
  if (!rows.empty() && rows.front().summary.chains >= 2) {
    o << "; R-hat";
    sep = " ";
    for (const ParameterRow& r : rows) {
      if (r.key == "lposterior") continue;
      o << sep << r.name << " ";
      if (r.summary.constant) {
        o << "-";
      } else {
        // A separate stream keeps the fixed three-decimal format away from o.
        std::ostringstream v;
        v.setf(std::ios::fixed);
        v.precision(3);
        v << r.summary.rhat;
        o << v.str();
      }
      sep = ", ";
    }
  }
  return o.str();
}

}  // namespace varnow::summary
