// One chain's sweeps and what they write: the chain's start and output files, the sweeps with
// their lines, the stop asked for by a signal and the report at the end of the run. The run loop
// (driver/chains.h) sweeps every chain of a run, one or several, with these pieces.
#ifndef VARNOW_DRIVER_SWEEPS_H
#define VARNOW_DRIVER_SWEEPS_H

#include <algorithm>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
// null allele frequencies and the missing rates; with "selfings", each individual's consecutive
// selfing generations, whose founders' past generations are drawn from a random source of their
// own, so that the chain's draws are those of a run without them).
struct samplefiles {
  outfile out, outpart, outMROA, outnulls, outmissing, outselfings;
  std::unique_ptr<rng> founders;  // with "selfings" only
};

// The seed of the founders' draws of a chain of seed `seed`: SplitMix64 (Steele, Lea and Flood
// 2014) of the seed and a constant of its own, as a seed of 1 ... 2147483646.
unsigned long founderseed(unsigned long seed);

// With "adapt" and without "mix": the steps of s and N tuned during burn-in, and with a point
// mass at 0 in the prior of s (pointmass) the step of the jump from s = 0. The step of a
// parameter fixed by a constant prior moves nothing and is not reported.
struct tuning {
  adaptivescale s, N;
  zeroscale zero;
  bool sfixed, Nfixed, pointmass;
  tuning(const settings& st, const inputs& in)
      : s(st.tunes, 0.44, true, 1e-4, 2.0),
        N(st.tuneN, 0.44, true, st.logN ? 1e-4 : 1e-3, st.logN ? 5.0 : 1e7),
        zero(st.tunes, true),
        sfixed(in.sprior->isconstant()),
        Nfixed(in.Nprior->isconstant()),
        pointmass(::pointmass(*in.sprior) != nullptr) {}
  void freeze() {
    s.freeze();
    N.freeze();
    zero.freeze();
  }
  std::string scales() const {
    std::ostringstream o;
    if (!sfixed) o << "step of s (tunes) " << s.value();
    if (!Nfixed) o << (sfixed ? "" : ", ") << "step of N (tuneN) " << N.value();
    if (sfixed && Nfixed) o << "none (the parameters they would move are fixed)";
    if (pointmass) o << ", step of s from 0 " << zero.value();
    return o.str();
  }
};

// How far the sweeps went.
struct sweepsdone {
  int burnin = 0;    // burn-in sweeps run
  int recorded = 0;  // recorded sweeps run, each with its lines
  bool met = false;  // with "ess": the stop rule was met
};

// The signal that asked the run to stop (SIGINT or SIGTERM); 0 while none has.
int stopasked();

// From here on SIGINT and SIGTERM ask the run to stop (see stopasked). A signal that was ignored
// when the program started, as a job started in the background ignores SIGINT, stays ignored.
void catchstops();

// Builds the chain: its start values and the forest grown from the sample. Null when the start
// cannot be used (its log posterior is not finite) or the data refuse it, logged.
std::unique_ptr<chain> makechain(const settings& st, inputs& in, rng& r, logger& log);

// The number of individuals by which a run judges whether its sample holds many relatives
// (summary/depth.h), or 0 where that judgement does not apply: runs on genotype likelihoods.
int kinship_individuals(const settings& st, const inputs& in);

// Removes the null-allele files an earlier run left under the stem when this run has no null
// alleles, opens the samples file, builds the chain (its start values and the forest grown from
// the sample), then opens the partition and MROA files. Null after an error, logged.
std::unique_ptr<chain> startchain(const settings& st, inputs& in, rng& r, samplefiles& files,
                                  logger& log);

// The mixing sweep of the settings, or null without "mix"; its numbers of Gibbs re-placements and
// add/remove moves are "bet" and "k" (settleused makes them the mixing sweep's own when not given).
std::unique_ptr<mixer> makemixer(const settings& st, const inputs& in);

// One sweep of the mixing sweep when there is one, else the default sweep; with null alleles
// then the pass of their updates over the loci.
void onesweep(chain& c, const settings& st, bool metro_freq, rates& acc, mixer* mx, tuning* tu);

// `sweeps` sweeps of every run of `runs`, each run on one of `threads` threads, and after each
// sweep record(run). A run is one chain of a run loop: its chain c, settings st, rates acc,
// mixing sweep mx, tuning tu and the error that stopped it (a run with an error is passed over).
// False when a run stopped with an error.
template <class Run, class Record>
bool sweepround(std::vector<Run>& runs, int sweeps, int threads, bool metro_freq, Record record) {
  auto work = [&](std::size_t first, std::size_t step) {
    for (std::size_t i = first; i < runs.size(); i += step) {
      Run& run = runs[i];
      if (run.error) continue;
      try {
        for (int j = 0; j < sweeps; ++j) {
          onesweep(*run.c, run.st, metro_freq, run.acc, run.mx.get(), run.tu.get());
          record(run);
        }
      } catch (...) {
        run.error = std::current_exception();
      }
    }
  };
  const std::size_t J = std::min(runs.size(), static_cast<std::size_t>(threads));
  if (J <= 1) {
    work(0, 1);
  } else {
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < J; ++t)
      pool.emplace_back(work, t, J);
    for (std::thread& t : pool)
      t.join();
  }
  for (const Run& run : runs) {
    if (run.error) return false;
  }
  return true;
}

// At the end of burn-in: every adapted step keeps its value from now on (logged with adapt).
void endburnin(const settings& st, bool metro_freq, mixer* mx, tuning* tu, logger& log);

// The line of each sample file for the current state. Each line is composed whole and written at
// once, so a stopped run keeps whole lines only; when one of them cannot be written, the lines of
// this sweep are taken back from all the files (three, five with null alleles, one more with
// selfings), which stay in step. Returns the selfing generations written (empty without them).
std::vector<int> writesweep(chain& c, samplefiles& files);

// Closes the sample files (with nulls, the nulls and missing files too; with selfings, its file).
// @throw write_error when one cannot be closed.
void closefiles(samplefiles& files, const settings& st);

// The first lines of the log's end after a stop asked for by a signal: what the run did.
void stopreport(logger& log, const settings& st, int sig, const sweepsdone& done);

// The final report, through the log: the time the sweeps took, the settings again and the
// acceptance rate of each update.
void report(logger& log, const std::string& dump, const settings& st, double seconds,
            const rates& acc, bool metro_freq, const mixer* mx, const tuning* tu);

// The program's status at the end of a run: 0, or after a stop asked for by the signal sig, that
// of a process ended by it, as if it had not been caught.
int endstatus(int sig);

#endif
