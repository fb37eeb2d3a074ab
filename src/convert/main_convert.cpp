// varnow-convert: turns GENEPOP, STRUCTURE-style, PHASE-style and tab-separated genotype tables,
// and VCF and BCF files, into varnow genotype files, one per population, with an allele map for
// each (and for VCF, on request, a genotype likelihood file).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "convert/formats.h"
#include "convert/recode.h"
#include "convert/vcf.h"
#include "convert/vcfconvert.h"
#include "convert/writer.h"
#include "core/errors.h"
#include "data/outfile.h"

namespace {

// Printed as it stands by --help. The defaults it states live in Settings, ReadOptions and
// VcfOptions and the option names in parse, so a change there has to be repeated here. A new
// option needs a branch in parse, its name among the switches if it takes no value, an entry in
// this text, and a place in a list of refusemixed if it suits only one kind of input.
const char* kHelp =
    "Usage: varnow-convert [options] FILE\n"
    "\n"
    "Converts the genotypes in FILE into varnow genotype files: one file per population,\n"
    "OUT/<population>.txt, one line per individual and one word per locus (A/B; ?/? when an\n"
    "allele is missing, a genotype with one missing allele counting as wholly missing), the\n"
    "individual's name after a '#'. Alleles are coded per population and locus A, B, C, ... in\n"
    "ascending order of the original allele (numeric order when all are numbers), and\n"
    "OUT/<population>.alleles.tsv lists locus, letter, original allele and count. A population\n"
    "with a locus of more than 26 alleles keeps its allele sizes instead (172/180; the map then\n"
    "lists locus, allele and count), and the summary says so. Population names become file\n"
    "names keeping letters, digits, '-', '_' and '.'. A summary goes to standard output.\n"
    "Nothing is written unless the whole file converts.\n"
    "\n"
    "Options:\n"
    "  --format=F       genepop, structure, phase, table, vcf, or auto (the default): GENEPOP,\n"
    "                   PHASE-style and tab-separated tables, VCF and BCF are recognised;\n"
    "                   STRUCTURE-style files must be named\n"
    "  --out=DIR        output folder, made when missing (default: the current folder)\n"
    "  --alleles=A      letters, numeric, or auto (the default): auto writes letters, and the\n"
    "                   allele sizes for a population with a locus of more than 26 alleles;\n"
    "                   letters refuses such a locus unless --pool-rare is given; numeric\n"
    "                   writes the sizes (whole numbers above 0) for every population\n"
    "  --pool-rare      letters even at a locus with more than 26 alleles: keep A to Y for the\n"
    "                   25 most frequent and pool all others as Z. An individual carrying two\n"
    "                   different pooled alleles becomes a Z/Z homozygote, which varnow reads\n"
    "                   as a sign of selfing; prefer the sizes\n"
    "  --missing=T      the missing-allele token: default -9 (structure), NA (phase, table;\n"
    "                   an empty table field is always missing); GENEPOP uses 00 or 000\n"
    "  --label-col=N    column of the individual's label, from 1; 0 for none (default 1)\n"
    "  --pop-col=N      column of the population, from 1; 0 for none (default 2)\n"
    "  --lead-cols=N    columns before the first genotype column (default: the larger of\n"
    "                   --label-col and --pop-col); label and population lie among them\n"
    "  --rows=R         STRUCTURE-style: 1 (two columns per locus) or 2 (two rows per\n"
    "                   individual); by default 2 when the first two rows share a label\n"
    "  --pop-name=NAME  the population's name for a file without population names (default:\n"
    "                   the file's name without its extension)\n"
    "  --no-names       leave the individuals' names out of the genotype files\n"
    "  --help           this text\n"
    "\n"
    "VCF and BCF (plain, gzip- or bgzip-compressed VCF, or BCF, read through htslib):\n"
    "  --popmap=FILE    the population of each sample: one line per sample, its name and its\n"
    "                   population (tab-separated, or blank-separated on a line without a\n"
    "                   tab; '#' lines are comments). Samples not in it are left out, with a\n"
    "                   notice. Without it all samples form one population named after the\n"
    "                   file (or --pop-name)\n"
    "  --biallelic      keep only sites of exactly two alleles\n"
    "  --max-missing=X  drop a site where more than a fraction X (0 to 1) of the samples kept\n"
    "                   have no full call (0 keeps complete sites only; note that vcftools'\n"
    "                   option of this name counts the calls present instead)\n"
    "  --maf=X          drop a site whose minor allele frequency (1 minus the frequency of\n"
    "                   the commonest allele, over the full calls) is below X (0 to 0.5)\n"
    "  --thin=BP        keep at most one site in any window of BP bases of a contig: the\n"
    "                   first site that passes the other filters, then each next one at\n"
    "                   least BP bases past the last one kept (needs the sites of each contig\n"
    "                   in order of position). varnow assumes unlinked loci\n"
    "  --gl             also write OUT/<population>.gl, the genotype likelihoods (below)\n"
    "  The GT field gives the calls; a call with a missing allele (./., ./1, .) is missing.\n"
    "  Haploid and polyploid calls are refused, naming the site and the sample. The filters\n"
    "  look at the calls of all samples kept, so every population has the same loci; FILTER\n"
    "  and QUAL are not looked at (filter with bcftools view first). The alleles of a site are\n"
    "  lettered in VCF order, REF = A, ALT1 = B, ALT2 = C, ..., every allele of the site\n"
    "  whether a population carries it or not; a site of more than 26 alleles is dropped. A\n"
    "  second record at a position kept already is dropped. Loci are named CHROM:POS: the\n"
    "  allele map OUT/<population>.alleles.tsv lists locus, letter, VCF allele and count for\n"
    "  every allele of every locus, in the order of the genotype file. The summary counts the\n"
    "  sites dropped by each reason (the first that applies, in the order above).\n"
    "  The .gl file: lines starting with '#' are comments, the first line is\n"
    "  \"# varnow genotype likelihoods\"; then one line per individual in the order of\n"
    "  OUT/<population>.txt, ending with \"# <sample name>\" as there, and one word per locus:\n"
    "  the phred-scaled likelihoods of the locus's genotypes, comma-separated non-negative\n"
    "  numbers (the PL field, or -10 GL where a site has GL and no PL) in VCF order over the\n"
    "  letters: A/A,A/B,B/B,A/C,B/C,C/C,... (genotype j/k, j <= k, at index k(k+1)/2 + j from\n"
    "  0; m(m+1)/2 values for m alleles); or the call as in the genotype file (A/B) at a site\n"
    "  with GT and neither PL nor GL; or ?/? for no data (a missing PL or GL, or no call).\n"
    "\n"
    "Formats:\n"
    "  genepop    title line; locus names one per line or comma-separated; \"Pop\" before each\n"
    "             population (words after it name the population, else pop1, pop2, ...);\n"
    "             individuals as \"name , 0102 0304 ...\" with two or three digits per allele\n"
    "  structure  blank- or tab-separated; lead columns, then two columns per locus (or one,\n"
    "             with two rows per individual); whole-number alleles; an optional first row\n"
    "             of locus names\n"
    "  phase      line 1 individuals, line 2 loci, an optional \"P\" positions line, one type\n"
    "             letter (M or S) per locus, then per individual a name and two alleles per\n"
    "             locus (on one line, or the name alone followed by one line per copy)\n"
    "  table      lead columns (default: individual, population), then one \"size/size\"\n"
    "             field per locus; tab-separated when the first line holds a tab; the first\n"
    "             line names the loci unless it holds a genotype\n"
    "\n"
    "Errors name the file, the line and the field (fields counted from 1 along the line)\n"
    "and end with status 1.\n"
    "\n"
    "Example:\n"
    "  varnow-convert --out=mydata samples.gen\n"
    "  varnow --d=mydata/pop1.txt --varf --stem=mydata/pop1\n"
    "  varnow-convert --out=snps --popmap=pops.txt --biallelic --maf=0.05 --thin=10000 --gl \\\n"
    "    calls.vcf.gz\n";

// The command line after parsing. The options for text formats and those for VCF are held side by
// side, because which kind the input is gets settled only after parsing.
struct Settings {
  convert::ReadOptions read;
  convert::VcfOptions vcf;
  // Kept apart from the values because a value cannot show whether it was given: --label-col=1
  // equals the default, yet refusemixed must still refuse it for a VCF.
  std::set<std::string> named;  // the options given
  std::string input;
  std::string out = ".";
  bool pool = false;
  convert::AlleleMode alleles = convert::AlleleMode::automatic;
  bool names = true;
  bool help = false;
};

// Reads a column or row count: digits only, without a sign, and at most six characters, so the
// result is between 0 and 999999 and stoi cannot overflow. Leading zeros count towards the six.
int number(const std::string& option, const std::string& value) {
  // isinteger comes first because it refuses the empty text, which makes the look at value[0]
  // valid.
  if (!convert::isinteger(value) || value[0] == '-' || value[0] == '+' || value.size() > 6)
    throw convert::InputError("the option --" + option + " takes a whole number, not \"" + value +
                              "\"");
  return std::stoi(value);
}

// A fraction in [0, top], read whole.
double fraction(const std::string& option, const std::string& value, double top) {
  char* end = nullptr;
  // strtod reports a value out of range only through errno and does not clear it on success, so an
  // error left by an earlier call would otherwise refuse a good number.
  errno = 0;
  const double x = std::strtod(value.c_str(), &end);
  // end must lie at the end of the text, so "0.1x" is refused. "nan" and "inf" are read by strtod
  // and have to be caught by isfinite. Leading blanks are skipped by strtod, hence the separate
  // search for them.
  if (value.empty() || end != value.c_str() + value.size() || errno != 0 || !std::isfinite(x) ||
      x < 0 || x > top || value.find_first_of(" \t") != std::string::npos) {
    // A stream prints the limit briefly, as 0.5 or 1, where std::to_string would write 0.500000.
    std::ostringstream range;
    range << top;
    throw convert::InputError("the option --" + option + " takes a number from 0 to " +
                              range.str() + ", not \"" + value + "\"");
  }
  return x;
}

// A window of bases: a whole number from 1.
long long bases(const std::string& option, const std::string& value) {
  // The length test stands before stoll and short-circuits it: at most 12 digits always fit a long
  // long, so the conversion cannot throw. It also means that 0 is the only number the last test
  // has left to refuse.
  if (!convert::isinteger(value) || value[0] == '-' || value[0] == '+' || value.size() > 12 ||
      std::stoll(value) < 1)
    throw convert::InputError("the option --" + option +
                              " takes a whole number of bases from 1, not \"" + value + "\"");
  return std::stoll(value);
}

// Reads the arguments from left to right and throws InputError at the first bad one. A value
// option given twice keeps its last value. Rules that involve two options are tested after the
// loop, so the order of the options does not matter; those that depend on the kind of input are
// left to refusemixed.
Settings parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Reading goes on after --help, so a bad option beside it is still reported as an error
    // instead of the help being shown.
    if (arg == "--help" || arg == "-h") {
      s.help = true;
      continue;
    }
    // Anything that does not begin with two dashes is the input file, including words with a
    // single dash such as "-x"; so is a bare "--".
    if (arg.compare(0, 2, "--") != 0 || arg == "--") {
      if (!s.input.empty())
        throw convert::InputError("one input file only; \"" + s.input + "\" and \"" + arg +
                                  "\" were given");
      s.input = arg;
      continue;
    }
    const size_t eq = arg.find('=');
    // The name lies between the dashes and the first "=": in "--out=a=b" eq is 5, the name is the
    // 3 characters "out" and the value is "a=b".
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const bool hasvalue = eq != std::string::npos;
    const std::string value = hasvalue ? arg.substr(eq + 1) : "";
    // An option missing from this list is taken to need a value. A new switch must be added here,
    // or giving it plainly would be refused before its branch is reached.
    const bool isswitch =
        name == "pool-rare" || name == "no-names" || name == "biallelic" || name == "gl";
    if (isswitch && hasvalue) throw convert::InputError("the option --" + name + " takes no value");
    if (!isswitch && !hasvalue)
      throw convert::InputError("the option --" + name + " needs a value, as --" + name +
                                "=VALUE (see --help)");
    // Recorded before the name is known to exist; an unknown one throws further down, so no such
    // entry reaches the caller.
    s.named.insert(name);
    if (name == "pool-rare") {
      s.pool = true;
    } else if (name == "biallelic") {
      s.vcf.biallelic = true;
    } else if (name == "gl") {
      s.vcf.likelihoods = true;
    } else if (name == "popmap") {
      // An empty popmap stands for "none given" in refusemixed and convertvcffile, so an empty
      // value has to be refused here or it would pass for no option at all.
      if (value.empty()) throw convert::InputError("the option --popmap needs a file name");
      s.vcf.popmap = value;
    } else if (name == "thin") {
      s.vcf.thin = bases(name, value);
    } else if (name == "maf") {
      // The limit is 0.5 for this filter, whereas --max-missing takes any fraction up to 1.
      s.vcf.maf = fraction(name, value, 0.5);
    } else if (name == "max-missing") {
      s.vcf.maxmissing = fraction(name, value, 1);
    } else if (name == "no-names") {
      s.names = false;
    } else if (name == "alleles") {
      if (value == "auto") {
        s.alleles = convert::AlleleMode::automatic;
      } else if (value == "letters") {
        s.alleles = convert::AlleleMode::letters;
      } else if (value == "numeric") {
        s.alleles = convert::AlleleMode::numeric;
      } else {
        throw convert::InputError("the option --alleles takes letters, numeric or auto, not \"" +
                                  value + "\"");
      }
    } else if (name == "format") {
      // Not checked here: main compares it with "vcf" and "auto", and readdataset refuses a name
      // it does not know.
      s.read.format = value;
    } else if (name == "out") {
      s.out = value;
    } else if (name == "missing") {
      // An empty value still sets the optional, which differs from leaving the option out and
      // keeping the format's own token.
      s.read.missing = value;
    } else if (name == "label-col") {
      s.read.labelcol = number(name, value);
    } else if (name == "pop-col") {
      s.read.popcol = number(name, value);
    } else if (name == "lead-cols") {
      s.read.leadcols = number(name, value);
    } else if (name == "rows") {
      s.read.rows = number(name, value);
      // 0 is the stored default and means "decide from the file", so it cannot be asked for by
      // number.
      if (s.read.rows != 1 && s.read.rows != 2)
        throw convert::InputError("the option --rows takes 1 or 2");
    } else if (name == "pop-name") {
      // Stored for both kinds of input, as it is not yet known which of the two will be read.
      s.read.popname = value;
      s.vcf.popname = value;
    } else {
      throw convert::InputError("unknown option --" + name + " (see --help)");
    }
  }
  // A call for help needs no input file; the two tests that follow apply to it all the same.
  if (!s.help && s.input.empty()) throw convert::InputError("no input file given (see --help)");
  if (s.out.empty()) throw convert::InputError("the option --out needs a folder");
  // Only an explicit "numeric" conflicts: pooling goes with "letters" and with the default
  // "automatic".
  if (s.pool && s.alleles == convert::AlleleMode::numeric)
    throw convert::InputError("--pool-rare pools letters; it cannot go with --alleles=numeric");
  return s;
}

