#include "driver/setup.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "convert/formats.h"
#include "core/errors.h"
#include "data/boundedtext.h"
#include "data/newio.h"
#include "data/outfile.h"
#include "data/sampleinput.h"

namespace {

// How long a stage of the set-up runs before it says how far it is.
const std::chrono::seconds kQuietSetUp(2);

// Runs read and returns its result; an input error it raises is raised again as a domain_error
// naming where it happened: where, ": ", the error's message and then after.
template <class Read>
auto naming(const std::string& where, Read read, const std::string& after = "\n")
    -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception& e) {
    throw std::domain_error(where + ": " + e.what() + after);
  }
}

// A proposal step of 0 leaves its parameter at the start value for the whole run, which then
// reports an estimate that nothing has explored. A fixed (constant) prior makes no proposals.
void checksteps(const settings& st, const inputs& in) {
  const struct {
    double step;
    const char* name;
    const char* parameter;
    const ctsdistribution& prior;
  } steps[] = {{st.tunes, "tunes", "s", *in.sprior}, {st.tuneN, "tuneN", "N", *in.Nprior}};
  for (const auto& p : steps) {
    if (p.step == 0 && !p.prior.isconstant()) {
      throw std::domain_error(std::string("the setting \"") + p.name + "\" is 0: " + p.parameter +
                              " would never move from its start value; give it a step other " +
                              "than 0, or fix " + p.parameter + " with a constant prior\n");
    }
  }
}

}  // namespace

namespace {

// Parses the prior text of a setting whole: a malformed text, text after the prior and parameters
// outside the distribution's range (which would stop the program later, inside GSL) are refused,
// naming the text and the setting. A parser message that does not end its line is followed by
// them.
std::unique_ptr<ctsdistribution> parseprior(const std::string& text, const char* setting) {
  const std::string named = "the prior \"" + text + "\" of the setting \"" + setting + "\"";
  std::istringstream is(text);
  std::unique_ptr<ctsdistribution> prior;
  try {
    prior.reset(ctsdistributionparse(is));
  } catch (const std::domain_error& e) {
    const std::string what = e.what();
    if (!what.empty() && what.back() == '\n') throw;
    throw std::domain_error(what + " (" + named + ")\n");
  }
  // Blanks and a comment may follow; anything else is no part of one prior.
  is.clear();
  const int next = skipspace(is);
  if (next != std::char_traits<char>::eof()) {
    std::string rest(1, static_cast<char>(next));
    std::string more;
    std::getline(is, more, '\0');
    rest = trimmed(rest + more, " \t\r\n");
    throw std::domain_error(
        named + ": \"" + rest +
        "\" follows the prior; a setting holds one prior, such as gamma(2,100)\n");
  }
  const std::string problem = priorproblem(*prior);
  if (!problem.empty()) throw std::domain_error(named + ": " + problem + "\n");
  return prior;
}

// A prior of the selfing rate gives mass to rates only, [0, 1], and not to s = 1 alone: there
// every individual and every ancestor is selfed, and the founder probability, a series over the
// founder's selfing generations t weighted (1 - s) s^t, is 0.
void checkselfingprior(const ctsdistribution& prior, const std::string& text) {
  const std::string named = "the prior \"" + text + "\" of the setting \"self\"";
  // zero(w, PRIOR): PRIOR is that of the rates above 0.
  if (pointmass(prior) != nullptr) {
    const std::string problem = rateproblem(prior, false);
    if (!problem.empty()) throw std::domain_error(named + ": " + problem + "\n");
  }
  const std::pair<double, double> support = prior.support();
  if (prior.isconstant() && support.first == 1) {
    throw std::domain_error(named +
                            " fixes s at 1: every individual and every ancestor would be selfed, "
                            "and a founder, selfed for ever, has no genotype distribution the "
                            "likelihood can use; fix s below 1 (such as 0.999) or give \"self\" a "
                            "prior over [0, 1]\n");
  }
  if (support.first >= 0 && support.second <= 1) return;
  std::ostringstream msg;
  msg << named << " gives mass to values ";
  if (std::isinf(support.first)) {
    msg << "on the whole line";
  } else if (std::isinf(support.second)) {
    msg << "from " << support.first << " upwards, without bound";
  } else {
    msg << "from " << support.first << " to " << support.second;
  }
  msg << ", but the selfing rate s lies in [0, 1]: give uniform(a,b) with 0 <= a < b <= 1, "
         "beta(a,b) or a fixed rate from 0 to below 1";
  if (!prior.proper()) msg << " (uniform(0,1) is the flat prior of s)";
  msg << "\n";
  throw std::domain_error(msg.str());
}

}  // namespace

