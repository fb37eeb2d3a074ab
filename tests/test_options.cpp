// The option registry: conversion of values, the command line and options file readers, the help
// text, the listing and the version line.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "options/options.h"
#include "prob/random.h"
#include "support/testutil.h"

namespace {

// Swaps std::cerr onto a string buffer for the lifetime of the object.
class CaptureCerr {
 public:
  // The initialisers run in the order the members are declared, so buf_ exists before its buffer
  // is handed to std::cerr. The call to rdbuf returns the buffer that was in place, and old_ keeps
  // it.
  CaptureCerr() : old_(std::cerr.rdbuf(buf_.rdbuf())) {}
  // The body runs before buf_ is destroyed, so std::cerr never points at a dead buffer.
  ~CaptureCerr() { std::cerr.rdbuf(old_); }
  std::string text() const { return buf_.str(); }

 private:
  // Must stay declared above old_, whose initialiser uses it.
  std::ostringstream buf_;
  std::streambuf* old_;
};

// A small registry of one option of every kind and one positional option.
struct Settings {
  // The starting values differ from the defaults registered below (varf starts true, its default
  // is false), so a default that add failed to write would show in state().
  int seed = -1;
  double tune = -1;
  std::string stem;
  bool varf = true;
  std::string input;
  // The registry writes to the fields above through the addresses given to add, so a Settings
  // object has to stay where it was built.
  options opts{"Options for the test", "0.98"};

  Settings() {
    // For a named option the last argument is the default, written to the variable at once. The
    // switch takes none and starts false.
    opts.add(&seed, "seed", "Random number seed", 1);
    opts.add(&tune, "tune", "Tuning", 0.5);
    opts.add(&stem, "stem", "Stem for output files", "res");
    opts.add(&varf, "varf", "Variable frequencies?");
    // Without a name argument the option is positional: it is filled by a bare word, and "Input
    // File" is only its description, not something that can be looked up.
    opts.add(&input, "Input File", "default.input");
  }

  // All fields go into one line, so a single comparison also catches an option that changed by
  // mistake. The switch prints as 0 or 1, since std::boolalpha is not set.
  std::string state() const {
    std::ostringstream s;
    s << "seed=" << seed << " tune=" << tune << " stem=" << stem << " varf=" << varf
      << " in=" << input;
    return s.str();
  }

  // The state after reading the words, followed by " ! " and the message when reading threw.
  std::string commandline(std::vector<std::string> words) {
    // The first word stands for the program name and is not read as an option. It is inserted
    // before any pointer is taken, because inserting moves the strings.
    words.insert(words.begin(), "varnow");
    std::vector<char*> argv;
    for (std::string& w : words)
      argv.push_back(&w[0]);
    // The closing null follows the convention for argv and is not counted: the count passed below
    // is words.size().
    argv.push_back(nullptr);
    std::string error;
    try {
      opts.readcommandline(static_cast<int>(words.size()), argv.data());
    } catch (const options_exception& e) {
      error = std::string(" ! ") + e.what();
    }
    // The state is taken after the exception is caught, so it shows what the words before the
    // faulty one had already assigned.
    return state() + error;
  }

  // Writes the text to a file in a fresh folder, reads it through the registry and reports as
  // commandline does. In the message the full path is cut down to run.opts. That loop ends because
  // the replacement is shorter than the path and cannot contain it.
  std::string optionsfile(const std::string& text) {
    testutil::TempDir dir;
    const std::string name = dir.file("run.opts");
    testutil::writefile(name, text);
    std::string error;
    try {
      opts.readfromfile(name.c_str());
    } catch (const options_exception& e) {
      error = std::string(" ! ") + e.what();
    }
    // The file's folder changes from run to run.
    for (std::string::size_type at; (at = error.find(name)) != std::string::npos;)
      error.replace(at, name.size(), "run.opts");
    return state() + error;
  }
};

// The state() of a freshly built Settings. It has to follow the defaults in that constructor, as
// most tests below compare with it.
const char* const kDefaults = "seed=1 tune=0.5 stem=res varf=0 in=default.input";

// The version line: prefix, program name, " version ", the version, and the build date and time.
const char* const kVersionTail =
    " version 0\\.98  \\(compiled on (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "( [1-9]|[12][0-9]|3[01]) [0-9]{4} at ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\)\n";

TEST(OptionRegistry, RegistrationWritesTheDefaults) {
  Settings s;
  EXPECT_EQ(s.state(), kDefaults);
}

