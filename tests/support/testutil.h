// Helpers shared by the tests: temporary folders, files, and running the built programs.
#ifndef VARNOW_TESTS_SUPPORT_TESTUTIL_H
#define VARNOW_TESTS_SUPPORT_TESTUTIL_H

#include <string>
#include <utility>
#include <vector>

#include "data/genotype.h"
#include "data/popFreq.h"
#include "prob/random.h"

namespace testutil {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& text);
bool exists(const std::string& path);
std::vector<std::string> lines(const std::string& text);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Six individuals at three loci, and frequencies that fit them: the small data set of the
// whole-run tests.
extern const char* const kSixIndividuals;
extern const char* const kSixFrequencies;

// The arguments of a short varnow run on kSixIndividuals and kSixFrequencies (as data.txt and
// freq.txt of the run's folder) under `stem`, followed by `more`.
std::vector<std::string> shortrun(const std::string& stem, std::vector<std::string> more = {});

// The files in a folder and below it, as paths relative to the folder, sorted (none when the
// folder does not exist).
std::vector<std::string> filesin(const std::string& folder);

// word in single quotes for the shell, with its own single quotes escaped.
std::string shellquote(const std::string& word);

// Fixtures of frequencies and genotypes, shared by the tests of the model's units.
//
// Frequencies from the values of each locus, through the frequency file reader.
popFreq frequencies(const std::vector<std::vector<double>>& q);
// Frequencies from the text of a frequency file, one line per locus.
popFreq parsefrequencies(const std::string& text);
// Genotypes from the text of a genotype file, one individual per line.
std::vector<genotype> parsegenotypes(const std::string& text);
// A genotype from the allele codes of each locus (-1 for a missing allele).
genotype genotypeof(const std::vector<std::pair<int, int>>& loci);
// A locus of A alleles with frequencies proportional to draws uniform on [0.05, 1).
std::vector<double> randomlocus(rng& r, int A);
// nloci such loci, each with an allele count drawn uniformly from minalleles ... maxalleles.
popFreq randomfrequencies(rng& r, int nloci, int minalleles, int maxalleles);
// An allele drawn from the frequencies q.
int drawallele(rng& r, const std::vector<double>& q);
// n genotypes whose alleles are drawn uniformly among the alleles[l] alleles of each locus.
std::vector<genotype> randomgenotypes(rng& r, int n, const std::vector<int>& alleles);

// Runs binary with args in the folder cwd and collects its exit status and output; with
// stdout_to, standard output goes to that file instead (such as /dev/full) and out stays empty.
RunResult run(const std::string& binary, const std::vector<std::string>& args,
              const std::string& cwd, const std::string& stdout_to = "");

// The text of a regular file (following links); empty for a device, a folder or no file, which
// are never read (a link to /dev/full would read without end).
std::string readregular(const std::string& path);

// p-value of Pearson's statistic of counts against cell probabilities; cells of probability 0
// must be empty (a failed expectation otherwise) and do not count as degrees of freedom.
double chisquare_p(const std::vector<double>& counts, const std::vector<double>& prob);

// Expects a binomial count within 4.4 standard deviations of trials × p (a false alarm about
// once in 10^5); exact outcomes for p = 0 and p = 1.
void expect_binomial(double hits, double trials, double p, const std::string& what);

}  // namespace testutil

#endif
