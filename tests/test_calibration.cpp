// Simulation-based calibration of the whole program (Talts et al. 2018): draw s and N from their
// priors, simulate a data set at those values with varnow-sim, run varnow on it with the same
// priors, thin its draws of s and N to nearly independent ones and rank the true value among
// them. When varnow samples the right posterior every rank 0 ... L is equally likely, whatever
// the data; and the range of the L kept draws covers the truth with probability (L - 1)/(L + 1)
// exactly, 0.95 for L = 39. A sampler whose posterior is too narrow, too wide or shifted, or
// whose prior or likelihood is wrong, makes the ranks pile up at the ends or in the middle or
// tilt to one side.
//
// N is a real number in varnow and the model uses it rounded half upward, so the likelihood
// depends on N only through floor(N + 0.5): N is drawn as a real number, the simulation gets
// the rounded value, and the real draw is ranked among varnow's real draws (an exact draw from
// the joint model, with no ties).
//
// The tiny data (12 individuals, 5 loci of 4 alleles, T = 2) keep the check fast and still let
// the data narrow the posterior of s to about half the prior's spread. Six tests decide, each
// failing at p < 1e-4: for s and for N, the chi-square test of the ranks in 8 bins, the z test
// of the mean rank, and the exact binomial test of how often the range of the kept draws covers
// the truth. A correct sampler with independent kept draws fails by chance with probability
// below 6e-4; the fixed seed makes the outcome reproducible. A second test gives varnow wrong
// priors and requires the check to fail. The longer version with a written report is
// scripts/calibrate.sh (scripts/calibrate.py).
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

using testutil::readfile;
using testutil::TempDir;

