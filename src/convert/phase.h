// The PHASE-style reader.
//
// Layout, words separated by blanks or tabs: line 1 the number of individuals, line 2 the
// number of loci, then optionally a line "P pos pos ..." of positions (skipped), then one type
// letter per locus, M (multi-allelic, alleles are whole numbers) or S (biallelic, any allele
// text), written together (MMSM) or apart (M M S M). Then each individual, either on one line
// (a name, then two alleles per locus: copy 0 and copy 1 of locus 1, of locus 2, ...) or on three
// lines (a line holding only the name, then copy 0 of every locus, then copy 1). The missing
// token is NA unless replaced. Blank lines are skipped. The file is one population, named by
// ReadOptions::popname or else after the file. Fields are counted from 1 along the line.
#ifndef VARNOW_CONVERT_PHASE_H
#define VARNOW_CONVERT_PHASE_H

#include <string>
#include <vector>

#include "convert/formats.h"

namespace convert {

// @throw InputError naming file, line and field for any malformed input.
Dataset readphase(const std::vector<Line>& lines, const std::string& file, const ReadOptions& opt);

}  // namespace convert

#endif