// The options of one kind of input that were given with the other kind.
void refusemixed(const Settings& s, bool vcf) {
  // Options in neither list, such as out, no-names and format, are accepted for both kinds.
  // pop-name is in neither because it clashes only with popmap, which is tested last.
  static const char* const kVcfOnly[] = {"popmap", "thin", "maf", "max-missing", "biallelic", "gl"};
  static const char* const kTextOnly[] = {"alleles", "pool-rare", "missing", "label-col",
                                          "pop-col", "lead-cols", "rows"};
  if (!vcf) {
    // The first name in list order that was given is the one reported, whatever the order on the
    // command line.
    for (const char* o : kVcfOnly)
      if (s.named.count(o) > 0)
        throw convert::InputError("the option --" + std::string(o) +
                                  " applies to VCF and BCF input only, and " + s.input +
                                  " is not VCF or BCF (name the format with --format=vcf if "
                                  "it is one)");
    return;
  }
  for (const char* o : kTextOnly)
    if (s.named.count(o) > 0)
      throw convert::InputError("the option --" + std::string(o) +
                                " does not apply to VCF or BCF input (its alleles are lettered "
                                "in VCF order, REF = A)");
  // A popmap already names each population, so a single name beside it would have nothing to apply
  // to.
  if (s.named.count("pop-name") > 0 && !s.vcf.popmap.empty())
    throw convert::InputError("--pop-name names the one population of a file without --popmap");
}

