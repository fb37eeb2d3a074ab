// varnow-convert on VCF and BCF: the calls and alleles of a small file in every form htslib
// reads, the genotype likelihood file, the popmap, each site filter against a direct evaluation
// of its definition over a random file, and the refusals that name the site and the sample.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "prob/random.h"
#include "support/testutil.h"

using testutil::filesin;
using testutil::readfile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writefile;

namespace fs = std::filesystem;

namespace {

// Writes small VCF texts into a temporary folder, runs the converter there and compares its exit
// status, messages and output files with expected text. vcftext lays out the inputs, and bgzip and
// tobcf turn the same text into the other encodings. kSamples, kRecords and the expected texts
// after them form one fixture, so a change to a record must be carried into each of them. For the
// filters, RandomVcf draws the calls and expectedreasons works out from those calls which sites
// stay, without using the converter. Loops whose runs write output delete the output folder before
// each run, so that files of one case cannot pass for those of the next.
RunResult runconvert(const TempDir& dir, std::vector<std::string> args) {
  return testutil::run(VARNOW_CONVERT_BINARY, args, dir.path());
}

// A VCF from its samples and its records, each record's columns separated by blanks here.
std::string vcftext(const std::vector<std::string>& samples,
                    const std::vector<std::string>& records, bool declared = true) {
  std::string text = "##fileformat=VCFv4.2\n";
  if (declared)
    text +=
        "##contig=<ID=chr1>\n##contig=<ID=chr2>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Phred-scaled likelihoods\">\n"
        "##FORMAT=<ID=GL,Number=G,Type=Float,Description=\"Log10 likelihoods\">\n";
  text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
  // A VCF without samples ends its fixed columns at INFO, so the FORMAT column appears only when
  // samples follow it.
  if (!samples.empty()) text += "\tFORMAT";
  for (const std::string& s : samples)
    text += "\t" + s;
  text += "\n";
  // Each record is taken by value because its blanks are replaced in place. Every blank becomes a
  // tab, so no field of a record given here can itself hold a blank.
  for (std::string r : records) {
    std::replace(r.begin(), r.end(), ' ', '\t');
    text += r + "\n";
  }
  return text;
}

// The ASSERT macros return from the function they stand in, which must therefore return void. A
// failure here marks the test as failed but does not stop the test that called.
void bgzip(const std::string& text, const std::string& path) {
  BGZF* f = bgzf_open(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(bgzf_write(f, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Closing writes out what is still buffered and then the end-of-file block, so a failure may
  // show only here.
  ASSERT_EQ(bgzf_close(f), 0);
}

// The records of a text VCF rewritten as BCF by htslib.
void tobcf(const std::string& from, const std::string& to) {
  // Reading needs no format in the mode, since htslib detects it from the content; "wb" below asks
  // for BCF.
  htsFile* in = hts_open(from.c_str(), "r");
  ASSERT_NE(in, nullptr);
  bcf_hdr_t* h = bcf_hdr_read(in);
  htsFile* out = hts_open(to.c_str(), "wb");
  // The header goes first: BCF records refer to contigs and fields by their index in it, so the
  // same header must serve for reading and for writing.
  ASSERT_EQ(bcf_hdr_write(out, h), 0);
  bcf1_t* r = bcf_init();
  while (bcf_read(in, h, r) == 0)
    ASSERT_EQ(bcf_write(out, h, r), 0);
  bcf_destroy(r);
  bcf_hdr_destroy(h);
  hts_close(in);
  ASSERT_EQ(hts_close(out), 0);
}

const std::vector<std::string> kSamples{"s1", "s2", "s3", "s4"};

// Calls of every kind: unphased and phased, missing (./. and .), half-missing (./1), a site of
// three alleles (REF C, ALT T and CA), a site without ALT, PL, GL (with a missing vector), and a
// site with neither.
const std::vector<std::string> kRecords{
    "chr1 100 . A G . PASS . GT:PL 0/1:25,0,30 1|1:60,9,0 ./.:. 0/0:0,12,90",
    "chr1 250 rs1 C T,CA . PASS . GT 0/2 ./1 1/2 2/2",
    "chr1 300 . G . . . . GT 0/0 0/0 . 0/0",
    "chr2 50 . T A . . . GT:GL 1/0:-2.5,0,-3.25 0/0:-0,-1.2,-9 0/1:. 0/0:-0.1,-0.2,-0.3",
};
// One row per sample and one call per site, with REF as A and the ALT alleles as B, C in their
// order. At chr1:250 (C, then T and CA) 0/2 becomes A/C and 1/2 becomes B/C. Phase is dropped (1|1
// gives B/B) but the order of the two alleles stays (1/0 gives B/A). The half-missing ./1 becomes
// ?/?, like a call missing in full.
const char* kCalls =
    "A/B A/C A/A B/A  # s1\n"
    "B/B ?/? A/A A/A  # s2\n"
    "?/? B/C ?/? A/B  # s3\n"
    "A/A C/C A/A A/A  # s4\n";
// The line after the genotypes that names the loci.
const std::string kLoci = "# loci: chr1:100 chr1:250 chr1:300 chr2:50\n";
// PL values are copied and GL values are multiplied by -10, so -2.5,0,-3.25 becomes 25,0,32.5.
// Nothing is shifted to make the best genotype 0: -0.1,-0.2,-0.3 gives 1,2,3. A site with neither
// field repeats the call as certain. At chr2:50 s3 has the call 0/1 but a missing GL vector, and
// the result is ?/?, not A/B.
const char* kLikelihoods =
    "# varnow genotype likelihoods\n"
    "25,0,30 A/C A/A 25,0,32.5  # s1\n"
    "60,9,0 ?/? A/A 0,12,90  # s2\n"
    "?/? B/C ?/? ?/?  # s3\n"
    "0,12,90 C/C A/A 1,2,3  # s4\n";
// Counts come from full calls only. At chr1:250 the T of the half-missing ./1 is left out, so T
// has 1 (from 1/2), while CA has 1 + 1 + 2 = 4 from 0/2, 1/2 and 2/2. At chr2:50 the call of s3
// counts although its likelihoods are missing.
const char* kAlleleMap =
    "locus\tletter\tallele\tcount\n"
    "chr1:100\tA\tA\t3\nchr1:100\tB\tG\t3\n"
    "chr1:250\tA\tC\t1\nchr1:250\tB\tT\t1\nchr1:250\tC\tCA\t4\n"
    "chr1:300\tA\tG\t6\n"
    "chr2:50\tA\tT\t6\nchr2:50\tB\tA\t2\n";

}  // namespace

TEST(ConvertVcf, PlainCompressedAndBcfGiveTheSameFiles) {
  TempDir dir;
  writefile(dir.file("calls.vcf"), vcftext(kSamples, kRecords));
  bgzip(vcftext(kSamples, kRecords), dir.file("calls.vcf.gz"));
  tobcf(dir.file("calls.vcf"), dir.file("calls.bcf"));
  for (const char* file : {"calls.vcf", "calls.vcf.gz", "calls.bcf"}) {
    SCOPED_TRACE(file);
    // filesin is compared with the full list of names, so a file left from the previous encoding
    // would spoil the comparison.
    fs::remove_all(dir.file("out"));
    const RunResult r = runconvert(dir, {"--out=out", "--gl", "--pop-name=p", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(filesin(dir.file("out")),
              (std::vector<std::string>{"p.alleles.tsv", "p.gl", "p.txt"}));
    EXPECT_EQ(readfile(dir.file("out/p.txt")), kCalls + kLoci);
    EXPECT_EQ(readfile(dir.file("out/p.gl")), kLikelihoods);
    EXPECT_EQ(readfile(dir.file("out/p.alleles.tsv")), kAlleleMap);
    // The match starts at the colon, which leaves out whatever the line says before it and lets
    // one text serve all three inputs.
    EXPECT_NE(r.out.find(": 4 samples, 4 sites\n  kept 4 of 4 sites\n"), std::string::npos)
        << r.out;
    // PL is at chr1:100 and GL at chr2:50; the two loci with certain calls are chr1:250 and
    // chr1:300.
    EXPECT_NE(r.out.find("likelihoods: PL at 1 locus, -10 GL at 1 locus, certain calls (no PL "
                         "or GL) at 2 loci"),
              std::string::npos)
        << r.out;
    // Four individuals at four loci make 16 genotypes. Missing are s2 at chr1:250 and s3 at
    // chr1:100 and chr1:300, so 3/16 = 18.75%, printed as 18.8%. The one with an allele known is
    // the ./1 of s2.
    EXPECT_NE(r.out.find("population p: 4 individuals, 4 loci, 3 of 16 locus genotypes missing "
                         "(18.8%; 1 had one allele known)\n  alleles per locus: 1 at 1 locus, 2 "
                         "at 2 loci, 3 at 1 locus\n"),
              std::string::npos)
        << r.out;
  }
  // Without --gl no likelihood file; without --pop-name the population is named after the file.
  // Without ##FORMAT and ##contig lines htslib declares the fields itself (PL as text, which
  // --gl refuses).
  writefile(dir.file("calls.vcf"), vcftext(kSamples, kRecords, false));
  RunResult r = runconvert(dir, {"--out=bare", "--gl", "calls.vcf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("calls.vcf, line 3, site chr1:100: the header does not declare PL as "
                       "numbers (add ##FORMAT=<ID=PL,Number=G,Type=Integer,"),
            std::string::npos)
      << r.err;
  // The same undeclared file converts once --gl is gone, since the calls alone do not need PL as
  // numbers.
  r = runconvert(dir, {"--out=plain", "--no-names", "calls.vcf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesin(dir.file("plain")),
            (std::vector<std::string>{"calls.alleles.tsv", "calls.txt"}));
  // The expected text is kCalls with each row cut at the two blanks before its sample name.
  // --no-names removes only these names; the line of loci stays.
  std::string unnamed;
  for (const std::string& line : testutil::lines(kCalls))
    unnamed += line.substr(0, line.find("  #")) + "\n";
  EXPECT_EQ(readfile(dir.file("plain/calls.txt")), unnamed + kLoci);
}

TEST(ConvertVcf, LikelihoodWordsArePlainDecimals) {
  // -10 GL from the float GL holds, in plain decimals of seven significant digits at most.
  TempDir dir;
  // The values are picked for their printed form: -0 must give 0 without a sign, -1e-9 must give
  // 0.00000001 and -12345678 must give 123456780, both without an exponent. The call of s3 is ./.
  // but its GL vector is present, and the likelihoods are written all the same.
  writefile(dir.file("gl.vcf"),
            vcftext(kSamples, {"chr1 5 . A G . . . GT:GL 0/0:-0,-0.000001,-12345678 "
                               "0/1:-1.234567,0,-0.3 ./.:-99.5,-0.25,0 1/1:-1e-9,-7,-0.0625"}));
  const RunResult r = runconvert(dir, {"--out=out", "--gl", "gl.vcf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readfile(dir.file("out/gl.gl")),
            "# varnow genotype likelihoods\n"
            "0,0.00001,123456780  # s1\n"
            "12.34567,0,3  # s2\n"
            "995,2.5,0  # s3\n"
            "0.00000001,70,0.625  # s4\n");
}

TEST(ConvertVcf, ConvertedCallsReadAndRun) {
  TempDir dir;
  writefile(dir.file("calls.vcf"), vcftext(kSamples, kRecords));
  ASSERT_EQ(runconvert(dir, {"--out=out", "calls.vcf"}).status, 0);
  // A very short run is enough, as only the exit status and the line on what was read are checked.
  // The count of 4 individuals shows that the line of loci is not read as a fifth one, and 3 of 16
  // agrees with the converter's own count.
  const RunResult r = testutil::run(VARNOW_BINARY,
                                    {"--d=out/calls.txt", "--varf", "--k=2", "--N=gamma(2,100)",
                                     "--T=2", "--burnin=5", "--reps=10", "--stem=run"},
                                    dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("read 4 individuals at 4 loci from out/calls.txt (3 of 16 genotypes "
                       "missing)"),
            std::string::npos)
      << r.out;
}

TEST(ConvertVcf, PopmapAssignsSamplesAndLeavesTheRestOut) {
  TempDir dir;
  writefile(dir.file("calls.vcf"), vcftext(kSamples, kRecords));
  // s2 is absent from the popmap and x9 from the VCF, and neither stops the run; each leads to a
  // notice. The population north has only x9, so it gets no files.
  writefile(dir.file("pops.txt"),
            "# sample population\n"
            "s3 east\n"
            "s4\twest side\n"  // a tab separates fields that hold blanks
            "\n"
            "x9 north\n"
            "s1\twest side\n");
  const RunResult r = runconvert(dir, {"--out=out", "--popmap=pops.txt", "calls.vcf"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The blank in "west side" becomes an underscore in the file names.
  EXPECT_EQ(filesin(dir.file("out")),
            (std::vector<std::string>{"east.alleles.tsv", "east.txt", "west_side.alleles.tsv",
                                      "west_side.txt"}));
  // Populations in popmap order, their individuals in VCF order; the loci are the same in both.
  EXPECT_EQ(readfile(dir.file("out/east.txt")), "?/? B/C ?/? A/B  # s3\n" + kLoci);
  EXPECT_EQ(readfile(dir.file("out/west_side.txt")),
            "A/B A/C A/A B/A  # s1\nA/A C/C A/A A/A  # s4\n" + kLoci);
  // Letters are given from the alleles of the site, not from those a population carries, so a
  // letter means the same allele in both files. East holds s3 alone, whose calls at chr1:100 and
  // chr1:300 are missing; these alleles are still listed, with count 0.
  EXPECT_EQ(readfile(dir.file("out/east.alleles.tsv")),
            "locus\tletter\tallele\tcount\n"
            "chr1:100\tA\tA\t0\nchr1:100\tB\tG\t0\n"
            "chr1:250\tA\tC\t0\nchr1:250\tB\tT\t1\nchr1:250\tC\tCA\t1\n"
            "chr1:300\tA\tG\t0\n"
            "chr2:50\tA\tT\t1\nchr2:50\tB\tA\t1\n");
  for (const char* notice :
       {"popmap pops.txt: 2 populations with samples in the file",
        "1 sample of the file not in the popmap, left out: s2",
        "1 sample of the popmap not in the file: x9",
        "populations of the popmap without a sample in the file: north",
        "population east: 1 individual, 4 loci, 2 of 4 locus genotypes missing (50.0%)",
        "  2 loci missing in every individual\n", "wrote out/west_side.txt and "})
    EXPECT_NE(r.out.find(notice), std::string::npos) << notice << "\n" << r.out;
}

namespace {

// A random VCF and what each filter keeps of it, evaluated directly from the calls drawn.
struct RandomVcf {
  struct Site {
    std::string chrom;
    long long pos;
    // REF is counted too: 1 is a site without ALT.
    int alleles;
    std::vector<std::array<int, 2>> calls;  // -1 missing
  };
  std::vector<Site> sites;
  int samples = 9;

  explicit RandomVcf(unsigned long seed) {
    // A fixed seed gives the same file on every run. The draws share one stream, so adding,
    // removing or moving one changes all the values drawn after it.
    rng r(seed);
    // chr3 has no ##contig line in the header that vcftext writes, so the file also covers a
    // contig that htslib has to add while reading.
    for (const char* chrom : {"chr1", "chr2", "chr3"}) {
      long long pos = 1;
      for (int i = 0; i < 60; ++i) {
        // A draw of 0 leaves the position as it was, which yields second records at one position.
        // Any other draw moves on by at least 1, so positions never go down within a contig, as
        // --thin requires.
        pos += static_cast<long long>(r.rint(5)) == 0 ? 0 : 1 + static_cast<long long>(r.rint(300));
        // Some sites get 27 alleles, one more than there are letters; the others get a small
        // number starting at 1, so sites with no ALT and with two ALT alleles occur as well.
        Site s{chrom, pos, r.rint(20) == 0 ? 27 : 1 + static_cast<int>(r.rint(3)), {}};
        const double missing = r.rint(3) == 0 ? 0.4 : 0.05;
        // The common allele may be an ALT, so a minor allele frequency that took REF for the major
        // allele would not match.
        const int common = static_cast<int>(r.rint(static_cast<unsigned long>(s.alleles)));
        const double rare = r() * 0.3;  // chance of another allele than the common one
        for (int k = 0; k < samples; ++k) {
          std::array<int, 2> g{};
          for (int& a : g)
            a = r() < rare ? static_cast<int>(r.rint(static_cast<unsigned long>(s.alleles)))
                           : common;
          // This makes a half-missing call, with either side missing. The next line may then blank
          // both sides, so it has to come second.
          if (r() < missing) g[r.rint(3) == 0 ? 1 : 0] = -1;
          if (r() < missing / 2) g = {-1, -1};
          s.calls.push_back(g);
        }
        sites.push_back(s);
      }
    }
  }

  std::string text() const {
    std::vector<std::string> names, records;
    for (int k = 0; k < samples; ++k)
      names.push_back("i" + std::to_string(k + 1));
    for (const Site& s : sites) {
      // The number after the letter keeps the ALT names of a site apart: allele 1 is B1 and allele
      // 5 is B5, though the letters repeat every four alleles. A site without ALT is written with
      // a dot.
      std::string alt;
      for (int a = 1; a < s.alleles; ++a)
        alt +=
            (a > 1 ? "," : "") + std::string(1, static_cast<char>('A' + a % 4)) + std::to_string(a);
      std::string rec =
          s.chrom + " " + std::to_string(s.pos) + " . N " + (alt.empty() ? "." : alt) + " . . . GT";
      for (const auto& g : s.calls) {
        rec += " ";
        for (int c = 0; c < 2; ++c)
          rec += (c ? "/" : "") + (g[c] < 0 ? std::string(".") : std::to_string(g[c]));
      }
      records.push_back(rec);
    }
    return vcftext(names, records);
  }
};

// Off is -1 for the two fractions because 0 is a real limit: --max-missing=0 keeps only sites
// without a missing call. The window can use 0 for off, since --thin starts from 1.
struct Filters {
  bool biallelic = false;
  double maxmissing = -1;  // negative: off
  double maf = -1;
  long long thin = 0;
};

// The index of the first reason to drop each site (-1: kept), straight from the definitions:
// more than 26 alleles, --biallelic, --max-missing, --maf, a position kept already, --thin.
std::vector<int> expectedreasons(const RandomVcf& v, const Filters& f) {
  std::vector<int> reason;
  // Both this set and the map below hold kept sites only, so a dropped record neither blocks a
  // later one at its position nor moves the thinning window.
  std::set<std::pair<std::string, long long>> kept;
  std::map<std::string, long long> last;
  for (const RandomVcf::Site& s : v.sites) {
    int missing = 0;
    std::vector<int> count(static_cast<size_t>(s.alleles), 0);
    for (const auto& g : s.calls) {
      // A half-missing call is missing as a whole: its known allele is not counted either.
      if (g[0] < 0 || g[1] < 0) {
        ++missing;
      } else {
        ++count[static_cast<size_t>(g[0])];
        ++count[static_cast<size_t>(g[1])];
      }
    }
    // Each full call gives two copies. The frequency is the share of all alleles but the
    // commonest: counts 10, 6 and 4 of 20 give 0.5. A site without any full call gets 0, which any
    // --maf above 0 drops.
    const int copies = 2 * (v.samples - missing);
    const double maf =
        copies == 0 ? 0 : 1.0 - *std::max_element(count.begin(), count.end()) / double(copies);
    int why = -1;
    // The order of the tests matters beyond kept or dropped: a site that fails several is counted
    // under the first, and the summary's counts are compared reason by reason.
    if (s.alleles > 26) {
      why = 0;
    } else if (f.biallelic && s.alleles != 2) {
      // This drops sites with one allele as well as those with three or more.
      why = 1;
    } else if (f.maxmissing >= 0 && missing > f.maxmissing * v.samples + 1e-9) {
      // The limit itself is still kept, and 1e-9 stops rounding from turning equality into a drop.
      // With 9 samples and 0.2 the limit is 1.8, so one missing call passes and two do not.
      why = 2;
    } else if (f.maf >= 0 && maf < f.maf - 1e-9) {
      why = 3;
    } else if (kept.count({s.chrom, s.pos}) > 0) {
      // Looking up the last position comes after the count test, because the index operator would
      // otherwise add the contig with position 0. The first kept site of a contig is thus never
      // thinned.
      why = 4;
    } else if (f.thin > 0 && last.count(s.chrom) > 0 && s.pos - last[s.chrom] < f.thin) {
      why = 5;
    }
    // With a window of 400 and sites at 100, 300 and 500, the site at 300 is dropped and the one
    // at 500 is kept, being exactly 400 from 100. Recording dropped sites too would lose 500.
    if (why < 0) {
      kept.insert({s.chrom, s.pos});
      last[s.chrom] = s.pos;
    }
    reason.push_back(why);
  }
  return reason;
}

}  // namespace

TEST(ConvertVcf, FiltersKeepWhatTheirDefinitionsKeep) {
  const RandomVcf v(20260);
  TempDir dir;
  writefile(dir.file("r.vcf"), v.text());
  // The options and the Filters value of a case must say the same, since one goes to the converter
  // and the other to expectedreasons.
  struct Case {
    std::vector<std::string> args;
    Filters f;
  } cases[] = {
      {{}, {}},
      {{"--biallelic"}, {true, -1, -1, 0}},
      {{"--max-missing=0.2"}, {false, 0.2, -1, 0}},
      {{"--max-missing=0"}, {false, 0, -1, 0}},
      {{"--maf=0.1"}, {false, -1, 0.1, 0}},
      {{"--thin=400"}, {false, -1, -1, 400}},
      {{"--thin=1"}, {false, -1, -1, 1}},
      {{"--biallelic", "--max-missing=0.3", "--maf=0.05", "--thin=250"}, {true, 0.3, 0.05, 250}},
  };
  // Indexed by the numbers expectedreasons gives, so the order here must follow the order of its
  // tests. Each text is only a part of the printed reason.
  static const char* const kReasons[] = {
      "more than 26 alleles",          "not two alleles",
      "without a full call",           "minor allele frequency below",
      "a second record at a position", "bases of the site"};
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args)
      name += a + " ";
    SCOPED_TRACE(name);
    fs::remove_all(dir.file("out"));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out=out", "r.vcf"});
    const RunResult r = runconvert(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int> reason = expectedreasons(v, c.f);
    // The loci of the allele map, in order, and the calls of the genotype file.
    std::vector<std::string> loci;
    std::string calls;
    for (size_t i = 0; i < v.sites.size(); ++i) {
      if (reason[i] >= 0) continue;
      loci.push_back(v.sites[i].chrom + ":" + std::to_string(v.sites[i].pos));
    }
    // The allele map has one row per allele, so runs of the same locus are folded into one. No
    // kept site is lost by this, because two records at one position are never both kept.
    std::vector<std::string> maploci;
    for (const std::string& line : testutil::lines(readfile(dir.file("out/r.alleles.tsv")))) {
      const std::string locus = line.substr(0, line.find('\t'));
      if (locus != "locus" && (maploci.empty() || maploci.back() != locus))
        maploci.push_back(locus);
    }
    EXPECT_EQ(maploci, loci);
    std::vector<std::string> rows = testutil::lines(readfile(dir.file("out/r.txt")));
    // The individuals, then the line naming the kept loci.
    ASSERT_EQ(rows.size(), static_cast<size_t>(v.samples) + 1);
    std::string named = "# loci:";
    for (const std::string& l : loci)
      named += " " + l;
    EXPECT_EQ(rows.back(), named);
    rows.pop_back();
    for (int k = 0; k < v.samples; ++k) {
      std::string expected;
      for (size_t i = 0; i < v.sites.size(); ++i) {
        if (reason[i] >= 0) continue;
        // The allele index added to A stays within the letters because sites of 27 alleles are
        // already skipped by their reason.
        const auto& g = v.sites[i].calls[static_cast<size_t>(k)];
        expected += expected.empty() ? "" : " ";
        expected += g[0] < 0 || g[1] < 0 ? std::string("?/?")
                                         : std::string{static_cast<char>('A' + g[0]), '/',
                                                       static_cast<char>('A' + g[1])};
      }
      EXPECT_EQ(rows[static_cast<size_t>(k)], expected + "  # i" + std::to_string(k + 1));
    }
    // The summary counts the drops by reason.
    for (int why = 0; why < 6; ++why) {
      // A reason that dropped nothing is not looked for in the summary.
      const long long n = std::count(reason.begin(), reason.end(), why);
      if (n == 0) continue;
      const std::string line = "    dropped " + std::to_string(n) + ": ";
      const size_t at = r.out.find(line);
      ASSERT_NE(at, std::string::npos) << kReasons[why] << "\n" << r.out;
      EXPECT_NE(r.out.substr(at, 120).find(kReasons[why]), std::string::npos) << r.out;
    }
    // Thinned: no two loci of a contig closer than the window.
    if (c.f.thin > 0) {
      // Positions ascend within a contig, so comparing neighbours covers every pair. This looks at
      // the limit itself and does not depend on expectedreasons.
      for (size_t i = 1; i < loci.size(); ++i) {
        const std::string a = loci[i - 1], b = loci[i];
        if (a.substr(0, a.find(':')) != b.substr(0, b.find(':'))) continue;
        EXPECT_GE(std::stoll(b.substr(b.find(':') + 1)) - std::stoll(a.substr(a.find(':') + 1)),
                  c.f.thin);
      }
    }
  }
}

TEST(ConvertVcf, FilterBoundariesAreInclusive) {
  // Eight samples: the site has 2 missing calls (a fraction 0.25) and, of its 12 alleles, 3 are G
  // (a minor allele frequency 0.25).
  TempDir dir;
  // The last call, ./0, is missing but has a known A. Were that A counted, the frequency would be
  // 3 of 13, about 0.23, and --maf=0.25 would drop the site.
  writefile(dir.file("b.vcf"), vcftext({"a", "b", "c", "d", "e", "f", "g", "h"},
                                       {"chr1 10 . A G . . . GT 0/0 0/1 0/1 0/1 0/0 0/0 ./. ./0"}));
  for (const auto& [option, kept] :
       std::vector<std::pair<std::string, bool>>{{"--max-missing=0.25", true},
                                                 {"--max-missing=0.2", false},
                                                 {"--maf=0.25", true},
                                                 {"--maf=0.26", false}}) {
    SCOPED_TRACE(option);
    fs::remove_all(dir.file("out"));
    const RunResult r = runconvert(dir, {option, "--out=out", "b.vcf"});
    // The file has a single record, so dropping it leaves nothing to write and the run must fail
    // instead of giving empty files.
    EXPECT_EQ(r.status, kept ? 0 : 1) << r.err;
    if (!kept) {
      EXPECT_NE(r.err.find("no site is left of 1 record; 1 with"), std::string::npos) << r.err;
    }
  }
}

TEST(ConvertVcf, RefusalsNameTheSiteAndTheSample) {
  const std::string ok = "chr1 100 . A G . . . GT:PL 0/1:25,0,30 1/1:60,9,0 ./.:. 0/0:0,12,90";
  struct Case {
    std::vector<std::string> records;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{ok, "chr1 200 . A G . . . GT 0/1 0 0/0 0/0"},
       {},
       "calls.vcf, line 9, site chr1:200, sample s2: the call 0 is haploid; varnow needs "
       "diploid calls"},
      {{"chr1 200 . A G . . . GT 0/1 0/0 0/1/1 0/0"},
       {},
       "site chr1:200, sample s3: the call 0/1/1 is polyploid (3 alleles)"},
      {{"chr1 200 . A G . . . GT 0/1 0/0 0/0 0|3"},
       {},
       "line 8, site chr1:200, sample s4: the call names allele 3, but the site has 2 alleles"},
      {{ok, "chr1 2x0 . A G . . . GT 0/1 0/0 0/0 0/0"},
       {},
       "calls.vcf, line 9, field 2 (POS): \"2x0\" is not a position in digits"},
      {{"chr1 200 . A G . . . GT 0/1 0/0 0/x 0/0"}, {}, "calls.vcf, line 8: htslib cannot read"},
      {{"chr1 200 . A G . . . GT 0/1 0/0 0/0"}, {}, "calls.vcf, line 8: htslib cannot read"},
      {{"chr1 200 . A G . . . GT:PL 0/1:1,0 0/0 0/0 0/0"},
       {"--gl"},
       "site chr1:200, sample s1: PL holds 2 values, but a diploid call at a site of 2 alleles "
       "has 3 genotypes"},
      {{"chr1 200 . A G,C . . . GT:PL 0/1:1,0,5 0/0 0/0 0/0"},
       {"--gl"},
       "sample s1: PL holds 3 values, but a diploid call at a site of 3 alleles has 6"},
      {{"chr1 200 . A G . . . GT:PL 0/1:1,-5,3 0/0 0/0 0/0"},
       {"--gl"},
       "sample s1: PL value 2 is -5: a phred-scaled likelihood is a number of at least 0"},
      {{"chr1 200 . A G . . . GT:PL 0/1 0/0:10,.,20 0/0 0/0"},
       {"--gl"},
       "sample s2: PL has 1 of its 3 values missing"},
      {{"chr1 200 . A G . . . GT:GL 0/1 0/0 0/0:-1,0.5,-2 0/0"},
       {"--gl"},
       "sample s3: GL value 2 is 0.5: a log10 likelihood is a number of at most 0"},
      {{ok, "chr1 50 . A G . . . GT 0/1 0/0 0/0 0/0"},
       {"--thin=10"},
       "calls.vcf, line 9: the site chr1:50 comes after chr1:100; --thin needs the sites of "
       "each contig in ascending order"},
      {{}, {}, "calls.vcf: the file holds no records"},
      {{"chr1 200 . A G . . . DP 1 2 3 4"}, {}, "calls.vcf: no record holds a GT field"},
      {{ok}, {"--maf=0.6"}, "the option --maf takes a number from 0 to 0.5, not \"0.6\""},
      {{ok}, {"--max-missing=-0.1"}, "--max-missing takes a number from 0 to 1"},
      {{ok}, {"--thin=0"}, "--thin takes a whole number of bases from 1, not \"0\""},
      {{ok}, {"--thin=1e3"}, "--thin takes a whole number of bases"},
      {{ok}, {"--alleles=numeric"}, "the option --alleles does not apply to VCF or BCF input"},
      {{ok}, {"--pool-rare"}, "the option --pool-rare does not apply to VCF"},
      {{ok}, {"--gl=yes"}, "the option --gl takes no value"},
      {{ok}, {"--popmap=absent.txt"}, "absent.txt: cannot open the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case has a folder of its own, so the check for an absent output folder cannot be
    // affected by another case.
    TempDir dir;
    writefile(dir.file("calls.vcf"), vcftext(kSamples, c.records));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out=out", "calls.vcf"});
    const RunResult r = runconvert(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("error: "), std::string::npos) << r.err;
    // A refusal must leave nothing behind, not even an empty folder, wherever in the input the
    // error lies.
    EXPECT_FALSE(fs::exists(dir.file("out")));
  }
}

TEST(ConvertVcf, RefusedFilesAndPopmaps) {
  TempDir dir;
  writefile(dir.file("calls.vcf"), vcftext(kSamples, kRecords));
  writefile(dir.file("nosamples.vcf"), vcftext({}, {"chr1 100 . A G . . ."}));
  const std::string text = vcftext(kSamples, kRecords);
  bgzip(text, dir.file("calls.vcf.gz"));
  // Cut at the end-of-file block: every record reads, so only the missing block tells.
  const std::string whole = readfile(dir.file("calls.vcf.gz"));
  // The end-of-file block of BGZF is 28 bytes long.
  writefile(dir.file("cut.vcf.gz"), whole.substr(0, whole.size() - 28));
  // Half the file ends inside the compressed data; the case below asks only that the message names
  // the file.
  writefile(dir.file("torn.vcf.gz"), whole.substr(0, whole.size() / 2));
  writefile(dir.file("pops.gen"), "t\nL1\nPop\na , 0101\n");
  writefile(dir.file("three.txt"), "s1 p1\ns2 p2 extra\n");
  writefile(dir.file("twice.txt"), "s1 p1\ns2 p2\ns1 p3\n");
  writefile(dir.file("others.txt"), "x1 p1\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"nosamples.vcf"}, "nosamples.vcf: the file holds no samples"},
      {{"cut.vcf.gz"}, "cut.vcf.gz: the compressed file lacks the end-of-file block"},
      {{"torn.vcf.gz"}, "torn.vcf.gz"},
      {{"--format=vcf", "pops.gen"}, "pops.gen: not a VCF or BCF file"},
      {{"--gl", "pops.gen"},
       "the option --gl applies to VCF and BCF input only, and pops.gen is not VCF or BCF"},
      {{"--popmap=three.txt", "calls.vcf"},
       "three.txt, line 2: expected two columns, the sample and its population, but the line "
       "holds 3 fields"},
      {{"--popmap=twice.txt", "calls.vcf"},
       "twice.txt, line 3, field 1: the sample s1 is listed already on line 1"},
      {{"--popmap=others.txt", "calls.vcf"},
       "others.txt: none of the 4 samples of calls.vcf is in the popmap (its first sample is "
       "s1)"},
      {{"--popmap=others.txt", "--pop-name=x", "calls.vcf"},
       "--pop-name names the one population of a file without --popmap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--out=out");
    const RunResult r = runconvert(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The cases share one folder that is not emptied between them, so an output folder made by any
    // case would fail all the later ones too.
    EXPECT_FALSE(fs::exists(dir.file("out")));
  }
}

TEST(ConvertVcf, GivenToVarnowAVcfIsNamedWithTheConverter) {
  TempDir dir;
  bgzip(vcftext(kSamples, kRecords), dir.file("calls.vcf.gz"));
  const RunResult r =
      testutil::run(VARNOW_BINARY, {"--d=calls.vcf.gz", "--varf", "--stem=run"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("looks like a VCF file, not a varnow genotype file"), std::string::npos)
      << r.err;
  // The refusal must also give the command to run, with the name of the file the user passed
  // already filled in.
  EXPECT_NE(r.err.find("varnow-convert --format=vcf --out=FOLDER calls.vcf.gz"), std::string::npos)
      << r.err;
}