std::string num(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// A prior in varnow's syntax that the test can also draw from: beta(a,b) or gamma(shape,scale).
struct Prior {
  std::string name;
  double a, b;
  std::string text() const { return name + "(" + num(a) + "," + num(b) + ")"; }
  double draw(gsl_rng* g) const {
    return name == "beta" ? gsl_ran_beta(g, a, b) : gsl_ran_gamma(g, a, b);
  }
};

struct Settings {
  int replicates = 100;
  int n = 12, loci = 5, alleles = 4, T = 2;
  // Priors the true values are drawn from. Neither is flat, so that a sampler that loses the
  // prior density shows. Under gamma(6,6) N < 0.5, where varnow-sim has no population to
  // simulate, has probability 5e-10.
  Prior self{"beta", 2, 3}, N{"gamma", 6, 6};
  // Priors given to varnow; empty means the same as the drawn ones.
  std::string fit_self, fit_N;
  int burnin = 100, thin = 10, kept = 39;  // recorded sweeps: thin * kept
  int bet = 2, k = 5;
  double tunes = 0.3, tuneN = 25;
  unsigned long seed = 20240607;
  int parallel = 2;                // replicates run at once
  std::vector<std::string> extra;  // further options of every varnow run
  // The null-allele model: every locus's null allele frequency drawn from uniform(0, 0.5) (the
  // default prior) and its missing rate from beta(1, 9), simulated and fitted with those priors.
  bool nulls = false;
  double tunenull = 0.15;
  // Unknown frequencies: varnow runs with --varf and a file of reference genotypes that names
  // every allele of the simulation and no other, so that its flat prior over each locus's
  // frequencies is the flat Dirichlet varnow-sim draws them from.
  bool varf = false;
};

// The reference genotypes of varf: alleles A, B, ... of every locus, two to an individual.
std::string referencegenotypes(const Settings& set) {
  std::string text;
  for (int a = 0; a < set.alleles; a += 2) {
    const std::string pair =
        std::string(1, static_cast<char>('A' + a)) + "/" +
        std::string(1, static_cast<char>('A' + std::min(a + 1, set.alleles - 1)));
    for (int l = 0; l < set.loci; ++l)
      text += (l > 0 ? " " : "") + pair;
    text += "\n";
  }
  return text;
}

struct Replicate {
  double s = 0, N = 0;
  unsigned long sim_seed = 0, run_seed = 0;
  int rank_s = -1, rank_N = -1;
  std::vector<double> beta, missing;      // with nulls, per locus
  int rank_beta = -1, rank_missing = -1;  // of locus 1
};

std::string list(const std::vector<double>& v) {
  std::string text;
  for (double x : v)
    text += (text.empty() ? "" : ",") + num(x);
  return text;
}

// The first value of each line of a file of one line per recorded sweep.
std::vector<double> firstcolumn(const std::string& text) {
  std::vector<double> v;
  for (const std::string& line : testutil::lines(text))
    v.push_back(std::stod(line));
  return v;
}

std::string command(const std::string& binary, const std::vector<std::string>& args) {
  std::string c = testutil::shellquote(binary);
  for (const std::string& a : args)
    c += " " + testutil::shellquote(a);
  return c;
}

// Number of the kept draws (every thin-th value of column col, 1-based, of the samples file)
// below truth.
int rank_among_kept(const std::vector<std::vector<double>>& rows, int col, double truth,
                    const Settings& set) {
  int rank = 0;
  for (int j = 1; j <= set.kept; ++j)
    if (rows[static_cast<std::size_t>(j * set.thin - 1)][static_cast<std::size_t>(col)] < truth)
      ++rank;
  return rank;
}

// Runs every replicate; fails the calling test (and returns false) when a program fails or a
// samples file does not have one line of four numbers per recorded sweep.
bool calibrate(const Settings& set, std::vector<Replicate>& reps) {
  gsl_rng* g = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(g, set.seed);
  reps.assign(static_cast<std::size_t>(set.replicates), Replicate());
  for (Replicate& r : reps) {
    r.s = set.self.draw(g);
    r.N = set.N.draw(g);
    r.sim_seed = 1 + gsl_rng_uniform_int(g, 2147483646UL);
    r.run_seed = 1 + gsl_rng_uniform_int(g, 2147483646UL);
    for (int l = 0; set.nulls && l < set.loci; ++l) {
      r.beta.push_back(0.5 * gsl_rng_uniform(g));
      r.missing.push_back(gsl_ran_beta(g, 1, 9));
    }
  }
  gsl_rng_free(g);

  for (const Replicate& r : reps)
    if (r.N < 0.5) {
      ADD_FAILURE() << "drew N = " << r.N << ", below any population size";
      return false;
    }
  const std::string self = set.fit_self.empty() ? set.self.text() : set.fit_self;
  const std::string Nprior = set.fit_N.empty() ? set.N.text() : set.fit_N;
  const int sweeps = set.thin * set.kept;
  TempDir dir;
  if (set.varf) testutil::writefile(dir.file("reference.data"), referencegenotypes(set));
  for (int first = 0; first < set.replicates; first += set.parallel) {
    const int last = std::min(set.replicates, first + set.parallel);
    std::string script = "status=0; ";
    for (int i = first; i < last; ++i) {
      const Replicate& r = reps[static_cast<std::size_t>(i)];
      const std::string stem = "r" + std::to_string(i);
      std::vector<std::string> simargs = {
          "--s=" + num(r.s),
          "--N=" + std::to_string(static_cast<long>(std::floor(r.N + 0.5))),
          "--T=" + std::to_string(set.T),
          "--n=" + std::to_string(set.n),
          "--loci=" + std::to_string(set.loci),
          "--alleles=" + std::to_string(set.alleles),
          "--seed=" + std::to_string(r.sim_seed),
          "--out=" + stem};
      std::vector<std::string> fitargs = {
          "--d=" + stem + ".data",
          "--freq=" + (set.varf ? "reference.data" : stem + ".freq"),
          "--T=" + std::to_string(set.T),
          "--self=" + self,
          "--N=" + Nprior,
          "--burnin=" + std::to_string(set.burnin),
          "--reps=" + std::to_string(sweeps),
          "--bet=" + std::to_string(set.bet),
          "--k=" + std::to_string(set.k),
          "--tunes=" + num(set.tunes),
          "--tuneN=" + num(set.tuneN),
          "--seed=" + std::to_string(r.run_seed),
          "--stem=" + stem + ".run"};
      if (set.varf) fitargs.push_back("--varf");
      if (set.nulls) {
        simargs.push_back("--nulls=" + list(r.beta));
        simargs.push_back("--missing=" + list(r.missing));
        for (const char* a : {"--nulls", "--nullprior=uniform(0,0.5)", "--missprior=beta(1,9)"})
          fitargs.push_back(a);
        fitargs.push_back("--tunenull=" + num(set.tunenull));
      }
      const std::string sim = command(VARNOW_SIM_BINARY, simargs);
      fitargs.insert(fitargs.end(), set.extra.begin(), set.extra.end());
      const std::string fit = command(VARNOW_BINARY, fitargs);
      script += "(" + sim + " && " + fit + ") >" + stem + ".out 2>" + stem + ".err & p" +
                std::to_string(i) + "=$!; ";
    }
    for (int i = first; i < last; ++i)
      script += "wait $p" + std::to_string(i) + " || status=1; ";
    script += "exit $status";
    const auto res = testutil::run("/bin/sh", {"-c", script}, dir.path());
    if (res.status != 0) {
      std::string why;
      for (int i = first; i < last; ++i)
        why += readfile(dir.file("r" + std::to_string(i) + ".err"));
      ADD_FAILURE() << "replicates " << first << " to " << last - 1 << " failed (status "
                    << res.status << "): " << res.err << why;
      return false;
    }
    for (int i = first; i < last; ++i) {
      Replicate& r = reps[static_cast<std::size_t>(i)];
      std::istringstream in(readfile(dir.file("r" + std::to_string(i) + ".run")));
      std::vector<std::vector<double>> rows;
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream w(line);
        std::vector<double> row(4);
        if (!(w >> row[0] >> row[1] >> row[2] >> row[3])) {
          ADD_FAILURE() << "replicate " << i << ": unreadable samples line " << rows.size() + 1
                        << ": " << line;
          return false;
        }
        rows.push_back(row);
      }
      if (rows.size() != static_cast<std::size_t>(sweeps)) {
        ADD_FAILURE() << "replicate " << i << ": " << rows.size() << " samples lines, expected "
                      << sweeps;
        return false;
      }
      r.rank_s = rank_among_kept(rows, 1, r.s, set);
      r.rank_N = rank_among_kept(rows, 2, r.N, set);
      if (set.nulls) {
        const std::string run = dir.file("r" + std::to_string(i) + ".run");
        const std::vector<double> b = firstcolumn(readfile(run + ".nulls"));
        const std::vector<double> m = firstcolumn(readfile(run + ".missing"));
        if (b.size() != rows.size() || m.size() != rows.size()) {
          ADD_FAILURE() << "replicate " << i << ": the .nulls and .missing files are not in step";
          return false;
        }
        std::vector<std::vector<double>> both;
        for (std::size_t k = 0; k < b.size(); ++k)
          both.push_back({b[k], m[k]});
        r.rank_beta = rank_among_kept(both, 0, r.beta[0], set);
        r.rank_missing = rank_among_kept(both, 1, r.missing[0], set);
      }
    }
  }
  return true;
}

