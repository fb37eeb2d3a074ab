/*
 * Fills the settings, checks them and prepares the places the output goes to. readsettings
 * registers options that write straight into the settings, reads the command line and the options
 * file into them and hands the result to checkranges; settleused fills in values that depend on
 * other options. outputsarenotinputs and clearoldresults each work out the output names from the
 * stem, the number of chains and modelfiles, so a new output file has to be entered in both.
 * Problems are reported on standard error or thrown as std::domain_error.
 */
#include "driver/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "data/outfile.h"
#include "driver/runlog.h"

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

// "T": a whole number of generations, or auto (the run chooses T by a pilot at T = 1, and T is 0
// until it has). Listed as auto until chosen, then as the T chosen.
class depthoption : public optBase {
 public:
  // Keeps pointers into the settings, which must therefore outlive the use of the option.
  depthoption(int* T, bool* autoT, const char* desc) : optBase(desc), T_(T), auto_(autoT) {}
  std::ostream& print(std::ostream& o, const char* before, const char* after) override {
    o << before;
    // Both tests are needed: once the pilot has set T to 4, say, autoT is still true and 4 is to
    // be printed.
    if (*auto_ && *T_ == 0) {
      o << "auto";
    } else {
      o << *T_;
    }
    return o << after;
  }
  void switchval() override {
    throw options_exception("trying to switch an option that expects a value");
  }
  // Each reading replaces both values, since the command line is read twice with the file between:
  // T = auto in the file and --T=5 on the command line end as 5 with autoT false.
  void read(const std::string& val) override {
    if (trimmed(val, kValueBlanks) == "auto") {
      *T_ = 0;
      *auto_ = true;
      return;
    }
    *T_ = convertint(val);
    *auto_ = false;
  }

 private:
  int* T_;
  bool* auto_;
};

}  // namespace