// A text is converted wholly or refused: what converts wholly gives what formatted extraction of
// the text gives (the value as before), anything else raises a value_exception saying why and
// leaves the variable as it was.
TEST(OptionRegistry, ConversionIsWholeOrRefused) {
  // None of these reasons may begin with a digit or a minus sign: the loop below tells a refusal
  // from a value by the first character of asint.
  const char* const fraction = "not a whole number";
  const char* const nonumber = "not a number";
  const char* const nan = "not a number (NaN); every setting takes a finite value";
  const char* const inf = "infinite; every setting takes a finite value";
  const char* const intrange = "outside the range of whole numbers, -2147483648 to 2147483647";
  const char* const words = "more than one word; a value cannot hold a blank";
  // One text is tried on three kinds of variable, and each column holds either the value as
  // printed or the message of the refusal.
  struct Case {
    const char* text;
    const char* asint;  // the value, or the reason of the refusal
    const char* asdouble;
    // Blanks at the ends are dropped and the rest is kept letter for letter, so "007" stays "007".
    // Blanks between words stay too.
    const char* asstring;
  };
  // The form of the number does not decide, its value does: "2.0" and ".5e1" are the whole numbers
  // 2 and 5. "1e-400" is refused as an int although a double rounds it to 0, because the number
  // written is not zero, while "0e-5" is exactly 0 and passes.
  const Case cases[] = {
      {"7", "7", "7", "7"},
      {" 7", "7", "7", "7"},
      {"\t7 \r", "7", "7", "7"},
      {"-3", "-3", "-3", "-3"},
      {"+4", "4", "4", "+4"},
      {"007", "7", "7", "007"},
      {"-0", "0", "-0", "-0"},
      {"2147483647", "2147483647", "2147483647", "2147483647"},
      {"-2147483648", "-2147483648", "-2147483648", "-2147483648"},
      // A whole number in another decimal form.
      {"1e4", "10000", "10000", "1e4"},
      {"1E3", "1000", "1000", "1E3"},
      {"2.0", "2", "2", "2.0"},
      {"3.", "3", "3", "3."},
      {".5e1", "5", "5", ".5e1"},
      {"-1e9", "-1000000000", "-1000000000", "-1e9"},
      {"2.147483647e9", "2147483647", "2147483647", "2.147483647e9"},
      {"1e-400", fraction, "0", "1e-400"},
      {"0e-5", "0", "0", "0e-5"},
      // Fractions, trailing text and out-of-range numbers.
      {"7.9", fraction, "7.9", "7.9"},
      {"3.7", fraction, "3.7", "3.7"},
      {"1e-3", fraction, "0.001", "1e-3"},
      {"12abc", fraction, nonumber, "12abc"},
      {"3x", fraction, nonumber, "3x"},
      {"1e4x", fraction, nonumber, "1e4x"},
      {"x7", fraction, nonumber, "x7"},
      {"abc", fraction, nonumber, "abc"},
      {"0x10", fraction, nonumber, "0x10"},
      {"--5", fraction, nonumber, "--5"},
      {"99999999999", intrange, "99999999999", "99999999999"},
      {"-99999999999", intrange, "-99999999999", "-99999999999"},
      {"2147483648", intrange, "2147483648", "2147483648"},
      {"1e9", "1000000000", "1000000000", "1e9"},
      {"1e10", intrange, "10000000000", "1e10"},
      {"1e999", intrange, "too large for a number", "1e999"},
      // Not finite.
      {"nan", nan, nan, "nan"},
      {"NaN", nan, nan, "NaN"},
      {"inf", inf, inf, "inf"},
      {"-Infinity", inf, inf, "-Infinity"},
      // Nothing, or more than one word.
      {"", "blank", "blank", "blank"},
      {" \t ", "blank", "blank", "blank"},
      {"two words", words, words, "two words"},
      {"3 4", words, words, "3 4"},
      {" my data.txt \t", words, words, "my data.txt"},
  };
  // Returns the printed value or the message of the refusal, so one comparison covers both
  // outcomes. The caller must pass as var the very variable that o writes to.
  const auto attempt = [](optBase& o, const std::string& text, auto& var) {
    std::ostringstream shown;
    try {
      o.read(text);
      // Twelve digits print 99999999999 in full; the usual six would give 1e+11.
      shown << std::setprecision(12) << var;
    } catch (const value_exception& e) {
      shown << e.what();
    }
    return shown.str();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    // Set anew for each case, to values that no case expects, so a value left over from before
    // cannot pass for a conversion.
    int i = 42;
    double d = 2.5;
    std::string str = "old";
    // The options are used here without a registry, so the messages carry no option name and no
    // source.
    opt<int> oi(&i, "an int");
    opt<double> od(&d, "a double");
    opt<std::string> os(&str, "a string");
    EXPECT_EQ(attempt(oi, c.text, i), c.asint);
    EXPECT_EQ(attempt(od, c.text, d), c.asdouble);
    EXPECT_EQ(attempt(os, c.text, str), c.asstring);
    // A refused text leaves the variable as it was.
    if (std::isdigit(static_cast<unsigned char>(c.asint[0])) == 0 && c.asint[0] != '-') {
      EXPECT_EQ(i, 42);
    }
  }
}

