// The data set-up of a run: the priors of s and N, the priors of the null-allele model, and the
// sample with its starting frequencies, each read and checked before the sampler draws anything.
#ifndef VARNOW_DRIVER_SETUP_H
#define VARNOW_DRIVER_SETUP_H

#include <memory>
#include <vector>

#include "data/allelenames.h"
#include "data/genotype.h"
#include "data/likelihoods.h"
#include "data/popFreq.h"
#include "data/samplenames.h"
#include "driver/runlog.h"
#include "driver/settings.h"
#include "options/options.h"
#include "prob/priors.h"

// What the sampler starts from. The chain refers to the priors and the sample for the whole run.
struct inputs {
  std::unique_ptr<ctsdistribution> sprior, Nprior;
  std::vector<genotype> dd;  // the sample's observations, in file order
  // With genotype likelihoods: the genotype file's calls, which the observations of the
  // likelihood file replace in dd, and what that file gave. Empty without.
  std::vector<genotype> calls;
  likelihoodcounts likelihoods;
  bool dataopened = false;  // the genotype file could be opened; refused only after the log
  int dataerrno = 0;        // shows the frequencies, with the reason saved here
  popFreq pf;               // the starting frequencies; the chain takes its own copy
  allelenames names;        // the alleles' names (a numeric file's sizes), for log and messages
  bool metro_freq = false;  // the frequencies are unknown and updated by the sampler
  // With null alleles: the priors of each locus's null allele frequency and rate of other
  // missing genotypes.
  std::unique_ptr<ctsdistribution> nullprior, missprior;
  // The names of the individuals and loci (data/samplenames.h), read only when the run reports
  // by them (null alleles, selfings); numbers where the file has none.
  samplenames namesofsample;
};

// Guarded region B. Parses the priors of s and N and refuses parameters outside a distribution's
// range, which would stop the program later, inside GSL. False after an error, logged.
bool readpriors(const settings& st, inputs& in, logger& log);

// With "nulls": parses the priors of each locus's null allele frequency and rate of other
// missing genotypes, checks the proposal step and logs the model in one line
// ("null alleles: nullprior = ..."), which varnow-summary reads. Without it, a setting of the
// model that was given would do nothing and is refused. False after an error, logged.
bool readnullmodel(const settings& st, const options& opts, inputs& in, logger& log);

// The data set-up: the sample, the starting frequencies (written into the log) and the checks of
// what the sampler cannot use. False after an error or a refusal, logged.
bool readdata(const settings& st, inputs& in, logger& log);

#endif
