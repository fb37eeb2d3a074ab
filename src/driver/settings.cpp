#include "driver/settings.h"

#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "data/outfile.h"
#include "driver/runlog.h"
#include "prob/internalerror.h"

namespace {

// Largest T: a selfing history holds 16 generations.
const int kMaxT = 16;

// Whether the command line names the options file: a word that is no option ("--..." or "-...")
// is the file's name. Without one the default default.input is read when it is there.
bool namesoptionsfile(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') return true;
  }
  return false;
}

}  // namespace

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
    opts.add(&st.nulls, "nulls",
             "null alleles: one per locus, with a rate of genotypes missing for other reasons");
    opts.add(&st.nullpriorstring, "nullprior",
             "with nulls: prior of a locus's null allele frequency", "uniform(0,0.5)");
    opts.add(&st.misspriorstring, "missprior",
             "with nulls: prior of a locus's rate of genotypes missing for other reasons",
             "uniform(0,1)");
    opts.add(&st.tunenull, "tunenull", "with nulls: proposal step of both", 0.05);
    for (const char* name : {"nulls", "nullprior", "missprior", "tunenull"})
      opts.extra(name, "Sampler options (listed in the log only when given):");
    opts.add(&st.glfile, "gl",
             "genotype likelihood file (varnow-convert --gl): the observations of the sample", "");
    opts.add(&st.freqstart, "freqstart",
             "with varf: frequencies start uniform, or at their estimate from the data (data)",
             "uniform");
    for (const char* name : {"gl", "freqstart"})
      opts.extra(name, "Sampler options (listed in the log only when given):");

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

bool outputsarenotinputs(const settings& st) {
  std::vector<namedfile> outputs = {{"the log file", stemLeafFilename(st.stem, "log", '.')}};
  // With several chains each writes under <stem>_c<c>; the run's own log is <stem>.log.
  for (int c = 1; c <= (st.chains > 1 ? st.chains : 1); ++c) {
    const std::string stem = st.chains > 1 ? st.stem + "_c" + std::to_string(c) : st.stem;
    outputs.push_back({"the samples file", stem});
    if (st.chains > 1) outputs.push_back({"the log file", stemLeafFilename(stem, "log", '.')});
    outputs.push_back({"the partition file", stemLeafFilename(stem, "partition", '.')});
    outputs.push_back({"the MROA file", stemLeafFilename(stem, "MROA", '.')});
    if (st.nulls) {
      outputs.push_back({"the nulls file", stemLeafFilename(stem, "nulls", '.')});
      outputs.push_back({"the missing file", stemLeafFilename(stem, "missing", '.')});
    }
  }
  std::vector<namedfile> inputs = {{"the genotype file", st.datafile},
                                   {"the frequency file", st.freqfile},
                                   {"the genotype likelihood file", st.glfile}};
  // The options file counts only when there is one: without it the default name is no input.
  std::error_code ec;
  if (std::filesystem::exists(st.inputfile, ec))
    inputs.push_back({"the options file", st.inputfile});
  const std::string clash = overwritesinput(outputs, inputs);
  if (clash.empty()) return true;
  std::cerr << "error: " << clash << "; choose another \"stem\"\n";
  return false;
}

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
  if (st.freqstart != "uniform" && st.freqstart != "data") {
    throw std::domain_error("the setting \"freqstart\" is \"" + st.freqstart +
                            "\"; it must be \"uniform\" or \"data\"\n");
  }
  if (st.freqstart == "data" && !st.varf) {
    throw std::domain_error(
        "the setting \"freqstart\" says where unknown frequencies start, but without \"varf\" "
        "the frequencies are known: add --varf, or leave \"freqstart\" out\n");
  }
  if (st.K < 0 || st.K > n) {
    std::ostringstream msg;
    msg << "the setting \"k\" is " << st.K << "; it must lie between 0 and the number of "
        << "individuals, " << n << "\n";
    throw std::domain_error(msg.str());
  }
}
