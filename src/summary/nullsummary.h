// The null-allele model in a summary (varnow --nulls): its files of each run, its rows of each
// locus's null allele frequency and missing rate, its calls of nulls under a point-mass prior and
// the sections of the report that show them. The summary asks this unit and tests nothing else of
// the model.
#ifndef VARNOW_SUMMARY_NULLSUMMARY_H
#define VARNOW_SUMMARY_NULLSUMMARY_H

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "summary/mcmcstats.h"
#include "summary/pointmass.h"
#include "summary/report.h"
#include "summary/runfiles.h"

namespace varnow::summary {

// The line of a log in which varnow states the model: "null alleles: nullprior = P  missprior = Q
// tunenull = X"; its settings are added to settings (the listing's own stay). Other lines are
// passed over.
void null_model_line(const std::string& line, std::map<std::string, std::string>& settings);

// Reads run's <stem>.nulls and <stem>.missing when its log shows a run with the model (nulls =
// true): a run without it leaves the files of an earlier run under the same stem alone, listed in
// run.ignored.
// @throw input_error as read_values.
void read_null_files(const std::string& stem, RunFiles& run);

// The null-allele model's rows, locus by locus, over the sweeps of sel: the null allele
// frequencies ("null 1", key null1, ...; "null <name>" with locus_names) and the missing rates
// ("missing 1", key missing1, ...); empty without .nulls files. A run without them, or with fewer
// lines than its samples, leaves them out with a note.
void null_rows(const std::vector<RunFiles>& runs, const Selection& sel,
               const std::map<std::string, std::string>& settings,
               const std::vector<std::string>& locus_names, std::vector<ParameterRow>& nulls,
               std::vector<ParameterRow>& missing, std::vector<std::string>& notes);

// With a point mass at 0 in the prior of the null allele frequencies (zero(w, PRIOR) in the
// setting "nullprior"): what the draws of each of the first `loci` loci say about 0; else empty.
std::vector<ZeroSummary> null_zeros(const std::vector<RunFiles>& runs, const Selection& sel,
                                    const std::map<std::string, std::string>& settings,
                                    std::size_t loci);

// The table of the null-allele model, one row per locus: the null allele frequency's mean, 95%
// highest-density interval, P(< 0.01), bulk ESS and R-hat, the missing rate's mean and 95%
// highest-density interval; then the loci whose interval of the null allele frequency excludes
// 0 (nulls[l] and missing[l] belong to locus l + 1).
void write_nulls(std::ostream& o, const std::vector<ParameterRow>& nulls,
                 const std::vector<ParameterRow>& missing);

// The loci (from 1) whose 95% highest-density interval of the null allele frequency excludes 0.
std::vector<std::size_t> null_loci(const std::vector<ParameterRow>& nulls);

// The table of each locus's probability of a null allele under a nullprior zero(w, PRIOR):
// P(null | data) = 1 - P(beta = 0 | data), the Bayes factor, the null allele frequency given a
// null, and the call; then the loci called (nulls[l] belongs to locus l + 1).
void write_null_calls(std::ostream& o, const std::vector<ZeroSummary>& nulls);

// The loci (from 1) called nulls.
std::vector<std::size_t> called_loci(const std::vector<ZeroSummary>& nulls);

// The report's sections of the model: the table of the null allele frequencies and missing rates
// (with nulls), then that of the calls (with zeros).
void write_null_sections(std::ostream& out, const std::vector<ParameterRow>& nulls,
                         const std::vector<ParameterRow>& missing,
                         const std::vector<ZeroSummary>& zeros);

}  // namespace varnow::summary

#endif
