#include "summary/runfiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "summary/nullsummary.h"

namespace varnow::summary {

namespace {

const char* const derived_leaves[] = {"log", "partition", "MROA", "nulls", "missing", "selfings"};

// The error_code overload turns a failed lookup into false instead of an exception. Links are
// followed, so a link to a regular file counts as one.
bool is_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string where(const std::string& path, std::size_t line) {
  return path + ":" + std::to_string(line) + ": ";
}

// A line without its line end is the last of a file cut while it was written (a run killed in
// the middle of a line, a full disk): its numbers may be cut too, so the file is refused.
void check_line_end(const std::istream& in, const std::string& path, std::size_t number) {
  if (!in.eof()) return;
  throw input_error(where(path, number) + "the last line has no line end: the file was cut " +
                    "while it was written (was the run killed, or the disk full?); remove that " +
                    "line to use the sweeps before it");
}

// Folders are tested for by name because on some systems opening one as a stream succeeds and only
// reading it fails.
std::ifstream open_input(const std::string& path) {
  if (!std::filesystem::exists(path)) throw input_error(path + ": no such file");
  if (std::filesystem::is_directory(path)) throw input_error(path + ": is a folder, not a file");
  std::ifstream in(path);
  if (!in) throw input_error(path + ": cannot be opened for reading");
  return in;
}

// Any white space separates words, so a carriage return at the end of a line disappears as well,
// and a blank line gives an empty list.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string word;
  while (in >> word)
    w.push_back(word);
  return w;
}

// A whole word that reads as a finite number.
bool read_number(const std::string& word, double& value) {
  // strtod signals a range error through errno but does not clear an old one, hence the reset. In
  // the test below, end at the start means no number at all, leftover text means a word like 0.5x,
  // and isfinite turns away inf and nan, which strtod accepts.
  errno = 0;
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return end != word.c_str() && *end == '\0' && errno != ERANGE && std::isfinite(value);
}

// value is written only on success. A long can be wider than an int, so what strtol accepts is
// still checked against the limits of int before the cast.
bool read_integer(const std::string& word, int& value) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (end == word.c_str() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
    return false;
  }
  value = static_cast<int>(v);
  return true;
}

// Quotes a word for an error message, cut after 40 characters so that a damaged file cannot flood
// it.
std::string shown(const std::string& word) {
  const std::size_t limit = 40;
  if (word.size() <= limit) return "\"" + word + "\"";
  return "\"" + word.substr(0, limit) + "...\"";
}

// A line "key = value" of the settings listing (the value may be empty).
bool setting_line(const std::string& line, std::string& key, std::string& value) {
  const std::size_t eq = line.find(" = ");
  if (eq == std::string::npos || eq == 0) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (!(std::isalnum(c) || c == '_')) return false;
  }
  key = line.substr(0, eq);
  value = line.substr(eq + 3);
  // varnow notes what a value meant to the run after it, as a comment ("reps = 1000  # not
  // used: ..."), which an options file would not read either.
  const std::size_t note = value.find("  # ");
  if (note != std::string::npos) value.erase(note);
  return true;
}

// Reads the acceptance line "  add/remove K: rate  s:rate   N: rate" with an optional
// "  popfreq: rate" at the end, blanks between the pieces free.
class acceptance_reader {
 public:
  // Only a reference is kept, so the line must outlive the reader.
  explicit acceptance_reader(const std::string& line) : line_(line) {}
  void blanks() {
    while (pos_ < line_.size() && std::isspace(static_cast<unsigned char>(line_[pos_])))
      ++pos_;
  }
  bool literal(const std::string& word) {
    blanks();
    // compare would throw if pos_ lay beyond the end. It cannot: the scanning loops stop at the
    // end, and a literal advances only over text it has matched.
    if (line_.compare(pos_, word.size(), word) != 0) return false;
    pos_ += word.size();
    return true;
  }
  // The next word up to a blank or, when `colon` is set, up to a ':'.
  std::string word(bool colon) {
    blanks();
    const std::size_t start = pos_;
    while (pos_ < line_.size() && !std::isspace(static_cast<unsigned char>(line_[pos_])) &&
           !(colon && line_[pos_] == ':'))
      ++pos_;
    // At the end of the line this is an empty word, which the number parsers refuse, so a
    // truncated line needs no test of its own.
    return line_.substr(start, pos_ - start);
  }
  bool at_end() {
    blanks();
    return pos_ == line_.size();
  }