// Whatever the old conversion took wholly gives the same value now: an int or a double that
// formatted extraction reads to the end of the text.
TEST(OptionRegistry, ATextThatFormattedExtractionReadsWhollyKeepsItsValue) {
  // The fixed seed gives the same 2000 texts on every run.
  rng r(5);
  for (int k = 0; k < 2000; ++k) {
    std::ostringstream text;
    // The power of ten varies, so the texts run from small fractions to numbers in the millions.
    const double x = (r() - 0.5) * std::pow(10.0, static_cast<int>(r.rint(12)) - 4);
    // The four forms take turns: a whole number, a general form with varying precision (which may
    // come out with an exponent), scientific and fixed. The whole numbers are scaled by 1000, so
    // some lie outside the range of an int; extraction then fails and the int check is skipped.
    switch (k % 4) {
      case 0:
        text << static_cast<long>(x * 1e3);
        break;
      case 1:
        text << std::setprecision(static_cast<int>(r.rint(17)) + 1) << x;
        break;
      case 2:
        text << std::scientific << x;
        break;
      default:
        text << std::fixed << std::setprecision(static_cast<int>(r.rint(6))) << x;
    }
    SCOPED_TRACE(text.str());
    std::istringstream whole(text.str());
    int expected_i;
    // Reaching the end of the text shows that extraction used all of it. From "3.7" an int takes
    // the 3 and stops at the point, so eof() is false and this text says nothing about ints.
    if (whole >> expected_i && whole.eof()) {
      int i = 0;
      opt<int>(&i, "").read(text.str());
      EXPECT_EQ(i, expected_i);
    }
    // A second stream is needed, since the first has been read from and may have failed.
    std::istringstream wholed(text.str());
    double expected_d;
    if (wholed >> expected_d && wholed.eof()) {
      double d = 0;
      opt<double>(&d, "").read(text.str());
      // Compared exactly, not within a tolerance: both ways of reading must round to the same
      // double.
      EXPECT_EQ(d, expected_d);
    }
  }
}

// The registry names the option and the text, and where the text came from.
TEST(OptionRegistry, ARefusedValueNamesTheOptionAndTheText) {
  Settings s;
  // The first --seed has taken effect and stays. The --tune after the faulty word is never
  // reached, so tune keeps 0.5.
  EXPECT_EQ(s.commandline({"--seed=3", "--seed=1e4x", "--tune=0.1"}),
            "seed=3 tune=0.5 stem=res varf=0 in=default.input ! option --seed: the value "
            "\"1e4x\" is not a whole number");
  Settings f;
  EXPECT_EQ(f.optionsfile("seed = 4\n\ntune = inf # wide\n"),
            "seed=4 tune=0.5 stem=res varf=0 in=default.input ! line 3 of run.opts: option tune: "
            "the value \"inf\" is infinite; every setting takes a finite value");
  Settings p;
  EXPECT_EQ(p.commandline({"my file"}), "seed=1 tune=0.5 stem=res varf=0 in=my file");
}

