/*
 * Turns the sampled null allele frequencies and missing rates of one or more runs into table rows,
 * null calls and report text. read_null_files attaches the draws to a run, and needs the run's log
 * to be read first because the settings in it decide whether the files count. null_rows and
 * null_zeros then cut one locus's column at a time out of every run through locus_column and
 * summarise it, and write_null_sections prints what they return. Throughout, index l in a vector
 * stands for locus l + 1, so the vectors of rows must keep their order and stay without gaps.
 */
#include "summary/nullsummary.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

#include "summary/convergence.h"

namespace varnow::summary {

namespace {

// The draws of locus l's column of the .nulls (or .missing) files, over the same sweeps as the
// samples; empty when a run has no such file or fewer lines than the sweeps used.
Chains locus_column(const std::vector<RunFiles>& runs, const Selection& sel,
                    std::optional<Values> RunFiles::*member, std::size_t l) {
  Chains chains;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::optional<Values>& v = runs[i].*member;
    // One unsuitable run empties the result for all runs, so a caller gets either a chain from
    // every run or none. With start 100 and length 400 a file needs at least 500 lines. The width
    // is checked on the first line alone, so the lines are taken to be equally wide.
    if (!v || v->size() < sel.start[i] + sel.length || v->front().size() <= l) return {};
    std::vector<double> c;
    c.reserve(sel.length);
    // Each run has its own start but they share one length, which gives the chains of equal length
    // that summarise demands.
    for (std::size_t k = sel.start[i]; k < sel.start[i] + sel.length; ++k)
      c.push_back((*v)[k][l]);
    chains.push_back(std::move(c));
  }
  return chains;
}

// The values a rate's prior allows: [0, 1], narrowed by a prior uniform(a,b) of the setting.
Bounds rate_bounds(const std::map<std::string, std::string>& settings, const std::string& key) {
  const auto it = settings.find(key);
  // A missing setting is passed as empty text, which prior_bounds cannot match, so the range stays
  // [0, 1]; so does a prior of another form, such as zero(w, PRIOR). uniform(0,0.5) gives [0,
  // 0.5].
  return prior_bounds(it == settings.end() ? std::string() : it->second, 0.0, 1.0);
}

// The locus of a row "null <name>" (its number from 1 when the row has no name).
std::string locus_name(const ParameterRow& row, std::size_t l) {
  const std::string head = "null ";
  if (row.name.rfind(head, 0) == 0 && row.name.size() > head.size()) {
    return row.name.substr(head.size());
  }
  return std::to_string(l + 1);
}

}  // namespace

std::vector<std::size_t> null_loci(const std::vector<ParameterRow>& nulls) {
  std::vector<std::size_t> loci;
  for (std::size_t l = 0; l < nulls.size(); ++l) {
    // The strict comparison relies on the bounded interval: when the draws pile up at a lower
    // bound of 0, hdi returns exactly 0 as the low end, although every draw may be above it.
    if (nulls[l].summary.hdi95.low > 0) loci.push_back(l + 1);
  }
  return loci;
}

