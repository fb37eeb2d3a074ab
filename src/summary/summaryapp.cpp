#include "summary/summaryapp.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "data/outfile.h"
#include "summary/coassign.h"
#include "summary/convergence.h"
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

Selection select_draws(const std::vector<RunFiles>& runs, double fraction) {
  Selection sel;
  std::vector<std::size_t> kept;
  for (const RunFiles& r : runs) {
    const std::size_t n = r.samples.size();
    const auto d = static_cast<std::size_t>(std::floor(fraction * static_cast<double>(n)));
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
  for (const RunFiles& r : runs)
    sel.start.push_back(r.samples.size() - sel.length);
  return sel;
}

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
  const auto it = settings.find(key);
  return prior_bounds(it == settings.end() ? std::string() : it->second, 0.0, high);
}

// The null-allele model's rows, locus by locus: the null allele frequencies ("null 1", key
// null1, ...) and the missing rates ("missing 1", key missing1, ...); empty without .nulls files.
// A run without them, or with fewer lines than its samples, leaves them out with a note.
void null_rows(const std::vector<RunFiles>& runs, const Selection& sel, const Settings& settings,
               std::vector<ParameterRow>& nulls, std::vector<ParameterRow>& missing,
               std::vector<std::string>& notes) {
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
    if (b.empty()) {
      notes.push_back(
          "the null allele frequencies are left out: not every run has a .nulls file "
          "with a line for each of its recorded sweeps and a value for each locus.");
      nulls.clear();
      missing.clear();
      return;
    }
    const std::string n = std::to_string(l + 1);
    nulls.push_back({"null " + n, "null" + n, summarise(b, beta)});
    if (!m.empty()) missing.push_back({"missing " + n, "missing" + n, summarise(m, rate)});
  }
  if (missing.size() != nulls.size()) missing.clear();
}

// With a point mass at 0 in the prior of s or of the null allele frequencies (zero(w, PRIOR) in
// the setting "self" or "nullprior" of the runs' logs): what the draws say about 0, for s and for
// the null allele frequency of each locus (nulls: one row per locus, as null_rows makes them).
struct ZeroParts {
  std::optional<ZeroSummary> s;
  std::vector<ZeroSummary> nulls;
  bool any() const { return s || !nulls.empty(); }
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
  const auto weight = [&settings](const char* key) {
    const auto it = settings.find(key);
    return it == settings.end() ? std::nullopt : zero_weight(it->second);
  };
  if (const std::optional<double> w = weight("self")) {
    z.s = summarise_zero(draws.s, *w, rate_bounds(settings, "self", 1.0));
  }
  if (const std::optional<double> w = weight("nullprior")) {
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
      throw input_error(file + ":1: " + std::to_string(n) + " individuals per line, but " +
                        first_file + " has " + std::to_string(table->individuals()) +
                        " (the runs are not of the same data)");
    }
    const std::size_t end = std::min(g->size(), sel.start[i] + sel.length);
    for (std::size_t k = sel.start[i]; k < end; ++k)
      table->add((*g)[k]);
  }
  if (table && !missing.empty()) {
    std::string list;
    for (const std::string& m : missing)
      list += (list.empty() ? "" : ", ") + m;
    notes.push_back("no " + std::string(leaf) + " lines from " + list +
                    " (missing or empty); the sharing table uses the other runs.");
  }
  return table;
}

// @throw write_error "cannot write <file>: <reason>"
void write_table_file(const coassignment& table, const std::string& path) {
  std::ostringstream text;
  table.write_tsv(text);
  outfile out;
  if (!out.open(path)) throw write_error(path, errno);
  out.write(text.str());
  out.close();
}

// A run stopped between writing its samples, partition and MROA files (by a signal, a full disk,
// or a run from before they were kept in step) may have one of them a line ahead: only the sweeps
// that every file holds are used. An empty or missing partition or MROA file is left to the
// sharing table's own note.
void keep_common_prefix(RunFiles& run, std::vector<std::string>& notes) {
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
    differ = true;
  }
  for (std::optional<Values>* v : {&run.nulls, &run.missing}) {
    if (*v && (*v)->size() > common) (*v)->resize(common);
  }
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
  run.samples.resize(common);
  for (std::optional<Groupings>* g : {&run.partition, &run.mroa}) {
    if (*g && !(*g)->empty()) (*g)->resize(common);
  }
}

// Refuses, before anything is written, a table or picture that would write over a run's file.
void outputs_are_not_inputs(const SummaryOptions& options, const std::vector<std::string>& stems,
                            const std::string& tree_file, const std::string& mroa_file) {
  std::vector<namedfile> outputs;
  if (!options.no_tables) {
    outputs.push_back({"the table", tree_file});
    outputs.push_back({"the table", mroa_file});
  }
  if (options.plot) outputs.push_back({"the picture", *options.plot});
  std::vector<namedfile> inputs;
  for (const std::string& stem : stems) {
    inputs.push_back({"the samples file", stem});
    for (const char* leaf : {"log", "partition", "MROA"})
      inputs.push_back({std::string("the ") + leaf + " file", stem + "." + leaf});
  }
  const std::string clash = overwritesinput(outputs, inputs);
  if (!clash.empty()) {
    throw input_error(clash + "; choose another " +
                      (clash.rfind("the picture", 0) == 0 ? "--plot" : "--tables"));
  }
}

