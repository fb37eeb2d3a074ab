// The run's reading of its sample and of its population's alleles: the genotype file and the
// frequency file, or with variable frequencies the reference genotypes, read and coded together,
// in letters or in numbers (data/allelenames.h).
#ifndef VARNOW_DATA_SAMPLEINPUT_H
#define VARNOW_DATA_SAMPLEINPUT_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "data/allelenames.h"
#include "data/genotype.h"
#include "data/likelihoods.h"
#include "data/popFreq.h"

struct sampleinput {
  // Set-ups refused without an error message of the readers; the caller words them.
  enum class refusal {
    none,
    nofrequencyfile,  // the frequency file cannot be opened
    nofrequencies,    // neither a frequency file nor variable frequencies
  };
  refusal refused = refusal::none;
  std::vector<genotype> sample;  // the sample's observations, in file order
  // With genotype likelihoods: the genotype file's calls, which the likelihood file's
  // observations (sample) replace, and what that file gave. Empty without.
  std::vector<genotype> calls;
  likelihoodcounts likelihoods;
  popFreq freq;             // the (starting) frequencies
  bool variable = false;    // the sampler updates the frequencies
  allelenames names;        // the alleles' names, for the log and for messages
  bool dataopened = false;  // the genotype file opened (one that did not reads as empty)
  int dataerrno = 0;        // errno right after opening it
  // The data end at the first line without a genotype; the number of a later line that holds
  // more (not read), or 0 when none does.
  std::size_t moreafter = 0;
};

// Reads the genotype file datafile and then, when freqfile is not empty, the frequency file (with
// varf: the reference genotypes) and codes their alleles. With varf the frequencies start uniform
// over the alleles of the reference genotypes and the sample, or without freqfile over the
// sample's alleles and one unseen allele per locus. A frequency file that names its alleles
// codes the sample against the names: every allele of the sample must be named.
//
// With glfile, a genotype likelihood file (data/likelihoods.h) for the individuals and loci of a
// letter genotype file: its words become the sample's observations, and the alleles they name
// count as alleles of the inputs (with varf the frequencies start over them too).
//
// With varf and datastart the frequencies start at their estimate from the reference genotypes
// and the sample's observations (estimatedfrequencies in data/likelihoods.h) instead of uniform.
// @throw std::domain_error naming the file (and line, individual, locus and allele where there
//        are some), the message ending in a line feed.
// progress, when given, is called with the number of lines of the genotype file read so far,
// every 2^16 lines.
sampleinput readsampleinput(const std::string& datafile, const std::string& freqfile, bool varf,
                            const std::function<void(std::size_t)>& progress = {},
                            const std::string& glfile = "", bool datastart = false);

// The frequencies as the log shows them. Letters: the table of operator<<. Numbers: one line per
// locus of size:frequency pairs, as a frequency file names them; a code past the sizes (the
// allele that variable frequencies add) is written "unseen".
void writefrequencies(std::ostream& o, const popFreq& pf, const allelenames& names);

#endif