TEST(OptionRegistry, SwitchAndValueRequestsOfTheWrongKindThrowAndChangeNothing) {
  int i = 0;
  double d = 0;
  std::string str;
  bool flag = true;
  options opts("test", "1");
  opts.add(&i, "i", "an int", 3);
  opts.add(&d, "d", "a double", 0.5);
  opts.add(&str, "s", "a string", "x");
  opts.add(&flag, "f", "a switch");
  // The flag began as true, so registering a switch has set it to false.
  EXPECT_FALSE(flag);
  for (const char* name : {"--i", "--d", "--s"}) {
    SCOPED_TRACE(name);
    // The arguments are pointers to char that is not const, so the literal is copied into a string
    // of its own.
    std::string word = name;
    char prog[] = "varnow";
    char* argv[] = {prog, &word[0], nullptr};
    try {
      opts.readcommandline(2, argv);
      // Without this line a request that is wrongly accepted would let the test pass, as the check
      // of the message sits in the handler.
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {  // options_exception is an out_of_range
      EXPECT_EQ(e.what(), "option " + std::string(name) +
                              ": trying to switch an option that expects a value (write " + name +
                              "=VALUE)");
    }
  }
  // The opposite mistake: a switch given a value, and one that is neither true nor false.
  std::string word = "--f=yes";
  char prog[] = "varnow";
  char* argv[] = {prog, &word[0], nullptr};
  try {
    opts.readcommandline(2, argv);
    ADD_FAILURE() << "no exception";
  } catch (const options_exception& e) {
    EXPECT_STREQ(e.what(),
                 "option --f: the value \"yes\" is not true or false: a switch is named alone to "
                 "switch it on, or given true or false");
  }
  // After all four refusals the variables still hold what registration gave them.
  EXPECT_EQ(i, 3);
  EXPECT_EQ(d, 0.5);
  EXPECT_EQ(str, "x");
  EXPECT_FALSE(flag);
}

TEST(OptionRegistry, ListingIsTheVersionLineThenEveryNamedOptionInByteOrder) {
  int seed, bet, T;
  double tuneN, tunes;
  std::string N, input;
  bool varf, logN;
  options opts("test", "0.98");
  opts.add(&seed, "seed", "Random number seed", 1);
  opts.add(&bet, "bet", "gibbs steps", 20);
  opts.add(&N, "N", "Prior for N", "positiveuniform");
  opts.add(&T, "T", "Time", 5);
  opts.add(&tuneN, "tuneN", "Tuning parameter for N", 10.0);
  opts.add(&tunes, "tunes", "Tuning parameter for s", 0.2);
  opts.add(&varf, "varf", "Variable frequencies?");
  opts.add(&logN, "logN", "log scale?");
  opts.add(&input, "Input File", "default.input");
  std::string word = "--varf";
  char prog[] = "varnow";
  // Naming the switch twice leaves it on; it does not flip back to false.
  char* argv[] = {prog, &word[0], &word[0], nullptr};  // switched on twice
  opts.readcommandline(3, argv);

  std::ostringstream o;
  o << opts;
  const std::string text = o.str();
  // The first line holds the build date and time, so it is matched by a pattern. What follows is
  // compared word for word.
  const std::string::size_type eol = text.find('\n');
  ASSERT_NE(eol, std::string::npos);
  EXPECT_TRUE(
      std::regex_match(text.substr(0, eol + 1), std::regex(std::string("#") + kVersionTail)))
      << text.substr(0, eol + 1);
  // In byte order capitals come before small letters, so N and T precede bet, and tuneN precedes
  // tunes because 'N' sorts below 's'. The positional option is left out. Switches are written as
  // true or false, which the options file reader accepts.
  EXPECT_EQ(text.substr(eol + 1),
            "N = positiveuniform\n"
            "T = 5\n"
            "bet = 20\n"
            "logN = false\n"
            "seed = 1\n"
            "tuneN = 10\n"
            "tunes = 0.2\n"
            "varf = true\n");
}

TEST(OptionRegistry, VersionLineWritesPrefixAndProgramNameUnchanged) {
  options opts("test", "0.98");
  std::ostringstream o;
  // The name is printed as given, with its folders, and an empty prefix adds nothing before it.
  opts.printversion(o, "", "/usr/bin/varnow");
  EXPECT_TRUE(std::regex_match(o.str(), std::regex(std::string("/usr/bin/varnow") + kVersionTail)))
      << o.str();
}

TEST(OptionRegistry, ASecondRegistrationOfANameReplacesTheFirst) {
  int first = 0, second = 0;
  options opts("test", "1");
  opts.add(&first, "seed", "first", 1);
  opts.add(&second, "seed", "second", 2);
  std::string word = "--seed=9";
  char prog[] = "varnow";
  char* argv[] = {prog, &word[0], nullptr};
  opts.readcommandline(2, argv);
  // The first variable keeps the 1 from its own registration, but the name no longer leads to it:
  // the 9 goes to the second.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 9);
  std::ostringstream o;
  // The help shows that the first entry is gone altogether and not merely hidden from the lookup.
  opts.printhelp(o);
  EXPECT_EQ(o.str().find("first"), std::string::npos);
  EXPECT_NE(o.str().find(" second\n"), std::string::npos);
}

TEST(CommandLine, WordsAreCutAtEqualSignsAndLookedUpExactly) {
  struct Case {
    std::vector<std::string> words;
    std::string outcome;
  };
  const std::string d = kDefaults;
  // Words are cut at '=' and empty pieces are dropped, so "--seed==5" and "--=seed=5" both give
  // seed and 5, while "--seed=5=6" gives one piece too many. "--seed=" leaves just the name, yet
  // it is reported as a blank value and not as a switch. Names are not trimmed: "--seed =1" looks
  // for a name ending in a blank, hence the two blanks in its message.
  const Case cases[] = {
      {{}, d},
      {{"--seed=5"}, "seed=5 tune=0.5 stem=res varf=0 in=default.input"},
      {{"--seed==5"}, "seed=5 tune=0.5 stem=res varf=0 in=default.input"},
      {{"--seed=5="}, "seed=5 tune=0.5 stem=res varf=0 in=default.input"},
      {{"--=seed=5"}, "seed=5 tune=0.5 stem=res varf=0 in=default.input"},
      {{"--seed= 7"}, "seed=7 tune=0.5 stem=res varf=0 in=default.input"},
      {{"--seed=1e3"}, "seed=1000 tune=0.5 stem=res varf=0 in=default.input"},
      {{"--seed=1", "--seed=2"}, "seed=2 tune=0.5 stem=res varf=0 in=default.input"},
      {{"--tune=1e-3"}, "seed=1 tune=0.001 stem=res varf=0 in=default.input"},
      {{"--stem=a b"}, "seed=1 tune=0.5 stem=a b varf=0 in=default.input"},
      {{"--varf"}, "seed=1 tune=0.5 stem=res varf=1 in=default.input"},
      {{"--varf", "--varf"}, "seed=1 tune=0.5 stem=res varf=1 in=default.input"},
      {{"run.opts"}, "seed=1 tune=0.5 stem=res varf=0 in=run.opts"},
      {{"help"}, "seed=1 tune=0.5 stem=res varf=0 in=help"},
      {{"--seed=3", "run.opts", "--varf"}, "seed=3 tune=0.5 stem=res varf=1 in=run.opts"},
      {{"--seed=5=6"}, d + " ! option --seed: expected only one '=' in options!\n"},
      {{"--seed"},
       d + " ! option --seed: trying to switch an option that expects a value (write "
           "--seed=VALUE)"},
      {{"--seed="}, d + " ! option --seed: the value \"\" is blank"},
      {{"--varf=1"},
       d + " ! option --varf: the value \"1\" is not true or false: a switch is named alone to "
           "switch it on, or given true or false"},
      // A switch reads back as the registry dump lists it.
      {{"--varf=true"}, "seed=1 tune=0.5 stem=res varf=1 in=default.input"},
      {{"--varf", "--varf=false"}, d},
      {{"-seed=5"}, d + " ! Only using long style options\n-seed=5 not recognised, exiting"},
      {{"-"}, d + " ! Only using long style options\n- not recognised, exiting"},
      {{"--foo=1"}, d + " ! option --foo not found"},
      {{"--foo"}, d + " ! option --foo not found"},
      {{"--Seed=1"}, d + " ! option --Seed not found"},
      {{"--seed =1"}, d + " ! option --seed  not found"},
      {{"--help=1"}, d + " ! option --help not found"},
      {{"--Input File=x"}, d + " ! option --Input File not found"},
      // Assignments are immediate: words before the faulty one have taken effect.
      {{"--seed=3", "--foo=1", "--seed=4"},
       "seed=3 tune=0.5 stem=res varf=0 in=default.input ! "
       "option --foo not found"},
  };
  for (const Case& c : cases) {
    // Brackets show where each word begins and ends, as some contain blanks.
    std::string trace;
    for (const std::string& w : c.words)
      trace += "[" + w + "]";
    SCOPED_TRACE(trace);
    // A new registry for each case, since assignments last from one read to the next.
    Settings s;
    EXPECT_EQ(s.commandline(c.words), c.outcome);
  }
}

TEST(CommandLine, AWordWithoutANameIsRejected) {
  // Once the dashes and the equal signs are taken away, nothing is left of these words to look up.
  for (const char* word : {"--", "--=", "--==", "--==="}) {
    SCOPED_TRACE(word);
    Settings s;
    const std::string outcome = s.commandline({word});
    // The part before " ! " is the state. If nothing was thrown the mark is absent, find gives
    // npos, and substr returns the whole outcome.
    EXPECT_EQ(outcome.substr(0, outcome.find(" ! ")), kDefaults);
    EXPECT_NE(outcome.find(" ! "), std::string::npos) << "not rejected";
    EXPECT_NE(outcome.find("no name"), std::string::npos) << outcome;
  }
}

TEST(CommandLine, AnExtraPositionalWordIsReportedByName) {
  Settings s;
  // The registry has one positional option, so the first word fills it and the second has no place
  // to go. The first assignment stays in force.
  const std::string outcome = s.commandline({"first.opts", "second.opts"});
  EXPECT_EQ(outcome.substr(0, outcome.find(" ! ")),
            "seed=1 tune=0.5 stem=res varf=0 in=first.opts");
  EXPECT_NE(outcome.find(" ! "), std::string::npos) << "not rejected";
  // The search starts at the message, so a match in the state before it would not count.
  EXPECT_NE(outcome.find("second.opts", outcome.find(" ! ")), std::string::npos) << outcome;
}

TEST(CommandLine, ASecondReadAssignsTheSamePositionalWordAgain) {
  Settings s;
  s.commandline({"run.opts"});
  // Changed by hand so that the second read has something to overwrite. The count of positional
  // words has to start afresh with each read, or this word would be refused as an extra one.
  s.input = "changed";
  EXPECT_EQ(s.commandline({"run.opts"}), "seed=1 tune=0.5 stem=res varf=0 in=run.opts");
}

// Help and version are answered alone: the text goes to standard output, no other word is read
// (not even an unknown one), and the caller is told to stop; it then ends with status 0.
TEST(CommandLine, HelpOrVersionAnywhereIsAnsweredAloneAndStopsTheCaller) {
  // The request is recognised from the third character on: "xyhelp" asks for help, whereas a bare
  // "help" is an ordinary positional word, as the cases further up show. When both requests are
  // present the first one is answered.
  struct Case {
    std::vector<std::string> words;
    bool help;  // else the version line
  } cases[] = {
      {{"--help"}, true},
      {{"--version"}, false},
      {{"-x", "--foo", "--seed=1=2", "--help"}, true},
      {{"--foo=1", "--version", "--help"}, false},
      {{"--seed=5", "xyhelp"}, true},
      {{"??version"}, false},
  };
  for (Case& c : cases) {
    std::string trace;
    for (const std::string& w : c.words)
      trace += "[" + w + "]";
    SCOPED_TRACE(trace);
    Settings s;
    // The expected text comes from the registry itself before anything is read. The help therefore
    // shows the defaults, and the version line carries the right build time.
    std::ostringstream want;
    if (c.help) {
      s.opts.printhelp(want);
    } else {
      s.opts.printversion(want, "", "varnow");
    }
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "varnow");
    std::vector<char*> argv;
    for (std::string& w : words)
      argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::ostringstream out;
    // Standard output goes to out while the words are read. The old buffer must be back before out
    // ends with this turn of the loop.
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    // Starts as true, so a read that throws also fails the check that the caller is told to stop.
    bool goon = true;
    try {
      goon = s.opts.readcommandline(static_cast<int>(words.size()), argv.data());
    } catch (const options_exception& e) {
      ADD_FAILURE() << "threw " << e.what();
    }
    // Restored before the checks, so that failure reports reach the real standard output and not
    // the captured text.
    std::cout.rdbuf(old);
    EXPECT_FALSE(goon);
    EXPECT_EQ(out.str(), want.str());
    // Even "--seed=5" standing before the request has not been applied, so the request must be
    // found before any word is assigned.
    EXPECT_EQ(s.state(), kDefaults);
  }
  // The other side of the rule: with no such request the words are applied and the caller is told
  // to go on.
  Settings s;
  char prog[] = "varnow";
  char seed[] = "--seed=5";
  char* argv[] = {prog, seed, nullptr};
  EXPECT_TRUE(s.opts.readcommandline(2, argv));
  EXPECT_EQ(s.state(), "seed=5 tune=0.5 stem=res varf=0 in=default.input");
}

