// varnow: estimates the selfing rate s and the population size N of a partially selfing diploid
// population from multilocus genotypes, by Markov chain Monte Carlo over s, N, optionally the
// allele frequencies, and the recent selfing genealogies of the sample.
//
// The entry point reads the settings, the data and the priors, runs the burn-in and the recorded
// sweeps, writes the samples, partition and MROA files, and ends with a report. It catches errors
// in three guarded regions (options, priors, sampling) and in the set-up between them; every error
// ends the run with status 1.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "chain/mixer.h"
#include "data/genotype.h"
#include "data/newio.h"
#include "data/popFreq.h"
#include "driver/clock.h"
#include "driver/utilityfunctionals.h"
#include "options/options.h"
#include "prob/priors.h"
#include "prob/random.h"

namespace {

// Largest T: a selfing history holds 16 generations.
const int kMaxT = 16;

std::string cannotopen(const std::string& what, const std::string& name) {
  return "cannot open " + what + " " + name + ": " + std::strerror(errno) + "\n";
}

// The readers stop at a comment longer than 1999 characters as if the input ended there, leaving
// the stream failed before its end; what follows would be lost without a word.
void toolongcomment(const std::istream& in, const std::string& file, std::size_t individuals) {
  if (!in.fail() || in.eof()) return;
  std::ostringstream msg;
  msg << file << ": a comment longer than 1999 characters";
  if (individuals > 0) msg << " after individual " << individuals;
  msg << " would end the data there; shorten it\n";
  throw std::domain_error(msg.str());
}

}  // namespace

