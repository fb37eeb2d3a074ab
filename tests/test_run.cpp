// Whole runs of the built program on small files: the frequency choices, the output files, the
// final report, and reproducibility from the seed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "driver/runlog.h"
#include "support/testutil.h"

using testutil::lines;
using testutil::readfile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writefile;

namespace {

// Six individuals at three loci with nothing missing, which is where the expected "0 of 18
// genotypes missing" (6 x 3) comes from.
const char* const kData = testutil::kSixIndividuals;
const char* const kFreq = testutil::kSixFrequencies;

// The program is run from the temporary folder, so relative names such as data.txt and the output
// stem resolve inside it and can be read back with dir.file().
RunResult varnow(const TempDir& dir, std::vector<std::string> args) {
  return testutil::run(VARNOW_BINARY, args, dir.path());
}

std::vector<std::string> shortrun(std::vector<std::string> more) {
  std::vector<std::string> args = {"--d=data.txt", "--burnin=2", "--reps=4",       "--bet=2",
                                   "--T=3",        "--k=2",      "--N=gamma(2,20)"};
  // The extras must come last: the tests repeat settings already in the base list (reps, burnin,
  // T, k, N, d) and count on the later value winning, as when "--reps=0" follows "--reps=4".
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace

TEST(Run, ProgressBar) {
  struct Case {
    int steps;
    // Counting each label and each dot as one mark, a short bar has one mark more than its steps:
    // 10 steps give six labels and five dots, 3 give "0%", two dots and "100%", and 0 give "100%"
    // alone. At 47 steps the bar is no longer than at 20, with 21 marks.
    const char* bar;
  } cases[] = {{20, "go [0%...20%...40%...60%...80%...100%]\n"},
               {47, "go [0%...20%...40%...60%...80%...100%]\n"},
               {10, "go [0%.20%.40%.60%.80%.100%]\n"},
               {3, "go [0%..100%]\n"},
               {0, "go [100%]\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    std::ostringstream o;
    {
      // The block destroys the bar before the text is compared, so the line has to be complete
      // without a call to finish().
      progressBar pr(o, "go", c.steps);
      for (int i = 0; i < c.steps; ++i)
        pr.update(i);
    }
    EXPECT_EQ(o.str(), c.bar);
  }
  std::ostringstream o;
  progressBar pr(o, "a:", 0);
  // One bar object serves two phases: the first line must be closed, even with no steps taken,
  // before the second label starts on a line of its own.
  pr.restart("b:", 3);
  for (int i = 0; i < 3; ++i)
    pr.update(i);
  // Here the bar is still alive when the text is read, so finish() has to have completed the line
  // by itself.
  pr.finish();
  EXPECT_EQ(o.str(), "a: [100%]\nb: [0%..100%]\n");
}

TEST(Run, FixedFrequenciesWriteFourFilesInStep) {
  TempDir dir;
  writefile(dir.file("data.txt"), kData);
  writefile(dir.file("freq.txt"), kFreq);
  const RunResult r = varnow(dir, shortrun({"--freq=freq.txt"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> samples = lines(readfile(dir.file("res")));
  const std::vector<std::string> part = lines(readfile(dir.file("res.partition")));
  const std::vector<std::string> mroa = lines(readfile(dir.file("res.MROA")));
  // One line per recorded sweep in each file, from "--reps=4"; burn-in sweeps leave no line and
  // "--bet=2" does not lower the count. These are assertions because the loop below indexes all
  // three files together.
  ASSERT_EQ(samples.size(), 4u);
  ASSERT_EQ(part.size(), 4u);
  ASSERT_EQ(mroa.size(), 4u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::istringstream in(samples[i]);
    double lp, s, N;
    int trees;
    // The chained reads fail if one of the four columns is absent or not a number.
    ASSERT_TRUE(in >> lp >> s >> N >> trees) << samples[i];
    EXPECT_LT(lp, 0);
    EXPECT_GE(s, 0);
    EXPECT_LE(s, 1);
    // The tree partition names exactly `trees` groups among the six individuals.
    std::istringstream pin(part[i]);
    std::vector<int> groups;
    for (int g; pin >> g;)
      groups.push_back(g);
    // This also guarantees that the range is not empty before the result of max_element is
    // dereferenced.
    ASSERT_EQ(groups.size(), 6u);
    // Labels start at 1, so the largest one is the number of groups: "1 3 1 2 4 5" puts the first
    // and third individuals together and has five groups.
    EXPECT_EQ(*std::max_element(groups.begin(), groups.end()), trees);
  }
  const std::string log = readfile(dir.file("res.log"));
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(log.rfind("Read options \n# version 0.98", 0), 0u);
  // Each frequency is right-aligned in nine columns and followed by a space, so the spacing is
  // part of what is checked.
  EXPECT_NE(log.find("\npopulation frequencies\n"
                     "-----------------------------------------------------\n"
                     "      0.5       0.5 \n"),
            std::string::npos);
  EXPECT_NE(log.find("\n\nTime taken "), std::string::npos);
  EXPECT_NE(log.find(" seconds on a unknown processor\n"), std::string::npos);
  // The 2 in "add/remove 2" is the value of "--k=2".
  EXPECT_NE(log.find("success rate for updates \n  add/remove 2: "), std::string::npos);
  // With fixed frequencies there is no frequency update to report; the variable case below expects
  // this entry.
  EXPECT_EQ(log.find("popfreq"), std::string::npos);
  // The log is echoed to standard error; what was read and the progress bars go to standard
  // output.
  EXPECT_NE(r.err.find("success rate for updates"), std::string::npos);
  // All of standard output is compared, so one extra line would fail. Two burn-in sweeps give
  // three marks in the bar and four recorded sweeps give five.
  EXPECT_EQ(r.out,
            "read 6 individuals at 3 loci from data.txt (0 of 18 genotypes missing)\n"
            "        Burning In:  [0%.100%]\n"
            "Collecting Samples:  [0%...100%]\n");
}

TEST(Run, VariableFrequencies) {
  TempDir dir;
  writefile(dir.file("data.txt"), kData);
  // From the sample with one extra allele per locus.
  {
    const RunResult r = varnow(dir, shortrun({"--varf", "--stem=fromdata"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = readfile(dir.file("fromdata.log"));
    // The leading "-\n" ties the match to the rule under the heading, so these are the first two
    // loci. Each starts with equal shares: two alleles plus the extra one give 1/3 each, three
    // plus one give 1/4 each.
    EXPECT_NE(
        log.find("-\n 0.333333  0.333333  0.333333 \n     0.25      0.25      0.25      0.25 \n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("  popfreq: "), std::string::npos);
  }
  // From reference genotypes plus the sample, without the extra allele.
  {
    // The reference A/A adds nothing new at the first locus, leaving two alleles at 0.5, while D/D
    // brings a fourth allele to the second, giving 0.25 each.
    writefile(dir.file("ref.txt"), "A/A D/D A/A\n");
    const RunResult r = varnow(dir, shortrun({"--varf", "--freq=ref.txt", "--stem=fromref"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = readfile(dir.file("fromref.log"));
    EXPECT_NE(log.find("-\n      0.5       0.5 \n     0.25      0.25      0.25      0.25 \n"),
              std::string::npos)
        << log;
  }
  // A frequency-format file is not reference genotypes.
  {
    writefile(dir.file("freq.txt"), kFreq);
    // With "--varf" the file given by "--freq" is read as genotypes, so the same file that works
    // for fixed frequencies must be refused here.
    const RunResult r = varnow(dir, shortrun({"--varf", "--freq=freq.txt", "--stem=wrong"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error: reference genotype file freq.txt"), std::string::npos) << r.err;
  }
}

TEST(Run, SameSeedSameFilesOtherSeedOtherFiles) {
  TempDir dir;
  writefile(dir.file("data.txt"), kData);
  writefile(dir.file("freq.txt"), kFreq);
  for (const char* stem : {"a", "b"}) {
    ASSERT_EQ(varnow(dir, shortrun({"--freq=freq.txt", "--seed=42", std::string("--stem=") + stem}))
                  .status,
              0);
  }
  ASSERT_EQ(varnow(dir, shortrun({"--freq=freq.txt", "--seed=43", "--stem=c"})).status, 0);
  // The log is left out of the comparison because it holds the time taken, which varies between
  // equal runs.
  for (const char* leaf : {"", ".partition", ".MROA"}) {
    SCOPED_TRACE(leaf);
    EXPECT_EQ(readfile(dir.file(std::string("a") + leaf)),
              readfile(dir.file(std::string("b") + leaf)));
  }
  // Without this check the test would also pass if the seed were ignored.
  EXPECT_NE(readfile(dir.file("a")), readfile(dir.file("c")));
}

TEST(Run, ZeroSweeps) {
  TempDir dir;
  writefile(dir.file("data.txt"), kData);
  writefile(dir.file("freq.txt"), kFreq);
  const RunResult r =
      varnow(dir, shortrun({"--freq=freq.txt", "--reps=0", "--burnin=0", "--bet=0"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readfile(dir.file("res")), "");
  EXPECT_EQ(readfile(dir.file("res.partition")), "");
  EXPECT_EQ(readfile(dir.file("res.MROA")), "");
  // The final report is still written when no update was ever tried.
  EXPECT_NE(readfile(dir.file("res.log")).find("success rate for updates"), std::string::npos);
  EXPECT_EQ(r.out,
            "read 6 individuals at 3 loci from data.txt (0 of 18 genotypes missing)\n"
            "        Burning In:  [100%]\nCollecting Samples:  [100%]\n");
}

TEST(Run, SetUpRefusals) {
  // Each case: extra settings, files to write, and a fragment of the expected message.
  struct Case {
    // Added after the base settings, so each case spoils one thing in a run that otherwise works;
    // "--d=absent.txt", for example, replaces the data file named there.
    std::vector<std::string> args;
    // The faulty samples differ in where they break: an unlisted allele, also when its partner is
    // missing ("?/E"); two lines that agree with each other but not with the three loci of the
    // frequencies; and a second line shorter than the first.
    const char* data;
    const char* message;
  } cases[] = {
      {{"--freq=nothere.txt"}, kData, " Error, frequency file nothere.txt not found, Exiting\n"},
      {{"--freq=freq.txt", "--self=Weibull(1,2)"},
       kData,
       "error: Weibull not known as a distribution name in ctsdistributionparse\n"},
      {{"--freq=freq.txt", "--d=absent.txt"},
       kData,
       "error: cannot open the genotype file absent.txt"},
      {{"--freq=freq.txt", "--T=0"}, kData, "error: the setting \"T\" is 0"},
      {{"--freq=freq.txt", "--T=17"}, kData, "error: the setting \"T\" is 17"},
      {{"--freq=freq.txt", "--k=7"}, kData, "error: the setting \"k\" is 7"},
      {{"--freq=freq.txt", "--k=-1"}, kData, "error: the setting \"k\" is -1"},
      {{"--freq=freq.txt"}, "A/B C/C A/A\nA/E C/C A/A\n", "locus 1: allele E is not among"},
      {{"--freq=freq.txt"}, "A/B C/C A/A\n?/E C/C A/A\n", "locus 1: allele E is not among"},
      {{"--freq=freq.txt"}, "A/B C/C\nA/B C/C\n", "have 2 loci but the frequencies have 3"},
      {{"--freq=freq.txt"},
       "A/B C/C A/A\nA/B C/C\n",
       "line 2 has 2 loci where the first line has 3"},
      {{"--freq=freq.txt", "--starts=1.5"}, kData, "error: the setting \"starts\" is 1.5"},
      {{"--freq=freq.txt", "--stem=afile/run"}, kData, "error: cannot make the folder afile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new folder for each case keeps the output of one from being taken for that of another.
    TempDir dir;
    writefile(dir.file("data.txt"), c.data);
    writefile(dir.file("freq.txt"), kFreq);
    // Needed by the "afile/run" stem, whose folder cannot be made because a plain file has its
    // name.
    writefile(dir.file("afile"), "a file where a folder is wanted\n");
    const RunResult r = varnow(dir, shortrun(c.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Nothing that looks like a finished run.
    EXPECT_EQ(readfile(dir.file("res.log")).find("success rate"), std::string::npos);
    // The log is searched only for the final report, but the samples file must hold nothing at
    // all.
    EXPECT_EQ(readfile(dir.file("res")), "");
  }
}

TEST(Run, ManyLoci) {
  // 32 and 200 loci: the founder probability has no limit on the number of loci.
  for (int loci : {32, 200}) {
    SCOPED_TRACE(loci);
    TempDir dir;
    std::string data, freq;
    for (int i = 0; i < 8; ++i) {
      for (int l = 0; l < loci; ++l) {
        // Both alleles cycle through A, B and C, matching the three frequencies per locus:
        // individual 2 at locus 1 gets (14 + 1) % 3 = 0 and (2 + 5) % 3 = 1, so "A/B". The first
        // letter is made a std::string because a char plus "/" would be pointer arithmetic.
        data += std::string(1, static_cast<char>('A' + (i * 7 + l) % 3)) + "/" +
                static_cast<char>('A' + (i + l * 5) % 3) + (l + 1 < loci ? " " : "\n");
      }
    }
    for (int l = 0; l < loci; ++l)
      freq += "0.3 0.3 0.4\n";
    writefile(dir.file("data.txt"), data);
    writefile(dir.file("freq.txt"), freq);
    const RunResult r = varnow(dir, shortrun({"--freq=freq.txt", "--k=3"}));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& line : lines(readfile(dir.file("res")))) {
      std::istringstream in(line);
      double lp;
      ASSERT_TRUE(in >> lp);
      // A product of this many small probabilities can underflow to zero, whose logarithm is minus
      // infinity; this catches it.
      EXPECT_TRUE(std::isfinite(lp)) << line;
      // The bound grows with the data: below -32 for 32 loci and below -200 for 200.
      EXPECT_LT(lp, -loci * 1.0);
    }
  }
}

// With "adapt" the log lists the steps tuned during burn-in: those of parameters a constant prior
// fixes move nothing and are left out.
TEST(Run, AdaptLogsTheStepsOfFreeParametersOnly) {
  struct Case {
    std::vector<std::string> args;
    // Fragments looked for in the two step lines. Those that include the heading also fix which
    // step comes first, so nothing may be listed before it.
    std::vector<std::string> listed, absent;
  } cases[] = {
      {{}, {"step of s (tunes) ", "step of N (tuneN) "}, {}},
      {{"--self=0.3"}, {"steps of the recorded sweeps: step of N (tuneN) "}, {"step of s"}},
      {{"--N=constant(30)"}, {"steps of the recorded sweeps: step of s (tunes) "}, {"step of N"}},
      {{"--self=0.3", "--N=constant(30)"},
       {"steps at the end of burn-in: none (the parameters they would move are fixed)\n"},
       {"step of"}},
      {{"--mix", "--mixmarginal=0"}, {"step of s ", "step of log N ", "step of s with"}, {}},
      {{"--mix", "--mixmarginal=0", "--self=0.3"},
       {"steps of the recorded sweeps: step of log N "},
       {"step of s"}},
      {{"--mix", "--N=constant(30)"},
       {"steps of the recorded sweeps: step of s ", "step of s with the statuses"},
       {"log N"}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args)
      trace += a + " ";
    SCOPED_TRACE(trace);
    TempDir dir;
    writefile(dir.file("data.txt"), kData);
    writefile(dir.file("freq.txt"), kFreq);
    std::vector<std::string> args = {"--freq=freq.txt", "--adapt", "--burnin=20"};
    // The case's own settings go last so that "--N=constant(30)" overrides the gamma prior of the
    // base list.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = varnow(dir, shortrun(args));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string steps;  // the two lines that list the steps
    for (const std::string& line : testutil::lines(readfile(dir.file("res.log"))))
      if (line.rfind("steps ", 0) == 0) steps += line + "\n";
    for (const std::string& s : c.listed)
      EXPECT_NE(steps.find(s), std::string::npos) << s << " not in\n" << steps;
    // "step of" does not match the heading "steps of the recorded sweeps", because of the s, so it
    // can show that no step at all is listed.
    for (const std::string& s : c.absent)
      EXPECT_EQ(steps.find(s), std::string::npos) << s << " in\n" << steps;
  }
}

// A genotype file that takes long to read (here a pipe that pauses) says how far the reading is,
// on standard output; the file ends in a short line, so the run stops after reading it.
TEST(Run, ALongReadingSaysHowFarItIs) {
  TempDir dir;
  writefile(dir.file("freq.txt"), kFreq);
  // Shell text for one batch of 65536 equal lines. The name hides testutil::lines in this test,
  // hence the qualified call further down.
  const std::string lines = "yes 'A/B C/C A/A' | head -n 65536";
  const std::string command = "cd " + testutil::shellquote(dir.path()) + " && { " + lines +
                              "; sleep 2.5; " + lines + "; echo 'A/B C/C'; } | " +
                              testutil::shellquote(VARNOW_BINARY) +
                              " --d=/dev/stdin --freq=freq.txt >out 2>err";
  // The result is a wait status that has to be decoded; a pipeline's exit status is that of its
  // last command, here the program under test.
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string out = readfile(dir.file("out"));
  EXPECT_NE(out.find("reading the genotype file /dev/stdin: 131072 lines so far\n"),
            std::string::npos)
      << out;
  // The run stops before it can report what it read or draw a bar, so only progress lines may
  // appear.
  for (const std::string& line : testutil::lines(out))
    EXPECT_EQ(line.rfind("reading the genotype file /dev/stdin: ", 0), 0u) << line;
  EXPECT_NE(readfile(dir.file("err")).find("line 131073 has 2 loci where the first line has 3"),
            std::string::npos);
}