// p-value of Pearson's statistic of the ranks 0 ... L in `bins` equal bins against equal counts.
double rank_chisquare_p(const std::vector<int>& ranks, int L, int bins, std::string& counts_text) {
  const int width = (L + 1) / bins;
  std::vector<double> counts(static_cast<std::size_t>(bins), 0.0);
  for (int r : ranks)
    counts[static_cast<std::size_t>(r / width)] += 1;
  const double e = static_cast<double>(ranks.size()) / bins;
  double x = 0;
  std::ostringstream text;
  for (double c : counts) {
    x += (c - e) * (c - e) / e;
    text << c << " ";
  }
  counts_text = text.str();
  return gsl_cdf_chisq_Q(x, bins - 1);
}

// Exact two-sided binomial test: the probability of the outcomes no likelier than k.
double binomial_two_sided_p(unsigned k, unsigned m, double p) {
  const double pk = gsl_ran_binomial_pdf(k, p, m);
  double total = 0;
  for (unsigned j = 0; j <= m; ++j) {
    const double pj = gsl_ran_binomial_pdf(j, p, m);
    if (pj <= pk * (1 + 1e-7)) total += pj;
  }
  return std::min(1.0, total);
}

// The six tests of one calibration, for s and for N: the chi-square test of the binned ranks
// (shape), the z test of the mean rank (a shift up or down, which the chi-square test sees
// late), and the exact binomial test of the coverage of the range of the kept draws (tails).
struct Verdict {
  double p_rank_s = 0, p_rank_N = 0, p_mean_s = 0, p_mean_N = 0, p_cover_s = 0, p_cover_N = 0;
  double z_s = 0, z_N = 0;
  unsigned cover_s = 0, cover_N = 0;
  std::string counts_s, counts_N, ranks_s, ranks_N;
  double smallest() const {
    return std::min({p_rank_s, p_rank_N, p_mean_s, p_mean_N, p_cover_s, p_cover_N});
  }
  // The tests' outcome in one line.
  std::string summary() const {
    std::ostringstream o;
    o << "s: ranks per bin " << counts_s << "(p " << p_rank_s << "), mean-rank z " << z_s
      << ", range covers " << cover_s << " (p " << p_cover_s << "); N: ranks per bin " << counts_N
      << "(p " << p_rank_N << "), mean-rank z " << z_N << ", range covers " << cover_N << " (p "
      << p_cover_N << ")";
    return o.str();
  }
  std::string describe() const {
    std::ostringstream o;
    o << "s: ranks per bin " << counts_s << "(p " << p_rank_s << "), mean-rank z " << z_s << " (p "
      << p_mean_s << "), range covers " << cover_s << " (p " << p_cover_s << "); N: ranks per bin "
      << counts_N << "(p " << p_rank_N << "), mean-rank z " << z_N << " (p " << p_mean_N
      << "), range covers " << cover_N << " (p " << p_cover_N << ")\n  ranks of s: " << ranks_s
      << "\n  ranks of N: " << ranks_N;
    return o.str();
  }
};

