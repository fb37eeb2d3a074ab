#include "summary/plot.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/outfile.h"

namespace varnow::summary {

namespace {

namespace fs = std::filesystem;

// Ten significant digits, used for both the data files and the numbers in the script.
std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// Gaussian kernel bandwidth by Silverman's rule on the pooled draws, with the chain length as
// the count so that every chain's curve is smoothed alike. A quantity that never changes gets a
// small positive width, so that its density is drawn as a narrow peak.
double bandwidth(const Chains& chains) {
  const std::vector<double> all = pooled(chains);
  if (all.empty() || chains.front().empty()) return 1;
  const double spread = sd(all);
  // The interquartile range of a normal distribution is about 1.34 standard deviations, so the two
  // measures are comparable, and taking the smaller keeps a few far draws from widening the curve.
  // If at least half the draws coincide the range can be 0, and the standard deviation is used
  // alone.
  const double iqr = (quantile(all, 0.75) - quantile(all, 0.25)) / 1.34;
  double scale = (iqr > 0) ? std::min(spread, iqr) : spread;
  const double n = static_cast<double>(chains.front().size());
  // With 1000 draws per chain and a scale of 1, the width is 0.9 * 0.251 = 0.226.
  double h = 0.9 * scale * std::pow(n, -0.2);
  // The negated test also catches a NaN. A quantity fixed at 0.5 gets the width 0.005, one fixed
  // at 0 gets 0.001.
  if (!(h > 0)) {
    const double centre = std::fabs(mean(all));
    h = centre > 0 ? 0.01 * centre : 0.001;
  }
  return h;
}

// A temporary folder removed with its contents when the object goes.
class scratch_folder {
 public:
  scratch_folder() {
    std::string pattern = (fs::temp_directory_path() / "varnow-summary-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
    // buffer; the name it leaves there is the folder's path.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      throw plot_error(
          std::string("cannot create a temporary folder for the picture: ") + std::strerror(errno),
          false);
    }
    path_ = buf.data();
  }
  ~scratch_folder() {
    std::error_code ec;
    // The overload with an error code does not report failures by throwing, which matters in a
    // destructor that may run while a plot_error is already in flight.
    fs::remove_all(path_, ec);
  }
  // A copy would have both objects remove the same folder, the first of them while the other still
  // uses it.
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs program with the single argument `script` in `folder`, its output going to `log`.
// Returns the wait status; throws plot_error when the program cannot be started.
int run_program(const std::string& program, const std::string& folder, const std::string& script,
                const std::string& log) {
  // The strings and the pointer array are built before the fork, so the child has nothing left to
  // allocate. argv points into words, which must therefore stay alive and unchanged.
  std::vector<std::string> words = {program, script};
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec closes it unwritten.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    throw plot_error(std::string("cannot run ") + program + ": " + std::strerror(errno), false);
  }
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    throw plot_error(std::string("cannot run ") + program + ": " + std::strerror(errno), false);
  }
  if (child == 0) {
    int failure = 0;
    // Comes before the exec so that the script and the files it names are found by their bare
    // names. Each later step runs only while failure is 0, so the first error is the one reported.
    if (chdir(folder.c_str()) != 0) failure = errno;
    if (failure == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = open("/dev/null", O_RDONLY);
      // Output and error messages both go to the log, from which draw_plot quotes on failure.
      // Standard input is empty, so the program cannot wait for someone to type.
      if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || dup2(in, 0) < 0) {
        failure = errno;
      }
    }
    if (failure == 0) {
      // Returns only on failure. A name without a slash is looked up in PATH.
      execvp(argv[0], argv.data());
      failure = errno;
    }
    const ssize_t written = write(report[1], &failure, sizeof failure);
    (void)written;
    // exit() would run the parent's exit handlers and flush its buffered output a second time from
    // the child's copy; _exit does neither.
    _exit(127);
  }
  // The parent has to give up its own write end first; otherwise the read below would never see
  // the end of the pipe after a successful exec.
  close(report[1]);
  int failure = 0;
  ssize_t got;
  do {
    // Blocks until the exec has succeeded (end of file, 0 bytes) or failed (one whole int holding
    // the errno value).
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  // Done before the failure is examined, so that the child is reaped in either case and leaves no
  // zombie process.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof failure)) {
    const bool missing = failure == ENOENT || failure == ENOTDIR;
    std::string what = "cannot run " + program + ": " + std::strerror(failure);
    if (missing) {
      what = "gnuplot is not installed (no program \"" + program +
             "\" found); install it, on Debian or Ubuntu with: apt-get install gnuplot-nox";
    }
    throw plot_error(what, missing);
  }
  return status;
}

