// Simulation-based calibration with a point mass at s = 0 in the prior (zero(w, PRIOR)): s and N
// drawn from their priors (s = 0 in half the replicates), data simulated with varnow-sim, varnow
// run on them with the same priors. Under the right posterior
// - the rank of the true s among L thinned draws is uniform on 0 ... L once ties are broken at
//   random (a truth of 0 ties with every draw at 0: its rank is drawn uniformly among the tied
//   places), and so is that of N;
// - P(s = 0 | data) is calibrated: the replicates whose truth is 0 number sum_r P_r, with
//   variance sum_r P_r (1 - P_r), over all replicates and within bins of P_r.
// Each test fails at p < 1e-4. A fit with another weight of the point mass must fail the check of
// P(s = 0). scripts/zero-study.sh --calibrate is the longer run with a report (docs/zero.md).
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

struct Design {
  int replicates = 200;
  int n = 12, loci = 5, alleles = 4, T = 2;
  double w = 0.5;                           // the truth's weight of s = 0
  double a = 2, b = 3;                      // s above 0 ~ beta(a, b)
  std::string fit = "zero(0.5,beta(2,3))";  // the prior given to varnow
  int burnin = 100, thin = 10, kept = 39;
  unsigned long seed = 27;
  std::vector<std::string> extra;  // further varnow options
};

struct Replicate {
  double s = 0, N = 0;
  unsigned long sim = 0, run = 0;
  int rank_s = 0, rank_N = 0;
  double pzero = 0;  // the fraction of the recorded draws at s = 0
};

