/*
 * Reads a VCF or BCF file through htslib, one site at a time, and turns its genotype columns into
 * allele pairs or likelihood words for the selected samples. The constructor opens and checks the
 * file and leaves it standing at the first record. Then next() loads a record into rec_, describes
 * it in site_ and extracts the calls, and likelihoods() works on that same record, so it must
 * follow a next() that returned true. Results are indexed by position in selected_, whose entries
 * are sample columns of the file. Input errors found in a loaded record take their location from
 * site_ through where().
 */
#include "convert/vcf.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "convert/formats.h"

namespace convert {

namespace {

// htslib's warnings (a contig or tag the header does not declare, which it then declares itself)
// would be noise; its errors say why a record could not be read, before our own message.
void quiet() {
  // The log level is one setting for the whole process, not one per reader, which is why isvcf
  // puts back the level it found.
  hts_set_log_level(HTS_LOG_ERROR);
}

bool variantformat(const htsFormat* f) {
  return f != nullptr && f->category == variant_data && (f->format == vcf || f->format == bcf);
}

// The bits of a record's errcode that make it unusable: an undeclared contig or tag is declared
// by htslib and read.
std::string flagged(int errcode) {
  // Clears the two tolerated bits, so a record with just an undeclared contig or tag yields "",
  // which next() takes as usable.
  const int bad = errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF);
  if (bad == 0) return "";
  std::string why;
  const auto add = [&why](const std::string& w) { why += (why.empty() ? "" : "; ") + w; };
  if (bad & BCF_ERR_NCOLS) add("a wrong number of columns");
  if (bad & BCF_ERR_LIMITS) add("a value beyond the limits of VCF/BCF");
  if (bad & BCF_ERR_CHAR) add("an invalid character");
  if (bad & BCF_ERR_CTG_INVALID) add("an invalid contig name");
  if (bad & BCF_ERR_TAG_INVALID) add("an invalid tag");
  // A bit without a text of its own must still give a nonempty answer, or next() would accept the
  // record.
  if (why.empty()) add("an error htslib reports with code " + std::to_string(bad));
  return why;
}

// A value of a likelihood field from its float, in seven significant digits (what a float
// holds) and in plain decimal notation, never with an exponent: "32.5", "0.00001", "12".
std::string plain(double x) {
  // Zero has no logarithm and infinities and NaN have no digits to count, so they leave before
  // log10.
  if (x == 0 || !std::isfinite(x)) return x == 0 ? "0" : std::to_string(x);  // also -0
  const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(x))));
  // The leading digit stands at 10^magnitude, so 6 - magnitude decimals keep seven digits: 32.5
  // has magnitude 1 and prints as "32.50000", cut below to "32.5".
  const int decimals = std::max(0, 6 - magnitude);
  // Large values need magnitude + 1 digits before the point; small ones need decimals: the
  // smallest float, near 1e-45, takes 51, which the 64 extra bytes hold.
  std::vector<char> buf(static_cast<size_t>(std::max(0, magnitude)) + 64);
  std::snprintf(buf.data(), buf.size(), "%.*f", decimals, x);
  std::string s = buf.data();
  // Zeros are stripped only behind a point. A value such as 1000000 prints with no decimals and
  // would otherwise shrink to "1".
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

}  // namespace

// Probes the content, not the file name. Anything but a regular file is turned down before
// opening, since reading from a pipe would use up its data. Logging is off during the probe, so a
// file of another kind gives a plain false without messages.
bool isvcf(const std::string& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  const int level = static_cast<int>(hts_get_log_level());
  hts_set_log_level(HTS_LOG_OFF);
  htsFile* fp = hts_open(file.c_str(), "r");
  hts_set_log_level(static_cast<htsLogLevel>(level));
  if (fp == nullptr) return false;
  const bool yes = variantformat(hts_get_format(fp));
  hts_close(fp);
  return yes;
}

