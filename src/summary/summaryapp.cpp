/*
 * Turns the files of one or more finished runs into a single report, treating the runs as chains
 * of one posterior. Control goes from summary_main to parse_arguments and run_summary, which
 * resolves words to stems, refuses outputs that would overwrite inputs and hands over to
 * summarise. There each run is read and cut to the sweeps all its files hold; select_draws then
 * fixes one window of sweeps per run, and every table, history and plot reads its draws through
 * that window. Remarks gather in one list of notes, printed with the warnings.
 */
#include "summary/summaryapp.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "core/errors.h"
#include "data/outfile.h"
#include "data/samplenames.h"
#include "prob/priors.h"
#include "summary/advice.h"
#include "summary/coassign.h"
#include "summary/convergence.h"
#include "summary/depth.h"
#include "summary/individuals.h"
#include "summary/mcmcstats.h"
#include "summary/plot.h"
#include "summary/pointmass.h"
#include "summary/report.h"
#include "summary/runfiles.h"

namespace varnow::summary {

namespace {

const char* const program_name = "varnow-summary";

// The draws of every chain that the summary uses: the last `length` recorded sweeps of each.
struct Selection {
  std::vector<std::size_t> start;  // index of the first used sweep of each run
  std::size_t length = 0;
  std::vector<std::size_t> discarded;  // sweeps discarded by the burn-in fraction
};

// Picks the window in two steps: each run first loses its burn-in fraction, then all are cut to
// the shortest remainder, keeping the latest sweeps. With fraction 0.25, runs of 1000 and 800
// sweeps discard 250 and 200 and keep 750 and 600, so length is 600 and the starts are 400 and
// 200. The list of runs must not be empty.
Selection select_draws(const std::vector<RunFiles>& runs, double fraction) {
  Selection sel;
  std::vector<std::size_t> kept;
  for (const RunFiles& r : runs) {
    const std::size_t n = r.samples.size();
    const auto d = static_cast<std::size_t>(std::floor(fraction * static_cast<double>(n)));
    // The subtraction is unsigned and cannot wrap, since a fraction below 1 keeps d at or below n.
    // Five sweeps at fraction 0.25 discard 1 and leave 4, just enough; four sweeps at the same
    // fraction leave 3 and are refused.
    if (n - d < 4) {
      throw input_error(
          r.stem + ": " + std::to_string(n) + " recorded sweeps" +
          (d > 0 ? ", " + std::to_string(n - d) + " after discarding the burn-in " + "fraction,"
                 : "") +
          " but at least 4 are needed for a summary");
    }
    sel.discarded.push_back(d);
    kept.push_back(n - d);
  }
  sel.length = *std::min_element(kept.begin(), kept.end());
  // Counting back from the end of each run makes start[i] + length equal to its number of samples,
  // which the loops over sweeps rely on to stay within range.
  for (const RunFiles& r : runs)
    sel.start.push_back(r.samples.size() - sel.length);
  return sel;
}

// Copies one field of SampleLine, chosen by the member pointer, out of each run's window. The
// chains come out in the order of the runs and all of the same length, sel.length.
Chains column(const std::vector<RunFiles>& runs, const Selection& sel, double SampleLine::*member) {
  Chains chains;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::vector<double> c;
    c.reserve(sel.length);
    for (std::size_t k = sel.start[i]; k < sel.start[i] + sel.length; ++k)
      c.push_back(runs[i].samples[k].*member);
    chains.push_back(std::move(c));
  }
  return chains;
}

// The draws of locus l's column of the .nulls (or .missing) files, over the same sweeps as the
// samples; empty when a run has no such file or fewer lines than the sweeps used.
Chains locus_column(const std::vector<RunFiles>& runs, const Selection& sel,
                    std::optional<Values> RunFiles::*member, std::size_t l) {
  Chains chains;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::optional<Values>& v = runs[i].*member;
    // The size test comes before front() on purpose: a window holds at least 4 sweeps, so a file
    // that passes it has a first line to look at. One unsuitable run empties the whole result,
    // because callers take an empty Chains as "not available for every run".
    if (!v || v->size() < sel.start[i] + sel.length || v->front().size() <= l) return {};
    std::vector<double> c;
    c.reserve(sel.length);
    for (std::size_t k = sel.start[i]; k < sel.start[i] + sel.length; ++k)
      c.push_back((*v)[k][l]);
    chains.push_back(std::move(c));
  }
  return chains;
}

// The values a rate's prior allows: [0, high], narrowed by a prior uniform(a,b) of the setting.
Bounds rate_bounds(const Settings& settings, const std::string& key, double high) {
  // A setting that is absent, as in a run without a log, is passed on as empty text, so
  // prior_bounds is asked in either case and the range 0 to high is its starting point.
  const auto it = settings.find(key);
  return prior_bounds(it == settings.end() ? std::string() : it->second, 0.0, high);
}

// The null-allele model's rows, locus by locus: the null allele frequencies ("null 1", key
// null1, ...) and the missing rates ("missing 1", key missing1, ...); empty without .nulls files.
// A run without them, or with fewer lines than its samples, leaves them out with a note.
void null_rows(const std::vector<RunFiles>& runs, const Selection& sel, const Settings& settings,
               const std::vector<std::string>& locus_names, std::vector<ParameterRow>& nulls,
               std::vector<ParameterRow>& missing, std::vector<std::string>& notes) {
  // Takes the largest number of loci found in any run. A run with fewer loci then fails in
  // locus_column at its first lacking locus, so a mismatch leads to the note below instead of a
  // table that silently stops early.
  std::size_t with = 0, loci = 0;
  for (const RunFiles& r : runs) {
    if (r.nulls && !r.nulls->empty()) {
      ++with;
      loci = std::max(loci, r.nulls->front().size());
    }
  }
  if (with == 0) return;
  const Bounds beta = rate_bounds(settings, "nullprior", 1.0);
  const Bounds rate = rate_bounds(settings, "missprior", 1.0);
  for (std::size_t l = 0; l < loci; ++l) {
    const Chains b = locus_column(runs, sel, &RunFiles::nulls, l);
    const Chains m = locus_column(runs, sel, &RunFiles::missing, l);
    // Rows already made for earlier loci are thrown away too, so the caller gets either all the
    // loci or none. The note is added once, since the function returns here.
    if (b.empty()) {
      notes.push_back(
          "the null allele frequencies are left out: not every run has a .nulls file "
          "with a line for each of its recorded sweeps and a value for each locus.");
      nulls.clear();
      missing.clear();
      return;
    }
    // The key uses the locus number even when the locus has a name, because ZeroParts::bykey
    // builds the same keys from the position. The label must keep its "null " prefix of five
    // characters, which the plot data strip off again.
    const std::string n = std::to_string(l + 1);
    const std::string name = l < locus_names.size() ? locus_names[l] : n;
    nulls.push_back({"null " + name, "null" + n, summarise(b, beta)});
    if (!m.empty()) missing.push_back({"missing " + name, "missing" + n, summarise(m, rate)});
  }
  // The missing rates are matched to the null frequencies row by row, so a table lacking some loci
  // is dropped as a whole. Afterwards missing is either as long as nulls or empty.
  if (missing.size() != nulls.size()) missing.clear();
}

