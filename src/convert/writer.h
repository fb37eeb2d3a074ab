// The converter's outputs: per population a genotype file for varnow and an allele map, and the
// summary printed on standard output. Files are written whole or not at all.
#ifndef VARNOW_CONVERT_WRITER_H
#define VARNOW_CONVERT_WRITER_H

#include <string>
#include <utility>
#include <vector>

#include "convert/formats.h"
#include "convert/recode.h"

namespace convert {

// A file name made from a population name: letters, digits, '-', '_' and '.' are kept, every
// other character becomes '_', a leading '.' becomes '_', and an empty name gives "_". The result
// never names a folder or leaves the output folder.
std::string safefilename(const std::string& name);

// The file name stems of the populations, safefilename of each name, made distinct (names that
// differ only in letter case count as equal) by appending _2, _3, ... in file order.
std::vector<std::string> filestems(const std::vector<CodedPopulation>& pops);
std::vector<std::string> filestems(const std::vector<std::string>& names);

// The genotype file: one line per individual, one word per locus ("A/B", in a numeric population
// the sizes "172/180", or "?/?" when missing), the individual's name after the words as a "#"
// comment when names is set, and then the line of the locus names ("# loci: Dd16 Dd4 Dd9",
// data/samplenames.h), which the genotype reader ignores.
std::string genotypetext(const CodedPopulation& pop, bool names);

// The allele map, tab-separated with a header line: locus, letter, original allele, count; in a
// numeric population locus, allele (as written in the genotype file), count.
std::string allelemaptext(const CodedPopulation& pop);

// The summary: what was read, then per population its individuals, loci, missing genotypes,
// alleles per locus, whether the alleles are written as sizes (and why), any pooling and the
// files written.
std::string summarytext(const Dataset& d, const std::vector<CodedPopulation>& pops,
                        const std::vector<std::string>& stems, const std::string& outdir);

// Writes every (file name, text) pair into the folder outdir, creating the folder when it does
// not exist. Each text goes to a temporary file in outdir first; only when all are written are
// they renamed to their names. On failure no new file is left behind (a folder made here is
// removed again) and the error is thrown.
// @throw InputError "cannot write <file>: <reason>" naming the file that could not be written.
void writeall(const std::string& outdir,
              const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace convert

#endif
