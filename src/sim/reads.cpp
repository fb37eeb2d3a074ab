/*
 * Draws read counts per individual and locus, turns them into genotype likelihoods and calls, and
 * writes them through htslib as VCF, bgzipped VCF or BCF. For each locus the writer draws Poisson
 * counts, sums them against a table of log probabilities built beforehand for each allele count,
 * and derives both PL and the call from that one likelihood vector. Genotypes are indexed in VCF
 * order throughout, and genotype_at turns such an index back into an allele pair. The generator is
 * advanced only by the count draws, so reordering the loops changes the output for a given seed.
 */
#include "sim/reads.h"

#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/vcf.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "data/outfile.h"
#include "sim/simulate.h"

namespace varnow::sim {

namespace {

const char* const kBases[kMaxReadAlleles] = {"A", "C", "G", "T"};

bool endswith(const std::string& s, const std::string& end) {
  // The length test must come first: for a string shorter than the ending the subtraction would
  // wrap around.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// log p_g(a) for every genotype g (VCF order) and allele a of a locus of K alleles.
std::vector<std::vector<double>> logprobabilities(int K, double error) {
  std::vector<std::vector<double>> table;
  for (int g = 0; g < K * (K + 1) / 2; ++g) {
    const std::pair<int, int> jk = genotype_at(g);
    std::vector<double> p = read_probabilities(jk.first, jk.second, K, error);
    // With error 0 some probabilities are 0 and their logs become minus infinity, which loglik has
    // to cope with.
    for (double& x : p)
      x = std::log(x);
    table.push_back(p);
  }
  return table;
}

// The log likelihoods of every genotype from the counts and a table of logprobabilities.
void loglik(const std::vector<std::vector<double>>& logp, const int* counts, double* out) {
  for (std::size_t g = 0; g < logp.size(); ++g) {
    double sum = 0;
    // Alleles without reads are skipped because 0 times minus infinity is NaN, which would spoil
    // the whole sum. A genotype is therefore excluded only by a read it cannot produce.
    for (std::size_t a = 0; a < logp[g].size(); ++a)
      if (counts[a] > 0) sum += counts[a] * logp[g][a];
    out[g] = sum;
  }
}

// Removes a VCF that could not be written whole; a device such as /dev/full stays.
class PartialFile {
 public:
  explicit PartialFile(const std::string& name) : name_(name) {}
  ~PartialFile() {
    std::error_code ec;
    // The error_code overloads keep the destructor from throwing while a write error is already
    // unwinding the stack.
    if (!done_ && std::filesystem::is_regular_file(name_, ec)) std::filesystem::remove(name_, ec);
  }
  void done() { done_ = true; }

 private:
  std::string name_;
  bool done_ = false;
};

}  // namespace

std::vector<double> read_probabilities(int a0, int a1, int K, double error) {
  std::vector<double> p(static_cast<std::size_t>(K), 0.0);
  for (int gene : {a0, a1}) {
    for (int a = 0; a < K; ++a) {
      // K == 1 is tested first, since the last case would divide by zero. With K = 2 and error
      // 0.01, genotype 0/0 gets 0.99 and 0.01, while 0/1 gets 0.5 for each allele.
      const double q = K == 1 ? 1.0 : a == gene ? 1.0 - error : error / (K - 1);
      p[static_cast<std::size_t>(a)] += 0.5 * q;
    }
  }
  return p;
}

std::vector<int> draw_reads(int a0, int a1, int K, const ReadModel& m, rng& r) {
  const std::vector<double> p = read_probabilities(a0, a1, K, m.error);
  std::vector<int> counts;
  for (double x : p)
    counts.push_back(static_cast<int>(r.poisson(m.depth * x)));
  return counts;
}

std::pair<int, int> genotype_at(int index) {
  int k = 0;
  // Finds the largest k with k(k+1)/2 <= index; the remainder is j. Index 4 stops at k = 2 and
  // gives 4 - 3 = 1, so genotype 1/2.
  while ((k + 1) * (k + 2) / 2 <= index)
    ++k;
  return {index - k * (k + 1) / 2, k};
}

std::vector<double> genotype_loglik(const std::vector<int>& counts, double error) {
  const int K = static_cast<int>(counts.size());
  std::vector<double> ll(static_cast<std::size_t>(K * (K + 1) / 2));
  loglik(logprobabilities(K, error), counts.data(), ll.data());
  return ll;
}

std::vector<int> phred_likelihoods(const std::vector<double>& loglik) {
  double best = -std::numeric_limits<double>::infinity();
  for (double x : loglik)
    best = std::max(best, x);
  std::vector<int> pl;
  for (double x : loglik) {
    // Adding 0.5 before floor rounds to the nearest whole number: a genotype half as likely as the
    // best has 3.01 and gets 3. If every genotype is excluded, x - best is NaN, which the isfinite
    // test below sends to kImpossiblePL before any cast.
    const double phred = std::floor(-10.0 * (x - best) / std::log(10.0) + 0.5);
    pl.push_back(std::isfinite(phred) && phred < kImpossiblePL ? static_cast<int>(phred)
                                                               : kImpossiblePL);
  }
  return pl;
}

int called_genotype(const std::vector<double>& loglik, int depth) {
  if (depth == 0) return -1;
  // Genotypes whose likelihoods differ by rounding only (the same terms summed in another order)
  // tie, and the first keeps the call.
  int best = 0;
  for (std::size_t g = 1; g < loglik.size(); ++g) {
    const double b = loglik[static_cast<std::size_t>(best)];
    // The isinf case is needed because with b at minus infinity the tolerance is itself infinite,
    // and no later genotype could ever replace an excluded first one.
    if (loglik[g] > b && (std::isinf(b) || loglik[g] - b > 1e-9 * (1 + std::fabs(b))))
      best = static_cast<int>(g);
  }
  return best;
}

namespace {

// x in the fewest significant digits that read back as x, without an exponent for a number of
// up to 17 digits before the point (200, not 2e+02).
std::string decimal(double x) {
  // Digits before the point, the precision from which the search starts: 200 gives 3 and prints as
  // 200, whereas precision 1 would already read back correctly as 2e+02.
  const int whole =
      std::fabs(x) >= 1 ? 1 + static_cast<int>(std::floor(std::log10(std::fabs(x)))) : 1;
  for (int digits = std::min(whole, 17); digits <= 17; ++digits) {
    std::ostringstream os;
    os.precision(digits);
    os << x;
    if (std::strtod(os.str().c_str(), nullptr) == x) return os.str();
  }
  return shortest(x);
}

}  // namespace

void write_read_truth(std::ostream& o, const ReadModel& m) {
  o << "depth " << decimal(m.depth) << '\n' << "error " << decimal(m.error) << '\n';
}

void write_reads_vcf(const std::string& file, const std::vector<genotype>& sample,
                     const std::vector<int>& alleles, const ReadModel& m, rng& r) {
  // Checked before the file is opened, so a refused allele count neither creates nor truncates
  // anything.
  for (int K : alleles)
    if (K < 1 || K > kMaxReadAlleles)
      throw std::invalid_argument("reads are simulated at loci of 1 to 4 alleles");
  const char* mode = endswith(file, ".bcf")                            ? "wb"
                     : endswith(file, ".gz") || endswith(file, ".bgz") ? "wz"
                                                                       : "w";
  hts_set_log_level(HTS_LOG_OFF);  // a failure is reported as the error below
  errno = 0;
  htsFile* fp = hts_open(file.c_str(), mode);
  if (fp == nullptr) throw write_error(file, errno != 0 ? errno : EIO);
  // Created only once the open has succeeded, so a failed open does not delete a file already
  // there. On a throw from fail, the handle is closed before this destructor removes the file.
  PartialFile partial(file);
  bcf_hdr_t* h = bcf_hdr_init("w");
  bcf1_t* rec = bcf_init();
  const auto fail = [&]() {
    // errno is saved first because the cleanup calls may overwrite it.
    const int e = errno != 0 ? errno : EIO;
    bcf_destroy(rec);
    bcf_hdr_destroy(h);
    hts_close(fp);
    throw write_error(file, e);
  };
  const std::size_t n = sample.size();
  const std::size_t loci = alleles.size();
  const std::string contig =
      "##contig=<ID=sim1,length=" + std::to_string(1000 * (static_cast<long long>(loci) + 1)) + ">";
  for (const std::string& line :
       {std::string("##source=varnow-sim"), contig,
        std::string("##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype: the most "
                    "likely given the reads, missing without reads\">"),
        std::string("##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Reads\">"),
        std::string("##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Reads of each "
                    "allele\">"),
        std::string("##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Phred-scaled "
                    "genotype likelihoods\">")})
    if (bcf_hdr_append(h, line.c_str()) != 0) fail();
  for (std::size_t i = 0; i < n; ++i)
    if (bcf_hdr_add_sample(h, ("ind" + std::to_string(i + 1)).c_str()) != 0) fail();
  // The added samples take effect in the header only after the sync, so it has to precede the
  // write.
  if (bcf_hdr_sync(h) != 0 || bcf_hdr_write(fp, h) != 0) fail();

  std::array<std::vector<std::vector<double>>, kMaxReadAlleles + 1> logp;
  for (int K = 1; K <= kMaxReadAlleles; ++K)
    logp[static_cast<std::size_t>(K)] = logprobabilities(K, m.error);
  std::vector<int32_t> gt(2 * n), dp(n), ad, pl;
  std::vector<double> ll;
  std::vector<int> counts;
  const int contigid = bcf_hdr_name2id(h, "sim1");
  for (std::size_t l = 0; l < loci; ++l) {
    const int K = alleles[l];
    const std::size_t G = static_cast<std::size_t>(K * (K + 1) / 2);
    ad.resize(n * static_cast<std::size_t>(K));
    pl.resize(n * G);
    ll.resize(G);
    bcf_clear(rec);
    rec->rid = contigid;
    // htslib positions count from 0: the first locus gets 999, written as POS 1000.
    rec->pos = static_cast<hts_pos_t>(1000 * (l + 1) - 1);
    std::string bases = kBases[0];
    for (int a = 1; a < K; ++a)
      bases += std::string(",") + kBases[a];
    if (bcf_update_alleles_str(h, rec, bases.c_str()) != 0) fail();
    for (std::size_t i = 0; i < n; ++i) {
      const int locus = static_cast<int>(l);
      counts = draw_reads(sample[i](locus, 0), sample[i](locus, 1), K, m, r);
      int depth = 0;
      for (int a = 0; a < K; ++a) {
        // Values are laid out individual by individual, K per individual here and G per individual
        // in pl, as htslib expects for FORMAT arrays.
        ad[i * static_cast<std::size_t>(K) + static_cast<std::size_t>(a)] = counts[a];
        depth += counts[a];
      }
      dp[i] = depth;
      loglik(logp[static_cast<std::size_t>(K)], counts.data(), ll.data());
      const std::vector<int> phred = phred_likelihoods(ll);
      for (std::size_t g = 0; g < G; ++g)
        pl[i * G + g] = phred[g];
      const int call = called_genotype(ll, depth);
      if (call < 0) {
        gt[2 * i] = gt[2 * i + 1] = bcf_gt_missing;
      } else {
        const std::pair<int, int> jk = genotype_at(call);
        gt[2 * i] = bcf_gt_unphased(jk.first);
        gt[2 * i + 1] = bcf_gt_unphased(jk.second);
      }
    }
    const int ni = static_cast<int>(n);
    // The counts passed are totals over all samples; htslib divides by the number of samples to
    // get the values per sample. GT is added first because VCF requires it to lead the FORMAT
    // keys.
    if (bcf_update_genotypes(h, rec, gt.data(), 2 * ni) != 0 ||
        bcf_update_format_int32(h, rec, "DP", dp.data(), ni) != 0 ||
        bcf_update_format_int32(h, rec, "AD", ad.data(), ni * K) != 0 ||
        bcf_update_format_int32(h, rec, "PL", pl.data(), ni * static_cast<int>(G)) != 0 ||
        bcf_write(fp, h, rec) != 0)
      fail();
  }
  bcf_destroy(rec);
  bcf_hdr_destroy(h);
  errno = 0;
  // Closing flushes buffered output, so a full disk may show up only here. The file is marked done
  // after that, and until then it is still removed on failure.
  if (hts_close(fp) != 0) throw write_error(file, errno != 0 ? errno : EIO);
  partial.done();
}

}  // namespace varnow::sim
