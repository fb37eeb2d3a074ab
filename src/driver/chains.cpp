#include "driver/chains.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "chain/mixer.h"
#include "core/errors.h"
#include "data/outfile.h"
#include "driver/clock.h"
#include "driver/sweeps.h"
#include "prob/random.h"
#include "summary/convergence.h"
#include "summary/depth.h"
#include "summary/individuals.h"
#include "summary/pointmass.h"
#include "summary/report.h"

namespace {

// Sweeps per chain of one round of several chains side by side.
const int kRound = 50;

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
  // With a summary over the chains at the end (several chains, or "ess"): the draws so far.
  bool keepsdraws = false;
  varnow::summary::RunDraws draws;                               // one chain each
  std::unique_ptr<varnow::summary::individualhistory> selfings;  // with "selfings"
  std::exception_ptr error;                                      // what stopped the chain
};

// The lines of the chain's files for its current state and, when it keeps them, its draws.
void recordsweep(chainrun& cr) {
  const std::vector<int> generations = writesweep(*cr.c, cr.files);
  if (!cr.keepsdraws) return;
  if (cr.selfings) cr.selfings->add(generations, cr.c->MROApartition());
  cr.draws.s[0].push_back(cr.c->s);
  cr.draws.N[0].push_back(cr.c->N);
  cr.draws.trees[0].push_back(cr.c->nroots());
  cr.draws.lposterior[0].push_back(cr.c->lposterior(false));
  if (cr.c->nulls()) {
    const std::vector<double> beta = cr.c->nullfrequencies();
    cr.draws.nulls.resize(beta.size(), varnow::summary::Chains(1));
    for (std::size_t l = 0; l < beta.size(); ++l)
      cr.draws.nulls[l][0].push_back(beta[l]);
  }
}

// `sweeps` sweeps of every chain, recorded or not, on `threads` threads, each chain on one thread.
// False when a chain stopped with an error (kept in the chain).
bool runround(std::vector<chainrun>& runs, int sweeps, bool record, int threads, bool metro_freq) {
  return sweepround(runs, sweeps, threads, metro_freq, [record](chainrun& cr) {
    if (record) recordsweep(cr);
  });
}

// The draws of all chains together.
varnow::summary::RunDraws together(const std::vector<chainrun>& runs) {
  varnow::summary::RunDraws d;
  for (const chainrun& cr : runs) {
    d.s.push_back(cr.draws.s[0]);
    d.N.push_back(cr.draws.N[0]);
    d.trees.push_back(cr.draws.trees[0]);
    d.lposterior.push_back(cr.draws.lposterior[0]);
    d.nulls.resize(cr.draws.nulls.size());
    for (std::size_t l = 0; l < cr.draws.nulls.size(); ++l)
      d.nulls[l].push_back(cr.draws.nulls[l][0]);
  }
  return d;
}

// The one rule of convergence, on the draws of all chains so far.
// With a point mass at 0 in the prior of s the indicator of s = 0 is one more parameter of it.
varnow::summary::Convergence convergence(const std::vector<chainrun>& runs, const settings& st,
                                         const inputs& in,
                                         const varnow::summary::ConvergenceTarget& target) {
  const varnow::summary::RunDraws draws = together(runs);
  varnow::summary::Convergence c = varnow::summary::check_convergence(
      draws, target, varnow::summary::prior_bounds(st.spriorstring, 0, 1),
      varnow::summary::prior_bounds(st.nulls ? st.nullpriorstring : "", 0, 1),
      in.namesofsample.loci);
  if (pointmass(*in.sprior) != nullptr) varnow::summary::add_zero_row(c, draws.s, target);
  return c;
}

// With "selfings": the most and least inbred individuals over all chains, by name.
std::string inbred(const std::vector<chainrun>& runs, const inputs& in) {
  if (runs.empty() || !runs.front().selfings) return "";
  varnow::summary::individualhistory all(runs.front().selfings->individuals());
  for (const chainrun& cr : runs)
    all.merge(*cr.selfings);
  if (all.sweeps() == 0) return "";
  return varnow::summary::inbred_text(all.rows(in.namesofsample.individuals));
}