// z of the mean of ranks uniform on 0 ... L.
double mean_rank_z(const std::vector<int>& ranks, int L) {
  double sum = 0;
  for (int r : ranks)
    sum += r;
  const double m = static_cast<double>(ranks.size());
  const double var = ((L + 1.0) * (L + 1.0) - 1) / 12;
  return (sum / m - L / 2.0) / std::sqrt(var / m);
}

Verdict judge(const Settings& set, const std::vector<Replicate>& reps) {
  const int bins = 8;  // 40 ranks, 5 to a bin
  std::vector<int> rs, rN;
  Verdict v;
  std::ostringstream ts, tN;
  for (const Replicate& r : reps) {
    rs.push_back(r.rank_s);
    rN.push_back(r.rank_N);
    ts << r.rank_s << " ";
    tN << r.rank_N << " ";
    if (r.rank_s >= 1 && r.rank_s <= set.kept - 1) ++v.cover_s;
    if (r.rank_N >= 1 && r.rank_N <= set.kept - 1) ++v.cover_N;
  }
  v.ranks_s = ts.str();
  v.ranks_N = tN.str();
  v.p_rank_s = rank_chisquare_p(rs, set.kept, bins, v.counts_s);
  v.p_rank_N = rank_chisquare_p(rN, set.kept, bins, v.counts_N);
  v.z_s = mean_rank_z(rs, set.kept);
  v.z_N = mean_rank_z(rN, set.kept);
  v.p_mean_s = 2 * gsl_cdf_ugaussian_Q(std::fabs(v.z_s));
  v.p_mean_N = 2 * gsl_cdf_ugaussian_Q(std::fabs(v.z_N));
  const double level = static_cast<double>(set.kept - 1) / (set.kept + 1);
  const unsigned m = static_cast<unsigned>(reps.size());
  v.p_cover_s = binomial_two_sided_p(v.cover_s, m, level);
  v.p_cover_N = binomial_two_sided_p(v.cover_N, m, level);
  return v;
}

// Each test fails at p < 1e-4; six of them fail by chance with probability below 6e-4.
const double kAlarm = 1e-4;