 private:
  const std::string& line_;
  std::size_t pos_ = 0;
};

bool acceptance_line(const std::string& line, Acceptance& a) {
  acceptance_reader r(line);
  if (!r.literal("add/remove") || !read_integer(r.word(true), a.k) || !r.literal(":") ||
      !read_number(r.word(false), a.addremove) || !r.literal("s:") ||
      !read_number(r.word(false), a.s) || !r.literal("N:") || !read_number(r.word(false), a.N)) {
    return false;
  }
  if (r.at_end()) return true;
  double value = 0;
  if (r.literal("popfreq:")) {
    if (!read_number(r.word(false), value)) return false;
    a.popfreq = value;
  }
  if (r.at_end()) return true;
  double missing = 0;
  if (!r.literal("nulls:") || !read_number(r.word(false), value) || !r.literal("missing:") ||
      !read_number(r.word(false), missing) || !r.at_end()) {
    return false;
  }
  a.nulls = value;
  a.missing = missing;
  return true;
}

}  // namespace

std::string resolve_stem(const std::string& word) {
  for (const char* leaf : derived_leaves) {
    if (is_file(word + "." + leaf)) return word;
  }
  for (const char* leaf : derived_leaves) {
    const std::string ending = std::string(".") + leaf;
    if (word.size() > ending.size() &&
        word.compare(word.size() - ending.size(), ending.size(), ending) == 0) {
      const std::string stem = word.substr(0, word.size() - ending.size());
      if (is_file(stem)) return stem;
    }
  }
  return word;
}

std::vector<SampleLine> read_samples(const std::string& path) {
  std::ifstream in = open_input(path);
  std::vector<SampleLine> samples;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    check_line_end(in, path, number);
    const std::vector<std::string> w = words(line);
    if (w.size() != 4) {
      throw input_error(where(path, number) + "expected 4 numbers (log posterior, s, N, number " +
                        "of trees), found " + std::to_string(w.size()) + " words");
    }
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
      if (!read_number(w[i], v[i])) {
        throw input_error(where(path, number) + "word " + std::to_string(i + 1) + ", " +
                          shown(w[i]) + ", is not a finite number");
      }
    }
    if (v[1] < 0 || v[1] > 1) {
      throw input_error(where(path, number) + "the selfing rate s = " + w[1] +
                        " lies outside [0, 1]");
    }
    if (v[2] <= 0) {
      throw input_error(where(path, number) + "the population size N = " + w[2] +
                        " is not positive");
    }
    if (v[3] < 1 || v[3] != std::floor(v[3])) {
      throw input_error(where(path, number) + "the number of trees, " + shown(w[3]) +
                        ", is not a positive whole number");
    }
    samples.push_back(SampleLine{v[0], v[1], v[2], v[3]});
  }
  if (in.bad()) throw input_error(path + ": read error");
  return samples;
}

namespace {

// The lines of a file of one row of words per recorded sweep, each word read by `read(word,
// value, words_on_line)`, which returns the complaint about a word it refuses (empty when it takes
// it); every line has as many words as the first, the `unit` of each word ("values", "group
// numbers") and of the line ("locus", "individual") naming them in the complaint.
template <typename T, typename Read>
std::vector<std::vector<T>> read_rows(const std::string& path, const char* unit, const char* per,
                                      Read read) {
  std::ifstream in = open_input(path);
  std::vector<std::vector<T>> lines;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    check_line_end(in, path, number);
    const std::vector<std::string> w = words(line);
    if (w.empty()) throw input_error(where(path, number) + "empty line");
    std::vector<T> row(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
      const std::string complaint = read(w[i], row[i], w.size());
      if (!complaint.empty()) {
        throw input_error(where(path, number) + "word " + std::to_string(i + 1) + ", " +
                          shown(w[i]) + ", " + complaint);
      }
    }
    if (!lines.empty() && row.size() != lines.front().size()) {
      throw input_error(where(path, number) + "has " + std::to_string(row.size()) + " " + unit +
                        ", but line 1 has " + std::to_string(lines.front().size()) + " (one per " +
                        per + " is expected on every line)");
    }
    lines.push_back(std::move(row));
  }
  if (in.bad()) throw input_error(path + ": read error");
  return lines;
}

}  // namespace

