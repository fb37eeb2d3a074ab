// varnow: estimates the selfing rate s and the population size N of a partially selfing diploid
// population from multilocus genotypes, by Markov chain Monte Carlo over s, N, optionally the
// allele frequencies, and the recent selfing genealogies of the sample.
//
// The entry point runs the stages of a run in order: the settings, the check that no output file
// is an input, the log (locked for the whole run), the priors, the data and their checks, the
// chain with its output files, the sweeps, and the final report. A stage reports its own errors
// ("error: " and the message; on standard error until the log is open, then through the log) and
// the run ends with status 1; three of them are the guarded regions that also report any other
// exception, as "unknown exception". A write that fails, to any output file or to standard output,
// ends the run wherever it happens with "error: cannot write ..." and status 1. SIGINT and SIGTERM
// during the sweeps stop the run after the sweep in progress, its lines written, with the log's
// end and the status of the signal. A failed internal check is no input error: it ends the run
// with status 2 and a request to report it.
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chain/chain.h"
#include "chain/mixer.h"
#include "convert/formats.h"
#include "data/genotype.h"
#include "data/outfile.h"
#include "data/popFreq.h"
#include "data/sampleinput.h"
#include "driver/clock.h"
#include "driver/runlog.h"
#include "driver/successrate.h"
#include "options/options.h"
#include "prob/internalerror.h"
#include "prob/priors.h"
#include "prob/random.h"
#include "summary/convergence.h"
#include "summary/report.h"

namespace {

// Largest T: a selfing history holds 16 generations.
const int kMaxT = 16;
// The mixing sweep's Gibbs re-placements and add/remove size when "bet" and "k" are not given.
const int kMixGibbs = 10;
const int kMixK = 0;
// Recorded sweeps per chain at most, with "ess" and without "maxsweeps".
const int kDefaultMaxSweeps = 100000;
// Sweeps per chain of one round of several chains side by side.
const int kRound = 50;

// Largest genotype or frequency file: far beyond any sample the sampler can take, and a bound on
// the memory that a wrong file can fill.
const std::uintmax_t kMaxDataFile = 256u << 20;

// The run settings, one variable per row of the option table; the registry writes into them.
struct settings {
  int seed, burnin, replicates, between, T, K;
  std::string spriorstring, Npriorstring, stem, freqfile, datafile, inputfile;
  std::string Ntopstring;  // prior of the size of generation T alone; empty: N there too
  bool varf, logN;
  double tuneN, tunes, startN, starts;
  // The sampler's extras (listed in the log only when given).
  bool mix, adapt;
  mixsettings mixset;
  int flipset, coupledset, mixmarginal;
  int chains, threads, maxsweeps;
  double ess;
};

// What the sampler starts from. The chain refers to the priors and the sample for the whole run.
struct inputs {
  std::unique_ptr<ctsdistribution> sprior, Nprior, Ntopprior;  // Ntopprior null without "Ntop"
  std::vector<genotype> dd;                                    // the sample, in file order
  bool dataopened = false;  // the genotype file could be opened; refused only after the log
  int dataerrno = 0;        // shows the frequencies, with the reason saved here
  popFreq pf;               // the starting frequencies; the chain takes its own copy
  allelenames names;        // the alleles' names (a numeric file's sizes), for log and messages
  bool metro_freq = false;  // the frequencies are unknown and updated by the sampler
};

// Acceptance counters of the four updates, over the burn-in and the recorded sweeps together.
struct rates {
  success_rate s, N, k, pf, Ntop;
};

// The files of one line per recorded sweep, in step with each other.
struct samplefiles {
  outfile out, outpart, outMROA;
  outfile outNtop;  // <stem>.Ntop, with "Ntop" only
};

// The signal that asked the run to stop (SIGINT or SIGTERM); 0 while none has.
volatile std::sig_atomic_t stopsignal = 0;

void askstop(int sig) {
  stopsignal = sig;
}

std::string cannotopen(const std::string& what, const std::string& name) {
  return "cannot open " + what + " " + name + ": " + std::strerror(errno) + "\n";
}

// Runs read and returns its result; an input error it raises is raised again as a domain_error
// naming where it happened: where, ": ", the error's message and then after.
template <class Read>
auto naming(const std::string& where, Read read, const std::string& after = "\n")
    -> decltype(read()) {
  try {
    return read();
  } catch (const internal_error&) {
    throw;
  } catch (const std::exception& e) {
    throw std::domain_error(where + ": " + e.what() + after);
  }
}

// Whether the command line names the options file: a word that is no option ("--..." or "-...")
// is the file's name. Without one the default default.input is read when it is there.
bool namesoptionsfile(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') return true;
  }
  return false;
}

