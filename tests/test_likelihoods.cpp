// Genotype likelihoods as the observations of the sample: the reader of the likelihood file and
// its refusals; every leaf entry against a brute-force sum over the true genotypes behind the
// observation (with null alleles also over the nulls and the reads); a whole forest's likelihood
// against the sum, over every assignment of true genotypes, of the likelihood of those genotypes
// as calls weighted by the observations; the fast placement weights against the straightforward
// ones; the stored tables through the chain's updates; and whole runs whose likelihood file holds
// certain calls, which must write the files of the called run bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "chain/mixer.h"
#include "core/errors.h"
#include "data/genotype.h"
#include "data/likelihoods.h"
#include "data/popFreq.h"
#include "data/sampleinput.h"
#include "forest/forestcheck.h"
#include "forest/mpforest.h"
#include "moves/gibbs.h"
#include "peel/observation.h"
#include "prob/priors.h"
#include "prob/random.h"
#include "support/testutil.h"

namespace {

likelihoodfile parselikelihoods(const std::string& text, std::size_t n, int nloci,
                                const std::vector<std::string>& names = {}) {
  std::istringstream in(text);
  return readlikelihoods(in, n, nloci, names);
}

// A random likelihood file for n individuals at loci of alleles[l] alleles: mostly words of
// phred-scaled likelihoods over all or some of a locus's alleles (some values "infinite", whose
// likelihood is 0), and some calls, ?/? and half-missing words.
std::string randomlikelihoods(rng& r, std::size_t n, const std::vector<int>& alleles) {
  std::string text = std::string(kLikelihoodMarker) + "\n";
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t l = 0; l < alleles.size(); ++l) {
      const int A = alleles[l];
      const double u = r();
      if (l > 0) text += " ";
      if (u < 0.1) {
        text += "?/?";
      } else if (u < 0.13) {
        text += "A/?";
      } else if (u < 0.25) {
        text += std::string(1, static_cast<char>('A' + r.rint(A))) + "/" +
                static_cast<char>('A' + r.rint(A));
      } else {
        const int m = A > 1 && r() < 0.3 ? A - 1 : A;
        for (int k = 0; k < m * (m + 1) / 2; ++k) {
          const double v = r();
          std::ostringstream w;
          w << (v < 0.2 ? 99999.0 : std::floor(60 * v * v));
          text += (k > 0 ? "," : "") + w.str();
        }
      }
    }
    text += "  # i" + std::to_string(i + 1) + "\n";
  }
  return text;
}

// P(observation | the individual's true genotype {x, y}), written from the model's statement.
// Likelihoods: lik(x, y), 0 beyond the word's alleles; with a null allele, whose copies give no
// reads, {a, null} is read as a/a and the null homozygote has no reads (0). A call as in the null
// model (tests/test_nulls.cpp), or without nulls the indicator of its genotype; a missing
// observation is 1 (with nulls: 1 for the null homozygote, m otherwise). The factor 1 - m of an
// observed genotype is left out, as the leaves leave it out.
double emission(const genotype& g, int l, int x, int y, int null, double m) {
  if (g.haslikelihoods(l)) {
    if (x == null && y == null) return 0;
    if (x == null) x = y;
    if (y == null) y = x;
    const int mm = g.likelihoods->alleles(l);
    if (x >= mm || y >= mm) return 0;
    return (*g.likelihoods)(l, x, y);
  }
  const int a = g(l, 0), b = g(l, 1);
  if ((a == -1) != (b == -1)) return 1.0;
  if (a == -1) return null >= 0 && !(x == null && y == null) ? m : 1.0;
  if (a != b) return (x == a && y == b) || (x == b && y == a) ? 1.0 : 0.0;
  return (x == a && (y == a || y == null)) || (y == a && x == null) ? 1.0 : 0.0;
}

// The leaf's entry for the parent {i, j}: each gene passed on with probability 1/2, the outcrossed
// child's other gene drawn from q.
double bruteleaf(const genotype& g, int l, int i, int j, bool outcrossed,
                 const std::vector<double>& q, int null, double m) {
  const int parent[2] = {i, j};
  double sum = 0;
  for (int x : parent) {
    if (outcrossed) {
      for (int y = 0; y < static_cast<int>(q.size()); ++y)
        sum += 0.5 * q[y] * emission(g, l, x, y, null, m);
    } else {
      for (int y : parent)
        sum += 0.25 * emission(g, l, x, y, null, m);
    }
  }
  return sum;
}