// The three tests of the ranks of one more parameter: the smallest p-value, and the outcome.
double threetests(const std::vector<int>& ranks, const Settings& set, std::string& text) {
  std::string counts;
  const double p_rank = rank_chisquare_p(ranks, set.kept, 8, counts);
  const double z = mean_rank_z(ranks, set.kept);
  unsigned covered = 0;
  for (int r : ranks)
    covered += r >= 1 && r <= set.kept - 1 ? 1 : 0;
  const double level = static_cast<double>(set.kept - 1) / (set.kept + 1);
  const double p_cover = binomial_two_sided_p(covered, static_cast<unsigned>(ranks.size()), level);
  std::ostringstream o;
  o << "ranks per bin " << counts << "(p " << p_rank << "), mean-rank z " << z << ", range covers "
    << covered << " (p " << p_cover << ")";
  text = o.str();
  return std::min({p_rank, 2 * gsl_cdf_ugaussian_Q(std::fabs(z)), p_cover});
}

}  // namespace

// The check itself: a rank is the number of kept draws below the truth, the range covers
// exactly the ranks 1 ... L - 1, and the tests react to flat and to piled-up ranks.
TEST(Calibration, RankStatistics) {
  Settings set;
  set.kept = 39;
  std::vector<Replicate> reps(40);
  for (int i = 0; i < 40; ++i) {
    reps[static_cast<std::size_t>(i)].rank_s = i;      // every rank once: flat
    reps[static_cast<std::size_t>(i)].rank_N = i % 5;  // all in the first bin
  }
  const Verdict v = judge(set, reps);
  EXPECT_EQ(v.counts_s, "5 5 5 5 5 5 5 5 ");
  EXPECT_NEAR(v.p_rank_s, 1.0, 1e-12);
  EXPECT_NEAR(v.z_s, 0.0, 1e-12);
  EXPECT_EQ(v.counts_N, "40 0 0 0 0 0 0 0 ");
  EXPECT_LT(v.p_rank_N, 1e-20);
  EXPECT_NEAR(v.z_N, -17.5 / std::sqrt(133.25 / 40), 1e-12);  // mean rank 2 against 19.5
  EXPECT_EQ(v.cover_s, 38u);  // ranks 0 and 39 fall outside the range
  EXPECT_NEAR(v.p_cover_s, 1.0, 1e-12);
  EXPECT_EQ(v.cover_N, 32u);  // the 8 replicates of rank 0
  EXPECT_LT(v.p_cover_N, 1e-3);
  // Mean rank of 0 ... 39 each once is 19.5 exactly; ranks all 39 give z = 19.5 / sqrt(133.25 /
  // 40).
  std::vector<int> top(40, 39);
  EXPECT_NEAR(mean_rank_z(top, 39), 19.5 / std::sqrt(133.25 / 40), 1e-12);
  // Binomial test against a hand computation: P(X <= 0) + P(X >= 4) for X ~ binomial(4, 0.5)
  // when k = 0 (both tails of probability 1/16).
  EXPECT_NEAR(binomial_two_sided_p(0, 4, 0.5), 2.0 / 16, 1e-12);
  EXPECT_NEAR(binomial_two_sided_p(2, 4, 0.5), 1.0, 1e-12);

  std::vector<std::vector<double>> rows;
  for (int j = 0; j < 20; ++j)
    rows.push_back({0, static_cast<double>(j), 0, 0});
  Settings small;
  small.thin = 4;
  small.kept = 5;  // kept values 3, 7, 11, 15, 19
  EXPECT_EQ(rank_among_kept(rows, 1, 2.5, small), 0);
  EXPECT_EQ(rank_among_kept(rows, 1, 3.5, small), 1);
  EXPECT_EQ(rank_among_kept(rows, 1, 16, small), 4);
  EXPECT_EQ(rank_among_kept(rows, 1, 100, small), 5);
}

void expect_calibrated(const Settings& set) {
  std::vector<Replicate> reps;
  ASSERT_TRUE(calibrate(set, reps));
  const Verdict v = judge(set, reps);
  std::printf("calibration, %d replicates: %s\n", set.replicates, v.summary().c_str());
  EXPECT_GE(v.smallest(), kAlarm) << v.describe();
}

// 100 replicates: each simulates 12 individuals at 5 loci of 4 alleles over T = 2 generations
// and runs varnow for 100 burn-in and 390 recorded sweeps, of which every 10th is kept (the
// autocorrelation time of s measured at a similar size was about 10 sweeps; in 400 and 500
// replicates the range of the kept draws covered the truth 95% of the time, as independent
// draws do).
TEST(Calibration, TrueValuesRankUniformlyAmongPosteriorDraws) {
  expect_calibrated(Settings());
}