// Guarded region A. Registers the option table, then reads the command line, the options file it
// names and the command line again, so that the command line wins over the file. Returns the
// program's status when the run ends here: 0 after the help or version text, 1 after an error,
// reported on standard error (there is no log yet).
std::optional<int> readsettings(options& opts, settings& st, int argc, char** argv) {
  try {
    opts.add(&st.seed, "seed", "Random number seed (positive integer)", 1);
    opts.add(&st.burnin, "burnin", "Burn in", 100);
    opts.add(&st.replicates, "reps", "Replicates", 1000);
    opts.add(&st.between, "bet", "gibbs steps between samples", 20);
    opts.add(&st.spriorstring, "self", "Prior for s", "uniform(0,1)");
    opts.add(&st.Npriorstring, "N", "Prior for N", "positiveuniform");
    opts.add(&st.T, "T", "Time population existed (generations)", 5);
    opts.add(&st.stem, "stem", "Stem for output files", "res");
    opts.add(&st.freqfile, "freq", "File name for frequency data", "");
    opts.add(&st.varf, "varf", "Variable Frequency Data?");
    opts.add(&st.datafile, "d", "File name for data file", "out.data");
    opts.add(&st.tuneN, "tuneN", "Tuning parameter for N", 10.0);
    opts.add(&st.tunes, "tunes", "Tuning parameter for s", 0.2);
    opts.add(&st.startN, "startN", "starting value for N (0 for sample from prior)", 0.0);
    opts.add(&st.starts, "starts", "starting value for s (0 for sample from prior)", 0.0);
    opts.add(&st.logN, "logN", "logarithmic update for N?");
    opts.add(&st.K, "k", "Number to add and remove", 5);
    opts.add(&st.inputfile, "Input File", "default.input");
    opts.add(&st.mix, "mix", "the mixing sweep (see the README: Recommended run)");
    opts.add(&st.adapt, "adapt", "tune the proposal steps during burn-in");
    opts.add(&st.mixset.supdates, "mixs", "with mix: updates of s per sweep", 10);
    opts.add(&st.mixset.Nupdates, "mixN", "with mix: updates of log N per sweep", 10);
    opts.add(&st.mixset.flips, "mixflip", "with mix: status flips per sweep", 50);
    opts.add(&st.flipset, "mixflipset", "with mix: nodes flipped (0 shared, 1 ancestors, 2 all)",
             1);
    opts.add(&st.mixset.pfpasses, "mixpf", "with mix and varf: frequency passes per sweep", 1);
    opts.add(&st.mixset.coupled, "mixsz", "with mix: joint updates of s and statuses per sweep",
             10);
    opts.add(&st.coupledset, "mixszset", "with mix: their nodes (0 shared, 1 ancestors, 2 all)", 1);
    opts.add(&st.mixset.merges, "mixmerge", "with mix: merges or splits of trees per sweep", 20);
    opts.add(&st.mixset.lineagemerges, "mixlineage",
             "with mix: merges or splits of lineages below T per sweep", 20);
    opts.add(&st.mixmarginal, "mixmarginal", "with mix: N integrated out of the Gibbs steps (0/1)",
             1);
    opts.add(&st.chains, "chains", "chains run side by side, one thread each", 1);
    opts.add(&st.threads, "threads", "threads for the chains (0: one per chain)", 0);
    opts.add(&st.ess, "ess", "record until every chain together has this ESS of s and N", 0.0);
    opts.add(&st.maxsweeps, "maxsweeps", "at most this many recorded sweeps per chain with --ess",
             0);
    for (const char* name :
         {"mix", "adapt", "mixs", "mixN", "mixflip", "mixflipset", "mixpf", "mixmarginal", "mixsz",
          "mixszset", "mixmerge", "mixlineage", "chains", "threads", "ess", "maxsweeps"})
      opts.extra(name, "Sampler options (listed in the log only when given):");
    opts.add(&st.Ntopstring, "Ntop",
             "prior of the size of generation T alone (README: What N means)", "");
    opts.extra("Ntop", "Sampler options (listed in the log only when given):");

    if (!opts.readcommandline(argc, argv)) return 0;
    opts.readfromfile(st.inputfile.c_str(), namesoptionsfile(argc, argv));
    opts.readcommandline(argc, argv);
  } catch (const internal_error&) {
    throw;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  } catch (...) {
    std::cerr << "unknown exception";
    return 1;
  }
  return std::nullopt;
}

// Refuses, before anything is opened for writing, an output file that is one of the input files:
// the run would destroy it. True when the run may go on; false after the refusal, reported on
// standard error (there is no log yet).
bool outputsarenotinputs(const settings& st) {
  std::vector<namedfile> outputs = {{"the log file", stemLeafFilename(st.stem, "log", '.')}};
  // With several chains each writes under <stem>_c<c>; the run's own log is <stem>.log.
  for (int c = 1; c <= (st.chains > 1 ? st.chains : 1); ++c) {
    const std::string stem = st.chains > 1 ? st.stem + "_c" + std::to_string(c) : st.stem;
    outputs.push_back({"the samples file", stem});
    if (st.chains > 1) outputs.push_back({"the log file", stemLeafFilename(stem, "log", '.')});
    outputs.push_back({"the partition file", stemLeafFilename(stem, "partition", '.')});
    outputs.push_back({"the MROA file", stemLeafFilename(stem, "MROA", '.')});
  }
  // "Ntop" runs one chain (checksettings).
  if (!st.Ntopstring.empty())
    outputs.push_back({"the Ntop file", stemLeafFilename(st.stem, "Ntop", '.')});
  std::vector<namedfile> inputs = {{"the genotype file", st.datafile},
                                   {"the frequency file", st.freqfile}};
  // The options file counts only when there is one: without it the default name is no input.
  std::error_code ec;
  if (std::filesystem::exists(st.inputfile, ec))
    inputs.push_back({"the options file", st.inputfile});
  const std::string clash = overwritesinput(outputs, inputs);
  if (clash.empty()) return true;
  std::cerr << "error: " << clash << "; choose another \"stem\"\n";
  return false;
}