std::unique_ptr<ctsdistribution> prior(const std::string& text) {
  std::istringstream in(text);
  return std::unique_ptr<ctsdistribution>(ctsdistributionparse(in));
}

}  // namespace

TEST(LikelihoodFile, WordsBecomeObservations) {
  const likelihoodfile f = parselikelihoods(
      "# varnow genotype likelihoods\n"
      "# a comment\n"
      "0,10,20 B/A   # i1\n"
      "\n"
      "?/? 30,0,30,5,5.5,5e0\r\n"
      "0,0,0 0 # i3\n",
      3, 2, {"i1", "", "i3"});
  EXPECT_EQ(f.counts.likelihoods, 2u);
  EXPECT_EQ(f.counts.calls, 1u);
  EXPECT_EQ(f.counts.missing, 3u);
  ASSERT_EQ(f.observations.size(), 3u);
  const genotype& a = f.observations[0];
  EXPECT_EQ(a.likelihoods->line(), 3);
  EXPECT_EQ(a.likelihoods->alleles(0), 2);
  EXPECT_EQ((*a.likelihoods)(0, 0, 0), 1.0);
  EXPECT_NEAR((*a.likelihoods)(0, 1, 0), 0.1, 1e-16);
  EXPECT_NEAR((*a.likelihoods)(0, 1, 1), 0.01, 1e-17);
  EXPECT_EQ((*a.likelihoods)(0, 0, 2), 0.0) << "beyond the word's alleles";
  EXPECT_EQ(a(0, 0), 0);  // the most likely genotype, A/A
  EXPECT_EQ(a(0, 1), 0);
  EXPECT_FALSE(a.haslikelihoods(1));
  EXPECT_EQ(a(1, 0), 1);  // the call B/A as written
  EXPECT_EQ(a(1, 1), 0);
  const genotype& b = f.observations[1];
  EXPECT_EQ(b.likelihoods->line(), 5);
  EXPECT_TRUE(readsmissingrate(b, 0));
  EXPECT_EQ(b.likelihoods->alleles(1), 3);
  EXPECT_EQ(b(1, 0), 0);  // A/B
  EXPECT_EQ(b(1, 1), 1);
  EXPECT_NEAR((*b.likelihoods)(1, 2, 0), std::pow(10.0, -0.5), 1e-16);
  EXPECT_NEAR((*b.likelihoods)(1, 1, 2), std::pow(10.0, -0.55), 1e-16);
  // Equal values say nothing: no data, as ?/?.
  for (int l = 0; l < 2; ++l) {
    EXPECT_FALSE(f.observations[2].haslikelihoods(l));
    EXPECT_TRUE(readsmissingrate(f.observations[2], l));
  }
}