// The same with 400 other replicates: four times the power against a small shift or spread.
TEST(Calibration, SlowTrueValuesRankUniformlyAmongPosteriorDrawsOf400Replicates) {
  Settings set;
  set.replicates = 400;
  set.seed = 77001;
  expect_calibrated(set);
}

// With the null-allele model: the null allele frequency and missing rate of every locus drawn
// from their priors, simulated and fitted; s, N and the first locus's two values must rank
// uniformly. Twelve tests at 1e-4: a false alarm has probability below 1.2e-3.
TEST(Calibration, SlowTrueValuesRankUniformlyWithNullAlleles) {
  Settings set;
  set.replicates = 200;
  set.seed = 424242;
  set.nulls = true;
  set.thin = 20;
  std::vector<Replicate> reps;
  ASSERT_TRUE(calibrate(set, reps));
  const Verdict v = judge(set, reps);
  std::vector<int> rb, rm;
  for (const Replicate& r : reps) {
    rb.push_back(r.rank_beta);
    rm.push_back(r.rank_missing);
  }
  std::string tb, tm;
  const double pb = threetests(rb, set, tb), pm = threetests(rm, set, tm);
  std::printf("calibration with null alleles: %s; null allele frequency: %s; missing rate: %s\n",
              v.summary().c_str(), tb.c_str(), tm.c_str());
  EXPECT_GE(v.smallest(), kAlarm) << v.describe();
  EXPECT_GE(pb, kAlarm) << "null allele frequency of locus 1: " << tb;
  EXPECT_GE(pm, kAlarm) << "missing rate of locus 1: " << tm;
}

// The same check with the mixing sweep, its steps tuned during burn-in, at T = 3 and T = 5: the
// statuses of shared ancestors flipped and moved with s, trees merged and split at their roots,
// N integrated out of the Gibbs steps and drawn exactly. Its draws are far less correlated than
// the default sweep's (at T = 5 the autocorrelation time of N was about 11 sweeps on the shipped
// example, of s about 4), so every 10th of 390 recorded sweeps is kept here too.
TEST(Calibration, SlowTrueValuesRankUniformlyWithTheMixingSweep) {
  for (int T : {3, 5}) {
    SCOPED_TRACE("T = " + std::to_string(T));
    Settings set;
    set.replicates = 200;
    set.T = T;
    set.seed = 5150 + T;
    set.bet = 5;
    set.k = 0;
    set.extra = {"--mix", "--adapt"};
    expect_calibrated(set);
  }
}

// The sweep a user runs, "--mix --adapt", with the frequencies unknown ("--varf") at T = 1 and
// T = 5: the frequencies of every data set drawn from the flat Dirichlet that varnow's flat prior
// over them is (the reference genotypes name exactly the simulated alleles). 120 replicates each,
// every 10th of 390 recorded sweeps kept (at T = 5 the autocorrelation time of N was about 13
// sweeps on 40 individuals at 8 loci, of s about 4); twelve tests at 1e-4, a false alarm below
// 1.2e-3.
TEST(Calibration, SlowTrueValuesRankUniformlyWithTheMixingSweepAndVariableFrequencies) {
  for (int T : {1, 5}) {
    SCOPED_TRACE("T = " + std::to_string(T));
    Settings set;
    set.replicates = 120;
    set.T = T;
    set.seed = 6060 + T;
    set.bet = 10;
    set.k = 0;
    set.varf = true;
    set.extra = {"--mix", "--adapt"};
    expect_calibrated(set);
  }
}