// Opens the log <stem>.log, locked for the whole run, and writes the settings into it as its first
// message. Null when the file cannot be created or another run holds it (reported on standard
// error; the other run's files are left alone).
std::unique_ptr<logger> openlog(const settings& st, const options& opts) {
  const std::string logname = stemLeafFilename(st.stem, "log", '.');
  auto log = std::make_unique<logger>(logname.c_str(), true);
  if (log->locked()) {
    std::cerr << "error: another run with the stem " << st.stem << " is running (its log "
              << logname << " is locked); wait for it to end or choose another \"stem\"\n";
    return nullptr;
  }
  if (!log->is_open()) {
    std::cerr << "error: " << cannotopen("the log file", logname)
              << "(the setting \"stem\" names the folder and the start of every output file)\n";
    return nullptr;
  }
  std::ostringstream msg;
  msg << "Read options \n" << opts;
  (*log)(msg.str());
  return log;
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

// Guarded region B. Parses the priors of s and N and refuses parameters outside a distribution's
// range, which would stop the program later, inside GSL. False after an error, logged.
bool readpriors(const settings& st, inputs& in, logger& log) {
  // A parser message that does not end its line is followed by the text and the setting.
  const auto parse = [](const std::string& text, const char* setting) {
    std::istringstream is(text);
    try {
      return ctsdistributionparse(is);
    } catch (const std::domain_error& e) {
      const std::string what = e.what();
      if (!what.empty() && what.back() == '\n') throw;
      throw std::domain_error(what + " (the prior \"" + text + "\" of the setting \"" + setting +
                              "\")\n");
    }
  };
  try {
    in.sprior.reset(parse(st.spriorstring, "self"));
    in.Nprior.reset(parse(st.Npriorstring, "N"));
    if (!st.Ntopstring.empty()) in.Ntopprior.reset(parse(st.Ntopstring, "Ntop"));
    for (const auto& p :
         {std::make_pair(in.sprior.get(), "self"), std::make_pair(in.Nprior.get(), "N"),
          std::make_pair(in.Ntopprior.get(), "Ntop")}) {
      if (p.first == nullptr) continue;
      const std::string problem = priorproblem(*p.first);
      if (!problem.empty()) {
        const std::string text = p.second == std::string("self") ? st.spriorstring
                                 : p.second == std::string("N")  ? st.Npriorstring
                                                                 : st.Ntopstring;
        throw std::domain_error("the prior \"" + text + "\" of the setting \"" + p.second +
                                "\": " + problem + "\n");
      }
    }
    checksteps(st, in);
  } catch (const internal_error&) {
    throw;
  } catch (const std::exception& e) {
    log(e);
    return false;
  } catch (...) {
    log("unknown exception");
    return false;
  }
  return true;
}

// What was read, on standard output and in the log: "read 40 individuals at 8 loci from FILE (3 of
// 320 genotypes missing)", counting the locus genotypes with a missing allele.
void reportsample(const settings& st, const inputs& in, logger& log) {
  const std::size_t n = in.dd.size();
  const unsigned loci = in.dd[0].nloci();
  std::size_t missing = 0;
  for (const genotype& g : in.dd) {
    for (unsigned l = 0; l < loci; ++l)
      missing += g(static_cast<int>(l), 0) == -1 || g(static_cast<int>(l), 1) == -1;
  }
  std::ostringstream msg;
  msg << "read " << n << (n == 1 ? " individual" : " individuals") << " at " << loci
      << (loci == 1 ? " locus" : " loci") << " from " << st.datafile << " (" << missing << " of "
      << n * loci << " genotypes missing)\n";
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
  sampleinput input = readsampleinput(st.datafile, st.freqfile, st.varf);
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
  in.dataopened = input.dataopened;
  in.dataerrno = input.dataerrno;
  in.pf = std::move(input.freq);
  in.names = std::move(input.names);
  in.metro_freq = input.variable;
  return true;
}

// The ranges of the settings, which the registry does not know: "T" within what a selfing history
// holds, "k" within the n individuals of the sample; "Ntop" only with the default sweep.
void checksettings(const settings& st, int n) {
  if (st.T < 1 || st.T > kMaxT) {
    std::ostringstream msg;
    msg << "the setting \"T\" is " << st.T << "; it must lie between 1 and " << kMaxT << "\n";
    throw std::domain_error(msg.str());
  }
  if (st.chains < 1 || st.threads < 0 || st.maxsweeps < 0 || !(st.ess >= 0)) {
    std::ostringstream msg;
    if (st.chains < 1) {
      msg << "the setting \"chains\" is " << st.chains << "; it must be at least 1\n";
    } else if (st.threads < 0) {
      msg << "the setting \"threads\" is " << st.threads
          << "; it must be at least 0 (0: one thread per chain)\n";
    } else if (st.maxsweeps < 0) {
      msg << "the setting \"maxsweeps\" is " << st.maxsweeps << "; it must be at least 0\n";
    } else {
      msg << "the setting \"ess\" is " << st.ess << "; it must be 0 (off) or positive\n";
    }
    throw std::domain_error(msg.str());
  }
  // The mixing sweep draws N given the forest over every generation, and its extras run through
  // the chains' driver, which knows nothing of Ntop.
  if (!st.Ntopstring.empty() && (st.mix || st.chains > 1 || st.ess > 0)) {
    throw std::domain_error(
        "the setting \"Ntop\" works with the default sweep of one chain only: leave out \"mix\", "
        "\"chains\" and \"ess\", or \"Ntop\"\n");
  }
  if (st.K < 0 || st.K > n) {
    std::ostringstream msg;
    msg << "the setting \"k\" is " << st.K << "; it must lie between 0 and the number of "
        << "individuals, " << n << "\n";
    throw std::domain_error(msg.str());
  }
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
      "genotype file " + st.datafile, [&] { checkgenotypes(in.dd, in.pf, in.names); },
      " (checked against " + against + ")\n");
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

// The data set-up: the sample, the starting frequencies (written into the log) and the checks of
// what the sampler cannot use. False after an error or a refusal, logged.
bool readdata(const settings& st, inputs& in, logger& log) {
  try {
    checkdatafile(st.datafile, "genotype file");
    checkdatafile(st.freqfile, st.varf ? "reference genotype file" : "frequency file");
    if (!readsample(st, in, log)) return false;
    if (in.dataopened && in.dd[0].nloci() > 0) reportsample(st, in, log);
    std::ostringstream msg;
    msg << "\npopulation frequencies\n"
        << "-----------------------------------------------------\n";
    writefrequencies(msg, in.pf, in.names);
    msg << "\n\n";
    log(msg.str());
    checkinputs(st, in);
  } catch (const internal_error&) {
    throw;
  } catch (const write_error&) {
    throw;
  } catch (const std::exception& e) {
    log(e);
    log(formathint(st));
    return false;
  }
  return true;
}

// Opens one output file, created or truncated. False when it cannot be (logged).
bool openoutput(outfile& file, const std::string& name, const char* what, logger& log) {
  if (file.open(name)) return true;
  log("error: " + cannotopen(what, name));
  return false;
}

// A start state whose log posterior is not finite can never be left: every proposal is compared
// with it and refused, and the run would write -inf on every line. Says which term is to blame.
void checkstart(chain& c, const settings& st) {
  if (std::isfinite(c.lposterior(false))) return;
  std::ostringstream msg;
  msg << "the start state (s = " << c.s << ", N = " << c.N << ") has log posterior "
      << c.lposterior(false) << ", so the chain could never move from it: ";
  const int n = static_cast<int>(c.gg.size());
  if (!std::isfinite(c.NPrior.log_pdf(c.N))) {
    msg << "the prior \"" << st.Npriorstring << "\" of the setting \"N\" has log density "
        << c.NPrior.log_pdf(c.N) << " at N = " << c.N
        << (st.startN > 0 ? " (the setting \"startN\")" : "") << "; N starts at no fewer than the "
        << "number of individuals, " << n << ", so give \"N\" a prior with mass on sizes of " << n
        << " and more";
  } else if (!std::isfinite(c.sPrior.log_pdf(c.s))) {
    msg << "the prior \"" << st.spriorstring << "\" of the setting \"self\" has log density "
        << c.sPrior.log_pdf(c.s) << " at s = " << c.s
        << (std::fabs(st.starts) >= 1e-6 ? " (the setting \"starts\")" : "")
        << "; start s where its prior has mass";
  } else if (!std::isfinite(c.forest().lprobtrees(c.s, c.N, c.T))) {
    msg << "the genealogies have prior probability 0 at these values";
  } else {
    msg << "the data have likelihood 0 at the start (the log likelihood is "
        << c.loglikelihood(false) << "); are allele frequencies near 0 carried by the sample?";
  }
  msg << "\n";
  throw std::domain_error(msg.str());
}

// Opens the samples file, builds the chain (its start values and the forest grown from the
// sample), then opens the partition and MROA files. Null after an error, logged.
std::unique_ptr<chain> startchain(const settings& st, inputs& in, rng& r, samplefiles& files,
                                  logger& log) {
  if (!openoutput(files.out, st.stem, "the samples file", log)) return nullptr;
  std::unique_ptr<chain> c;
  try {
    c = std::make_unique<chain>(in.dd, in.pf, *in.sprior, *in.Nprior, st.T, r, st.tuneN, st.tunes,
                                st.startN, st.starts);
    if (in.Ntopprior) c->separatetop(*in.Ntopprior, r);
    checkstart(*c, st);
  } catch (const internal_error&) {
    throw;
  } catch (const std::exception& e) {
    log(e);
    if (std::string(e.what()).empty() || std::string(e.what()).back() != '\n') log("\n");
    return nullptr;
  }
  if (!openoutput(files.outpart, stemLeafFilename(st.stem, "partition", '.'), "the partition file",
                  log) ||
      !openoutput(files.outMROA, stemLeafFilename(st.stem, "MROA", '.'), "the MROA file", log)) {
    return nullptr;
  }
  if (in.Ntopprior &&
      !openoutput(files.outNtop, stemLeafFilename(st.stem, "Ntop", '.'), "the Ntop file", log)) {
    return nullptr;
  }
  return c;
}

// One sweep: a new order of the sample, "bet" Gibbs re-placements, the updates of s and N, the
// add/remove move of the last k individuals and, when they are unknown, of the frequencies.
// With "adapt" and without "mix": the steps of s and N tuned during burn-in.
struct tuning {
  adaptivescale s, N;
  tuning(const settings& st)
      : s(st.tunes, 0.44, true, 1e-4, 2.0),
        N(st.tuneN, 0.44, true, st.logN ? 1e-4 : 1e-3, st.logN ? 5.0 : 1e7) {}
  void freeze() {
    s.freeze();
    N.freeze();
  }
  std::string scales() const {
    std::ostringstream o;
    o << "step of s (tunes) " << s.value() << ", step of N (tuneN) " << N.value();
    return o.str();
  }
};

void sweep(chain& c, const settings& st, bool metro_freq, rates& acc, tuning* tu = nullptr) {
  c.reorder();
  for (int b = 0; b < st.between; ++b)
    c.gibbs();
  if (tu != nullptr) {
    c.tune_s = tu->s.value();
    c.tune_N = tu->N.value();
  }
  const bool oks = c.metro_s();
  acc.s += oks;
  const bool okN = c.metro_N(st.logN);
  acc.N += okN;
  if (c.NtopPrior != nullptr) acc.Ntop += c.metro_Ntop(st.logN);
  if (tu != nullptr) {
    tu->s.record(oks ? 1 : 0, 1);
    tu->N.record(okN ? 1 : 0, 1);
  }
  acc.k += c.metro_addremovek(st.K);
  if (metro_freq) acc.pf += c.metro_pf();
}

// One sweep of the mixing sweep when there is one, else the default sweep.
void onesweep(chain& c, const settings& st, bool metro_freq, rates& acc, mixer* mx, tuning* tu) {
  if (mx != nullptr) {
    mx->sweep(c, metro_freq);
  } else {
    sweep(c, st, metro_freq, acc, tu);
  }
}

// At the end of burn-in: every adapted step keeps its value from now on (logged with adapt).
void endburnin(const settings& st, bool metro_freq, mixer* mx, tuning* tu, logger& log) {
  if (mx != nullptr) mx->freeze();
  if (tu != nullptr) tu->freeze();
  if (st.adapt) {
    log("steps at the end of burn-in: " + (mx != nullptr ? mx->scales(metro_freq) : tu->scales()) +
        "\n");
  }
}

// The line of each sample file for the current state. Each line is composed whole and written at
// once, so a stopped run keeps whole lines only; when one of them cannot be written, the lines of
// this sweep are taken back from all three files, which stay in step.
void writesweep(chain& c, samplefiles& files) {
  std::ostringstream line, part, mroa;
  line << c.lposterior(true) << " " << c.s << " " << c.N << " " << c.nroots() << "\n";
  printvector(part, c.rootpartition(), true, " ");
  printvector(mroa, c.MROApartition(), true, " ");
  std::ostringstream top;
  if (c.NtopPrior != nullptr) top << c.Ntop << "\n";
  outfile* const file[] = {&files.out, &files.outpart, &files.outMROA, &files.outNtop};
  const std::string text[] = {line.str(), part.str(), mroa.str(), top.str()};
  const int files_used = c.NtopPrior != nullptr ? 4 : 3;
  off_t before[4];
  for (int f = 0; f < files_used; ++f)
    before[f] = file[f]->length();
  try {
    for (int f = 0; f < files_used; ++f)
      file[f]->write(text[f]);
  } catch (const write_error&) {
    for (int f = 0; f < files_used; ++f)
      file[f]->cutback(before[f]);
    throw;
  }
}

// How far the sweeps went.
struct sweepsdone {
  bool failed = false;  // an error ended them (logged)
  int burnin = 0;       // burn-in sweeps run
  int recorded = 0;     // recorded sweeps run, each with its lines
};

// From here on SIGINT and SIGTERM ask the run to stop (see runsweeps). A signal that was ignored
// when the program started, as a job started in the background ignores SIGINT, stays ignored.
void catchstops() {
  for (const int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction ask {};
    ask.sa_handler = askstop;
    sigemptyset(&ask.sa_mask);
    ask.sa_flags = SA_RESTART;
    sigaction(sig, &ask, nullptr);
  }
}

// Guarded region C. The burn-in sweeps, then the recorded sweeps with their lines, each phase with
// its progress display on standard output. A stop asked for by a signal ends them after the sweep
// in progress and its lines, the three files in step. After an error (logged) the files keep the
// lines written before it.
sweepsdone runsweeps(chain& c, const settings& st, bool metro_freq, samplefiles& files, rates& acc,
                     mixer* mx, tuning* tu, logger& log) {
  sweepsdone done;
  try {
    catchstops();
    progressBar pr(std::cout, "        Burning In: ", st.burnin);
    for (int j = 0; j < st.burnin; ++j) {
      pr.update(j);
      onesweep(c, st, metro_freq, acc, mx, tu);
      ++done.burnin;
      if (stopsignal != 0) {
        pr.abandon();
        return done;
      }
    }
    endburnin(st, metro_freq, mx, tu, log);
    pr.restart("Collecting Samples: ", st.replicates);
    for (int j = 0; j < st.replicates; ++j) {
      pr.update(j);
      onesweep(c, st, metro_freq, acc, mx, tu);
      writesweep(c, files);
      ++done.recorded;
      if (stopsignal != 0) {
        pr.abandon();
        return done;
      }
    }
    pr.finish();
  } catch (const internal_error&) {
    throw;
  } catch (const write_error&) {
    throw;
  } catch (const std::exception& e) {
    log(e);
    done.failed = true;
  } catch (...) {
    log("unknown exception");
    done.failed = true;
  }
  return done;
}

// The first lines of the log's end after a stop asked for by a signal: what the run did.
void stopreport(logger& log, const settings& st, int sig, const sweepsdone& done) {
  std::ostringstream msg;
  msg << "\n\nstopped by " << (sig == SIGINT ? "SIGINT" : "SIGTERM");
  if (done.burnin < st.burnin) {
    msg << " during the burn-in, after " << done.burnin << " of " << st.burnin
        << " sweeps; no sweep was recorded";
  } else {
    msg << " after " << done.recorded << " of " << std::max(st.replicates, 0)
        << " recorded sweeps; the samples, partition and MROA files hold " << done.recorded
        << " lines each";
  }
  msg << "\n";
  log(msg.str());
}

// The final report, through the log: the time the sweeps took, the settings again and the
// acceptance rate of each update.
void report(logger& log, const std::string& dump, const settings& st, double seconds,
            const rates& acc, bool metro_freq, const mixer* mx, const tuning* tu) {
  std::ostringstream msg;
  msg << "\n\nTime taken " << seconds << " seconds "
      << "on a "
      << "unknown"
      << " processor"
      << "\n";
  msg << dump;
  msg << "success rate for updates "
      << "\n";
  if (mx == nullptr) {
    msg << "  add/remove " << st.K << ": " << acc.k() << "  s:" << acc.s() << " "
        << "  N: " << acc.N();
    if (metro_freq) msg << "  popfreq: " << acc.pf();
  } else {
    msg << "  add/remove " << mx->settings().k << ": " << mx->rate_addremove()
        << "  s:" << mx->rate_s() << " "
        << "  N: " << mx->rate_N();
    if (metro_freq) msg << "  popfreq: " << mx->rate_pf();
  }
  msg << "\n";
  // On a line of its own: readers of the line above know its four rates.
  if (!st.Ntopstring.empty()) msg << "  Ntop: " << acc.Ntop() << "\n";
  if (mx != nullptr) msg << "mixing sweep:" << mx->rates(metro_freq) << "\n";
  // The steps adapted during burn-in, unchanged since.
  if (st.adapt) {
    msg << "steps of the recorded sweeps: "
        << (mx != nullptr ? mx->scales(metro_freq) : tu->scales()) << "\n";
  }
  log(msg.str());
}

// The message that ends the run: through the log while it can be written, else on standard error
// (a log that fails shows the message there itself).
void lastword(logger* log, const std::string& msg) {
  if (log == nullptr || !log->writable()) {
    std::cerr << msg;
    return;
  }
  try {
    (*log)(msg);
  } catch (const write_error&) {
  }
}

// The mixing sweep of the settings, or null without "mix". Without "bet" and "k" given, the
// mixing sweep makes its own numbers of Gibbs re-placements and add/remove moves.
std::unique_ptr<mixer> makemixer(const settings& st, const options& opts, const inputs& in) {
  if (!st.mix) return nullptr;
  mixsettings set = st.mixset;
  set.gibbs = opts.given("bet") ? st.between : kMixGibbs;
  set.k = opts.given("k") ? st.K : kMixK;
  set.flipset = static_cast<mpforest::flipset>(st.flipset);
  set.coupledset = static_cast<mpforest::flipset>(st.coupledset);
  set.steps = st.tunes;
  set.stepN = st.logN ? st.tuneN : 0.3;
  set.adapt = st.adapt;
  set.marginalN = st.mixmarginal != 0;
  return std::make_unique<mixer>(set, in.pf.nloci(), *in.Nprior);
}

// The registry dump; with own, that chain's seed and stem in place of the run's.
std::string dumpfor(const options& opts, settings& st, const settings& own) {
  const int seed = st.seed;
  const std::string stem = st.stem;
  st.seed = own.seed;
  st.stem = own.stem;
  std::ostringstream o;
  o << opts;
  st.seed = seed;
  st.stem = stem;
  return o.str();
}

// Seed of chain c (1 ... K) of a run of K > 1 chains: SplitMix64 (Steele, Lea and Flood 2014) of
// the run's seed and c, as a seed of 1 ... 2147483646. Each chain's draws depend on its seed alone,
// so a run's files do not depend on the number of threads.
unsigned long chainseed(int seed, int c) {
  std::uint64_t z = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed)) << 32) |
                    static_cast<std::uint32_t>(c);
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return 1 + static_cast<unsigned long>(z % 2147483646ULL);
}