std::optional<int> readsettings(options& opts, settings& st, int argc, char** argv) {
  try {
    opts.add(&st.seed, "seed", "Random number seed (positive integer)", 1);
    opts.add(&st.burnin, "burnin", "Burn in", 100);
    opts.add(&st.replicates, "reps", "Replicates", 1000);
    opts.add(&st.between, "bet", "gibbs steps between samples", 20);
    opts.add(&st.spriorstring, "self", "Prior for s", "uniform(0,1)");
    opts.add(&st.Npriorstring, "N", "Prior for N", "positiveuniform");
    opts.add("T", new depthoption(&st.T, &st.autoT, "Time population existed (generations)"));
    // depthoption takes no default, so it is set by hand, before any reading can store a value.
    st.T = 5;
    st.autoT = false;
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
    const std::vector<mixoption>& mixtable = mixoptions();
    // Sized before the loop takes the addresses of its elements: a later change of size could move
    // them and leave the options writing into freed memory.
    st.mixvalues.assign(mixtable.size(), 0);
    for (std::size_t i = 0; i < mixtable.size(); ++i)
      opts.add(&st.mixvalues[i], mixtable[i].name, mixtable[i].help, mixtable[i].value);
    opts.add(&st.chains, "chains", "chains run side by side, one thread each", 1);
    opts.add(&st.threads, "threads", "threads for the chains (0: one per chain)", 0);
    opts.add(&st.ess, "ess", "record until every chain together has this ESS of s and N", 0.0);
    opts.add(&st.maxsweeps, "maxsweeps", "at most this many recorded sweeps per chain with --ess",
             kDefaultMaxSweeps);
    opts.add(&st.selfings, "selfings",
             "write each individual's consecutive selfing generations per recorded sweep "
             "(<stem>.selfings)");
    opts.add(&st.classes, "classes",
             "placements weigh the selfing histories by classes from this generation on (0: never; "
             "with mix, 4)",
             0);
    std::vector<const char*> extras = {"mix", "adapt"};
    // The names come from the table, so a new row of mixoptions() is registered, listed and
    // range-checked without a change here.
    for (const mixoption& o : mixtable)
      extras.push_back(o.name);
    for (const char* name : {"chains", "threads", "ess", "maxsweeps", "selfings", "classes"})
      extras.push_back(name);
    for (const char* name : extras)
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

    // The first pass is needed to learn inputfile; when readcommandline returns false the run ends
    // here with status 0.
    if (!opts.readcommandline(argc, argv)) return 0;
    // The flag tells a file asked for by name from the default one, which may be absent.
    opts.readfromfile(st.inputfile.c_str(), namesoptionsfile(argc, argv));
    opts.readcommandline(argc, argv);
    // Settled only after the last reading, when st.mix has its final value: --mix alone gives 4,
    // while --mix --classes=0 keeps 0.
    if (!opts.given("classes")) st.classes = st.mix ? kMixClasses : 0;
    checkranges(st);
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return std::nullopt;
}

void settleused(options& opts, settings& st) {
  if (st.mix) {
    // Asking given() protects a value the user chose: --mix --bet=20 keeps 20, though 20 is also
    // the registered default, while --mix alone takes mixgibbs().
    if (!opts.given("bet")) st.between = mixgibbs();
    if (!opts.given("k")) st.K = mixk();
    if (!st.logN) opts.note("tuneN", "not used: the mixing sweep steps log N (tuneN with logN)");
  }
  if (st.ess > 0) {
    // The cap is in force though nobody gave it, so the log has to show it.
    if (!opts.given("maxsweeps")) opts.listed("maxsweeps");
    opts.note("reps", "not used: the stop rule (ess) decides how many sweeps are recorded");
  }
}

namespace {

// The files a run reads: the genotype and frequency files, and the options file when there is one
// (without it the default name is no input).
std::vector<namedfile> runinputs(const settings& st) {
  std::vector<namedfile> inputs = {{"the genotype file", st.datafile},
                                   {"the frequency file", st.freqfile},
                                   {"the genotype likelihood file", st.glfile}};
  // With an error code the lookup does not throw; a file that cannot be looked up counts as
  // absent.
  std::error_code ec;
  if (std::filesystem::exists(st.inputfile, ec))
    inputs.push_back({"the options file", st.inputfile});
  return inputs;
}

}  // namespace

const parameterfiles& modelfiles(const settings& st) {
  return observationfiles(st.nulls);
}

bool outputsarenotinputs(const settings& st) {
  std::vector<namedfile> outputs = {{"the log file", stemLeafFilename(st.stem, "log", '.')}};
  // With several chains each writes under <stem>_c<c>; the run's own log is <stem>.log.
  for (int c = 1; c <= (st.chains > 1 ? st.chains : 1); ++c) {
    // With the stem res, one chain gives res, res.partition and so on; two chains give res_c1,
    // res_c1.log, res_c1.partition and the same for c2, beside the run's res.log.
    const std::string stem = st.chains > 1 ? st.stem + "_c" + std::to_string(c) : st.stem;
    outputs.push_back({"the samples file", stem});
    if (st.chains > 1) outputs.push_back({"the log file", stemLeafFilename(stem, "log", '.')});
    outputs.push_back({"the partition file", stemLeafFilename(stem, "partition", '.')});
    outputs.push_back({"the MROA file", stemLeafFilename(stem, "MROA", '.')});
    for (const std::string& leaf : modelfiles(st))
      outputs.push_back({"the " + leaf + " file", stemLeafFilename(stem, leaf.c_str(), '.')});
    if (st.selfings) {
      outputs.push_back({"the selfings file", stemLeafFilename(stem, "selfings", '.')});
    }
  }
  const std::string clash = overwritesinput(outputs, runinputs(st));
  if (clash.empty()) return true;
  std::cerr << "error: " << clash << "; choose another \"stem\"\n";
  return false;
}

bool makestemfolder(const settings& st) {
  const std::filesystem::path stem(st.stem);
  // The stem res has no parent folder and runs/ has no file name; both return here without
  // touching the disk.
  if (!stem.has_filename() || stem.parent_path().empty()) return true;
  const std::filesystem::path folder = stem.parent_path();
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  // The return value is false when nothing had to be made, so success is read from ec and from a
  // second look at the folder.
  std::filesystem::create_directories(folder, ec);
  if (!ec && std::filesystem::is_directory(folder, ec)) return true;
  std::cerr << "error: cannot make the folder " << folder.string() << " of the stem " << st.stem
            << ": " << (ec ? ec.message() : std::string("it is not a folder"))
            << " (the setting \"stem\" names the folder and the start of every output file)\n";
  return false;
}

void removestray(const settings& st, const std::string& name) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link is removed as a link and its target stays.
  // A missing name is neither a file nor a link and returns here as well.
  const std::filesystem::file_status status = std::filesystem::symlink_status(name, ec);
  if (ec || !(std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))) {
    return;
  }
  for (const namedfile& in : runinputs(st)) {
    if (samefile(name, in.name)) return;
  }
  // The error code is not read: a file that cannot be removed stays, and the run goes on.
  std::filesystem::remove(name, ec);
}

