// One chain's sweeps and what they write: the chain's start and output files, the sweeps with
// their lines, the stop asked for by a signal and the report at the end of the run; and the run of
// a single chain, made of them. A run of several chains (driver/chains.h) sweeps each chain with
// the same pieces.
#ifndef VARNOW_DRIVER_SWEEPS_H
#define VARNOW_DRIVER_SWEEPS_H

#include <memory>
#include <sstream>
#include <string>

#include "chain/chain.h"
#include "chain/mixer.h"
#include "data/outfile.h"
#include "driver/runlog.h"
#include "driver/settings.h"
#include "driver/setup.h"
#include "driver/successrate.h"
#include "options/options.h"
#include "prob/random.h"

// Acceptance counters of the four updates (and of the null-allele model's two), over the
// burn-in and the recorded sweeps together. With a point mass at 0 in the prior of s (szero) or
// of the null allele frequencies (nullzero): the jumps between 0 and above it.
struct rates {
  success_rate s, N, k, pf, nulls, missing;
  bool szero = false, nullzero = false;
  success_rate zero, nulljumps;
};

// The files of one line per recorded sweep, in step with each other (with null alleles, also the
// null allele frequencies and the missing rates).
struct samplefiles {
  outfile out, outpart, outMROA, outnulls, outmissing;
};

// With "adapt" and without "mix": the steps of s and N tuned during burn-in, and with a point
// mass at 0 in the prior of s (pointmass) the step of the jump from s = 0.
struct tuning {
  adaptivescale s, N;
  zeroscale zero;
  bool pointmass;
  tuning(const settings& st, bool szero = false)
      : s(st.tunes, 0.44, true, 1e-4, 2.0),
        N(st.tuneN, 0.44, true, st.logN ? 1e-4 : 1e-3, st.logN ? 5.0 : 1e7),
        zero(st.tunes, true),
        pointmass(szero) {}
  void freeze() {
    s.freeze();
    N.freeze();
    zero.freeze();
  }
  std::string scales() const {
    std::ostringstream o;
    o << "step of s (tunes) " << s.value() << ", step of N (tuneN) " << N.value();
    if (pointmass) o << ", step of s from 0 " << zero.value();
    return o.str();
  }
};

// How far the sweeps went.
struct sweepsdone {
  bool failed = false;  // an error ended them (logged)
  int burnin = 0;       // burn-in sweeps run
  int recorded = 0;     // recorded sweeps run, each with its lines
};

// The signal that asked the run to stop (SIGINT or SIGTERM); 0 while none has.
int stopasked();

// From here on SIGINT and SIGTERM ask the run to stop (see stopasked). A signal that was ignored
// when the program started, as a job started in the background ignores SIGINT, stays ignored.
void catchstops();

// Opens the samples file, builds the chain (its start values and the forest grown from the
// sample), then opens the partition and MROA files. Null after an error, logged.
std::unique_ptr<chain> startchain(const settings& st, inputs& in, rng& r, samplefiles& files,
                                  logger& log);

// The mixing sweep of the settings, or null without "mix". Without "bet" and "k" given, the
// mixing sweep makes its own numbers of Gibbs re-placements and add/remove moves.
std::unique_ptr<mixer> makemixer(const settings& st, const options& opts, const inputs& in);

// One sweep of the mixing sweep when there is one, else the default sweep; with null alleles
// then the pass of their updates over the loci.
void onesweep(chain& c, const settings& st, bool metro_freq, rates& acc, mixer* mx, tuning* tu);

// At the end of burn-in: every adapted step keeps its value from now on (logged with adapt).
void endburnin(const settings& st, bool metro_freq, mixer* mx, tuning* tu, logger& log);

// The line of each sample file for the current state. Each line is composed whole and written at
// once, so a stopped run keeps whole lines only; when one of them cannot be written, the lines of
// this sweep are taken back from all the files (three, five with null alleles), which stay in
// step.
void writesweep(chain& c, samplefiles& files);

// Closes the sample files (with nulls, the nulls and missing files too).
// @throw write_error when one cannot be closed.
void closefiles(samplefiles& files, bool nulls);

// The first lines of the log's end after a stop asked for by a signal: what the run did.
void stopreport(logger& log, const settings& st, int sig, const sweepsdone& done);

// The final report, through the log: the time the sweeps took, the settings again and the
// acceptance rate of each update.
void report(logger& log, const std::string& dump, const settings& st, double seconds,
            const rates& acc, bool metro_freq, const mixer* mx, const tuning* tu);

// The program's status at the end of a run: 0, or after a stop asked for by the signal sig, that
// of a process ended by it, as if it had not been caught.
int endstatus(int sig);

// The run of a single chain: its output files, the sweeps and, after them, the stop report when a
// signal stopped the sweeps and the final report, through the log. Returns the program's status:
// 0, 1 after an error (logged) or that of the signal that stopped the run. A failed write or
// internal check is raised to the entry point.
int runsingle(const options& opts, const settings& st, inputs& in, logger& log);

#endif