// One chain of a run of several, or of a run that records until converged.
struct chainrun {
  int number = 1;
  settings st;                     // the run's settings with the chain's seed and stem
  std::unique_ptr<logger> ownlog;  // a chain of several has its own log, not echoed
  logger* log = nullptr;           // where the chain's messages go
  std::unique_ptr<rng> r;
  std::unique_ptr<chain> c;
  std::unique_ptr<mixer> mx;
  std::unique_ptr<tuning> tu;
  samplefiles files;
  rates acc;
  varnow::summary::RunDraws draws;  // one chain each
  std::exception_ptr error;         // what stopped the chain
};

// `sweeps` sweeps of every chain, recorded or not, on `threads` threads, each chain on one thread.
// False when a chain stopped with an error (kept in the chain).
bool runround(std::vector<chainrun>& runs, int sweeps, bool record, int threads, bool metro_freq) {
  auto work = [&](std::size_t first, std::size_t step) {
    for (std::size_t i = first; i < runs.size(); i += step) {
      chainrun& cr = runs[i];
      if (cr.error) continue;
      try {
        for (int j = 0; j < sweeps; ++j) {
          onesweep(*cr.c, cr.st, metro_freq, cr.acc, cr.mx.get(), cr.tu.get());
          if (!record) continue;
          writesweep(*cr.c, cr.files);
          cr.draws.s[0].push_back(cr.c->s);
          cr.draws.N[0].push_back(cr.c->N);
          cr.draws.trees[0].push_back(cr.c->nroots());
          cr.draws.lposterior[0].push_back(cr.c->lposterior(false));
        }
      } catch (...) {
        cr.error = std::current_exception();
      }
    }
  };
  const std::size_t J = std::min(runs.size(), static_cast<std::size_t>(threads));
  if (J <= 1) {
    work(0, 1);
  } else {
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < J; ++t)
      pool.emplace_back(work, t, J);
    for (std::thread& t : pool)
      t.join();
  }
  for (const chainrun& cr : runs) {
    if (cr.error) return false;
  }
  return true;
}

