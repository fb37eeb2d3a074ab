/*
 * Turns a genotype file into a Dataset: readtext loads it whole under a size bound, splitlines
 * cuts it into numbered lines, detectformat names the format when the options leave it at "auto",
 * and readdataset passes the lines to the matching reader. Detection is a chain of yes/no tests on
 * the first lines, built on the small text helpers. guessformat is a second way in that looks only
 * at the start of a file and gives empty names for text it does not recognise. No state is kept
 * between calls.
 */
#include "convert/formats.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "convert/columns.h"
#include "convert/genepop.h"
#include "convert/phase.h"
#include "convert/vcf.h"

namespace convert {

int Dataset::individuals() const {
  int n = 0;
  for (const Population& p : pops)
    n += static_cast<int>(p.individuals.size());
  return n;
}

namespace {

std::string where(const std::string& file, int line, int field) {
  std::ostringstream s;
  s << file;
  if (line > 0) s << ", line " << line;
  if (field > 0) s << ", field " << field;
  return s.str();
}

// The line feed is not in this set, because splitlines has already cut there; words, which may be
// given any text, tests for it separately.
bool isblankchar(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

InputError::InputError(const std::string& file, int line, int field, const std::string& what)
    : std::runtime_error(where(file, line, field) + ": " + what) {}

std::vector<Line> splitlines(const std::string& text, const std::string& file, bool keeptabs) {
  std::vector<Line> lines;
  size_t start = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  int number = 0;
  // The test is <= so that text ending in a line feed still yields one last, empty line: "a\n"
  // gives "a" and "". The loop after this one drops it again.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++number;
    std::string t = text.substr(start, end - start);
    const size_t nul = t.find('\0');
    if (nul != std::string::npos)
      throw InputError(file, number, 0, "the line holds a NUL byte; this is not a text file");
    size_t keep = t.size();
    // With keeptabs the cut stops at the last tab: "x\t\t \r" becomes "x\t\t", so the empty fields
    // at the end of a table row still count.
    while (keep > 0 && isblankchar(t[keep - 1]) && !(keeptabs && t[keep - 1] == '\t'))
      --keep;
    t.resize(keep);
    lines.push_back({number, t});
    if (end == text.size()) break;
    start = end + 1;
  }
  // Only the end is trimmed; blank lines in the middle stay in the list, and callers must expect
  // them.
  while (!lines.empty() && blank(lines.back().text))
    lines.pop_back();
  return lines;
}

std::string readtext(const std::string& file) {
  std::error_code ec;
  // A folder is tested for first because on some platforms opening one as a stream succeeds and
  // only the reading fails. With ec given, a failed test does not throw, and the open below
  // reports the problem.
  if (std::filesystem::is_directory(file, ec)) throw InputError(file + ": a folder, not a file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InputError(file + ": cannot open the file");
  // Read in pieces up to the bound: a device without end, such as /dev/zero, must not fill the
  // memory.
  std::string text;
  std::vector<char> piece(1u << 16);
  // The last piece is usually short, which makes read fail although bytes arrived; gcount() > 0
  // lets that piece through before the loop ends.
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    text.append(piece.data(), static_cast<size_t>(in.gcount()));
    // Tested after each piece, so text exceeds the bound by at most one piece of 64 KiB before the
    // error is raised.
    if (text.size() > kMaxInputBytes) {
      throw InputError(file + ": the file is longer than " + std::to_string(kMaxInputBytes) +
                       " bytes (" + std::to_string(kMaxInputBytes >> 20) +
                       " MiB), more than any genotype table the converter reads");
    }
  }
  if (in.bad()) throw InputError(file + ": cannot read the file");
  return text;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (isblankchar(text[i]) || text[i] == '\n'))
      ++i;
    const size_t start = i;
    while (i < text.size() && !isblankchar(text[i]) && text[i] != '\n')
      ++i;
    if (i > start) w.push_back(text.substr(start, i - start));
  }
  return w;
}