Values read_values(const std::string& path) {
  return read_rows<double>(path, "values", "locus",
                           [](const std::string& w, double& v, std::size_t) -> std::string {
                             if (!read_number(w, v) || v < 0 || v > 1)
                               return "is not a number from 0 to 1";
                             return "";
                           });
}

Groupings read_groupings(const std::string& path) {
  return read_rows<int>(path, "group numbers", "individual",
                        [](const std::string& w, int& g, std::size_t n) -> std::string {
                          if (!read_integer(w, g)) return "is not a whole number (a group number)";
                          // The groups of n individuals are numbered 1 to at most n.
                          if (g < 1 || g > static_cast<int>(n)) {
                            return "is not a group number from 1 to " + std::to_string(n) +
                                   " (the number of individuals of the line)";
                          }
                          return "";
                        });
}

Groupings read_selfings(const std::string& path) {
  return read_rows<int>(path, "values", "individual",
                        [](const std::string& w, int& g, std::size_t) -> std::string {
                          if (!read_integer(w, g) || g < 0)
                            return "is not a whole number of 0 or more (selfing generations)";
                          return "";
                        });
}

LogReport read_log(const std::string& path) {
  std::ifstream in = open_input(path);
  std::vector<std::string> text;
  std::string line;
  while (std::getline(in, line))
    text.push_back(line);
  if (in.bad()) throw input_error(path + ": read error");

  LogReport report;
  bool listing_read = false;
  std::size_t report_line = 0;  // 1-based number of the last "success rate" line, 0 if none
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string& l = text[i];
    if (!listing_read && l.rfind("# version", 0) == 0) {
      std::string key;
      std::string value;
      for (std::size_t j = i + 1; j < text.size() && setting_line(text[j], key, value); ++j)
        report.settings[key] = value;
      listing_read = true;
    }
    if (l.rfind("success rate for updates", 0) == 0) report_line = i + 1;
    null_model_line(l, report.settings);
    // A run of T = auto lists T as auto until its pilot has chosen one, and then says which.
    const std::string chosen = "; this run uses T = ";
    if (l.rfind("T = auto: ", 0) == 0 && l.find(chosen) != std::string::npos) {
      report.settings["T"] = l.substr(l.find(chosen) + chosen.size());
    }
    if (l.rfind("stopped by ", 0) == 0 && report.stopped.empty()) report.stopped = l;
    // The run of several chains lists them: "chain 1: seed 123, files res_c1, ...".
    if (l.rfind("chain ", 0) == 0 && l.find(": seed ") != std::string::npos) ++report.chains;
    const std::size_t e = l.find("error: ");
    if (e != std::string::npos && report.failure.empty()) report.failure = l.substr(e + 7);
  }
  if (report_line == 0) return report;

  const std::size_t number = report_line + 1;
  if (number > text.size()) {
    throw input_error(where(path, number) + "the acceptance rates are missing after \"success " +
                      "rate for updates\"");
  }
  const std::string& l = text[number - 1];
  Acceptance a;
  if (!acceptance_line(l, a)) {
    throw input_error(where(path, number) + "expected the acceptance rates as \"  add/remove " +
                      "K: rate  s:rate   N: rate\" (and \"  popfreq: rate\"), found " + shown(l));
  }
  report.acceptance = a;
  return report;
}

// Removes the logged stem from the end of the given one, and what remains is the folder:
// runs/c1/out with the logged stem out gives runs/c1, and out with out gives ".". An empty result
// means that the folder cannot be told, as consistency_notes expects.
std::string run_folder(const std::string& stem, const std::string& logged_stem) {
  namespace fs = std::filesystem;
  const fs::path logged = fs::path(logged_stem).lexically_normal();
  if (logged_stem.empty() || logged.is_absolute()) return "";
  std::vector<fs::path> given;
  for (const fs::path& part : fs::path(stem).lexically_normal())
    given.push_back(part);
  std::vector<fs::path> tail;
  for (const fs::path& part : logged)
    tail.push_back(part);
  // Compared part by part from the back, so out does not match the end of myout. The length test
  // comes first, because equal would otherwise run past the start of given.
  if (tail.size() > given.size() || !std::equal(tail.rbegin(), tail.rend(), given.rbegin()))
    return "";
  fs::path folder;
  for (std::size_t i = 0; i + tail.size() < given.size(); ++i)
    folder /= given[i];
  return folder.empty() ? "." : folder.string();
}