bool readpriors(const settings& st, inputs& in, logger& log) {
  try {
    in.sprior = parseprior(st.spriorstring, "self");
    checkselfingprior(*in.sprior, st.spriorstring);
    in.Nprior = parseprior(st.Npriorstring, "N");
    // A point mass at 0 is an answer for a rate: N is at least the size of the sample.
    if (pointmass(*in.Nprior) != nullptr) {
      throw std::domain_error("the prior \"" + st.Npriorstring +
                              "\" of the setting \"N\": zero(w, PRIOR) puts mass on a "
                              "population size of 0; give N a prior of sizes, such as "
                              "gamma(2,100)\n");
    }
    checksteps(st, in);
  } catch (const std::exception& e) {
    log(e);
    return false;
  }
  return true;
}

namespace {

// Parses a prior text of the null-allele model and refuses one whose values are not rates;
// zero: whether a fixed rate of 0 is a rate here.
std::unique_ptr<ctsdistribution> rateprior(const std::string& text, const char* setting,
                                           bool zero) {
  std::unique_ptr<ctsdistribution> prior = parseprior(text, setting);
  const std::string problem = rateproblem(*prior, zero);
  if (!problem.empty()) {
    throw std::domain_error("the prior \"" + text + "\" of the setting \"" + setting +
                            "\": " + problem + "\n");
  }
  return prior;
}

}  // namespace

bool readnullmodel(const settings& st, const options& opts, inputs& in, logger& log) {
  try {
    if (!st.nulls) {
      for (const char* name : {"nullprior", "missprior", "tunenull"}) {
        if (opts.given(name)) {
          throw std::domain_error(std::string("the setting \"") + name +
                                  "\" belongs to the null-allele model, which is off: add "
                                  "--nulls, or leave it out\n");
        }
      }
      return true;
    }
    in.nullprior = rateprior(st.nullpriorstring, "nullprior", false);
    in.missprior = rateprior(st.misspriorstring, "missprior", true);
    if (pointmass(*in.missprior) != nullptr) {
      throw std::domain_error("the prior \"" + st.misspriorstring +
                              "\" of the setting \"missprior\": zero(w, PRIOR) is the prior of "
                              "the null allele frequency (\"nullprior\") only; a rate of other "
                              "missing genotypes fixed at 0 is missprior = 0\n");
    }
    if (!(st.tunenull > 0 && st.tunenull < HUGE_VAL)) {
      std::ostringstream msg;
      msg << "the setting \"tunenull\" is " << st.tunenull
          << "; the proposal step of the null allele frequencies and missing rates must be a "
             "positive number\n";
      throw std::domain_error(msg.str());
    }
    std::ostringstream msg;
    msg << "null alleles: nullprior = " << st.nullpriorstring
        << "  missprior = " << st.misspriorstring << "  tunenull = " << st.tunenull << "\n";
    log(msg.str());
  } catch (const std::exception& e) {
    log(e);
    return false;
  }
  return true;
}