TEST(OptionsFile, LinesAreTrimmedCommentedAndAppliedInOrder) {
  struct Case {
    const char* text;
    std::string outcome;
  };
  const std::string d = kDefaults;
  const Case cases[] = {
      {"", d},
      {"seed = 5\n", "seed=5 tune=0.5 stem=res varf=0 in=default.input"},
      {"seed=5", "seed=5 tune=0.5 stem=res varf=0 in=default.input"},
      {"\n   \n\t\n  # seed = 4\n#seed=3\nseed=6 # the seed\n",
       "seed=6 tune=0.5 stem=res varf=0 in=default.input"},
      {"seed=5\r\nvarf\r\nstem = out\r\n", "seed=5 tune=0.5 stem=out varf=1 in=default.input"},
      {"\t seed \t=\t 8 \t\n", "seed=8 tune=0.5 stem=res varf=0 in=default.input"},
      {"stem =  out dir \n", "seed=1 tune=0.5 stem=out dir varf=0 in=default.input"},
      {"seed=1\nseed=2\n", "seed=2 tune=0.5 stem=res varf=0 in=default.input"},
      {"seed==9\n", "seed=9 tune=0.5 stem=res varf=0 in=default.input"},
      {"seed=x\n", d + " ! line 1 of run.opts: option seed: the value \"x\" is not a whole number"},
      {"seed = 2e1 \n", "seed=20 tune=0.5 stem=res varf=0 in=default.input"},
      {"varf#=1\n", "seed=1 tune=0.5 stem=res varf=1 in=default.input"},
      // Every message names the line, the file and the option.
      {"seed =\n", d + " ! line 1 of run.opts: option seed: the value \"\" is blank"},
      {"seed\n",
       d + " ! line 1 of run.opts: option seed: trying to switch an option that expects a value "
           "(write seed = VALUE)"},
      {"varf = 1\n",
       d + " ! line 1 of run.opts: option varf: the value \"1\" is not true or false: a switch is "
           "named alone to switch it on, or given true or false"},
      {"seed=1=2\n",
       d + " ! line 1 of run.opts: option seed: expected only one '=' per line! (a value cannot "
           "hold '=')"},
      {"Seed=5\n", d + " ! line 1 of run.opts: option Seed not found (--help lists them)"},
      {"VARF\n", d + " ! line 1 of run.opts: option VARF not found (--help lists them)"},
      {"a=b\n", d + " ! line 1 of run.opts: option a not found (--help lists them)"},
      {"Input File = x.opts\n",
       d + " ! line 1 of run.opts: option Input File not found (--help lists them)"},
      {"[main]\nseed=5\n",
       d + " ! line 1 of run.opts: option [main] not found (--help lists them)"},
      {"= 5\n",
       d + " ! line 1 of run.opts: the option has no name (\"= 5\"; a line is name = value, as "
           "seed = 5)"},
      // A line written as on the command line.
      {"--seed=5\n",
       d + " ! line 1 of run.opts: \"--seed=5\" is written as on the command line; an options "
           "file has one name = value per line, as seed = 5"},
      {"\n--stem out dir\n",
       d + " ! line 2 of run.opts: \"--stem out dir\" is written as on the command line; an "
           "options file has one name = value per line, as stem = out dir"},
      {"--varf\n",
       d + " ! line 1 of run.opts: \"--varf\" is written as on the command line; an options "
           "file has one name = value per line, as varf"},
      {"--\n",
       d + " ! line 1 of run.opts: \"--\" is written as on the command line; an options file "
           "has one name = value per line, as seed = 5"},
      {"-= 3\n", d + " ! line 1 of run.opts: \"-= 3\" is written as on the command line; an "
                     "options file has one name = value per line, as seed = 5"},
      // What the registry dump writes reads back: a switch as true or false, a text whose
      // default is empty as blank.
      {"varf = true\n", "seed=1 tune=0.5 stem=res varf=1 in=default.input"},
      {"varf\nvarf = false\n", d},
      // CR-only line ends and a byte-order mark.
      {"seed=5\rvarf\r\rstem = out\r", "seed=5 tune=0.5 stem=out varf=1 in=default.input"},
      {"seed=5\r\rfoo\r",
       "seed=5 tune=0.5 stem=res varf=0 in=default.input ! line 3 of run.opts: option foo not "
       "found (--help lists them)"},
      {"\xef\xbb\xbfseed=5\n",
       d + " ! the options file run.opts begins with a UTF-8 byte-order mark; save it as plain "
           "text (ASCII or UTF-8 without a byte-order mark)"},
      {"\xff\xfes\0",
       d + " ! the options file run.opts begins with a UTF-16 byte-order mark: it is UTF-16 "
           "text; save it as plain text (ASCII or UTF-8 without a byte-order mark)"},
      // The reading stops at a faulty line; earlier lines have taken effect.
      {"seed=3\nfoo=1\nseed=4\n",
       "seed=3 tune=0.5 stem=res varf=0 in=default.input ! line 2 of run.opts: option foo not "
       "found (--help lists them)"},
  };
  for (const Case& c : cases) {
    // PrintToString escapes control characters, so line ends and byte-order marks can be read in
    // the trace.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    Settings s;
    EXPECT_EQ(s.optionsfile(c.text), c.outcome);
  }
}

