// Conversion of a VCF or BCF file into varnow genotype files, one per population: which samples
// go into which population, which sites are kept and why the others are dropped, and the texts
// written.
//
// Alleles: the alleles of a site are lettered in VCF order, REF = A, the first ALT = B, and so on,
// all of the site's alleles whether a population carries them or not; a site of more than 26
// alleles is dropped. A locus is named CHROM:POS.
//
// Calls: a call with a missing allele ("./.", "./1") is a missing genotype, written ?/?; a
// half-missing one is counted apart in the summary, as for the other formats.
//
// Filters look at the GT calls of all samples kept (the samples of the popmap, or all), so every
// population's files hold the same loci. Each dropped site counts under the first reason of this
// order that applies: more than 26 alleles; not two alleles (--biallelic); more than a fraction
// X of the samples kept without a full call (--max-missing=X); a minor allele frequency below X
// (--maf=X: 1 minus the frequency of the commonest allele among the alleles of the full calls,
// 0 at a site without any); a second record at a position kept already (its locus name would be
// taken); within BP bases of the site kept before it on its contig (--thin=BP). Thinning keeps
// the first site that passes the other filters and then every next one at least BP bases past
// the last site kept, so that no window of BP bases holds two loci; it needs the sites of each
// contig in ascending order of position.
#ifndef VARNOW_CONVERT_VCFCONVERT_H
#define VARNOW_CONVERT_VCFCONVERT_H

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "convert/vcf.h"

namespace convert {

struct VcfOptions {
  std::string popmap;                // file of sample and population; empty: one population
  std::string popname;               // that population's name; empty: after the file
  long long thin = 0;                // BP of --thin; 0: off
  std::optional<double> maf;         // --maf
  std::optional<double> maxmissing;  // --max-missing
  bool biallelic = false;
  bool likelihoods = false;  // --gl: the .gl files too
};

// Why a site is dropped, in the order the reasons are tried.
enum DropReason { kManyAlleles, kNotBiallelic, kTooMissing, kRare, kSamePosition, kThinned };
constexpr int kDropReasons = 6;

struct VcfPopulation {
  std::string name;
  std::vector<int> members;              // indices into VcfConversion::samples, in VCF order
  std::vector<std::string> calls;        // per member, the words of its genotype file line
  std::vector<std::string> likelihoods;  // per member, the words of its .gl line (with --gl)
  std::vector<int> counts;    // copies of allele a of kept site i in full calls: [offset[i] + a]
  long long missing = 0;      // locus genotypes written ?/?
  long long halfmissing = 0;  // of those, calls with one allele known
};

struct VcfConversion {
  std::string file;
  std::string format;  // "vcf", "vcf.gz" or "bcf"
  VcfOptions options;
  int filesamples = 0;                 // samples in the file
  long long records = 0;               // records read
  std::vector<std::string> samples;    // the samples kept, in VCF order
  std::vector<std::string> leftout;    // samples of the file not in the popmap
  std::vector<std::string> absent;     // samples of the popmap not in the file
  std::vector<std::string> emptypops;  // populations of the popmap with no sample in the file
  std::vector<VcfSite> sites;          // the sites kept: the loci
  std::vector<size_t> offset;          // per kept site, where its alleles start in counts
  std::array<long long, kDropReasons> dropped{};
  std::array<long long, 4> sources{};  // with --gl, kept sites by LikelihoodSource
  std::vector<VcfPopulation> pops;     // in order of first appearance in the popmap
};

// The name of the one population of a file without popmap: the file's name without its folders
// and its .vcf, .vcf.gz, .vcf.bgz, .bcf (or last) extension.
std::string vcfstem(const std::string& file);

// Reads the file, assigns the samples, filters the sites and builds every population's lines.
// @throw InputError for any input the reader refuses, a popmap that names none of the file's
// samples, a --thin over sites out of order, or no site kept.
VcfConversion convertvcf(const std::string& file, const VcfOptions& options);

// The genotype file of a population: one line per individual, the individual's name after the
// words as a "#" comment when names is set, then the line of the locus names (CHROM:POS,
// data/samplenames.h).
std::string vcfgenotypetext(const VcfConversion& c, const VcfPopulation& pop, bool names);

// The genotype likelihood file: the line "# varnow genotype likelihoods", then one line per
// individual in the order of the genotype file, one word per locus (comma-separated phred-scaled
// likelihoods in VCF genotype order, a certain call A/B, or ?/?), ending with the name as in the
// genotype file.
std::string vcflikelihoodtext(const VcfConversion& c, const VcfPopulation& pop, bool names);

// The allele map, tab-separated with a header line: locus, letter, the VCF allele, copies in the
// population's full calls; every allele of every locus.
std::string vcfallelemaptext(const VcfConversion& c, const VcfPopulation& pop);

// The summary: what was read, the samples left out, the sites kept and dropped by reason, then
// per population its individuals, loci, missing genotypes, alleles per locus and files written.
std::string vcfsummarytext(const VcfConversion& c, const std::vector<std::string>& stems,
                           const std::string& outdir);

}  // namespace convert

#endif
