#include "driver/chains.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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
  varnow::summary::RunDraws draws;                               // one chain each
  std::unique_ptr<varnow::summary::individualhistory> selfings;  // with "selfings"
  std::exception_ptr error;                                      // what stopped the chain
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
          const std::vector<int> generations = writesweep(*cr.c, cr.files);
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

}  // namespace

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
    cr.mx = makemixer(st, in);
    if (st.adapt && !st.mix) cr.tu = std::make_unique<tuning>(st, in);
    cr.acc.szero = cr.c->pointmass();
    cr.acc.nullzero = st.nulls && pointmass(*in.nullprior) != nullptr;
    cr.draws.s.resize(1);
    cr.draws.N.resize(1);
    cr.draws.trees.resize(1);
    cr.draws.lposterior.resize(1);
    if (st.selfings) {
      cr.selfings = std::make_unique<varnow::summary::individualhistory>(in.dd.size());
    }
  }
  if (K > 1) runlog(started.str());

  // A chain's error is raised again here: a failed write or internal check ends the run as in
  // main; any other error is logged, naming the chain.
  auto failed = [&]() {
    for (chainrun& cr : runs) {
      if (!cr.error) continue;
      try {
        std::rethrow_exception(cr.error);
      } catch (const write_error&) {
        throw;
      } catch (const std::exception& e) {
        if (K > 1) {
          (*cr.log)(e);
          runlog("chain " + std::to_string(cr.number) + ": ");
        }
        runlog(e);
      }
      return 1;
    }
    return 1;
  };
  catchstops();
  varnow::summary::ConvergenceTarget target;
  target.ess = st.ess;
  const Clock mytime;
  bool met = false;
  int recorded = 0, burnt = 0;
  // Rounds of at most kRound sweeps (and a twentieth of a phase, so that the progress display
  // moves); a stop asked for by a signal ends the run after the round in progress.
  auto inrounds = [&](progressBar* pr, int length, bool record, int& done) {
    const int round = std::max(1, std::min(kRound, (length + 19) / 20));
    while (done < length && stopasked() == 0) {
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
    if (stopasked() == 0) {
      for (chainrun& cr : runs)
        endburnin(st, in.metro_freq, cr.mx.get(), cr.tu.get(), *cr.log);
    }
    if (stopasked() != 0) {
      pr.abandon();
    } else if (st.ess <= 0) {
      pr.restart("Collecting Samples: ", st.replicates);
      if (!inrounds(&pr, st.replicates, true, recorded)) return failed();
      if (stopasked() != 0) {
        pr.abandon();
      } else {
        pr.finish();
      }
    } else {
      pr.finish();
      const int cap = st.maxsweeps;  // settleused set the default
      std::cout << "Collecting Samples: until ESS " << target.ess;
      if (K > 1) std::cout << " and R-hat " << target.rhat;
      std::cout << " for every parameter (s, N, trees, log posterior"
                << (st.nulls ? ", null allele frequencies" : "") << "), at most " << cap
                << " sweeps per chain\n";
      // Checks at 100 sweeps and then at every tenth more, so that the run stops within about a
      // tenth of the length it needed.
      int next = std::min(cap, 100);
      while (recorded < cap && stopasked() == 0) {
        if (!inrounds(nullptr, next, true, recorded)) return failed();
        if (stopasked() != 0) break;
        const varnow::summary::Convergence now = convergence(runs, st, in, target);
        met = now.verdict.met;
        std::cout << "  " << recorded
                  << " sweeps: " << varnow::summary::convergence_text(now, target) << "\n";
        flushstdout();
        if (met) break;
        next = std::min(cap, std::max(recorded + 100, recorded + recorded / 10));
      }
    }
  }
  const double seconds = mytime.elapsed();
  for (chainrun& cr : runs)
    closefiles(cr.files, st);
  const int sig = stopasked();
  sweepsdone done;
  done.burnin = burnt;
  done.recorded = recorded;
  done.met = met;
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
        st.T, rows.front().summary, rows[2].summary, static_cast<int>(in.dd.size()));
    if (!shallow.empty()) sum << shallow << "\n";
  } else {
    sum << "(too few sweeps for a summary: at least " << varnow::summary::min_draws_for_diagnostics
        << " per chain are needed)\n";
  }
  if (st.ess > 0) {
    sum << varnow::summary::verdict_sentence(last, target, recorded, sig != 0) << "\n";
  }
  const std::string individuals = inbred(runs, in);
  if (!individuals.empty())
    sum << "Selfing generations of each individual: " << individuals << "\n";
  std::cout << sum.str();
  flushstdout();
  runlog.fileonly(sum.str());
  for (chainrun& cr : runs) {
    if (cr.ownlog) cr.ownlog->close();
  }
  runlog.close();
  return endstatus(sig);
}
