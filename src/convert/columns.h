// Readers of the two column layouts: STRUCTURE-style files and tables of "size/size" fields.
//
// Both start every row with a number of lead columns (ReadOptions::leadcols, by default the
// larger of labelcol and popcol) among which the individual's label and the population may
// stand; the genotype columns follow. Rows with the same population text form one population,
// in order of first appearance; without a population column the file is one population, named
// by ReadOptions::popname or else after the file. Without a label column individuals are named
// after their line. Blank lines are skipped. Fields are counted from 1 along the line.
//
// STRUCTURE-style: blank- or tab-separated words, every allele a whole number; the missing
// token is -9 unless replaced. Either one row per individual with two columns per locus, or two
// rows per individual (copy 0, then copy 1) with one column per locus; with a label column the
// layout is two rows when the first two rows share their label, without one it must be given.
// An optional first row names the loci: it is taken for one when a word in a genotype column is
// not a whole number, or when it holds no whole number and its number of words differs from the
// next row's; it holds one name per locus or per genotype column, with or without names for the
// lead columns.
//
// Table: one field per locus holding "allele/allele"; an empty field, an empty half or the
// missing token (default NA) is missing. Fields are separated by tabs when the first line holds
// one (so empty fields keep their place), otherwise by blanks. The first row names the loci
// unless one of its genotype fields holds a "/".
#ifndef VARNOW_CONVERT_COLUMNS_H
#define VARNOW_CONVERT_COLUMNS_H

#include <string>
#include <vector>

#include "convert/formats.h"

namespace convert {

// @throw InputError naming file, line and field for any malformed input.
Dataset readstructure(const std::vector<Line>& lines, const std::string& file,
                      const ReadOptions& opt);

// @throw InputError naming file, line and field for any malformed input.
Dataset readtable(const std::vector<Line>& lines, const std::string& file, const ReadOptions& opt);

}  // namespace convert

#endif