// With a point mass at 0 in the prior of s or of the null allele frequencies (zero(w, PRIOR) in
// the setting "self" or "nullprior" of the runs' logs): what the draws say about 0, for s and for
// the null allele frequency of each locus (nulls: one row per locus, as null_rows makes them).
struct ZeroParts {
  std::optional<ZeroSummary> s;
  std::vector<ZeroSummary> nulls;
  bool any() const { return s || !nulls.empty(); }
  // Keys the summaries by the names the parameter rows carry, "s" and "null1", "null2" and so on,
  // so that with_zero_columns can be given a map that fits the rows of the tab-separated table.
  std::map<std::string, ZeroSummary> bykey() const {
    std::map<std::string, ZeroSummary> m;
    if (s) m["s"] = *s;
    for (std::size_t l = 0; l < nulls.size(); ++l)
      m["null" + std::to_string(l + 1)] = nulls[l];
    return m;
  }
};

ZeroParts zero_parts(const std::vector<RunFiles>& runs, const Selection& sel,
                     const Settings& settings, const RunDraws& draws, std::size_t loci) {
  ZeroParts z;
  // Gives the weight of the point mass, or nothing when the setting is absent or zero_weight finds
  // none in it. No value means that this parameter gets no statement about 0 at all.
  const auto weight = [&settings](const char* key) {
    const auto it = settings.find(key);
    return it == settings.end() ? std::nullopt : zero_weight(it->second);
  };
  if (const std::optional<double> w = weight("self")) {
    z.s = summarise_zero(draws.s, *w, rate_bounds(settings, "self", 1.0));
  }
  if (const std::optional<double> w = weight("nullprior")) {
    // The count of loci comes from the rows null_rows has made. When it left the frequencies out
    // the count is 0, so this loop is never run with a locus whose column is unavailable.
    for (std::size_t l = 0; l < loci; ++l) {
      z.nulls.push_back(summarise_zero(locus_column(runs, sel, &RunFiles::nulls, l), *w,
                                       rate_bounds(settings, "nullprior", 1.0)));
    }
  }
  return z;
}

// The co-assignment table of the partition (or MROA) files of all runs that have one, over the
// same sweeps as the samples; notes for missing files and files out of step with the samples.
std::optional<coassignment> sharing(const std::vector<RunFiles>& runs, const Selection& sel,
                                    std::optional<Groupings> RunFiles::*member, const char* leaf,
                                    std::vector<std::string>& notes) {
  // Stays empty until a run with usable lines turns up; that run fixes the number of individuals,
  // and its file is named in the error if a later run disagrees. Runs without lines are only
  // collected, so one missing file does not prevent a table from the others.
  std::optional<coassignment> table;
  std::string first_file;
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string file = runs[i].stem + "." + leaf;
    const std::optional<Groupings>& g = runs[i].*member;
    if (!g || g->empty()) {
      missing.push_back(file);
      continue;
    }
    const std::size_t n = g->front().size();
    if (!table) {
      table.emplace(n);
      first_file = file;
    } else if (n != table->individuals()) {
      // Pairs are counted by position in data order, so lines with different numbers of
      // individuals cannot go into one table. This ends the summary instead of leaving a note.
      throw input_error(file + ":1: " + std::to_string(n) + " individuals per line, but " +
                        first_file + " has " + std::to_string(table->individuals()) +
                        " (the runs are not of the same data)");
    }
    // The end is capped by the lines this file has, so the loop never reads past them. The sweep
    // index k is the same one used for the samples, which keeps both on the same draws.
    const std::size_t end = std::min(g->size(), sel.start[i] + sel.length);
    for (std::size_t k = sel.start[i]; k < end; ++k)
      table->add((*g)[k]);
  }
  if (!missing.empty()) {
    std::string list;
    for (const std::string& m : missing)
      list += (list.empty() ? "" : ", ") + m;
    // Written after the loop because its second half depends on the outcome: with a table from
    // other runs the reader learns that it rests on fewer runs, without one that no table is made.
    notes.push_back("no " + std::string(leaf) + " lines from " + list + " (missing or empty); " +
                    (table ? "the sharing table uses the other runs."
                           : "no " +
                                 std::string(leaf == std::string("MROA")
                                                 ? "table of shared most recent outcrossed "
                                                   "ancestors"
                                                 : "table of shared genealogies") +
                                 " is made."));
  }
  return table;
}

// Writes a table whole or not at all: into a file beside it, renamed to path once every write
// has reached the system, so that a full disk leaves no empty or partial table (and none of an
// earlier summary, which these runs would not give). A path that is a device (a link to one)
// is written directly.
// @throw write_error "cannot write <file>: <reason>"
void write_text_file(const std::string& text, const std::string& path) {
  std::error_code ec;
  // Renaming onto something like /dev/stdout would replace the device entry with a plain file, so
  // anything that exists and is not a regular file is opened and written in place. A path that
  // does not exist yet takes the route through the temporary file.
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
    outfile out;
    if (!out.open(path)) throw write_error(path, errno);
    out.write(text);
    out.close();
    return;
  }
  // The temporary file lies in the same folder as the target because rename works only within one
  // file system. The process number keeps two summaries running at once from writing into the same
  // temporary file.
  const std::string temporary = path + "." + std::to_string(getpid()) + ".part";
  try {
    outfile out;
    if (!out.open(temporary)) throw write_error(path, errno);
    out.write(text);
    out.close();
    // Rename replaces an existing target in one step, so a reader sees the old table or the
    // complete new one. It has to follow close(), since data still buffered could fail to reach
    // the disk.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) throw write_error(path, errno);
  } catch (const write_error& e) {
    // Both the partial file and any earlier table at the target go. The error number is taken from
    // the caught exception, not from errno, which these removals may change, and the new exception
    // names the file the user asked for instead of the temporary one.
    std::remove(temporary.c_str());
    std::filesystem::remove(path, ec);
    throw write_error(path, e.errnum());
  }
}

// The sharing table, individuals by name.
// @throw write_error "cannot write <file>: <reason>"
void write_table_file(const coassignment& table, const std::string& path,
                      const std::vector<std::string>& names) {
  std::ostringstream text;
  table.write_tsv(text, names);
  write_text_file(text.str(), path);
}

// A table this summary does not make is removed: left standing it would show the sharing of
// other runs beside this summary's results.
void remove_table_file(const std::string& path) {
  std::error_code ec;
  // Only a regular file is removed, so a device or folder of that name stays. The error code is
  // not looked at: a table that cannot be removed does not stop the summary.
  if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
}