namespace {

// What was read, on standard output and in the log: "read 40 individuals at 8 loci from FILE (3 of
// 320 genotypes missing)", counting the locus genotypes with a missing allele.
void reportsample(const settings& st, const inputs& in, logger& log) {
  const std::size_t n = in.dd.size();
  const unsigned loci = in.dd[0].nloci();
  std::size_t missing = 0;
  for (const genotype& g : in.calls.empty() ? in.dd : in.calls) {
    for (unsigned l = 0; l < loci; ++l)
      missing += g(static_cast<int>(l), 0) == -1 || g(static_cast<int>(l), 1) == -1;
  }
  std::ostringstream msg;
  msg << "read " << n << (n == 1 ? " individual" : " individuals") << " at " << loci
      << (loci == 1 ? " locus" : " loci") << " from " << st.datafile << " (" << missing << " of "
      << n * loci << " genotypes missing)\n";
  if (!in.calls.empty()) {
    const likelihoodcounts& c = in.likelihoods;
    msg << "read the observations of every individual at every locus from the genotype "
        << "likelihood file " << st.glfile
        << ", which replace the genotype file's: " << c.likelihoods
        << " with genotype likelihoods, " << c.calls << " certain calls, " << c.missing
        << " with no data\n";
  }
  log.fileonly(msg.str());
  std::cout << msg.str();
  flushstdout();
}

// Reads the genotype file into the sample and chooses the starting frequencies and whether the
// sampler updates them: read from the frequency file (fixed; by position, or by the names of the
// alleles), built from the reference genotypes of that file and the sample together (with
// "varf"), or uniform over the sample's alleles and one more per locus (with "varf" and no file).
// The alleles of all these files, letters or sizes, are coded together (data/sampleinput.h). A
// genotype file that cannot be opened reads as empty here; it is refused by checkinputs, once the
// log shows the frequencies. False after a refusal, logged: a frequency file that cannot be
// opened, or neither a file nor "varf".
bool readsample(const settings& st, inputs& in, logger& log) {
  // A genotype file that takes long to read says how far the reading is, on standard output with
  // the progress display; one read within the first seconds prints nothing.
  const auto start = std::chrono::steady_clock::now();
  auto last = start;
  const auto progress = [&](std::size_t lines) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start < kQuietSetUp || now - last < kQuietSetUp) return;
    last = now;
    std::cout << "reading the genotype file " << st.datafile << ": " << lines << " lines so far\n";
    flushstdout();
  };
  sampleinput input = readsampleinput(st.datafile, st.freqfile, st.varf, progress, st.glfile,
                                      st.freqstart == "data");
  if (input.refused == sampleinput::refusal::nofrequencies) {
    log("Sanity check failed:\nExpected variable frequencies if no population frequencies file "
        "given.\nPlease read the manual to look for the options needed, or try varnow --help. "
        "Exiting\n\n");
    return false;
  }
  if (input.refused == sampleinput::refusal::nofrequencyfile) {
    log(" Error, frequency file " + st.freqfile + " not found, Exiting\n");
    return false;
  }
  if (input.moreafter > 0) {
    std::ostringstream msg;
    msg << "warning: genotype file " << st.datafile << ": the data end at line "
        << input.sample.size() + 1 << ", which holds no genotype, after " << input.sample.size()
        << (input.sample.size() == 1 ? " individual" : " individuals") << "; line "
        << input.moreafter
        << " holds more, which is not read (the data end at the first line without a genotype)\n";
    log(msg.str());
  }
  in.dd = std::move(input.sample);
  in.calls = std::move(input.calls);
  in.likelihoods = input.likelihoods;
  in.dataopened = input.dataopened;
  in.dataerrno = input.dataerrno;
  in.pf = std::move(input.freq);
  in.names = std::move(input.names);
  in.metro_freq = input.variable;
  return true;
}

// A constant prior fixes N, but the chain holds the n individuals of the sample in no fewer than n
// and would quietly run with N = n instead.
void checkfixedN(const settings& st, const ctsdistribution& Nprior, int n) {
  const auto* fixed = dynamic_cast<const Constant*>(&Nprior);
  if (fixed == nullptr || fixed->value() >= n) return;
  std::ostringstream msg;
  msg << "the prior \"" << st.Npriorstring << "\" of the setting \"N\" fixes N at "
      << fixed->value() << ", but the " << n << " individuals of the sample need a population of "
      << "at least " << n << "; fix N at " << n << " or more, or give \"N\" a prior over sizes\n";
  throw std::domain_error(msg.str());
}