// The same check with wrong priors given to varnow (s: beta(6,2), N: gamma(6,12), against the
// beta(2,3) and gamma(6,6) the truth is drawn from) must fail, on s and on N: the check has the
// power to see a sampler that draws from a wrong posterior. In a trial of 200 replicates at
// another seed (scripts/calibrate.sh) these priors gave mean-rank z of -14.6 for s and -18.2
// for N, so with 100 replicates z is near -10 and -13, and either of them missing the 1e-4
// threshold (|z| < 3.9) has probability far below 1e-6.
TEST(Calibration, WrongPriorsAreCaught) {
  Settings set;
  set.replicates = 100;
  set.seed = 1234577;
  set.fit_self = "beta(6,2)";
  set.fit_N = "gamma(6,12)";
  std::vector<Replicate> reps;
  ASSERT_TRUE(calibrate(set, reps));
  const Verdict v = judge(set, reps);
  std::printf("calibration with wrong priors: %s\n", v.summary().c_str());
  EXPECT_LT(std::min({v.p_rank_s, v.p_mean_s, v.p_cover_s}), kAlarm) << v.describe();
  EXPECT_LT(std::min({v.p_rank_N, v.p_mean_N, v.p_cover_N}), kAlarm) << v.describe();
}

// A chain whose s and N hardly move (proposal steps of 1e-12; varnow refuses steps of 0) keeps
// nearly the start value, a draw from the prior: the truth then lies outside the range of the
// kept draws nearly always, and the check must say so for s and for N.
TEST(Calibration, ChainThatDoesNotMoveIsCaught) {
  Settings set;
  set.replicates = 30;
  set.seed = 99;
  set.tunes = 1e-12;
  set.tuneN = 1e-12;
  std::vector<Replicate> reps;
  ASSERT_TRUE(calibrate(set, reps));
  const Verdict v = judge(set, reps);
  std::printf("calibration of a chain that does not move: %s\n", v.summary().c_str());
  EXPECT_LT(v.p_cover_s, kAlarm) << v.describe();
  EXPECT_LT(v.p_cover_N, kAlarm) << v.describe();
}

// scripts/calibrate.sh at a tiny size: with --varf the reference genotypes name every allele of
// the simulation once at every locus, and nothing else (five alleles: the last one twice in one
// genotype), the report gives the command and the run's settings, the table holds one line per
// replicate; settings it cannot use are refused before anything runs.
TEST(Calibration, ScriptWritesItsReportAndRefusesWhatItCannotUse) {
  if (testutil::run("/bin/sh", {"-c", "command -v python3"}, ".").status != 0) {
    GTEST_SKIP() << "no python3";
  }
  TempDir dir;
  const std::string script = std::string(VARNOW_SOURCE_DIR) + "/scripts/calibrate.sh";
  std::string build = VARNOW_BINARY;
  build = build.substr(0, build.rfind('/'));
  const auto res = testutil::run(
      script,
      {"--replicates=3", "--n=6", "--loci=3", "--alleles=5", "--T=1", "--burnin=5", "--reps=78",
       "--thin=2", "--varf", "--varnow-options=--mix --adapt", "--build=" + build,
       "--out=" + dir.file("report"), "--keep=" + dir.file("work"), "--jobs=1"},
      dir.path());
  ASSERT_TRUE(res.status == 0 || res.status == 2) << res.err;
  EXPECT_EQ(readfile(dir.file("work/reference.data")), "A/B A/B A/B\nC/D C/D C/D\nE/E E/E E/E\n");
  const std::string log = readfile(dir.file("work/r0000.run.log"));
  EXPECT_NE(log.find("varf = true"), std::string::npos);
  const std::string report = readfile(dir.file("report/calibration.md"));
  EXPECT_NE(report.find("scripts/calibrate.sh --replicates=3"), std::string::npos);
  EXPECT_NE(report.find("| allele frequencies | unknown (`--varf`), flat prior over the 5 alleles"),
            std::string::npos);
  EXPECT_EQ(testutil::lines(readfile(dir.file("report/calibration-ranks.tsv"))).size(), 4u);

  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } refused[] = {
      {{"--bins=7"}, 1, "--bins=7 must divide the 40 possible ranks"},
      {{"--replicates=x"}, 1, "--replicates must be a whole number"},
      {{"--self=gamma(2,2)"}, 1, "the prior of s must be uniform or beta"},
      {{"--varf", "--alleles=27"}, 1, "at most 26 alleles"},
      {{"--nosuch=1"}, 2, "unrecognized arguments: --nosuch=1"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = c.args;
    args.push_back("--build=" + build);
    const auto r = testutil::run(script, args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}
