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
// names and the command line again, so that the command line wins over the file. Returns the
// program's status when the run ends here: 0 after the help or version text, 1 after an error,
// reported on standard error (there is no log yet).
std::optional<int> readsettings(options& opts, settings& st, int argc, char** argv);

// Refuses, before anything is opened for writing, an output file that is one of the input files:
// the run would destroy it. True when the run may go on; false after the refusal, reported on
// standard error (there is no log yet).
bool outputsarenotinputs(const settings& st);

// The ranges of the settings, which the registry does not know: "T" within what a selfing history
// holds, "k" within the n individuals of the sample.
// @throw std::domain_error naming the setting and its range.
void checksettings(const settings& st, int n);

#endif
