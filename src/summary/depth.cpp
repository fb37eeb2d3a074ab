/*
 * Decides whether a run's genealogies were deep enough and words the advice when they were not.
 * Two tests feed the advice: the posterior mean of s against a table of limits by depth, and the
 * number of trees against the number of individuals. The overloads build on each other: those
 * taking T as text parse it and pass it to those taking a number, and the ones that look at the
 * trees start from the answer for s alone.
 */
#include "summary/depth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace varnow::summary {

const std::vector<DepthLimit>& depth_limits() {
  static const std::vector<DepthLimit> limits = {
      {1, 0.5}, {2, 0.6}, {3, 0.7}, {5, 0.85}, {8, std::numeric_limits<double>::infinity()},
  };
  return limits;
}

double depth_limit(int T) {
  const std::vector<DepthLimit>& limits = depth_limits();
  double limit = limits.front().s_limit;
  for (const DepthLimit& d : limits) {
    // The table runs by increasing T, so the last match is the deepest entry not beyond T: T = 4
    // gets 0.7, the limit of T = 3, and T = 0 keeps the first limit, 0.5.
    if (d.T <= T) limit = d.s_limit;
  }
  return limit;
}

int advised_T(int T, double mean_s) {
  // Written as a negated >= so that a NaN mean also returns T unchanged.
  if (!(mean_s >= depth_limit(T))) return T;
  for (const DepthLimit& d : depth_limits()) {
    // For T = 1 and a mean of 0.58, the limit 0.5 is reached; 0.58 + 0.035 = 0.615 is not below
    // 0.6, so T = 2 is passed over, and 0.615 < 0.7 gives 3.
    if (d.T > T && mean_s + depth_rise < d.s_limit) return d.T;
  }
  return depth_limits().back().T;
}

bool many_relatives(int T, double mean_trees, int individuals) {
  return T < kin_T && individuals > 0 && mean_trees < kin_share * individuals;
}

int advised_T(int T, double mean_s, double mean_trees, int individuals) {
  const int for_s = advised_T(T, mean_s);
  return many_relatives(T, mean_trees, individuals) ? std::max(for_s, kin_T) : for_s;
}

namespace {

std::string decimals(double x, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, x);
  return text;
}

}  // namespace

std::string depth_warning(int T, const ParameterSummary& s) {
  if (s.constant || !std::isfinite(s.mean)) return "";
  const int advised = advised_T(T, s.mean);
  if (advised <= T) return "";
  return "T = " + std::to_string(T) + " is too short for this posterior of s (mean " +
         decimals(s.mean, 3) + "): on simulated populations that self much, genealogies of " +
         std::to_string(T) + (T == 1 ? " generation" : " generations") +
         " put the posterior mean of s too low from " + decimals(depth_limit(T), 2) +
         " on; run with --T=" + std::to_string(advised) + " (docs/choosing-T.md).";
}

std::string depth_warning(int T, const ParameterSummary& s, const ParameterSummary& trees,
                          int individuals) {
  const std::string for_s = depth_warning(T, s);
  if (!std::isfinite(trees.mean) || !many_relatives(T, trees.mean, individuals)) return for_s;
  // The line for s stands only if its depth also serves the relatives. At T = 1 a mean s of 0.55
  // alone asks for T = 2, so a sample of many relatives gets the line below, naming kin_T.
  if (!for_s.empty() && advised_T(T, s.mean) >= kin_T) return for_s;
  return "T = " + std::to_string(T) + " is too short for this sample: its genealogies hold " +
         decimals(trees.mean, 1) + " trees for " + std::to_string(individuals) +
         " individuals (posterior mean), so it holds many relatives, whose shared ancestry lies " +
         "deeper (on snail populations whose samples did, the posterior mean of s lay up to 0.05 " +
         "higher at T = 5 than at T = 1); run with --T=" + std::to_string(kin_T) +
         " (docs/choosing-T.md).";
}

namespace {

// T as a log lists it, or 0 when the text is not a whole number of at least 1.
int logged_depth(const std::string& T) {
  // Six digits at most keep std::stoi within the range of int, and the digit test rejects signs,
  // blanks and decimals before it could throw or stop early.
  if (T.empty() || T.size() > 6 || T.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoi(T);
}

}  // namespace

std::string depth_warning(const std::string& T, const ParameterSummary& s) {
  const int depth = logged_depth(T);
  return depth >= 1 ? depth_warning(depth, s) : "";
}

std::string depth_warning(const std::string& T, const ParameterSummary& s,
                          const ParameterSummary& trees, int individuals) {
  const int depth = logged_depth(T);
  return depth >= 1 ? depth_warning(depth, s, trees, individuals) : "";
}

}  // namespace varnow::summary
