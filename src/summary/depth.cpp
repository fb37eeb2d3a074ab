#include "summary/depth.h"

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
    if (d.T <= T) limit = d.s_limit;
  }
  return limit;
}

int advised_T(int T, double mean_s) {
  if (!(mean_s >= depth_limit(T))) return T;
  for (const DepthLimit& d : depth_limits()) {
    if (d.T > T && mean_s + depth_rise < d.s_limit) return d.T;
  }
  return depth_limits().back().T;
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

std::string depth_warning(const std::string& T, const ParameterSummary& s) {
  if (T.empty() || T.size() > 6 || T.find_first_not_of("0123456789") != std::string::npos)
    return "";
  const int depth = std::stoi(T);
  return depth >= 1 ? depth_warning(depth, s) : "";
}

}  // namespace varnow::summary