TEST(LikelihoodFile, RefusesWhatItCannotReadNamingLineAndLocus) {
  const std::string head = std::string(kLikelihoodMarker) + "\n";
  const std::string good = "0,3,9 A/A  # x\n";
  std::string many;
  for (int k = 0; k < 27 * 28 / 2; ++k)
    many += k > 0 ? ",1" : "0";
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"# varnow genotypes\n" + good + good, "its first line must be \"# varnow genotype"},
      {"", "its first line must be"},
      {head + good,
       "it has 1 individual (lines of words after the first) but the genotype file "
       "has 2"},
      {head + good + good + good, "it has 3 individuals"},
      {head + good + "0,1,2 A/A A/B\n",
       "line 3 (individual 2): 3 loci where the genotype file "
       "has 2"},
      {head + good + "0,1,2  # x\n", "line 3 (individual 2): 1 locus where"},
      {head + good + "0,1,2 A/A  # y\n",
       "line 3 (individual 2): the individual is named \"y\" here but \"z\" in the genotype file "
       "(line 2)"},
      {head + good + "0,-3,5 A/A\n",
       "line 3 (individual 2), locus 1: value 2 of \"0,-3,5\", \"-3\", is not a non-negative "
       "decimal number"},
      {head + good + "A/A 0,nan,1\n", "locus 2: value 2 of \"0,nan,1\", \"nan\", is not"},
      {head + good + "A/A 0,,1\n", "locus 2: value 2 of \"0,,1\", \"\", is not"},
      {head + good + "A/A 0x1,0,0\n", "value 1 of \"0x1,0,0\", \"0x1\", is not"},
      {head + good + "A/A 0,1,2,\n", "value 4 of \"0,1,2,\", \"\", is not"},
      {head + good + "A/A -5\n", "value 1 of \"-5\", \"-5\", is not"},
      {head + good + "A/A 0,1\n",
       "locus 2: \"0,1\" holds 2 likelihoods, which is not the number of genotypes of any "
       "number of alleles"},
      {head + good + "A/A 0,1,2,3\n", "holds 4 likelihoods"},
      {head + good + "A/A " + many + "\n",
       "the likelihoods of 27 alleles, but letters name at "
       "most 26"},
      {head + good + "A/A inf\n", "locus 2: the word \"inf\" is neither a genotype"},
      {head + good + "a/b A/A\n", "locus 1: the word \"a/b\" is neither"},
      {head + good + "A/ A/A\n", "locus 1: the word \"A/\" is neither"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    try {
      parselikelihoods(c.text, 2, 2, {"x", "z"});
      ADD_FAILURE() << "accepted";
    } catch (const std::domain_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Large values are likelihoods of 0, and names may be absent on either side.
  const likelihoodfile f = parselikelihoods(head + good + "1e400,0,3 0\n", 2, 2, {"", "z"});
  EXPECT_EQ((*f.observations[1].likelihoods)(0, 0, 0), 0.0);
}

TEST(LikelihoodLeaves, EveryEntryIsTheSumOverTheTrueGenotypesBehindTheObservation) {
  rng r(21);
  for (bool nulls : {false, true}) {
    for (int A : {1, 2, 3, 5}) {
      const std::vector<int> alleles(4, A);
      const std::string text = randomlikelihoods(r, 6, alleles);
      const likelihoodfile f = parselikelihoods(text, 6, 4);
      std::vector<std::vector<double>> q;
      for (int l = 0; l < 4; ++l)
        q.push_back(testutil::randomlocus(r, A));
      popFreq pf(q);
      if (nulls) pf = pf.withnulls({0.1, 0.3, 0.05, 0.2}, {0.0, 0.2, 0.5, 0.9});
      for (const genotype& g : f.observations) {
        for (int l = 0; l < 4; ++l) {
          const int K = pf.alleles(l), null = nulls ? pf.nullallele(l) : -1;
          const double m = nulls ? pf.missing(l) : 0;
          for (bool outcrossed : {false, true}) {
            SCOPED_TRACE(testing::Message() << (nulls ? "nulls, " : "") << "A " << A << ", line "
                                            << g.likelihoods->line() << ", locus " << l
                                            << (outcrossed ? ", outcrossed" : ", selfed"));
            Peel t;
            leaftable(t, g, l, outcrossed, pf);
            PeelVector all;
            leaftables(all, g, outcrossed, pf);
            for (int i = 0; i < K; ++i) {
              for (int j = i; j < K; ++j) {
                const double want = bruteleaf(g, l, i, j, outcrossed, pf[l], null, m);
                EXPECT_NEAR(t.value(i, j), want, 1e-15 * (1 + want)) << "{" << i << "," << j << "}";
                EXPECT_EQ(all.pv[l].value(i, j), t.value(i, j));
              }
            }
            // The observation's table is E itself.
            Peel e;
            observationtable(e, g, l, pf);
            for (int i = 0; i < K; ++i) {
              for (int j = i; j < K; ++j)
                EXPECT_EQ(e.value(i, j), emission(g, l, i, j, null, m))
                    << "{" << i << "," << j << "}";
            }
          }
        }
      }
    }
  }
}

namespace {

// A fixed forest of T = 2 over three individuals:
//   root0(t2) <- a(t1, outcrossed) <- {1 (selfed), 2 (outcrossed)}
//   root1(t2) <- b(t1, selfed)     <- {3 (outcrossed)}
double forestlikelihood(const std::vector<genotype>& d, double s, const popFreq& pf) {
  mpforest f(2);
  try {
    f.insertsample(new snode(d[0], 1), availInfo(2, -1, SelfingHistory(0b01)))->recursive_peel(pf);
    f.insertsample(new snode(d[1], 2), availInfo(1, 0, SelfingHistory(0b1)))->recursive_peel(pf);
    f.insertsample(new snode(d[2], 3), availInfo(2, -1, SelfingHistory(0b10)))->recursive_peel(pf);
  } catch (const internal_error&) {
    return 0;  // genotypes that 1 and 2 cannot have as children of one parent
  }
  return std::exp(f.peel(s, pf, true));
}

}  // namespace

TEST(LikelihoodForest, IsTheSumOverTrueGenotypesOfTheCalledLikelihoodTimesTheObservations) {
  // The forest's likelihood is linear in every leaf's observation: with likelihoods (and with
  // null alleles) it must equal the sum, over every assignment of true genotypes to the three
  // individuals at both loci, of the likelihood of those genotypes as certain calls (the null
  // allele an ordinary allele there) times the probability of each observation given its true
  // genotype. The founder probability mixes the loci, so the sum runs over both loci together.
  const double s = 0.35;
  for (bool nulls : {false, true}) {
    SCOPED_TRACE(nulls ? "null alleles" : "no null alleles");
    // Individual 1 with likelihoods at both loci (without nulls at locus 1 over fewer alleles
    // than it has), 2 with a call and ?/?, 3 with likelihoods and a homozygous call.
    const likelihoodfile f = parselikelihoods(std::string(kLikelihoodMarker) +
                                                  "\n"
                                                  "3,0,25 0,7,2\n"
                                                  "A/B ?/?\n"
                                                  "0,12,99999 B/B\n",
                                              3, 2);
    popFreq pf = nulls ? testutil::frequencies({{0.3, 0.7}, {0.55, 0.45}})
                       : testutil::frequencies({{0.3, 0.5, 0.2}, {0.55, 0.45}});
    if (nulls) pf = pf.withnulls({0.2, 0.1}, {0.15, 0.3});
    const popFreq plain(std::vector<std::vector<double>>{pf[0], pf[1]});  // the null: an allele
    const double observed = forestlikelihood(f.observations, s, pf);

    std::vector<std::vector<std::pair<int, int>>> genotypes(2);
    for (int l = 0; l < 2; ++l) {
      for (int x = 0; x < pf.alleles(l); ++x) {
        for (int y = x; y < pf.alleles(l); ++y)
          genotypes[l].emplace_back(x, y);
      }
    }
    std::vector<genotype> truth(3, genotype(2));
    double sum = 0;
    long count = 0, expected = 1;
    std::vector<int> at(6, 0);
    for (int k = 0; k < 6; ++k)
      expected *= static_cast<long>(genotypes[k % 2].size());
    for (;;) {
      double w = 1;
      for (int k = 0; k < 6; ++k) {
        const int i = k / 2, l = k % 2;
        const std::pair<int, int> x = genotypes[l][at[k]];
        truth[i](l, 0) = static_cast<gtype>(x.first);
        truth[i](l, 1) = static_cast<gtype>(x.second);
        w *= emission(f.observations[i], l, x.first, x.second, nulls ? pf.nullallele(l) : -1,
                      nulls ? pf.missing(l) : 0);
      }
      if (w > 0) sum += w * forestlikelihood(truth, s, plain);
      ++count;
      int k = 0;
      while (k < 6 && ++at[k] == static_cast<int>(genotypes[k % 2].size()))
        at[k++] = 0;
      if (k == 6) break;
    }
    EXPECT_EQ(count, expected);
    EXPECT_NEAR(observed / sum, 1.0, 1e-12) << observed << " " << sum;
  }
}

TEST(LikelihoodPlacement, FastWeightsEqualTheStraightforwardOnes) {
  // The fast weights read history 0's table at its leaf's non-zero entries only: a leaf of
  // likelihoods spreads over many genotypes, and with nulls over those with the null too.
  int positive = 0;
  for (unsigned long seed = 1; seed <= 8; ++seed) {
    rng r(300 + seed);
    const int T = 1 + static_cast<int>(seed % 4);
    const bool nulls = seed % 2 == 0;
    const popFreq pf = testutil::randomfrequencies(r, 2 + static_cast<int>(r.rint(4)), 1, 4);
    std::vector<double> beta(pf.nloci()), m(pf.nloci());
    for (int l = 0; l < pf.nloci(); ++l) {
      beta[l] = 0.3 * r();
      m[l] = 0.5 * r();
    }
    const popFreq px = nulls ? pf.withnulls(beta, m) : pf;
    const std::size_t n = 8 + r.rint(10);
    const std::vector<genotype> d =
        parselikelihoods(randomlikelihoods(r, n, pf.alleles()), n, pf.nloci()).observations;
    const double s = 0.1 + 0.8 * r(), N = n + 5 + 30 * r();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", T " + std::to_string(T));
    mpforest f(d, s, static_cast<int>(N + 0.5), T, px, r);
    for (int step = 0; step < 8; ++step) {
      gibbs_sample(forestedit(f), N, s, px, r);
      const genotype& g = d[r.rint(d.size())];
      const std::vector<double> fast = f.calculateP(g, s, N, T, px);
      const std::vector<double> direct = f.calculateP_direct(g, s, N, T, px);
      ASSERT_EQ(fast.size(), direct.size());
      for (std::size_t k = 0; k < fast.size(); ++k) {
        if (direct[k] == 0) {
          EXPECT_EQ(fast[k], 0.0) << "position " << k;
        } else {
          ++positive;
          EXPECT_NEAR(fast[k] / direct[k], 1.0, 1e-11) << "position " << k;
        }
      }
    }
  }
  EXPECT_GT(positive, 500);
}