// An empty name or a file that cannot be read gives false, so doubt counts as different. Two empty
// files are equal.
bool same_content(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  if (!x || !y || !is_file(a) || !is_file(b)) return false;
  char bx[1 << 14];
  char by[1 << 14];
  for (;;) {
    x.read(bx, sizeof bx);
    y.read(by, sizeof by);
    if (x.gcount() != y.gcount()) return false;
    if (!std::equal(bx, bx + x.gcount(), by)) return false;
    // A short or empty block marks the end of a file. A file of exactly 16384 bytes fills the
    // first block without reaching its end, so a second round with 0 bytes settles it.
    if (x.gcount() == 0 || !x || !y) return !x.bad() && !y.bad() && x.eof() == y.eof();
  }
}

namespace {

// The log of a run of several chains is its own; the run wrote its samples under the chains'
// stems, so a samples file under the run's stem is another run's.
void refuse_other_runs_log(const std::string& stem, const LogReport& log) {
  if (log.chains < 2) return;
  throw input_error(stem + ".log is the log of a run of " + std::to_string(log.chains) +
                    " chains, which wrote their samples as " + stem + "_c1 ... " + stem + "_c" +
                    std::to_string(log.chains) + "; the samples file " + stem +
                    " is not one of them: summarise the chains, as varnow-summary " + stem +
                    "_c1 " + stem + "_c2 ...");
}

// Each sweep's number of trees is the number of groups of its partition line, none more than
// there are individuals; lines beyond the samples file are left to keep_common_prefix.
void check_trees(const RunFiles& run, const Groupings& groups, const std::string& file) {
  const std::size_t lines = std::min(run.samples.size(), groups.size());
  const bool partition = file.size() > 10 && file.compare(file.size() - 10, 10, ".partition") == 0;
  for (std::size_t k = 0; k < lines; ++k) {
    const std::vector<int>& g = groups[k];
    const double trees = run.samples[k].trees;
    if (trees > static_cast<double>(g.size())) {
      throw input_error(where(run.stem, k + 1) + "the number of trees, " +
                        std::to_string(static_cast<long>(trees)) + ", is more than the " +
                        std::to_string(g.size()) + " individuals of " + file);
    }
    if (!partition) continue;
    const std::size_t distinct = std::set<int>(g.begin(), g.end()).size();
    if (static_cast<double>(distinct) != trees) {
      throw input_error(where(run.stem, k + 1) + std::to_string(static_cast<long>(trees)) +
                        " trees, but line " + std::to_string(k + 1) + " of " + file + " has " +
                        std::to_string(distinct) +
                        " groups: the files are not of one run (or were changed)");
    }
  }
}

}  // namespace

RunFiles read_run(const std::string& stem) {
  RunFiles run;
  run.stem = stem;
  if (!is_file(stem)) {
    std::string hint;
    if (is_file(stem + ".log")) {
      refuse_other_runs_log(stem, read_log(stem + ".log"));
      hint = " (its log exists: has the run written no samples yet?)";
    }
    throw input_error(stem + ": no samples file of this name" + hint);
  }
  run.samples = read_samples(stem);
  if (is_file(stem + ".log")) run.log = read_log(stem + ".log");
  if (run.log) refuse_other_runs_log(stem, *run.log);
  if (is_file(stem + ".partition")) run.partition = read_groupings(stem + ".partition");
  if (is_file(stem + ".MROA")) run.mroa = read_groupings(stem + ".MROA");
  if (run.partition) check_trees(run, *run.partition, stem + ".partition");
  if (run.mroa) check_trees(run, *run.mroa, stem + ".MROA");
  read_null_files(stem, run);
  // The selfings file likewise, only of a run whose log shows --selfings.
  const bool selfings =
      run.log && run.log->settings.count("selfings") && run.log->settings.at("selfings") == "true";
  if (is_file(stem + ".selfings")) {
    if (selfings) {
      run.selfings = read_selfings(stem + ".selfings");
    } else {
      run.ignored.push_back({stem + ".selfings", "selfings (--selfings)", "selfings"});
    }
  }
  return run;
}

}  // namespace varnow::summary