// Writes the files of every population of a VCF and prints the summary.
void convertvcffile(const Settings& s) {
  // The whole conversion and every output text are made in memory before writeall is called, so an
  // error in reading or converting leaves the output folder untouched.
  const convert::VcfConversion c = convert::convertvcf(s.input, s.vcf);
  std::vector<std::string> names;
  for (const convert::VcfPopulation& p : c.pops)
    names.push_back(p.name);
  // Worked out from all names together; stems[p] belongs to c.pops[p], and the loop below relies
  // on the two having the same order.
  const std::vector<std::string> stems = convert::filestems(names);
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t p = 0; p < c.pops.size(); ++p) {
    files.emplace_back(stems[p] + ".txt", convert::vcfgenotypetext(c, c.pops[p], s.names));
    files.emplace_back(stems[p] + ".alleles.tsv", convert::vcfallelemaptext(c, c.pops[p]));
    if (s.vcf.likelihoods)
      files.emplace_back(stems[p] + ".gl", convert::vcflikelihoodtext(c, c.pops[p], s.names));
  }
  std::vector<namedfile> outputs;
  // The paths are built from the same folder and names that writeall is given, so the clash test
  // looks at the files that would be written.
  for (const auto& f : files)
    outputs.push_back({"the output file", (std::filesystem::path(s.out) / f.first).string()});
  std::vector<namedfile> inputs{{"the input file", s.input}};
  // The popmap is an input as well: with --out=. and a population called "pops", the output
  // pops.txt would land on a popmap of that name.
  if (!s.vcf.popmap.empty()) inputs.push_back({"the popmap", s.vcf.popmap});
  const std::string clash = overwritesinput(outputs, inputs);
  // An empty answer means no clash. The test must stay ahead of writeall, or the input could be
  // replaced before the error is raised.
  if (!clash.empty()) throw convert::InputError(clash + "; choose another --out folder");
  convert::writeall(s.out, files);
  // Printed last, so a summary appears only when writeall has returned without throwing.
  std::cout << convert::vcfsummarytext(c, stems, s.out);
}

}  // namespace