TEST(LikelihoodChain, StoredTablesStayThoseOfAFullRepeelThroughEveryUpdate) {
  // The mixing sweep with unknown frequencies (status flips, one-locus frequency updates, merges
  // and splits) and the null model's one-locus re-peels (after a missing rate, only the trees
  // with a missing leaf there) keep every stored table current with likelihood leaves.
  rng gen(5);
  const std::vector<int> alleles = {2, 2, 3, 2};
  const std::size_t n = 14;
  const std::vector<genotype> d =
      parselikelihoods(randomlikelihoods(gen, n, alleles), n, 4).observations;
  const popFreq pf(d, true);
  for (bool nulls : {false, true}) {
    SCOPED_TRACE(nulls ? "null alleles" : "no null alleles");
    auto sp = prior("uniform(0,1)"), Np = prior("gamma(2,20)");
    auto beta = prior("uniform(0,0.5)"), miss = prior("uniform(0,1)");
    const nullmodel model{beta.get(), miss.get(), 0.1};
    rng r(17);
    chain c(d, pf, *sp, *Np, 2, r, 1.0, 0.2, 0, 0, nulls ? &model : nullptr);
    mixsettings set;
    set.gibbs = 5;
    set.k = 2;
    set.flips = 10;
    set.coupled = 3;
    set.merges = 5;
    set.lineagemerges = 5;
    mixer mx(set, pf.nloci(), *Np);
    for (int sweep = 1; sweep <= 60; ++sweep) {
      mx.sweep(c, true);
      if (nulls) c.metro_nulls();
      if (sweep % 20 != 0) continue;
      ASSERT_EQ(checkforest(c.forest()), "");
      const double stored = c.loglikelihood(false), fresh = c.loglikelihood(true);
      ASSERT_TRUE(std::isfinite(fresh));
      EXPECT_NEAR(stored, fresh, 1e-9 * std::fabs(fresh)) << "sweep " << sweep;
    }
  }
}

