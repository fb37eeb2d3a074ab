// Bad inputs run end to end through the built programs, one row per case: the genotype file, the
// frequency file, the options file and the command line, the priors, and varnow-convert's formats.
// Every row: the expected status (1 with a message naming the file or setting and what is wrong,
// unless the reading rules fix another outcome), no crash, no sanitizer report, and no output that
// looks like a finished run unless the row is a run the rules let finish.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/testutil.h"

using testutil::filesin;
using testutil::lines;
using testutil::readfile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writefile;

namespace fs = std::filesystem;

namespace {

// Both strings are built from pointers that testutil.cpp initialises with constants, so the
// pointers are set before these constructors run, whatever the link order. Rows that quote "the
// number of individuals, 6" or "3 loci" in an expected message count on this data set having six
// lines of three words.
const std::string kData = testutil::kSixIndividuals;
// Loci 1, 2 and 3 have two, three and two frequencies, and a letter stands for a position in its
// line: C at locus 2 is the third value, 0.4. The row expecting allele E to be "not among the 2"
// at locus 1 depends on these counts.
const std::string kFreq = testutil::kSixFrequencies;

// This is 10485760 bytes. Several expected messages contain counts worked out from it, such as
// 2621441 loci, 5242882 alleles and 2621444 fields, so a change here has to be carried into those
// rows.
const std::size_t kTenMB = 10u << 20;

// text with its line feeds as carriage returns: the line ends of old Mac files.
std::string cronly(const std::string& text) {
  // Works on a copy and swaps one byte for another, so the text keeps its length and its number of
  // lines, and the result can be compared with a run on the unchanged text.
  std::string out = text;
  for (char& c : out)
    if (c == '\n') c = '\r';
  return out;
}

// Puts a carriage return in front of each line feed. The text passed in should have bare line
// feeds: one that already ends its lines in CRLF would come out with two carriage returns per
// line.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// text as UTF-16 (little-endian) without a byte-order mark.
std::string utf16(const std::string& text) {
  // Following each byte with a zero byte gives UTF-16 for ASCII text only, which is what the rows
  // pass in. "0.5" becomes six bytes, three of them zero. Rows that want a byte-order mark put
  // \xff\xfe in front of the result themselves.
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

// Joins whole copies of piece until the text is at least the wanted size, so a word or line is not
// cut at the end. piece must not be empty, because the loop ends by the text growing. A 12-byte
// genotype line asked for 12 * 1000001 bytes comes out as exactly 1000001 lines, one more than the
// reader's bound.
std::string repeated(const std::string& piece, std::size_t bytes) {
  std::string out;
  // The last copy can pass the wanted size by at most one byte less than a piece, so this
  // reservation covers the whole result and the 10 MB texts are built without being moved as they
  // grow.
  out.reserve(bytes + piece.size());
  // Rounding up shows when the size is no multiple of the piece: 2097152 bytes of a 12-byte
  // comment line take 174763 copies, 2097156 bytes in all.
  while (out.size() < bytes)
    out += piece;
  return out;
}

// The short run every varnow row starts from; later words override earlier ones.
std::vector<std::string> run(std::vector<std::string> more, bool withfreq = true) {
  // Small settings keep a row quick, and two of them are relied on further down: reps=4 is why a
  // compared samples file must have four lines, and no stem is given, so the outputs are looked
  // for under varnow's default name res. This function only builds words; the program is started
  // by testutil::run, which is why that name is written out in full and not brought in by a using
  // line.
  std::vector<std::string> args = {"--d=data.txt", "--burnin=2", "--reps=4",       "--bet=2",
                                   "--T=3",        "--k=2",      "--N=gamma(2,20)"};
  // Rows that let the frequencies vary without reference genotypes pass false, since --varf
  // together with --freq makes varnow read that file as genotypes, and kFreq holds none.
  if (withfreq) args.push_back("--freq=freq.txt");
  // The row's words go last, after --freq as well, so that a row can replace any default:
  // run({"--d=crlf.txt"}) holds --d twice and the second one counts. An options file name among
  // them stands here too, as in run({"run.opts"}).
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Decides more than the binary: varnow rows get kData and kFreq in their folder and are checked
// through the files of their stem, while convert rows start without input files and are checked
// through the folder out.
enum class Program { varnow, convert };

using Files = std::vector<std::pair<std::string, std::string>>;

// One row of the table: what to put in the folder, what to run there and what to expect of it. It
// is an aggregate filled by position in the builders below, so the order of the members matters;
// links and stdout_to come last with defaults so that those builders can leave them out, and
// linked and stdoutfull set them afterwards.
struct Case {
  const char* what;
  Program program;
  // A name may contain a folder, which the test makes first. A row that needs a folder where a
  // file is expected asks for a file inside it: "sub/keep" makes sub a folder, and
  // "res.partition/keep" blocks the partition file.
  Files files;                      // written into the run's folder (varnow: over kData, kFreq)
  // These are passed on word by word, quoted, so a blank stays inside its word: "--stem=a b"
  // reaches the program as one argument. File names in them are relative to the run's folder,
  // which is the working folder of the program.
  std::vector<std::string> args;    // the command line
  // The rows use 0 and 1. A value of 128 or more could not be expected here, because the test
  // takes such a status for a crash.
  int status;                       // expected exit status
  // Each fragment must occur somewhere in standard error, in no set order, and an empty list asks
  // nothing of the text. A fragment that begins with "error: " or ends in a line feed also pins
  // where the message starts or stops, so added or lost words at that end are noticed.
  std::vector<std::string> says;    // fragments of standard error
  // The reference run happens in the same folder and must keep its files apart: --stem=ref for
  // varnow, --out=ref for the converter, the names the comparison reads. Left empty, the row has
  // no comparison. A row that changes the seed has to give the reference the same seed, or the
  // samples would differ for that reason alone.
  std::vector<std::string> sameas;  // when given: a run with these arguments writes the same files
  // Used to find the output files afterwards; it does not reach the command line by itself. A row
  // that should finish under another name therefore says it twice, as in run({"--stem=a b"}) with
  // "a b" here. Converter rows leave it empty.
  std::string stem = "res";         // varnow's output stem
  // A relative target is resolved from the link's own folder, so {"samples", "data.txt"} points at
  // the run's genotype file. Links are made after the files, and their names are not counted among
  // the inputs.
  Files links = {};                 // symbolic links made in the run's folder: name, target
  // Empty means that testutil::run captures standard output in a temporary file. The reference run
  // of sameas is not given this setting.
  std::string stdout_to = "";       // where standard output goes, such as /dev/full
};

// The case with these links made in its folder before the run.
Case linked(Case c, Files links) {
  // The row arrives by value, so the builder's result can be changed and handed on. The list
  // replaces what was there instead of adding to it, so a row with several links needs them in one
  // call.
  c.links = std::move(links);
  return c;
}

// The case with standard output going to a full device.
Case stdoutfull(Case c) {
  // /dev/full accepts being opened and fails each write with "No space left on device", so the
  // program can notice the trouble only by checking its writes. The rows expect exactly that
  // reason in the message.
  c.stdout_to = "/dev/full";
  return c;
}

// Builds a varnow row. files holds what differs from the default data.txt and freq.txt: a file of
// one of these names replaces the default, and another name is added next to them, to be named in
// args. That is why many rows pass an empty list here and change the command line alone.
Case varnow(const char* what, Files files, std::vector<std::string> args, int status,
            std::vector<std::string> says, std::vector<std::string> sameas = {},
            std::string stem = "res") {
  // The last two members, links and stdout_to, are not listed and take their default initialisers,
  // so a plain row has no links and its standard output is captured.
  return Case{what,   Program::varnow, std::move(files),  std::move(args),
              status, std::move(says), std::move(sameas), std::move(stem)};
}

// Builds a converter row around one input, in.txt, with its output in the folder out. When lftext
// is given, the same conversion of that text serves as the reference, which is how the CRLF rows
// require the same output as their LF twins. Without it the row checks status, message and whether
// out holds files.
Case convert(const char* what, std::string text, std::vector<std::string> args, int status,
             std::vector<std::string> says, std::string lftext = "") {
  // The two fixed words go to the front, so their places are known: index 0 is the output folder
  // and index 1 the input, and the row's options, such as --format=structure, follow from index 2.
  args.insert(args.begin(), {"--out=out", "in.txt"});
  std::vector<std::string> sameas;
  Files files = {{"in.txt", std::move(text)}};
  // An empty text stands for no reference run, so a reference on an empty input cannot be asked
  // for through this function.
  if (!lftext.empty()) {
    // The reference input keeps the file name in.txt in a folder of its own. The two runs then
    // differ in the folders and in the text, and a name taken from the input file would be the
    // same in both outputs.
    files.push_back({"lf/in.txt", std::move(lftext)});
    // Has to be copied while args still holds its words, since args is moved into the row at the
    // end. For the PHASE row args is {"--out=out", "in.txt"} and the reference becomes
    // {"--out=ref", "lf/in.txt"}.
    sameas = args;
    sameas[0] = "--out=ref";
    sameas[1] = "lf/in.txt";
  }
  // The stem stays empty because the converter's outputs are found in the folders out and ref and
  // not under a stem.
  return Case{what,   Program::convert, std::move(files),  std::move(args),
              status, std::move(says),  std::move(sameas), ""};
}

// A converter case on input files of its own with exactly these arguments.
Case convertfiles(const char* what, Files files, std::vector<std::string> args, int status,
                  std::vector<std::string> says) {
  // Nothing is added to args, so a row can leave --out away and have the output land beside the
  // input, which is what the rows about overwriting an input need. The test looks for the results
  // of a successful conversion in out, so a row with status 0 built here would have to pass
  // --out=out itself.
  return Case{
      what, Program::convert, std::move(files), std::move(args), status, std::move(says), {}, ""};
}

const char* kGenepop =
    "two populations\nL1, L2\nPop\na , 0101 0203\nb , 0102 0303\nPop\nc , 0202 0101\n";
// One line per individual: name, population, then two columns for each of two loci, six columns in
// all. The conversion rows for this layout pass --format=structure, whereas the CRLF rows of the
// other formats leave the converter to recognise the file.
const char* kStructure = "a p 1 2 3 3\nb p 1 1 3 4\nc q 2 2 4 4\n";
// Two individuals, two loci and a line with one letter per locus come before the data. Each data
// line then needs a name and 2 x 2 = 4 alleles, the number quoted by the row that is cut short.
const char* kPhase = "2\n2\nMM\na 1 2 3 3\nb 1 1 3 4\n";
// Tabs separate the fields and a header names them: four fields per line with the population in
// the second. The 10 MB row appends a line of 4 + 2621440 fields to it and expects the count
// 2621444 in the message.
const char* kTable = "ind\tpop\tL1\tL2\na\tp\t1/2\t3/3\nb\tp\t1/1\t3/4\n";
// The same individuals as in kTable without the population column, for use with --pop-col=0. The
// converter then names the population after the input file, so mydata.txt would be written over
// itself when no --out is given.
const char* kNoPopTable = "ind\tL1\tL2\na\t1/2\t3/3\nb\t1/1\t3/4\n";

// Builds the long and odd texts first, since several rows share them, then returns the table. The
// rows stand in groups: genotype file, frequency file, numeric alleles, options, clashes of
// outputs with inputs, write failures, priors, null alleles and the converter. Many come in pairs
// on the two sides of a limit, so that a bound moved in either direction makes one of the two
// fail.
std::vector<Case> cases() {
  // Each " A/B" is four bytes, so this is 2621440 words. Put straight after a first "A/B" it makes
  // the line of 2621441 loci that one row expects to be reported; after three loci the same words
  // are surplus and are passed over.
  const std::string tenMBofWords = repeated(" A/B", kTenMB);
  // Built from a count and a character because a literal "\0" would be taken as an empty C string
  // and the byte would be lost. Joined to other strings it keeps its place, as the string knows
  // its length.
  const std::string nul(1, '\0');
  // Starting from "1" and adding zeros keeps the sum of the line at one however many alleles it
  // has, so the number of alleles is the reason a row is accepted or refused.
  std::string alleles256 = "1", alleles257 = "1";
  for (int i = 1; i < 256; ++i)
    alleles256 += " 0";
  // One zero more than the 256 values that the loop has built, which puts it just past the limit
  // of 256 alleles at a locus.
  alleles257 = alleles256 + " 0";
  // A numeric locus of 256 sizes, and with variable frequencies one unseen allele more.
  std::string sizes256;
  // Steps by two because a line uses two sizes: 1/2, 3/4 and so on to 255/256, which is 128
  // individuals carrying 256 different sizes at locus 1. Loci 2 and 3 hold a single allele each,
  // so locus 1 is the one that the rows' messages are about.
  for (int a = 1; a <= 256; a += 2)
    sizes256 += std::to_string(a) + "/" + std::to_string(a + 1) + " 1/1 2/2\n";
  // Three individuals with sizes 172 and 180 at locus 1, 1 and 3 at locus 2, and 2 at locus 3. The
  // 0 in 2/0 needs no frequency: rows pair this text with a third frequency line of 2:1 alone and
  // expect it to run. The name has a k like the constants above, but it is local to this function.
  const std::string kNumeric = "172/180 1/1 2/2\n180/180 1/3 2/2\n172/172 3/3 2/0\n";
  // To add a row, choose its builder, put the broken input in files or args and quote enough of
  // the message to name the file or setting and the complaint. The rest of the input should be
  // good, so that the message can have one cause. Where a limit is tested, add the nearest
  // accepted value too: a locus summing to 1.00000001 runs and one summing to 1.00000002 is
  // refused; 256 alleles run and 257 do not. Rows that must read like a plain one give that plain
  // run as reference.
  return {
      // The genotype file.
      varnow("genotype file empty", {{"data.txt", ""}}, run({}), 1,
             {"the genotype file data.txt holds no individuals"}),
      varnow("genotype file of binary bytes", {{"data.txt", "\x01\x02\xfe\xff\x7f\n\x03\n"}},
             run({}), 1, {"genotype file data.txt: line 1, locus 1", "the byte 0x01"}),
      varnow("binary bytes after the first line", {{"data.txt", "A/B C/C A/A\n\xff\xfe\x01\n"}},
             run({}), 1, {"genotype file data.txt: line 2, locus 1", "the byte 0xff"}),
      varnow("a NUL byte where a word begins",
             {{"data.txt", "A/B C/C A/A\nA/B " + nul + "/C A/A\n"}}, run({}), 1,
             {"genotype file data.txt: line 2, locus 2", "the byte 0x00"}),
      varnow("a NUL byte as an allele", {{"data.txt", "A/B C/C A/" + nul + "\n" + kData}}, run({}),
             1, {"genotype file data.txt", "locus 3: allele (the byte 0x00) is not among"}),
      varnow("a line with fewer loci", {{"data.txt", "A/B C/C A/A\nA/B C/C\n"}}, run({}), 1,
             {"genotype file data.txt: line 2 has 2 loci where the first line has 3"}),
      varnow("a word of two characters", {{"data.txt", "A/B C/C A/A\nA/B C/ A/A\n"}}, run({}), 1,
             {"genotype file data.txt: line 2, locus 2", "\"C/\" has fewer than three"}),
      varnow("a word of one character", {{"data.txt", "A/B C/C A\n" + kData}}, run({}), 1,
             {"genotype file data.txt: line 1, locus 3", "\"A\" has fewer than three"}),
      varnow("an allele beyond the frequencies", {{"data.txt", "A/B C/C A/A\nA/E C/C A/A\n"}},
             run({}), 1,
             {"genotype file data.txt: individual 2 (line 2), locus 1: allele E is not among the 2",
              "frequency file freq.txt"}),
      varnow("lower-case alleles", {{"data.txt", "a/b C/C A/A\n" + kData}}, run({}), 1,
             {"genotype file data.txt", "locus 1: allele a is not among"}),
      // A word of two numbers is of the numeric form, which a letter file cannot mix with.
      varnow("digits as alleles", {{"data.txt", "A/B 1/2 A/A\n" + kData}}, run({}), 1,
             {"genotype file data.txt: line 1, locus 2: the locus genotype \"1/2\" has numeric "
              "alleles, but the alleles of this file are letters"}),
      varnow("digits beside a letter", {{"data.txt", "A/B 1/C A/A\n" + kData}}, run({}), 1,
             {"genotype file data.txt", "locus 2: allele 1 is not among"}),
      // '@' is coded like the missing allele '?'.
      varnow("'@' as an allele", {{"data.txt", "A/B C/C A/A\nB/B C/@ A/A\n" + kData}}, run({}), 1,
             {"genotype file data.txt: line 2, locus 2", "'@'"}),
      // A character that begins no word used to cut the line, and the rest of it was read as the
      // next line: after the loci it ended the data there without a word.
      varnow("a stray character after the loci",
             {{"data.txt", "A/B C/C A/A\nB/B A/C B/A ;\n" + kData}}, run({}), 1,
             {"genotype file data.txt: line 2, word 4 (after the 3 loci)", "';'"}),
      varnow("a stray character in the first line", {{"data.txt", "A/B */A C/C\n" + kData}},
             run({}), 1, {"genotype file data.txt: line 1, locus 2", "'*'"}),
      varnow("missing alleles", {{"data.txt", "?/? C/C A/?\n?/A A/C B/A\n" + kData}}, run({}), 0,
             {}),
      varnow("CRLF line ends", {{"crlf.txt", crlf(kData)}}, run({"--d=crlf.txt"}), 0, {},
             run({"--stem=ref"})),
      varnow("CRLF with a comment and an ending empty line",
             {{"crlf.txt", crlf("A/B C/C A/A # first\n" + kData + "\nC/C\n")},
              {"lf.txt", "A/B C/C A/A # first\n" + kData + "\nC/C\n"}},
             run({"--d=crlf.txt"}), 0, {}, run({"--d=lf.txt", "--stem=ref"})),
      varnow("a 10 MB line of words after the loci",
             {{"data.txt", "A/B C/C A/A\nB/B A/C B/A" + tenMBofWords + "\n" + kData}},
             run({"--k=3"}), 0, {}),
      varnow("a 10 MB word",
             {{"data.txt", "A/B" + std::string(kTenMB, 'x') + " C/C A/A\n" + kData}}, run({}), 0,
             {}),
      varnow("a 10 MB first line", {{"data.txt", "A/B" + tenMBofWords + "\n" + kData}}, run({}), 1,
             {"genotype file data.txt: line 2 has 3 loci where the first line has 2621441"}),
      // A comment of any length is skipped: the locus names of thousands of SNPs make one line.
      varnow("a 10 MB comment",
             {{"data.txt", "A/B C/C A/A # " + std::string(kTenMB, 'c') + "\n" + kData},
              {"short.txt", "A/B C/C A/A # c\n" + kData}},
             run({}), 0, {}, run({"--d=short.txt", "--stem=ref"})),
      varnow("a genotype file that does not exist", {}, run({"--d=absent.txt"}), 1,
             {"cannot open the genotype file absent.txt"}),
      varnow("CR-only line ends", {{"cr.txt", cronly(kData)}}, run({"--d=cr.txt"}), 0, {},
             run({"--stem=ref"})),
      varnow("CR-only line ends with a comment and an ending empty line",
             {{"cr.txt", cronly("A/B C/C A/A # first\n" + kData + "\nC/C\n")},
              {"lf.txt", "A/B C/C A/A # first\n" + kData + "\nC/C\n"}},
             run({"--d=cr.txt"}), 0, {}, run({"--d=lf.txt", "--stem=ref"})),
      // The reader holds at most a million lines, also of a file that is not too large.
      varnow("a genotype file of more lines than the bound",
             {{"data.txt", repeated("A/B C/C A/A\n", 12 * 1000001)}}, run({}), 1,
             {"error: genotype file data.txt: more than 1000000 lines, the most a genotype file "
              "may hold (one individual a line)\n"}),
      // GENEPOP writes a locus genotype as the digits of two alleles side by side.
      varnow("GENEPOP's six-digit codes", {{"data.txt", "172176 267267\n172172 267292\n"}},
             run({"--varf", "--k=1"}, false), 1,
             {"error: genotype file data.txt: line 1, locus 1: the locus genotype \"172176\" is "
              "digits without a separator, as GENEPOP writes two alleles of 3 digits; write it as "
              "172/176, or convert a GENEPOP file with varnow-convert --format=genepop\n"}),
      varnow("GENEPOP's four-digit codes after numeric words",
             {{"data.txt", "172/176 0101\n172/172 0102\n"}}, run({"--varf", "--k=1"}, false), 1,
             {"line 1, locus 2: the locus genotype \"0101\" is digits without a separator, as "
              "GENEPOP writes two alleles of 2 digits; write it as 01/01"}),
      varnow("digits without a separator in a letter file",
             {{"data.txt", "A/B C/C A/A\nB/B 12345 B/A\n"}}, run({}), 1,
             {"line 2, locus 2: the locus genotype \"12345\" is digits without a separator; "
              "write its two alleles with a separator"}),

      // The frequency file.
      varnow("a sum off by more than 1e-8",
             {{"freq.txt", "0.5 0.50000002\n0.3 0.3 0.4\n0.6 0.4\n"}}, run({}), 1,
             {"frequency file freq.txt: error, sum of probabilities is not one in popFreq()"}),
      varnow("a sum off by 1e-8", {{"freq.txt", "0.5 0.50000001\n0.3 0.3 0.4\n0.6 0.4\n"}}, run({}),
             0, {}),
      varnow(
          "a negative frequency", {{"freq.txt", "0.5 0.5\n-0.5 1 0.5\n0.6 0.4\n"}}, run({}), 1,
          {"frequency file freq.txt: frequency line of locus 2: the frequency -0.5 is negative"}),
      varnow("a lone '-'", {{"freq.txt", "0.5 - 0.5\n0.3 0.3 0.4\n0.6 0.4\n"}}, run({}), 1,
             {"frequency file freq.txt: frequency line of locus 1:", "does not read as one"}),
      varnow("a lone '.'", {{"freq.txt", "0.5 0.5\n0.3 0.3 0.4\n0.6 . 0.4\n"}}, run({}), 1,
             {"frequency file freq.txt: frequency line of locus 3:", "does not read as one"}),
      varnow("fewer loci than the data", {{"freq.txt", "0.5 0.5\n0.3 0.3 0.4\n"}}, run({}), 1,
             {"genotype file data.txt", "3 loci but the frequencies have 2",
              "frequency file freq.txt"}),
      varnow("a letter in the middle of a line",
             {{"freq.txt", "0.5 0.5\n0.3 x 0.3 0.4\n0.6 0.4\n"}}, run({}), 1,
             {"frequency file freq.txt: error, sum of probabilities is not one in popFreq()"}),
      // A letter ends the locus line; the rest of the line is read as the next locus.
      varnow("a letter between two whole loci", {{"freq.txt", "0.5 0.5\n0.3 0.3 0.4 x 0.6 0.4\n"}},
             run({}), 0, {}),
      varnow("a frequency file of binary bytes", {{"freq.txt", "\x01\x02\xfe\xff\n"}}, run({}), 1,
             {"genotype file data.txt", "3 loci but the frequencies have 0", "freq.txt"}),
      varnow("an empty frequency file", {{"freq.txt", ""}}, run({}), 1,
             {"3 loci but the frequencies have 0", "frequency file freq.txt"}),
      varnow("CRLF frequency file", {{"crlf.txt", crlf(kFreq)}}, run({"--freq=crlf.txt"}), 0, {},
             run({"--stem=ref"})),
      varnow("CR-only frequency file", {{"cr.txt", cronly(kFreq)}}, run({"--freq=cr.txt"}), 0, {},
             run({"--stem=ref"})),
      varnow("CR-only named frequencies",
             {{"cr.txt", cronly("A:0.5 B:0.5\nA:0.3 B:0.3 C:0.4\nA:0.6 B:0.4\n")}},
             run({"--freq=cr.txt"}), 0, {}, run({"--stem=ref"})),
      // Frequencies written in other ways than numbers with blanks between them.
      varnow("a decimal comma", {{"freq.txt", "0,5 0,5\n0,3 0,3 0,4\n0,6 0,4\n"}}, run({}), 1,
             {"error: frequency file freq.txt: frequency line of locus 1: a ',' follows the number "
              "0; write a frequency with a decimal point (0.5, not 0,5)"}),
      varnow("commas between the frequencies", {{"freq.txt", "0.5, 0.5\n0.3 0.3 0.4\n0.6 0.4\n"}},
             run({}), 1, {"a ',' follows the number 0.5; write a frequency with a decimal point"}),
      varnow("percentages", {{"freq.txt", "50% 50%\n30% 30% 40%\n60% 40%\n"}}, run({}), 1,
             {"frequency line of locus 1: a '%' follows the number 50; give frequencies as "
              "fractions that sum to one (0.5, not 50%)"}),
      varnow("semicolons", {{"freq.txt", "0.5 0.5\n0.3;0.3;0.4\n0.6 0.4\n"}}, run({}), 1,
             {"frequency line of locus 2: a ';' follows the number 0.3; write the frequencies of a "
              "locus with blanks between them"}),
      varnow("a named size with blanks around ':'",
             {{"data.txt", kNumeric}, {"freq.txt", "172 : 0.5 180 : 0.5\n"}}, run({"--k=1"}), 1,
             {"frequency line of locus 1: a ':' follows the number 172; an allele named with its "
              "frequency is written without blanks, as 172:0.5"}),
      varnow("a named letter with blanks before ':'", {{"freq.txt", "A : 0.5 B : 0.5\n"}}, run({}),
             1,
             {"frequency line of locus 1: blanks stand between the allele A and its ':'; an allele "
              "named with its frequency is written without blanks, as A:0.5"}),
      varnow("a named letter with a blank after ':'", {{"freq.txt", "A: 0.5 B: 0.5\n"}}, run({}), 1,
             {"line 1 (locus 1): the frequency \"\" of allele A is not a number (an allele named "
              "with its frequency is written without blanks, as 172:0.5)"}),
      varnow("a named frequency with a decimal comma", {{"freq.txt", "A:0,5 B:0,5\nA:1\nA:1\n"}},
             run({}), 1,
             {"the frequency \"0,5\" of allele A is not a number (write it with a decimal point, "
              "as 0.5, not 0,5)"}),
      varnow("a named frequency as a percentage", {{"freq.txt", "A:50% B:50%\nA:1\nA:1\n"}},
             run({}), 1,
             {"the frequency \"50%\" of allele A is not a number (give it as a fraction"}),
      varnow("CRLF genotype and frequency files",
             {{"crlf.txt", crlf(kData)}, {"crlff.txt", crlf(kFreq)}},
             run({"--d=crlf.txt", "--freq=crlff.txt"}), 0, {}, run({"--stem=ref"})),
      // Every genealogy would have likelihood 0; the run used to stop inside the founder
      // probability with a table dump.
      varnow("a carried allele of frequency 0", {{"freq.txt", "0.5 0.5\n0.3 0.3 0.4\n1 0\n"}},
             run({}), 1,
             {"genotype file data.txt: individual 2 (line 2), locus 3: allele B has frequency 0",
              "frequency file freq.txt"}),
      // Far below 2^-256 the founder probability underflowed to 0 and the run stopped with
      // "Error in psample - got a negative probability" and a table dump.
      varnow("a carried allele of frequency 1e-200",
             {{"freq.txt", "0.5 0.5\n0.3 0.3 0.4\n1e-200 1\n"}}, run({}), 1,
             {"error: genotype file data.txt: individual 1 (line 1), locus 3: allele A has "
              "frequency 1e-200, below the smallest frequency of a carried allele that the "
              "likelihood can be computed with, 2^-256",
              "(checked against the frequency file freq.txt)"}),
      varnow("a carried allele of frequency 1e-70",
             {{"freq.txt", "0.5 0.5\n0.3 0.3 0.4\n1e-70 1\n"}}, run({}), 0, {}),
      // A locus of millions of alleles used to make peel tables of trillions of entries.
      varnow("a 10 MB frequency line",
             {{"freq.txt", "0.5 0.5" + repeated(" 0", kTenMB) + "\n0.3 0.3 0.4\n0.6 0.4\n"}},
             run({}), 1,
             {"frequency file freq.txt: locus 1 has 5242882 alleles", "at most 256 alleles"}),
      varnow("256 alleles at a locus",
             {{"freq.txt", "0.5 0.5\n0.3 0.3 0.4\n" + alleles256 + "\n"},
              {"data.txt", "A/B C/C A/A\nB/B A/C A/A\n"}},
             run({"--k=1"}), 0, {}),
      varnow("257 alleles at a locus", {{"freq.txt", "0.5 0.5\n0.3 0.3 0.4\n" + alleles257 + "\n"}},
             run({}), 1, {"frequency file freq.txt: locus 3 has 257 alleles"}),
      varnow("a comment of 2000 characters in the frequency file",
             {{"freq.txt", "0.5 0.5\n# " + std::string(2000, 'c') + "\n0.3 0.3 0.4\n0.6 0.4\n"},
              {"short.txt", "0.5 0.5\n# c\n0.3 0.3 0.4\n0.6 0.4\n"}},
             run({}), 0, {}, run({"--freq=short.txt", "--stem=ref"})),
      varnow("a frequency file that does not exist", {}, run({"--freq=absent.txt"}), 1,
             {" Error, frequency file absent.txt not found, Exiting\n"}),
      // Text in another encoding, NaN and infinities used to read as a file without loci.
      varnow("a UTF-8 byte-order mark", {{"freq.txt", "\xef\xbb\xbf" + kFreq}}, run({}), 1,
             {"frequency file freq.txt: the file begins with a UTF-8 byte-order mark; save it as "
              "plain text"}),
      varnow("UTF-16 with a byte-order mark", {{"freq.txt", "\xff\xfe" + utf16(kFreq)}}, run({}), 1,
             {"frequency file freq.txt: the file begins with a UTF-16 byte-order mark"}),
      varnow("UTF-16 without a byte-order mark", {{"freq.txt", utf16(kFreq)}}, run({}), 1,
             {"frequency file freq.txt: the file holds a NUL byte: it is UTF-16 text"}),
      varnow("a genotype file with a UTF-8 byte-order mark", {{"data.txt", "\xef\xbb\xbf" + kData}},
             run({}), 1,
             {"genotype file data.txt: the file begins with a UTF-8 byte-order mark; save it as "
              "plain text"}),
      varnow("a genotype file in UTF-16", {{"data.txt", "\xff\xfe" + utf16(kData)}}, run({}), 1,
             {"genotype file data.txt: the file begins with a UTF-16 byte-order mark"}),
      varnow("nan as a frequency", {{"freq.txt", "nan nan\n0.3 0.3 0.4\n0.6 0.4\n"}}, run({}), 1,
             {"frequency file freq.txt: frequency line of locus 1: the frequency \"nan\" is not a "
              "finite number"}),
      varnow("inf beginning a locus line", {{"freq.txt", "0.5 0.5\nInf 0 0\n0.6 0.4\n"}}, run({}),
             1, {"frequency file freq.txt: frequency line of locus 2: the frequency \"Inf\""}),
      varnow("nan within a locus line", {{"freq.txt", "0.5 0.5\n0.3 nan 0.4\n0.6 0.4\n"}}, run({}),
             1, {"frequency line of locus 2: the frequency \"nan\" is not a finite"}),
      varnow("+inf", {{"freq.txt", "0.5 0.5\n0.3 0.3 0.4\n+inf\n"}}, run({}), 1,
             {"frequency line of locus 3: the frequency \"+inf\" is not a finite number"}),
      varnow("-inf", {{"freq.txt", "0.5 0.5\n0.3 -inf 0.4\n0.6 0.4\n"}}, run({}), 1,
             {"frequency line of locus 2: the value -inf is not a finite number"}),
      // A folder opens like a file and read as an empty one.
      varnow("a genotype file that is a folder", {{"sub/keep", ""}}, run({"--d=sub"}), 1,
             {"error: the genotype file sub is a folder, not a file\n"}),
      varnow("a frequency file that is a folder", {{"sub/keep", ""}}, run({"--freq=sub"}), 1,
             {"error: the frequency file sub is a folder, not a file\n"}),
      varnow("a reference genotype file that is a folder", {{"sub/keep", ""}},
             run({"--freq=sub", "--varf"}), 1,
             {"error: the reference genotype file sub is a folder, not a file\n"}),
      // Devices without end are read within bounds.
      varnow("/dev/zero as the genotype file", {}, run({"--d=/dev/zero"}), 1,
             {"genotype file /dev/zero: the file holds a NUL byte: it is UTF-16 text or not text"}),
      varnow("/dev/zero as the frequency file", {}, run({"--freq=/dev/zero"}), 1,
             {"frequency file /dev/zero: longer than 67108864 characters"}),
      varnow("a 17 MB genotype line",
             {{"data.txt", "A/B C/C A/A" + repeated(" A/B", 17u << 20) + "\n" + kData}}, run({}), 1,
             {"genotype file data.txt: a line holds more than 16777216 characters"}),
      // Files of the converter's formats given straight to varnow.
      varnow("a GENEPOP file given to varnow", {{"data.txt", kGenepop}}, run({"--varf"}, false), 1,
             {"error: genotype file data.txt: line 2",
              "\nthe genotype file data.txt looks like a GENEPOP file, not a varnow genotype file",
              "convert it first with varnow-convert, as in varnow-convert --format=genepop "
              "--out=FOLDER data.txt"}),
      varnow("a STRUCTURE file given to varnow", {{"data.txt", kStructure}}, run({"--varf"}, false),
             1,
             {"error: genotype file data.txt: line 1",
              "\nthe genotype file data.txt looks like a STRUCTURE-style file",
              "varnow-convert --format=structure --out=FOLDER data.txt"}),
      varnow("a table given to varnow as reference genotypes", {{"ref.txt", kTable}},
             run({"--varf", "--freq=ref.txt"}), 1,
             {"the reference genotype file ref.txt looks like a tab-separated genotype table file",
              "--format=table"}),
      // With varf and no frequency file the letters up to a locus's largest are its alleles.
      varnow("letters that skip", {{"data.txt", "A/B C/C A/A\nB/Z A/C B/A\n" + kData}},
             run({"--varf"}, false), 0, {"\n0.0384615 0.0384615 "}),
      varnow("one letter skipped", {{"data.txt", "A/C C/C A/A\nC/C A/C B/A\n"}},
             run({"--varf", "--k=1"}, false), 0, {"\n 0.333333  0.333333  0.333333 \n"}),

      // Numeric genotype files and frequency files that name their alleles.
      varnow("a numeric file with named frequencies",
             {{"data.txt", kNumeric}, {"freq.txt", "180:0.5 172:0.4 190:0.1\n1:0.5 3:0.5\n2:1\n"}},
             run({"--k=1"}), 0, {}),
      varnow("a numeric file with varf", {{"data.txt", kNumeric}}, run({"--k=1", "--varf"}, false),
             0, {}),
      varnow("a numeric file with numeric reference genotypes",
             {{"data.txt", kNumeric}, {"ref.txt", "190/172 1/1 5/5\n"}},
             run({"--k=1", "--varf", "--freq=ref.txt"}), 0, {}),
      varnow("a numeric file mixed with letters",
             {{"data.txt", "172/180 1/1 2/2\n?/? ?/? ?/?\nA/B 1/1 2/2\n"}}, run({"--varf"}, false),
             1,
             {"genotype file data.txt: line 3, locus 1: the locus genotype \"A/B\" has letter "
              "alleles, but the alleles of this file are numbers (from line 1, locus 1: "
              "\"172/180\"); a genotype file holds one form only"}),
      varnow("a non-numeric allele in a numeric file",
             {{"data.txt", "172/180 1/1 2/2\n172/18O 1/1 2/2\n"}}, run({"--varf"}, false), 1,
             {"genotype file data.txt: line 2, locus 1: the allele \"18O\" of the locus genotype "
              "\"172/18O\" is not a whole number"}),
      varnow("an allele missing from the named frequencies",
             {{"data.txt", kNumeric}, {"freq.txt", "172:0.4 190:0.6\n1:0.5 3:0.5\n2:1\n"}},
             run({"--k=1"}), 1,
             {"genotype file data.txt: individual 1 (line 1), locus 1: allele 180 has no "
              "frequency: line 1 of the frequency file freq.txt"}),
      varnow("a letter missing from the named frequencies",
             {{"freq.txt", "A:0.5 B:0.5\nA:0.5 B:0.5\nA:0.6 B:0.4\n"}}, run({}), 1,
             {"genotype file data.txt: individual 1 (line 1), locus 2: allele C has no frequency: "
              "line 2 of the frequency file freq.txt"}),
      varnow("a frequency line naming an allele twice",
             {{"data.txt", kNumeric}, {"freq.txt", "172:0.5 180:0.5\n1:0.5 3:0.2 01:0.3\n2:1\n"}},
             run({"--k=1"}), 1,
             {"frequency file freq.txt: line 2 (locus 2): the allele 01 is named twice"}),
      varnow("a named frequency line not summing to one",
             {{"data.txt", kNumeric}, {"freq.txt", "172:0.5 180:0.4\n1:0.5 3:0.5\n2:1\n"}},
             run({"--k=1"}), 1,
             {"frequency file freq.txt: line 1 (locus 1): the frequencies sum to 0.9, not one"}),
      varnow("named frequencies of fewer loci than a numeric file",
             {{"data.txt", kNumeric}, {"freq.txt", "172:0.5 180:0.5\n1:0.5 3:0.5\n"}},
             run({"--k=1"}), 1, {"3 loci but the frequencies have 2", "frequency file freq.txt"}),
      varnow("positional frequencies for a numeric file", {{"data.txt", kNumeric}}, run({"--k=1"}),
             1,
             {"frequency file freq.txt: it gives frequencies by position, but the alleles of the "
              "genotype file data.txt are numbers"}),
      varnow("frequencies named by numbers for a letter file",
             {{"freq.txt", "1:0.5 2:0.5\n1:0.3 2:0.3 3:0.4\n1:0.6 2:0.4\n"}}, run({}), 1,
             {"frequency file freq.txt: its alleles are named by numbers, but those of the "
              "genotype file data.txt are letters"}),
      varnow("numeric reference genotypes for a letter file", {{"ref.txt", "172/180 1/1 2/2\n"}},
             run({"--varf", "--freq=ref.txt"}), 1,
             {"reference genotype file ref.txt: its alleles are numbers", "data.txt are letters"}),
      varnow("a numeric locus of 256 sizes and the unseen allele", {{"data.txt", sizes256}},
             run({"--varf"}, false), 1,
             {"genotype file data.txt: locus 1 has 257 alleles (with the unseen allele"}),
      varnow("a numeric locus of 257 named alleles",
             {{"data.txt", sizes256},
              {"freq.txt",
               [&] {
                 // Written as a lambda called on the spot so that the text can be built by a loop
                 // inside the table. Its result is 1:1 2:0 3:0 up to 257:0, then one line for each
                 // of the other two loci of sizes256.
                 std::string f;
                 // The first allele takes the whole frequency, so the line sums to one. Sizes
                 // carried by the data are left with frequency 0, which other rows show to be
                 // refused as well; this row thus also requires that the number of alleles is
                 // reported before the genotypes are checked.
                 for (int a = 1; a <= 257; ++a)
                   f += std::to_string(a) + (a == 1 ? ":1 " : ":0 ");
                 // Loci 2 and 3 name the single allele that sizes256 holds there, 1 and 2, so
                 // these lines give no cause for a message.
                 return f + "\n1:1\n2:1\n";
               }()}},
             run({}), 1, {"frequency file freq.txt: locus 1 has 257 alleles"}),

      // The options file and the command line.
      varnow("an unknown name on the command line", {}, run({"--foo=1"}), 1,
             {"error: option --foo not found\n"}),
      varnow("an unknown name in the options file", {{"run.opts", "burnin = 2\nfoo = 1\n"}},
             run({"run.opts"}), 1, {"error: line 2 of run.opts: option foo not found"}),
      varnow("a switch given a value on the command line", {}, run({"--varf=1"}), 1,
             {"error: option --varf: the value \"1\" is not true or false"}),
      varnow("a switch given a value in the options file", {{"run.opts", "varf = yes\n"}},
             run({"run.opts"}), 1,
             {"error: line 1 of run.opts: option varf: the value \"yes\" is not true or false"}),
      varnow("a setting without its value", {}, run({"--seed"}), 1,
             {"error: option --seed: trying to switch an option that expects a value (write "
              "--seed=VALUE)"}),
      varnow("two '=' on the command line", {}, run({"--seed=5=6"}), 1,
             {"error: option --seed: expected only one '=' in options!\n"}),
      varnow("two '=' in the options file", {{"run.opts", "seed = 5 = 6\n"}}, run({"run.opts"}), 1,
             {"error: line 1 of run.opts: option seed: expected only one '=' per line!"}),
      varnow("a name of nothing on the command line", {}, run({"--=="}), 1,
             {"error: option --== has no name"}),
      varnow("a name of nothing in the options file", {{"run.opts", "seed = 2\n==\n"}},
             run({"run.opts"}), 1, {"error: line 2 of run.opts: the option has no name"}),
      // Every message of the options file names the file, the line and the option.
      varnow("a value without a name in the options file", {{"run.opts", "= 5\n"}},
             run({"run.opts"}), 1,
             {"error: line 1 of run.opts: the option has no name (\"= 5\"; a line is name = "
              "value, as seed = 5)\n"}),
      varnow("an unknown short name in the options file", {{"run.opts", "a=b\n"}},
             run({"run.opts"}), 1,
             {"error: line 1 of run.opts: option a not found (--help lists them)\n"}),
      varnow("a stem of nothing in the options file", {{"run.opts", "seed = 2\nstem =\n"}},
             run({"run.opts"}), 1,
             {"error: line 2 of run.opts: option stem: the value \"\" is blank"}),
      varnow("a line written as on the command line", {{"run.opts", "--d data.txt\n"}},
             run({"run.opts"}), 1,
             {"error: line 1 of run.opts: \"--d data.txt\" is written as on the command line; an "
              "options file has one name = value per line, as d = data.txt\n"}),
      varnow("an options file with a UTF-8 byte-order mark",
             {{"run.opts", "\xef\xbb\xbfseed = 2\n"}}, run({"run.opts"}), 1,
             {"error: the options file run.opts begins with a UTF-8 byte-order mark"}),
      varnow("an options file with CR-only line ends",
             {{"run.opts", "seed = 7\rlogN\rtuneN = 0.3\r"}}, run({"run.opts"}), 0,
             {"\nlogN = true\n"}, run({"--seed=7", "--logN", "--tuneN=0.3", "--stem=ref"})),
      // What the log lists reads back: a switch as false, the empty frequency file name.
      varnow("a switch listed as false in the options file", {{"run.opts", "logN = false\n"}},
             run({"run.opts"}), 0, {"\nlogN = false\n"}, run({"--stem=ref"})),
      varnow("a frequency file listed as none", {{"run.opts", "freq =\nvarf = true\n"}},
             run({"run.opts", "--k=2"}, false), 0, {}, run({"--varf", "--stem=ref"}, false)),
      varnow("a default options file that is a folder", {{"default.input/keep", ""}}, run({}), 1,
             {"error: the options file default.input is a folder, not a file\n"}),
      varnow("a short option", {}, run({"-seed=5"}), 1,
             {"error: Only using long style options\n-seed=5 not recognised, exiting"}),
      varnow("two options files", {{"run.opts", "seed = 3\n"}}, run({"run.opts", "more.opts"}), 1,
             {"error: unexpected extra word more.opts on the command line"}),
      varnow("an options file of binary bytes", {{"run.opts", "\x01\x02\xfe\xff\n"}},
             run({"run.opts"}), 1,
             {"error: line 1 of run.opts: option \x01\x02\xfe\xff not found"}),
      varnow("a NUL byte in an options file", {{"run.opts", "se" + nul + "ed = 5\n"}},
             run({"run.opts"}), 1, {"error: line 1 of run.opts holds a NUL byte"}),
      // A value converts wholly or is refused, naming the option and the text.
      varnow("seed 99999999999 on the command line", {}, run({"--seed=99999999999"}), 1,
             {"error: option --seed: the value \"99999999999\" is outside the range of whole "
              "numbers, -2147483648 to 2147483647\n"}),
      varnow("seed 99999999999 in the options file", {{"run.opts", "seed = 99999999999\n"}},
             run({"run.opts"}), 1,
             {"error: line 1 of run.opts: option seed: the value \"99999999999\" is outside the "
              "range of whole numbers"}),
      varnow("reps = abc", {}, run({"--reps=abc"}), 1,
             {"error: option --reps: the value \"abc\" is not a whole number\n"}),
      varnow("T = 3.7", {}, run({"--T=3.7"}), 1,
             {"error: option --T: the value \"3.7\" is not a whole number\n"}),
      varnow("T = 3x", {}, run({"--T=3x"}), 1, {"error: option --T: the value \"3x\""}),
      varnow("seed = abc", {{"run.opts", "seed = abc\n"}}, run({"run.opts"}), 1,
             {"error: line 1 of run.opts: option seed: the value \"abc\" is not a whole number"}),
      varnow("T = 1e9", {}, run({"--T=1e9"}), 1, {"error: the setting \"T\" is 1000000000"}),
      varnow("tuneN = nan", {}, run({"--tuneN=nan"}), 1,
             {"error: option --tuneN: the value \"nan\" is not a number (NaN); every setting "
              "takes a finite value\n"}),
      varnow("tunes = inf", {}, run({"--tunes=inf"}), 1,
             {"error: option --tunes: the value \"inf\" is infinite"}),
      varnow("starts = nan in the options file", {{"run.opts", "starts = nan\n"}},
             run({"run.opts"}), 1, {"error: line 1 of run.opts: option starts: the value \"nan\""}),
      varnow("startN = 1e400", {}, run({"--startN=1e400"}), 1,
             {"error: option --startN: the value \"1e400\" is too large for a number"}),
      // A text setting is the whole text: file names and priors may hold blanks.
      varnow("a stem of two words", {}, run({"--stem=a b"}), 0, {}, run({"--stem=ref"}), "a b"),
      varnow("a data file name with a blank", {{"my data.txt", kData}}, run({"--d=my data.txt"}), 0,
             {}, run({"--stem=ref"})),
      varnow("a prior with blanks in the options file", {{"run.opts", "self = beta(2, 3)\n"}},
             run({"run.opts"}), 0, {}, run({"--stem=ref", "--self=beta(2,3)"})),
      // What converts wholly runs as before; a whole number may be written with an exponent.
      varnow("burnin = 2e0", {}, run({"--burnin=2e0"}), 0, {}, run({"--stem=ref"})),
      varnow("reps = 4.0 and T = 3e0 in the options file", {{"run.opts", "reps = 4.0\nT = 3e0 \n"}},
             run({"run.opts", "--reps=4e0"}), 0, {}, run({"--stem=ref"})),
      // A named options file must be there.
      varnow("an options file that does not exist", {}, run({"absent.opts"}), 1,
             {"error: cannot open the options file absent.opts: No such file or directory\n"}),
      varnow("an options file that is a folder", {{"sub/keep", ""}}, run({"sub"}), 1,
             {"error: the options file sub is a folder, not a file\n"}),
      varnow("/dev/zero as the options file", {}, run({"/dev/zero"}), 1,
             {"error: line 1 of /dev/zero holds a NUL byte; an options file is text\n"}),
      varnow("an options file of 2 MB", {{"run.opts", repeated("# a comment\n", 2u << 20)}},
             run({"run.opts"}), 1,
             {"error: the options file run.opts is longer than 1048576 characters"}),
      varnow("an options line of 70000 characters",
             {{"run.opts", "seed = 2\n# " + std::string(70000, 'c') + "\n"}}, run({"run.opts"}), 1,
             {"error: line 2 of run.opts is longer than 65536 characters"}),
      // A switch named on a CRLF line is still that switch.
      varnow("CRLF options file", {{"run.opts", "seed = 7\r\nlogN\r\ntuneN = 0.3\r\n"}},
             run({"run.opts"}), 0, {"\nlogN = true\n"},
             run({"--seed=7", "--logN", "--tuneN=0.3", "--stem=ref"})),
      varnow("T = 0", {}, run({"--T=0"}), 1,
             {"error: the setting \"T\" is 0; it must lie between 1 and 16"}),
      varnow("T = 17", {}, run({"--T=17"}), 1, {"error: the setting \"T\" is 17"}),
      varnow("T = -3", {}, run({"--T=-3"}), 1, {"error: the setting \"T\" is -3"}),
      varnow("k = -1", {}, run({"--k=-1"}), 1,
             {"error: the setting \"k\" is -1; it must lie between 0 and the number of "
              "individuals, 6"}),
      varnow("k = n + 1", {}, run({"--k=7"}), 1, {"error: the setting \"k\" is 7"}),
      varnow("classes = -1", {}, run({"--classes=-1"}), 1,
             {"error: the setting \"classes\" is -1; it must be 0 (never) or a generation"}),
      // Every setting within its domain, checked before anything is written: the values just
      // outside are refused naming the setting, those at the edge run.
      varnow("bet = -5", {}, run({"--bet=-5"}), 1,
             {"error: the setting \"bet\" is -5; it must be at least 0\n"}),
      varnow("burnin = -2", {}, run({"--burnin=-2"}), 1, {"error: the setting \"burnin\" is -2"}),
      varnow("threads = -1 in the options file", {{"run.opts", "threads = -1\n"}},
             run({"run.opts"}), 1,
             {"error: the setting \"threads\" is -1; it must be at least 0 (0: one thread per "
              "chain)\n"}),
      varnow("reps = 0", {}, run({"--reps=0"}), 0, {}),
      varnow("seed = 0", {}, run({"--seed=0"}), 1,
             {"error: the setting \"seed\" is 0, which gives the same run as the seed 4357"}),
      varnow("seed = -1", {}, run({"--seed=-1"}), 1,
             {"error: the setting \"seed\" is -1; it must be at least 1\n"}),
      varnow("startN = -5", {}, run({"--startN=-5"}), 1,
             {"error: the setting \"startN\" is -5; it must be 0 (drawn from the prior) or a "
              "positive size\n"}),
      varnow("starts = 1", {}, run({"--starts=1"}), 1,
             {"error: the setting \"starts\" is 1; it must be 0 (drawn from the prior) or a "
              "selfing rate below 1"}),
      varnow("starts = -0.5", {}, run({"--starts=-0.5"}), 1, {"the setting \"starts\" is -0.5"}),
      varnow("tunes = -0.1", {}, run({"--tunes=-0.1"}), 1,
             {"error: the setting \"tunes\" is -0.1; it must be positive"}),
      varnow("tuneN = -3 with logN", {}, run({"--tuneN=-3", "--logN"}), 1,
             {"error: the setting \"tuneN\" is -3; it must be positive"}),
      varnow("maxsweeps = 0", {}, run({"--ess=10", "--maxsweeps=0"}), 1,
             {"error: the setting \"maxsweeps\" is 0; it must be at least 1\n"}),
      varnow("mixflipset = 3", {}, run({"--mix", "--mixflipset=3"}), 1,
             {"error: the setting \"mixflipset\" is 3; it must be 0 (shared nodes), 1 "
              "(ancestors) or 2 (all nodes)\n"}),
      varnow("mixflipset = -1", {}, run({"--mix", "--mixflipset=-1"}), 1,
             {"the setting \"mixflipset\" is -1"}),
      varnow("mixflipset = 2", {}, run({"--mix", "--mixflipset=2"}), 0, {}),
      varnow("mixszset = 3", {}, run({"--mix", "--mixszset=3"}), 1,
             {"error: the setting \"mixszset\" is 3"}),
      varnow("mixmarginal = 2", {}, run({"--mix", "--mixmarginal=2"}), 1,
             {"error: the setting \"mixmarginal\" is 2; it must be 0 (off) or 1 (on)\n"}),
      varnow("mixs = -1", {}, run({"--mix", "--mixs=-1"}), 1,
             {"error: the setting \"mixs\" is -1; it must be at least 0\n"}),
      // The stem's missing folders are made.
      varnow("a stem in a folder that does not exist", {}, run({"--stem=nofolder/run"}), 0, {},
             run({"--stem=ref"}), "nofolder/run"),
      varnow("a stem under a file", {{"afile", "x\n"}}, run({"--stem=afile/run"}), 1,
             {"error: cannot make the folder afile of the stem afile/run: Not a directory"}, {},
             "afile/run"),
      varnow("a stem that is a folder", {{"sub/keep", ""}}, run({"--stem=sub/"}), 1,
             {"error: the setting \"stem\" is \"sub/\", which names a folder; the stem begins "
              "the names of the output files, as in --stem=sub/run1 (files sub/run1, "
              "sub/run1.log, ...)"},
             {}, "sub/"),
      varnow("a partition file that cannot be written", {{"res.partition/keep", ""}}, run({}), 1,
             {"error: cannot open the partition file res.partition: Is a directory"}),
      varnow("an MROA file that cannot be written", {{"res.MROA/keep", ""}}, run({}), 1,
             {"error: cannot open the MROA file res.MROA: Is a directory"}),

      // Output files that are input files: refused before anything is opened for writing, every
      // input left as it was (checked for every row).
      varnow("a stem that is the genotype file", {}, run({"--stem=data.txt"}), 1,
             {"error: the samples file data.txt is the genotype file data.txt: writing it would "
              "destroy the input; choose another \"stem\""}),
      varnow("a stem that is the frequency file spelt another way", {}, run({"--stem=./freq.txt"}),
             1, {"error: the samples file ./freq.txt is the frequency file freq.txt"}),
      varnow("a stem that is the options file", {{"run.opts", "seed = 2\n"}},
             run({"run.opts", "--stem=run.opts"}), 1,
             {"error: the samples file run.opts is the options file run.opts"}),
      varnow("a frequency file named as the partition file", {{"x.partition", kFreq}},
             run({"--freq=x.partition", "--stem=x"}), 1,
             {"error: the partition file x.partition is the frequency file x.partition"}, {}, "x"),
      varnow("a genotype file named as the log", {{"x.log", kData}}, run({"--d=x.log", "--stem=x"}),
             1, {"error: the log file x.log is the genotype file x.log"}, {}, "x"),
      // The genotype file does not exist yet: the log made first would be read as the data.
      varnow("a genotype file yet to be made named as the log", {}, run({"--d=y.log", "--stem=y"}),
             1, {"error: the log file y.log is the genotype file y.log"}, {}, "y"),
      linked(
          varnow("a samples file that is a link to the genotype file", {}, run({"--stem=samples"}),
                 1, {"error: the samples file samples is the genotype file data.txt"}, {},
                 "samples"),
          {{"samples", "data.txt"}}),
      linked(varnow("an MROA file that is a link to the frequency file", {}, run({}), 1,
                    {"error: the MROA file res.MROA is the frequency file freq.txt"}),
             {{"res.MROA", "freq.txt"}}),
      // A device is written without loss of anything: /dev/null as the options file and as the
      // log at once is no clash.
      linked(varnow("/dev/null as the options file and the log", {}, run({"/dev/null"}), 0, {}),
             {{"res.log", "/dev/null"}}),

      // Write failures: a full device behind an output file or standard output ends the run with
      // status 1 and the file and the reason; the sample files keep whole lines, in step (none
      // here: the first line already fails).
      linked(varnow("a samples file on a full device", {}, run({}), 1,
                    {"error: cannot write res: No space left on device"}),
             {{"res", "/dev/full"}}),
      linked(varnow("a partition file on a full device", {}, run({}), 1,
                    {"error: cannot write res.partition: No space left on device"}),
             {{"res.partition", "/dev/full"}}),
      linked(varnow("an MROA file on a full device", {}, run({}), 1,
                    {"error: cannot write res.MROA: No space left on device"}),
             {{"res.MROA", "/dev/full"}}),
      linked(varnow("a log on a full device", {}, run({}), 1,
                    {"error: cannot write res.log: No space left on device"}),
             {{"res.log", "/dev/full"}}),
      stdoutfull(varnow("standard output on a full device", {}, run({}), 1,
                        {"error: cannot write standard output: No space left on device"})),
      stdoutfull(varnow("the help text on a full device", {}, {"--help"}, 1,
                        {"error: cannot write standard output: No space left on device"})),

      // What was read, and lines the reader does not reach.
      varnow("lines after the line that ends the data",
             {{"data.txt", "A/B C/C A/A\nB/B A/C B/A\nA/A B/C A/A\n\n\nB/A C/A B/B\n"}}, run({}), 0,
             {"warning: genotype file data.txt: the data end at line 4, which holds no genotype, "
              "after 3 individuals; line 6 holds more, which is not read"}),
      varnow("a comment line that ends the data",
             {{"data.txt", "A/B C/C A/A\nB/B A/C B/A\n# the rest\nA/A B/C A/A\n"}}, run({}), 0,
             {"the data end at line 3, which holds no genotype, after 2 individuals; line 4 holds "
              "more"}),

      // The priors: every message of the parser.
      varnow("a prior of nothing", {}, run({"--self=#"}), 1,
             {"error: no data in stream while parsing ctsdistribution"}),
      varnow("an unknown prior name", {}, run({"--self=Weibull(1,2)"}), 1,
             {"error: Weibull not known as a distribution name in ctsdistributionparse\n"}),
      varnow("a prior name in capitals", {}, run({"--N=GAMMA(2,20)"}), 1,
             {"error: GAMMA not known as a distribution name in ctsdistributionparse\n"}),
      varnow("a signed number as a prior", {}, run({"--self=-1"}), 1,
             {"error: -1 not known as a distribution name in ctsdistributionparse\n"}),
      varnow("a pair prior without brackets", {}, run({"--N=uniform"}), 1,
             {"error: expected a '(' in readpairfrombrackets"}),
      varnow("a constant without brackets", {}, run({"--self=constant"}), 1,
             {"error: expected a '(' in readparfrombrackets"}),
      varnow("an unclosed constant", {}, run({"--self=constant(0.5"}), 1,
             {"error: expected a ')' to close brackets in readparfrombrackets"}),
      varnow("a ';' for the ','", {}, run({"--self=uniform(0;1)"}), 1,
             {"error: expected a ',' in readpairfrombrackets"}),
      varnow("a first parameter that is no number", {}, run({"--self=uniform(x,1)"}), 1,
             {"error: expected a ',' in readpairfrombrackets"}),
      varnow("an unclosed pair", {}, run({"--self=beta(2,3"}), 1,
             {"error: expected a ')' to close brackets in readpairfrombrackets"}),
      varnow("a second parameter that is no number", {}, run({"--N=gamma(2,x)"}), 1,
             {"error: expected a ')' to close brackets in readpairfrombrackets"}),
      // A prior of s gives mass to rates only, and never fixes s at 1.
      varnow("an improper prior for s", {}, run({"--self=positiveuniform", "--starts=0.5"}), 1,
             {"error: the prior \"positiveuniform\" of the setting \"self\" gives mass to values "
              "on the whole line, but the selfing rate s lies in [0, 1]",
              "(uniform(0,1) is the flat prior of s)"}),
      varnow("a prior of s reaching below 0", {}, run({"--self=uniform(-0.5,1)"}), 1,
             {"error: the prior \"uniform(-0.5,1)\" of the setting \"self\" gives mass to values "
              "from -0.5 to 1, but the selfing rate s lies in [0, 1]"}),
      varnow("a prior of s reaching beyond 1", {}, run({"--self=uniform(0,1.001)"}), 1,
             {"from 0 to 1.001, but the selfing rate s lies in [0, 1]"}),
      varnow("a normal prior of s", {}, run({"--self=normal(0.5,0.1)"}), 1,
             {"the prior \"normal(0.5,0.1)\" of the setting \"self\" gives mass to values on the "
              "whole line"}),
      varnow("a gamma prior of s", {}, run({"--self=gamma(2,0.1)"}), 1,
             {"gives mass to values from 0 upwards, without bound"}),
      varnow("s fixed at 1", {}, run({"--self=1"}), 1,
             {"error: the prior \"1\" of the setting \"self\" fixes s at 1: every individual and "
              "every ancestor would be selfed"}),
      varnow("s fixed at 1 as constant(1)", {}, run({"--self=constant(1)"}), 1,
             {"the prior \"constant(1)\" of the setting \"self\" fixes s at 1"}),
      varnow("a prior of s up to 1", {}, run({"--self=uniform(0.5,1)"}), 0, {}),
      // A beta prior with most of its mass at 1 draws s = 1 by rounding; it is drawn again.
      varnow("a prior of s piled up at 1", {}, run({"--self=beta(1,0.001)"}), 0, {}),
      varnow("s fixed just below 1", {}, run({"--self=0.999"}), 0, {}),
      // Nothing may follow a prior.
      varnow("text after a prior of s", {}, run({"--self=uniform(0,1)junk"}), 1,
             {"error: the prior \"uniform(0,1)junk\" of the setting \"self\": \"junk\" follows "
              "the prior; a setting holds one prior"}),
      varnow("a word after a fixed s", {}, run({"--self=0.5 x"}), 1,
             {"the prior \"0.5 x\" of the setting \"self\": \"x\" follows the prior"}),
      varnow("text after a prior in the options file",
             {{"run.opts", "self = beta(2,2) (3) # a comment\n"}}, run({"run.opts"}), 1,
             {"the prior \"beta(2,2) (3)\" of the setting \"self\": \"(3)\" follows the prior"}),
      varnow("blanks after a prior", {{"run.opts", "self = beta(2,2)   # a comment\n"}},
             run({"run.opts"}), 0, {}, run({"--self=beta(2,2)", "--stem=ref"})),
      varnow("text after a prior of N", {}, run({"--N=gamma(2,20)x"}), 1,
             {"the prior \"gamma(2,20)x\" of the setting \"N\": \"x\" follows the prior"}),
      varnow("text after a null prior", {}, run({"--nulls", "--nullprior=beta(1,9)x"}), 1,
             {"the prior \"beta(1,9)x\" of the setting \"nullprior\": \"x\" follows the prior"}),
      // Parameters outside the distributions' ranges used to stop the run inside GSL (abort) or
      // to give start values that are not numbers.
      varnow(
          "gamma(0,100)", {}, run({"--N=gamma(0,100)"}), 1,
          {"error: the prior \"gamma(0,100)\" of the setting \"N\": the shape and the scale of a "
           "gamma prior must be positive"}),
      varnow("gamma(-1e9,1)", {}, run({"--N=gamma(-1e9,1)"}), 1,
             {"error: the prior \"gamma(-1e9,1)\" of the setting \"N\""}),
      varnow("beta(0,0)", {}, run({"--self=beta(0,0)"}), 1,
             {"error: the prior \"beta(0,0)\" of the setting \"self\": the parameters of a beta "
              "prior must be positive"}),
      varnow("normal(0.5,0)", {}, run({"--self=normal(0.5,0)"}), 1,
             {"of the setting \"self\": the sigma of a normal prior must be positive"}),
      varnow("uniform(1,0)", {}, run({"--self=uniform(1,0)"}), 1,
             {"of the setting \"self\": the bounds of a uniform prior must satisfy a < b"}),
      varnow("constant(nan)", {}, run({"--self=constant(nan)"}), 1,
             {"error: the parameter nan of the prior is not a finite number; a prior's parameters "
              "are finite numbers (the prior \"constant(nan)\" of the setting \"self\")\n"}),
      varnow("uniform(1,inf)", {}, run({"--N=uniform(1,inf)"}), 1,
             {"error: the parameter inf of the prior is not a finite number",
              "(the prior \"uniform(1,inf)\" of the setting \"N\")"}),
      varnow("gamma(2,1e999)", {}, run({"--N=gamma(2,1e999)"}), 1,
             {"error: a parameter of the prior is too large for a number (the prior"}),
      // Settings that cannot work: a step of 0, N fixed below the sample, priors without mass
      // where the chain starts.
      varnow("tunes = 0", {}, run({"--tunes=0"}), 1,
             {"error: the setting \"tunes\" is 0: s would never move from its start value"}),
      varnow("tuneN = 0", {}, run({"--tuneN=0"}), 1,
             {"error: the setting \"tuneN\" is 0: N would never move from its start value"}),
      varnow("tunes = 0 with s fixed", {}, run({"--tunes=0", "--self=0.3"}), 0, {}),
      varnow("tuneN = 0 with N fixed", {}, run({"--tuneN=0", "--N=constant(30)"}), 0, {}),
      varnow("N = constant(0)", {}, run({"--N=constant(0)"}), 1,
             {"error: the prior \"constant(0)\" of the setting \"N\" fixes N at 0, but the 6 "
              "individuals of the sample need a population of at least 6"}),
      varnow("N = constant(0.5)", {}, run({"--N=constant(0.5)"}), 1,
             {"error: the prior \"constant(0.5)\" of the setting \"N\" fixes N at 0.5"}),
      varnow("N = constant(-3)", {}, run({"--N=constant(-3)"}), 1,
             {"error: the prior \"constant(-3)\" of the setting \"N\" fixes N at -3"}),
      varnow("N = 5", {}, run({"--N=5"}), 1, {"error: the prior \"5\" of the setting \"N\""}),
      varnow("N = normal(-100,1)", {}, run({"--N=normal(-100,1)"}), 1,
             {"error: the start state (s = ",
              "has log posterior -inf, so the chain could never "
              "move from it: the prior \"normal(-100,1)\" of the setting \"N\" has log density "
              "-inf at N = 6"}),
      varnow("N = uniform(-10,-1)", {}, run({"--N=uniform(-10,-1)"}), 1,
             {"the prior \"uniform(-10,-1)\" of the setting \"N\" has log density -inf at N = 6"}),
      varnow("N = uniform(1,5) below the sample", {}, run({"--N=uniform(1,5)"}), 1,
             {"the prior \"uniform(1,5)\" of the setting \"N\" has log density -inf at N = 6; N "
              "starts at no fewer than the number of individuals, 6"}),
      varnow("startN outside the prior of N", {}, run({"--N=uniform(1,100)", "--startN=500"}), 1,
             {"has log density -inf at N = 500 (the setting \"startN\")"}),
      varnow("starts outside the prior of s", {}, run({"--self=uniform(0,0.1)", "--starts=0.5"}), 1,
             {"the prior \"uniform(0,0.1)\" of the setting \"self\" has log density -inf at s = "
              "0.5 (the setting \"starts\")"}),

      // The null-allele model: its priors must be of rates, its settings need --nulls.
      varnow("a null prior reaching below 0", {}, run({"--nulls", "--nullprior=normal(0.1,0.1)"}),
             1,
             {"error: the prior \"normal(0.1,0.1)\" of the setting \"nullprior\": a rate lies in "
              "[0, 1)"}),
      varnow("a null prior beyond 1", {}, run({"--nulls", "--nullprior=uniform(0,2)"}), 1,
             {"of the setting \"nullprior\": a uniform prior of a rate must lie within [0, 1]"}),
      varnow("a null frequency fixed at 0", {}, run({"--nulls", "--nullprior=0"}), 1,
             {"of the setting \"nullprior\": a fixed rate must lie above 0 and below 1"}),
      varnow("a missing rate fixed at 1", {}, run({"--nulls", "--missprior=1"}), 1,
             {"of the setting \"missprior\": a fixed rate must lie in [0, 1)"}),
      varnow("an improper missing-rate prior", {}, run({"--nulls", "--missprior=positiveuniform"}),
             1, {"of the setting \"missprior\": a rate lies in [0, 1)"}),
      varnow("a malformed null prior", {}, run({"--nulls", "--nullprior=uniform(0,"}), 1,
             {"error: "}),
      varnow("a null proposal step of 0", {}, run({"--nulls", "--tunenull=0"}), 1,
             {"the setting \"tunenull\" is 0; the proposal step"}),
      varnow("a null prior without --nulls", {}, run({"--nullprior=uniform(0,0.3)"}), 1,
             {"error: the setting \"nullprior\" belongs to the null-allele model, which is off: "
              "add --nulls"}),
      varnow("a missing-rate prior without --nulls", {}, run({"--missprior=beta(1,9)"}), 1,
             {"the setting \"missprior\" belongs to the null-allele model"}),
      varnow("a null step without --nulls", {}, run({"--tunenull=0.1"}), 1,
             {"the setting \"tunenull\" belongs to the null-allele model"}),

      // varnow-convert's formats: line ends read alike, cut and garbled lines fail wholly.
      convert("GENEPOP with CRLF", crlf(kGenepop), {}, 0, {}, kGenepop),
      convert("STRUCTURE with CRLF", crlf(kStructure), {"--format=structure"}, 0, {}, kStructure),
      convert("PHASE with CRLF", crlf(kPhase), {}, 0, {}, kPhase),
      convert("table with CRLF", crlf(kTable), {}, 0, {}, kTable),
      convert("GENEPOP cut short", "title\nL1, L2\nPop\na , 0101 0203\nb , 01", {}, 1,
              {"in.txt, line 5: individual \"b\" has 1 genotypes where there are 2 loci"}),
      convert("STRUCTURE cut short", "a p 1 2 3 3\nb p 1 1 3", {"--format=structure"}, 1,
              {"in.txt, line 2: the line has 5 columns where line 1 has 6"}),
      convert("PHASE cut short", "2\n2\nMM\na 1 2 3 3\nb 1 1", {}, 1,
              {"in.txt, line 5: expected a name and 4 alleles"}),
      convert("table cut short", "ind\tpop\tL1\tL2\na\tp\t1/2\t3/3\nb\tp\t1/1", {}, 1,
              {"in.txt, line 3: the line has 3 tab-separated fields where line 1 has 4"}),
      convert("GENEPOP with binary bytes", "title\nL1\nPop\na , 01\xff\x01\n", {"--format=genepop"},
              1, {"in.txt, line 4, field 2: locus L1: the genotype"}),
      convert("STRUCTURE with binary bytes", "a p 1 2\nb p \x01\xfe 2\n", {"--format=structure"}, 1,
              {"in.txt, line 2, field 3: locus L1: the allele"}),
      convert("a NUL byte", "2\n1\nM\na 1 2\nb 1" + nul + "2\n", {"--format=phase"}, 1,
              {"in.txt, line 5: the line holds a NUL byte"}),
      convert("binary bytes of no format", "\x01\x02\xfe\xff\n\x03\n", {}, 1,
              {"in.txt: cannot tell the format of the file safely"}),
      convert("a 10 MB GENEPOP title", repeated("t", kTenMB) + "\nL1\nPop\na , 0102\n", {}, 0, {}),
      // The converter's outputs that would replace its input: a population named after the
      // input file, written into the input's folder.
      convertfiles("a population named after the input, written over it",
                   {{"mydata.txt", kNoPopTable}}, {"--pop-col=0", "mydata.txt"}, 1,
                   {"error: the output file ./mydata.txt is the input file mydata.txt: writing it "
                    "would destroy the input; choose another --out folder"}),
      convertfiles("a GENEPOP file named as its first population's file", {{"pop1.txt", kGenepop}},
                   {"pop1.txt"}, 1,
                   {"error: the output file ./pop1.txt is the input file pop1.txt"}),
      convert("a 10 MB table line",
              std::string(kTable) + "c\tp\t1/1\t3/4" + repeated("\t1/2", kTenMB) + "\n", {}, 1,
              {"in.txt, line 4: the line has 2621444 tab-separated fields where line 1 has 4"}),
      Case{"/dev/zero as the converter's input",
           Program::convert,
           {},
           {"--out=out", "/dev/zero"},
           1,
           {"error: /dev/zero: the file is longer than 67108864 bytes (64 MiB)"},
           {},
           ""},
  };
}

}  // namespace

// Runs the table row by row. The folder is filled, the program runs in it, and then inputs,
// status, messages and output files are checked, the last according to the program and to whether
// the row should succeed. Rows with a reference run end with a comparison of the two outputs. Most
// checks are EXPECTs, so a failing row does not keep later rows from running; the exception is the
// ASSERT on the reference run, which leaves the whole test.
TEST(BadInput, EveryCaseEndToEnd) {
  // The vector returned by cases() lives until the loop ends, so c stays valid, and with it the
  // row's name that the trace below prints. It also means that the 10 MB texts of the table are in
  // memory together for the length of the test.
  for (const Case& c : cases()) {
    // Adds the row's name to each failure reported in this pass, which is the way to find the row,
    // as the checks below are shared by the whole table.
    SCOPED_TRACE(c.what);
    // A new folder for each row, removed at the end of the pass. Leftovers would spoil the checks:
    // a res from an earlier row would look like the output of a run that should have written none,
    // and a run.opts or default.input could change the settings of a later one.
    TempDir dir;
    // The defaults are written before the row's own files, because writefile truncates: a row that
    // brings its own data.txt or freq.txt replaces the default. The converter rows do without
    // them.
    if (c.program == Program::varnow) {
      writefile(dir.file("data.txt"), kData);
      writefile(dir.file("freq.txt"), kFreq);
    }
    for (const auto& f : c.files) {
      // Makes the folders of names such as lf/in.txt or sub/keep. For a plain name the parent is
      // the run's folder, which exists, and the call then does nothing.
      fs::create_directories(fs::path(dir.file(f.first)).parent_path());
      // Written in binary and by length, so carriage returns, NUL bytes and bytes that are no text
      // arrive in the file exactly as the row gives them.
      writefile(dir.file(f.first), f.second);
    }
    // Comes after the files so that a link can point at one of them. The target is stored as text
    // and need not be in the folder: /dev/full and /dev/null are used as well. The row's folder is
    // new, so creating the link fails with an exception if a file of the row has the same name.
    for (const auto& l : c.links)
      fs::create_symlink(l.second, dir.file(l.first));
    // Every input as it was before the run.
    Files inputs = c.files;
    // The two default files are inputs as well, although c.files does not list them. They are read
    // back from disk because the row may have replaced them; in that case the name is in the list
    // twice with the same text, which costs one more comparison and changes nothing.
    if (c.program == Program::varnow) {
      inputs.insert(inputs.begin(), {{"data.txt", readfile(dir.file("data.txt"))},
                                     {"freq.txt", readfile(dir.file("freq.txt"))}});
    }
    // Compares the bytes of the input files with the copy taken before the run. It is called after
    // the row's run and again after the reference run, since both could write over an input. For a
    // stem such as data.txt this is the check that the refusal came before the file was opened for
    // writing, as opening it would have emptied it.
    auto inputs_unchanged = [&] {
      for (const auto& f : inputs)
        EXPECT_EQ(readfile(dir.file(f.first)), f.second) << f.first << " was changed";
    };
    // Both macros must give absolute paths: testutil::run changes to the row's folder before it
    // starts the program, and a relative path would be looked up there.
    const std::string binary = c.program == Program::varnow ? VARNOW_BINARY : VARNOW_CONVERT_BINARY;
    // The folder is the program's working folder, so the relative names in the arguments, links
    // and messages all refer to it. Standard input is /dev/null, so a program that waited for
    // input would reach its end at once instead of hanging the test.
    const RunResult r = testutil::run(binary, c.args, dir.path(), c.stdout_to);
    // Checked for rows that fail and rows that finish alike, before the outputs are looked at.
    inputs_unchanged();
    // Only for the failure reports, which a long message could otherwise fill. The searches below
    // use the complete r.err.
    const std::string head = r.err.substr(0, 2000);

    // No crash and no sanitizer report.
    EXPECT_LT(r.status, 128) << head;
    // A sanitizer's report is looked for by its text because the status may not show it: the
    // undefined-behaviour sanitizer by default prints "runtime error" and lets the program go on
    // to its normal end. In a build without sanitizers these two checks pass by themselves.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << head;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << head;
    // A status of -1 means that the shell neither exited nor died of a signal; it matches no row.
    // Rows expecting 1 also fail here when the program or the folder could not be found by the
    // shell, which gives a different status for a missing program.
    EXPECT_EQ(r.status, c.status) << head;
    // Looks for the row's fragments one at a time, so a message that has lost two of its parts is
    // reported twice, each time with the missing part and the start of what was printed instead.
    for (const std::string& s : c.says)
      EXPECT_NE(r.err.find(s), std::string::npos) << "\"" << s << "\" not in:\n" << head;
    if (c.status != 0) {
      // The first and the last "error: " must be the same place, so the program may report one
      // error and not a chain of them. Both searches give npos when there is none, so its presence
      // is left to the row's fragments. The colon matters: "freq.txt: error, sum of probabilities"
      // does not count as a second one, and neither does the capital in "Error, frequency file".
      EXPECT_EQ(r.err.rfind("error: "), r.err.find("error: ")) << head;
    }

    // From here on the output files are judged. For varnow these are the samples file, named by
    // the stem alone, and the files with .log, .partition and .MROA added to it.
    if (c.program == Program::varnow) {
      // Inputs that a refused stem names are not the run's files.
      auto output = [&](const std::string& name) {
        // A link leads to an input or a device, not to a file that the run has made, so it counts
        // as no output. This also keeps the test from reading /dev/full, which would have no end.
        if (fs::is_symlink(dir.file(name))) return std::string();
        // In the row with stem x and the frequencies in x.partition, the partition file of that
        // stem is the untouched input. Taken as output, its three lines would look like samples of
        // a run that was refused. The second comparison treats a name spelt with ./ as the same
        // file.
        for (const auto& f : inputs)
          if (f.first == name || "./" + f.first == name) return std::string();
        // readregular also returns an empty text for a folder, so res.partition made as a folder,
        // or the stem sub/, counts as nothing written.
        return testutil::readregular(dir.file(name));
      };
      // The four names go through the same filter. A missing file gives an empty text and hence no
      // lines, so the checks below need not ask first whether the file exists.
      const std::string log = output(c.stem + ".log");
      const std::vector<std::string> samples = lines(output(c.stem));
      const std::vector<std::string> part = lines(output(c.stem + ".partition"));
      const std::vector<std::string> mroa = lines(output(c.stem + ".MROA"));
      // The log may exist after a failure, since some errors come up after it has been opened.
      // What it must not hold is the success rates, which the other branch requires of a finished
      // run. The three sample files must have no lines at all, also when just one of them could
      // not be written.
      if (c.status != 0) {
        // Nothing that looks like a finished run.
        EXPECT_EQ(log.find("success rate"), std::string::npos);
        // This holds for a full device behind one of the other files too: when res.partition
        // cannot take its first line, res must not be left with a line that has no partner.
        EXPECT_TRUE(samples.empty());
        EXPECT_TRUE(part.empty());
        EXPECT_TRUE(mroa.empty());
      } else {
        // A log on a device is not read back.
        if (c.links.empty()) {
          // The same phrase that a failed run must not have in its log, which shows that the check
          // for failed runs looks for text that varnow does write. A changed wording makes the
          // finished rows fail here instead of letting the failed ones pass unnoticed.
          EXPECT_NE(log.find("success rate for updates"), std::string::npos);
        }
        // The three files get one line per recorded sweep and are read side by side, so their
        // numbers of lines must agree. The number itself is checked only in rows with a reference
        // run; for reps=0 all three are empty and agree at zero.
        EXPECT_EQ(samples.size(), part.size());
        EXPECT_EQ(samples.size(), mroa.size());
        // With no recorded sweeps the loop has nothing to do, so the row with reps=0 passes
        // without a line to look at.
        for (const std::string& line : samples) {
          std::istringstream in(line);
          double lp, s, N;
          int trees;
          // A line must begin with four values that read as numbers, the last of them whole; a
          // word in their place stops the extraction and fails here. What follows on the line is
          // not looked at.
          EXPECT_TRUE(in >> lp >> s >> N >> trees) << line;
          // Ranges that hold for whatever data set a row uses: a selfing rate between 0 and 1, a
          // positive N and at least one tree. Comparisons with NaN are false, so a value that is
          // not a number could not pass either. The rows with a prior of s piled up at 1 or fixed
          // at 0.999 test the upper end of the rate.
          EXPECT_TRUE(lp < 0 && s >= 0 && s <= 1 && N > 0 && trees >= 1) << line;
        }
      }
    } else if (c.status != 0) {
      // Nothing partial is left behind.
      EXPECT_EQ(filesin(dir.file("out")), std::vector<std::string>{});
    } else {
      // The mirror image of the branch above: filesin gives an empty list for a folder that does
      // not exist, so a failed conversion may have made out or not, while a successful one must
      // have left a file in it. This also gives the comparison below something to compare.
      EXPECT_FALSE(filesin(dir.file("out")).empty());
    }

    // Rows without a reference end here. The second run happens after the checks above have read
    // the first run's files, and writes under ref in the same folder, so both outputs are there
    // for the comparison.
    if (!c.sameas.empty()) {
      const RunResult ref = testutil::run(binary, c.sameas, dir.path());
      // Fatal because a comparison with a run that failed would say nothing about the row. It ends
      // the test and not just this pass, so when it fails the later rows have not been run; mend
      // the reference first and run again.
      ASSERT_EQ(ref.status, 0) << ref.err.substr(0, 2000);
      // The reference run is given the same files, or twins with other line ends, and must leave
      // them as they were too.
      inputs_unchanged();
      if (c.program == Program::varnow) {
        // The empty leaf is the samples file. The log is left out because it lists the settings,
        // and the two runs differ at least in the stem.
        for (const char* leaf : {"", ".partition", ".MROA"}) {
          SCOPED_TRACE(leaf);
          // Read with the row's stem, so that "a b" and "nofolder/run" are compared with ref like
          // the others; the folder in the second stem was made by varnow.
          const std::string mine = readfile(dir.file(c.stem + leaf));
          // The files must agree byte for byte. This can be asked of a random sampler because both
          // runs use the same seed, the default one or one given to both, so that an input read
          // alike leads to the same draws. A single genotype or setting read differently would, as
          // a rule, show in the samples.
          EXPECT_EQ(mine, readfile(dir.file(std::string("ref") + leaf)));
          // reps = -3 records nothing, like reps = 0; the other rows record four sweeps.
          const bool norecord = c.sameas.end() != std::find(c.sameas.begin(), c.sameas.end(),
                                                            std::string("--reps=0"));
          // Two empty files would also be equal, so the number of lines is checked as well: four,
          // from the --reps=4 of run(). A new row with a reference has to keep that value, or give
          // the reference --reps=0 if nothing is to be recorded.
          EXPECT_EQ(lines(mine).size(), norecord ? 0u : 4u);
        }
      } else {
        // filesin returns paths relative to the folder it is given, sorted, so the lists of out
        // and ref can be compared directly. A file present on one side only shows up here by name.
        const std::vector<std::string> names = filesin(dir.file("out"));
        EXPECT_EQ(names, filesin(dir.file("ref")));
        // Goes through the names found in out. If ref lacks one of them, readfile gives an empty
        // text for it and the comparison fails, in addition to the difference of the lists above.
        for (const std::string& name : names) {
          SCOPED_TRACE(name);
          // Whole contents are compared, so a carriage return from a CRLF input that slipped into
          // an allele, a locus name or the end of a line would be seen.
          EXPECT_EQ(readfile(dir.file("out/" + name)), readfile(dir.file("ref/" + name)));
        }
      }
    }
  }
}

// A genotype or frequency file of hundreds of megabytes is refused before it is read (a sparse
// file: nothing is written).
TEST(BadInput, ADataFileBeyondTheBoundIsRefusedBeforeReading) {
  // The two values are names of settings, so one body tests the limit for the genotype file and
  // for the frequency file.
  for (const char* which : {"d", "freq"}) {
    SCOPED_TRACE(which);
    TempDir dir;
    // Both ordinary files are good and stay in place, so whichever setting is not under test still
    // has a valid file and the oversized one is the sole reason to stop.
    writefile(dir.file("data.txt"), kData);
    writefile(dir.file("freq.txt"), kFreq);
    const std::string big = dir.file("big.txt");
    // The file begins like a good genotype file. With the size check gone the program would start
    // to read it and come upon the zero bytes that follow, and its message would be another one
    // than the test expects.
    writefile(big, "A/B C/C A/A\n");
    // 256 x 1048576 + 1 = 268435457, the smallest size that is refused. Growing a file this way
    // fills it with zero bytes, which most file systems record without storing them, so the test
    // needs neither the disk space nor the time to write them.
    fs::resize_file(big, (256u << 20) + 1);
    // run() already holds --d=data.txt and --freq=freq.txt; the added word comes later and takes
    // their place, so the command line names big.txt for one of the two.
    const RunResult r =
        testutil::run(VARNOW_BINARY, run({std::string("--") + which + "=big.txt"}), dir.path());
    EXPECT_EQ(r.status, 1);
    // The right side is made a std::string so that the texts are compared; two character pointers
    // would be compared by address.
    const std::string what = which == std::string("d") ? "genotype file" : "frequency file";
    // The message is matched from "error: " to its line feed with both numbers in it, the size
    // found and the limit. Since the size found includes the one byte too many, this shows that
    // the size was taken from the file and not rounded.
    EXPECT_NE(r.err.find("error: the " + what +
                         " big.txt holds 268435457 bytes, more than the "
                         "268435456 (256 MiB) a data file may hold\n"),
              std::string::npos)
        << r.err.substr(0, 2000);
  }
}

// A genotype input without end, a pipe of the same line or of long lines, is read within the
// bounds of lines and bytes and refused naming the bound, in bounded memory and time.
TEST(BadInput, AnEndlessGenotypeStreamStopsAtABound) {
  // A smaller Case than the one of the table, local to this test, as is the array cases that hides
  // the function of that name. The two lines are chosen to reach different bounds first. The short
  // one is 12 bytes with its line feed, so a million lines are 12 MB, far below the byte limit.
  // The long one is 313 bytes, so 268435456 bytes are used up after about 857621 lines, before the
  // limit of lines. The 300 x's follow the three loci as a surplus word and are no error in
  // themselves.
  struct Case {
    std::string line;
    std::string says;
  } cases[] = {
      {"A/B C/C A/A",
       "error: genotype file /dev/stdin: more than 1000000 lines, the most a "
       "genotype file may hold (one individual a line)\n"},
      {"A/B C/C A/A " + std::string(300, 'x'),
       "error: genotype file /dev/stdin: longer than 268435456 bytes (256 MiB), the most a data "
       "file may hold\n"},
  };
  // Both inputs are without end, so a bound that failed to work would show as a test that does not
  // finish or runs out of memory, not as a wrong message.
  for (const Case& c : cases) {
    // Twenty characters are enough to tell the two cases apart: the first line is shorter than
    // that, the second shows the beginning of its x's.
    SCOPED_TRACE(c.line.substr(0, 20));
    TempDir dir;
    // The genotypes come through the pipe, so no data.txt is written. The frequencies must be
    // good, so that the stream is what stops the program.
    writefile(dir.file("freq.txt"), kFreq);
    // Put together by hand because testutil::run gives the program /dev/null as standard input and
    // has no place for a pipe. yes repeats the line until the reader closes the pipe and is then
    // ended by the failed write. The prior of N is quoted because brackets mean something to the
    // shell.
    const std::string command = "cd " + testutil::shellquote(dir.path()) + " && yes " +
                                testutil::shellquote(c.line) + " | " +
                                testutil::shellquote(VARNOW_BINARY) +
                                " --d=/dev/stdin --freq=freq.txt --N='gamma(2,20)' >out 2>err";
    // The status of a pipeline is that of its last command, here varnow, so the way yes ends does
    // not matter.
    const int raw = std::system(command.c_str());
    // Must come before WEXITSTATUS, which has a meaning only after a normal exit; raw is also not
    // such a status when no shell could be started.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    // The redirections in the command are relative and come after its cd, so out and err lie in
    // the temporary folder.
    const std::string err = readfile(dir.file("err"));
    EXPECT_NE(err.find(c.says), std::string::npos) << err.substr(0, 2000);
    // readfile gives an empty text for a missing file too, so this accepts a samples file that was
    // not made as well as one that holds nothing. The command names no stem, hence the default
    // name res.
    EXPECT_EQ(readfile(dir.file("res")), "");
  }
}
