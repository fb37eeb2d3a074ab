// The built varnow program, run end to end: help, version, option errors, the options file and
// the first log message.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

using testutil::exists;
using testutil::readfile;
using testutil::run;
using testutil::TempDir;
using testutil::writefile;

// Regex source, not plain text: the dots and brackets of the version line are escaped. The part
// before " version" is left off because it differs by place, the program's path on standard output
// and "#" in the log. The day has a blank in front when it is a single digit, so the 5th must read
// " 5", and neither "5" nor "05" matches.
const char* const kVersionTail =
    " version 0\\.98  \\(compiled on (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "( [1-9]|[12][0-9]|3[01]) [0-9]{4} at ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\)\n";

// Compared as an exact tail of the log, so the blank line that ends it counts as much as the
// words.
const char* const kSanity =
    "Sanity check failed:\nExpected variable frequencies if no population frequencies file "
    "given.\nPlease read the manual to look for the options needed, or try varnow --help. "
    "Exiting\n\n";

// This notice goes to standard error but not into the log. The tests below rely on that when they
// take standard error to be this text followed by the log.
const char* const kNoDefaultInput =
    "Input file default.input not found.  Now trying command line options\n";

// The listing of the settings after the version line, with every setting at its default.
const char* const kDefaultListing =
    "N = positiveuniform\n"
    "T = 5\n"
    "bet = 20\n"
    "burnin = 100\n"
    "d = out.data\n"
    "freq = \n"
    "k = 5\n"
    "logN = false\n"
    "reps = 1000\n"
    "seed = 1\n"
    "self = uniform(0,1)\n"
    "startN = 0\n"
    "starts = 0\n"
    "stem = res\n"
    "tuneN = 10\n"
    "tunes = 0.2\n"
    "varf = false\n";

// The second argument list puts words in front of --help that are errors by themselves (--foo=1
// ends with status 1 in a test below). Help therefore has to win over them wherever it stands.
TEST(Cli, HelpPrintsTheOptionTableAndExitsZero) {
  TempDir dir;
  // The vector type is spelled out for both elements because the loop deduces an initializer_list
  // from them, which bare nested braces would not allow.
  for (const auto& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"-x", "--foo=1", "--help"}}) {
    // Both lists end in --help, so the number of words before it tells the two traces apart: 0 and
    // 2.
    SCOPED_TRACE(args.back() + " after " + std::to_string(args.size() - 1) + " words");
    const auto r = run(VARNOW_BINARY, args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match at the very start and nowhere else, which makes this a
    // "starts with" check. The table after --bet is open here; the searches below pick single
    // entries from it.
    EXPECT_EQ(r.out.rfind("Usage:\nfilename <positionOption1> <Other Options>\n\n"
                          "Options Used in tollick\n"
                          " positionOption1 (default.input) Positional Option 1: Input File\n"
                          "  --help                   produce help message \n"
                          "  --version                version number\n"
                          "  --N (positiveuniform)    Prior for N\n"
                          "  --T (5)                  Time population existed (generations)\n"
                          "  --bet (20)               gibbs steps between samples\n",
                          0),
              0u)
        << r.out;
    // The newline in front ties the entry to the start of a line. A setting whose default is empty
    // still shows its brackets, as "()".
    EXPECT_NE(r.out.find("\n  --freq ()                File name for frequency data\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\n  --startN (0)             starting value for N (0 for sample from "
                         "prior)\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\n  --varf (false)           Variable Frequency Data?\n"),
              std::string::npos);
    // The default stem is "res", so res.log is the file a run would leave if it opened its log
    // before answering --help.
    EXPECT_FALSE(exists(dir.file("res.log")));
  }
}

