#include "driver/sweeps.h"

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "core/errors.h"
#include "driver/clock.h"
#include "forest/selfings.h"
#include "moves/addremove.h"
#include "moves/gibbs.h"

namespace {

// Set by the handler of SIGINT and SIGTERM (catchstops): the signal that asked the run to stop.
volatile std::sig_atomic_t stopsignal = 0;

void askstop(int sig) {
  // A handler may portably do little more than store into a volatile sig_atomic_t, so the message,
  // the closing of files and the exit wait until the sweep loop notices the value.
  stopsignal = sig;
}

// Opens one output file, created or truncated. False when it cannot be (logged).
bool openoutput(outfile& file, const std::string& name, const std::string& what, logger& log) {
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
  const int n = static_cast<int>(c.genotypes().size());
  if (!std::isfinite(c.Nprior().log_pdf(c.N))) {
    msg << "the prior \"" << st.Npriorstring << "\" of the setting \"N\" has log density "
        << c.Nprior().log_pdf(c.N) << " at N = " << c.N
        << (st.startN > 0 ? " (the setting \"startN\")" : "") << "; N starts at no fewer than the "
        << "number of individuals, " << n << ", so give \"N\" a prior with mass on sizes of " << n
        << " and more";
  } else if (!std::isfinite(c.sprior().log_pdf(c.s))) {
    msg << "the prior \"" << st.spriorstring << "\" of the setting \"self\" has log density "
        << c.sprior().log_pdf(c.s) << " at s = " << c.s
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

namespace {

// A line on standard error, redrawn at most once a second, once the building of the starting
// forest has taken more than kQuietStart seconds; a start-up shorter than that prints nothing.
class startprogress {
 public:
  void operator()(int placed, int total) {
    const double now = seconds();
    if (now < kQuietStart || (now < next_ && placed < total)) return;
    next_ = now + 1;
    std::cerr << "\rbuilding the starting forest: " << placed << " of " << total
              << " individuals placed (" << static_cast<long>(now) << " s)" << std::flush;
    shown_ = true;
  }
  ~startprogress() {
    if (shown_) std::cerr << "\n" << std::flush;
  }

 private:
  static constexpr double kQuietStart = 2;
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  double next_ = 0;
  bool shown_ = false;
};

}  // namespace

int kinship_individuals(const settings& st, const inputs& in) {
  return st.glfile.empty() ? static_cast<int>(in.dd.size()) : 0;
}

std::unique_ptr<chain> makechain(const settings& st, inputs& in, rng& r, logger& log) {
  try {
    const nullmodel nulls{in.nullprior.get(), in.missprior.get(), st.tunenull};
    if (!mpforest::weighseverypositionatstart(static_cast<int>(in.dd.size()), st.T,
                                              in.pf.nloci())) {
      std::ostringstream msg;
      msg << "the starting forest: each of the " << in.dd.size()
          << " individuals founds a tree of its own (weighing every position at " << in.pf.nloci()
          << " loci would take minutes); the moves of the chain join them\n";
      log(msg.str());
    }
    startprogress shown;
    const placementprogress progress = [&shown](int placed, int total) { shown(placed, total); };
    auto c =
        std::make_unique<chain>(in.dd, in.pf, *in.sprior, *in.Nprior, st.T, r, st.tuneN, st.tunes,
                                st.startN, st.starts, st.nulls ? &nulls : nullptr, &progress);
    c->placeclassesfrom(st.classes);
    checkstart(*c, st);
    return c;
  } catch (const std::exception& e) {
    log(e);
    if (std::string(e.what()).empty() || std::string(e.what()).back() != '\n') log("\n");
    return nullptr;
  }
}

std::unique_ptr<chain> startchain(const settings& st, inputs& in, rng& r, samplefiles& files,
                                  logger& log) {
  const parameterfiles& model = modelfiles(st);
  for (const std::string& leaf : everyobservationfile()) {
    if (std::find(model.begin(), model.end(), leaf) == model.end())
      removestray(st, stemLeafFilename(st.stem, leaf.c_str(), '.'));
  }
  if (!st.selfings) removestray(st, stemLeafFilename(st.stem, "selfings", '.'));
  if (!openoutput(files.out, st.stem, "the samples file", log)) return nullptr;
  std::unique_ptr<chain> c = makechain(st, in, r, log);
  if (!c) return nullptr;
  if (!openoutput(files.outpart, stemLeafFilename(st.stem, "partition", '.'), "the partition file",
                  log) ||
      !openoutput(files.outMROA, stemLeafFilename(st.stem, "MROA", '.'), "the MROA file", log)) {
    return nullptr;
  }
  for (const std::string& leaf : model) {
    files.model.push_back(std::make_unique<outfile>());
    if (!openoutput(*files.model.back(), stemLeafFilename(st.stem, leaf.c_str(), '.'),
                    "the " + leaf + " file", log)) {
      return nullptr;
    }
  }
  if (st.selfings) {
    if (!openoutput(files.outselfings, stemLeafFilename(st.stem, "selfings", '.'),
                    "the selfings file", log)) {
      return nullptr;
    }
    files.founders = std::make_unique<rng>(founderseed(static_cast<unsigned long>(st.seed)));
  }
  return c;
}

namespace {

// One sweep: a new order of the sample, "bet" Gibbs re-placements, the updates of s and N, the
// add/remove move of the last k individuals and, when they are unknown, of the frequencies.
void sweep(chain& c, const settings& st, bool metro_freq, rates& acc, tuning* tu = nullptr) {
  c.reorder();
  for (int b = 0; b < st.between; ++b)
    gibbs_sample(c.edit(), c.N, c.s, c.pf, c.random());
  if (tu != nullptr) c.setsteps(proposalsteps{tu->s.value(), tu->N.value()});
  // Above a point mass at 0 the walk of s moves only while s > 0 (a sweep at 0 makes no
  // proposal of it); one jump between s = 0 and s > 0 follows.
  const int walks = c.walksofs(1);
  const bool oks = c.metro_s();
  if (walks > 0) acc.s += oks;
  if (c.pointmass()) {
    const zerojumps j = c.metro_s_zero(1, tu != nullptr ? tu->zero.value() : c.steps().s);
    acc.zero.add(j.accepted, j.tried);
  }
  const bool okN = c.metro_N(st.logN);
  acc.N += okN;
  if (tu != nullptr) {
    tu->s.record(oks ? 1 : 0, walks);
    tu->N.record(okN ? 1 : 0, 1);
    tu->zero.observe(c.s);
  }
  acc.k += metro_addremove(c.edit(), st.K, c.N, c.s, c.pf, c.random());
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
  // A model without parameters draws nothing and accepts nothing.
  const observationacceptance a = c.metro_observations();
  if (acc.model.size() < a.accepted.size()) acc.model.resize(a.accepted.size());
  for (std::size_t k = 0; k < a.accepted.size(); ++k)
    acc.model[k].add(a.accepted[k], c.pf.nloci());
  acc.nulljumps.add(a.zero.accepted, a.zero.tried);
}

void endburnin(const settings& st, bool metro_freq, mixer* mx, tuning* tu, logger& log) {
  if (mx != nullptr) mx->freeze();
  // Freezing comes before the log line, so the values printed are those the recorded sweeps use.
  // With adapt, either mx or tu must be set, since one of them supplies the text.
  if (tu != nullptr) tu->freeze();
  if (st.adapt) {
    log("steps at the end of burn-in: " + (mx != nullptr ? mx->scales(metro_freq) : tu->scales()) +
        "\n");
  }
}

std::vector<int> writesweep(chain& c, samplefiles& files) {
  std::ostringstream line, part, mroa;
  line << c.lposterior(true) << " " << c.s << " " << c.N << " " << c.nroots() << "\n";
  printvector(part, c.rootpartition(), true, " ");
  printvector(mroa, c.MROApartition(), true, " ");
  std::vector<std::pair<outfile*, std::string>> lines = {
      {&files.out, line.str()}, {&files.outpart, part.str()}, {&files.outMROA, mroa.str()}};
  const std::vector<std::vector<double>> parameters = c.observationparameters();
  for (std::size_t k = 0; k < files.model.size() && k < parameters.size(); ++k)
    lines.emplace_back(files.model[k].get(), valueline(parameters[k]));
  std::vector<int> generations;
  if (files.founders) {
    std::ostringstream selfed;
    for (long g : selfinggenerations(c.forest(), c.s, c.pf, *files.founders)) {
      selfed << g << " ";
      generations.push_back(static_cast<int>(std::min(g, static_cast<long>(INT_MAX))));
    }
    selfed << "\n";
    lines.emplace_back(&files.outselfings, selfed.str());
  }
  std::vector<off_t> before;
  for (const auto& l : lines)
    before.push_back(l.first->length());
  try {
    for (const auto& l : lines)
      l.first->write(l.second);
  } catch (const write_error&) {
    for (std::size_t f = 0; f < lines.size(); ++f)
      lines[f].first->cutback(before[f]);
    throw;
  }
  return generations;
}

void closefiles(samplefiles& files, const settings& st) {
  for (outfile* f : {&files.out, &files.outpart, &files.outMROA})
    f->close();
  for (const std::unique_ptr<outfile>& f : files.model)
    f->close();
  if (st.selfings) files.outselfings.close();
}

unsigned long founderseed(unsigned long seed) {
  std::uint64_t z = (static_cast<std::uint64_t>(seed) << 8) ^ 0x53454C46494E4753ULL;
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return 1 + static_cast<unsigned long>(z % 2147483646ULL);
}

void catchstops() {
  for (const int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction ask {};
    ask.sa_handler = askstop;
    sigemptyset(&ask.sa_mask);
    // System calls that can be restarted resume after the handler, so a write in progress does not
    // fail just because a stop was asked for.
    ask.sa_flags = SA_RESTART;
    sigaction(sig, &ask, nullptr);
  }
}

namespace {

// "samples, partition and MROA" and those of the observation model's parameters and of selfings.
std::string filelist(const settings& st) {
  std::vector<std::string> names = {"samples", "partition", "MROA"};
  for (const std::string& leaf : modelfiles(st))
    names.push_back(leaf);
  if (st.selfings) names.push_back("selfings");
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i)
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return list;
}

}  // namespace

void stopreport(logger& log, const settings& st, int sig, const sweepsdone& done) {
  std::ostringstream msg;
  msg << "\n\nstopped by " << (sig == SIGINT ? "SIGINT" : "SIGTERM");
  if (done.burnin < st.burnin) {
    msg << " during the burn-in, after " << done.burnin << " of " << st.burnin
        << " sweeps; no sweep was recorded";
  } else {
    msg << " after " << done.recorded;
    // A run under the stop rule has no number of sweeps to reach: it says whether it met the rule.
    if (st.ess > 0) {
      msg << " recorded sweeps, " << (done.met ? "when" : "before") << " the stop rule was met";
    } else {
      msg << " of " << std::max(st.replicates, 0) << " recorded sweeps";
    }
    msg << "; the " << filelist(st) << " files hold " << done.recorded << " lines each";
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
  const parameterfiles& model = modelfiles(st);
  for (std::size_t k = 0; k < model.size(); ++k)
    msg << "  " << model[k] << ": " << (k < acc.model.size() ? acc.model[k]() : 0.0);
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

std::unique_ptr<mixer> makemixer(const settings& st, const inputs& in) {
  if (!st.mix) return nullptr;
  mixsettings set = mixsettingsfrom(st.mixvalues);
  // settleused gave "bet" and "k" the mixing sweep's own numbers when they were not given.
  set.gibbs = st.between;
  set.k = st.K;
  set.steps = st.tunes;
  if (st.logN) set.stepN = st.tuneN;
  set.adapt = st.adapt;
  set.szero = pointmass(*in.sprior) != nullptr;
  set.sfixed = in.sprior->isconstant();
  set.Nfixed = in.Nprior->isconstant();
  return std::make_unique<mixer>(set, in.pf.nloci(), *in.Nprior);
}

int endstatus(int sig) {
  if (sig == 0) return 0;
  // The status of a process ended by the signal, as if it had not been caught.
  std::signal(sig, SIG_DFL);
  // With the default action restored, this normally ends the process; the 128 + sig below, 130 for
  // SIGINT (2), is returned only if the process survives it.
  std::raise(sig);
  return 128 + sig;
}
