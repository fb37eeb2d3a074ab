// The run settings: the option table that fills them from the command line and the options file,
// and the checks of what the registry cannot know (the ranges of the settings, and output files
// that would write over an input).
#ifndef VARNOW_DRIVER_SETTINGS_H
#define VARNOW_DRIVER_SETTINGS_H

#include <optional>
#include <string>
#include <vector>

#include "chain/mixer.h"
#include "chain/observationmodel.h"
#include "options/options.h"

// The first generation weighed by classes in the mixing sweep when "classes" is not given: where
// the classes cost less than one evaluation per history (docs/placement.md).
constexpr int kMixClasses = 4;

// The run settings, one variable per row of the option table; the registry writes into them.
struct settings {
  int seed, burnin, replicates, between, T, K;
  // "T" given as auto: a pilot at T = 1 chooses T (driver/pilot.h); T is 0 until it has.
  bool autoT;
  std::string spriorstring, Npriorstring, stem, freqfile, datafile, inputfile;
  bool varf, logN;
  double tuneN, tunes, startN, starts;
  // The sampler's extras (listed in the log only when given).
  bool mix, adapt;
  // The mixing sweep's settings, one per row of mixoptions() (chain/mixer.h), in its order.
  std::vector<int> mixvalues;
  int chains, threads, maxsweeps;
  double ess;
  bool selfings;  // write <stem>.selfings (listed in the log only when given)
  // The first generation whose selfing histories the placements weigh by classes (0: never);
  // when not given, kMixClasses with mix and 0 without.
  int classes;
  // Null alleles (listed in the log only when given).
  bool nulls;
  std::string nullpriorstring, misspriorstring;
  double tunenull;
  // Genotype likelihoods (listed in the log only when given): the file whose words are the
  // sample's observations, or empty.
  std::string glfile;
  // With varf: where the frequencies start, "uniform" over the alleles or at their "data"
  // estimate (listed in the log only when given).
  std::string freqstart;
};

// Guarded region A. Registers the option table, then reads the command line, the options file it
// names and the command line again, so that the command line wins over the file, and checks the
// values (checkranges). Returns the
// program's status when the run ends here: 0 after the help or version text, 1 after an error,
// reported on standard error (there is no log yet).
std::optional<int> readsettings(options& opts, settings& st, int argc, char** argv);

// Recorded sweeps per chain at most, with "ess" and without "maxsweeps".
const int kDefaultMaxSweeps = 100000;
// The mixing sweep's Gibbs re-placements and add/remove size when "bet" and "k" are not given.
inline int mixgibbs() {
  return mixsettings().gibbs;
}
inline int mixk() {
  return mixsettings().k;
}

// The values a run uses where its settings leave them to the run, written into the settings so
// that the log lists what the run did: with "mix", "bet" 10 and "k" 0 unless given, and a note
// that "tuneN" is not used without "logN" (the mixing sweep steps log N); with "ess", its cap
// "maxsweeps" and a note that "reps" is not used. A run without these options is left alone.
void settleused(options& opts, settings& st);

// The files of the parameters of the run's observation model (chain/observationmodel.h), the
// one place where the driver reads which model the settings choose for its files: those it
// writes, clears, closes and reports.
const parameterfiles& modelfiles(const settings& st);

// Refuses, before anything is opened for writing, an output file that is one of the input files:
// the run would destroy it. True when the run may go on; false after the refusal, reported on
// standard error (there is no log yet).
bool outputsarenotinputs(const settings& st);

// Makes the folders the stem names that do not exist yet ("runs/pop" makes runs/), so that the
// output files can be created there. True when there is nothing to make or it was made; false
// after the failure, reported on standard error (there is no log yet). A stem without a file name
// of its own ("runs/") is left to the opening of the log, which reports it.
bool makestemfolder(const settings& st);

// Removes name, a file the run owns (by its stem) but does not write, left by an earlier run: a
// regular file or a link, never a folder and never one of the run's input files.
void removestray(const settings& st, const std::string& name);

// At the start of a run, its log locked: the files under its stem that an earlier run wrote go,
// so that no result is shown from them beside this run's log. The files it will write are
// emptied (with one chain), and those it owns but will not write are removed: the null-allele
// files of a run without "nulls", the selfings file of one without "selfings", and with several
// chains the files of one chain under the run's
// stem. (Each chain removes the null-allele files under its own stem as it starts.)
void clearoldresults(const settings& st);

// The domains of the settings, which the registry does not know, checked before anything is
// opened or drawn: counts of sweeps and updates not negative, "T" within what a selfing history
// holds, the mixing sweep's node sets and switches among their values, the proposal steps and the
// start values within the parameters' ranges, and a seed of 1 or more (the generator reads 0 as
// its own default seed, 4357).
// @throw std::domain_error naming the setting, its value and its range.
void checkranges(const settings& st);

// What only the sample decides: "k" within its n individuals.
// @throw std::domain_error naming the setting and its range.
void checksettings(const settings& st, int n);

#endif
