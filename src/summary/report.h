// The written parts of the summary: the parameter table (aligned text or tab-separated), the
// acceptance rates of each run and the warnings and hints in plain words.
#ifndef VARNOW_SUMMARY_REPORT_H
#define VARNOW_SUMMARY_REPORT_H

#include <cstddef>
#include <initializer_list>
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

// Tab-separated table with a header row, one row per parameter, full precision, NA for missing;
// its last two columns the posterior probabilities of a value below 0.01 and 0.05 (for s and the
// null-allele model's rates, NA for the others).
void write_tsv(std::ostream& o, const std::vector<ParameterRow>& rows);

// "P(s < 0.01) = 0.412, P(s < 0.05) = 0.803" for a row that has them, else empty.
std::string below_text(const ParameterRow& row);

// One row per run with its acceptance rates, or a note that its log has no final report.
void write_acceptance(std::ostream& o, const std::vector<RunRates>& runs);

// Notes on runs that do not look like chains of the same settings: different settings other
// than seed and stem, or the same seed twice. The files of "d" and "freq" are compared, not
// their names (the workflow links one file into each chain's folder under the chain's name):
// `folders` holds, for each run, the folder its relative file names are taken from, empty when
// it is unknown, and then the names are compared.
std::vector<std::string> consistency_notes(const std::vector<std::string>& runs,
                                           const std::vector<Settings>& settings,
                                           const std::vector<std::string>& folders = {});

// The pieces of the report's text: a count rounded to a whole number ("-" when not finite), an
// R-hat to three decimals ("inf", "-"), and rows of cells as columns two blanks apart, each as
// wide as its widest cell, the columns listed in left aligned to the left and the others
// (numbers) to the right, trailing blanks cut.
std::string whole_text(double v);
std::string rhat_text(double v);
void write_aligned(std::ostream& o, const std::vector<std::vector<std::string>>& cells,
                   std::initializer_list<std::size_t> left);

// A character that write_wrapped prints as a blank but never breaks a line at.
constexpr char unbreakable_blank = '\x1f';

// Writes text wrapped at `width` columns; the first line starts with `first`, later lines with
// as many blanks.
void write_wrapped(std::ostream& o, const std::string& first, const std::string& text,
                   std::size_t width = 100);

}  // namespace varnow::summary

#endif
