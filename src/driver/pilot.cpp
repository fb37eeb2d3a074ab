/*
 * Chooses T by sampling: the run's own chains are built at T = 1, burnt in, frozen and then
 * recorded until s is estimated well enough, the sweep limit is reached or a signal arrives.
 * choosedepth drives this; pilotround passes each batch of sweeps to sweepround, and enough judges
 * the draws between batches. An error travels inside the pilotchain that met it until choosedepth
 * reports it. The result is st.T, written only once the sampling has ended without an error or a
 * stop.
 */
#include "driver/pilot.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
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
#include "driver/sweeps.h"
#include "prob/random.h"
#include "summary/depth.h"
#include "summary/mcmcstats.h"

namespace {

// Sweeps per chain between two looks at the stop signal.
const int kPilotRound = 50;

// One chain of the pilot: the run's settings at T = 1 with a seed of its own, and its draws of s.
struct pilotchain {
  settings st;
  // Declared before c, which is built on it: members are destroyed in reverse order, so the
  // generator outlives the chain.
  std::unique_ptr<rng> r;
  std::unique_ptr<chain> c;
  std::unique_ptr<mixer> mx;
  std::unique_ptr<tuning> tu;
  rates acc;
  std::vector<double> s, trees;
  std::exception_ptr error;
};

// `sweeps` sweeps of every chain on `threads` threads, recording s when `record`. False when a
// chain stopped with an error (kept in the chain).
bool pilotround(std::vector<pilotchain>& chains, int sweeps, bool record, int threads,
                bool metro_freq) {
  return sweepround(chains, sweeps, threads, metro_freq, [record](pilotchain& pc) {
    if (!record) return;
    pc.s.push_back(pc.c->s);
    pc.trees.push_back(pc.c->nroots());
  });
}

// Whether the draws of s meet the pilot's target.
bool enough(const varnow::summary::Chains& s) {
  if (s.front().size() < 4) return false;
  const varnow::summary::ParameterSummary p = varnow::summary::summarise(s);
  if (p.constant) return true;
  // The smaller of the two counts: bulk 350 with tail 180 gives 180, short of 200. The negated
  // comparison also turns a minimum that is NaN into a refusal.
  if (!(std::min(p.ess_bulk, p.ess_tail) >= kPilotESS)) return false;
  return s.size() < 2 || p.rhat <= 1.01;
}

std::string decimals(double x, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, x);
  return text;
}

}  // namespace

unsigned long pilotseed(int seed, int c) {
  // The seed fills the upper 32 bits and c, offset by 0x80000000, the lower, so different pairs
  // enter the mixing as different words.
  std::uint64_t z = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed)) << 32) |
                    (0x80000000ULL + static_cast<std::uint32_t>(c));
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // The remainder is 0 to 2147483645, so the seed is at least 1, never the 0 that the generator
  // reads as its default, and it fits the int to which choosedepth casts it.
  return 1 + static_cast<unsigned long>(z % 2147483646ULL);
}

