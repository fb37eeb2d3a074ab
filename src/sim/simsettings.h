// Settings of varnow-sim and their command line.
//
// The command line is a list of long options, each --name=value; every value is read in full and
// checked against its range, so a run never starts from a setting it did not understand.
#ifndef VARNOW_SIM_SIMSETTINGS_H
#define VARNOW_SIM_SIMSETTINGS_H

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnow::sim {

// A setting that is unknown, malformed or out of range; what() says which and why.
class settings_error : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Largest T: a selfing history of the sampler holds 16 generations.
constexpr int kMaxT = 16;
// Largest number of loci simulated.
constexpr int kMaxLoci = 100000;
// Alleles are written as the letters A ... Z.
constexpr int kMaxAlleles = 26;
// Largest forward population and number of its generations.
constexpr int kMaxForwardN = 1000000;
constexpr int kMaxGenerations = 1000000;

struct Settings {
  double s = 0.5;           // selfing rate (s), 0 ... 1
  int N = 100;              // population size (N), individuals per generation
  int T = 5;                // generations of genealogy above the sample (T), 1 ... 16
  int n = 40;               // sampled individuals (n)
  int loci = 8;             // loci, when the frequencies are drawn
  int alleles = 6;          // alleles per locus, when the frequencies are drawn
  std::string freq;         // frequency file; empty: frequencies from a flat Dirichlet
  unsigned long seed = 1;   // seed of the one random source, 1 ... 4294967295
  std::string out = "sim";  // stem of the output files
  // --forward: a forward Wright-Fisher population instead of the model's own genealogy.
  bool forward = false;
  int G = 100;      // generations of the forward population, 1 ... 1000000
  double u = 1e-3;  // mutation rate per gene and generation in the forward population, 0 ... 1
  // --nulls: null allele frequencies, one value for every locus or one per locus, each in
  // [0, 1); empty without. --missing: rates of genotypes missing for other reasons, likewise.
  std::vector<double> nulls, missing;
  // --vcf: also the sample as a VCF of simulated reads at mean depth --depth and error rate
  // --error; empty without.
  std::string vcf;
  double depth = 10;
  double error = 0.01;
};

// Largest mean depth of --depth.
constexpr double kMaxDepth = 10000;

// The values of --nulls or --missing for each of `loci` loci: the one value for all, or the
// list as given (empty stays empty).
// @throw settings_error when a list has another length than the loci.
std::vector<double> per_locus(const std::vector<double>& values, int loci, const char* name);

// True when one of the arguments is --help; help wins over every other argument.
bool asks_for_help(const std::vector<std::string>& args);

// Settings from the arguments (the program name excluded); unnamed settings keep their defaults.
// @throw settings_error for an unknown option, a word that is not an option, a missing or
//        malformed value, a value out of range, --loci/--alleles together with --freq, --G or
//        --u without --forward, --T with --forward, or with --forward a sample larger than N,
//        --nulls or --missing with --forward, --depth or --error without --vcf, --vcf with
//        --nulls or --missing.
Settings parse_settings(const std::vector<std::string>& args);

void print_help(std::ostream& o);

}  // namespace varnow::sim

#endif
