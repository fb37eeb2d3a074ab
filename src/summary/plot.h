// The summary picture, drawn by gnuplot: for s and for N the traces of the chains side by side
// and the posterior density of each chain over the prior's, heat maps of the pairwise sharing
// probabilities with the individuals by name, and with null alleles each locus's null allele
// frequency. The data and a gnuplot script
// go to a fresh temporary folder; gnuplot runs there from an argument vector (never through a
// shell) and its picture is then copied to the requested file.
#ifndef VARNOW_SUMMARY_PLOT_H
#define VARNOW_SUMMARY_PLOT_H

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "summary/coassign.h"
#include "summary/mcmcstats.h"

namespace varnow::summary {

enum class plot_format { png, svg };

// The format a file name asks for by its ending (.png or .svg, in any letter case).
std::optional<plot_format> plot_format_for(const std::string& file);

// One locus's null allele frequency: posterior mean and 95% highest-density interval.
struct NullInterval {
  std::string locus;
  double mean = 0, low = 0, high = 0;
};

struct PlotData {
  std::vector<std::string> chain_names;  // one per chain; the legend says "chain 1", "chain 2", ...
  std::vector<std::size_t> first_sweep;  // per chain, the number (from 1) of its first draw
  Chains s;
  Chains N;
  const coassignment* tree = nullptr;    // sharing of a tree; may be absent
  const coassignment* mroa = nullptr;    // sharing of the most recent outcrossed ancestor
  std::string generations;               // the setting T, for the heat map's title
  std::string population;                // the picture's title; empty: none named
  std::vector<std::string> individuals;  // names of the individuals on the sharing maps
  // The priors' densities at points over the range of the draws (x, density), drawn under the
  // posterior densities; empty for a prior without a density to draw (improper, constant).
  std::vector<std::pair<double, double>> prior_s, prior_N;
  std::string prior_s_text, prior_N_text;  // the priors as the settings name them
  std::vector<NullInterval> nulls;         // with null alleles, one per locus
};

class plot_error : public std::runtime_error {
 public:
  plot_error(const std::string& what, bool missing_program)
      : std::runtime_error(what), missing_program_(missing_program) {}
  // gnuplot could not be started because it is not installed (or not found).
  bool missing_program() const { return missing_program_; }

 private:
  bool missing_program_;
};

// A name made safe for a single-quoted gnuplot string: control characters become '?' and a
// single quote is doubled, as gnuplot reads it.
std::string gnuplot_quoted(const std::string& text);

// The gnuplot script that reads the data files written by write_plot_data from its working
// folder and writes the picture to the file `picture` there.
std::string gnuplot_script(const PlotData& data, plot_format format, const std::string& picture);

// Writes chain<k>.dat (position on the traces' axis, s, N) for every chain, tree.dat / mroa.dat
// (the sharing matrices), prior_s.dat / prior_N.dat and nulls.dat into `folder`.
void write_plot_data(const PlotData& data, const std::string& folder);

// Draws the picture into `file` with the gnuplot program `program` (found on the PATH when it
// holds no '/').
// @throw plot_error when the format is unknown, gnuplot is missing, fails or writes nothing,
// or the picture cannot be copied to `file`.
void draw_plot(const PlotData& data, const std::string& file, const std::string& program);

}  // namespace varnow::summary

#endif