std::optional<int> choosedepth(options& opts, settings& st, inputs& in, logger& log) {
  settings pst = st;
  pst.T = 1;
  pst.autoT = false;
  const int K = st.chains;
  const int threads = st.threads > 0 ? st.threads : K;
  std::vector<pilotchain> chains(static_cast<std::size_t>(K));
  for (int i = 0; i < K; ++i) {
    pilotchain& pc = chains[static_cast<std::size_t>(i)];
    pc.st = pst;
    pc.st.seed = static_cast<int>(pilotseed(st.seed, i + 1));
    pc.r = std::make_unique<rng>(static_cast<unsigned long>(pc.st.seed));
    pc.c = makechain(pc.st, in, *pc.r, log);
    if (!pc.c) return 1;
    pc.mx = makemixer(pc.st, in);
    if (st.adapt && !st.mix) pc.tu = std::make_unique<tuning>(pc.st, in);
  }
  std::cout << "Pilot at T = 1 for T = auto: " << st.burnin << " burn-in sweeps, then until ESS "
            << kPilotESS << " of s" << (K > 1 ? " and R-hat 1.01" : "") << ", at most "
            << kPilotSweeps << " sweeps per chain\n";
  flushstdout();

  catchstops();
  // Reports the first failed chain in chain order and no other. A write_error goes on to the
  // caller, so its handler stands before the general one; other standard exceptions are logged and
  // become status 1.
  auto failed = [&]() -> int {
    for (pilotchain& pc : chains) {
      if (!pc.error) continue;
      try {
        std::rethrow_exception(pc.error);
      } catch (const write_error&) {
        throw;
      } catch (const std::exception& e) {
        log("the pilot at T = 1 (T = auto): ");
        log(e);
      }
      break;
    }
    return 1;
  };
  // length is the total to reach, not a number to add: with done at 100 and length 200 it runs two
  // rounds of 50. It also returns true when a signal cuts it short, so the callers' code tests
  // stopasked again.
  auto sweep = [&](int length, bool record, int& done) {
    while (done < length && stopasked() == 0) {
      const int n = std::min(kPilotRound, length - done);
      if (!pilotround(chains, n, record, threads, in.metro_freq)) return false;
      done += n;
    }
    return true;
  };
  varnow::summary::Chains s(static_cast<std::size_t>(K));
  int burnt = 0, recorded = 0;
  if (!sweep(st.burnin, false, burnt)) return failed();
  // Tuning ends with burn-in: steps still adapting to the draws could bias the recorded sample.
  for (pilotchain& pc : chains) {
    if (pc.mx) pc.mx->freeze();
    if (pc.tu) pc.tu->freeze();
  }
  bool met = false;
  int next = std::min(kPilotSweeps, 100);
  while (!met && recorded < kPilotSweeps && stopasked() == 0) {
    if (!sweep(next, true, recorded)) return failed();
    for (std::size_t i = 0; i < chains.size(); ++i)
      s[i] = chains[i].s;
    met = enough(s);
    // The next look comes 100 sweeps on, or a tenth of those recorded when that is more: 100 leads
    // to 200, 1500 to 1650, and after 1996 the limit cuts it to 2000.
    next = std::min(kPilotSweeps, std::max(recorded + 100, recorded + recorded / 10));
  }
  // A stop wins even when the target has just been met, and st.T is still as it was given.
  if (const int sig = stopasked(); sig != 0) {
    log(std::string("\n\nstopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") +
        " during the pilot at T = 1 (T = auto); no sweep was recorded\n");
    return endstatus(sig);
  }

  varnow::summary::Chains trees(static_cast<std::size_t>(K));
  for (std::size_t i = 0; i < chains.size(); ++i)
    trees[i] = chains[i].trees;
  const double mean = varnow::summary::mean(varnow::summary::pooled(s));
  const double mean_trees = varnow::summary::mean(varnow::summary::pooled(trees));
  const int n = static_cast<int>(in.dd.size());
  // autoT stays true; the listing shows the number because T is no longer 0.
  st.T = varnow::summary::auto_T(mean, mean_trees, kinship_individuals(st, in));
  std::ostringstream msg;
  msg << "T = auto: the pilot at T = 1 (" << K << (K == 1 ? " chain, " : " chains, ") << recorded
      << " recorded sweeps each" << (met ? "" : ", short of its target") << ") put the posterior "
      << "mean of s at " << decimals(mean, 3) << " and " << decimals(mean_trees, 1) << " trees for "
      << n << " individuals"
      << (varnow::summary::many_relatives(1, mean_trees, kinship_individuals(st, in))
              ? " (a sample of many relatives)"
              : "")
      << "; this run uses T = " << st.T << "\n";
  // For the file alone, since the console gets the same text from standard output.
  log.fileonly(msg.str());
  std::cout << msg.str();
  flushstdout();
  opts.note("T", "auto: the pilot at T = 1 put the posterior mean of s at " + decimals(mean, 3) +
                     " and " + decimals(mean_trees, 1) + " trees for " + std::to_string(n) +
                     " individuals");
  return std::nullopt;
}
