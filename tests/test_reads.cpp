// Simulated sequencing reads (varnow-sim --vcf): the read model against its distribution, the
// likelihoods against those of the Poisson counts, the calls and the VCF order of genotypes, and
// the whole road from the simulator's VCF through varnow-convert back to the true genotypes.
#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>
#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "prob/random.h"
#include "sim/reads.h"
#include "support/testutil.h"

using namespace varnow::sim;
using testutil::chisquare_p;
using testutil::expect_binomial;
using testutil::readfile;
using testutil::RunResult;
using testutil::TempDir;

namespace {

// P(read shows a | genotype j/k), written out from the model.
double readprob(int a, int j, int k, int K, double e) {
  const auto one = [&](int gene) { return K == 1 ? 1.0 : a == gene ? 1 - e : e / (K - 1); };
  return 0.5 * one(j) + 0.5 * one(k);
}

}  // namespace

TEST(SimReads, LikelihoodsAreThoseOfThePoissonReadCounts) {
  // The reads of each allele are Poisson with mean depth p_g(a), and the means of a genotype sum
  // to the depth: so the likelihood ratios of two genotypes are those of the product of the
  // Poisson probabilities, whatever the depth.
  rng r(5);
  for (int K = 1; K <= kMaxReadAlleles; ++K) {
    for (double e : {0.0, 0.002, 0.05, 0.3}) {
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<int> counts;
        for (int a = 0; a < K; ++a)
          counts.push_back(static_cast<int>(r.rint(6)));
        const std::vector<double> ll = genotype_loglik(counts, e);
        ASSERT_EQ(ll.size(), static_cast<size_t>(K * (K + 1) / 2));
        const double depth = 7.5;
        std::vector<double> poisson;
        for (int k = 0; k < K; ++k)
          for (int j = 0; j <= k; ++j) {
            double p = 1;
            for (int a = 0; a < K; ++a) {
              const double mu = depth * readprob(a, j, k, K, e);
              const unsigned c = static_cast<unsigned>(counts[a]);
              p *= mu > 0 ? gsl_ran_poisson_pdf(c, mu) : c == 0 ? 1.0 : 0.0;
            }
            poisson.push_back(p);
          }
        double best = 0;
        size_t ref = 0;  // a genotype the reads allow
        for (size_t g = 0; g < poisson.size(); ++g) {
          if (poisson[g] > best) ref = g;
          best = std::max(best, poisson[g]);
        }
        const std::vector<int> pl = phred_likelihoods(ll);
        for (size_t g = 0; g < ll.size(); ++g) {
          SCOPED_TRACE("K " + std::to_string(K) + ", error " + std::to_string(e) + ", genotype " +
                       std::to_string(g));
          if (poisson[g] == 0) {
            EXPECT_EQ(pl[g], kImpossiblePL);
            continue;
          }
          EXPECT_NEAR(ll[g] - std::log(poisson[g]), ll[ref] - std::log(poisson[ref]),
                      1e-9 * (1 + std::fabs(ll[g])));
          EXPECT_EQ(pl[g], static_cast<int>(std::lround(-10 * std::log10(poisson[g] / best))));
        }
      }
    }
  }
}

TEST(SimReads, ReadsFollowTheirDistribution) {
  // A heterozygote of a biallelic locus and a homozygote of a locus of three alleles; the depth
  // is Poisson, half the reads of a heterozygote show each gene, and a homozygote's errors are
  // spread evenly over the other alleles (chi-square p < 1e-4: a false alarm once in 10^4).
  const ReadModel m{3.5, 0.06};
  rng r(11);
  const int draws = 40000;
  std::vector<double> depths(16, 0.0);
  double reads = 0, first = 0;
  std::vector<double> hom(3, 0.0);
  for (int i = 0; i < draws; ++i) {
    const std::vector<int> het = draw_reads(0, 1, 2, m, r);
    const int d = het[0] + het[1];
    depths[static_cast<size_t>(std::min(d, 15))] += 1;
    reads += d;
    first += het[0];
    const std::vector<int> h = draw_reads(2, 2, 3, m, r);
    for (int a = 0; a < 3; ++a)
      hom[static_cast<size_t>(a)] += h[static_cast<size_t>(a)];
  }
  std::vector<double> pmf;
  double tail = 1;
  for (unsigned d = 0; d < 15; ++d) {
    pmf.push_back(gsl_ran_poisson_pdf(d, m.depth));
    tail -= pmf.back();
  }
  pmf.push_back(tail);
  EXPECT_GT(chisquare_p(depths, pmf), 1e-4);
  expect_binomial(first, reads, 0.5, "reads of copy 0 of a heterozygote");
  const double all = hom[0] + hom[1] + hom[2];
  EXPECT_GT(chisquare_p(hom, {m.error / 2, m.error / 2, 1 - m.error}), 1e-4);
  EXPECT_NEAR(all, draws * m.depth, 4.4 * std::sqrt(draws * m.depth));
}