// A run stopped between writing its samples, partition and MROA files (by a signal, a full disk,
// or a run from before they were kept in step) may have one of them a line ahead: only the sweeps
// that every file holds are used. An empty or missing partition or MROA file is left to the
// sharing table's own note.
void keep_common_prefix(RunFiles& run, std::vector<std::string>& notes) {
  // Works out common as the smallest number of lines among the files, then cuts them to it. With
  // 1000 samples, 999 partition lines and 1000 MROA lines common is 999 and the last sweep is
  // dropped. Line k must mean the same sweep in each file, so cutting is done at the end only. It
  // has to run before select_draws, which counts the window back from the end of the samples.
  std::size_t common = run.samples.size();
  bool differ = false;
  for (const std::optional<Groupings>* g : {&run.partition, &run.mroa}) {
    if (!*g || (*g)->empty()) continue;
    differ = differ || (*g)->size() != run.samples.size();
    common = std::min(common, (*g)->size());
  }
  // The null-allele model's files, when there are any, are in step with them too.
  bool valuesdiffer = false;
  for (const std::optional<Values>* v : {&run.nulls, &run.missing}) {
    // Only an absent file is passed over here. One that is present with no lines counts as 0
    // sweeps, which brings common to 0 and makes select_draws refuse the run.
    if (!*v) continue;
    valuesdiffer = valuesdiffer || (*v)->size() != run.samples.size();
    common = std::min(common, (*v)->size());
  }
  if (valuesdiffer) {
    auto lines = [](const std::optional<Values>& v) {
      return v ? std::to_string(v->size()) : std::string("no");
    };
    notes.push_back(run.stem + ": its .nulls and .missing files have " + lines(run.nulls) +
                    " and " + lines(run.missing) + " lines where the samples file has " +
                    std::to_string(run.samples.size()) + "; the first " + std::to_string(common) +
                    " sweeps, which all of them hold, are used.");
    // Setting differ makes the samples and groupings below be cut as well, even when those agree
    // among themselves. The flag valuesdiffer then holds back the second note, as this one has
    // told the reader already.
    differ = true;
  }
  for (std::optional<Values>* v : {&run.nulls, &run.missing}) {
    // This cut comes before the selfings are compared, so these values may stay longer than the
    // samples if the selfings file is the shortest. That does no harm to locus_column, which needs
    // at least the window's lines and reads them by sweep index.
    if (*v && (*v)->size() > common) (*v)->resize(common);
  }
  // So is the file of the individuals' selfing generations.
  if (run.selfings && run.selfings->size() != run.samples.size()) {
    notes.push_back(run.stem + ": its .selfings file has " + std::to_string(run.selfings->size()) +
                    " lines where the samples file has " + std::to_string(run.samples.size()) +
                    "; the sweeps that all of its files hold are used.");
    // A shorter selfings file lowers common further; a longer one leaves it alone and is itself
    // cut below. Either way differ is set so that the samples and groupings follow.
    common = std::min(common, run.selfings->size());
    differ = true;
    valuesdiffer = true;
  }
  if (run.selfings && run.selfings->size() > common) run.selfings->resize(common);
  if (!differ) return;
  auto count = [](const std::optional<Groupings>& g) {
    return g ? std::to_string(g->size()) : std::string("no");
  };
  if (!valuesdiffer) {
    notes.push_back(run.stem + ": its samples, partition and MROA files differ in length (" +
                    std::to_string(run.samples.size()) + ", " + count(run.partition) + " and " +
                    count(run.mroa) + " lines; was the run stopped while writing them?); the " +
                    "first " + std::to_string(common) +
                    " sweeps, which all of them hold, are used.");
  }
  // The samples are cut last, as the comparisons and notes above need their original length. Empty
  // groupings are left alone: resizing them would fill them with empty lines and hide from sharing
  // that the file held nothing.
  run.samples.resize(common);
  for (std::optional<Groupings>* g : {&run.partition, &run.mroa}) {
    if (*g && !(*g)->empty()) (*g)->resize(common);
  }
}

// Refuses, before anything is written, a table or picture that would write over a run's file.
void outputs_are_not_inputs(const SummaryOptions& options, const std::vector<std::string>& stems,
                            const std::string& tree_file, const std::string& mroa_file,
                            const std::string& individuals_file) {
  // Gathers what this summary would write and what belongs to the runs, and leaves the comparison
  // to overwritesinput. With --no-tables the table names are not checked, since those files are
  // neither written nor removed.
  std::vector<namedfile> outputs;
  if (!options.no_tables) {
    outputs.push_back({"the table", tree_file});
    outputs.push_back({"the table", mroa_file});
    outputs.push_back({"the table", individuals_file});
  }
  if (options.plot) outputs.push_back({"the picture", *options.plot});
  if (options.convergence) outputs.push_back({"the verdict", *options.convergence});
  std::vector<namedfile> inputs;
  for (const std::string& stem : stems) {
    inputs.push_back({"the samples file", stem});
    // Each leaf is listed whether or not the file exists or would be read. A new kind of run file
    // has to be added here, or an output could replace it.
    for (const char* leaf : {"log", "partition", "MROA", "nulls", "missing", "selfings"})
      inputs.push_back({std::string("the ") + leaf + " file", stem + "." + leaf});
  }
  const std::string clash = overwritesinput(outputs, inputs);
  if (!clash.empty()) {
    // The option to suggest is found from the label that begins the clash text, so the labels
    // given to the outputs above and the ones tested here must stay the same.
    throw input_error(clash + "; choose another " +
                      (clash.rfind("the picture", 0) == 0   ? "--plot"
                       : clash.rfind("the verdict", 0) == 0 ? "--convergence"
                                                            : "--tables"));
  }
}

// Asks for at most 8 pairs with a sharing probability of 0.5 as the limit, and joins them into one
// sentence for the report. A pair looks like "A & B (0.93)".
std::string pairs_text(const coassignment& table, const std::vector<std::string>& names) {
  const std::vector<SharedPair> pairs = table.top_pairs(8, 0.5);
  if (pairs.empty()) return "no pair shares in half of the sweeps or more.";
  auto name = [&](std::size_t i) {  // i from 1
    // Pair members are numbered from 1 while names start at 0. Without a name the number itself is
    // shown. Blanks inside a name are replaced by the unbreakable one so that wrapping the text
    // does not split a name or part it from its probability.
    std::string n = i - 1 < names.size() ? names[i - 1] : std::to_string(i);
    std::replace(n.begin(), n.end(), ' ', unbreakable_blank);
    return n;
  };
  std::string text;
  for (const SharedPair& p : pairs) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c(%.2f)", unbreakable_blank, p.probability);
    text += (text.empty() ? "" : ", ") + name(p.first) + unbreakable_blank + "&" +
            unbreakable_blank + name(p.second) + buf;
  }
  return text + ".";
}