// Returns the last max_lines non-empty lines, each preceded by a line break and an indent, ready
// to follow a colon. A file that cannot be read gives an empty text, so the message is merely
// shorter. With ten lines and a maximum of 8, output starts at index 2.
std::string tail_of(const std::string& path, std::size_t max_lines) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty()) lines.push_back(l);
  }
  std::string text;
  const std::size_t first = lines.size() > max_lines ? lines.size() - max_lines : 0;
  for (std::size_t i = first; i < lines.size(); ++i)
    text += "\n  " + lines[i];
  return text;
}

// Turns a write_error into a plot_error, so that callers see one type of exception, and marks the
// path as a temporary file, since the user did not choose it.
void write_or_fail(const std::string& path, const std::string& text) {
  try {
    outfile out;
    if (!out.open(path)) throw write_error(path, errno);
    out.write(text);
    out.close();
  } catch (const write_error& e) {
    throw plot_error(std::string(e.what()) + " (a temporary file)", false);
  }
}

// Colours of the chains, told apart also by readers with a colour-vision deficiency (Okabe and
// Ito 2008), chain k taking colour k mod 8.
const char* const kChainColours[] = {"#0072B2", "#E69F00", "#009E73", "#CC79A7",
                                     "#56B4E9", "#D55E00", "#000000", "#F0E442"};

std::string colour(std::size_t k) {
  return kChainColours[k % (sizeof kChainColours / sizeof kChainColours[0])];
}

// Where a panel goes on the page, in fractions of the page (origin at the lower left).
struct panel {
  double x, y, w, h;
};

void place(std::ostringstream& g, const panel& p) {
  g << "\nset origin " << number(p.x) << "," << number(p.y) << "\nset size " << number(p.w) << ","
    << number(p.h) << "\n";
}

// The traces of the chains side by side, each on its own stretch of the axis, so that none hides
// another: chain k's draws at positions offset_k + 1 ... offset_k + n_k.
void traces(std::ostringstream& g, const PlotData& data, int column, const std::string& name,
            const panel& p) {
  place(g, p);
  const std::size_t m = data.chain_names.size();
  std::size_t offset = 0;
  int label = 1;
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t n = data.s[k].size();
    g << "set label " << label++ << " 'chain " << k + 1 << "' at " << number(offset + n / 2.0)
      << ", graph 1.04 center tc rgb '" << colour(k) << "'\n";
    if (k > 0) {
      g << "set arrow " << k << " from " << number(offset + 0.5) << ", graph 0 to "
        << number(offset + 0.5) << ", graph 1 nohead dt 2 lc rgb '#777777'\n";
    }
    offset += n;
  }
  const std::size_t each = m > 0 ? data.s[0].size() : 0;
  g << "set xrange [0.5:" << number(offset + 0.5) << "]\nunset xtics\n"
    << "set xlabel '" << each << " recorded sweeps per chain, chain after chain'\n"
    << "set ylabel '" << name << "'\nunset key\nunset title\nplot ";
  for (std::size_t k = 0; k < m; ++k) {
    g << (k ? ", \\\n     " : "") << "'chain" << k + 1 << ".dat' using 1:" << column
      << " with lines lw 0.6 lc rgb '" << colour(k) << "' notitle";
  }
  g << "\nunset label\nunset arrow\nset xtics\nset autoscale x\n";
}