// Refuses what the sampler cannot use, before any random draw: a genotype file that could not be
// opened or holds no locus, settings outside what the model and the sample allow, and alleles of
// the sample that the frequencies do not know.
void checkinputs(const settings& st, const inputs& in) {
  if (!in.dataopened) {
    errno = in.dataerrno;
    throw std::domain_error(cannotopen("the genotype file", st.datafile) +
                            "(set it with the setting \"d\")\n");
  }
  if (in.dd[0].nloci() == 0) {
    throw std::domain_error("the genotype file " + st.datafile +
                            " holds no individuals: its first line has no locus genotype\n");
  }
  checksettings(st, static_cast<int>(in.dd.size()));
  checkfixedN(st, *in.Nprior, static_cast<int>(in.dd.size()));
  const std::string against = st.freqfile.empty() || st.varf ? std::string("the alleles found")
                                                             : "the frequency file " + st.freqfile;
  naming(
      "genotype file " + st.datafile,
      [&] { checkgenotypes(in.calls.empty() ? in.dd : in.calls, in.pf, in.names); },
      " (checked against " + against + ")\n");
  if (!in.calls.empty()) {
    naming(
        "genotype likelihood file " + st.glfile, [&] { checklikelihoods(in.dd, in.pf); },
        " (checked against " + against + ")\n");
  }
}

// A folder opens like a file and reads as an empty one (or stops the reader as if at a comment
// too long to skip), and a file of hundreds of megabytes is no sample the sampler could take: both
// are refused before any reading, naming the file.
void checkdatafile(const std::string& name, const std::string& what) {
  if (name.empty()) return;
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) {
    throw std::domain_error("the " + what + " " + name + " is a folder, not a file\n");
  }
  if (!std::filesystem::is_regular_file(name, ec)) return;
  const std::uintmax_t size = std::filesystem::file_size(name, ec);
  if (!ec && size > kMaxDataFile) {
    std::ostringstream msg;
    msg << "the " << what << " " << name << " holds " << size << " bytes, more than the "
        << kMaxDataFile << " (" << (kMaxDataFile >> 20) << " MiB) a data file may hold\n";
    throw std::domain_error(msg.str());
  }
}

// After an error in the data set-up: when a genotype file looks like a file of another program
// (GENEPOP, STRUCTURE and the like), which varnow-convert turns into varnow genotype files, says
// so.
std::string formathint(const settings& st) {
  std::string hint;
  const auto add = [&hint](const std::string& file, const char* what) {
    const convert::FormatGuess guess = convert::guessformat(file);
    if (guess.name.empty()) return;
    hint += "the " + std::string(what) + " " + file + " looks like a " + guess.name +
            " file, not a varnow genotype file (one individual per line, one word such as A/B "
            "per locus): convert it first with varnow-convert, as in varnow-convert --format=" +
            guess.format + " --out=FOLDER " + file +
            ", and give varnow one of the files it writes\n";
  };
  add(st.datafile, "genotype file");
  if (st.varf && !st.freqfile.empty()) add(st.freqfile, "reference genotype file");
  return hint;
}

}  // namespace

bool readdata(const settings& st, inputs& in, logger& log) {
  try {
    checkdatafile(st.datafile, "genotype file");
    checkdatafile(st.freqfile, st.varf ? "reference genotype file" : "frequency file");
    checkdatafile(st.glfile, "genotype likelihood file");
    if (!readsample(st, in, log)) return false;
    if (in.dataopened && in.dd[0].nloci() > 0) reportsample(st, in, log);
    std::ostringstream msg;
    msg << "\npopulation frequencies\n"
        << "-----------------------------------------------------\n";
    writefrequencies(msg, in.pf, in.names);
    msg << "\n\n";
    log(msg.str());
    checkinputs(st, in);
    if (st.nulls || st.selfings) {
      // Names only: a file that the genotype reader took reads here too, and a failure to read
      // them leaves the numbers.
      std::ifstream namesin(st.datafile);
      try {
        in.namesofsample = readsamplenames(namesin);
      } catch (const std::domain_error&) {
        in.namesofsample = samplenames();
      }
    }
  } catch (const write_error&) {
    throw;
  } catch (const std::exception& e) {
    log(e);
    log(formathint(st));
    return false;
  }
  return true;
}