// The density of a prior at 200 points over the range of the draws (widened by a tenth on each
// side, within [low, high]); empty for a prior that cannot be read, is improper or constant.
std::vector<std::pair<double, double>> prior_curve(const std::string& text, const Chains& draws,
                                                   double low, double high) {
  std::unique_ptr<ctsdistribution> d;
  // The text comes from a run's log, so a prior that does not parse is an expected case: the plot
  // then has no curve for it, and the summary goes on.
  try {
    std::istringstream in(text);
    d.reset(ctsdistributionparse(in));
  } catch (const std::exception&) {
    return {};
  }
  // An improper prior has no density to draw on the scale of the draws, and a constant one is a
  // single point. The null test must stay first, as the others use the parsed object.
  if (!d || !d->proper() || d->isconstant() || !priorproblem(*d).empty()) return {};
  const std::vector<double> all = pooled(draws);
  if (all.empty()) return {};
  const auto [lo, hi] = std::minmax_element(all.begin(), all.end());
  // The small minimum keeps the range from collapsing when all draws are equal. Draws from 0.2 to
  // 0.6 give a pad of 0.04 and a curve from 0.16 to 0.64; near a limit the curve stops at low or
  // high.
  const double pad = 0.1 * std::max(*hi - *lo, 1e-9);
  const double a = std::max(low, *lo - pad), b = std::min(high, *hi + pad);
  std::vector<std::pair<double, double>> curve;
  // The index runs from 0 to 200 inclusive, so both a and b get a point.
  for (int i = 0; i <= 200; ++i) {
    const double x = a + (b - a) * i / 200.0;
    const double density = std::exp(d->log_pdf(x));
    // A density can be infinite at the edge of its range, as for a beta prior with a parameter
    // below 1 at 0. Such a point is left out, while a density of 0 is kept.
    if (std::isfinite(density)) curve.emplace_back(x, density);
  }
  return curve;
}

// The verdict of the convergence rule as a table of one row.
std::string verdict_table(const ConvergenceVerdict& verdict, const ConvergenceTarget& target,
                          std::size_t sweeps) {
  // The names of the failing parameters are joined by "; " into a single field, empty when all
  // pass. The fields are separated by tabs, and their order must match the header line written
  // below.
  std::string short_of;
  for (const ParameterVerdict& p : verdict.parameters) {
    if (!p.passes()) short_of += (short_of.empty() ? "" : "; ") + p.row->name;
  }
  std::ostringstream o;
  o << "converged\tshort_of\ttarget_ess\ttarget_rhat\tchains\tsweeps_per_chain\n"
    << (verdict.met ? "yes" : "no") << '\t' << short_of << '\t' << target.ess << '\t' << target.rhat
    << '\t' << verdict.chains << '\t' << sweeps << '\n';
  return o.str();
}

// The names of the sample's individuals and loci.
struct SampleNames {
  std::vector<std::string> individuals, loci;
  bool named = false;  // the individuals have names of their own (not all their line numbers)
};

// The names from the genotype file of the first run whose log names one that can be read from
// here (its relative name taken from the folder the run ran in); numbers where there are none.
// Names that repeat get their line number added, so that each names one individual. A file that
// does not fit the runs (another number of individuals or loci) gives a note.
SampleNames sample_names(const std::vector<RunFiles>& runs, const std::vector<Settings>& settings,
                         const std::vector<std::string>& folders, std::size_t individuals,
                         std::size_t loci, std::vector<std::string>& notes) {
  SampleNames result;
  // Tries the runs in order until one names a readable genotype file. An absent setting, a file
  // that does not open or one that does not parse moves on to the next run; the first file that
  // parses settles the matter.
  for (std::size_t i = 0; i < runs.size() && i < settings.size(); ++i) {
    const auto d = settings[i].find("d");
    if (d == settings[i].end() || d->second.empty()) continue;
    std::string path = d->second;
    // A relative name holds only from the folder varnow ran in, not from where the summary runs.
    // Without a known folder the run is skipped, so that a file of the same name in the current
    // folder is not taken by mistake.
    if (path[0] != '/') {
      if (i >= folders.size() || folders[i].empty()) continue;
      path = folders[i] + "/" + path;
    }
    std::ifstream in(path);
    if (!in) continue;
    samplenames names;
    try {
      names = readsamplenames(in);
    } catch (const std::exception&) {
      continue;
    }
    // A count of 0 means that no run had a file to count individuals from, so there is nothing to
    // compare. On a mismatch the search ends with empty names, which leaves the tables to their
    // numbers.
    if (individuals > 0 && names.individuals.size() != individuals) {
      notes.push_back("the genotype file " + path + " holds " +
                      std::to_string(names.individuals.size()) + " individuals, the runs " +
                      std::to_string(individuals) +
                      ": the individuals are numbered in data order.");
      return result;
    }
    std::map<std::string, int> seen;
    for (const std::string& n : names.individuals)
      ++seen[n];
    for (std::size_t k = 0; k < names.individuals.size(); ++k) {
      std::string n = names.individuals[k];
      // One name that differs from its position is enough to count the sample as named; the report
      // then drops its remark about numbering in data order. The test uses the name before a line
      // number is added.
      if (n != std::to_string(k + 1)) result.named = true;
      if (seen[n] > 1) n += " (line " + std::to_string(names.lines[k]) + ")";
      result.individuals.push_back(n);
    }
    if (!names.locusnote.empty())
      notes.push_back("the genotype file " + path + ": " + names.locusnote + ".");
    // A count of 0 means there are no null-allele values to compare with. When the counts differ
    // the locus names stay empty and null_rows labels the loci by number.
    if (loci == 0 || names.loci.size() == loci) result.loci = names.loci;
    return result;
  }
  return result;
}

// Each individual's selfing history from the runs of varnow --selfings, over the same sweeps as
// the samples, with the sizes of their MROA groups; a note for runs without it.
std::optional<individualhistory> selfing_history(const std::vector<RunFiles>& runs,
                                                 const Selection& sel,
                                                 std::vector<std::string>& notes) {
  // Built like the sharing table: the first run with selfing lines sets the number of individuals,
  // later ones must agree, and all add to the same history. It stays empty when no run has
  // selfings, and then no note is given, as the option was simply not used.
  std::optional<individualhistory> history;
  std::vector<std::string> without;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunFiles& r = runs[i];
    if (!r.selfings || r.selfings->empty()) {
      without.push_back(r.stem);
      continue;
    }
    const std::size_t n = r.selfings->front().size();
    if (!history) history.emplace(n);
    if (n != history->individuals()) {
      throw input_error(r.stem + ".selfings:1: " + std::to_string(n) +
                        " individuals per line, but the other runs have " +
                        std::to_string(history->individuals()));
    }
    // Decided once per run: the MROA groups are used only if they cover the whole window and have
    // the same number of individuals. Otherwise each sweep is added with an empty group list, so
    // the selfing generations still count.
    const bool mroa = r.mroa && r.mroa->size() >= sel.start[i] + sel.length && !r.mroa->empty() &&
                      r.mroa->front().size() == n;
    const std::size_t end = std::min(r.selfings->size(), sel.start[i] + sel.length);
    for (std::size_t k = sel.start[i]; k < end; ++k)
      history->add((*r.selfings)[k], mroa ? (*r.mroa)[k] : std::vector<int>());
  }
  if (history && !without.empty()) {
    std::string list;
    for (const std::string& w : without)
      list += (list.empty() ? "" : ", ") + w;
    notes.push_back("no selfing generations from " + list +
                    " (run without --selfings); the individuals' table uses the other runs.");
  }
  return history;
}

