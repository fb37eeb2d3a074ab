/*
 * Turns posterior summaries, acceptance rates and run settings into the text of a report. The
 * table writers first gather every cell as a string, then measure column widths, and only then
 * print, because a width depends on all rows; the tab-separated writer needs no widths and streams
 * directly. consistency_notes compares the runs' settings, looking into files through same_content
 * where names alone would mislead, and returns sentences instead of printing them. The functions
 * share no state, but the text of size_note carries marker characters that write_wrapped has to
 * turn back into blanks.
 */
#include "summary/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <sstream>

namespace varnow::summary {

namespace {

// The format must consume exactly one double, since the compiler cannot check a format passed in
// as a variable.
std::string printf_number(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Positive infinity stays apart from a missing value, so its test must come before the isfinite
// test, which would turn it into NA; negative infinity and NaN do become NA.
std::string tsv_number(double v) {
  if (v == HUGE_VAL) return "Inf";
  if (!std::isfinite(v)) return "NA";
  return printf_number("%.6g", v);
}

// An absent key and a key with an empty value both give the empty string, so callers cannot tell
// them apart.
std::string setting(const Settings& settings, const std::string& key) {
  auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

}  // namespace

std::string whole_text(double v) {
  if (!std::isfinite(v)) return "-";
  return printf_number("%.0f", v);
}

std::string rhat_text(double v) {
  if (v == HUGE_VAL) return "inf";
  if (!std::isfinite(v)) return "-";
  return printf_number("%.3f", v);
}

// Writes the rows of cells as columns two blanks apart, each as wide as its widest cell; the
// columns listed in left are aligned to the left, the others (numbers) to the right.
void write_aligned(std::ostream& o, const std::vector<std::vector<std::string>>& cells,
                   std::initializer_list<std::size_t> left) {
  std::vector<std::size_t> width;
  for (const auto& row : cells) {
    // Rows may differ in length; growing here keeps the widths found so far and starts new columns
    // at 0.
    if (width.size() < row.size()) width.resize(row.size(), 0);
    for (std::size_t c = 0; c < row.size(); ++c)
      width[c] = std::max(width[c], row[c].size());
  }
  for (const auto& row : cells) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // The width is the maximum over the same cells, so this unsigned subtraction cannot wrap
      // below zero.
      const std::string pad(width[c] - row[c].size(), ' ');
      if (c > 0) line += "  ";
      const bool toleft = std::find(left.begin(), left.end(), c) != left.end();
      line += toleft ? row[c] + pad : pad + row[c];
    }
    // A left-aligned or empty last cell would otherwise leave its padding at the line's end.
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    o << line << '\n';
  }
}

// Picks the decimals from the decimal exponent: 123.456 has exponent 2, so 3 - 2 = 1 decimal gives
// "123.5", and 0.012346 has exponent -2, so 5 decimals give "0.01235". From 10000 up the decimals
// stay at 0 and all whole digits are printed.
std::string format_number(double v) {
  if (!std::isfinite(v)) return "NA";
  // Without this, zero would fall under the small-magnitude case below and print as "0.000e+00".
  if (v == 0) return "0";
  const double magnitude = std::fabs(v);
  if (magnitude < 1e-4 || magnitude >= 1e7) return printf_number("%.3e", v);
  const int digits = static_cast<int>(std::floor(std::log10(magnitude)));
  const int decimals = std::max(0, 3 - digits);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

void write_table(std::ostream& o, const std::vector<ParameterRow>& rows) {
  const std::vector<std::string> head = {"parameter", "mean",    "sd",       "median",   "2.5%",
                                         "97.5%",     "95% HDI", "ESS bulk", "ESS tail", "R-hat"};
  std::vector<std::vector<std::string>> cells = {head};
  for (const ParameterRow& r : rows) {
    const ParameterSummary& p = r.summary;
    // The cells must follow the order of head. A constant parameter shows "-" for both effective
    // sample sizes, whatever numbers its summary holds.
    cells.push_back({r.name, format_number(p.mean), format_number(p.sd), format_number(p.median),
                     format_number(p.q025), format_number(p.q975),
                     "[" + format_number(p.hdi95.low) + ", " + format_number(p.hdi95.high) + "]",
                     p.constant ? "-" : whole_text(p.ess_bulk),
                     p.constant ? "-" : whole_text(p.ess_tail), rhat_text(p.rhat)});
  }
  // Columns 0 and 6, the name and the bracketed interval, are text and go to the left.
  write_aligned(o, cells, {0, 6});
}

std::string size_note(const std::string& T) {
  std::string section = "What N means";  // kept on one line
  // The section title becomes a single word to write_wrapped, which splits at whitespace, and so
  // stays on one line.
  std::replace(section.begin(), section.end(), ' ', unbreakable_blank);
  return "N is the number of potential parents per generation that the genealogies of the last "
         "T = " +
         T +
         " generations imply, not a census count: relatedness older than T is read "
         "as common ancestry within T and makes N smaller than the census size, the more so the "
         "more the population selfs (README: " +
         section + ").";
}

// Header and fields are two separate lists of 15 columns that must be kept in the same order.
// Absent probabilities pass through NAN to become NA, so every row has the full number of fields.
void write_tsv(std::ostream& o, const std::vector<ParameterRow>& rows) {
  o << "parameter\tmean\tsd\tmedian\tq2.5\tq97.5\thdi95_low\thdi95_high\tess_bulk\tess_tail\t"
       "rhat\tchains\tdraws\tp_below_0.01\tp_below_0.05\n";
  for (const ParameterRow& r : rows) {
    const ParameterSummary& p = r.summary;
    o << r.key << '\t' << tsv_number(p.mean) << '\t' << tsv_number(p.sd) << '\t'
      << tsv_number(p.median) << '\t' << tsv_number(p.q025) << '\t' << tsv_number(p.q975) << '\t'
      << tsv_number(p.hdi95.low) << '\t' << tsv_number(p.hdi95.high) << '\t'
      << tsv_number(p.ess_bulk) << '\t' << tsv_number(p.ess_tail) << '\t' << tsv_number(p.rhat)
      << '\t' << p.chains << '\t' << p.draws << '\t' << tsv_number(p.below001.value_or(NAN)) << '\t'
      << tsv_number(p.below005.value_or(NAN)) << '\n';
  }
}

std::string below_text(const ParameterRow& row) {
  const ParameterSummary& p = row.summary;
  // Both probabilities are needed; with only one present the row yields no text.
  if (!p.below001 || !p.below005) return "";
  return "P(" + row.name + " < 0.01) = " + printf_number("%.3f", *p.below001) + ", P(" + row.name +
         " < 0.05) = " + printf_number("%.3f", *p.below005);
}

// Optional columns appear as soon as one run has the rate, and the same two flags steer the
// heading and every row, which keeps them in step; runs without the rate get "-".
void write_acceptance(std::ostream& o, const std::vector<RunRates>& runs) {
  const bool any_popfreq = std::any_of(runs.begin(), runs.end(), [](const RunRates& r) {
    return r.rates && r.rates->popfreq.has_value();
  });
  const bool any_nulls = std::any_of(runs.begin(), runs.end(), [](const RunRates& r) {
    return r.rates && r.rates->nulls.has_value();
  });
  std::vector<std::vector<std::string>> cells = {{"run", "add/remove", "s", "N"}};
  if (any_popfreq) cells.front().push_back("popfreq");
  if (any_nulls) {
    cells.front().push_back("nulls");
    cells.front().push_back("missing");
  }
  for (const RunRates& r : runs) {
    if (!r.rates) {
      cells.push_back({r.run, "(no final report in its log: unfinished, failed, or no log)"});
      continue;
    }
    const Acceptance& a = *r.rates;
    cells.push_back({r.run, printf_number("%.3f", a.addremove) + " (k=" + std::to_string(a.k) + ")",
                     printf_number("%.3f", a.s), printf_number("%.3f", a.N)});
    if (any_popfreq) cells.back().push_back(a.popfreq ? printf_number("%.3f", *a.popfreq) : "-");
    if (any_nulls) {
      cells.back().push_back(a.nulls ? printf_number("%.3f", *a.nulls) : "-");
      cells.back().push_back(a.missing ? printf_number("%.3f", *a.missing) : "-");
    }
  }
  // Seven is the most columns possible: four fixed ones, popfreq, nulls and missing.
  std::vector<std::size_t> width(7, 0);
  for (const auto& row : cells) {
    // A row of two cells is a run without rates. Its long note is left out of the measuring, or it
    // would push the s and N columns far to the right for all runs.
    if (row.size() < 3) {
      width[0] = std::max(width[0], row[0].size());
      continue;
    }
    for (std::size_t c = 0; c < row.size(); ++c)
      width[c] = std::max(width[c], row[c].size());
  }
  for (const auto& row : cells) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += "  ";
      line += row[c];
      // The last cell is never padded. This also protects the note, which may be longer than
      // width[1] and would make the unsigned subtraction wrap.
      if (c + 1 < row.size()) line += std::string(width[c] - row[c].size(), ' ');
    }
    o << line << '\n';
  }
}

