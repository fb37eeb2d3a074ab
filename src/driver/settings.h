// The run settings: the option table that fills them from the command line and the options file,
// and the checks of what the registry cannot know (the ranges of the settings, and output files
// that would write over an input).
#ifndef VARNOW_DRIVER_SETTINGS_H
#define VARNOW_DRIVER_SETTINGS_H

#include <optional>
#include <string>

#include "chain/mixer.h"
#include "options/options.h"

// The run settings, one variable per row of the option table; the registry writes into them.
struct settings {
  int seed, burnin, replicates, between, T, K;
  std::string spriorstring, Npriorstring, stem, freqfile, datafile, inputfile;
  bool varf, logN;
  double tuneN, tunes, startN, starts;
  // The sampler's extras (listed in the log only when given).
  bool mix, adapt;
  mixsettings mixset;
  int flipset, coupledset, mixmarginal;
  int chains, threads, maxsweeps;
  double ess;
  bool selfings;  // write <stem>.selfings (listed in the log only when given)
  // Null alleles (listed in the log only when given).
  bool nulls;
  std::string nullpriorstring, misspriorstring;
  double tunenull;
};

// Guarded region A. Registers the option table, then reads the command line, the options file it
// names and the command line again, so that the command line wins over the file. Returns the
// program's status when the run ends here: 0 after the help or version text, 1 after an error,
// reported on standard error (there is no log yet).
std::optional<int> readsettings(options& opts, settings& st, int argc, char** argv);

// Recorded sweeps per chain at most, with "ess" and without "maxsweeps".
const int kDefaultMaxSweeps = 100000;
// The mixing sweep's Gibbs re-placements and add/remove size when "bet" and "k" are not given.
const int kMixGibbs = 10;
const int kMixK = 0;

// The values a run uses where its settings leave them to the run, written into the settings so
// that the log lists what the run did: with "mix", "bet" 10 and "k" 0 unless given, and a note
// that "tuneN" is not used without "logN" (the mixing sweep steps log N); with "ess", its cap
// "maxsweeps" and a note that "reps" is not used. A run without these options is left alone.
void settleused(options& opts, settings& st);

// Refuses, before anything is opened for writing, an output file that is one of the input files:
// the run would destroy it. True when the run may go on; false after the refusal, reported on
// standard error (there is no log yet).
bool outputsarenotinputs(const settings& st);

// Makes the folders the stem names that do not exist yet ("runs/pop" makes runs/), so that the
// output files can be created there. True when there is nothing to make or it was made; false
// after the failure, reported on standard error (there is no log yet). A stem without a file name
// of its own ("runs/") is left to the opening of the log, which reports it.
bool makestemfolder(const settings& st);

// The ranges of the settings, which the registry does not know: "T" within what a selfing history
// holds, "k" within the n individuals of the sample.
// @throw std::domain_error naming the setting and its range.
void checksettings(const settings& st, int n);

#endif