// Starts every chain, one after another, each from its own random source: with several, each
// with its seed, stem and log of its own (the run's log lists them). False after an error, logged.
bool startchains(const options& opts, settings& st, inputs& in, logger& runlog,
                 std::vector<chainrun>& runs) {
  const int K = static_cast<int>(runs.size());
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
        return false;
      }
      if (!cr.ownlog->is_open()) {
        runlog("error: " + cannotopen("the log file", name));
        return false;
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
      return false;
    }
    cr.mx = makemixer(st, in);
    if (st.adapt && !st.mix) cr.tu = std::make_unique<tuning>(st, in);
    cr.acc.szero = cr.c->pointmass();
    cr.acc.nullzero = st.nulls && pointmass(*in.nullprior) != nullptr;
    cr.keepsdraws = K > 1 || st.ess > 0;
    cr.draws.s.resize(1);
    cr.draws.N.resize(1);
    cr.draws.trees.resize(1);
    cr.draws.lposterior.resize(1);
    if (st.selfings && cr.keepsdraws) {
      cr.selfings = std::make_unique<varnow::summary::individualhistory>(in.dd.size());
    }
  }
  if (K > 1) runlog(started.str());
  return true;
}

// The error that stopped a chain, raised again: a failed write or an internal error ends the run
// as in main; any other error is logged, naming the chain when there are several. Returns 1.
int chainfailed(const std::vector<chainrun>& runs, logger& runlog) {
  for (const chainrun& cr : runs) {
    if (!cr.error) continue;
    try {
      std::rethrow_exception(cr.error);
    } catch (const write_error&) {
      throw;
    } catch (const std::exception& e) {
      if (runs.size() > 1) {
        (*cr.log)(e);
        runlog("chain " + std::to_string(cr.number) + ": ");
      }
      runlog(e);
    }
    return 1;
  }
  return 1;
}

// The chains' sweeps, burn-in then recorded, and how far they went.
class sweeping {
 public:
  sweeping(std::vector<chainrun>& runs, const settings& st, const inputs& in)
      : runs_(runs),
        st_(st),
        in_(in),
        threads_(st.threads > 0 ? st.threads : st.chains),
        // One chain with a fixed number of sweeps is checked for a stop after every sweep, as
        // its progress display is moved.
        round_(runs.size() == 1 && st.ess <= 0 ? 1 : kRound) {
    target_.ess = st.ess;
  }

  // The burn-in, the end of the adaptation and the recorded sweeps (a fixed number, or until the
  // stop rule is met). False when a chain stopped with an error (kept in the chain).
  bool run() {
    progressBar pr(std::cout, "        Burning In: ", st_.burnin);
    if (!inrounds(&pr, st_.burnin, false, done_.burnin)) return false;
    if (stopasked() == 0) {
      for (chainrun& cr : runs_)
        endburnin(st_, in_.metro_freq, cr.mx.get(), cr.tu.get(), *cr.log);
    }
    if (stopasked() != 0) {
      pr.abandon();
      return true;
    }
    if (st_.ess > 0) {
      pr.finish();
      return untilconverged();
    }
    pr.restart("Collecting Samples: ", st_.replicates);
    if (!inrounds(&pr, st_.replicates, true, done_.recorded)) return false;
    if (stopasked() != 0) {
      pr.abandon();
    } else {
      pr.finish();
    }
    return true;
  }

  const sweepsdone& done() const { return done_; }
  const varnow::summary::ConvergenceTarget& target() const { return target_; }

 private:
  // Rounds of at most round_ sweeps (and a twentieth of a phase, so that the progress display
  // moves) up to `length` sweeps in all; a stop asked for by a signal ends them after the round in
  // progress.
  bool inrounds(progressBar* pr, int length, bool record, int& done) {
    const int round = std::max(1, std::min(round_, (length + 19) / 20));
    while (done < length && stopasked() == 0) {
      if (pr != nullptr) pr->update(done);
      const int n = std::min(round, length - done);
      if (!runround(runs_, n, record, threads_, in_.metro_freq)) return false;
      done += n;
    }
    return true;
  }

  // The stop rule: recorded sweeps until every parameter has the target ESS (and R-hat, with
  // several chains), checked at 100 sweeps and then at every tenth more, so that the run stops
  // within about a tenth of the length it needed; at most "maxsweeps".
  bool untilconverged() {
    const int cap = st_.maxsweeps;  // settleused set the default
    std::cout << "Collecting Samples: until ESS " << target_.ess;
    if (runs_.size() > 1) std::cout << " and R-hat " << target_.rhat;
    std::cout << " for every parameter (s, N, trees, log posterior"
              << (st_.nulls ? ", null allele frequencies" : "") << "), at most " << cap
              << " sweeps per chain\n";
    int next = std::min(cap, 100);
    while (done_.recorded < cap && stopasked() == 0) {
      if (!inrounds(nullptr, next, true, done_.recorded)) return false;
      if (stopasked() != 0) break;
      const varnow::summary::Convergence now = convergence(runs_, st_, in_, target_);
      done_.met = now.verdict.met;
      std::cout << "  " << done_.recorded
                << " sweeps: " << varnow::summary::convergence_text(now, target_) << "\n";
      flushstdout();
      if (done_.met) break;
      next = std::min(cap, std::max(done_.recorded + 100, done_.recorded + done_.recorded / 10));
    }
    return true;
  }

