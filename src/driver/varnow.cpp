// varnow: estimates the selfing rate s and the population size N of a partially selfing diploid
// population from multilocus genotypes, by Markov chain Monte Carlo over s, N, optionally the
// allele frequencies, and the recent selfing genealogies of the sample.
//
// The entry point runs the stages of a run in order: the settings, the check that no output file
// is an input, the log (locked for the whole run), the priors, the data and their checks, the
// chain with its output files, the sweeps, and the final report. A stage reports its own errors
// ("error: " and the message; on standard error until the log is open, then through the log) and
// the run ends with status 1; three of them are the guarded regions that also report any other
// exception, as "unknown exception". A write that fails, to any output file or to standard output,
// ends the run wherever it happens with "error: cannot write ..." and status 1. SIGINT and SIGTERM
// during the sweeps stop the run after the sweep in progress, its lines written, with the log's
// end and the status of the signal. A failed internal check is no input error: it ends the run
// with status 2 and a request to report it.
//
// The stages live in units of their own: the settings in driver/settings.h, the priors and the
// data in driver/setup.h, the run of one chain in driver/sweeps.h and that of several in
// driver/chains.h.
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "data/outfile.h"
#include "driver/chains.h"
#include "driver/pilot.h"
#include "driver/runlog.h"
#include "driver/settings.h"
#include "driver/setup.h"
#include "driver/sweeps.h"
#include "options/options.h"

namespace {

// Opens the log <stem>.log, locked for the whole run, and writes the settings into it as its first
// message. Null when the file cannot be created or another run holds it (reported on standard
// error; the other run's files are left alone).
std::unique_ptr<logger> openlog(const settings& st, const options& opts) {
  const std::string logname = stemLeafFilename(st.stem, "log", '.');
  auto log = std::make_unique<logger>(logname.c_str(), true);
  if (log->locked()) {
    std::cerr << "error: another run with the stem " << st.stem << " is running (its log "
              << logname << " is locked); wait for it to end or choose another \"stem\"\n";
    return nullptr;
  }
  if (!log->is_open()) {
    std::cerr << "error: " << cannotopen("the log file", logname)
              << "(the setting \"stem\" names the folder and the start of every output file)\n";
    return nullptr;
  }
  std::ostringstream msg;
  msg << "Read options \n" << opts;
  (*log)(msg.str());
  return log;
}

// The message that ends the run: through the log while it can be written, else on standard error
// (a log that fails shows the message there itself).
void lastword(logger* log, const std::string& msg) {
  if (log == nullptr || !log->writable()) {
    std::cerr << msg;
    return;
  }
  try {
    (*log)(msg);
  } catch (const write_error&) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<logger> log;  // once open, every message of the run goes through it
  try {
    options opts("Options Used in tollick", "0.98");
    settings st;
    if (const std::optional<int> status = readsettings(opts, st, argc, argv)) {
      if (*status == 0) flushstdout();
      return *status;
    }
    settleused(opts, st);
    if (!outputsarenotinputs(st) || !makestemfolder(st)) return 1;
    log = openlog(st, opts);
    if (!log) return 1;
    clearoldresults(st);

    inputs in;
    if (!readpriors(st, in, *log) || !readnullmodel(st, opts, in, *log) ||
        !readdata(st, in, *log)) {
      return 1;
    }
    if (st.autoT) {
      if (const std::optional<int> status = choosedepth(opts, st, in, *log)) return *status;
    }
    return runchains(opts, st, in, *log);
  } catch (const write_error& e) {
    lastword(log.get(), std::string("error: ") + e.what() + "\n");
    return 1;
  } catch (const internal_error& e) {
    lastword(log.get(), internalerrormessage(e));
    return kInternalErrorStatus;
  }
}