VcfReader::VcfReader(const std::string& file) : file_(file) {
  quiet();
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) throw InputError(file + ": a folder, not a file");
  // Cleared so that the message below cannot quote an error left over from an earlier call.
  errno = 0;
  fp_ = hts_open(file.c_str(), "r");
  if (fp_ == nullptr)
    throw InputError(file + ": cannot open the file" +
                     (errno != 0 ? ": " + std::string(std::strerror(errno)) : std::string()));
  try {
    const htsFormat* f = hts_get_format(fp_);
    if (!variantformat(f)) {
      // htslib allocates this text and the caller frees it, hence the copy into a string first.
      char* what = hts_format_description(f);
      const std::string as = what != nullptr ? what : "unknown";
      std::free(what);
      throw InputError(file + ": not a VCF or BCF file (htslib reads it as " + as + ")");
    }
    // Decides how readrecord() reads and whether sites are located by line (text) or by record
    // number (BCF).
    text_ = f->format == vcf;
    format_ = !text_ ? "bcf" : f->compression == no_compression ? "vcf" : "vcf.gz";
    // A bgzip-compressed file cut at a block boundary would read without error and lose its end.
    if (f->compression == bgzf && bgzf_check_EOF(fp_->fp.bgzf) == 0)
      throw InputError(file +
                       ": the compressed file lacks the end-of-file block bgzip writes, so it "
                       "may be cut short (if it is whole, compress it again with bgzip)");
    hdr_ = bcf_hdr_read(fp_);
    if (hdr_ == nullptr) throw InputError(file + ": htslib cannot read the header");
    for (int i = 0; i < bcf_hdr_nsamples(hdr_); ++i)
      samples_.emplace_back(hdr_->samples[i]);
    // Later code divides value counts by the number of samples, so it must not be zero.
    if (samples_.empty())
      throw InputError(file + ": the file holds no samples (no genotype columns)");
    rec_ = bcf_init();
    line_ = static_cast<kstring_t*>(std::calloc(1, sizeof(kstring_t)));
    if (rec_ == nullptr || line_ == nullptr) throw std::bad_alloc();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so what was acquired is
    // released here. No line has been read yet, so line_ has no text buffer to free.
    if (rec_ != nullptr) bcf_destroy(rec_);
    std::free(line_);
    if (hdr_ != nullptr) bcf_hdr_destroy(hdr_);
    hts_close(fp_);
    throw;
  }
}

VcfReader::~VcfReader() {
  // htslib allocates and enlarges these two buffers with the C allocator, so they go back through
  // free, as does the text that line_ points to.
  std::free(gt_);
  std::free(values_);
  if (line_ != nullptr) std::free(line_->s);
  std::free(line_);
  bcf_destroy(rec_);
  bcf_hdr_destroy(hdr_);
  hts_close(fp_);
}

std::string VcfReader::where(int column) const {
  std::string w = file_;
  w += site_.line > 0 ? ", line " + std::to_string(site_.line)
                      : ", record " + std::to_string(site_.record);
  w += ", site " + site_.name();
  if (column >= 0) w += ", sample " + samples_[static_cast<size_t>(column)];
  return w;
}

// Loads the next record into rec_ and returns false at the end of the file. site_ still describes
// the previous record here, so errors build their own location, with the record number one ahead.
bool VcfReader::readrecord() {
  const long long record = site_.record + 1;
  if (!text_) {
    const int r = bcf_read(fp_, hdr_, rec_);
    if (r == -1) return false;
    if (r < -1)
      throw InputError(file_ + ", record " + std::to_string(record) +
                       ": htslib cannot read the record (the file may be damaged or cut short)");
    return true;
  }
  for (;;) {
    const int r = hts_getline(fp_, KS_SEP_LINE, line_);
    if (r == -1) return false;
    const std::string at = file_ + ", line " + std::to_string(fp_->lineno);
    if (r < -1)
      throw InputError(at + ": cannot read the line (the file may be damaged or cut short)");
    if (line_->l == 0) continue;
    // POS, the second column, in digits: htslib would take the leading digits of "1x0".
    const char* tab = std::strchr(line_->s, '\t');
    // A line without a tab has no second column to check and goes straight to vcf_parse.
    if (tab != nullptr) {
      const char* end = std::strchr(tab + 1, '\t');
      const std::string pos(tab + 1, end != nullptr ? end : line_->s + line_->l);
      if (pos.empty() || pos.find_first_not_of("0123456789") != std::string::npos)
        throw InputError(at + ", field 2 (POS): \"" + pos + "\" is not a position in digits");
    }
    if (vcf_parse(line_, hdr_, rec_) != 0)
      throw InputError(at + ": htslib cannot read the record (its message above says why)");
    return true;
  }
}