// Recognises one option in both spellings. For "--plot x.png" it takes the next word and moves i,
// which is the loop index of parse_arguments, so that the value is not read again as a run. The
// next word is taken whatever it looks like, even if it begins with a dash.
bool value_word(const std::string& arg, const std::string& name, std::size_t& i,
                const std::vector<std::string>& args, std::string& value) {
  const std::string flag = "--" + name;
  if (arg == flag) {
    if (i + 1 >= args.size()) throw usage_error("option " + flag + " needs a value");
    value = args[++i];
    return true;
  }
  // The "=" is part of the comparison, so "--plots=x" does not match "plot". "--plot=" matches
  // with an empty value, which the caller has to refuse.
  if (arg.rfind(flag + "=", 0) == 0) {
    value = arg.substr(flag.size() + 1);
    return true;
  }
  return false;
}

// The report on standard output must have reached it: a full disk or a closed pipe is an error.
// @throw write_error
void check_written(std::ostream& out) {
  // A stream that failed before has left the reason of its failed write in errno.
  if (out) {
    // Clearing errno first means that a number found after the flush belongs to the flush and not
    // to some earlier call that failed harmlessly.
    errno = 0;
    out.flush();
  }
  if (!out) throw write_error("standard output", errno);
  // Only the real standard output needs this second step; a caller may pass another stream, such
  // as a string stream, for which the check above is enough.
  if (&out == &std::cout) flushstdout();
}

// The runs a word names: the stem of a run of several chains (varnow --chains=K --stem=STEM),
// which has no samples file of its own, stands for its chains STEM_c1, STEM_c2, ...; any other
// stem for itself.
std::vector<std::string> chains_of_run(const std::string& stem) {
  std::error_code ec;
  // A samples file under the very name wins, so a run called STEM is read as itself even if
  // STEM_c1 lies beside it.
  if (std::filesystem::exists(stem, ec)) return {stem};
  std::vector<std::string> chains;
  // Counting stops at the first gap: with STEM_c1, STEM_c2 and STEM_c4 present only the first two
  // are taken. The loop has no other limit.
  for (int c = 1;; ++c) {
    const std::string chain = stem + "_c" + std::to_string(c);
    if (!std::filesystem::is_regular_file(chain, ec)) break;
    chains.push_back(chain);
  }
  // Handing back the stem itself lets read_run report the missing samples file under the name the
  // user typed, and guarantees the callers at least one run.
  if (chains.empty()) chains.push_back(stem);
  return chains;
}

}  // namespace

// The option names and the range of the burn-in fraction repeat what parse_arguments accepts, and
// the table endings repeat those in run_summary. A change there has to be made in this text too.
std::string help_text() {
  return "Usage: varnow-summary [options] RUN...\n"
         "\n"
         "Summarises one or more varnow runs. A RUN is a run's stem, which is also the name of "
         "its\n"
         "samples file; its RUN.log, RUN.partition and RUN.MROA are read from beside it (naming\n"
         "one of those files names its run). Several runs of the same settings with different\n"
         "seeds are treated as chains of one posterior. The stem of a run of several chains\n"
         "(varnow --chains=4 --stem=STEM) names all of them: STEM_c1, STEM_c2, ...\n"
         "\n"
         "Prints for s, N, the number of trees and the log posterior: mean, sd, median, 2.5% and\n"
         "97.5% quantiles, the 95% highest-density interval, bulk and tail effective sample size\n"
         "(ESS) and, with two or more chains, the rank-normalised split R-hat; warnings when an\n"
         "ESS is below 400 or an R-hat above 1.01; the acceptance rates from each run's log with\n"
         "hints when a rate is outside 0.1-0.7. The interval of s starts at 0 (ends at 1) when\n"
         "the draws pile up there, and P(s < 0.01) and P(s < 0.05) follow the table. Runs of\n"
         "varnow --nulls add a table of each locus's null allele frequency and missing rate from\n"
         "RUN.nulls and RUN.missing, and the loci whose null allele frequency's 95% HDI excludes\n"
         "0. From the partition and MROA files it writes the\n"
         "posterior probability that two individuals share a genealogy within T generations\n"
         "(PREFIX.tree-sharing.tsv) and that they share their most recent outcrossed ancestor\n"
         "(PREFIX.mroa-sharing.tsv).\n"
         "\n"
         "Options (--name=value or --name value):\n"
         "  --burnin-fraction=F  discard the first fraction F (0 <= F < 1) of each run's recorded\n"
         "                       sweeps before summarising (default 0: varnow's own burn-in is\n"
         "                       already left out of its files)\n"
         "  --tsv                print the parameter table as tab-separated values, one row per\n"
         "                       parameter (NA where a value does not apply); warnings go to\n"
         "                       standard error\n"
         "  --plot=FILE          draw the picture into FILE, a .png or .svg: the traces of s and\n"
         "                       N chain by chain, their densities over the priors, heat maps\n"
         "                       of the pairwise sharing and, with null alleles, each locus's\n"
         "                       null allele frequency; needs gnuplot (Debian/Ubuntu:\n"
         "                       apt-get install gnuplot-nox)\n"
         "  --gnuplot=PROGRAM    the gnuplot program to run (default gnuplot, found on the PATH)\n"
         "  --name=TEXT          the population's name in the picture's title (default: the\n"
         "                       first RUN's file name)\n"
         "  --tables=PREFIX      prefix of the sharing tables (default: the first RUN)\n"
         "  --no-tables          do not write the sharing tables (nor the individuals' table)\n"
         "  --convergence=FILE   write the verdict of the convergence rule to FILE, tab-separated\n"
         "                       with a header: converged (yes or no), short_of (the parameters\n"
         "                       that fall short, separated by \"; \"), target_ess, target_rhat,\n"
         "                       chains and sweeps_per_chain\n"
         "  --help               show this text\n"
         "\n"
         "Exit status: 0 on success; 1 for a bad command line, unreadable or malformed run files\n"
         "(the message names the file and line) or a picture that could not be drawn.\n";
}

