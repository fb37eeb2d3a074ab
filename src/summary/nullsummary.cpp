#include "summary/nullsummary.h"

#include <algorithm>
#include <filesystem>
#include <optional>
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
    if (!v || v->size() < sel.start[i] + sel.length || v->front().size() <= l) return {};
    std::vector<double> c;
    c.reserve(sel.length);
    for (std::size_t k = sel.start[i]; k < sel.start[i] + sel.length; ++k)
      c.push_back((*v)[k][l]);
    chains.push_back(std::move(c));
  }
  return chains;
}

// The values a rate's prior allows: [0, 1], narrowed by a prior uniform(a,b) of the setting.
Bounds rate_bounds(const std::map<std::string, std::string>& settings, const std::string& key) {
  const auto it = settings.find(key);
  return prior_bounds(it == settings.end() ? std::string() : it->second, 0.0, 1.0);
}

}  // namespace

void read_null_files(const std::string& stem, RunFiles& run) {
  const bool nulls =
      run.log && run.log->settings.count("nulls") > 0 && run.log->settings.at("nulls") == "true";
  for (const char* leaf : {"nulls", "missing"}) {
    const std::string file = stem + "." + leaf;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    if (!nulls) {
      run.ignored.push_back(file);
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
      nulls.clear();
      missing.clear();
      return;
    }
    const std::string n = std::to_string(l + 1);
    const std::string name = l < locus_names.size() ? locus_names[l] : n;
    nulls.push_back({"null " + name, "null" + n, summarise(b, beta)});
    if (!m.empty()) missing.push_back({"missing " + name, "missing" + n, summarise(m, rate)});
  }
  if (missing.size() != nulls.size()) missing.clear();
}

std::vector<ZeroSummary> null_zeros(const std::vector<RunFiles>& runs, const Selection& sel,
                                    const std::map<std::string, std::string>& settings,
                                    std::size_t loci) {
  std::vector<ZeroSummary> zeros;
  const auto it = settings.find("nullprior");
  const std::optional<double> w = it == settings.end() ? std::nullopt : zero_weight(it->second);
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