TEST(OptionsFile, ALineWithoutANameIsRejected) {
  // In the last text the comment is cut first, which leaves a lone equal sign as in the others.
  for (const char* text : {"=\n", "==\n", " = \n", "= # no name\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    Settings s;
    const std::string outcome = s.optionsfile(text);
    EXPECT_EQ(outcome.substr(0, outcome.find(" ! ")), kDefaults);
    EXPECT_NE(outcome.find("no name"), std::string::npos) << outcome;
  }
}

TEST(OptionsFile, AMissingFileIsReportedAndChangesNothing) {
  testutil::TempDir dir;
  const std::string name = dir.file("absent.opts");
  Settings s;
  // Must be in place before the read, which writes its notice to std::cerr.
  CaptureCerr err;
  // Called without the second argument, the name counts as the default file: its absence gives a
  // notice and no exception.
  s.opts.readfromfile(name.c_str());
  EXPECT_EQ(err.text(), "Input file " + name + " not found.  Now trying command line options\n");
  EXPECT_EQ(s.state(), kDefaults);
}

// A file the user named must be there; the default may be absent (a notice). A folder is never
// an options file, not even in the place of the default one.
TEST(OptionsFile, ANamedFileMustBeThereAndNoFolderIsOne) {
  testutil::TempDir dir;
  const std::string absent = dir.file("absent.opts");
  // Two names, each as the default and as a named file, make four combinations. A folder is
  // refused in both roles; an absent file is refused only when named.
  for (bool named : {false, true}) {
    for (const std::string& name : {absent, dir.path()}) {
      SCOPED_TRACE(name + (named ? " named" : " default"));
      Settings s;
      CaptureCerr err;
      std::string error;
      try {
        s.opts.readfromfile(name.c_str(), named);
      } catch (const options_exception& e) {
        error = e.what();
      }
      EXPECT_EQ(s.state(), kDefaults);
      // Tested before named is looked at, because the outcome for a folder does not depend on it.
      if (name == dir.path()) {
        EXPECT_EQ(error, "the options file " + name + " is a folder, not a file");
        // A folder raises the exception alone, without the notice for a file that is not found.
        EXPECT_EQ(err.text(), "");
      } else if (!named) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(err.text(),
                  "Input file " + name + " not found.  Now trying command line options\n");
      } else {
        EXPECT_EQ(error, "cannot open the options file " + name + ": No such file or directory");
      }
    }
  }
}