// Goes through the words once, left to right; a repeated option keeps its last value. Parsing goes
// on after --help, so a wrong option later on the line is still an error, but a missing run is
// not.
SummaryOptions parse_arguments(const std::vector<std::string>& args) {
  SummaryOptions o;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    // After "--" every word is a run, which allows stems that begin with a dash. A single "-" also
    // counts as a run, being too short for an option.
    if (options_end || a.size() < 2 || a[0] != '-') {
      o.runs.push_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--tsv") {
      o.tsv = true;
    } else if (a == "--no-tables") {
      o.no_tables = true;
    } else if (value_word(a, "burnin-fraction", i, args, value)) {
      errno = 0;
      char* end = nullptr;
      const double f = std::strtod(value.c_str(), &end);
      // The end pointer must have reached the end of the text, so "0.1x" is refused. Writing the
      // range as a negated condition refuses "nan" as well, since any comparison with it is false.
      // A fraction of 1 is excluded because summarise divides by 1 minus the fraction.
      if (value.empty() || *end != '\0' || errno == ERANGE || !(f >= 0 && f < 1)) {
        throw usage_error("--burnin-fraction needs a number from 0 to below 1, not \"" + value +
                          "\"");
      }
      o.burnin_fraction = f;
    } else if (value_word(a, "plot", i, args, value)) {
      if (value.empty()) throw usage_error("--plot needs a file name");
      if (!plot_format_for(value)) {
        throw usage_error("--plot " + value + ": the picture's name must end in .png or .svg");
      }
      o.plot = value;
    } else if (value_word(a, "gnuplot", i, args, value)) {
      if (value.empty()) throw usage_error("--gnuplot needs a program name");
      o.gnuplot = value;
    } else if (value_word(a, "name", i, args, value)) {
      if (value.empty()) throw usage_error("--name needs a text");
      o.name = value;
    } else if (value_word(a, "convergence", i, args, value)) {
      if (value.empty()) throw usage_error("--convergence needs a file name");
      o.convergence = value;
    } else if (value_word(a, "tables", i, args, value)) {
      if (value.empty()) throw usage_error("--tables needs a prefix");
      std::error_code ec;
      if (namesfolder(value) || std::filesystem::is_directory(value, ec)) {
        // A prefix such as "out/" would give hidden files like "out/.tree-sharing.tsv", and an
        // existing folder "out" would put "out.tree-sharing.tsv" beside it. The message offers
        // "out/all" in both cases.
        throw usage_error(
            "--tables " + value +
            " names a folder; the prefix begins the tables' file names, as "
            "--tables=" +
            (namesfolder(value) ? value.substr(0, value.rfind('/') + 1) : value + "/") +
            "all (all.tree-sharing.tsv, all.mroa-sharing.tsv)");
      }
      o.tables = value;
    } else {
      throw usage_error("unknown option " + a);
    }
  }
  if (!o.help && o.runs.empty()) throw usage_error("no run given");
  return o;
}