bool VcfReader::next(VcfSite& site, std::vector<Call>& calls) {
  if (!readrecord()) return false;
  ++site_.record;
  site_.line = text_ ? fp_->lineno : 0;
  // The allele strings in rec_->d are filled by this unpacking and must not be read before it.
  bcf_unpack(rec_, BCF_UN_STR);
  const char* chrom = bcf_seqname(hdr_, rec_);
  site_.chrom = chrom != nullptr ? chrom : "";
  // htslib counts positions from 0, VCF from 1.
  site_.pos = static_cast<long long>(rec_->pos) + 1;
  site_.alleles.clear();
  for (int a = 0; a < rec_->n_allele; ++a)
    site_.alleles.emplace_back(rec_->d.allele[a]);
  // Checked after site_ is filled, so that the message can name the site.
  const std::string why = flagged(rec_->errcode);
  if (!why.empty()) throw InputError(where(-1) + ": the record holds " + why);
  if (site_.alleles.empty()) throw InputError(where(-1) + ": the record has no REF allele");
  site = site_;

  calls.assign(selected_.size(), Call{-1, -1});
  // Fills gt_ with the values of all samples in file order and returns their total. The buffer is
  // kept between records and enlarged by htslib when needed.
  const int n = bcf_get_genotypes(hdr_, rec_, &gt_, &ngt_);
  hascalls_ = n >= 0;
  if (n == -2)
    throw InputError(where(-1) + ": the header declares GT with another type than String");
  if (n < 0) return true;  // no GT here
  // Each sample takes the same number of slots: 8 values for 4 samples make 2 each, and column 3
  // starts at index 6.
  const int per = n / static_cast<int>(samples_.size());
  for (size_t k = 0; k < selected_.size(); ++k) {
    const int32_t* g = gt_ + static_cast<size_t>(selected_[k]) * static_cast<size_t>(per);
    int copies = 0;
    bool known = false;
    // A call with fewer alleles than the widest one at the site is padded with vector_end, so the
    // real ploidy is counted up to that mark.
    while (copies < per && g[copies] != bcf_int32_vector_end) {
      known = known || !bcf_gt_is_missing(g[copies]);
      ++copies;
    }
    if (!known) continue;  // "./." and "." alike: a missing call
    if (copies != 2) {
      std::string text;
      for (int c = 0; c < copies; ++c) {
        // htslib keeps the phase bit on the allele after the separator, so g[c] decides the sign
        // written before it.
        if (c > 0) text += bcf_gt_is_phased(g[c]) ? '|' : '/';
        text += bcf_gt_is_missing(g[c]) ? "." : std::to_string(bcf_gt_allele(g[c]));
      }
      throw InputError(where(selected_[k]) + ": the call " + text + " is " +
                       (copies == 1 ? std::string("haploid")
                                    : "polyploid (" + std::to_string(copies) + " alleles)") +
                       "; varnow needs diploid calls");
    }
    for (int c = 0; c < 2; ++c) {
      // A half-known call keeps -1 on its missing side: "0/." becomes {0, -1}.
      if (bcf_gt_is_missing(g[c])) continue;
      const int a = bcf_gt_allele(g[c]);
      if (a < 0 || a >= rec_->n_allele)
        throw InputError(where(selected_[k]) + ": the call names allele " + std::to_string(a) +
                         ", but the site has " + std::to_string(rec_->n_allele) +
                         (rec_->n_allele == 1 ? " allele" : " alleles") + " (0 to " +
                         std::to_string(rec_->n_allele - 1) + ")");
      calls[k][static_cast<size_t>(c)] = a;
    }
  }
  return true;
}