void write_nulls(std::ostream& o, const std::vector<ParameterRow>& nulls,
                 const std::vector<ParameterRow>& missing) {
  auto interval = [](const ParameterSummary& p) {
    return "[" + format_number(p.hdi95.low) + ", " + format_number(p.hdi95.high) + "]";
  };
  std::vector<std::vector<std::string>> cells = {{"locus", "null mean", "95% HDI", "P(< 0.01)",
                                                  "ESS bulk", "R-hat", "missing mean", "95% HDI"}};
  for (std::size_t l = 0; l < nulls.size(); ++l) {
    // P(< 0.01) is set only when the lower bound is exactly 0; otherwise a NaN goes to the
    // formatter. For a constant column the effective size would merely be the number of draws, so
    // a dash is shown instead.
    const ParameterSummary& p = nulls[l].summary;
    std::vector<std::string> row = {locus_name(nulls[l], l),
                                    format_number(p.mean),
                                    interval(p),
                                    fixed3(p.below001.value_or(NAN)),
                                    p.constant ? "-" : whole_text(p.ess_bulk),
                                    rhat_text(p.rhat)};
    // null_rows returns missing rates for all loci or for none, so the rows either all have eight
    // cells or all stop at six.
    if (l < missing.size()) {
      row.push_back(format_number(missing[l].summary.mean));
      row.push_back(interval(missing[l].summary));
    }
    cells.push_back(row);
  }
  // Loci by name are text, aligned to the left; loci by number stay numbers.
  bool named = false;
  for (std::size_t l = 0; l < nulls.size(); ++l)
    named = named || locus_name(nulls[l], l) != std::to_string(l + 1);
  if (named) {
    write_aligned(o, cells, {0, 2, 7});
  } else {
    write_aligned(o, cells, {2, 7});
  }
  const std::vector<std::size_t> loci = null_loci(nulls);
  std::string list;
  // null_loci counts from 1, hence l - 1 to get back to the row.
  for (std::size_t l : loci)
    list += (list.empty() ? "" : ", ") + locus_name(nulls[l - 1], l - 1);
  write_wrapped(o, "",
                "Loci whose 95% HDI of the null allele frequency excludes 0: " +
                    (list.empty() ? std::string("none") : list) + ".");
}

std::vector<std::size_t> called_loci(const std::vector<ZeroSummary>& nulls) {
  std::vector<std::size_t> loci;
  for (std::size_t l = 0; l < nulls.size(); ++l) {
    if (null_called(nulls[l])) loci.push_back(l + 1);
  }
  return loci;
}

void write_null_calls(std::ostream& o, const std::vector<ZeroSummary>& nulls) {
  if (nulls.empty()) return;
  std::vector<std::vector<std::string>> cells = {
      {"locus", "P(null)", "MC error", "Bayes factor", "null mean given one", "95% HDI", "call"}};
  for (std::size_t l = 0; l < nulls.size(); ++l) {
    const ZeroSummary& z = nulls[l];
    // When every draw is exactly 0 there is nothing to average above it, so the mean and the
    // interval given a null are shown as dashes.
    const bool above = z.at_zero < z.draws;
    cells.push_back({std::to_string(l + 1), fixed3(1 - z.p_zero),
                     std::isfinite(z.mcse) ? fixed3(z.mcse) : "-", factor_text(z),
                     above ? format_number(z.mean_above) : "-",
                     above ? interval_text(z.hdi_above) : "-", null_called(z) ? "null" : "-"});
  }
  write_aligned(o, cells, {0});
  std::string list;
  for (std::size_t l : called_loci(nulls))
    list += (list.empty() ? "" : ", ") + std::to_string(l);
  write_wrapped(o, "",
                "Loci called nulls (prior P(null) = " + plain_number(1 - nulls.front().weight) +
                    "; called at a Bayes factor for a null of at least " +
                    plain_number(null_call_bayes_factor) +
                    ", which a locus without data never reaches): " +
                    (list.empty() ? std::string("none") : list) + ".");
}

void null_model_line(const std::string& line, std::map<std::string, std::string>& settings) {
  const std::string head = "null alleles: ";
  if (line.rfind(head, 0) != 0) return;
  std::istringstream in(line.substr(head.size()));
  std::string key, eq, value;
  // Reads triples split at white space, so a value must not contain a space. Reading stops at the
  // first triple whose middle word is not an equals sign, and the pairs before it are kept.
  while (in >> key >> eq >> value) {
    if (eq != "=") return;
    // emplace does not overwrite, so a setting already known wins over this line.
    settings.emplace(key, value);
  }
}