namespace {

// The summary of the runs of stems, once its outputs are known to be none of their files.
int summarise(const SummaryOptions& options, const std::vector<std::string>& stems,
              const std::string& first, const std::string& tree_file, const std::string& mroa_file,
              const std::string& individuals_file, std::ostream& out, std::ostream& err) {
  // The order of the steps below matters: runs are read and trimmed first, the window is chosen
  // from the trimmed runs, and notes are collected all the way until the warnings are put
  // together. Anything that adds a note after that point would not be printed.
  std::vector<RunFiles> runs;
  std::vector<std::string> notes;
  for (const std::string& stem : stems) {
    runs.push_back(read_run(stem));
    keep_common_prefix(runs.back(), notes);
  }

  const Selection sel = select_draws(runs, options.burnin_fraction);
  Settings known;  // the first run's settings, for the bounds of s and the null-allele model
  for (const RunFiles& r : runs) {
    // A run without a log, or whose log lists no settings, is passed over, so one lost log does
    // not cost the bounds.
    if (r.log && !r.log->settings.empty()) {
      known = r.log->settings;
      break;
    }
  }
  RunDraws draws;
  draws.s = column(runs, sel, &SampleLine::s);
  draws.N = column(runs, sel, &SampleLine::N);
  draws.trees = column(runs, sel, &SampleLine::trees);
  draws.lposterior = column(runs, sel, &SampleLine::lposterior);
  const std::vector<ParameterRow> rows = parameter_rows(draws, rate_bounds(known, "self", 1.0));

  std::vector<Settings> settings;
  std::vector<RunRates> rates;
  std::vector<std::string> folders;
  Settings first_settings;
  for (const RunFiles& r : runs) {
    // One entry is added for each run, empty where there is no log. The lists settings, rates and
    // folders are read side by side with runs by index, so none of them may skip a run.
    settings.push_back(r.log ? r.log->settings : Settings());
    std::optional<std::size_t> individuals;
    for (const std::optional<Groupings>* g : {&r.partition, &r.mroa}) {
      // This run's own number of individuals, from whichever grouping file has lines; it stays
      // without a value when neither has.
      if (!individuals && *g && !(*g)->empty()) individuals = (*g)->front().size();
    }
    rates.push_back(RunRates{r.stem, r.log ? r.log->acceptance : std::nullopt, individuals});
    const auto logged_stem = settings.back().find("stem");
    // The folder is worked out from the stem as given here and the one in the log. Without a
    // logged stem it is empty, and sample_names then does not look for a relative genotype file of
    // this run.
    folders.push_back(logged_stem == settings.back().end()
                          ? std::string()
                          : run_folder(r.stem, logged_stem->second));
    if (first_settings.empty() && r.log) first_settings = r.log->settings;
    if (!r.log) notes.push_back(r.stem + ".log is missing: no acceptance rates or settings.");
    if (r.log && !r.log->failure.empty()) {
      notes.push_back(r.stem + " stopped with an error: " + r.log->failure);
    }
    if (r.log && !r.log->stopped.empty()) notes.push_back(r.stem + " was " + r.log->stopped + ".");
    for (const std::string& file : r.ignored) {
      notes.push_back(file + " is left out: " +
                      (r.log ? r.stem + ".log shows a run without null alleles (--nulls)"
                             : "without " + r.stem +
                                   ".log nothing shows that the run had null "
                                   "alleles") +
                      ", so the file is another run's.");
    }
  }
  const std::vector<std::string> consistency = consistency_notes(stems, settings, folders);
  notes.insert(notes.end(), consistency.begin(), consistency.end());
  std::size_t individuals = 0, loci = 0;
  // The first count found stands for all runs, and 0 means that none was found. Disagreement
  // between runs is not looked for here; sharing and selfing_history refuse it for their own
  // files.
  for (const RunFiles& r : runs) {
    for (const std::optional<Groupings>* g : {&r.partition, &r.mroa, &r.selfings}) {
      if (individuals == 0 && *g && !(*g)->empty()) individuals = (*g)->front().size();
    }
    if (loci == 0 && r.nulls && !r.nulls->empty()) loci = r.nulls->front().size();
  }
  const SampleNames names = sample_names(runs, settings, folders, individuals, loci, notes);
  std::vector<ParameterRow> nulls, missing;
  null_rows(runs, sel, known, names.loci, nulls, missing, notes);
  // The one rule of convergence, on every parameter the summary reports.
  const ConvergenceTarget target = target_of(plan_of(first_settings));
  // The null allele frequencies join the main parameters here, so a single slow locus can make the
  // verdict fail. The missing rates are printed but not handed to the rule.
  std::vector<ParameterRow> judged = rows;
  judged.insert(judged.end(), nulls.begin(), nulls.end());
  const ConvergenceVerdict verdict = judge(judged, target);
  const std::string slow = null_warning(verdict, target);
  if (!slow.empty()) notes.push_back(slow);

  // The number of rows is passed instead of the number of loci, so that frequencies null_rows has
  // left out get no statement about 0 either.
  const ZeroParts zeros = zero_parts(runs, sel, known, draws, nulls.size());
  const std::vector<std::string> zeronotes = zero_warnings(zeros.s, zeros.nulls, ess_minimum);
  notes.insert(notes.end(), zeronotes.begin(), zeronotes.end());

  std::optional<coassignment> tree = sharing(runs, sel, &RunFiles::partition, "partition", notes);
  std::optional<coassignment> mroa = sharing(runs, sel, &RunFiles::mroa, "MROA", notes);
  const std::optional<individualhistory> history = selfing_history(runs, sel, notes);
  std::vector<IndividualRow> individual_rows;
  if (history) individual_rows = history->rows(names.individuals);
  if (!options.no_tables) {
    // Each table is paired with its file, with a null pointer for a table that was not made. An
    // earlier file of that name is then removed. With --no-tables this block is skipped and
    // existing files stay as they are.
    for (const auto& [made, file] : {std::make_pair(tree ? &*tree : nullptr, tree_file),
                                     std::make_pair(mroa ? &*mroa : nullptr, mroa_file)}) {
      if (made != nullptr) {
        write_table_file(*made, file, names.individuals);
      } else {
        remove_table_file(file);
      }
    }
    if (history) {
      std::ostringstream text;
      write_individuals_tsv(text, individual_rows);
      write_text_file(text.str(), individuals_file);
    } else {
      remove_table_file(individuals_file);
    }
  }
  const auto generations = first_settings.find("T");
  const std::string T = generations == first_settings.end() ? "T" : generations->second;
  const auto likelihoods = first_settings.find("gl");
  const bool on_likelihoods = likelihoods != first_settings.end() && !likelihoods->second.empty();

  // Advice on run length is given in recorded sweeps, of which the burn-in fraction is lost.
  const auto recorded = static_cast<std::size_t>(
      std::ceil(static_cast<double>(sel.length) / (1.0 - options.burnin_fraction)));
  std::vector<std::string> warnings =
      diagnostic_warnings(verdict, target, recorded, first_settings);
  // Reads s from rows[0] and the number of trees from rows[2], so it depends on the order in which
  // parameter_rows returns them. With genotype likelihoods 0 is passed as the number of
  // individuals.
  const std::string shallow = depth_warning(T, rows[0].summary, rows[2].summary,
                                            on_likelihoods ? 0 : static_cast<int>(individuals));
  // Placed in front of the diagnostic warnings; the acceptance hints and the notes follow behind,
  // and that is the order of printing.
  if (!shallow.empty()) warnings.insert(warnings.begin(), shallow);
  const std::vector<std::string> hints =
      acceptance_hints(rates, settings, rows[0].summary.constant, rows[1].summary.constant);
  warnings.insert(warnings.end(), hints.begin(), hints.end());
  warnings.insert(warnings.end(), notes.begin(), notes.end());

  if (options.convergence) {
    write_text_file(verdict_table(verdict, target, sel.length), *options.convergence);
  }
  // With --tsv the table must be all that reaches standard output, so that another program can
  // read it. Warnings and the line about the picture go to the error stream instead.
  std::ostream& text = options.tsv ? err : out;
  if (options.tsv) {
    std::vector<ParameterRow> all = rows;
    all.insert(all.end(), nulls.begin(), nulls.end());
    all.insert(all.end(), missing.begin(), missing.end());
    if (zeros.any()) {
      // The table is first written into a string because with_zero_columns works on the finished
      // text. Without a point mass at 0 the columns are not added and the rows go straight out.
      std::ostringstream tsv;
      write_tsv(tsv, all);
      out << with_zero_columns(tsv.str(), zeros.bykey());
    } else {
      write_tsv(out, all);
    }
  } else {
    std::ostringstream head;
    head << runs.size() << (runs.size() == 1 ? " chain: " : " chains: ");
    for (std::size_t i = 0; i < stems.size(); ++i)
      head << (i ? ", " : "") << stems[i];
    head << ". " << sel.length << " draws per chain, " << sel.length * runs.size() << " in all";
    if (options.burnin_fraction > 0) {
      head << "; burn-in fraction " << options.burnin_fraction << " discarded";
    }
    bool trimmed = false;
    // A start beyond the burn-in means that further sweeps were dropped to match the shortest
    // chain. In the example of 1000 and 800 sweeps at fraction 0.25 the first run starts at 400
    // but discarded 250, so the sentence is added.
    for (std::size_t i = 0; i < runs.size(); ++i)
      trimmed = trimmed || sel.start[i] > sel.discarded[i];
    if (trimmed) {
      head << "; the longer chains' earliest extra sweeps are left out so that every chain has "
              "as many draws as the shortest";
    }
    head << ".";
    write_wrapped(out, "", head.str());
    out << '\n';
    write_table(out, rows);
    const std::string below = below_text(rows.front());
    if (!below.empty()) out << below << '\n';
    if (zeros.s) write_zero(out, *zeros.s);
    write_wrapped(out, "", size_note(T));
    if (!nulls.empty()) {
      out << "\nNull alleles (each locus's null allele frequency and rate of genotypes missing "
             "for other reasons)\n";
      write_nulls(out, nulls, missing);
    }
    if (!zeros.nulls.empty()) {
      out << "\nNull allele calls (a point mass at 0 in the prior of the null allele "
             "frequency)\n";
      write_null_calls(out, zeros.nulls);
    }
    out << "\nAcceptance rates (from each run's log)\n";
    write_acceptance(out, rates);
    if (tree || mroa) {
      out << (names.named ? "\nPairwise sharing\n"
                          : "\nPairwise sharing (individuals numbered in data order)\n");
      if (tree) {
        write_wrapped(out, "  ",
                      "Same genealogy within T = " + T + " generations: " +
                          format_number(tree->mean_groups()) + " groups per sweep on average; " +
                          "most likely pairs: " + pairs_text(*tree, names.individuals));
        if (!options.no_tables) write_wrapped(out, "    ", "table: " + tree_file);
      }
      if (mroa) {
        write_wrapped(out, "  ",
                      "Same most recent outcrossed ancestor: " +
                          format_number(mroa->mean_groups()) + " groups per sweep on average; " +
                          "most likely pairs: " + pairs_text(*mroa, names.individuals));
        if (!options.no_tables) write_wrapped(out, "    ", "table: " + mroa_file);
      }
    }
    if (history) {
      out << "\nEach individual's selfing history (consecutive selfing generations back to its "
             "last outcross)\n";
      write_wrapped(out, "  ", inbred_text(individual_rows));
      if (!options.no_tables) write_wrapped(out, "    ", "table: " + individuals_file);
    }
    out << '\n';
  }
  // Notes are part of the warnings, so a single note is enough to keep the message that all is
  // well from being printed. With --tsv nothing is said in that case.
  if (warnings.empty()) {
    if (!options.tsv) {
      const std::vector<std::string> exceptions = acceptance_exceptions(
          rates, settings, rows[0].summary.constant, rows[1].summary.constant);
      const RunPlan plan = plan_of(first_settings);
      // Without exceptions or a remark on the target the message is printed as it is; with them it
      // grows longer and is wrapped.
      if (exceptions.empty() && low_target_note(plan).empty()) {
        text << all_well(target, exceptions, plan) << "\n";
      } else {
        write_wrapped(text, "", all_well(target, exceptions, plan));
      }
    }
  } else {
    text << "Warnings\n";
    for (const std::string& w : warnings)
      write_wrapped(text, "  - ", w);
  }

  // The picture comes last, when the report and the tables have been written, so a failure of
  // gnuplot does not cost the user any of them.
  if (options.plot) {
    PlotData data;
    data.chain_names = stems;
    for (std::size_t i = 0; i < runs.size(); ++i)
      data.first_sweep.push_back(sel.start[i] + 1);
    data.s = column(runs, sel, &SampleLine::s);
    data.N = column(runs, sel, &SampleLine::N);
    // These pointers refer to the tables held by this function, or are null when there is none, so
    // data must not be used after it returns.
    data.tree = tree ? &*tree : nullptr;
    data.mroa = mroa ? &*mroa : nullptr;
    data.generations = T;
    data.population =
        options.name ? *options.name : std::filesystem::path(first).filename().string();
    data.individuals = names.individuals;
    // Fills in the text and curve of one prior and leaves both empty when the setting is not in
    // the log. Its parameter named text is the string to fill and hides the output stream of that
    // name outside.
    const auto prior = [&](const char* key, const Chains& draws, double low, double high,
                           std::vector<std::pair<double, double>>& curve, std::string& text) {
      const auto it = first_settings.find(key);
      if (it == first_settings.end()) return;
      text = it->second;
      curve = prior_curve(text, draws, low, high);
    };
    prior("self", data.s, 0.0, 1.0, data.prior_s, data.prior_s_text);
    prior("N", data.N, 0.0, HUGE_VAL, data.prior_N, data.prior_N_text);
    for (const ParameterRow& r : nulls) {
      data.nulls.push_back(
          {r.name.substr(5), r.summary.mean, r.summary.hdi95.low, r.summary.hdi95.high});
    }
    try {
      draw_plot(data, *options.plot, options.gnuplot);
    } catch (const plot_error& e) {
      // Reported through the return value and not by an exception, since an exception would make
      // run_summary remove the tables, which are complete and valid without the picture.
      err << program_name << ": cannot draw the picture: " << e.what() << '\n';
      return 1;
    }
    text << (options.tsv ? "" : "\n") << "Picture written to " << *options.plot << '\n';
  }
  return 0;
}

}  // namespace