// Parses, settles whether the input is VCF or text, refuses options of the other kind, then
// converts along one of two paths. Both follow the same order: build all texts, test for a clash
// with the input, write, print the summary. Everything runs inside the try block, so an exception
// thrown on the way, also while flushing, becomes a message on standard error and a status.
int main(int argc, char** argv) {
  try {
    const Settings s = parse(argc, argv);
    if (s.help) {
      std::cout << kHelp;
      flushstdout();
      return 0;
    }
    // The file itself is looked at only under "auto". A format named by the user decides alone, so
    // --format=table on a VCF goes to the table reader.
    const bool vcf = s.read.format == "vcf" || (s.read.format == "auto" && convert::isvcf(s.input));
    // Comes before any conversion, so a misplaced option is reported at once and not after a long
    // read.
    refusemixed(s, vcf);
    if (vcf) {
      convertvcffile(s);
      flushstdout();
      return 0;
    }
    // From here on the input is text. An s.read.format of "auto" is settled inside readdataset,
    // which throws when it cannot tell.
    const convert::Dataset d = convert::readdataset(s.input, s.read);
    // All populations are recoded before the first text is made, so one that cannot be coded as
    // asked stops the run with nothing written.
    const std::vector<convert::CodedPopulation> pops = convert::recodeall(d, s.pool, s.alleles);
    const std::vector<std::string> stems = convert::filestems(pops);
    std::vector<std::pair<std::string, std::string>> files;
    for (size_t p = 0; p < pops.size(); ++p) {
      // Each population gives two files with the same stem; pops and stems run in parallel by
      // index.
      files.emplace_back(stems[p] + ".txt", convert::genotypetext(pops[p], s.names));
      files.emplace_back(stems[p] + ".alleles.tsv", convert::allelemaptext(pops[p]));
    }
    // A population named after the input file, written into the input's folder, would replace it.
    std::vector<namedfile> outputs;
    for (const auto& f : files)
      outputs.push_back({"the output file", (std::filesystem::path(s.out) / f.first).string()});
    // The only input file on this path is the one being converted, since a popmap has been refused
    // by refusemixed.
    const std::string clash = overwritesinput(outputs, {{"the input file", s.input}});
    if (!clash.empty()) throw convert::InputError(clash + "; choose another --out folder");
    convert::writeall(s.out, files);
    std::cout << convert::summarytext(d, pops, stems, s.out);
    flushstdout();
    return 0;
  } catch (const std::exception& e) {
    // InputError arrives here as a std::runtime_error with file, line and field already in its
    // text. Library errors such as std::bad_alloc take the same way and also end with status 1.
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  } catch (const internal_error& e) {
    std::cerr << internalerrormessage(e);
    return kInternalErrorStatus;
  }
}
