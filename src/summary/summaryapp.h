// The varnow-summary program: its command line and the whole summary of one or more runs.
#ifndef VARNOW_SUMMARY_SUMMARYAPP_H
#define VARNOW_SUMMARY_SUMMARYAPP_H

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnow::summary {

// A command line that cannot be used; the program prints the message and a pointer to --help.
class usage_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SummaryOptions {
  std::vector<std::string> runs;      // stems (samples files) as given
  double burnin_fraction = 0;         // fraction of each run's draws to discard first
  bool tsv = false;                   // machine-readable parameter table on standard output
  std::optional<std::string> plot;    // picture file (.png or .svg)
  std::string gnuplot = "gnuplot";    // the gnuplot program
  std::optional<std::string> name;    // the population's name in the picture's title
  std::optional<std::string> tables;  // prefix of the sharing tables; default the first stem
  bool no_tables = false;
  std::optional<std::string> convergence;  // file of the convergence verdict, for scripts
  bool help = false;
};

// Options may be written --name=value or --name value; "--" ends the options.
// @throw usage_error for an unknown option, a missing or bad value, or no runs (unless --help).
SummaryOptions parse_arguments(const std::vector<std::string>& args);

std::string help_text();

// Reads the runs, writes the report to `out` (with --tsv the table to `out` and the rest to
// `err`), writes the sharing tables and the picture. Returns the exit status: 0, or 1 when the
// picture could not be drawn.
// @throw input_error for runs that cannot be read.
int run_summary(const SummaryOptions& options, std::ostream& out, std::ostream& err);

// The program: parses `args` (without the program name), runs, reports errors on `err` and
// returns the exit status (0 success, 1 bad command line, bad input or failed picture).
int summary_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace varnow::summary

#endif