// Lines and the file are read within bounds; a NUL byte stops the reading at once.
TEST(OptionsFile, LinesAndTheFileAreReadWithinBounds) {
  // Exactly as long as a line may be: two characters for "# " and kMaxOptionsLine - 2 more. One
  // further 'c' takes it over the limit.
  const std::string longest = "# " + std::string(kMaxOptionsLine - 2, 'c');
  // Built by count, because a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  struct Case {
    // A std::string, so that the NUL byte and what follows it reach the file.
    std::string text;
    std::string outcome;
  };
  const std::string d = kDefaults;
  // Line ends do not count towards the length: the longest line passes before LF, CR LF and CR
  // alike. A file of exactly kMaxOptionsFile characters is accepted, and with "seed = 5" added it
  // is refused without applying that setting. In the last case the text after the NUL is twice the
  // line limit, yet the NUL is what gets reported, so reading stopped there.
  const Case cases[] = {
      {longest + "\nseed = 5\n", "seed=5 tune=0.5 stem=res varf=0 in=default.input"},
      {longest + "\r\nseed = 5", "seed=5 tune=0.5 stem=res varf=0 in=default.input"},
      {"seed = 5\n" + longest + "c\n",
       "seed=5 tune=0.5 stem=res varf=0 in=default.input ! line 2 of run.opts is longer than "
       "65536 characters; an options file holds short lines"},
      {longest + "c\rx\n",
       d + " ! line 1 of run.opts is longer than 65536 characters; an options file holds short "
           "lines"},
      {longest + "\rx\n", d + " ! line 2 of run.opts: option x not found (--help lists them)"},
      {std::string(kMaxOptionsFile, '\n'), d},
      {std::string(kMaxOptionsFile, '\n') + "seed = 5",
       d + " ! the options file run.opts is longer than 1048576 characters; an options file holds "
           "a few short lines"},
      {"seed = 5\nstem = a" + nul + std::string(kMaxOptionsLine * 2, 'x'),
       "seed=5 tune=0.5 stem=res varf=0 in=default.input ! line 2 of run.opts holds a NUL byte; "
       "an options file is text"},
  };
  for (const Case& c : cases) {
    // The size alone identifies the case; the texts can run to a million characters.
    SCOPED_TRACE(c.text.size());
    Settings s;
    EXPECT_EQ(s.optionsfile(c.text), c.outcome);
  }
}