namespace {

// The six individuals of the whole-run tests and one with missing genotypes, whose loci show the
// alleles A-B, A-C and A-B.
const std::string kSeven = std::string(testutil::kSixIndividuals) + "?/? A/B ?/A\n";

// The likelihood file of certain calls: each word of the genotype file as phred-scaled
// likelihoods, 0 for the called genotype and a value whose likelihood is 0 for every other one
// over the locus's alleles (alleles[l]); missing words as they are.
std::string certainlikelihoods(const std::string& data, const std::vector<int>& alleles) {
  std::string text = std::string(kLikelihoodMarker) + "\n";
  for (const std::string& line : testutil::lines(data)) {
    std::istringstream words(line);
    std::string w;
    for (int l = 0; words >> w; ++l) {
      if (l > 0) text += " ";
      if (w[0] == '?' || w[2] == '?') {
        text += w;
        continue;
      }
      const int a = std::min(w[0], w[2]) - 'A', b = std::max(w[0], w[2]) - 'A';
      for (int k = 0; k < alleles[l]; ++k) {
        for (int j = 0; j <= k; ++j)
          text += std::string(k + j > 0 ? "," : "") + (j == a && k == b ? "0" : "99999");
      }
    }
    text += "\n";
  }
  return text;
}

}  // namespace