// The posterior density of each chain (a kernel density, one bandwidth for all; the chains in the
// colours their traces name) over the prior's.
void densities(std::ostringstream& g, const PlotData& data, int column, const std::string& name,
               const Chains& chains, const std::string& prior_file, const std::string& prior_text,
               const panel& p) {
  place(g, p);
  const std::size_t m = data.chain_names.size();
  const double h = bandwidth(chains);
  g << "set xlabel '" << name << "'\nset ylabel 'density'\n"
    << "set key inside top right samplen 2 font ',9' box opaque\n"
    << "unset title\nset yrange [0:*]\nset offsets 0, 0, graph 0.12, 0\nplot ";
  for (std::size_t k = 0; k < m; ++k) {
    const double weight = chains[k].empty() ? 0 : 1.0 / static_cast<double>(chains[k].size());
    g << (k ? ", \\\n     " : "") << "'chain" << k + 1 << ".dat' using " << column << ":("
      << number(weight) << ") smooth kdensity bandwidth " << number(h)
      << " with lines lw 1.5 lc rgb '" << colour(k) << "' notitle";
  }
  if (!prior_file.empty()) {
    g << ", \\\n     '" << prior_file << "' using 1:2 with lines lw 2 dt 2 lc rgb '#555555' "
      << "title 'prior " << gnuplot_quoted(prior_text) << "'";
  }
  g << "\nset autoscale y\nset offsets 0, 0, 0, 0\nset key inside top right box\n";
}

// "set xtics (...)" of the individuals' names, every step-th, at positions 1 ... n.
std::string name_tics(const std::vector<std::string>& names, std::size_t n, std::size_t step) {
  std::string tics = "(";
  for (std::size_t i = 0; i < n; i += step) {
    const std::string name = i < names.size() ? names[i] : std::to_string(i + 1);
    tics += (i ? ", '" : "'") + gnuplot_quoted(name) + "' " + std::to_string(i + 1);
  }
  return tics + ")";
}

// In SVG the cells are drawn as rectangles ("pixels"), which viewers do not blur when scaling.
void heat_map(std::ostringstream& g, const std::string& file, const std::string& title,
              const PlotData& data, std::size_t n, plot_format format, const panel& p) {
  place(g, p);
  const std::string lo = "0.5";
  const std::string hi = number(static_cast<double>(n) + 0.5);
  // At most about 60 names on an axis; more would overlap.
  const std::size_t step = std::max<std::size_t>(1, (n + 59) / 60);
  const std::string tics = name_tics(data.individuals, n, step);
  g << "\nset title '" << gnuplot_quoted(title) << "'\n"
    << "unset xlabel\nunset ylabel\nunset key\n"
    << "set xtics " << tics << " rotate by 90 right font ',7'\n"
    << "set ytics " << tics << " font ',7'\n"
    << "set xrange [" << lo << ":" << hi << "]\nset yrange [" << hi << ":" << lo << "]\n"
    << "set object 1 rectangle from graph 0,0 to graph 1,1 behind fillcolor rgb '#d9d9d9' "
       "fillstyle solid noborder\n"
    << "plot '" << file << "' matrix using ($1+1):($2+1):3 with image"
    << (format == plot_format::svg ? " pixels" : "") << "\n"
    << "unset object 1\nset xtics autofreq norotate font ''\nset ytics autofreq font ''\n"
    << "set autoscale x\nset autoscale y\nunset title\n";
}

// Each locus's null allele frequency: mean and 95% highest-density interval, loci by name.
void null_panel(std::ostringstream& g, const PlotData& data, const panel& p) {
  place(g, p);
  const std::size_t L = data.nulls.size();
  g << "\nset title 'Null allele frequency per locus (posterior mean and 95% HDI)'\n"
    << "unset xlabel\nset ylabel 'null allele frequency'\nunset key\nset grid ytics\n"
    << "set xrange [-0.5:" << number(static_cast<double>(L) - 0.5) << "]\nset yrange [0:*]\n"
    << "set xtics rotate by 45 right\nset offsets 0, 0, graph 0.08, 0\n"
    << "plot 'nulls.dat' using 0:2:3:4:xticlabels(1) with yerrorbars pt 7 ps 0.8 lc rgb '"
    << colour(0) << "'\n"
    << "set xtics norotate\nset offsets 0, 0, 0, 0\nset autoscale x\nset autoscale y\n"
    << "unset title\n";
}