void clearoldresults(const settings& st) {
  if (st.chains > 1) {
    // The chains write under stems of their own: the files of one chain under the run's stem are
    // an earlier run's.
    removestray(st, st.stem);
    std::vector<std::string> leaves = {"partition", "MROA"};
    // Taken from everyobservationfile() and not from modelfiles(st), since the earlier run may
    // have used another model. The log is left out of the list because this run holds it open
    // under the same stem.
    for (const std::string& leaf : everyobservationfile())
      leaves.push_back(leaf);
    leaves.push_back("selfings");
    for (const std::string& leaf : leaves)
      removestray(st, stemLeafFilename(st.stem, leaf.c_str(), '.'));
    return;
  }
  // The files the run will write, emptied now: a run that stops in its set-up leaves none of an
  // earlier run's sweeps beside its log.
  std::vector<std::string> written = {st.stem, stemLeafFilename(st.stem, "partition", '.'),
                                      stemLeafFilename(st.stem, "MROA", '.')};
  const parameterfiles& model = modelfiles(st);
  for (const std::string& leaf : everyobservationfile()) {
    if (std::find(model.begin(), model.end(), leaf) != model.end()) {
      written.push_back(stemLeafFilename(st.stem, leaf.c_str(), '.'));
    } else {
      removestray(st, stemLeafFilename(st.stem, leaf.c_str(), '.'));
    }
  }
  if (st.selfings) {
    written.push_back(stemLeafFilename(st.stem, "selfings", '.'));
  } else {
    removestray(st, stemLeafFilename(st.stem, "selfings", '.'));
  }
  for (const std::string& name : written) {
    std::error_code ec;
    // Follows links and skips missing files, folders, devices and pipes, so that only an existing
    // regular file is emptied.
    if (!std::filesystem::is_regular_file(name, ec)) continue;
    // O_TRUNC without O_CREAT empties the file in place. Unlike removestray, this step makes no
    // comparison with the inputs, so outputsarenotinputs has to have passed first.
    const int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
}

namespace {

// One whole-number setting and the values it may take.
struct intrange {
  const char* name;
  int value;
  int low, high;       // the range, both ends included
  const char* within;  // what the range is, after "it must"; null: "be at least <low>"
};

// One real-valued setting: low <= value < high.
struct realrange {
  const char* name;
  double value;
  double low, high;    // high infinite: no upper bound
  const char* within;  // what the range is, after "it must be"
};

}  // namespace

void checkranges(const settings& st) {
  // Every output file's name begins with the stem; of one chain the samples file is the stem.
  std::error_code ec;
  // An existing folder as the stem is a clash only for one chain, whose samples file has that very
  // name; with several chains the names are longer, as in pop_c1 and pop.log beside a folder pop.
  if (namesfolder(st.stem) || (st.chains == 1 && std::filesystem::is_directory(st.stem, ec))) {
    // The stem runs/ and an existing folder runs both suggest runs/run1. Without a slash rfind
    // gives npos, and npos + 1 wraps to 0, leaving run1 alone.
    const std::string example =
        (namesfolder(st.stem) ? st.stem.substr(0, st.stem.rfind('/') + 1) : st.stem + "/") + "run1";
    throw std::domain_error("the setting \"stem\" is \"" + st.stem +
                            "\", which names a folder; the stem begins the names of the output "
                            "files, as in --stem=" +
                            example + " (files " + example + ", " + example + ".log, ...)");
  }
  // A seed of 0 is the generator's request for its own default seed, 4357.
  if (st.seed == 0) {
    throw std::domain_error(
        "the setting \"seed\" is 0, which gives the same run as the seed 4357 (the generator "
        "takes 0 for its own default); give a positive whole number");
  }
  const int most = std::numeric_limits<int>::max();
  // The first row out of range decides the message, so the order shows when several are wrong.
  // With auto, T is still 0 and 1 is tested in its place. Seed 0 has been refused above; the seed
  // row catches negative values.
  std::vector<intrange> ints = {
      {"seed", st.seed, 1, most, nullptr},
      {"burnin", st.burnin, 0, most, nullptr},
      {"reps", st.replicates, 0, most, nullptr},
      {"bet", st.between, 0, most, nullptr},
      {"T", st.autoT ? 1 : st.T, 1, kMaxT, "lie between 1 and 16"},
      {"chains", st.chains, 1, most, nullptr},
      {"threads", st.threads, 0, most, "be at least 0 (0: one thread per chain)"},
      {"maxsweeps", st.maxsweeps, 1, most, nullptr},
  };
  const std::vector<mixoption>& mixtable = mixoptions();
  // Row i of the table belongs to mixvalues[i], so the vector must have been sized from the same
  // table, as readsettings does.
  for (std::size_t i = 0; i < mixtable.size(); ++i) {
    const mixoption& o = mixtable[i];
    ints.push_back({o.name, st.mixvalues[i], o.low, o.high, o.within});
  }
  ints.push_back({"classes", st.classes, 0, most, "be 0 (never) or a generation from 1 on"});
  for (const intrange& r : ints) {
    if (r.value >= r.low && r.value <= r.high) continue;
    std::ostringstream msg;
    msg << "the setting \"" << r.name << "\" is " << r.value << "; it must ";
    // A row without text of its own falls back on its lower end: reps = -1 reads "it must be at
    // least 0".
    if (r.within != nullptr) {
      msg << r.within;
    } else {
      msg << "be at least " << r.low;
    }
    throw std::domain_error(msg.str());
  }
  if (st.freqstart != "uniform" && st.freqstart != "data") {
    throw std::domain_error("the setting \"freqstart\" is \"" + st.freqstart +
                            "\"; it must be \"uniform\" or \"data\"");
  }
  // The default, uniform, passes without varf; only data needs frequencies that are unknown.
  if (st.freqstart == "data" && !st.varf) {
    throw std::domain_error(
        "the setting \"freqstart\" says where unknown frequencies start, but without \"varf\" "
        "the frequencies are known: add --varf, or leave \"freqstart\" out");
  }
  const double inf = HUGE_VAL;
  const realrange reals[] = {
      {"tunes", st.tunes, 0, inf, "positive: the standard deviation of the steps of s"},
      {"tuneN", st.tuneN, 0, inf, "positive: the standard deviation of the steps of N"},
      {"startN", st.startN, 0, inf, "0 (drawn from the prior) or a positive size"},
      {"starts", st.starts, 0, 1,
       "0 (drawn from the prior) or a selfing rate below 1 (at s = 1 every founder would be "
       "inbred without end)"},
      {"ess", st.ess, 0, inf, "0 (off) or positive"},
  };
  for (const realrange& r : reals) {
    // The upper end is excluded: starts = 0.999 passes and 1 does not, and an infinite value fails
    // even where there is no other bound. NaN fails both comparisons, so it is refused too.
    if (r.value >= r.low && r.value < r.high) continue;
    std::ostringstream msg;
    msg << "the setting \"" << r.name << "\" is " << r.value << "; it must be " << r.within;
    throw std::domain_error(msg.str());
  }
}

void checksettings(const settings& st, int n) {
  // Kept apart from checkranges because n comes from the sample. k = n is allowed; the registered
  // default of 5 is refused for a sample of 4.
  if (st.K < 0 || st.K > n) {
    // This text has its own line end; those of checkranges get theirs from readsettings.
    std::ostringstream msg;
    msg << "the setting \"k\" is " << st.K << "; it must lie between 0 and the number of "
        << "individuals, " << n << "\n";
    throw std::domain_error(msg.str());
  }
}
