/*
 * Turns the command line into a checked Settings value, or throws settings_error with a message
 * for the user. parse_settings first handles each argument by itself, storing its value and
 * recording its name in a set, and only afterwards tests combinations, since options may come in
 * any order. The set is needed because a default left alone looks the same as that value given
 * explicitly. Numbers pass through readers that accept a whole word or nothing, and range failures
 * end in refuse, which gives them one wording. The length of a rate list is left to per_locus,
 * which is told the number of loci.
 */
#include "sim/simsettings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

namespace varnow::sim {

namespace {

// Whole-word conversions: leading blanks, trailing characters and overflow are all refused.
bool read_integer(const std::string& text, long long& value) {
  // strtoll would skip leading blanks by itself, so they have to be refused before the call.
  if (text.empty() || text.find_first_of(" \t\n\r\f\v") != std::string::npos) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  // A word without digits leaves end at its start, so this one test refuses both "x" and "12x".
  // The value may have been overwritten even when the result is false.
  return errno == 0 && *end == '\0';
}

bool read_real(const std::string& text, double& value) {
  if (text.empty() || text.find_first_of(" \t\n\r\f\v") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // strtod also accepts words such as "inf" and "nan"; isfinite refuses them, so the range tests
  // of the callers need not consider NaN.
  return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Being noreturn, it lets callers go on to use the parsed value after the check without an else
// branch.
[[noreturn]] void refuse(const std::string& name, const std::string& range,
                         const std::string& value) {
  throw settings_error("--" + name + " must be " + range + " (" + value + " supplied)");
}

// Bounds and result are long long so that one function serves both the int settings and the seed,
// whose upper limit does not fit an int. Callers narrow the result, which is sound only while hi
// fits their own type.
long long integer_in(const std::string& name, const std::string& value, long long lo,
                     long long hi) {
  std::ostringstream range;
  range << "an integer from " << lo << " to " << hi;
  long long v = 0;
  if (!read_integer(value, v) || v < lo || v > hi) refuse(name, range.str(), value);
  return v;
}

// A value or a comma-separated list of values, each a number in [0, 1).
std::vector<double> rate_list(const std::string& name, const std::string& value) {
  std::vector<double> list;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    // For "0.1,0.2" the first comma is at 3, giving the word "0.1"; start then becomes 4, no comma
    // follows, and the rest "0.2" ends the list. A trailing or doubled comma yields an empty word,
    // which read_real refuses, and so is a blank after a comma.
    const std::string word =
        value.substr(start, comma == std::string::npos ? comma : comma - start);
    double v = 0;
    // One bad entry refuses the whole list, and the message quotes the full text as supplied
    // rather than the single word.
    if (!read_real(word, v) || !(v >= 0 && v < 1)) {
      refuse(name, "a number from 0 to below 1, or a comma-separated list of them, one per locus",
             value);
    }
    list.push_back(v);
    if (comma == std::string::npos) return list;
    start = comma + 1;
  }
}

}  // namespace

std::vector<double> per_locus(const std::vector<double>& values, int loci, const char* name) {
  // A single value is repeated for every locus: {0.1} with 8 loci gives eight times 0.1. An empty
  // input gives an empty vector, not zeros, so callers can still tell that the option was absent.
  if (values.size() <= 1)
    return std::vector<double>(values.empty() ? 0 : loci, values.empty() ? 0 : values[0]);
  if (static_cast<int>(values.size()) != loci) {
    std::ostringstream msg;
    msg << "--" << name << " lists " << values.size() << " values, but there are " << loci
        << " loci (give one value for all or one per locus)";
    throw settings_error(msg.str());
  }
  return values;
}

// This has to be asked before parse_settings, which does not know --help and would refuse it as an
// unknown option. Only the exact word counts, so "--help=x" does not match.
bool asks_for_help(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help") return true;
  }
  return false;
}

Settings parse_settings(const std::vector<std::string>& args) {
  Settings st;
  std::set<std::string> named;
  for (const std::string& arg : args) {
    // The minimum of three characters refuses a bare "--", which has no name after the dashes.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      throw settings_error("unexpected argument \"" + arg +
                           "\": settings are written --name=value (see --help)");
    }
    // Only the first equals sign separates name and value, so a file name may contain more of
    // them: "--out=a=b" sets out to "a=b". For "--N=50" eq is 3, and the name is eq - 2 = 1
    // character long.
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    // This list and the chain of branches below must be kept in step. A name added only here would
    // fall through to the last branch and overwrite the output stem.
    const bool known = name == "s" || name == "N" || name == "T" || name == "n" || name == "loci" ||
                       name == "alleles" || name == "freq" || name == "seed" || name == "out" ||
                       name == "forward" || name == "G" || name == "u" || name == "nulls" ||
                       name == "missing" || name == "vcf" || name == "depth" || name == "error";
    if (!known) throw settings_error("unknown option --" + name + " (see --help)");
    if (name == "forward") {
      // Even "--forward=" with nothing after it is refused, because the test looks for the sign
      // and not for a value.
      if (eq != std::string::npos) {
        throw settings_error("--forward is a switch and takes no value (" + arg + " supplied)");
      }
      st.forward = true;
      named.insert(name);
      continue;
    }
    // An empty value is refused for every option, which is why an empty freq or vcf in the result
    // can mean that the option was not given.
    if (eq == std::string::npos || eq + 1 == arg.size()) {
      throw settings_error("--" + name + " needs a value, as in --" + name + "=value");
    }
    const std::string value = arg.substr(eq + 1);
    // A repeated option is accepted and the later value replaces the earlier one; the set holds
    // the name once either way.
    named.insert(name);
    if (name == "s") {
      double v = 0;
      if (!read_real(value, v) || v < 0 || v > 1) refuse(name, "a number from 0 to 1", value);
      st.s = v;
    } else if (name == "N") {
      st.N = static_cast<int>(integer_in(name, value, 1, 2147483647));
    } else if (name == "T") {
      st.T = static_cast<int>(integer_in(name, value, 1, kMaxT));
    } else if (name == "n") {
      st.n = static_cast<int>(integer_in(name, value, 1, 2147483647));
    } else if (name == "loci") {
      st.loci = static_cast<int>(integer_in(name, value, 1, kMaxLoci));
    } else if (name == "alleles") {
      st.alleles = static_cast<int>(integer_in(name, value, 1, kMaxAlleles));
    } else if (name == "freq") {
      st.freq = value;
    } else if (name == "G") {
      st.G = static_cast<int>(integer_in(name, value, 1, kMaxGenerations));
    } else if (name == "u") {
      double v = 0;
      if (!read_real(value, v) || v < 0 || v > 1) refuse(name, "a number from 0 to 1", value);
      st.u = v;
    } else if (name == "nulls") {
      // Only the entries are checked here. Whether their number matches the loci is tested by
      // per_locus.
      st.nulls = rate_list(name, value);
    } else if (name == "missing") {
      st.missing = rate_list(name, value);
    } else if (name == "vcf") {
      st.vcf = value;
    } else if (name == "depth") {
      double v = 0;
      // The limit in the message is written out, so it has to be changed together with kMaxDepth.
      // Zero itself is refused.
      if (!read_real(value, v) || !(v > 0) || v > kMaxDepth)
        refuse(name, "a number above 0, at most 10000", value);
      st.depth = v;
    } else if (name == "error") {
      double v = 0;
      if (!read_real(value, v) || !(v >= 0 && v < 0.5))
        refuse(name, "a number from 0 to below 0.5", value);
      st.error = v;
    } else if (name == "seed") {
      // The upper limit is the largest 32-bit unsigned number, which unsigned long can hold on
      // every platform.
      st.seed = static_cast<unsigned long>(integer_in(name, value, 1, 4294967295LL));
    } else {
      // Reached only for "out", the one known name without a branch of its own.
      st.out = value;
    }
  }
  // The names are tested and not the values, because loci and alleles have nonzero defaults even
  // when nobody asked for them.
  if (named.count("freq") && (named.count("loci") || named.count("alleles"))) {
    throw settings_error(
        "--loci and --alleles describe drawn frequencies and cannot be combined with --freq");
  }
  if (!st.forward && (named.count("G") || named.count("u"))) {
    throw settings_error("--G and --u describe the forward population and need --forward");
  }
  // Here the vcf value can stand for the option itself, since its default is empty and an empty
  // value was refused above.
  if (st.vcf.empty() && (named.count("depth") || named.count("error"))) {
    throw settings_error("--depth and --error describe the reads of --vcf and need it");
  }
  if (!st.vcf.empty() && (named.count("nulls") || named.count("missing"))) {
    throw settings_error(
        "--nulls and --missing model genotypes that fail to amplify; with --vcf the reads make "
        "the missing data (a call without reads is ./.)");
  }
  if (st.forward && (named.count("nulls") || named.count("missing"))) {
    throw settings_error(
        "--nulls and --missing apply to the model's own simulation, not to --forward");
  }
  if (st.forward) {
    // st.T keeps its default of 5 in a forward run, so only an explicit --T is an error.
    if (named.count("T")) {
      throw settings_error(
          "--T is the depth of varnow's model; with --forward the truth file holds every depth "
          "from 1 to 16");
    }
    // The parsing branch allows any positive int for N; the tighter limit can be applied only now,
    // when it is certain whether --forward was given, before or after --N.
    if (st.N > kMaxForwardN) {
      std::ostringstream range;
      range << "an integer from 1 to " << kMaxForwardN << " with --forward";
      refuse("N", range.str(), std::to_string(st.N));
    }
    // Defaults take part in this comparison: "--forward --N=30" alone is refused, because n stays
    // at 40. Equal numbers pass, and the sample is then the whole last generation.
    if (st.n > st.N) {
      std::ostringstream msg;
      msg << "--n (" << st.n << ") must not exceed --N (" << st.N
          << ") with --forward: the sample is drawn without replacement from the last generation";
      throw settings_error(msg.str());
    }
  }
  return st;
}