// The first run with known settings is the reference for all later ones; runs with empty settings
// are passed over. Each later run gets at most one note on differing settings, and one note for
// every earlier run with its seed: three like runs with seed 7 give three notes.
std::vector<std::string> consistency_notes(const std::vector<std::string>& runs,
                                           const std::vector<Settings>& settings,
                                           const std::vector<std::string>& folders) {
  // The file a run's setting names, as seen from here; empty when that cannot be told.
  auto file_of = [&](std::size_t run, const std::string& name) -> std::string {
    if (name.empty()) return "";
    if (name[0] == '/') return name;
    // An empty path makes same_content return false, so differing names then count as a
    // difference.
    if (run >= folders.size() || folders[run].empty()) return "";
    return folders[run] + "/" + name;
  };
  const std::set<std::string> files = {"d", "freq"};
  std::vector<std::string> notes;
  const std::set<std::string> own = {"seed", "stem"};
  // The size serves as "none found", tested after the loop.
  std::size_t first = settings.size();
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (!settings[i].empty()) {
      first = i;
      break;
    }
  }
  if (first == settings.size()) return notes;
  for (std::size_t i = first + 1; i < settings.size() && i < runs.size(); ++i) {
    if (settings[i].empty()) continue;
    std::string differences;
    // The union of both key sets also catches a setting that only one run lists; its other side is
    // shown empty.
    std::set<std::string> keys;
    for (const auto& kv : settings[first])
      keys.insert(kv.first);
    for (const auto& kv : settings[i])
      keys.insert(kv.first);
    for (const std::string& k : keys) {
      if (own.count(k)) continue;
      const std::string a = setting(settings[first], k);
      const std::string b = setting(settings[i], k);
      // The order of the tests means files are opened only for d and freq, and only when their
      // names differ.
      if (a != b && files.count(k) && same_content(file_of(first, a), file_of(i, b))) continue;
      if (a != b) {
        differences += (differences.empty() ? "" : ", ") + k + " (" + a + " / " + b + ")";
      }
    }
    if (!differences.empty()) {
      notes.push_back(runs[i] + " was run with other settings than " + runs[first] + ": " +
                      differences +
                      ". Chains of different settings sample different "
                      "posteriors; R-hat then compares unlike things.");
    }
    const std::string seed = setting(settings[i], "seed");
    for (std::size_t j = first; j < i; ++j) {
      // An unknown seed matches nothing, and a run already noted for other settings is not called
      // a copy.
      if (!seed.empty() && setting(settings[j], "seed") == seed && differences.empty()) {
        notes.push_back(runs[i] + " and " + runs[j] + " used the same seed " + seed +
                        ": they are copies of one chain, not independent chains. Give each run "
                        "its own --seed.");
      }
    }
  }
  return notes;
}

// Fills lines greedily: at width 100, a line of 96 characters still takes a word of 3 (96 + 1 + 3
// = 100) but not one of 4. A word too long for any line is printed whole. No blank is put after
// first, so it must bring its own.
void write_wrapped(std::ostream& o, const std::string& first, const std::string& text,
                   std::size_t width) {
  std::istringstream in(text);
  std::string word;
  std::string line = first;
  const std::string indent(first.size(), ' ');
  // True while the line holds only its prefix; it prevents a leading blank and a break before the
  // first word.
  bool empty = true;
  while (in >> word) {
    if (!empty && line.size() + 1 + word.size() > width) {
      // Markers are swapped only at output, after the breaks are chosen; marker and blank are both
      // one character, so the measured length holds.
      std::replace(line.begin(), line.end(), unbreakable_blank, ' ');
      o << line << '\n';
      line = indent;
      empty = true;
    }
    line += (empty ? "" : " ") + word;
    empty = false;
  }
  // The last line is still pending after the loop; with an empty text this prints first alone.
  std::replace(line.begin(), line.end(), unbreakable_blank, ' ');
  o << line << '\n';
}

}  // namespace varnow::summary
