/*
 * Turns convergence verdicts and acceptance rates into sentences that tell the user what to change
 * in the next run. plan_of reads a run's sweep and stop rule from its settings, and target_of
 * derives the target ESS from that plan. diagnostic_warnings writes a warning for each failing
 * parameter with run_longer and mixing_advice, and leaves the null allele rows to null_warning.
 * Acceptance rates go two ways: acceptance_hints skips runs whose settings say "mix" is "true",
 * acceptance_exceptions takes just those, and all_well prints the exceptions it is handed. No
 * state is kept between calls.
 */
#include "summary/advice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace varnow::summary {

namespace {

// The format must consume exactly one double. snprintf cuts a text longer than 63 characters
// instead of overrunning the buffer.
std::string printf_number(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Rounds to a whole number for prose; NaN and infinities become "-" so that no sentence prints
// "nan" or "inf".
std::string whole(double v) {
  if (!std::isfinite(v)) return "-";
  return printf_number("%.0f", v);
}

// An absent key and an empty value look the same to callers: both mean that the value is unknown.
std::string setting(const Settings& settings, const std::string& key) {
  auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

// The form with its own parentheses, for the end of a phrase; now_clause is for text that is
// already inside parentheses.
std::string now_text(const Settings& settings, const std::string& key) {
  const std::string value = setting(settings, key);
  return value.empty() ? std::string() : " (now " + value + ")";
}

// ", now 0.2" for a setting whose value is known.
std::string now_clause(const Settings& settings, const std::string& key) {
  const std::string value = setting(settings, key);
  return value.empty() ? std::string() : ", now " + value;
}

// A suggestion of a changed numeric setting: "e.g. --tunes=0.1", or nothing when the current
// value is unknown or not a positive number.
std::string suggest(const Settings& settings, const std::string& key, double factor, bool integer,
                    double most = HUGE_VAL) {
  const std::string value = setting(settings, key);
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  // The whole text must parse: "0.2x" leaves *end at 'x' and is refused. An empty text needs its
  // own test because strtod then stops at the terminator, as it does after a full parse. Writing
  // !(v > 0) instead of v <= 0 refuses NaN too.
  if (value.empty() || *end != '\0' || !(v > 0)) return "";
  // The cap comes before rounding, and the floor of 1 keeps a halved integer from reaching 0.
  double changed = std::min(v * factor, most);
  if (integer) changed = std::max(1.0, std::round(changed));
  // Rounding can lead back to the current value: 1 halved is 0.5, which rounds to 1. Suggesting
  // what is already set would be no advice.
  if (integer && changed == v) return "";
  return ", e.g. --" + key + "=" + printf_number(integer ? "%.0f" : "%.3g", changed);
}

// What improves the mixing of each quantity, as a sentence.
std::string mixing_advice(const std::string& key, const Settings& settings) {
  // These two have a step setting of their own, so the advice can name it with its present value.
  // The trees follow below, and any other key gets the general sentence at the end.
  if (key == "s" || key == "N") {
    const std::string tune = key == "s" ? "tunes" : "tuneN";
    return "Tune \"" + tune + "\" (the proposal step of " + key + now_clause(settings, tune) +
           ") so that the " + key + " update accepts 0.1 to 0.7 of its proposals" +
           (key == "N" ? " (with --logN the step is on the log scale)." : ".");
  }
  if (key == "trees") {
    return "Raising \"bet\" (Gibbs re-placements per sweep" + now_clause(settings, "bet") +
           ") mixes the genealogies faster.";
  }
  return "It mixes as slowly as the slowest of s, N and the genealogies.";
}

// rfind with position 0 can match only at the start, so this is a prefix test. It splits the rows
// between diagnostic_warnings, which skips them, and null_warning, which takes no others.
bool is_null_row(const ParameterRow& r) {
  return r.key.rfind("null", 0) == 0;
}

// What to run instead, for a parameter that is short of the target: in recorded sweeps of the
// default sweep; for the mixing sweep in the terms of its stop rule.
std::string run_longer(const ParameterVerdict& v, const ConvergenceTarget& target,
                       std::size_t sweeps_per_chain, const RunPlan& plan) {
  const ParameterSummary& p = v.row->summary;
  const double ess = std::min(p.ess_bulk, p.ess_tail);
  // Takes ESS to grow in proportion to the sweeps. With a target of 400 and a smaller ESS of 90,
  // 400 / 90 = 4.44 is rounded up to 5. An ESS below 1 counts as 1, which avoids dividing by zero.
  // When only R-hat fails the factor stays 1 and no multiple is printed below.
  const double factor = v.few ? std::ceil(target.ess / std::max(ess, 1.0)) : 1.0;
  std::ostringstream w;
  if (plan.mix) {
    // A longer burn-in is advised only when the chains disagree; a low ESS alone asks for more
    // sweeps, not for a later start.
    const std::string burnin =
        v.apart
            ? " and a longer --burnin" + (plan.burnin.empty() ? "" : " (now " + plan.burnin + ")")
            : "";
    // The run had a stop rule and still fell short, so the cap is what to raise. The separator is
    // a comma when the burn-in clause follows, since that clause brings its own "and".
    if (plan.ess > 0) {
      w << " Run varnow again with the same --ess=" << target.ess << (v.apart ? ", " : " and ")
        << "a larger --maxsweeps" << (plan.cap.empty() ? "" : " (now " + plan.cap + ")") << burnin;
      if (sweeps_per_chain > 0 && factor > 1) {
        w << ": the stop rule would need about " << whole(factor) << " times the "
          << sweeps_per_chain << " recorded sweeps per chain";
      }
      w << ".";
    } else {
      w << " Run varnow again with the stop rule in place of a fixed --reps (--ess=" << target.ess
        << ": it records until every parameter has that ESS)" << burnin
        << "; see README: Recommended run.";
    }
    if (v.apart) w << " Check the traces with --plot.";
    return w.str();
  }
  w << " Run longer";
  if (sweeps_per_chain > 0 && factor > 1) {
    // The multiple is turned into a value for the command line: factor 5 with 1000 recorded sweeps
    // per chain gives --reps=5000. Without a known sweep count or a factor above 1 only the
    // general advice is given.
    w << ": about " << whole(factor) << " times as many recorded sweeps (--reps="
      << whole(factor * static_cast<double>(sweeps_per_chain)) << " per chain)";
  } else {
    w << " (raise --reps)";
  }
  if (v.apart) {
    w << " and a longer --burnin (or discard more here with --burnin-fraction); check the "
         "traces with --plot";
  }
  w << ".";
  return w.str();
}

}  // namespace

std::string low_target_note(const RunPlan& plan) {
  // An ESS of 0 stands for a run without a stop rule and gets no note; neither does a target of
  // exactly ess_minimum.
  if (!(plan.ess > 0 && plan.ess < ess_minimum)) return "";
  std::ostringstream w;
  w << "The run's stop rule asked for an ESS of " << plan.ess
    << ", and this summary judges its chains by that. For a dependable mean and 95% interval, "
    << "run with --ess=" << ess_minimum << " or more.";
  return w.str();
}

RunPlan plan_of(const Settings& settings) {
  RunPlan plan;
  plan.mix = setting(settings, "mix") == "true";
  const std::string ess = setting(settings, "ess");
  char* end = nullptr;
  const double v = std::strtod(ess.c_str(), &end);
  // Accepts only a full parse of a positive number. Otherwise plan.ess keeps its default of 0,
  // which the other functions read as no stop rule.
  if (!ess.empty() && *end == '\0' && v > 0) plan.ess = v;
  plan.cap = setting(settings, "maxsweeps");
  // A cap listed as "0" is dropped, so that run_longer does not print "(now 0)" next to the advice
  // to raise it.
  if (plan.cap == "0") plan.cap.clear();
  plan.burnin = setting(settings, "burnin");
  return plan;
}

ConvergenceTarget target_of(const RunPlan& plan) {
  ConvergenceTarget t;
  // Only the ESS depends on the run; the R-hat limit, and the ESS of a run without a stop rule,
  // keep the defaults of ConvergenceTarget.
  if (plan.ess > 0) t.ess = plan.ess;
  return t;
}

std::vector<std::string> diagnostic_warnings(const ConvergenceVerdict& verdict,
                                             const ConvergenceTarget& target,
                                             std::size_t sweeps_per_chain,
                                             const Settings& settings) {
  const RunPlan plan = plan_of(settings);
  std::vector<std::string> warnings;
  for (const ParameterVerdict& v : verdict.parameters) {
    const ParameterRow& r = *v.row;
    if (is_null_row(r)) continue;
    const ParameterSummary& p = r.summary;
    // Tested before passes(), so a constant quantity gets this note whatever its verdict. The
    // wording depends on the key, since a point-mass prior can explain a constant s or N but not
    // other quantities.
    if (p.constant) {
      warnings.push_back(r.name + " has the same value in every draw; no ESS or R-hat applies." +
                         (r.key == "s" || r.key == "N"
                              ? " That is expected only with a point-mass prior."
                              : " A chain that never changes it is not exploring."));
      continue;
    }
    if (v.passes()) continue;
    // The worse of bulk and tail ESS is what the draws are said to be worth; run_longer takes the
    // same minimum for its factor.
    const double ess = std::min(p.ess_bulk, p.ess_tail);
    std::ostringstream w;
    w << r.name << ": ";
    // Must come before the figures are written, because the text below prints ESS and R-hat as
    // numbers. No longer run is suggested here, as there is no ESS to scale from.
    if (!v.computable) {
      w << "its ESS or R-hat cannot be computed from these draws.";
      warnings.push_back(w.str());
      continue;
    }
    // The two shortfalls are reported independently: either clause can stand alone, and the "and"
    // is written only when both are there. The conclusion that follows is chosen from the same two
    // flags.
    if (v.few) {
      w << "bulk ESS " << ess_display(p.ess_bulk, target.ess) << ", tail ESS "
        << ess_display(p.ess_tail, target.ess) << " (want at least " << target.ess << ")";
    }
    if (v.few && v.apart) w << " and ";
    if (v.apart) {
      w << "R-hat " << rhat_display(p.rhat, target.rhat) << " (want at most " << target.rhat << ")";
    }
    if (v.few && v.apart) {
      w << ": the chains have not converged to one distribution, and their draws are worth only "
           "about "
        << whole(ess) << " independent ones.";
    } else if (v.few) {
      w << ": the draws are worth only about " << whole(ess)
        << " independent ones, too few for a dependable mean and 95% interval.";
    } else {
      w << ": the chains disagree with each other or drift, so they have not converged to one "
           "distribution.";
    }
    w << run_longer(v, target, sweeps_per_chain, plan);
    // The mixing sweep tunes its own steps (--adapt); these settings are the default sweep's.
    if (!plan.mix) w << " " << mixing_advice(r.key, settings);
    warnings.push_back(w.str());
  }
  // Added once for the whole summary, after the parameters and even when each of them passed,
  // since one chain has nothing to be compared with.
  if (verdict.chains == 1) {
    warnings.push_back(
        "With a single chain R-hat cannot be computed, so convergence is not checked. Run "
        "varnow again with the same settings and another --seed, and pass all the runs to "
        "varnow-summary.");
  }
  // The note is only attached to existing warnings. An empty result stays empty, so a caller can
  // take it to mean that all is well, and all_well then adds the same note itself.
  if (!warnings.empty()) {
    const std::string low = low_target_note(plan);
    if (!low.empty()) warnings.push_back(low);
  }
  return warnings;
}

std::string null_warning(const ConvergenceVerdict& verdict, const ConvergenceTarget& target) {
  std::string slow;
  for (const ParameterVerdict& v : verdict.parameters) {
    if (!is_null_row(*v.row) || v.passes()) continue;
    // The first five characters of the row's name are dropped and the rest is listed as the locus.
    // substr throws std::out_of_range for a name shorter than that.
    slow += (slow.empty() ? "" : ", ") + v.row->name.substr(5);
  }
  if (slow.empty()) return "";
  std::ostringstream w;
  w << "the null allele frequencies of loci " << slow << " have an ESS below " << target.ess
    << " or an R-hat above " << target.rhat << ": run longer for dependable intervals.";
  return w.str();
}

std::vector<std::string> acceptance_hints(const std::vector<RunRates>& runs,
                                          const std::vector<Settings>& settings, bool s_constant,
                                          bool N_constant) {
  struct Update {
    const char* label;
    const char* key;  // the setting that tunes it, empty if none
    bool integer;
  };
  // The position in this table is the index u that rate_of switches on, so the order of the rows,
  // the cases there and the loop bound of 6 have to change together.
  const Update updates[] = {{"add/remove", "k", true},
                            {"s", "tunes", false},
                            {"N", "tuneN", false},
                            {"popfreq", "", false},
                            {"null allele frequency", "tunenull", false},
                            {"missing rate", "tunenull", false}};
  // An empty result means that the update has no rate to judge. That holds for a constant s or N,
  // whose rate would otherwise be reported as too low.
  auto rate_of = [&](const Acceptance& a, std::size_t u) -> std::optional<double> {
    switch (u) {
      case 0:
        return a.addremove;
      case 1:
        return s_constant ? std::nullopt : std::optional<double>(a.s);
      case 2:
        return N_constant ? std::nullopt : std::optional<double>(a.N);
      case 3:
        return a.popfreq;
      case 4:
        return a.nulls;
      default:
        return a.missing;
    }
  };
  std::vector<std::string> hints;
  for (std::size_t u = 0; u < 6; ++u) {
    // Runs whose rate is too low (side 0) or too high (side 1), reported together.
    for (int side = 0; side < 2; ++side) {
      std::string names;
      // The range starts inside out, so the first rate found replaces both ends. One run at 0.05
      // gives lo == hi and prints as a single number.
      double lo = 1;
      double hi = 0;
      const Settings* set = nullptr;
      std::optional<std::size_t> individuals;
      for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i].rates) continue;
        // The mixing sweep's rates answer to its own steps, not to these settings.
        if (i < settings.size()) {
          // A run without a matching entry in settings is not skipped: its rate is still judged,
          // but it cannot supply a current value.
          const auto mix = settings[i].find("mix");
          if (mix != settings[i].end() && mix->second == "true") continue;
        }
        const std::optional<double> rate = rate_of(*runs[i].rates, u);
        if (!rate) continue;
        const bool out = side == 0 ? *rate < acceptance_low : *rate > acceptance_high;
        if (!out) continue;
        names += (names.empty() ? "" : ", ") + runs[i].run;
        lo = std::min(lo, *rate);
        hi = std::max(hi, *rate);
        // The first run out of range that has settings supplies the current value and the number
        // of individuals for the whole hint. If run1 has k = 4 and run2 has k = 8, the hint names
        // both runs but suggests a change from 4.
        if (set == nullptr && i < settings.size()) {
          set = &settings[i];
          individuals = runs[i].individuals;
        }
      }
      if (names.empty()) continue;
      const Settings none;
      // With empty settings now_text and suggest return nothing, so the hint still names the
      // setting but no values. The empty object lives in the same loop body as the text built from
      // it, so the pointer stays valid.
      if (set == nullptr) set = &none;
      const bool low = side == 0;
      const Update& up = updates[u];
      std::ostringstream h;
      h << "The " << up.label << " update accepted "
        << (lo == hi ? printf_number("%.3f", lo)
                     : printf_number("%.3f", lo) + " to " + printf_number("%.3f", hi))
        << " of its proposals in " << names << " (" << (low ? "below " : "above ")
        << (low ? acceptance_low : acceptance_high) << "). ";
      const std::string key = up.key;
      // varnow refuses a k above the number of individuals.
      const double most = individuals ? static_cast<double>(*individuals) : HUGE_VAL;
      const std::string k = setting(*set, "k");
      // Raising k is pointless once it has reached the number of individuals. A rate above the
      // range is then only explained, and no change is suggested.
      if (key == "k" && !low && individuals && !k.empty() && std::atof(k.c_str()) >= most) {
        h << "It moves every individual at once already (\"k\" is " << k << ", the number of "
          << "individuals); this needs no change.";
      } else if (key == "k") {
        // Halves or doubles k within the cap: with 10 individuals, k = 8 doubles to 16 and is cut
        // to 10.
        h << (low ? "Moving fewer individuals at once is accepted more often: lower \"k\""
                  : "It could move more individuals at once: raise \"k\"")
          << now_text(*set, "k") << suggest(*set, "k", low ? 0.5 : 2.0, true, most) << ".";
      } else if (!key.empty()) {
        // A step has no upper limit here and need not be whole, so suggest runs without a cap and
        // prints three significant digits.
        h << (low ? "Its proposal steps are too large, so few are accepted: lower \""
                  : "Its proposal steps are small, so it explores slowly: raise \"")
          << key << "\"" << now_text(*set, key) << suggest(*set, key, low ? 0.5 : 2.0, false)
          << ".";
      } else {
        h << "No setting tunes this update; more sweeps make up for slow mixing.";
      }
      hints.push_back(h.str());
    }
  }
  return hints;
}