std::string pairs_text(const coassignment& table) {
  const std::vector<SharedPair> pairs = table.top_pairs(8, 0.5);
  if (pairs.empty()) return "no pair shares in half of the sweeps or more.";
  std::string text;
  for (const SharedPair& p : pairs) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%zu%c&%c%zu%c(%.2f)", p.first, unbreakable_blank,
                  unbreakable_blank, p.second, unbreakable_blank, p.probability);
    text += (text.empty() ? "" : ", ") + std::string(buf);
  }
  return text + ".";
}

bool value_word(const std::string& arg, const std::string& name, std::size_t& i,
                const std::vector<std::string>& args, std::string& value) {
  const std::string flag = "--" + name;
  if (arg == flag) {
    if (i + 1 >= args.size()) throw usage_error("option " + flag + " needs a value");
    value = args[++i];
    return true;
  }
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
    errno = 0;
    out.flush();
  }
  if (!out) throw write_error("standard output", errno);
  if (&out == &std::cout) flushstdout();
}

}  // namespace

std::string help_text() {
  return "Usage: varnow-summary [options] RUN...\n"
         "\n"
         "Summarises one or more varnow runs. A RUN is a run's stem, which is also the name of "
         "its\n"
         "samples file; its RUN.log, RUN.partition and RUN.MROA are read from beside it (naming\n"
         "one of those files names its run). Several runs of the same settings with different\n"
         "seeds are treated as chains of one posterior.\n"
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
         "  --plot=FILE          draw trace and density of s and N (chains overlaid) and heat "
         "maps\n"
         "                       of the pairwise sharing into FILE, a .png or .svg picture; needs\n"
         "                       gnuplot (Debian/Ubuntu: apt-get install gnuplot-nox)\n"
         "  --gnuplot=PROGRAM    the gnuplot program to run (default gnuplot, found on the PATH)\n"
         "  --tables=PREFIX      prefix of the sharing tables (default: the first RUN)\n"
         "  --no-tables          do not write the sharing tables\n"
         "  --help               show this text\n"
         "\n"
         "Exit status: 0 on success; 1 for a bad command line, unreadable or malformed run files\n"
         "(the message names the file and line) or a picture that could not be drawn.\n";
}

SummaryOptions parse_arguments(const std::vector<std::string>& args) {
  SummaryOptions o;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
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
    } else if (value_word(a, "tables", i, args, value)) {
      if (value.empty()) throw usage_error("--tables needs a prefix");
      o.tables = value;
    } else {
      throw usage_error("unknown option " + a);
    }
  }
  if (!o.help && o.runs.empty()) throw usage_error("no run given");
  return o;
}