// Settles all names before any file is read in full: words become stems, stems become chains, and
// the first stem gives the default prefix of the tables.
int run_summary(const SummaryOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<std::string> stems;
  std::set<std::string> seen;
  std::string first;  // the first word's stem: a run's own, or that of its first chain
  for (const std::string& word : options.runs) {
    const std::string stem = resolve_stem(word);
    if (first.empty()) first = stem;
    for (const std::string& chain : chains_of_run(stem)) {
      // The set only tells whether a chain is new, while the vector keeps the order of the command
      // line. Naming both run1 and run1.log therefore counts that chain once; counted twice it
      // would pass for an independent second chain.
      if (seen.insert(chain).second) stems.push_back(chain);
    }
  }
  // The prefix is the stem before it is expanded into chains, so a run of several chains writes
  // STEM.tree-sharing.tsv and not STEM_c1.tree-sharing.tsv.
  const std::string prefix = options.tables ? *options.tables : first;
  const std::string tree_file = prefix + ".tree-sharing.tsv";
  const std::string mroa_file = prefix + ".mroa-sharing.tsv";
  const std::string individuals_file = prefix + ".individuals.tsv";
  // Must stay before and outside the try block. The handler removes the table files, so a clash
  // found inside it would delete the very run file that this check protects.
  outputs_are_not_inputs(options, stems, tree_file, mroa_file, individuals_file);
  // The tables are this summary's: a summary that fails leaves none, not even an earlier one,
  // which would stand beside runs it was not made from.
  try {
    return summarise(options, stems, first, tree_file, mroa_file, individuals_file, out, err);
  } catch (const std::exception&) {
    if (!options.no_tables) {
      remove_table_file(tree_file);
      remove_table_file(mroa_file);
      remove_table_file(individuals_file);
    }
    // Passes the same exception on unchanged, so that summary_main can choose the message and exit
    // status by its type.
    throw;
  }
}

// Turns every outcome into an exit status: 0 or the status of run_summary when nothing was thrown,
// 1 for a bad command line or another error, and a status of its own for an internal error.
int summary_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    const SummaryOptions options = parse_arguments(args);
    if (options.help) {
      out << help_text();
      check_written(out);
      return 0;
    }
    const int status = run_summary(options, out, err);
    // Called before the status is returned, also when the picture failed, so that a report that
    // did not reach its destination is not taken for a success.
    check_written(out);
    return status;
  } catch (const usage_error& e) {
    // Only a mistake in the command line gets the hint about --help; for problems with the files
    // it would be of no use.
    err << program_name << ": " << e.what() << "\nTry " << program_name << " --help.\n";
  } catch (const std::exception& e) {
    err << program_name << ": error: " << e.what() << '\n';
  } catch (const internal_error& e) {
    err << program_name << ": " << internalerrormessage(e);
    return kInternalErrorStatus;
  }
  return 1;
}

}  // namespace varnow::summary