std::vector<std::string> acceptance_exceptions(const std::vector<RunRates>& runs,
                                               const std::vector<Settings>& settings,
                                               bool s_constant, bool N_constant) {
  // Each rate outside the range with why it needs no change; runs of the same reason together.
  struct Exception {
    std::string update, why, runs;
    double lo = 1, hi = 0;
  };
  // Kept in order of first appearance, which is also the order of the returned texts. Few entries
  // can arise, so a linear search is enough.
  std::vector<Exception> found;
  auto note = [&](const std::string& update, const std::string& why, const std::string& run,
                  double rate) {
    auto it = std::find_if(found.begin(), found.end(),
                           [&](const Exception& e) { return e.update == update && e.why == why; });
    // The new entry starts with the same inside-out range as in acceptance_hints. insert may
    // reallocate the vector, so its returned iterator replaces the old one.
    if (it == found.end()) it = found.insert(found.end(), Exception{update, why, "", 1, 0});
    it->runs += (it->runs.empty() ? "" : ", ") + run;
    it->lo = std::min(it->lo, rate);
    it->hi = std::max(it->hi, rate);
  };
  // A run without settings cannot be recognised as a mixing run, so the loop stops at the shorter
  // of the two lists.
  for (std::size_t i = 0; i < runs.size() && i < settings.size(); ++i) {
    if (!runs[i].rates || setting(settings[i], "mix") != "true") continue;
    const Acceptance& a = *runs[i].rates;
    auto outside = [](double r) { return r < acceptance_low || r > acceptance_high; };
    const std::string own = "a rate of the mixing sweep, whose steps --adapt tunes";
    if (outside(a.addremove)) {
      note("add/remove", a.k == 0 ? "k = 0: the move is not made" : own, runs[i].run, a.addremove);
    }
    if (!s_constant && outside(a.s)) note("s", own, runs[i].run, a.s);
    if (!N_constant && outside(a.N)) {
      // Only an explicit "0" turns this reason off; a log that does not list the setting counts as
      // drawn.
      const bool drawn = setting(settings[i], "mixmarginal") != "0";
      note("N", drawn ? "the mixing sweep draws N exactly given the genealogies" : own, runs[i].run,
           a.N);
    }
    // The rates from here on may be absent, so each is tested for a value before it is compared.
    if (a.popfreq && outside(*a.popfreq)) note("popfreq", own, runs[i].run, *a.popfreq);
    if (a.nulls && outside(*a.nulls)) {
      note("null allele frequency", "its step is --tunenull", runs[i].run, *a.nulls);
    }
    if (a.missing && outside(*a.missing)) {
      note("missing rate", "its step is --tunenull", runs[i].run, *a.missing);
    }
  }
  std::vector<std::string> text;
  for (const Exception& e : found) {
    const std::string rate =
        e.lo == e.hi ? printf_number("%.3f", e.lo)
                     : printf_number("%.3f", e.lo) + " to " + printf_number("%.3f", e.hi);
    text.push_back(e.update + " " + rate + " in " + e.runs + " (" + e.why + ")");
  }
  return text;
}

// The text asserts and does not check: call it only when no warning or hint was produced, and pass
// what acceptance_exceptions returned, or the claim about the rates may be false.
std::string all_well(const ConvergenceTarget& target, const std::vector<std::string>& exceptions,
                     const RunPlan& plan) {
  std::ostringstream o;
  o << "No warnings: every ESS is at least " << target.ess << ", every R-hat at most "
    << target.rhat << " and every acceptance rate between " << acceptance_low << " and "
    << acceptance_high;
  if (exceptions.empty()) {
    o << ".";
  } else {
    o << " but for these, which need no change: ";
    for (std::size_t i = 0; i < exceptions.size(); ++i)
      o << (i > 0 ? "; " : "") << exceptions[i];
    o << ".";
  }
  const std::string low = low_target_note(plan);
  if (!low.empty()) o << " " << low;
  return o.str();
}

}  // namespace varnow::summary
