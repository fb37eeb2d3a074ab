#include "driver/sweeps.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "driver/clock.h"
#include "prob/internalerror.h"

namespace {

// The mixing sweep's Gibbs re-placements and add/remove size when "bet" and "k" are not given.
const int kMixGibbs = 10;
const int kMixK = 0;

// Set by the handler of SIGINT and SIGTERM (catchstops): the signal that asked the run to stop.
volatile std::sig_atomic_t stopsignal = 0;

void askstop(int sig) {
  stopsignal = sig;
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

}  // namespace

int stopasked() {
  return stopsignal;
}

std::unique_ptr<chain> startchain(const settings& st, inputs& in, rng& r, samplefiles& files,
                                  logger& log) {
  if (!openoutput(files.out, st.stem, "the samples file", log)) return nullptr;
  std::unique_ptr<chain> c;
  try {
    const nullmodel nulls{in.nullprior.get(), in.missprior.get(), st.tunenull};
    c = std::make_unique<chain>(in.dd, in.pf, *in.sprior, *in.Nprior, st.T, r, st.tuneN, st.tunes,
                                st.startN, st.starts, st.nulls ? &nulls : nullptr);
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
  if (st.nulls && (!openoutput(files.outnulls, stemLeafFilename(st.stem, "nulls", '.'),
                               "the nulls file", log) ||
                   !openoutput(files.outmissing, stemLeafFilename(st.stem, "missing", '.'),
                               "the missing file", log))) {
    return nullptr;
  }
  return c;
}

namespace {

// One sweep: a new order of the sample, "bet" Gibbs re-placements, the updates of s and N, the
// add/remove move of the last k individuals and, when they are unknown, of the frequencies.
void sweep(chain& c, const settings& st, bool metro_freq, rates& acc, tuning* tu = nullptr) {
  c.reorder();
  for (int b = 0; b < st.between; ++b)
    c.gibbs();
  if (tu != nullptr) {
    c.tune_s = tu->s.value();
    c.tune_N = tu->N.value();
  }
  // Above a point mass at 0 the walk of s moves only while s > 0 (a sweep at 0 makes no
  // proposal of it); one jump between s = 0 and s > 0 follows.
  const int walks = c.walksofs(1);
  const bool oks = c.metro_s();
  if (walks > 0) acc.s += oks;
  if (c.pointmass()) {
    const zerojumps j = c.metro_s_zero(1, tu != nullptr ? tu->zero.value() : c.tune_s);
    acc.zero.add(j.accepted, j.tried);
  }
  const bool okN = c.metro_N(st.logN);
  acc.N += okN;
  if (tu != nullptr) {
    tu->s.record(oks ? 1 : 0, walks);
    tu->N.record(okN ? 1 : 0, 1);
    tu->zero.observe(c.s);
  }
  acc.k += c.metro_addremovek(st.K);
  if (metro_freq) acc.pf += c.metro_pf();
}

// One line of values, each followed by a blank.
std::string valueline(const std::vector<double>& values) {
  std::ostringstream line;
  for (double v : values)
    line << v << " ";
  line << "\n";
  return line.str();
}

}  // namespace

void onesweep(chain& c, const settings& st, bool metro_freq, rates& acc, mixer* mx, tuning* tu) {
  if (mx != nullptr) {
    mx->sweep(c, metro_freq);
  } else {
    sweep(c, st, metro_freq, acc, tu);
  }
  if (c.nulls()) {
    const nullacceptance a = c.metro_nulls();
    acc.nulls.add(a.beta, c.pf.nloci());
    acc.missing.add(a.missing, c.pf.nloci());
    acc.nulljumps.add(a.zero.accepted, a.zero.tried);
  }
}

void endburnin(const settings& st, bool metro_freq, mixer* mx, tuning* tu, logger& log) {
  if (mx != nullptr) mx->freeze();
  if (tu != nullptr) tu->freeze();
  if (st.adapt) {
    log("steps at the end of burn-in: " + (mx != nullptr ? mx->scales(metro_freq) : tu->scales()) +
        "\n");
  }
}

void writesweep(chain& c, samplefiles& files) {
  std::ostringstream line, part, mroa;
  line << c.lposterior(true) << " " << c.s << " " << c.N << " " << c.nroots() << "\n";
  printvector(part, c.rootpartition(), true, " ");
  printvector(mroa, c.MROApartition(), true, " ");
  outfile* const file[] = {&files.out, &files.outpart, &files.outMROA, &files.outnulls,
                           &files.outmissing};
  const std::string text[] = {line.str(), part.str(), mroa.str(),
                              c.nulls() ? valueline(c.nullfrequencies()) : std::string(),
                              c.nulls() ? valueline(c.missingrates()) : std::string()};
  const int count = c.nulls() ? 5 : 3;
  off_t before[5];
  for (int f = 0; f < count; ++f)
    before[f] = file[f]->length();
  try {
    for (int f = 0; f < count; ++f)
      file[f]->write(text[f]);
  } catch (const write_error&) {
    for (int f = 0; f < count; ++f)
      file[f]->cutback(before[f]);
    throw;
  }
}

void closefiles(samplefiles& files, bool nulls) {
  for (outfile* f : {&files.out, &files.outpart, &files.outMROA})
    f->close();
  if (nulls) {
    files.outnulls.close();
    files.outmissing.close();
  }
}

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

namespace {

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

}  // namespace

void stopreport(logger& log, const settings& st, int sig, const sweepsdone& done) {
  std::ostringstream msg;
  msg << "\n\nstopped by " << (sig == SIGINT ? "SIGINT" : "SIGTERM");
  if (done.burnin < st.burnin) {
    msg << " during the burn-in, after " << done.burnin << " of " << st.burnin
        << " sweeps; no sweep was recorded";
  } else {
    msg << " after " << done.recorded << " of " << std::max(st.replicates, 0)
        << " recorded sweeps; the samples, partition"
        << (st.nulls ? ", MROA, nulls and missing" : " and MROA") << " files hold " << done.recorded
        << " lines each";
  }
  msg << "\n";
  log(msg.str());
}

namespace {

// With a point mass at 0 in a prior: how often the jumps between 0 and above it were accepted.
void zeroreport(std::ostream& msg, const rates& acc, const mixer* mx) {
  const auto line = [&msg](const char* what, double accepted, double tried) {
    msg << what << ": " << (tried > 0 ? accepted / tried : 0.0) << " (" << accepted << " of "
        << tried << " proposals)\n";
  };
  if (acc.szero) {
    if (mx != nullptr) {
      line("jumps between s = 0 and s > 0", mx->jumps().accepted, mx->jumps().tried);
    } else {
      line("jumps between s = 0 and s > 0", acc.zero.accepted(), acc.zero.tried());
    }
  }
  if (acc.nullzero) {
    line("jumps between a null allele frequency of 0 and above 0", acc.nulljumps.accepted(),
         acc.nulljumps.tried());
  }
}

}  // namespace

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
  if (st.nulls) msg << "  nulls: " << acc.nulls() << "  missing: " << acc.missing();
  msg << "\n";
  if (mx != nullptr) msg << "mixing sweep:" << mx->rates(metro_freq) << "\n";
  zeroreport(msg, acc, mx);
  // The steps adapted during burn-in, unchanged since.
  if (st.adapt) {
    msg << "steps of the recorded sweeps: "
        << (mx != nullptr ? mx->scales(metro_freq) : tu->scales()) << "\n";
  }
  log(msg.str());
}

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
  set.szero = pointmass(*in.sprior) != nullptr;
  return std::make_unique<mixer>(set, in.pf.nloci(), *in.Nprior);
}