TEST(LikelihoodRun, CertainCallsWriteTheFilesOfTheCalledRunBitForBit) {
  // A likelihood file of certain calls, as genotype words or as likelihoods of one genotype,
  // changes nothing the sampler draws or writes: the same seed gives the same samples,
  // partitions, most-recent-outcrossed-ancestor groups (and null frequencies and missing rates),
  // with the default and the mixing sweep, fixed and unknown frequencies, null alleles and
  // several chains with the stop rule.
  testutil::TempDir dir;
  testutil::writefile(dir.file("data.txt"), kSeven);
  testutil::writefile(dir.file("freq.txt"), testutil::kSixFrequencies);
  testutil::writefile(dir.file("calls.gl"), std::string(kLikelihoodMarker) + "\n" + kSeven);
  testutil::writefile(dir.file("certain.gl"), certainlikelihoods(kSeven, {2, 3, 2}));
  const std::vector<std::string> common = {
      "--d=data.txt", "--T=2", "--N=gamma(2,20)", "--burnin=5", "--k=2", "--bet=3", "--seed=4"};
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> files;
  } cases[] = {
      {"default sweep", {"--freq=freq.txt", "--reps=40"}, {"", ".partition", ".MROA"}},
      {"mixing sweep, unknown frequencies",
       {"--varf", "--mix", "--adapt", "--reps=30"},
       {"", ".partition", ".MROA"}},
      {"null alleles, unknown frequencies",
       {"--varf", "--nulls", "--reps=30"},
       {"", ".partition", ".MROA", ".nulls", ".missing"}},
      {"frequencies starting at their estimate",
       {"--varf", "--freqstart=data", "--mix", "--reps=30"},
       {"", ".partition", ".MROA"}},
      {"chains and the stop rule, null alleles",
       {"--freq=freq.txt", "--nulls", "--mix", "--chains=2", "--ess=40", "--maxsweeps=150"},
       {"_c1", "_c2", "_c1.partition", "_c2.MROA", "_c2.nulls", "_c1.missing"}},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> stems;
    for (const char* gl : {"", "calls.gl", "certain.gl"}) {
      std::vector<std::string> a = common;
      a.insert(a.end(), c.args.begin(), c.args.end());
      stems.push_back("r" + std::to_string(k++));
      a.push_back("--stem=" + stems.back());
      if (*gl != '\0') a.push_back(std::string("--gl=") + gl);
      const testutil::RunResult r = testutil::run(VARNOW_BINARY, a, dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      if (*gl != '\0') {
        EXPECT_NE(r.out.find("from the genotype likelihood file " + std::string(gl)),
                  std::string::npos)
            << r.out;
      }
    }
    for (const std::string& leaf : c.files) {
      const std::string called = testutil::readfile(dir.file(stems[0] + leaf));
      EXPECT_FALSE(called.empty()) << leaf;
      EXPECT_EQ(testutil::readfile(dir.file(stems[1] + leaf)), called) << "calls.gl " << leaf;
      EXPECT_EQ(testutil::readfile(dir.file(stems[2] + leaf)), called) << "certain.gl " << leaf;
    }
  }
}

