// Reading the files of finished varnow runs: the samples file named by the stem, the partition
// and MROA files beside it and the acceptance rates and settings in its log.
#ifndef VARNOW_SUMMARY_RUNFILES_H
#define VARNOW_SUMMARY_RUNFILES_H

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnow::summary {

// Bad or unreadable input. The message names the file and, where there is one, the line:
// "run1:12: expected 4 numbers ...".
class input_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One recorded sweep of the samples file.
struct SampleLine {
  double lposterior = 0;
  double s = 0;
  double N = 0;
  double trees = 0;
};

// The acceptance rates of the final report in a run's log.
struct Acceptance {
  int k = 0;  // size of the add/remove move
  double addremove = 0;
  double s = 0;
  double N = 0;
  std::optional<double> popfreq;         // only with variable frequencies
  std::optional<double> nulls, missing;  // only with null alleles
};

// What the log tells: the settings of the run (key = value lines of the settings listing) and,
// once the run has finished, the acceptance rates.
struct LogReport {
  std::map<std::string, std::string> settings;
  std::optional<Acceptance> acceptance;
  std::string failure;  // the text after "error: " when the run stopped with an error
  std::string stopped;  // the line "stopped by SIGTERM after ..." of a run stopped by a signal
  int chains = 0;       // the chains a run of several lists ("chain 1: seed ..."); 0 in a chain's
                        // own log and in the log of a run of one chain
};

// One line per sweep: for each individual in data order the number of its group.
using Groupings = std::vector<std::vector<int>>;

// One line per sweep: one value per locus.
using Values = std::vector<std::vector<double>>;

// A file of a run's model (null alleles, selfings) beside the samples of a run whose log does not
// show that model, or that has no log.
struct IgnoredFile {
  std::string file;
  std::string without;  // the run's log shows a run without this: "null alleles (--nulls)"
  std::string had;      // without a log nothing shows the run had this: "null alleles"
};

struct RunFiles {
  std::string stem;  // also the name of the samples file
  std::vector<SampleLine> samples;
  std::optional<LogReport> log;        // empty when there is no log file
  std::optional<Groupings> partition;  // empty when there is no partition file
  std::optional<Groupings> mroa;       // empty when there is no MROA file
  // With null alleles (varnow --nulls): one line per recorded sweep of each locus's null allele
  // frequency, and of its rate of genotypes missing for other reasons; empty without the files.
  std::optional<Values> nulls, missing;
  // With varnow --selfings (its log lists selfings = true): one line per recorded sweep of each
  // individual's consecutive selfing generations; empty otherwise, also when a file of that name
  // is left from another run.
  std::optional<Groupings> selfings;
  // Files beside the samples that are another run's and are not read (the null-allele files of
  // a run whose log shows no null-allele model, the selfings file of one without selfings).
  std::vector<IgnoredFile> ignored;
};

// The draws of every chain that the summary uses: the last `length` recorded sweeps of each.
struct Selection {
  std::vector<std::size_t> start;  // index of the first used sweep of each run
  std::size_t length = 0;
  std::vector<std::size_t> discarded;  // sweeps discarded by the burn-in fraction
};

// The stem a command-line word names: the word itself when a .log, .partition or .MROA file lies
// beside it; otherwise a word ending in .log, .partition or .MROA names the stem before that
// ending when that stem's samples file exists; otherwise the word itself (a samples file alone).
std::string resolve_stem(const std::string& word);

// @throw input_error naming file and line for a line that is not four numbers (log posterior,
// s, N, number of trees), a last line without its line end (cut while written) or a file that
// cannot be read.
std::vector<SampleLine> read_samples(const std::string& path);

// @throw input_error for a line that is not group numbers from 1 to the number of individuals,
// that has another count of individuals than the first line, or that lacks its line end.
Groupings read_groupings(const std::string& path);

// @throw input_error for a line that is not numbers from 0 to 1, or that has another count of
// values than the first line.
Values read_values(const std::string& path);

// The selfings file of varnow --selfings: each individual's selfing generations per sweep.
// @throw input_error for a line that is not whole numbers of 0 or more, that has another count
// than the first line, or that lacks its line end.
Groupings read_selfings(const std::string& path);

// @throw input_error when the line after "success rate for updates" is not the acceptance line.
LogReport read_log(const std::string& path);

// The folder a run's relative file names (its settings "d" and "freq") are taken from, as seen
// from here: the folder varnow ran in, found as the stem given here less the stem the run's log
// names ("results/runs/P/chain1" and "chain1" give "results/runs/P"). Empty when the one does not
// end with the other, or the log's stem is absolute.
std::string run_folder(const std::string& stem, const std::string& logged_stem);

// Whether two files hold the same bytes; false when either cannot be read or a name is empty.
bool same_content(const std::string& a, const std::string& b);

// Everything of one run; files other than the samples file may be missing. The .nulls and
// .missing files are read only when the log shows a run with the null-allele model.
// @throw input_error as the readers above; when the samples file does not exist; when a sweep's
//        number of trees is not that of its partition line or exceeds the individuals; when the
//        log is that of a run of several chains under this stem (whose samples are the chains').
RunFiles read_run(const std::string& stem);

}  // namespace varnow::summary

#endif