int main(int argc, char** argv) {
  options opts("Options Used in tollick", "0.98");

  int seed, burnin, replicates, between, T, K;
  std::string spriorstring, Npriorstring, stem, freqfile, datafile, inputfile;
  bool varf, logN;
  bool mix, adapt;
  mixsettings mixset;
  int flipset, mixmarginal, coupledset;
  double tuneN, tunes, startN, starts;

  // Region A: the settings.
  try {
    opts.add(&seed, "seed", "Random number seed (positive integer)", 1);
    opts.add(&burnin, "burnin", "Burn in", 100);
    opts.add(&replicates, "reps", "Replicates", 1000);
    opts.add(&between, "bet", "gibbs steps between samples", 20);
    opts.add(&spriorstring, "self", "Prior for s", "uniform(0,1)");
    opts.add(&Npriorstring, "N", "Prior for N", "positiveuniform");
    opts.add(&T, "T", "Time population existed (generations)", 5);
    opts.add(&stem, "stem", "Stem for output files", "res");
    opts.add(&freqfile, "freq", "File name for frequency data", "");
    opts.add(&varf, "varf", "Variable Frequency Data?");
    opts.add(&datafile, "d", "File name for data file", "out.data");
    opts.add(&tuneN, "tuneN", "Tuning parameter for N", 10.0);
    opts.add(&tunes, "tunes", "Tuning parameter for s", 0.2);
    opts.add(&startN, "startN", "starting value for N (0 for sample from prior)", 0.0);
    opts.add(&starts, "starts", "starting value for s (0 for sample from prior)", 0.0);
    opts.add(&logN, "logN", "logarithmic update for N?");
    opts.add(&K, "k", "Number to add and remove", 5);
    opts.add(&inputfile, "Input File", "default.input");
    opts.add(
        &mix, "mix",
        "moves that mix: repeated updates of s, log N and every locus's frequencies, status flips");
    opts.add(&adapt, "adapt", "tune the proposal steps during burn-in");
    opts.add(&mixset.supdates, "mixs", "updates of s per sweep with --mix", 10);
    opts.add(&mixset.Nupdates, "mixN", "updates of log N per sweep with --mix", 10);
    opts.add(&mixset.flips, "mixflip", "status flips per sweep with --mix", 0);
    opts.add(&flipset, "mixflipset", "nodes flipped: 0 shared ancestors, 1 ancestors, 2 all", 0);
    opts.add(&mixset.pfpasses, "mixpf", "passes of frequency updates over the loci with --mix", 1);
    opts.add(&mixset.coupled, "mixsz", "joint updates of s and the statuses per sweep", 0);
    opts.add(&coupledset, "mixszset", "nodes of the joint updates: 0 shared, 1 ancestors, 2 all",
             0);
    opts.add(&mixset.merges, "mixmerge", "merges or splits of trees at the roots per sweep", 0);
    opts.add(&mixmarginal, "mixmarginal", "integrate N out of the Gibbs steps (0 or 1)", 1);
    for (const char* name : {"mix", "adapt", "mixs", "mixN", "mixflip", "mixflipset", "mixpf",
                             "mixmarginal", "mixsz", "mixszset", "mixmerge"})
      opts.extra(name, "Sampler options (listed in the log only when given):");

    opts.readcommandline(argc, argv);
    opts.readfromfile(inputfile.c_str());
    opts.readcommandline(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  } catch (...) {
    std::cerr << "unknown exception";
    return 1;
  }

  const std::string logname = stemLeafFilename(stem, "log", '.');
  logger log(logname.c_str(), true);
  if (!log.is_open()) {
    std::cerr << "error: " << cannotopen("the log file", logname)
              << "(the setting \"stem\" names the folder and the start of every output file)\n";
    return 1;
  }
  {
    std::ostringstream msg;
    msg << "Read options \n" << opts;
    log(msg.str());
  }

  // Region B: the priors.
  std::unique_ptr<ctsdistribution> sprior, Nprior;
  try {
    std::istringstream is(spriorstring);
    sprior.reset(ctsdistributionparse(is));
    is.str(Npriorstring);
    Nprior.reset(ctsdistributionparse(is));
    // Parameters outside a distribution's range would stop the program later, inside GSL.
    for (const auto& p :
         {std::make_pair(sprior.get(), "self"), std::make_pair(Nprior.get(), "N")}) {
      const std::string problem = priorproblem(*p.first);
      if (!problem.empty()) {
        throw std::domain_error("the prior \"" +
                                (p.second == std::string("self") ? spriorstring : Npriorstring) +
                                "\" of the setting \"" + p.second + "\": " + problem + "\n");
      }
    }
  } catch (const std::exception& e) {
    log(e);
    return 1;
  } catch (...) {
    log("unknown exception");
    return 1;
  }

  // Set-up of the data; errors are reported like those of the guarded regions.
  std::vector<genotype> dd;
  popFreq pf;
  bool metro_freq = false;
  try {
    std::ifstream datain(datafile);
    const bool dataopened = datain.is_open();
    const int dataerrno = errno;
    try {
      dd = readgenotypes(datain);
    } catch (const std::exception& e) {
      throw std::domain_error("genotype file " + datafile + ": " + e.what() + "\n");
    }
    if (dataopened) toolongcomment(datain, "genotype file " + datafile, dd.size());
    datain.close();

    if (!freqfile.empty()) {
      std::ifstream freqin(freqfile);
      if (!freqin) {
        log(" Error, frequency file " + freqfile + " not found, Exiting\n");
        return 1;
      }
      if (!varf) {
        try {
          pf = popFreq(freqin);
        } catch (const std::exception& e) {
          throw std::domain_error("frequency file " + freqfile + ": " + e.what() + "\n");
        }
        toolongcomment(freqin, "frequency file " + freqfile, 0);
        try {
          checkfrequencies(pf);
        } catch (const std::exception& e) {
          throw std::domain_error("frequency file " + freqfile + ": " + e.what() + "\n");
        }
      } else {
        // With variable frequencies the file holds reference genotypes: they and the sample
        // together fix the loci and alleles.
        std::vector<genotype> combined;
        try {
          combined = readgenotypes(freqin);
        } catch (const std::exception& e) {
          throw std::domain_error("reference genotype file " + freqfile + ": " + e.what() + "\n");
        }
        toolongcomment(freqin, "reference genotype file " + freqfile, combined.size());
        const unsigned refloci = combined[0].nloci();
        if (refloci != dd[0].nloci()) {
          std::ostringstream msg;
          msg << "reference genotype file " << freqfile << " has " << refloci
              << " loci but the genotype file " << datafile << " has " << dd[0].nloci()
              << " (with \"varf\" the file of \"freq\" holds genotypes, not frequencies)\n";
          throw std::domain_error(msg.str());
        }
        const std::size_t nref = combined.size();
        combined.insert(combined.end(), dd.begin(), dd.end());
        pf = popFreq(combined, false);
        try {
          checkgenotypes(std::vector<genotype>(combined.begin(), combined.begin() + nref), pf);
        } catch (const std::exception& e) {
          throw std::domain_error("reference genotype file " + freqfile + ": " + e.what() +
                                  " (with \"varf\" the file of \"freq\" holds genotypes, not "
                                  "frequencies)\n");
        }
      }
      metro_freq = varf;
    } else if (varf) {
      pf = popFreq(dd, true);
      metro_freq = true;
    } else {
      log("Sanity check failed:\nExpected variable frequencies if no population frequencies file "
          "given.\nPlease read the manual to look for the options needed, or try varnow --help. "
          "Exiting\n\n");
      return 1;
    }

    {
      std::ostringstream msg;
      msg << "\npopulation frequencies\n"
          << "-----------------------------------------------------\n"
          << pf << "\n\n";
      log(msg.str());
    }

    // Refuse what the sampler cannot use before any random draw.
    if (!dataopened) {
      errno = dataerrno;
      throw std::domain_error(cannotopen("the genotype file", datafile) +
                              "(set it with the setting \"d\")\n");
    }
    const int nloci = static_cast<int>(dd[0].nloci());
    if (nloci == 0) {
      throw std::domain_error("the genotype file " + datafile +
                              " holds no individuals: its first line has no locus genotype\n");
    }
    if (T < 1 || T > kMaxT) {
      std::ostringstream msg;
      msg << "the setting \"T\" is " << T << "; it must lie between 1 and " << kMaxT << "\n";
      throw std::domain_error(msg.str());
    }
    const int n = static_cast<int>(dd.size());
    if (K < 0 || K > n) {
      std::ostringstream msg;
      msg << "the setting \"k\" is " << K << "; it must lie between 0 and the number of "
          << "individuals, " << n << "\n";
      throw std::domain_error(msg.str());
    }
    try {
      checkgenotypes(dd, pf);
    } catch (const std::exception& e) {
      std::string where = freqfile.empty() || varf ? std::string("the alleles found")
                                                   : "the frequency file " + freqfile;
      throw std::domain_error("genotype file " + datafile + ": " + e.what() + " (checked against " +
                              where + ")\n");
    }
  } catch (const std::exception& e) {
    log(e);
    return 1;
  }

  rng r(static_cast<unsigned long>(seed));

  // The output files and the chain.
  std::ofstream out(stem, std::ios::out | std::ios::trunc);
  if (!out) {
    log("error: " + cannotopen("the samples file", stem));
    return 1;
  }
  std::unique_ptr<chain> cp;
  try {
    cp.reset(new chain(dd, pf, *sprior, *Nprior, T, r, tuneN, tunes, startN, starts));
  } catch (const std::exception& e) {
    log(e);
    if (std::string(e.what()).empty() || std::string(e.what()).back() != '\n') log("\n");
    return 1;
  }
  chain& c = *cp;
  success_rate success_s, success_N, success_k, success_pf;
  const std::string partname = stemLeafFilename(stem, "partition", '.');
  const std::string mroaname = stemLeafFilename(stem, "MROA", '.');
  std::ofstream outpart(partname, std::ios::out | std::ios::trunc);
  if (!outpart) {
    log("error: " + cannotopen("the partition file", partname));
    return 1;
  }
  std::ofstream outMROA(mroaname, std::ios::out | std::ios::trunc);
  if (!outMROA) {
    log("error: " + cannotopen("the MROA file", mroaname));
    return 1;
  }
  Clock mytime;

  std::function<void()> sweep = [&]() {
    c.x->reorder(c.r);
    for (int b = 0; b < between; ++b)
      c.gibbs();
    success_s += c.metro_s();
    success_N += c.metro_N(logN);
    success_k += c.metro_addremovek(K);
    if (metro_freq) success_pf += c.metro_pf();
  };

  mixset.gibbs = between;
  mixset.k = K;
  mixset.flipset = static_cast<mpforest::flipset>(flipset);
  mixset.coupledset = static_cast<mpforest::flipset>(coupledset);
  mixset.steps = tunes;
  mixset.stepN = logN ? tuneN : 0.3;
  mixset.adapt = adapt;
  mixset.marginalN = mixmarginal != 0;
  mixer mx(mixset, pf.nloci(), *Nprior);
  if (mix) sweep = [&]() { mx.sweep(c, metro_freq); };

  // Region C: the sweeps and the output lines.
  try {
    progressBar pr(std::cout, "        Burning In: ", burnin);
    for (int j = 0; j < burnin; ++j) {
      pr.update(j);
      sweep();
    }
    if (mix) {
      mx.freeze();
      log("scales at the end of burn-in: " + mx.scales() + "\n");
    }
    pr.restart("Collecting Samples: ", replicates);
    for (int j = 0; j < replicates; ++j) {
      pr.update(j);
      sweep();
      // Each line is composed whole and flushed, so a stopped run keeps whole lines only.
      std::ostringstream line, part, mroa;
      line << c.lposterior(true) << " " << c.s << " " << c.N << " " << c.nroots() << "\n";
      printvector(part, c.rootpartition(), true, " ");
      printvector(mroa, c.MROApartition(), true, " ");
      out << line.str() << std::flush;
      outpart << part.str() << std::flush;
      outMROA << mroa.str() << std::flush;
    }
    pr.finish();
  } catch (const std::exception& e) {
    log(e);
    return 1;
  } catch (...) {
    log("unknown exception");
    return 1;
  }

  std::ostringstream report;
  report << "\n\nTime taken " << mytime.elapsed() << " seconds "
         << "on a "
         << "unknown"
         << " processor"
         << "\n";
  report << opts;
  report << "success rate for updates "
         << "\n";
  report << "  add/remove " << K << ": " << success_k() << "  s:" << success_s() << " "
         << "  N: " << success_N();
  if (metro_freq) report << "  popfreq: " << success_pf();
  report << "\n";
  if (mix) report << "mixing sweep:" << mx.rates(metro_freq) << "\n";
  log(report.str());
  return 0;
}