// The defaults and limits quoted in this text are plain characters, not taken from Settings or the
// kMax constants, so a change there has to be repeated here by hand. The adjacent literals are
// joined into one string, so a line breaks only where "\n" is written; a few rows of the source
// continue the line before them.
void print_help(std::ostream& o) {
  o << "varnow-sim: simulates genotype data under the model of varnow\n"
       "\n"
       "usage: varnow-sim [--name=value ...]\n"
       "\n"
       "  --s=X          selfing rate, 0 to 1 (default 0.5)\n"
       "  --N=K          population size, individuals per generation, at least 1 (default 100)\n"
       "  --T=K          generations of genealogy above the sample, 1 to 16 (default 5)\n"
       "  --n=K          sampled individuals, at least 1 (default 40)\n"
       "  --loci=K       loci, 1 to 100000, with frequencies drawn from a flat Dirichlet (default\n"
       "                 8)\n"
       "  --alleles=K    alleles per locus, 1 to 26, for the drawn frequencies (default 6)\n"
       "  --freq=FILE    allele frequencies from FILE (one line per locus, as varnow reads it)\n"
       "                 instead of drawn ones; not together with --loci or --alleles\n"
       "  --seed=K       random number seed, 1 to 4294967295 (default 1); the same seed and\n"
       "                 settings give the same files\n"
       "  --out=STEM     stem of the output files (default sim)\n"
       "  --nulls=B      null alleles: at every locus an allele of frequency B (0 to below 1)\n"
       "                 that never amplifies, or B1,B2,... one per locus; the frequencies of\n"
       "                 the other alleles are scaled by 1-B. STEM.data holds what a genotyper\n"
       "                 sees: a genotype with one null reads as the homozygote of its other\n"
       "                 allele, the null homozygote as ?/?; STEM.freq the frequencies of the\n"
       "                 alleles that amplify, as varnow --nulls reads them\n"
       "  --missing=M    each locus genotype reads as ?/? with probability M for reasons other\n"
       "                 than nulls (0 to below 1, or one value per locus)\n"
       "  --vcf=FILE     also write the sample as a VCF of simulated sequencing reads (below);\n"
       "                 bgzip-compressed when FILE ends in .gz, BCF when it ends in .bcf. Not\n"
       "                 with --nulls or --missing; also with --forward\n"
       "  --depth=D      with --vcf: mean reads per individual and locus, above 0 up to 10000\n"
       "                 (default 10)\n"
       "  --error=E      with --vcf: probability that a read shows another allele than the gene\n"
       "                 it was read from, 0 to below 0.5 (default 0.01)\n"
       "  --forward      simulate a Wright-Fisher population forward in time instead (below)\n"
       "  --G=K          with --forward: generations after the founders, 1 to 1000000 (default "
       "100)\n"
       "  --u=X          with --forward: mutation rate per gene and generation, 0 to 1 (default\n"
       "                 0.001)\n"
       "  --help         this text\n"
       "\n"
       "Going back T generations from the n sampled individuals, every individual is selfed with\n"
       "probability s, otherwise outcrossed with its second gamete drawn from the frequencies, "
       "and\n"
       "traces its lineage to a parent drawn uniformly among N individuals of the previous\n"
       "generation. The individuals reached at generation T are founders with t past generations\n"
       "of selfing, t drawn with probability (1-s)s^t, each locus identical by descent with\n"
       "probability 1-2^-t. Genes pass down the genealogies to the sample.\n"
       "\n"
       "Writes STEM.data (genotypes, one individual per line), STEM.freq (the frequencies) and\n"
       "STEM.truth (s, N, T, seed, the lineages per generation, and the true partitions of the\n"
       "sample by tree and by most recent outcrossed ancestor, as in varnow's .partition and\n"
       ".MROA files). Run varnow on them with --d=STEM.data --freq=STEM.freq --T=<the same T>.\n"
       "\n"
       "With --forward: N hermaphrodites per generation, founders in Hardy-Weinberg proportions\n"
       "of the frequencies (drawn or --freq), then G generations. Each individual has a first\n"
       "parent drawn uniformly; it is selfed with probability s, otherwise outcrossed with a\n"
       "second parent drawn uniformly among all N (which may be the first parent again). Each\n"
       "gene mutates with probability u to one of the other alleles of its locus. n individuals\n"
       "(at most N) are sampled without replacement from the last generation. STEM.data holds\n"
       "them with the alleles of each locus that the sample holds recoded A, B, ...; STEM.freq\n"
       "their frequencies in the last generation, plus one allele for all alleles missing from\n"
       "the sample. Lineages are traced through first parents (varnow's traced parent of an\n"
       "outcrossed individual; the second gamete is the population's), and STEM.truth holds s,\n"
       "N, G, each sampled individual's selfing generations (selfed generations in a row on its\n"
       "line before an outcrossing), and for each T from 1 to 16 (at most G) the number of\n"
       "trees, of MROA groups, and both partitions. --T is not used with --forward.\n"
       "\n"
       "With --vcf: the sample's true genotypes (those of STEM.data) are read at every locus by\n"
       "D ~ Poisson(depth) reads, each showing one of the two genes with probability 1/2, or\n"
       "with probability E one of the locus's other alleles, uniformly. The VCF holds one record\n"
       "per locus, contig sim1, POS 1000 x the locus number (1, 2, ...: the loci are unlinked),\n"
       "the locus's alleles (those of its STEM.freq line, at most 4: use --alleles=2 for SNPs)\n"
       "as the bases A, C, G, T, REF first; samples ind1, ind2, ... in data order; FORMAT\n"
       "GT:DP:AD:PL: PL the phred-scaled likelihoods of the genotypes given the reads (rounded;\n"
       "2147483647 for a genotype the reads exclude, only with --error=0), GT the most likely\n"
       "genotype (the first in VCF order on a tie), ./. without reads (PL then all 0), DP the\n"
       "reads and AD the reads of each allele. STEM.truth gets the lines depth and error. The\n"
       "reads are drawn after everything else, so STEM.data, STEM.freq and the rest of\n"
       "STEM.truth are those of the same settings without --vcf. varnow-convert --gl turns the\n"
       "VCF into genotype files and genotype likelihood files.\n";
}

}  // namespace varnow::sim