TEST(LikelihoodRun, RefusesLikelihoodsAndStartsThatDoNotFitTheRun) {
  testutil::TempDir dir;
  const std::string head = std::string(kLikelihoodMarker) + "\n";
  testutil::writefile(dir.file("data.txt"), testutil::kSixIndividuals);
  testutil::writefile(dir.file("freq.txt"), testutil::kSixFrequencies);
  testutil::writefile(dir.file("sizes.txt"), "172/180 267/267\n172/172 267/292\n");
  testutil::writefile(dir.file("zero.txt"), "1 0\n0.3 0.3 0.4\n0.6 0.4\n");
  std::string onlya;  // the genotype file's calls fit zero.txt
  for (const std::string& line : testutil::lines(testutil::kSixIndividuals))
    onlya += "A/A" + line.substr(3) + "\n";
  testutil::writefile(dir.file("onlya.txt"), onlya);
  std::string rest;
  for (int i = 0; i < 5; ++i)
    rest += "A/A A/B 0,1,2\n";
  testutil::writefile(dir.file("good.gl"), head + "0,1,2 A/B A/A\n" + rest);
  testutil::writefile(dir.file("short.gl"), head + rest);
  testutil::writefile(dir.file("three.gl"), head + "0,1,2,3,4,5 A/B A/A\n" + rest);
  testutil::writefile(dir.file("callc.gl"), head + "A/C A/B A/A\n" + rest);
  testutil::writefile(dir.file("onlyb.gl"), head + "99999,99999,0 A/B A/A\n" + rest);
  testutil::writefile(dir.file("two.gl"), head + "0,1 A/B A/A\n" + rest);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--d=sizes.txt", "--varf", "--gl=good.gl"},
       "genotype likelihood file good.gl: the alleles of the genotype file sizes.txt are numbers"},
      {{"--d=data.txt", "--varf", "--gl=none.gl"},
       "cannot open the genotype likelihood file none.gl: No such file or directory"},
      {{"--d=data.txt", "--varf", "--gl=short.gl"},
       "genotype likelihood file short.gl: it has 5 individuals"},
      {{"--d=data.txt", "--varf", "--gl=two.gl"},
       "genotype likelihood file two.gl: line 2 (individual 1), locus 1: \"0,1\" holds 2 "
       "likelihoods"},
      {{"--d=data.txt", "--freq=freq.txt", "--gl=three.gl"},
       "genotype likelihood file three.gl: line 2 (individual 1), locus 1: the likelihoods are "
       "over 3 alleles (A to C) but the locus has 2 (A to B) (checked against the frequency "
       "file freq.txt)"},
      {{"--d=data.txt", "--freq=freq.txt", "--gl=callc.gl"},
       "genotype likelihood file callc.gl: line 2 (individual 1), locus 1: allele C is not among "
       "the 2 alleles of the locus (A to B)"},
      {{"--d=onlya.txt", "--freq=zero.txt", "--gl=onlyb.gl"},
       "line 2 (individual 1), locus 1: every genotype of positive likelihood holds an allele of "
       "frequency 0"},
      {{"--d=data.txt", "--varf", "--gl=good.gl", "--stem=good.gl"},
       "is the genotype likelihood file good.gl"},
      {{"--d=data.txt", "--freq=freq.txt", "--gl=good.gl", "--freqstart=data"},
       "without \"varf\" the frequencies are known"},
      {{"--d=data.txt", "--varf", "--freqstart=mean"},
       "the setting \"freqstart\" is \"mean\"; it must be \"uniform\" or \"data\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const testutil::RunResult r = testutil::run(VARNOW_BINARY, c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The same files fit a run they were made for.
  const testutil::RunResult ok = testutil::run(
      VARNOW_BINARY, {"--d=onlya.txt", "--freq=zero.txt", "--gl=good.gl", "--reps=5", "--burnin=0"},
      dir.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST(LikelihoodInput, AllelesOfTheLikelihoodWordsAreAllelesOfTheRun) {
  // Every individual A/A at the second locus in the genotype file, but likelihoods over A and B
  // there: with unknown frequencies the locus has A, B and the unseen C, as it would if the
  // genotype file showed B; with reference genotypes A and B.
  testutil::TempDir dir;
  testutil::writefile(dir.file("data.txt"), "A/B A/A\nB/B A/A\n");
  testutil::writefile(dir.file("ref.txt"), "A/A A/A\n");
  testutil::writefile(dir.file("l.gl"), std::string(kLikelihoodMarker) + "\nA/B 0,5,30\nB/B ?/?\n");
  for (const char* ref : {"", "ref.txt"}) {
    SCOPED_TRACE(*ref == '\0' ? "no reference genotypes" : "reference genotypes");
    const sampleinput without =
        readsampleinput(dir.file("data.txt"), *ref == '\0' ? "" : dir.file(ref), true);
    const sampleinput with = readsampleinput(
        dir.file("data.txt"), *ref == '\0' ? "" : dir.file(ref), true, {}, dir.file("l.gl"));
    const int unseen = *ref == '\0' ? 1 : 0;
    EXPECT_EQ(without.freq.alleles(1), 1 + unseen);
    EXPECT_EQ(with.freq.alleles(1), 2 + unseen);
    EXPECT_EQ(with.freq.alleles(0), 2 + unseen);
    ASSERT_EQ(with.calls.size(), 2u);
    EXPECT_EQ(with.calls[1](1, 0), 0) << "the genotype file's call, kept for its checks";
    EXPECT_TRUE(with.sample[0].haslikelihoods(1));
    EXPECT_TRUE(readsmissingrate(with.sample[1], 1));
    // Started at their estimate: at the first locus the likelihood file's calls A/B and B/B
    // (and the reference genotype A/A) counted, one copy of each allele added.
    const sampleinput estimated = readsampleinput(
        dir.file("data.txt"), *ref == '\0' ? "" : dir.file(ref), true, {}, dir.file("l.gl"), true);
    ASSERT_EQ(estimated.freq.alleles(0), 2 + unseen);
    if (unseen == 1) {
      EXPECT_EQ(estimated.freq(0, 0), 2.0 / 7);
      EXPECT_EQ(estimated.freq(0, 1), 4.0 / 7);
      EXPECT_EQ(estimated.freq(0, 2), 1.0 / 7);
    } else {
      EXPECT_EQ(estimated.freq(0, 0), 0.5);
      EXPECT_EQ(estimated.freq(0, 1), 0.5);
    }
    EXPECT_GT(estimated.freq(1, 0), estimated.freq(1, 1)) << "the likelihoods favour A/A";
  }
}

TEST(LikelihoodInput, EstimatedFrequenciesAreTheMaximumLikelihoodOnesPlusOneCopyOfEachAllele) {
  // Calls, and likelihoods of one genotype each, are counted: (count + 1) / (2 n + A), the
  // unseen allele C at 1 / (2 n + A). Likelihoods in general: the estimate before the added copies
  // maximises the likelihood of the sample in Hardy-Weinberg proportions, prod_i sum_G l_i(G)
  // P(G | q), found here on a grid.
  const std::vector<genotype> calls = testutil::parsegenotypes("A/B\nB/B\n?/?\nA/?\nB/B\n");
  const likelihoodfile certain = parselikelihoods(
      std::string(kLikelihoodMarker) + "\n99999,0,99999 #\n1e9,1e9,0\n?/?\nA/?\n99999,70000,0\n", 5,
      1);
  const popFreq alleles(std::vector<std::vector<double>>{{0.2, 0.3, 0.5}});
  for (const std::vector<genotype>* d : {&calls, &certain.observations}) {
    const popFreq q = estimatedfrequencies(alleles, *d);
    EXPECT_EQ(q(0, 0), 2.0 / 9);
    EXPECT_EQ(q(0, 1), 6.0 / 9);
    EXPECT_EQ(q(0, 2), 1.0 / 9);
  }
  rng r(8);
  const std::size_t n = 40;
  const likelihoodfile f = parselikelihoods(randomlikelihoods(r, n, {2}), n, 1);
  const popFreq q = estimatedfrequencies(testutil::frequencies({{0.5, 0.5}}), f.observations);
  double copies = 0;  // the gene copies the estimate counted, from observed individuals
  for (const genotype& g : f.observations)
    copies += g.haslikelihoods(0) || (g(0, 0) >= 0 && g(0, 1) >= 0) ? 2 : 0;
  const double estimate = (q(0, 0) * (copies + 2) - 1) / copies;
  auto loglik = [&](double a) {
    double sum = 0;
    for (const genotype& g : f.observations) {
      const double hw[3] = {a * a, 2 * a * (1 - a), (1 - a) * (1 - a)};
      double p = 0;
      for (int k = 0; k < 2; ++k) {
        for (int j = 0; j <= k; ++j)
          p += hw[j + k] * emission(g, 0, j, k, -1, 0);
      }
      sum += std::log(p);
    }
    return sum;
  };
  double best = 0, top = -HUGE_VAL;
  for (int i = 1; i < 20000; ++i) {
    const double a = i / 20000.0;
    if (loglik(a) > top) {
      top = loglik(a);
      best = a;
    }
  }
  EXPECT_NEAR(estimate, best, 2e-3);
  EXPECT_NEAR(loglik(estimate), top, 1e-4);
}
