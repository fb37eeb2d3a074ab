// Reading VCF (plain or compressed) and BCF through htslib: the samples, and record by record the
// site, the diploid calls (GT) and the genotype likelihoods (PL, or GL) of the samples asked for.
//
// Every value is checked before it is used: a call must be diploid (a call of missing alleles
// only, such as "." or "./.", is a missing call of any ploidy), its allele indices must lie among
// the site's alleles, a likelihood vector must hold one value per diploid genotype of the site,
// PL values must be non-negative and GL values at most 0. A text VCF's POS must be written in
// digits (htslib alone would read "1x0" as 1). Errors name the file, the line (the record of a
// BCF file), the site as CHROM:POS and the sample.
#ifndef VARNOW_CONVERT_VCF_H
#define VARNOW_CONVERT_VCF_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct htsFile;
struct bcf_hdr_t;
struct bcf1_t;
struct kstring_t;

namespace convert {

// Whether a regular file is VCF (plain or compressed) or BCF, by its contents. Other files (a
// pipe, whose bytes the look would consume) are not looked at and give false.
bool isvcf(const std::string& file);

// One record's site.
struct VcfSite {
  std::string chrom;
  long long pos = 0;                 // POS, from 1
  std::vector<std::string> alleles;  // REF, then the ALT alleles (none for ALT ".")
  long long record = 0;              // number of the record in the file, from 1
  long long line = 0;                // line of a text VCF; 0 in a BCF file
  std::string name() const { return chrom + ":" + std::to_string(pos); }
};

// One diploid call: the allele indices of copy 0 and copy 1 (0 is REF), -1 for a missing allele.
using Call = std::array<int, 2>;

// Where the likelihood words of a site come from.
enum class LikelihoodSource { pl, gl, calls, none };

class VcfReader {
 public:
  // Opens the file and reads its header.
  // @throw InputError when it cannot be opened or is not VCF or BCF, or it holds no samples.
  explicit VcfReader(const std::string& file);
  ~VcfReader();
  VcfReader(const VcfReader&) = delete;
  VcfReader& operator=(const VcfReader&) = delete;

  const std::vector<std::string>& samples() const { return samples_; }
  // "vcf", "vcf.gz" (gzip or bgzip) or "bcf".
  const std::string& format() const { return format_; }

  // The sample columns (indices into samples()) whose calls and likelihoods are read, in the
  // order they are returned.
  void select(const std::vector<int>& columns) { selected_ = columns; }

  // Reads the next record: its site and the calls of the selected samples. False at the end.
  // @throw InputError for a record htslib cannot read or flags as malformed, a POS that is not
  // written in digits, a haploid or polyploid call or an allele index beyond the site's alleles.
  bool next(VcfSite& site, std::vector<Call>& calls);

  // Whether the last record read holds a GT field.
  bool hascalls() const { return hascalls_; }

  // The words of the likelihood file for the selected samples at the last record read: the PL
  // values when the record has PL, else -10 GL when it has GL ("10,0,25.5"), a missing vector
  // written "?/?"; a record with neither has the calls as genotype words ("A/B", "?/?"); returns
  // where they came from.
  // @throw InputError for a vector of the wrong length, partly missing, with a negative PL, a
  // positive or non-finite GL, or a PL or GL field the header does not declare numeric.
  LikelihoodSource likelihoods(const std::vector<Call>& calls, std::vector<std::string>& words);

 private:
  std::string where(int column) const;
  bool readrecord();

  std::string file_;
  std::string format_;
  htsFile* fp_ = nullptr;
  bcf_hdr_t* hdr_ = nullptr;
  bcf1_t* rec_ = nullptr;
  bool text_ = false;  // a text VCF, read line by line
  std::vector<std::string> samples_;
  std::vector<int> selected_;
  VcfSite site_;  // the last site read
  bool hascalls_ = false;
  // htslib's buffers, kept from record to record: the last line of a text VCF, the GT values, and
  // the values of a likelihood field.
  kstring_t* line_ = nullptr;
  int32_t* gt_ = nullptr;
  int ngt_ = 0;
  void* values_ = nullptr;
  int nvalues_ = 0;
};

}  // namespace convert

#endif
