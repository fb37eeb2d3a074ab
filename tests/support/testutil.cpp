/*
 * Gives the tests disposable folders, file text, small fixtures, a way to run a built program and
 * two statistical checks. Fixtures of frequencies and genotypes given as values or text go through
 * the program's own readers, except genotypeof, which fills the codes in directly. The random
 * fixtures draw from the caller's rng, so a repeat needs the same seed and the same order of
 * calls. run quotes its words for the shell, captures output in a TempDir of its own and reads it
 * back before that folder goes.
 */
#include "support/testutil.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace testutil {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varnow-test-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  // mkdtemp overwrites the six X's in place and needs a terminated, writable buffer, hence the
  // vector with its own null at the end instead of the string itself.
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure instead of throwing, which from a destructor
  // would end the test program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writefile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string readregular(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) ? readfile(path) : std::string();
}

bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    result.push_back(line);
  return result;
}

popFreq frequencies(const std::vector<std::vector<double>>& q) {
  std::ostringstream s;
  // Seventeen digits bring a double back exactly from its text. At the default six, three values
  // of 1/3 would return as 0.333333 and sum to 0.999999, which is not one to the reader.
  s << std::setprecision(17);
  for (const std::vector<double>& locus : q) {
    for (double v : locus)
      s << v << ' ';
    s << '\n';
  }
  std::istringstream in(s.str());
  return popFreq(in);
}

popFreq parsefrequencies(const std::string& text) {
  std::istringstream in(text);
  return popFreq(in);
}

std::vector<genotype> parsegenotypes(const std::string& text) {
  std::istringstream in(text);
  return readgenotypes(in);
}

genotype genotypeof(const std::vector<std::pair<int, int>>& loci) {
  genotype g(static_cast<int>(loci.size()));
  for (std::size_t l = 0; l < loci.size(); ++l) {
    g(static_cast<int>(l), 0) = static_cast<gtype>(loci[l].first);
    g(static_cast<int>(l), 1) = static_cast<gtype>(loci[l].second);
  }
  return g;
}

std::vector<double> randomlocus(rng& r, int A) {
  std::vector<double> q(A);
  double sum = 0;
  // No draw is below 0.05, so no frequency comes out near zero: with two alleles the smallest
  // possible is 0.05 / 1.05, about 0.048.
  for (double& v : q)
    sum += v = r(0.05, 1.0);
  for (double& v : q)
    v /= sum;
  return q;
}

popFreq randomfrequencies(rng& r, int nloci, int minalleles, int maxalleles) {
  std::vector<std::vector<double>> q(nloci);
  for (std::vector<double>& locus : q) {
    const int A = minalleles + static_cast<int>(r.rint(maxalleles - minalleles + 1));
    locus = randomlocus(r, A);
  }
  return frequencies(q);
}

int drawallele(rng& r, const std::vector<double>& q) {
  return gen_from_p(q, r);
}

std::vector<genotype> randomgenotypes(rng& r, int n, const std::vector<int>& alleles) {
  std::vector<genotype> d;
  for (int i = 0; i < n; ++i) {
    genotype g(static_cast<int>(alleles.size()));
    for (std::size_t l = 0; l < alleles.size(); ++l) {
      g(static_cast<int>(l), 0) = static_cast<gtype>(r.rint(alleles[l]));
      g(static_cast<int>(l), 1) = static_cast<gtype>(r.rint(alleles[l]));
    }
    d.push_back(g);
  }
  return d;
}

const char* const kSixIndividuals =
    "A/B C/C A/A\n"
    "B/B A/C B/A\n"
    "A/A B/C A/A\n"
    "B/A C/A B/B\n"
    "A/A C/C A/B\n"
    "B/B B/B A/A\n";
const char* const kSixFrequencies = "0.5 0.5\n0.3 0.3 0.4\n0.6 0.4\n";

std::vector<std::string> shortrun(const std::string& stem, std::vector<std::string> more) {
  std::vector<std::string> args = {"--d=data.txt", "--freq=freq.txt", "--burnin=2",
                                   "--reps=8",     "--bet=2",         "--T=3",
                                   "--k=2",        "--N=gamma(2,20)", "--stem=" + stem};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> filesin(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string shellquote(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes
      // 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

RunResult run(const std::string& binary, const std::vector<std::string>& args,
              const std::string& cwd, const std::string& stdout_to) {
  // Kept apart from cwd, so a listing of the run's folder shows what the program wrote and not
  // these captures. It must outlive the two reads at the end.
  TempDir capture;
  std::string command = "cd " + shellquote(cwd) + " && " + shellquote(binary);
  for (const std::string& a : args)
    command += " " + shellquote(a);
  command += " >" + shellquote(stdout_to.empty() ? capture.file("out") : stdout_to) + " 2>" +
             shellquote(capture.file("err")) + " </dev/null";
  const int raw = std::system(command.c_str());
  RunResult r;
  // The shell usually reports a program killed by signal n as its own exit status 128 + n; the
  // other branch gives the same number when the shell process itself died of the signal. An abort,
  // signal 6, is 134 either way.
  if (WIFEXITED(raw)) {
    r.status = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    r.status = 128 + WTERMSIG(raw);
  }
  r.out = readfile(capture.file("out"));
  r.err = readfile(capture.file("err"));
  return r;
}

double chisquare_p(const std::vector<double>& counts, const std::vector<double>& prob) {
  double total = 0;
  for (double c : counts)
    total += c;
  double x = 0;
  int cells = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (prob[i] == 0) {
      EXPECT_EQ(counts[i], 0) << "cell " << i << " has probability 0";
      continue;
    }
    // Counts 30 and 70 against 0.5 and 0.5 give e = 50 and x = 8 + 8 = 16 on one degree of
    // freedom.
    const double e = total * prob[i];
    x += (counts[i] - e) * (counts[i] - e) / e;
    ++cells;
  }
  return cells < 2 ? 1.0 : gsl_cdf_chisq_Q(x, cells - 1);
}

void expect_binomial(double hits, double trials, double p, const std::string& what) {
  if (p == 0 || p == 1) {
    EXPECT_EQ(hits, p * trials) << what;
    return;
  }
  const double z = (hits - trials * p) / std::sqrt(trials * p * (1 - p));
  EXPECT_LT(std::fabs(z), 4.4) << what << ": " << hits << " of " << trials << ", expected p " << p;
}

}  // namespace testutil