int run_summary(const SummaryOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<std::string> stems;
  std::set<std::string> seen;
  for (const std::string& word : options.runs) {
    const std::string stem = resolve_stem(word);
    if (seen.insert(stem).second) stems.push_back(stem);
  }
  const std::string prefix = options.tables ? *options.tables : stems.front();
  const std::string tree_file = prefix + ".tree-sharing.tsv";
  const std::string mroa_file = prefix + ".mroa-sharing.tsv";
  outputs_are_not_inputs(options, stems, tree_file, mroa_file);

  std::vector<RunFiles> runs;
  std::vector<std::string> notes;
  for (const std::string& stem : stems) {
    runs.push_back(read_run(stem));
    keep_common_prefix(runs.back(), notes);
  }

  const Selection sel = select_draws(runs, options.burnin_fraction);
  Settings known;  // the first run's settings, for the bounds of s and the null-allele model
  for (const RunFiles& r : runs) {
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
    settings.push_back(r.log ? r.log->settings : Settings());
    std::optional<std::size_t> individuals;
    for (const std::optional<Groupings>* g : {&r.partition, &r.mroa}) {
      if (!individuals && *g && !(*g)->empty()) individuals = (*g)->front().size();
    }
    rates.push_back(RunRates{r.stem, r.log ? r.log->acceptance : std::nullopt, individuals});
    const auto logged_stem = settings.back().find("stem");
    folders.push_back(logged_stem == settings.back().end()
                          ? std::string()
                          : run_folder(r.stem, logged_stem->second));
    if (first_settings.empty() && r.log) first_settings = r.log->settings;
    if (!r.log) notes.push_back(r.stem + ".log is missing: no acceptance rates or settings.");
    if (r.log && !r.log->failure.empty()) {
      notes.push_back(r.stem + " stopped with an error: " + r.log->failure);
    }
    if (r.log && !r.log->stopped.empty()) notes.push_back(r.stem + " was " + r.log->stopped + ".");
  }
  const std::vector<std::string> consistency = consistency_notes(stems, settings, folders);
  notes.insert(notes.end(), consistency.begin(), consistency.end());
  std::vector<ParameterRow> nulls, missing;
  null_rows(runs, sel, known, nulls, missing, notes);
  std::string slow;
  for (const ParameterRow& r : nulls) {
    const ParameterSummary& p = r.summary;
    const double ess = std::min(p.ess_bulk, p.ess_tail);
    if (!p.constant && ((std::isfinite(ess) && ess < ess_minimum) ||
                        (std::isfinite(p.rhat) && p.rhat > rhat_maximum))) {
      slow += (slow.empty() ? "" : ", ") + r.key.substr(4);
    }
  }
  if (!slow.empty()) {
    notes.push_back(
        "the null allele frequencies of loci " + slow +
        " have an ESS below 400 or an R-hat above 1.01: run longer for dependable intervals.");
  }

  const ZeroParts zeros = zero_parts(runs, sel, known, draws, nulls.size());
  const std::vector<std::string> zeronotes = zero_warnings(zeros.s, zeros.nulls, ess_minimum);
  notes.insert(notes.end(), zeronotes.begin(), zeronotes.end());

  std::optional<coassignment> tree = sharing(runs, sel, &RunFiles::partition, "partition", notes);
  std::optional<coassignment> mroa = sharing(runs, sel, &RunFiles::mroa, "MROA", notes);
  if (!options.no_tables) {
    if (tree) write_table_file(*tree, tree_file);
    if (mroa) write_table_file(*mroa, mroa_file);
  }
  const auto generations = first_settings.find("T");
  const std::string T = generations == first_settings.end() ? "T" : generations->second;

  // Advice on run length is given in recorded sweeps, of which the burn-in fraction is lost.
  const auto recorded = static_cast<std::size_t>(
      std::ceil(static_cast<double>(sel.length) / (1.0 - options.burnin_fraction)));
  std::vector<std::string> warnings = diagnostic_warnings(rows, recorded, first_settings);
  const std::vector<std::string> hints =
      acceptance_hints(rates, settings, rows[0].summary.constant, rows[1].summary.constant);
  warnings.insert(warnings.end(), hints.begin(), hints.end());
  warnings.insert(warnings.end(), notes.begin(), notes.end());

  std::ostream& text = options.tsv ? err : out;
  if (options.tsv) {
    std::vector<ParameterRow> all = rows;
    all.insert(all.end(), nulls.begin(), nulls.end());
    all.insert(all.end(), missing.begin(), missing.end());
    if (zeros.any()) {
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
      out << "\nPairwise sharing (individuals numbered in data order)\n";
      if (tree) {
        write_wrapped(out, "  ",
                      "Same genealogy within T = " + T + " generations: " +
                          format_number(tree->mean_groups()) + " groups per sweep on average; " +
                          "most likely pairs: " + pairs_text(*tree));
        if (!options.no_tables) write_wrapped(out, "    ", "table: " + tree_file);
      }
      if (mroa) {
        write_wrapped(
            out, "  ",
            "Same most recent outcrossed ancestor: " + format_number(mroa->mean_groups()) +
                " groups per sweep on average; " + "most likely pairs: " + pairs_text(*mroa));
        if (!options.no_tables) write_wrapped(out, "    ", "table: " + mroa_file);
      }
    }
    out << '\n';
  }
  if (warnings.empty()) {
    if (!options.tsv) {
      text << "No warnings: every ESS is at least " << ess_minimum << ", every R-hat at most "
           << rhat_maximum << " and every acceptance rate between " << acceptance_low << " and "
           << acceptance_high << ".\n";
    }
  } else {
    text << "Warnings\n";
    for (const std::string& w : warnings)
      write_wrapped(text, "  - ", w);
  }

  if (options.plot) {
    PlotData data;
    data.chain_names = stems;
    for (std::size_t i = 0; i < runs.size(); ++i)
      data.first_sweep.push_back(sel.start[i] + 1);
    data.s = column(runs, sel, &SampleLine::s);
    data.N = column(runs, sel, &SampleLine::N);
    data.tree = tree ? &*tree : nullptr;
    data.mroa = mroa ? &*mroa : nullptr;
    data.generations = T;
    try {
      draw_plot(data, *options.plot, options.gnuplot);
    } catch (const plot_error& e) {
      err << program_name << ": cannot draw the picture: " << e.what() << '\n';
      return 1;
    }
    text << (options.tsv ? "" : "\n") << "Picture written to " << *options.plot << '\n';
  }
  return 0;
}

int summary_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    const SummaryOptions options = parse_arguments(args);
    if (options.help) {
      out << help_text();
      check_written(out);
      return 0;
    }
    const int status = run_summary(options, out, err);
    check_written(out);
    return status;
  } catch (const usage_error& e) {
    err << program_name << ": " << e.what() << "\nTry " << program_name << " --help.\n";
  } catch (const std::exception& e) {
    err << program_name << ": error: " << e.what() << '\n';
  }
  return 1;
}

}  // namespace varnow::summary
