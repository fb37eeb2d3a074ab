// varnow: estimates the selfing rate s and the population size N of a partially selfing diploid
// population from multilocus genotypes, by Markov chain Monte Carlo over s, N, optionally the
// allele frequencies, and the recent selfing genealogies of the sample.
//
// The entry point runs the stages of a run in order: the settings, the log, the priors, the data
// and their checks, the chain with its output files, the sweeps, and the final report. A stage
// reports its own errors ("error: " and the message; on standard error until the log is open,
// then through the log) and the run ends with status 1; three of them are the guarded regions
// that also report any other exception, as "unknown exception". A failed internal check is no
// input error: it ends the run with status 2 and a request to report it.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chain/chain.h"
#include "data/genotype.h"
#include "data/popFreq.h"
#include "data/sampleinput.h"
#include "driver/clock.h"
#include "driver/runlog.h"
#include "driver/successrate.h"
#include "options/options.h"
#include "prob/internalerror.h"
#include "prob/priors.h"
#include "prob/random.h"

namespace {

// Largest T: a selfing history holds 16 generations.
const int kMaxT = 16;

// The run settings, one variable per row of the option table; the registry writes into them.
struct settings {
  int seed, burnin, replicates, between, T, K;
  std::string spriorstring, Npriorstring, stem, freqfile, datafile, inputfile;
  std::string Ntopstring;  // prior of the size of generation T alone; empty: N there too
  bool varf, logN;
  double tuneN, tunes, startN, starts;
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
  std::ofstream out, outpart, outMROA;
  std::ofstream outNtop;  // <stem>.Ntop, with "Ntop" only
};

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
    opts.add(&st.Ntopstring, "Ntop",
             "prior of the size of generation T alone (README: What N means)", "");
    opts.extra("Ntop", "Sampler options (listed in the log only when given):");