std::string num(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

std::string command(const std::string& binary, const std::vector<std::string>& args) {
  std::string c = testutil::shellquote(binary);
  for (const std::string& a : args)
    c += " " + testutil::shellquote(a);
  return c;
}

// The rank of truth among the kept draws, ties broken uniformly at random.
int rank_of(const std::vector<double>& kept, double truth, gsl_rng* g) {
  int below = 0, ties = 0;
  for (double x : kept) {
    below += x < truth ? 1 : 0;
    ties += x == truth ? 1 : 0;
  }
  return below + static_cast<int>(gsl_rng_uniform_int(g, static_cast<unsigned long>(ties) + 1));
}

bool calibrate(const Design& set, std::vector<Replicate>& reps) {
  gsl_rng* g = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(g, set.seed);
  reps.assign(static_cast<std::size_t>(set.replicates), Replicate());
  for (Replicate& r : reps) {
    r.s = gsl_rng_uniform(g) < set.w ? 0.0 : gsl_ran_beta(g, set.a, set.b);
    r.N = gsl_ran_gamma(g, 6, 6);
    r.sim = 1 + gsl_rng_uniform_int(g, 2147483646UL);
    r.run = 1 + gsl_rng_uniform_int(g, 2147483646UL);
  }
  testutil::TempDir dir;
  const int sweeps = set.thin * set.kept, parallel = 2;
  bool ok = true;
  for (int first = 0; first < set.replicates && ok; first += parallel) {
    const int last = std::min(set.replicates, first + parallel);
    std::string script = "status=0; ";
    for (int i = first; i < last; ++i) {
      const Replicate& r = reps[static_cast<std::size_t>(i)];
      const std::string stem = "r" + std::to_string(i);
      const std::string sim = command(
          VARNOW_SIM_BINARY,
          {"--s=" + num(r.s), "--N=" + std::to_string(static_cast<long>(std::floor(r.N + 0.5))),
           "--T=" + std::to_string(set.T), "--n=" + std::to_string(set.n),
           "--loci=" + std::to_string(set.loci), "--alleles=" + std::to_string(set.alleles),
           "--seed=" + std::to_string(r.sim), "--out=" + stem});
      std::vector<std::string> fitargs = {"--d=" + stem + ".data",
                                          "--freq=" + stem + ".freq",
                                          "--T=" + std::to_string(set.T),
                                          "--self=" + set.fit,
                                          "--N=gamma(6,6)",
                                          "--burnin=" + std::to_string(set.burnin),
                                          "--reps=" + std::to_string(sweeps),
                                          "--bet=2",
                                          "--k=5",
                                          "--tunes=0.3",
                                          "--tuneN=25",
                                          "--seed=" + std::to_string(r.run),
                                          "--stem=" + stem + ".run"};
      fitargs.insert(fitargs.end(), set.extra.begin(), set.extra.end());
      script += "(" + sim + " && " + command(VARNOW_BINARY, fitargs) + ") >" + stem + ".out 2>" +
                stem + ".err & p" + std::to_string(i) + "=$!; ";
    }
    for (int i = first; i < last; ++i)
      script += "wait $p" + std::to_string(i) + " || status=1; ";
    script += "exit $status";
    const testutil::RunResult res = testutil::run("/bin/sh", {"-c", script}, dir.path());
    if (res.status != 0) {
      ADD_FAILURE() << "replicates " << first << " to " << last - 1 << " failed: "
                    << testutil::readfile(dir.file("r" + std::to_string(first) + ".err"));
      ok = false;
      break;
    }
    for (int i = first; i < last; ++i) {
      Replicate& r = reps[static_cast<std::size_t>(i)];
      std::vector<double> s, N;
      for (const std::string& line :
           testutil::lines(testutil::readfile(dir.file("r" + std::to_string(i) + ".run")))) {
        std::istringstream w(line);
        double lp, x, y;
        if (w >> lp >> x >> y) {
          s.push_back(x);
          N.push_back(y);
        }
      }
      if (s.size() != static_cast<std::size_t>(sweeps)) {
        ADD_FAILURE() << "replicate " << i << ": " << s.size() << " draws";
        ok = false;
        break;
      }
      std::vector<double> ks, kN;
      double zeros = 0;
      for (std::size_t j = 0; j < s.size(); ++j) {
        zeros += s[j] == 0 ? 1 : 0;
        if ((j + 1) % static_cast<std::size_t>(set.thin) == 0) {
          ks.push_back(s[j]);
          kN.push_back(N[j]);
        }
      }
      r.pzero = zeros / static_cast<double>(s.size());
      r.rank_s = rank_of(ks, r.s, g);
      r.rank_N = rank_of(kN, r.N, g);
    }
  }
  gsl_rng_free(g);
  return ok;
}

// The smallest p of the chi-square test of the ranks in 8 bins and the z test of their mean.
double ranktests(const std::vector<int>& ranks, int L, std::string& text) {
  const int bins = 8, width = (L + 1) / bins;
  std::vector<double> counts(bins, 0.0);
  double sum = 0;
  for (int r : ranks) {
    counts[static_cast<std::size_t>(std::min(bins - 1, r / width))] += 1;
    sum += r;
  }
  const double m = static_cast<double>(ranks.size()), e = m / bins;
  double x = 0;
  std::ostringstream o;
  for (double c : counts) {
    x += (c - e) * (c - e) / e;
    o << c << " ";
  }
  const double z = (sum / m - L / 2.0) / std::sqrt(((L + 1.0) * (L + 1.0) - 1) / 12 / m);
  o << "(p " << gsl_cdf_chisq_Q(x, bins - 1) << "), mean-rank z " << z;
  text = o.str();
  return std::min(gsl_cdf_chisq_Q(x, bins - 1), 2 * gsl_cdf_ugaussian_Q(std::fabs(z)));
}

// The replicates at s = 0 against sum P_r: the z of all of them, and the chi-square of the bins
// [0, 0.1), [0.1, 0.5), [0.5, 0.9), [0.9, 1] of P_r (P_r kept off 0 and 1 by half a draw in the
// variances).
struct ZeroCheck {
  double z = 0, p_z = 1, p_bins = 1;
  std::string text;
};

ZeroCheck checkzero(const std::vector<Replicate>& reps, int draws) {
  ZeroCheck c;
  const double edges[] = {0.1, 0.5, 0.9};
  double O[4] = {0, 0, 0, 0}, E[4] = {0, 0, 0, 0}, V[4] = {0, 0, 0, 0};
  double o = 0, e = 0, v = 0;
  for (const Replicate& r : reps) {
    const double p = std::min(std::max(r.pzero, 0.5 / draws), 1 - 0.5 / draws);
    const int b = static_cast<int>(std::upper_bound(edges, edges + 3, r.pzero) - edges);
    O[b] += r.s == 0 ? 1 : 0;
    E[b] += r.pzero;
    V[b] += p * (1 - p);
    o += r.s == 0 ? 1 : 0;
    e += r.pzero;
    v += p * (1 - p);
  }
  c.z = (o - e) / std::sqrt(v);
  c.p_z = 2 * gsl_cdf_ugaussian_Q(std::fabs(c.z));
  double x = 0;
  int df = 0;
  std::ostringstream t;
  t << "at 0: " << o << " of " << reps.size() << ", sum of P(s = 0 | data) " << e << " (z " << c.z
    << "); by bins of P:";
  for (int b = 0; b < 4; ++b) {
    t << " " << O[b] << "/" << E[b];
    if (V[b] <= 0) continue;
    x += (O[b] - E[b]) * (O[b] - E[b]) / V[b];
    ++df;
  }
  c.p_bins = df > 0 ? gsl_cdf_chisq_Q(x, df) : 1.0;
  t << " (p " << c.p_bins << ")";
  c.text = t.str();
  return c;
}

const double kAlarm = 1e-4;

void expect_calibrated(const Design& set, const char* what) {
  std::vector<Replicate> reps;
  ASSERT_TRUE(calibrate(set, reps));
  std::vector<int> rs, rN;
  for (const Replicate& r : reps) {
    rs.push_back(r.rank_s);
    rN.push_back(r.rank_N);
  }
  std::string ts, tN;
  const double ps = ranktests(rs, set.kept, ts), pN = ranktests(rN, set.kept, tN);
  const ZeroCheck z = checkzero(reps, set.thin * set.kept);
  std::printf("%s, %d replicates: ranks of s %s; of N %s; %s\n", what, set.replicates, ts.c_str(),
              tN.c_str(), z.text.c_str());
  EXPECT_GE(ps, kAlarm) << "s: " << ts;
  EXPECT_GE(pN, kAlarm) << "N: " << tN;
  EXPECT_GE(z.p_z, kAlarm) << z.text;
  EXPECT_GE(z.p_bins, kAlarm) << z.text;
}

}  // namespace

TEST(ZeroCalibration, SlowTruthsRankUniformlyAndPOfZeroIsCalibrated) {
  Design plain;
  expect_calibrated(plain, "default sweep");
  Design mixing;
  mixing.seed = 2701;
  mixing.extra = {"--mix", "--adapt", "--bet=5", "--k=0"};
  expect_calibrated(mixing, "mixing sweep");
}

// A fit that gives s = 0 the prior weight 0.1 where the truth has 0.5 puts too little posterior
// mass at 0: the check of P(s = 0) must fail.
TEST(ZeroCalibration, SlowAWrongWeightIsCaught) {
  Design wrong;
  wrong.replicates = 100;
  wrong.seed = 2702;
  wrong.fit = "zero(0.1,beta(2,3))";
  std::vector<Replicate> reps;
  ASSERT_TRUE(calibrate(wrong, reps));
  const ZeroCheck z = checkzero(reps, wrong.thin * wrong.kept);
  std::printf("wrong weight: %s\n", z.text.c_str());
  EXPECT_LT(std::min(z.p_z, z.p_bins), kAlarm) << z.text;
}