TEST(SimReads, CallsAndTheVcfOrderOfGenotypes) {
  // Genotype j/k (j <= k) sits at index k(k+1)/2 + j.
  int index = 0;
  for (int k = 0; k < kMaxReadAlleles; ++k)
    for (int j = 0; j <= k; ++j) {
      EXPECT_EQ(genotype_at(index), std::make_pair(j, k));
      // Reads of exactly j and k make j/k the call and its PL 0.
      std::vector<int> counts(kMaxReadAlleles, 0);
      counts[static_cast<size_t>(j)] += 20;
      counts[static_cast<size_t>(k)] += 20;
      const std::vector<double> ll = genotype_loglik(counts, 0.01);
      EXPECT_EQ(called_genotype(ll, 40), index);
      EXPECT_EQ(phred_likelihoods(ll)[static_cast<size_t>(index)], 0);
      ++index;
    }
  struct Case {
    std::vector<int> counts;
    double error;
    int call;
  } cases[] = {
      {{0, 0}, 0.01, -1},    // no reads: ./.
      {{3, 0}, 0.01, 0},     // A/A
      {{2, 2}, 0.01, 1},     // A/B
      {{1, 9}, 0.01, 2},     // B/B, one read in error
      {{1, 1, 1}, 0.01, 1},  // A/B, A/C and B/C alike: the first
      {{0, 5}, 0.0, 2},      // without errors A/A is impossible
      {{4, 1}, 0.0, 1},
  };
  for (const Case& c : cases) {
    const std::vector<double> ll = genotype_loglik(c.counts, c.error);
    int depth = 0;
    for (int x : c.counts)
      depth += x;
    EXPECT_EQ(called_genotype(ll, depth), c.call);
  }
  const std::vector<int> none = phred_likelihoods(genotype_loglik({0, 0}, 0.01));
  EXPECT_EQ(none, (std::vector<int>{0, 0, 0}));
  const std::vector<int> exact = phred_likelihoods(genotype_loglik({0, 5}, 0.0));
  EXPECT_EQ(exact, (std::vector<int>{kImpossiblePL, 15, 0}));  // A/B: 0.5^5
}

namespace {

// The sample's genotypes of a genotype file as unordered pairs of letters, row by row.
std::vector<std::vector<std::string>> unordered(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (std::string line : testutil::lines(text)) {
    if (line.rfind("# loci: ", 0) == 0) continue;  // the line naming the loci
    line = line.substr(0, line.find('#'));
    std::istringstream in(line);
    std::vector<std::string> row;
    std::string w;
    while (in >> w) {
      if (w[0] > w[2]) std::swap(w[0], w[2]);
      row.push_back(w);
    }
    rows.push_back(row);
  }
  return rows;
}

// AD and PL of every sample at every record, read with htslib.
struct ReadCounts {
  std::vector<std::vector<std::vector<int>>> ad, pl;  // [record][sample][value]
};

ReadCounts readcounts(const std::string& file) {
  ReadCounts rc;
  htsFile* fp = hts_open(file.c_str(), "r");
  EXPECT_NE(fp, nullptr);
  if (fp == nullptr) return rc;
  bcf_hdr_t* h = bcf_hdr_read(fp);
  bcf1_t* rec = bcf_init();
  int32_t* values = nullptr;
  int n = 0;
  const int samples = bcf_hdr_nsamples(h);
  while (bcf_read(fp, h, rec) == 0) {
    for (auto* field : {&rc.ad, &rc.pl}) {
      const int got = bcf_get_format_int32(h, rec, field == &rc.ad ? "AD" : "PL", &values, &n);
      const int per = got / samples;
      field->emplace_back();
      for (int s = 0; s < samples; ++s)
        field->back().emplace_back(values + s * per, values + (s + 1) * per);
    }
  }
  free(values);
  bcf_destroy(rec);
  bcf_hdr_destroy(h);
  hts_close(fp);
  return rc;
}

RunResult sim(const TempDir& dir, std::vector<std::string> args) {
  return testutil::run(VARNOW_SIM_BINARY, args, dir.path());
}

}  // namespace

