// The common in-memory table of the converter (populations, individuals, loci, allele texts),
// the input error it raises, the line reader shared by every input format, and the choice of
// format.
#ifndef VARNOW_CONVERT_FORMATS_H
#define VARNOW_CONVERT_FORMATS_H

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace convert {

// One locus genotype: the allele texts of copy 0 and copy 1; an empty text is a missing allele.
using LocusGenotype = std::array<std::string, 2>;

struct Individual {
  std::string name;
  int line = 0;                         // line of the input where the individual starts
  std::vector<LocusGenotype> genotype;  // one per locus
};

struct Population {
  std::string name;
  int line = 0;  // line of the input where the population starts
  std::vector<Individual> individuals;
};

struct Dataset {
  std::string file;               // the input file, as named on the command line
  std::string format;             // "genepop", "structure", "phase" or "table"
  std::vector<std::string> loci;  // locus names, in file order
  std::vector<Population> pops;   // in order of first appearance
  int individuals() const;
};

// A malformed input or an impossible request. The message names the file and, where there is
// one, the line and the field: "<file>, line <l>, field <f>: <what>".
class InputError : public std::runtime_error {
 public:
  InputError(const std::string& file, int line, int field, const std::string& what);
  explicit InputError(const std::string& what) : std::runtime_error(what) {}
};

// One line of an input file: its number (from 1) and its text without line feed, carriage
// return and trailing blanks.
struct Line {
  int number = 0;
  std::string text;
};

// The lines of a text, carriage returns before line feeds and trailing blanks removed (tabs are
// kept when keeptabs is set, for tab-separated tables); a byte-order mark at the start is
// dropped; empty lines at the end are dropped.
// @throw InputError for a NUL byte (a binary file).
std::vector<Line> splitlines(const std::string& text, const std::string& file, bool keeptabs);

// Most bytes an input file may hold.
const std::size_t kMaxInputBytes = 64u << 20;

// Reads a whole file.
// @throw InputError when it cannot be opened or read, or is longer than kMaxInputBytes.
std::string readtext(const std::string& file);

// The blank-separated words of a line (blanks, tabs and carriage returns separate alike).
std::vector<std::string> words(const std::string& text);

// The tab-separated fields of a line, each stripped of surrounding blanks.
std::vector<std::string> tabfields(const std::string& text);

bool blank(const std::string& text);
std::string trim(const std::string& text);
std::string lower(std::string text);

// Whether text is a whole number: an optional '-' or '+' and decimal digits.
bool isinteger(const std::string& text);

// A whole number without leading zeros or '+' ("0102" gives "102", "-09" gives "-9"); any other
// text is returned unchanged.
std::string canonical(const std::string& text);

// The name of a file without folders and without its last extension.
std::string filestem(const std::string& file);

// How the converter reads its input, from the command line.
struct ReadOptions {
  std::string format = "auto";  // auto, genepop, structure, phase or table
  int labelcol = 1;             // column of the individual's label (0: none)
  int popcol = 2;               // column of the population (0: none)
  int leadcols = -1;  // columns before the first genotype column (-1: the larger of the two)
  int rows = 0;       // rows per individual in a STRUCTURE file (0: decide)
  std::optional<std::string>
      missing;          // the missing-allele token, when the format's default is replaced
  std::string popname;  // the population's name when the file has one population and no names
};

// The number of columns before the genotypes for STRUCTURE and table files.
int leadcolumns(const ReadOptions& opt);

// The format of a text when it can be told safely: "genepop", "phase" or "table"; empty otherwise.
std::string detectformat(const std::vector<Line>& lines, const ReadOptions& opt);

// What the file looks like when it looks like one of the formats the converter reads, for a hint
// to a user who gave it to varnow itself: "GENEPOP", "STRUCTURE-style", "PHASE-style",
// "tab-separated genotype table" or "VCF" (also compressed, or BCF) with the converter's --format
// value; empty names when it looks
// like none (or cannot be read). Reads at most the first kHintBytes of the file.
struct FormatGuess {
  std::string name;    // as in "the file looks like a <name> file"
  std::string format;  // the value of --format that reads it
};
const std::size_t kHintBytes = 1u << 20;
FormatGuess guessformat(const std::string& file);

// Reads a file in the format of opt (detected when "auto").
// @throw InputError for any malformed input.
Dataset readdataset(const std::string& file, const ReadOptions& opt);

}  // namespace convert

#endif