// Writes one word per selected sample: comma-separated phred-scaled values from PL, else from GL,
// else a letter pair from the calls. A sample without data keeps "?/?". The calls must be those
// next() gave for this record.
LikelihoodSource VcfReader::likelihoods(const std::vector<Call>& calls,
                                        std::vector<std::string>& words) {
  words.assign(selected_.size(), "?/?");
  const int m = rec_->n_allele;
  // Unordered pairs of m alleles, equal ones included: 3 alleles give 6 genotypes.
  const int genotypes = m * (m + 1) / 2;
  for (const char* tag : {"PL", "GL"}) {
    const bool pl = tag[0] == 'P';
    const int id = bcf_hdr_id2int(hdr_, BCF_DT_ID, tag);
    if (!bcf_hdr_idinfo_exists(hdr_, BCF_HL_FMT, id) || bcf_get_fmt(hdr_, rec_, tag) == nullptr)
      continue;
    // The declared type, not the tag, decides how the values are read, so PL declared as Float
    // works too.
    const int type = static_cast<int>(bcf_hdr_id2type(hdr_, BCF_HL_FMT, id));
    if (type != BCF_HT_INT && type != BCF_HT_REAL)
      throw InputError(where(-1) + ": the header does not declare " + tag +
                       " as numbers (add ##FORMAT=<ID=" + tag + ",Number=G,Type=" +
                       (pl ? "Integer" : "Float") + ",Description=\"...\"> to it)");
    // values_ serves both types: int32_t and float are both 4 bytes wide, so the capacity in
    // nvalues_ holds for either.
    const int n = bcf_get_format_values(hdr_, rec_, tag, &values_, &nvalues_, type);
    if (n < 0) throw InputError(where(-1) + ": htslib cannot read the " + tag + " field");
    const int per = n / static_cast<int>(samples_.size());
    for (size_t k = 0; k < selected_.size(); ++k) {
      const size_t from = static_cast<size_t>(selected_[k]) * static_cast<size_t>(per);
      std::vector<double> v;
      std::vector<std::string> text;
      int missing = 0;
      for (int i = 0; i < per; ++i) {
        if (type == BCF_HT_INT) {
          const int32_t x = static_cast<const int32_t*>(values_)[from + static_cast<size_t>(i)];
          if (x == bcf_int32_vector_end) break;
          if (x == bcf_int32_missing) {
            ++missing;
            // The placeholder keeps v and text in step and lets count include the missing values.
            v.push_back(0);
            text.emplace_back();
            continue;
          }
          v.push_back(x);
          text.push_back(std::to_string(x));
        } else {
          const float x = static_cast<const float*>(values_)[from + static_cast<size_t>(i)];
          if (bcf_float_is_vector_end(x)) break;
          if (bcf_float_is_missing(x)) {
            ++missing;
            v.push_back(0);
            text.emplace_back();
            continue;
          }
          v.push_back(x);
          // GL is a log10 likelihood, so times -10 puts it on the phred scale of PL: -3.25 becomes
          // "32.5". v keeps the raw value for the range check below.
          text.push_back(plain(pl ? static_cast<double>(x) : -10.0 * static_cast<double>(x)));
        }
      }
      const int count = static_cast<int>(v.size());
      if (missing == count) continue;  // "." or no value: ?/?
      const std::string at = where(selected_[k]) + ": " + tag + " ";
      if (missing > 0)
        throw InputError(at + "has " + std::to_string(missing) + " of its " +
                         std::to_string(count) +
                         " values missing (or beyond the range of the field's type)");
      // Also refuses likelihoods of haploid calls: 2 values at a site of 2 alleles, where 3 are
      // due.
      if (count != genotypes)
        throw InputError(at + "holds " + std::to_string(count) +
                         " values, but a diploid call at "
                         "a site of " +
                         std::to_string(m) + (m == 1 ? " allele" : " alleles") + " has " +
                         std::to_string(genotypes) + " genotypes");
      std::string word;
      for (int i = 0; i < count; ++i) {
        const double x = v[static_cast<size_t>(i)];
        if (!std::isfinite(x) || (pl ? x < 0 : x > 0))
          throw InputError(at + "value " + std::to_string(i + 1) + " is " + plain(x) +
                           (pl ? ": a phred-scaled likelihood is a number of at least 0"
                               : ": a log10 likelihood is a number of at most 0"));
        if (i > 0) word += ',';
        word += text[static_cast<size_t>(i)];
      }
      words[k] = word;
    }
    // The first tag present in the record settles the source for all samples. Where PL is there,
    // GL and the calls are not consulted, even for samples whose PL is missing.
    return pl ? LikelihoodSource::pl : LikelihoodSource::gl;
  }
  if (!hascalls_) return LikelihoodSource::none;
  for (size_t k = 0; k < calls.size(); ++k) {
    // One unknown allele is enough to leave the word at "?/?".
    if (calls[k][0] < 0 || calls[k][1] < 0) continue;
    // Allele 0, the REF, is A, so the call 0/2 becomes "A/C".
    words[k] = std::string(1, static_cast<char>('A' + calls[k][0])) + "/" +
               static_cast<char>('A' + calls[k][1]);
  }
  return LikelihoodSource::calls;
}

}  // namespace convert
