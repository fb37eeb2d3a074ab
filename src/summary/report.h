// The written parts of the summary: the parameter table (aligned text or tab-separated), the
// acceptance rates of each run and the warnings and hints in plain words.
#ifndef VARNOW_SUMMARY_REPORT_H
#define VARNOW_SUMMARY_REPORT_H

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "summary/mcmcstats.h"
#include "summary/runfiles.h"

namespace varnow::summary {

// The diagnostics' thresholds.
constexpr double ess_minimum = 400;
constexpr double rhat_maximum = 1.01;
constexpr double acceptance_low = 0.1;
constexpr double acceptance_high = 0.7;

struct ParameterRow {
  std::string name;  // "s", "N", "trees", "log posterior"
  std::string key;   // its name in the tab-separated table: s, N, trees, lposterior
  ParameterSummary summary;
};

struct RunRates {
  std::string run;
  std::optional<Acceptance> rates;
  std::optional<std::size_t> individuals;  // n, from the partition or MROA file when there is one
};

// Run settings by key, from a run's log (empty when unknown).
using Settings = std::map<std::string, std::string>;

// A number with four significant digits in plain notation (no exponent for magnitudes from
// 0.0001 to below 10^7); "NA" for a number that is not finite.
std::string format_number(double v);

// Aligned table: one row per parameter with mean, sd, median, 2.5% and 97.5% quantiles, the 95%
// highest-density interval, bulk and tail ESS and R-hat ("-" where it does not apply).
void write_table(std::ostream& o, const std::vector<ParameterRow>& rows);

// The note printed under the table on what N estimates, for runs of T generations.
std::string size_note(const std::string& T);

// Tab-separated table with a header row, one row per parameter, full precision, NA for missing.
void write_tsv(std::ostream& o, const std::vector<ParameterRow>& rows);

// One row per run with its acceptance rates, or a note that its log has no final report.
void write_acceptance(std::ostream& o, const std::vector<RunRates>& runs);

// Warnings for ESS below the minimum and R-hat above the maximum, each saying what to do;
// `sweeps_per_chain` (recorded sweeps per run) is the base for saying how much longer a run would
// need to be. With a single chain a note that R-hat needs two or more. Constant quantities get a
// note instead of a warning.
std::vector<std::string> diagnostic_warnings(const std::vector<ParameterRow>& rows,
                                             std::size_t sweeps_per_chain,
                                             const Settings& settings);

// Hints for acceptance rates outside [acceptance_low, acceptance_high], naming the setting to
// change. `s_constant` / `N_constant` tell that the quantity never changed in the draws (a
// point-mass prior), when a rate of 0 needs no hint. A suggested "k" is at most the run's number
// of individuals, which varnow allows. Runs of the mixing sweep (the setting "mix" true) get
// none: their rates answer to their own steps.
std::vector<std::string> acceptance_hints(const std::vector<RunRates>& runs,
                                          const std::vector<Settings>& settings, bool s_constant,
                                          bool N_constant);

// Notes on runs that do not look like chains of the same settings: different settings other
// than seed and stem, or the same seed twice. The files of "d" and "freq" are compared, not
// their names (the workflow links one file into each chain's folder under the chain's name):
// `folders` holds, for each run, the folder its relative file names are taken from, empty when
// it is unknown, and then the names are compared.
std::vector<std::string> consistency_notes(const std::vector<std::string>& runs,
                                           const std::vector<Settings>& settings,
                                           const std::vector<std::string>& folders = {});

// A character that write_wrapped prints as a blank but never breaks a line at.
constexpr char unbreakable_blank = '\x1f';

// Writes text wrapped at `width` columns; the first line starts with `first`, later lines with
// as many blanks.
void write_wrapped(std::ostream& o, const std::string& first, const std::string& text,
                   std::size_t width = 100);

}  // namespace varnow::summary

#endif