    if (!opts.readcommandline(argc, argv)) return 0;
    opts.readfromfile(st.inputfile.c_str());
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

// Opens the log <stem>.log and writes the settings into it as its first message. Null when the
// file cannot be created (reported on standard error).
std::unique_ptr<logger> openlog(const settings& st, const options& opts) {
  const std::string logname = stemLeafFilename(st.stem, "log", '.');
  auto log = std::make_unique<logger>(logname.c_str(), true);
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

// Guarded region B. Parses the priors of s and N and refuses parameters outside a distribution's
// range, which would stop the program later, inside GSL. False after an error, logged.
bool readpriors(const settings& st, inputs& in, logger& log) {
  try {
    std::istringstream is(st.spriorstring);
    in.sprior.reset(ctsdistributionparse(is));
    is.str(st.Npriorstring);
    in.Nprior.reset(ctsdistributionparse(is));
    if (!st.Ntopstring.empty()) {
      is.clear();
      is.str(st.Ntopstring);
      in.Ntopprior.reset(ctsdistributionparse(is));
    }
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
  in.dd = std::move(input.sample);
  in.dataopened = input.dataopened;
  in.dataerrno = input.dataerrno;
  in.pf = std::move(input.freq);
  in.names = std::move(input.names);
  in.metro_freq = input.variable;
  return true;
}

// The ranges of the settings, which the registry does not know: "T" within what a selfing history
// holds, "k" within the n individuals of the sample.
void checksettings(const settings& st, int n) {
  if (st.T < 1 || st.T > kMaxT) {
    std::ostringstream msg;
    msg << "the setting \"T\" is " << st.T << "; it must lie between 1 and " << kMaxT << "\n";
    throw std::domain_error(msg.str());
  }
  if (st.K < 0 || st.K > n) {
    std::ostringstream msg;
    msg << "the setting \"k\" is " << st.K << "; it must lie between 0 and the number of "
        << "individuals, " << n << "\n";
    throw std::domain_error(msg.str());
  }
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
  const std::string against = st.freqfile.empty() || st.varf ? std::string("the alleles found")
                                                             : "the frequency file " + st.freqfile;
  naming(
      "genotype file " + st.datafile, [&] { checkgenotypes(in.dd, in.pf, in.names); },
      " (checked against " + against + ")\n");
}

// The data set-up: the sample, the starting frequencies (written into the log) and the checks of
// what the sampler cannot use. False after an error or a refusal, logged.
bool readdata(const settings& st, inputs& in, logger& log) {
  try {
    if (!readsample(st, in, log)) return false;
    std::ostringstream msg;
    msg << "\npopulation frequencies\n"
        << "-----------------------------------------------------\n";
    writefrequencies(msg, in.pf, in.names);
    msg << "\n\n";
    log(msg.str());
    checkinputs(st, in);
  } catch (const internal_error&) {
    throw;
  } catch (const std::exception& e) {
    log(e);
    return false;
  }
  return true;
}

// Opens one output file, created or truncated. False when it cannot be (logged).
bool openoutput(std::ofstream& file, const std::string& name, const char* what, logger& log) {
  file.open(name, std::ios::out | std::ios::trunc);
  if (file) return true;
  log("error: " + cannotopen(what, name));
  return false;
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
void sweep(chain& c, const settings& st, bool metro_freq, rates& acc) {
  c.reorder();
  for (int b = 0; b < st.between; ++b)
    c.gibbs();
  acc.s += c.metro_s();
  acc.N += c.metro_N(st.logN);
  if (c.NtopPrior != nullptr) acc.Ntop += c.metro_Ntop(st.logN);
  acc.k += c.metro_addremovek(st.K);
  if (metro_freq) acc.pf += c.metro_pf();
}

// The line of each sample file for the current state. Each line is composed whole and flushed, so
// a stopped run keeps whole lines only.
void writesweep(chain& c, samplefiles& files) {
  std::ostringstream line, part, mroa;
  line << c.lposterior(true) << " " << c.s << " " << c.N << " " << c.nroots() << "\n";
  printvector(part, c.rootpartition(), true, " ");
  printvector(mroa, c.MROApartition(), true, " ");
  files.out << line.str() << std::flush;
  files.outpart << part.str() << std::flush;
  files.outMROA << mroa.str() << std::flush;
  if (c.NtopPrior != nullptr) {
    std::ostringstream top;
    top << c.Ntop << "\n";
    files.outNtop << top.str() << std::flush;
  }
}

// Guarded region C. The burn-in sweeps, then the recorded sweeps with their lines, each phase with
// its progress display on standard output. False after an error, logged; the files keep the lines
// written before it.
bool runsweeps(chain& c, const settings& st, bool metro_freq, samplefiles& files, rates& acc,
               logger& log) {
  try {
    progressBar pr(std::cout, "        Burning In: ", st.burnin);
    for (int j = 0; j < st.burnin; ++j) {
      pr.update(j);
      sweep(c, st, metro_freq, acc);
    }
    pr.restart("Collecting Samples: ", st.replicates);
    for (int j = 0; j < st.replicates; ++j) {
      pr.update(j);
      sweep(c, st, metro_freq, acc);
      writesweep(c, files);
    }
    pr.finish();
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

// The final report, through the log: the time the sweeps took, the settings again and the
// acceptance rate of each update.
void report(logger& log, const options& opts, const settings& st, double seconds, const rates& acc,
            bool metro_freq) {
  std::ostringstream msg;
  msg << "\n\nTime taken " << seconds << " seconds "
      << "on a "
      << "unknown"
      << " processor"
      << "\n";
  msg << opts;
  msg << "success rate for updates "
      << "\n";
  msg << "  add/remove " << st.K << ": " << acc.k() << "  s:" << acc.s() << " "
      << "  N: " << acc.N();
  if (metro_freq) msg << "  popfreq: " << acc.pf();
  msg << "\n";
  // On a line of its own: readers of the line above know its four rates.
  if (!st.Ntopstring.empty()) msg << "  Ntop: " << acc.Ntop() << "\n";
  log(msg.str());
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<logger> log;  // once open, every message of the run goes through it
  try {
    options opts("Options Used in tollick", "0.98");
    settings st;
    if (const std::optional<int> status = readsettings(opts, st, argc, argv)) return *status;
    log = openlog(st, opts);
    if (!log) return 1;

    inputs in;
    if (!readpriors(st, in, *log) || !readdata(st, in, *log)) return 1;
    rng r(static_cast<unsigned long>(st.seed));

    samplefiles files;
    const std::unique_ptr<chain> c = startchain(st, in, r, files, *log);
    if (!c) return 1;

    rates acc;
    const Clock mytime;
    if (!runsweeps(*c, st, in.metro_freq, files, acc, *log)) return 1;
    report(*log, opts, st, mytime.elapsed(), acc, in.metro_freq);
    return 0;
  } catch (const internal_error& e) {
    const std::string msg = std::string("internal error: ") + e.what() + "; please report this\n";
    if (log) {
      (*log)(msg);
    } else {
      std::cerr << msg;
    }
    return 2;
  }
}