TEST(Cli, VersionPrintsOneLineWithTheInvocationNameAndExitsZero) {
  TempDir dir;
  const auto r = run(VARNOW_BINARY, {"--version"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // regex_match must cover the whole output, newline included, so a second line or a missing line
  // end fails. The line opens with the program's name exactly as the test called it.
  EXPECT_TRUE(std::regex_match(r.out, std::regex(std::string(VARNOW_BINARY) + kVersionTail)))
      << r.out;
  EXPECT_FALSE(exists(dir.file("res.log")));
}

TEST(Cli, OptionErrorsGoToStandardErrorWithStatusOneAndNoLog) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // The faulty option stands last in each list, because the loop uses args.back() as the trace.
  // Two cases set the stem to run1, which is why the loop looks for run1.log as well as res.log.
  const Case cases[] = {
      {{"--foo=1"}, "error: option --foo not found\n"},
      {{"--stem=run1", "--seed"},
       "error: option --seed: trying to switch an option that expects a value (write "
       "--seed=VALUE)\n"},
      // Values outside their domains are refused before the log is made.
      {{"--stem=run1", "--reps=-1"},
       "Input file default.input not found.  Now trying command line options\nerror: the setting "
       "\"reps\" is -1; it must be at least 0\n"},
      {{"-k=3"}, "error: Only using long style options\n-k=3 not recognised, exiting\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // A new folder per case, so a log left behind by one case cannot make the next one fail.
    TempDir dir;
    const auto r = run(VARNOW_BINARY, c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(dir.file("res.log")));
    EXPECT_FALSE(exists(dir.file("run1.log")));
  }
}

TEST(Cli, AnErrorInTheOptionsFileIsReportedLikeACommandLineError) {
  TempDir dir;
  writefile(dir.file("run.opts"), "seed = 3\nSeed = 4\n");
  const auto r = run(VARNOW_BINARY, {"run.opts"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: line 2 of run.opts: option Seed not found (--help lists them)\n");
  EXPECT_FALSE(exists(dir.file("res.log")));
}

// The log is taken apart from the front: the fixed head, the version line by pattern, then the
// listing and the sanity message as one exact text. A setting added to the program, or a changed
// default, has to be entered in kDefaultListing too.
TEST(Cli, DefaultsLogTheSettingsAndStopAtTheSanityCheck) {
  TempDir dir;
  const auto r = run(VARNOW_BINARY, {}, dir.path());
  EXPECT_EQ(r.status, 1);
  const std::string log = readfile(dir.file("res.log"));
  const std::string head = "Read options \n";
  // ASSERT instead of EXPECT, since the offsets worked out below mean nothing if the log does not
  // begin with the head.
  ASSERT_EQ(log.rfind(head, 0), 0u) << log;
  const std::string::size_type eol = log.find('\n', head.size());
  ASSERT_NE(eol, std::string::npos);
  // The +1 keeps the newline, which kVersionTail demands. The head is 14 characters long, so with
  // eol at 60 the piece has 47 characters, positions 14 to 60.
  const std::string version = log.substr(head.size(), eol + 1 - head.size());
  EXPECT_TRUE(std::regex_match(version, std::regex(std::string("#") + kVersionTail))) << version;
  EXPECT_EQ(log.substr(eol + 1), std::string(kDefaultListing) + kSanity);
  // Every log message is echoed to standard error, after the notice of the missing options file.
  EXPECT_EQ(r.err, kNoDefaultInput + log);
  EXPECT_EQ(r.out, "");
}

TEST(Cli, CommandLineOverridesTheOptionsFile) {
  TempDir dir;
  // Apart from the values, the file tries the syntax: a comment line, a comment after a value, a
  // switch given by its bare name, and one CRLF line end among plain ones.
  writefile(dir.file("run.opts"),
            "# settings of a test run\n"
            "seed = 7\n"
            "burnin = 3   # short\n"
            "stem = fromfile\n"
            "varf\r\n"
            "tunes = 0.5\n");
  // Options stand on both sides of the file name, so the command line has to win whether an option
  // comes before the file (seed, 9 over 7) or after it (tunes, 0.25 over 0.5).
  const auto r = run(VARNOW_BINARY, {"--seed=9", "run.opts", "--tunes=0.25"}, dir.path());
  EXPECT_EQ(r.err.find("Input file"), std::string::npos) << r.err;
  // The log's own name is part of the test: the stem is set in the file alone, so fromfile.log
  // exists only if that line took effect.
  const std::string log = readfile(dir.file("fromfile.log"));
  // The newlines around each line stop "seed = 9" from matching "seed = 90", and show that the
  // comment and blanks after "burnin = 3" were cut off. The reps line checks that a setting given
  // nowhere keeps its default.
  for (const char* line : {"\nseed = 9\n", "\nburnin = 3\n", "\nstem = fromfile\n",
                           "\nvarf = true\n", "\ntunes = 0.25\n", "\nreps = 1000\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " not in\n" << log;
  }
  EXPECT_FALSE(exists(dir.file("res.log")));
}

TEST(Cli, StemNamesTheLogAndAnOldLogIsOverwritten) {
  TempDir dir;
  writefile(dir.file("run1.log"), "an old log that is much longer than the new one will be\n");
  run(VARNOW_BINARY, {"--stem=run1"}, dir.path());
  const std::string log = readfile(dir.file("run1.log"));
  // The new text has to start at the first byte; a log opened for appending would still have the
  // old line in front.
  EXPECT_EQ(log.rfind("Read options \n#", 0), 0u) << log;
  EXPECT_NE(log.find("\nstem = run1\n"), std::string::npos);
  EXPECT_EQ(log.find("an old log"), std::string::npos);
  EXPECT_FALSE(exists(dir.file("res.log")));
}

// The default options file default.input may be absent: a notice, and the run goes on. A file the
// user names must be there and be a file; the run stops before it opens its log.
TEST(Cli, AMissingOptionsFileIsAnErrorUnlessItIsTheDefault) {
  {
    TempDir dir;
    const auto r = run(VARNOW_BINARY, {"--burnin=4"}, dir.path());
    // The log's first words right after the notice show that the run went on past the absent file.
    EXPECT_EQ(r.err.rfind(std::string(kNoDefaultInput) + "Read options \n", 0), 0u) << r.err;
    EXPECT_NE(readfile(dir.file("res.log")).find("\nburnin = 4\n"), std::string::npos);
    EXPECT_EQ(r.status, 1);  // the default settings stop at the sanity check
  }
  // Naming default.input on the command line takes away its special standing: its absence is then
  // an error like that of nosuch.opts. The exact comparison below also shows that the notice is
  // not printed in these cases.
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"nosuch.opts", "--burnin=4"},
       "error: cannot open the options file nosuch.opts: No such file or directory\n"},
      {{"--burnin=4", "default.input"},
       "error: cannot open the options file default.input: No such file or directory\n"},
      {{"folder"}, "error: the options file folder is a folder, not a file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    const auto r = run(VARNOW_BINARY, c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.says);
    EXPECT_FALSE(exists(dir.file("res.log")));
  }
}

}  // namespace

namespace {

// The settings listing of a log: the lines after the version line, up to the first line that is
// not "name = value".
std::string listing(const std::string& log) {
  // In a log the version line starts with "#", directly followed by the " version" of
  // kVersionTail. A log without that line gives an empty listing.
  const std::size_t start = log.find("# version");
  if (start == std::string::npos) return "";
  std::string out;
  std::size_t at = log.find('\n', start) + 1;
  for (;;) {
    const std::size_t end = log.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = log.substr(at, end - at);
    // The value may be empty, so "freq = " counts as a setting. The first line of another shape,
    // such as "Sanity check failed:", ends the listing.
    if (!std::regex_match(line, std::regex(R"([A-Za-z]+ = .*)"))) break;
    out += line + "\n";
    at = end + 1;
  }
  return out;
}

}  // namespace

// The listing a run writes into its log, given back as an options file, makes the same run: a
// switch listed as false, the frequency file listed as none and a prior with blanks all read back.
TEST(Cli, TheLoggedSettingsReadBackAsAnOptionsFile) {
  const std::vector<std::vector<std::string>> runs = {
      {"--varf", "--logN", "--tuneN=0.3", "--N=gamma(2, 20)"},
      // With "bet" given: without it the mixing sweep makes its own number of re-placements.
      {"--freq=freq.txt", "--mix", "--adapt", "--mixflipset=2", "--self=beta(2,3)", "--bet=10"},
  };
  for (const std::vector<std::string>& settings : runs) {
    // The trace reads settings[1], so every run in the table needs at least two settings.
    SCOPED_TRACE(settings.front() + " " + settings[1]);
    TempDir dir;
    writefile(dir.file("data.txt"), testutil::kSixIndividuals);
    writefile(dir.file("freq.txt"), testutil::kSixFrequencies);
    std::vector<std::string> args = {"--d=data.txt", "--burnin=5", "--reps=10",   "--T=2",
                                     "--k=2",        "--seed=9",   "--stem=first"};
    args.insert(args.end(), settings.begin(), settings.end());
    const auto first = run(VARNOW_BINARY, args, dir.path());
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string logged = listing(readfile(dir.file("first.log")));
    // This guards the steps below: an empty listing would make the second run one of pure
    // defaults, and the stem line is the one exchanged at the end.
    ASSERT_NE(logged.find("\nstem = first\n"), std::string::npos) << logged;
    writefile(dir.file("logged.opts"), logged);
    // Everything but the stem comes from the logged file. The stem on the command line overrides
    // the logged "stem = first", so the second run does not overwrite the files it is compared
    // with.
    const auto second = run(VARNOW_BINARY, {"logged.opts", "--stem=second"}, dir.path());
    ASSERT_EQ(second.status, 0) << second.err;
    // The empty leaf stands for the output file that is named by the stem alone.
    for (const char* leaf : {"", ".partition", ".MROA"}) {
      SCOPED_TRACE(leaf);
      EXPECT_EQ(readfile(dir.file(std::string("first") + leaf)),
                readfile(dir.file(std::string("second") + leaf)));
    }
    std::string again = listing(readfile(dir.file("second.log")));
    // The stem is the one setting that may differ, so it is put back before the comparison. 13 is
    // the length of "stem = second".
    again.replace(again.find("stem = second"), 13, "stem = first");
    EXPECT_EQ(again, logged);
  }
}