// The draws of all chains together.
varnow::summary::RunDraws together(const std::vector<chainrun>& runs) {
  varnow::summary::RunDraws d;
  for (const chainrun& cr : runs) {
    d.s.push_back(cr.draws.s[0]);
    d.N.push_back(cr.draws.N[0]);
    d.trees.push_back(cr.draws.trees[0]);
    d.lposterior.push_back(cr.draws.lposterior[0]);
  }
  return d;
}

// A run of several chains side by side, or one that records until converged: the chains start
// one after another (each from its own random source), then sweep in rounds, all chains of a
// round on their threads; with "ess" the stop rule is checked between rounds, and a stop asked
// for by a signal ends the run after the round in progress. At the end each chain's log gets its
// report and the run's log and standard output the summary over all chains. Returns the status.
int runchains(const options& opts, settings& st, inputs& in, logger& runlog) {
  const int K = st.chains;
  const int threads = st.threads > 0 ? st.threads : K;
  std::vector<chainrun> runs(static_cast<std::size_t>(K));
  std::ostringstream started;
  for (int i = 0; i < K; ++i) {
    chainrun& cr = runs[static_cast<std::size_t>(i)];
    cr.number = i + 1;
    cr.st = st;
    if (K > 1) {
      cr.st.seed = static_cast<int>(chainseed(st.seed, cr.number));
      cr.st.stem = st.stem + "_c" + std::to_string(cr.number);
      const std::string name = stemLeafFilename(cr.st.stem, "log", '.');
      cr.ownlog = std::make_unique<logger>(name.c_str(), false);
      if (cr.ownlog->locked()) {
        runlog("error: another run is writing " + name +
               " (it is locked); choose another \"stem\"\n");
        return 1;
      }
      if (!cr.ownlog->is_open()) {
        runlog("error: " + cannotopen("the log file", name));
        return 1;
      }
      cr.log = cr.ownlog.get();
      (*cr.log)("Read options \n" + dumpfor(opts, st, cr.st));
      started << "chain " << cr.number << ": seed " << cr.st.seed << ", files " << cr.st.stem
              << ", " << name << ", ...\n";
    } else {
      cr.log = &runlog;
    }
    cr.r = std::make_unique<rng>(static_cast<unsigned long>(cr.st.seed));
    cr.c = startchain(cr.st, in, *cr.r, cr.files, *cr.log);
    if (!cr.c) {
      if (K > 1) {
        runlog("error: chain " + std::to_string(cr.number) + " did not start; see its log\n");
      }
      return 1;
    }
    cr.mx = makemixer(st, opts, in);
    if (st.adapt && !st.mix) cr.tu = std::make_unique<tuning>(st);
    cr.draws.s.resize(1);
    cr.draws.N.resize(1);
    cr.draws.trees.resize(1);
    cr.draws.lposterior.resize(1);
  }
  if (K > 1) runlog(started.str());

  // A chain's error is raised again here: a failed write or internal check ends the run as in
  // main; any other error is logged, naming the chain.
  auto failed = [&]() {
    for (chainrun& cr : runs) {
      if (!cr.error) continue;
      try {
        std::rethrow_exception(cr.error);
      } catch (const internal_error&) {
        throw;
      } catch (const write_error&) {
        throw;
      } catch (const std::exception& e) {
        if (K > 1) {
          (*cr.log)(e);
          runlog("chain " + std::to_string(cr.number) + ": ");
        }
        runlog(e);
      } catch (...) {
        runlog("unknown exception");
      }
      return 1;
    }
    return 1;
  };
  catchstops();
  const Clock mytime;
  bool met = false;
  int recorded = 0, burnt = 0;
  // Rounds of at most kRound sweeps (and a twentieth of a phase, so that the progress display
  // moves); a stop asked for by a signal ends the run after the round in progress.
  auto inrounds = [&](progressBar* pr, int length, bool record, int& done) {
    const int round = std::max(1, std::min(kRound, (length + 19) / 20));
    while (done < length && stopsignal == 0) {
      if (pr != nullptr) pr->update(done);
      const int n = std::min(round, length - done);
      if (!runround(runs, n, record, threads, in.metro_freq)) return false;
      done += n;
    }
    return true;
  };
  {
    progressBar pr(std::cout, "        Burning In: ", st.burnin);
    if (!inrounds(&pr, st.burnin, false, burnt)) return failed();
    if (stopsignal == 0) {
      for (chainrun& cr : runs)
        endburnin(st, in.metro_freq, cr.mx.get(), cr.tu.get(), *cr.log);
    }
    if (stopsignal != 0) {
      pr.abandon();
    } else if (st.ess <= 0) {
      pr.restart("Collecting Samples: ", st.replicates);
      if (!inrounds(&pr, st.replicates, true, recorded)) return failed();
      if (stopsignal != 0) {
        pr.abandon();
      } else {
        pr.finish();
      }
    } else {
      pr.finish();
      const int cap = st.maxsweeps > 0 ? st.maxsweeps : kDefaultMaxSweeps;
      std::cout << "Collecting Samples: until ESS " << st.ess << " for s and N"
                << (K > 1 ? " and R-hat 1.01 for s, N and trees" : "") << ", at most " << cap
                << " sweeps per chain\n";
      // Checks at 100 sweeps and then at every tenth more, so that the run stops within about a
      // tenth of the length it needed.
      int next = std::min(cap, 100);
      while (recorded < cap && stopsignal == 0) {
        if (!inrounds(nullptr, next, true, recorded)) return failed();
        if (stopsignal != 0) break;
        const std::vector<varnow::summary::ParameterRow> rows =
            varnow::summary::parameter_rows(together(runs));
        met = varnow::summary::converged(rows, st.ess);
        std::cout << "  " << recorded << " sweeps: " << varnow::summary::convergence_text(rows)
                  << "\n";
        flushstdout();
        if (met) break;
        next = std::min(cap, std::max(recorded + 100, recorded + recorded / 10));
      }
    }
  }
  const double seconds = mytime.elapsed();
  for (chainrun& cr : runs) {
    for (outfile* f : {&cr.files.out, &cr.files.outpart, &cr.files.outMROA})
      f->close();
  }
  const int sig = stopsignal;
  sweepsdone done;
  done.burnin = burnt;
  done.recorded = recorded;
  settings shown = st;
  if (st.ess > 0) shown.replicates = recorded;
  for (chainrun& cr : runs) {
    if (sig != 0) stopreport(*cr.log, shown, sig, done);
    report(*cr.log, dumpfor(opts, st, cr.st), cr.st, seconds, cr.acc, in.metro_freq, cr.mx.get(),
           cr.tu.get());
  }
  if (K > 1) {
    std::ostringstream msg;
    if (sig != 0) stopreport(runlog, shown, sig, done);
    msg << "\n\nTime taken " << seconds << " seconds\n";
    runlog.fileonly(msg.str());
  }
  std::ostringstream sum;
  sum << "\nPosterior summary over " << K << (K == 1 ? " chain" : " chains") << ", " << recorded
      << " recorded sweeps per chain:\n";
  if (recorded >= 4) {
    const std::vector<varnow::summary::ParameterRow> rows =
        varnow::summary::parameter_rows(together(runs));
    varnow::summary::write_table(sum, rows);
    if (st.ess > 0) {
      sum << (met ? "The stop rule was met: "
                  : "The stop rule was NOT met within " +
                        std::string(sig != 0 ? "the " : "the cap of ") + std::to_string(recorded) +
                        " recorded sweeps per chain: ")
          << varnow::summary::convergence_text(rows) << " (wanted ESS at least " << st.ess
          << (K > 1 ? " and R-hat at most 1.01" : "") << ").\n";
    }
  } else {
    sum << "(too few sweeps for a summary: at least 4 per chain are needed)\n";
  }
  std::cout << sum.str();
  flushstdout();
  runlog.fileonly(sum.str());
  for (chainrun& cr : runs) {
    if (cr.ownlog) cr.ownlog->close();
  }
  runlog.close();
  if (sig != 0) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return 128 + sig;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<logger> log;  // once open, every message of the run goes through it
  try {
    options opts("Options Used in tollick", "0.98");
    settings st;
    if (const std::optional<int> status = readsettings(opts, st, argc, argv)) {
      if (*status == 0) flushstdout();
      return *status;
    }
    if (!outputsarenotinputs(st)) return 1;
    log = openlog(st, opts);
    if (!log) return 1;

    inputs in;
    if (!readpriors(st, in, *log) || !readdata(st, in, *log)) return 1;
    if (st.chains > 1 || st.ess > 0) return runchains(opts, st, in, *log);
    rng r(static_cast<unsigned long>(st.seed));

    samplefiles files;
    const std::unique_ptr<chain> c = startchain(st, in, r, files, *log);
    if (!c) return 1;

    const std::unique_ptr<mixer> mx = makemixer(st, opts, in);
    std::unique_ptr<tuning> tu;
    if (st.adapt && !st.mix) tu = std::make_unique<tuning>(st);
    rates acc;
    const Clock mytime;
    const sweepsdone done = runsweeps(*c, st, in.metro_freq, files, acc, mx.get(), tu.get(), *log);
    if (done.failed) return 1;
    for (outfile* f : {&files.out, &files.outpart, &files.outMROA})
      f->close();
    const int sig = stopsignal;
    if (sig != 0) stopreport(*log, st, sig, done);
    {
      std::ostringstream dump;
      dump << opts;
      report(*log, dump.str(), st, mytime.elapsed(), acc, in.metro_freq, mx.get(), tu.get());
    }
    log->close();
    if (sig != 0) {
      // The status of a process ended by the signal, as if it had not been caught.
      std::signal(sig, SIG_DFL);
      std::raise(sig);
      return 128 + sig;
    }
    return 0;
  } catch (const write_error& e) {
    lastword(log.get(), std::string("error: ") + e.what() + "\n");
    return 1;
  } catch (const internal_error& e) {
    lastword(log.get(), std::string("internal error: ") + e.what() + "; please report this\n");
    return 2;
  }
}