void read_null_files(const std::string& stem, RunFiles& run) {
  const bool nulls =
      run.log && run.log->settings.count("nulls") > 0 && run.log->settings.at("nulls") == "true";
  for (const char* leaf : {"nulls", "missing"}) {
    const std::string file = stem + "." + leaf;
    std::error_code ec;
    // With the error code overload, a path that cannot be examined is skipped like an absent file
    // instead of throwing.
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    if (!nulls) {
      run.ignored.push_back({file, "null alleles (--nulls)", "null alleles"});
    } else if (leaf == std::string("nulls")) {
      run.nulls = read_values(file);
    } else {
      run.missing = read_values(file);
    }
  }
}

void null_rows(const std::vector<RunFiles>& runs, const Selection& sel,
               const std::map<std::string, std::string>& settings,
               const std::vector<std::string>& locus_names, std::vector<ParameterRow>& nulls,
               std::vector<ParameterRow>& missing, std::vector<std::string>& notes) {
  std::size_t with = 0, loci = 0;
  for (const RunFiles& r : runs) {
    if (r.nulls && !r.nulls->empty()) {
      ++with;
      // The widest file sets the number of loci. If one run has 10 columns and another 8, locus 9
      // finds no column in the second, and the whole table is dropped with the note below.
      loci = std::max(loci, r.nulls->front().size());
    }
  }
  if (with == 0) return;
  const Bounds beta = rate_bounds(settings, "nullprior");
  const Bounds rate = rate_bounds(settings, "missprior");
  for (std::size_t l = 0; l < loci; ++l) {
    const Chains b = locus_column(runs, sel, &RunFiles::nulls, l);
    const Chains m = locus_column(runs, sel, &RunFiles::missing, l);
    if (b.empty()) {
      notes.push_back(
          "the null allele frequencies are left out: not every run has a .nulls file "
          "with a line for each of its recorded sweeps and a value for each locus.");
      // Rows of earlier loci may already be stored, so both tables are emptied rather than left
      // partial.
      nulls.clear();
      missing.clear();
      return;
    }
    const std::string n = std::to_string(l + 1);
    const std::string name = l < locus_names.size() ? locus_names[l] : n;
    nulls.push_back({"null " + name, "null" + n, summarise(b, beta)});
    if (!m.empty()) missing.push_back({"missing " + name, "missing" + n, summarise(m, rate)});
  }
  // Rows are paired by index, so a missing rate absent for even one locus would shift the later
  // ones onto the wrong locus. Both vectors must be empty on entry for this comparison to hold.
  if (missing.size() != nulls.size()) missing.clear();
}

std::vector<ZeroSummary> null_zeros(const std::vector<RunFiles>& runs, const Selection& sel,
                                    const std::map<std::string, std::string>& settings,
                                    std::size_t loci) {
  std::vector<ZeroSummary> zeros;
  const auto it = settings.find("nullprior");
  const std::optional<double> w = it == settings.end() ? std::nullopt : zero_weight(it->second);
  // No weight means the prior has no point mass at 0, and the empty result makes
  // write_null_sections leave out the calls.
  if (!w) return zeros;
  for (std::size_t l = 0; l < loci; ++l) {
    zeros.push_back(summarise_zero(locus_column(runs, sel, &RunFiles::nulls, l), *w,
                                   rate_bounds(settings, "nullprior")));
  }
  return zeros;
}

void write_null_sections(std::ostream& out, const std::vector<ParameterRow>& nulls,
                         const std::vector<ParameterRow>& missing,
                         const std::vector<ZeroSummary>& zeros) {
  if (!nulls.empty()) {
    out << "\nNull alleles (each locus's null allele frequency and rate of genotypes missing "
           "for other reasons)\n";
    write_nulls(out, nulls, missing);
  }
  if (!zeros.empty()) {
    out << "\nNull allele calls (a point mass at 0 in the prior of the null allele "
           "frequency)\n";
    write_null_calls(out, zeros);
  }
}

}  // namespace varnow::summary