int endstatus(int sig) {
  if (sig == 0) return 0;
  // The status of a process ended by the signal, as if it had not been caught.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  return 128 + sig;
}

int runsingle(const options& opts, const settings& st, inputs& in, logger& log) {
  rng r(static_cast<unsigned long>(st.seed));

  samplefiles files;
  const std::unique_ptr<chain> c = startchain(st, in, r, files, log);
  if (!c) return 1;

  const std::unique_ptr<mixer> mx = makemixer(st, opts, in);
  std::unique_ptr<tuning> tu;
  if (st.adapt && !st.mix) tu = std::make_unique<tuning>(st, c->pointmass());
  rates acc;
  acc.szero = c->pointmass();
  acc.nullzero = st.nulls && pointmass(*in.nullprior) != nullptr;
  const Clock mytime;
  const sweepsdone done = runsweeps(*c, st, in.metro_freq, files, acc, mx.get(), tu.get(), log);
  if (done.failed) return 1;
  closefiles(files, st.nulls);
  const int sig = stopasked();
  if (sig != 0) stopreport(log, st, sig, done);
  {
    std::ostringstream dump;
    dump << opts;
    report(log, dump.str(), st, mytime.elapsed(), acc, in.metro_freq, mx.get(), tu.get());
  }
  log.close();
  return endstatus(sig);
}