TEST(Help, LayoutIsPositionalThenHelpAndVersionThenNamedOptionsInByteOrder) {
  int seed, bet, T, longone;
  std::string N, first, second;
  bool varf;
  options opts("Options Used in the test", "0.98");
  // Named and positional options are registered in mixed order, to show that the help groups them
  // by kind. Positional ones are numbered as they were registered, named ones are sorted.
  opts.add(&seed, "seed", "Random number seed", 1);
  opts.add(&bet, "bet", "gibbs steps between samples", 20);
  opts.add(&first, "Input File", "default.input");
  opts.add(&N, "N", "Prior for N", "positiveuniform");
  opts.add(&varf, "varf", "Variable Frequency Data?");
  opts.add(&T, "T", "Time", 5);
  opts.add(&second, "Second File", "b");
  opts.add(&longone, "averyveryverylongname", "Long", 123456);
  std::ostringstream o;
  // Descriptions line up after 27 characters: "  --T (5)" takes 9 and is padded with 18 blanks. An
  // entry that is already wider, such as the one with the long name, is followed by a single
  // blank.
  opts.printhelp(o);
  //                     1         2
  //            12345678901234567890123456789
  EXPECT_EQ(o.str(),
            "Usage:\n"
            "filename <positionOption1> <positionOption2> <Other Options>\n"
            "\n"
            "Options Used in the test\n"
            " positionOption1 (default.input) Positional Option 1: Input File\n"
            " positionOption2 (b)       Positional Option 2: Second File\n"
            "  --help                   produce help message \n"
            "  --version                version number\n"
            "  --N (positiveuniform)    Prior for N\n"
            "  --T (5)                  Time\n"
            "  --averyveryverylongname (123456) Long\n"
            "  --bet (20)               gibbs steps between samples\n"
            "  --seed (1)               Random number seed\n"
            "  --varf (false)           Variable Frequency Data?\n");
}

TEST(Help, ShowsTheCurrentValues) {
  Settings s;
  // All three kinds are changed from their defaults, so the brackets in the help must follow the
  // variables and not the registered defaults.
  s.commandline({"--seed=12", "--varf", "other.opts"});
  std::ostringstream o;
  s.opts.printhelp(o);
  // The leading line end ties the match to the start of a line.
  EXPECT_NE(o.str().find("\n positionOption1 (other.opts) Positional Option 1: Input File\n"),
            std::string::npos)
      << o.str();
  EXPECT_NE(o.str().find("\n  --seed (12)              Random number seed\n"), std::string::npos);
  EXPECT_NE(o.str().find("\n  --varf (true)            Variable frequencies?\n"),
            std::string::npos);
}

TEST(TextHelpers, TrimmedAndTokenise) {
  // Only the ends are trimmed; the blank between a and b stays.
  EXPECT_EQ(trimmed(" \t a b \t ", " \t"), "a b");
  EXPECT_EQ(trimmed("ab", " \t"), "ab");
  EXPECT_EQ(trimmed(" \t\t ", " \t"), "");
  EXPECT_EQ(trimmed("", " \t"), "");

  std::vector<std::string> tokens = {"kept"};
  // The pieces are added behind what the vector already holds, so "kept" survives and a caller who
  // wants only the new ones must clear it first. Runs of separators give no empty pieces, and "b
  // c" stays whole because a blank is not a separator here.
  Tokenise("==a==b c=", tokens, "=");
  EXPECT_EQ(tokens, (std::vector<std::string>{"kept", "a", "b c"}));
  tokens.clear();
  Tokenise("===", tokens, "=");
  EXPECT_TRUE(tokens.empty());
  // Each character of the last argument is a separator by itself, not the string as a whole. The
  // vector is still empty here, since the text of separators alone added nothing.
  Tokenise("a#b=c", tokens, "#=");
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