TEST(SimReads, DeepReadsConvertBackToTheTrueGenotypes) {
  struct Case {
    std::vector<std::string> args;
    const char* vcf;
  } cases[] = {
      {{"--s=0.4", "--N=60", "--T=3", "--n=12", "--loci=40", "--alleles=2"}, "x.vcf"},
      {{"--s=0.4", "--N=60", "--T=3", "--n=12", "--loci=40", "--alleles=3"}, "x.vcf.gz"},
      {{"--forward", "--s=0.6", "--N=50", "--G=30", "--n=12", "--loci=40", "--alleles=2"}, "x.bcf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vcf);
    TempDir dir;
    std::vector<std::string> plain = c.args, reads = c.args;
    plain.push_back("--out=plain");
    reads.insert(reads.end(),
                 {"--out=reads", std::string("--vcf=") + c.vcf, "--depth=200", "--error=0.01"});
    ASSERT_EQ(sim(dir, plain).status, 0);
    const RunResult s = sim(dir, reads);
    ASSERT_EQ(s.status, 0) << s.err;
    // The reads are drawn after everything else.
    EXPECT_EQ(readfile(dir.file("reads.data")), readfile(dir.file("plain.data")));
    EXPECT_EQ(readfile(dir.file("reads.freq")), readfile(dir.file("plain.freq")));
    EXPECT_EQ(readfile(dir.file("reads.truth")),
              readfile(dir.file("plain.truth")) + "depth 200\nerror 0.01\n");

    const RunResult r = testutil::run(VARNOW_CONVERT_BINARY,
                                      {"--out=out", "--gl", "--pop-name=p", c.vcf}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(unordered(readfile(dir.file("out/p.txt"))),
              unordered(readfile(dir.file("reads.data"))));
    // The loci are sim1:1000, sim1:2000, ...; the individuals ind1, ind2, ...
    const std::string map = readfile(dir.file("out/p.alleles.tsv"));
    EXPECT_EQ(map.find("locus\tletter\tallele\tcount\nsim1:1000\tA\tA\t"), 0u) << map;
    EXPECT_NE(map.find("\nsim1:40000\tB\tC\t"), std::string::npos);
    EXPECT_EQ(testutil::lines(readfile(dir.file("out/p.txt")))[11].substr(159), "  # ind12");

    // Every PL of the likelihood file is that of the record's read counts.
    const ReadCounts rc = readcounts(dir.file(c.vcf));
    ASSERT_EQ(rc.pl.size(), 40u);
    const std::vector<std::string> gl = testutil::lines(readfile(dir.file("out/p.gl")));
    ASSERT_EQ(gl.size(), 13u);
    EXPECT_EQ(gl[0], "# varnow genotype likelihoods");
    for (size_t i = 0; i < 12; ++i) {
      std::istringstream words(gl[i + 1]);
      for (size_t l = 0; l < 40; ++l) {
        std::string word;
        words >> word;
        const std::vector<int> pl = phred_likelihoods(genotype_loglik(rc.ad[l][i], 0.01));
        std::string expected;
        for (size_t g = 0; g < pl.size(); ++g)
          expected += (g ? "," : "") + std::to_string(pl[g]);
        EXPECT_EQ(word, expected) << "individual " << i + 1 << ", locus " << l + 1;
        EXPECT_EQ(rc.pl[l][i], pl);
      }
    }
  }
}

TEST(SimReads, ShallowReadsMissHeterozygotesAndCallsWithoutReads) {
  // At depth 1 a heterozygote read once looks homozygous, and e^-1 of the calls have no read.
  TempDir dir;
  const RunResult s = sim(dir, {"--s=0", "--N=100000", "--T=1", "--n=200", "--loci=50",
                                "--alleles=2", "--vcf=x.vcf", "--depth=1", "--error=0.001"});
  ASSERT_EQ(s.status, 0) << s.err;
  const RunResult r =
      testutil::run(VARNOW_CONVERT_BINARY, {"--out=out", "--pop-name=p", "x.vcf"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto truth = unordered(readfile(dir.file("sim.data")));
  const auto calls = unordered(readfile(dir.file("out/p.txt")));
  double missing = 0, het = 0, hetcalled = 0;
  for (size_t i = 0; i < truth.size(); ++i)
    for (size_t l = 0; l < truth[i].size(); ++l) {
      if (calls[i][l] == "?/?") {
        ++missing;
        continue;
      }
      if (truth[i][l][0] == truth[i][l][2]) continue;
      ++het;
      if (calls[i][l][0] != calls[i][l][2]) ++hetcalled;
    }
  expect_binomial(missing, 200 * 50, std::exp(-1.0), "calls without reads");
  // A heterozygote with reads is called one only with two reads or more, one of each gene:
  // P(D >= 2, both seen | D >= 1) at depth 1, errors aside.
  const double p1 = std::exp(-1.0), pd = 1 - p1;
  double both = 0;
  for (unsigned d = 2; d < 40; ++d)
    both += gsl_ran_poisson_pdf(d, 1.0) * (1 - 2 * std::pow(0.5, d));
  expect_binomial(hetcalled, het, both / pd, "heterozygotes called");
}

TEST(SimReads, AFullDiskIsReportedAndTheDeviceStays) {
  TempDir dir;
  const RunResult s = sim(dir, {"--alleles=2", "--vcf=/dev/full"});
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.err.find("error: cannot write /dev/full: No space left on device"), std::string::npos)
      << s.err;
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
  EXPECT_FALSE(testutil::exists(dir.file("sim.truth")));
}