  std::vector<chainrun>& runs_;
  const settings& st_;
  const inputs& in_;
  const int threads_;
  const int round_;
  varnow::summary::ConvergenceTarget target_;
  sweepsdone done_;
};

// The summary over all chains for the run's log and standard output: the posterior table, with a
// point mass at 0 in the prior of s its summary, with "ess" the stop rule's verdict, and with
// "selfings" the most and least inbred individuals.
std::string posteriorsummary(const std::vector<chainrun>& runs, const settings& st,
                             const inputs& in, const varnow::summary::ConvergenceTarget& target,
                             int recorded, bool stopped) {
  std::ostringstream sum;
  sum << "\nPosterior summary over " << runs.size() << (runs.size() == 1 ? " chain" : " chains")
      << ", " << recorded << " recorded sweeps per chain:\n";
  const varnow::summary::Convergence last = convergence(runs, st, in, target);
  if (!last.rows.empty()) {
    const std::vector<varnow::summary::ParameterRow> rows(last.rows.begin(), last.rows.begin() + 4);
    varnow::summary::write_table(sum, rows);
    const std::string below = varnow::summary::below_text(rows.front());
    if (!below.empty()) sum << below << "\n";
    if (const zeromixture* z = pointmass(*in.sprior)) {
      varnow::summary::write_zero(sum, varnow::summary::summarise_zero(
                                           together(runs).s, z->weight(),
                                           varnow::summary::prior_bounds(st.spriorstring, 0, 1)));
    }
    const std::string shallow = varnow::summary::depth_warning(
        st.T, rows.front().summary, rows[2].summary, kinship_individuals(st, in));
    if (!shallow.empty()) sum << shallow << "\n";
  } else {
    sum << "(too few sweeps for a summary: at least " << varnow::summary::min_draws_for_diagnostics
        << " per chain are needed)\n";
  }
  if (st.ess > 0) {
    sum << varnow::summary::verdict_sentence(last, target, recorded, stopped) << "\n";
  }
  const std::string individuals = inbred(runs, in);
  if (!individuals.empty())
    sum << "Selfing generations of each individual: " << individuals << "\n";
  return sum.str();
}

}  // namespace

int runchains(const options& opts, settings& st, inputs& in, logger& runlog) {
  std::vector<chainrun> runs(static_cast<std::size_t>(st.chains));
  if (!startchains(opts, st, in, runlog, runs)) return 1;
  catchstops();
  const Clock mytime;
  sweeping sw(runs, st, in);
  if (!sw.run()) return chainfailed(runs, runlog);
  const double seconds = mytime.elapsed();
  for (chainrun& cr : runs)
    closefiles(cr.files, st);

  // The reports: each chain's in its log, and with several the run's stop report and time.
  const int sig = stopasked();
  const sweepsdone& done = sw.done();
  settings shown = st;
  if (st.ess > 0) shown.replicates = done.recorded;
  for (chainrun& cr : runs) {
    if (sig != 0) stopreport(*cr.log, shown, sig, done);
    report(*cr.log, dumpfor(opts, st, cr.st), cr.st, seconds, cr.acc, in.metro_freq, cr.mx.get(),
           cr.tu.get());
  }
  if (runs.size() > 1) {
    std::ostringstream msg;
    if (sig != 0) stopreport(runlog, shown, sig, done);
    msg << "\n\nTime taken " << seconds << " seconds\n";
    runlog.fileonly(msg.str());
  }
  if (runs.front().keepsdraws) {
    const std::string sum = posteriorsummary(runs, st, in, sw.target(), done.recorded, sig != 0);
    std::cout << sum;
    flushstdout();
    runlog.fileonly(sum);
  }
  for (chainrun& cr : runs) {
    if (cr.ownlog) cr.ownlog->close();
  }
  runlog.close();
  return endstatus(sig);
}
