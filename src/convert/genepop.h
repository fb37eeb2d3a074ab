// The GENEPOP reader.
//
// Layout: line 1 is a title. The lines up to the first "Pop" line name the loci, either one name
// per line or several names on a line separated by commas. A "Pop" line (any case, no comma)
// starts a population; any words after "Pop" on that line name it, otherwise populations are
// named pop1, pop2, ... in file order. Each individual is one line "name , genotype genotype ...",
// one genotype per locus, each of four digits (two per allele, as 0102) or six (three per
// allele, as 102104), the same width throughout the file; an allele of all zeros is missing.
// Blank lines are skipped. Fields of an individual's line are counted from 1: the name is
// field 1, the genotype of locus k is field k + 1.
#ifndef VARNOW_CONVERT_GENEPOP_H
#define VARNOW_CONVERT_GENEPOP_H

#include <string>
#include <vector>

#include "convert/formats.h"

namespace convert {

// @throw InputError naming file, line and field for any malformed input.
Dataset readgenepop(const std::vector<Line>& lines, const std::string& file);

}  // namespace convert

#endif