// "P: 4 chains, 1948 recorded sweeps each" (the population's name when there is one).
std::string heading(const PlotData& data) {
  const std::size_t m = data.chain_names.size();
  const std::size_t n = m > 0 ? data.s[0].size() : 0;
  std::string text = data.population.empty() ? "varnow-summary" : data.population;
  text += ": " + std::to_string(m) + (m == 1 ? " chain, " : " chains, ") + std::to_string(n) +
          " recorded sweeps" + (m == 1 ? "" : " each");
  return text;
}

}  // namespace

std::optional<plot_format> plot_format_for(const std::string& file) {
  // Only the last extension counts, in upper or lower case: run.PNG is a png, and a name without a
  // dot has no format.
  std::string ext = fs::path(file).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".png") return plot_format::png;
  if (ext == ".svg") return plot_format::svg;
  return std::nullopt;
}

std::string gnuplot_quoted(const std::string& text) {
  std::string q;
  for (char c : text) {
    // A line break inside a quoted string would cut the gnuplot command in two, so control
    // characters become question marks. The cast is needed because iscntrl is undefined for
    // negative values other than EOF.
    if (std::iscntrl(static_cast<unsigned char>(c))) {
      q += '?';
    } else if (c == '\'') {
      // Inside single quotes gnuplot reads a doubled quote as one literal quote, so it's is
      // written as it''s.
      q += "''";
    } else {
      q += c;
    }
  }
  return q;
}

std::string gnuplot_script(const PlotData& data, plot_format format, const std::string& picture) {
  const bool sharing = data.tree != nullptr || data.mroa != nullptr;
  const bool nulls = !data.nulls.empty();
  // Heights in pixels: the title, the rows of s and N, the sharing maps (square, with names),
  // the null allele frequencies.
  const int width = 1200, top = 40, row = 300, maps = sharing ? 560 : 0, nullrow = nulls ? 300 : 0;
  const int height = top + 2 * row + maps + nullrow;
  auto frac = [&](int pixels) { return static_cast<double>(pixels) / height; };
  std::ostringstream g;
  g << "# Picture of varnow-summary: traces and densities of s and N";
  if (sharing) g << ", heat maps of pairwise sharing";
  if (nulls) g << ", null allele frequencies";
  g << ".\n";
  if (format == plot_format::png) {
    g << "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
      << "  set terminal pngcairo size " << width << "," << height << " font 'sans,10'\n"
      << "} else {\n"
      << "  set terminal png size " << width << "," << height << "\n"
      << "}\n";
  } else {
    g << "set terminal svg size " << width << "," << height
      << " font 'sans,10' background '#ffffff'\n";
  }
  g << "set termoption noenhanced\n"
    << "set output '" << gnuplot_quoted(picture) << "'\n"
    << "set multiplot title '" << gnuplot_quoted(heading(data)) << "' font ',13'\n"
    << "set grid\nset key box opaque\nset tics out nomirror\n";
  int y = height - top;  // the top of the next row, in pixels from the bottom
  for (int r = 0; r < 2; ++r) {
    y -= row;
    const int column = r == 0 ? 2 : 3;
    const std::string name = r == 0 ? "s" : "N";
    traces(g, data, column, name, {0.0, frac(y), 0.6, frac(row)});
    const bool prior = !(r == 0 ? data.prior_s : data.prior_N).empty();
    densities(g, data, column, name, r == 0 ? data.s : data.N,
              prior ? (r == 0 ? "prior_s.dat" : "prior_N.dat") : "",
              r == 0 ? data.prior_s_text : data.prior_N_text, {0.6, frac(y), 0.4, frac(row)});
  }
  if (sharing) {
    y -= maps;
    g << "\nunset grid\nset cbrange [0:1]\nset cblabel 'probability'\n"
      << "set palette defined (0 '#ffffff', 0.35 '#c6dbef', 0.7 '#4292c6', 1 '#08306b')\n";
    const std::string t = data.generations.empty() ? "T" : data.generations;
    if (data.tree != nullptr) {
      heat_map(g, "tree.dat", "P(same genealogy within T = " + t + " generations)", data,
               data.tree->individuals(), format, {0.0, frac(y), 0.5, frac(maps)});
    }
    if (data.mroa != nullptr) {
      heat_map(g, "mroa.dat", "P(same most recent outcrossed ancestor)", data,
               data.mroa->individuals(), format, {0.5, frac(y), 0.5, frac(maps)});
    }
    g << "set grid\n";
  }
  if (nulls) {
    y -= nullrow;
    null_panel(g, data, {0.0, frac(y), 1.0, frac(nullrow)});
  }
  g << "\nunset multiplot\nset output\n";
  return g.str();
}