// Neighbouring tabs keep an empty field between them: "a\t\tb" gives "a", "" and "b". The result
// is never empty, since a text without tabs is one field.
std::vector<std::string> tabfields(const std::string& text) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    const size_t tab = text.find('\t', start);
    f.push_back(
        trim(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return f;
}

bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return isblankchar(c); });
}

std::string trim(const std::string& text) {
  size_t a = 0;
  size_t b = text.size();
  while (a < b && isblankchar(text[a]))
    ++a;
  while (b > a && isblankchar(text[b - 1]))
    --b;
  return text.substr(a, b - a);
}

std::string lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 have where char is signed.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isinteger(const std::string& text) {
  // A sign alone is refused by the next test, as is the empty text, so callers may read text[0]
  // once this function has returned true.
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

std::string canonical(const std::string& text) {
  if (!isinteger(text)) return text;
  const bool negative = text[0] == '-';
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Stops one digit before the end so that "000" keeps a "0". Zero loses its sign below: "-0" and
  // "+00" both give "0".
  while (i + 1 < text.size() && text[i] == '0')
    ++i;
  std::string digits = text.substr(i);
  if (digits == "0") return digits;
  return negative ? "-" + digits : digits;
}

std::string filestem(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // A dot in first place does not start an extension: "x/.data" gives ".data", while "x/a.b.txt"
  // gives "a.b".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

int leadcolumns(const ReadOptions& opt) {
  // 0 is a real choice here (genotypes from the first column), hence the -1 for "not given". The
  // default columns 1 and 2 give 2.
  if (opt.leadcols >= 0) return opt.leadcols;
  return std::max(opt.labelcol, opt.popcol);
}

namespace {

bool positiveinteger(const std::string& text) {
  return isinteger(text) && text[0] != '-' && canonical(text) != "0";
}

// Needs two lines holding one positive count each, then either a line starting with the word "P"
// or one whose words consist of M and S only, such as "MMS" or "M M S".
bool looksphase(const std::vector<Line>& lines) {
  if (lines.size() < 4) return false;
  const std::vector<std::string> a = words(lines[0].text);
  const std::vector<std::string> b = words(lines[1].text);
  if (a.size() != 1 || b.size() != 1 || !positiveinteger(a[0]) || !positiveinteger(b[0]))
    return false;
  const std::vector<std::string> c = words(lines[2].text);
  if (c.empty()) return false;
  if (c[0] == "P") return true;
  for (const std::string& w : c)
    if (w.find_first_not_of("MS") != std::string::npos) return false;
  return true;
}

bool looksgenepop(const std::vector<Line>& lines) {
  // Starts at the second line, as the first is a free title and may itself begin with "pop". The
  // first Pop line decides: the next line that is not blank must hold a comma, as an individual's
  // line does.
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> w = words(lines[i].text);
    if (w.empty() || lower(w[0]) != "pop" || lines[i].text.find(',') != std::string::npos) continue;
    for (size_t j = i + 1; j < lines.size(); ++j)
      if (!blank(lines[j].text)) return lines[j].text.find(',') != std::string::npos;
    return false;
  }
  return false;
}

bool looksgenotypefield(const std::string& f) {
  if (f.empty()) return true;
  const size_t slash = f.find('/');
  return slash != std::string::npos && f.find('/', slash + 1) == std::string::npos;
}

// Judges by the second line, since the first may be names. Every field after the lead columns must
// be empty or hold exactly one slash, and at least one must not be empty, or a row of bare tabs
// would pass.
bool lookstable(const std::vector<Line>& lines, const ReadOptions& opt) {
  if (lines.size() < 2 || lines[0].text.find('\t') == std::string::npos) return false;
  const size_t lead = static_cast<size_t>(leadcolumns(opt));
  const std::vector<std::string> f = tabfields(lines[1].text);
  if (f.size() <= lead) return false;
  bool slash = false;
  for (size_t i = lead; i < f.size(); ++i) {
    if (!looksgenotypefield(f[i])) return false;
    slash = slash || !f[i].empty();
  }
  return slash;
}

// Rows of blank-separated words that end in two or more whole numbers (the alleles) after a label
// or two, none of them a genotype word such as A/B; the first row may name the loci.
bool looksstructure(const std::vector<Line>& lines) {
  int rows = 0;
  for (size_t i = 0; i < lines.size() && rows < 20; ++i) {
    const std::vector<std::string> w = words(lines[i].text);
    if (w.empty()) continue;
    for (const std::string& word : w)
      if (word.find('/') != std::string::npos) return false;
    size_t numbers = 0;
    // Counts whole numbers back from the end of the row: "ind1 2 120 124" gives 3 of 4 words,
    // which qualifies. A row of numbers alone has no label and does not.
    while (numbers < w.size() && isinteger(w[w.size() - 1 - numbers]))
      ++numbers;
    if (numbers < 2 || numbers == w.size()) {
      if (i == 0) continue;
      return false;
    }
    ++rows;
  }
  return rows >= 2;
}

}  // namespace

FormatGuess guessformat(const std::string& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  if (isvcf(file)) return {"VCF", "vcf"};
  std::ifstream in(file, std::ios::binary);
  std::string text(kHintBytes, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  // The last line may be cut.
  if (text.size() == kHintBytes)
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n'));
  try {
    const std::vector<Line> lines = splitlines(text, file, true);
    const std::string format = detectformat(lines, ReadOptions());
    if (format == "genepop") return {"GENEPOP", "genepop"};
    if (format == "phase") return {"PHASE-style", "phase"};
    if (format == "table") {
      // A varnow file with tabs between its words would pass for a table without names.
      const std::vector<std::string> f = tabfields(lines[1].text);
      // A first field that is empty or looks like a genotype means there is no label column, so
      // the file is not reported as a table.
      if (!looksgenotypefield(f[0])) return {"tab-separated genotype table", "table"};
    }
    // Split again without keeping tabs, and tried last because this test is the loosest of them.
    if (looksstructure(splitlines(text, file, false))) return {"STRUCTURE-style", "structure"};
  } catch (const InputError&) {
  }
  return {};
}

std::string detectformat(const std::vector<Line>& lines, const ReadOptions& opt) {
  // The order settles a text that would pass more than one test. STRUCTURE-style is never
  // returned, so under "auto" such a file ends in the error that asks for --format.
  if (looksphase(lines)) return "phase";
  if (looksgenepop(lines)) return "genepop";
  if (lookstable(lines, opt)) return "table";
  return "";
}

Dataset readdataset(const std::string& file, const ReadOptions& opt) {
  const std::string text = readtext(file);
  std::string format = opt.format;
  if (format == "auto") {
    // Tabs are kept for detection because lookstable needs them; the text is then split again in
    // the way the chosen reader wants it.
    format = detectformat(splitlines(text, file, true), opt);
    if (format.empty())
      throw InputError(file +
                       ": cannot tell the format of the file safely; name it with "
                       "--format=genepop, --format=structure, --format=phase, --format=table or "
                       "--format=vcf");
  }
  Dataset d;
  if (format == "genepop") {
    d = readgenepop(splitlines(text, file, false), file);
  } else if (format == "structure") {
    d = readstructure(splitlines(text, file, false), file, opt);
  } else if (format == "phase") {
    d = readphase(splitlines(text, file, false), file, opt);
  } else if (format == "table") {
    d = readtable(splitlines(text, file, true), file, opt);
  } else {
    throw InputError("unknown format \"" + format +
                     "\" (expected auto, genepop, structure, phase, table or vcf)");
  }
  // Set after reading, so both fields hold whatever the reader left in them; format is the
  // detected name, not "auto".
  d.file = file;
  d.format = format;
  return d;
}

}  // namespace convert