void write_plot_data(const PlotData& data, const std::string& folder) {
  // The traces side by side: chain k's draws follow those of the chains before it.
  std::size_t offset = 0;
  for (std::size_t k = 0; k < data.chain_names.size(); ++k) {
    std::ostringstream o;
    for (std::size_t i = 0; i < data.s[k].size(); ++i) {
      o << offset + i + 1 << ' ' << number(data.s[k][i]) << ' ' << number(data.N[k][i]) << '\n';
    }
    offset += data.s[k].size();
    write_or_fail(folder + "/chain" + std::to_string(k + 1) + ".dat", o.str());
  }
  const std::pair<const std::vector<std::pair<double, double>>*, const char*> priors[] = {
      {&data.prior_s, "prior_s.dat"}, {&data.prior_N, "prior_N.dat"}};
  for (const auto& [curve, name] : priors) {
    if (curve->empty()) continue;
    std::ostringstream o;
    for (const auto& [x, d] : *curve)
      o << number(x) << ' ' << number(d) << '\n';
    write_or_fail(folder + "/" + name, o.str());
  }
  if (!data.nulls.empty()) {
    std::ostringstream o;
    for (const NullInterval& n : data.nulls) {
      std::string locus = n.locus;
      std::replace(locus.begin(), locus.end(), '"', '\'');
      o << '"' << locus << "\" " << number(n.mean) << ' ' << number(n.low) << ' ' << number(n.high)
        << '\n';
    }
    write_or_fail(folder + "/nulls.dat", o.str());
  }
  const std::pair<const coassignment*, const char*> tables[] = {{data.tree, "tree.dat"},
                                                                {data.mroa, "mroa.dat"}};
  for (const auto& [table, name] : tables) {
    if (table == nullptr) continue;
    // The diagonal (1 by definition) is left undefined so that it does not dominate the colours.
    std::ostringstream o;
    const std::size_t n = table->individuals();
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j)
        o << (j ? " " : "") << (i == j ? std::string("NaN") : number(table->probability(i, j)));
      o << '\n';
    }
    write_or_fail(folder + "/" + name, o.str());
  }
}

void draw_plot(const PlotData& data, const std::string& file, const std::string& program) {
  const std::optional<plot_format> format = plot_format_for(file);
  if (!format) {
    // Checked before anything is written or started, so a wrong name costs no work.
    throw plot_error(file + ": the picture's name must end in .png or .svg", false);
  }
  if (data.chain_names.empty() || data.s.size() != data.chain_names.size() ||
      data.N.size() != data.chain_names.size()) {
    throw plot_error("nothing to draw", false);
  }
  // A program named by a path is resolved before gnuplot runs in the temporary folder.
  std::string prog = program;
  if (prog.find('/') != std::string::npos) prog = fs::absolute(prog).string();

  // From here on, every return or exception removes the folder. The log is still readable for the
  // message below, because that text is built before the exception leaves this function.
  scratch_folder scratch;
  const std::string picture = *format == plot_format::png ? "picture.png" : "picture.svg";
  write_plot_data(data, scratch.path());
  write_or_fail(scratch.path() + "/summary.gp", gnuplot_script(data, *format, picture));
  const std::string log = scratch.path() + "/gnuplot.out";
  const int status = run_program(prog, scratch.path(), "summary.gp", log);
  const std::string produced = scratch.path() + "/" + picture;
  std::error_code ec;
  // A zero exit status alone is not taken as success: the picture must also exist and not be
  // empty.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(produced, ec) ||
      fs::file_size(produced, ec) == 0) {
    throw plot_error(program + " failed to draw the picture:" + tail_of(log, 8), false);
  }
  // Copying also works when the temporary folder is on another file system, where a rename would
  // fail. An existing picture is left alone until a new one has been produced.
  fs::copy_file(produced, file, fs::copy_options::overwrite_existing, ec);
  if (ec) throw plot_error("cannot write " + file + ": " + ec.message(), false);
}

}  // namespace varnow::summary
